#!/bin/sh
# The built plug-in exports get_providers with C linkage and, like the real one,
# takes the host's classes and jsoncpp from the loading process: it must not
# name the stand-in host library, jsoncpp or any Boost library as needed.
set -eu
plugin="$1"
fail() { echo "plugin_artifact_test: $*" >&2; exit 1; }

[ "$(basename "$plugin")" = "morvak7.so" ] || fail "artifact is $(basename "$plugin"), not morvak7.so"
nm -D --defined-only "$plugin" | grep -Eq ' T get_providers$' || fail "get_providers is not exported under its plain name"

needed=$(readelf -d "$plugin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for lib in $needed; do
  case "$lib" in
    libkvxhost*|libjsoncpp*|libboost*) fail "needs $lib" ;;
  esac
done
echo "plugin_artifact_test: ok (needed: $(echo $needed))"
