#!/bin/sh
# check_plugin_artifact.sh PLUGIN [NM READELF]: the target's binutils, the
# build machine's by default.
# The built plug-in exports get_providers with C linkage and, like the real one,
# takes the host's classes and jsoncpp from the loading process: it must not
# name the stand-in host library, jsoncpp or any Boost library as needed.
set -eu
plugin="$1" nm="${2:-nm}" readelf="${3:-readelf}"
fail() { echo "plugin_artifact_test: $*" >&2; exit 1; }

[ "$(basename "$plugin")" = "morvak7.so" ] || fail "artifact is $(basename "$plugin"), not morvak7.so"
"$nm" -D --defined-only "$plugin" | grep -Eq ' T get_providers$' || fail "get_providers is not exported under its plain name"

# Nothing else enters the host's symbol space: the entry, and the type
# information of the host classes whose objects cross the library boundary.
extra=$("$nm" -D --defined-only -C "$plugin" | cut -d' ' -f3- |
        grep -Ev '^(get_providers|typeinfo( name)? for (Provider|KVXSocketDeviceProvider))$' || true)
[ -z "$extra" ] || fail "exports more than the host needs: $(echo "$extra" | head -5 | tr '\n' ';')"

needed=$("$readelf" -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libkvxhost*|libjsoncpp*|libboost*) fail "needs $lib" ;;
  esac
done
echo "plugin_artifact_test: ok (needed: $(echo $needed))"
