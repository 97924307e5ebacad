#!/bin/sh
# write-manifest.sh SO OUT VERSION COMPILER COMPILER_BUILD TRIPLE CXX_STD STRING_ABI JSONCPP BOOST
# Writes what a unit must provide for SO, and what identifies it. The build
# configuration gives the figures it decided; the file itself gives the rest.
# READELF, OBJDUMP, NM and OBJCOPY name the target's binutils.
set -eu
so="$1" out="$2" version="$3" compiler="$4" compiler_build="$5" triple="$6" std="$7" abi="$8"
jsoncpp="$9" boost="${10}"
: "${READELF:=readelf}" "${OBJDUMP:=objdump}" "${NM:=nm}" "${OBJCOPY:=objcopy}"

# The note is a 16-byte header (sizes, type, "GNU\0") and then the id itself.
# objcopy writes a file of its own, which it may put in place by renaming: a
# device path such as /dev/stdout would be replaced, so it gets a plain file.
note=$(mktemp)
trap 'rm -f "$note"' EXIT
"$OBJCOPY" -O binary --only-section=.note.gnu.build-id "$so" "$note"
build_id=$(od -An -v -tx1 "$note" | tr -d ' \n' | cut -c33-)
[ -n "$build_id" ] || { echo "write-manifest: $so has no build id" >&2; exit 1; }

needed=$("$OBJDUMP" -p "$so" | awk '$1 == "NEEDED" { print $2 }')
# The highest version of each family of versioned symbols the file refers to
# (GLIBC_2.4 ... GLIBC_2.34 gives GLIBC_2.34).
versions=$("$OBJDUMP" -p "$so" |
           awk '/^Version References:/ { refs = 1; next } refs && /^$/ { refs = 0 }
                refs && NF == 4 { print $4 }' |
           sort -V | awk '{ family = $0; sub(/_[0-9.]+$/, "", family); top[family] = $0 }
                          END { for (f in top) print top[f] }' | sort)
exports=$("$NM" -D --defined-only "$so" | awk '{ sub(/@.*/, "", $3); print $3 }' | sort)
# What the loading process must define without a symbol version to check it
# by: the host's classes and functions and jsoncpp's. A line of objdump -T is
# address, seven flag characters ("w" for weak), section, size, version
# ("Base", or none at all, when there is none) and name; weak references need
# no definition.
imports=$("$OBJDUMP" -T "$so" |
          awk '/\*UND\*/ { name = $NF; before = $(NF - 1); line = $0; sub(/^[0-9a-fA-F]+ /, "", line)
                            if (substr(line, 1, 7) ~ /w/) next
                            if (before == "Base" || before ~ /^[0-9a-fA-F]+$/) print name }' | sort -u)

words() { echo $1; }
{
  echo "file: $(basename "$so")"
  echo "version: $version"
  echo "sha256: $(sha256sum "$so" | cut -d' ' -f1)"
  echo "build-id: $build_id"
  echo "compiler: $compiler"
  echo "compiler-build: $compiler_build"
  echo "target: $triple"
  echo "c++-standard: $std"
  echo "string-abi: $abi"
  echo "needed: $(words "$needed")"
  echo "symbol-versions: $(words "$versions")"
  echo "exports: $(words "$exports")"
  echo "imports: $(words "$imports")"
  echo "jsoncpp-headers: $jsoncpp"
  echo "boost-headers: $boost"
} > "$out"
