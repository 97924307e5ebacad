#!/bin/sh
# check-unit.sh [HOST_PROGRAM] [LIBDIR...]: run on a unit, beside the MANIFEST,
# before installing morvak7.so. Finds the libraries the plug-in needs, checks
# that each offers the highest symbol version the plug-in asks of it, and, with
# the host's program or library, that the host uses the plug-in's std::string
# ABI. Needs only a POSIX shell and grep; exits non-zero if anything lacks.
# MORVAK7_MANIFEST names another MANIFEST.
set -u
manifest="${MORVAK7_MANIFEST:-$(dirname "$0")/MANIFEST}"
[ -r "$manifest" ] || { echo "check-unit: no MANIFEST at $manifest" >&2; exit 2; }
field() { sed -n "s/^$1: //p" "$manifest"; }
host=""
if [ $# -gt 0 ] && [ -f "$1" ]; then host="$1"; shift; fi
dirs="$* ${LD_LIBRARY_PATH:-} /lib/arm-linux-gnueabihf /usr/lib/arm-linux-gnueabihf /lib /usr/lib /usr/local/lib"
dirs=$(echo "$dirs" | tr ':' ' ')

find_lib() {
  for d in $dirs; do [ -e "$d/$1" ] && { echo "$d/$1"; return 0; }; done
  return 1
}
status=0
for lib in $(field needed); do
  if path=$(find_lib "$lib"); then echo "check-unit: $lib: $path"
  else echo "check-unit: $lib: NOT FOUND (searched: $dirs)"; status=1; fi
done
# Which library defines each family of symbol versions.
for version in $(field symbol-versions); do
  case "$version" in
    GLIBCXX_*|CXXABI_*) lib=libstdc++.so.6 ;;
    GCC_*) lib=libgcc_s.so.1 ;;
    GLIBC_*) lib=libc.so.6 ;;
    *) echo "check-unit: $version: no library known for it"; status=1; continue ;;
  esac
  path=$(find_lib "$lib") || continue
  if grep -aq "$version" "$path"; then echo "check-unit: $version: offered by $path"
  else echo "check-unit: $version: NOT offered by $path (the unit's runtime is older)"; status=1; fi
done
if [ -n "$host" ]; then
  abi=$(field string-abi)
  if grep -aq '__cxx11' "$host"; then found=cxx11; else found=gcc4; fi
  if [ "$found" = "$abi" ]; then echo "check-unit: std::string ABI: $abi, as $host"
  else echo "check-unit: std::string ABI: the plug-in has $abi, $host has $found: rebuild with MORVAK7_STRING_ABI"; status=1; fi
fi
[ $status -eq 0 ] && echo "check-unit: ok: this unit provides what $(field file) $(field version) needs"
exit $status
