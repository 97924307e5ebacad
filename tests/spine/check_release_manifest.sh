#!/bin/sh
# check_release_manifest.sh RELEASE_DIR READELF
# Every figure of the MANIFEST against the files themselves, found by other
# means than the ones that wrote it: readelf, sha256sum and the debug
# information of the compiled units.
set -eu
dir="$1" readelf="$2"
so="$dir/morvak7.so" debug="$dir/morvak7.so.debug" manifest="$dir/MANIFEST"
fail() { echo "release_manifest_test: $*" >&2; exit 1; }
field() {
  value=$(sed -n "s/^$1: //p" "$manifest")
  [ -n "$value" ] || fail "MANIFEST has no $1"
  echo "$value"
}
same() { [ "$2" = "$3" ] || fail "$1: MANIFEST says '$2', the file says '$3'"; }
words() { echo $1; }
for f in "$so" "$debug" "$manifest"; do [ -s "$f" ] || fail "missing $f"; done

same file "$(field file)" "$(basename "$so")"
same sha256 "$(field sha256)" "$(sha256sum "$so" | cut -d' ' -f1)"

build_id() { "$readelf" -n "$1" | sed -n 's/^ *Build ID: //p'; }
same build-id "$(field build-id)" "$(build_id "$so")"
same "build-id of the debug file" "$(field build-id)" "$(build_id "$debug")"

# The version is a text in the plug-in, as strings(1) shows it.
version=$(field version)
LC_ALL=C grep -aq "morvak7 version $version" "$so" || fail "no text 'morvak7 version $version' in the plug-in"

# Stripped, with the debug file linked by name and CRC-32 (the same CRC as
# gzip's trailer, stored in the file's byte order; both are little-endian here).
! "$readelf" -S -W "$so" | grep -Eq ' \.(symtab|debug_info) ' || fail "the plug-in is not stripped"
"$readelf" -S -W "$debug" | grep -q ' \.debug_info ' || fail "the debug file has no debug information"
name=$("$readelf" -p .gnu_debuglink "$so" | sed -n 's/^ *\[ *0\] *//p')
[ "$name" = morvak7.so.debug ] || fail "the debug link names '$name', not morvak7.so.debug"
# The CRC sits in the section's last four bytes.
link=$("$readelf" -x .gnu_debuglink "$so" | grep '^  0x' | cut -c14-48 | tr -d ' \n')
crc=$(gzip -c < "$debug" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n')
[ "$crc" = "$(printf '%s' "$link" | tail -c 8)" ] || fail "the debug link's CRC is not the debug file's ($crc)"

# Compiler and standard from every C++ unit's producer, and the compiler's
# build from .comment.
producers=$("$readelf" --debug-dump=info "$debug" | sed -n 's/.*DW_AT_producer.*: \(GNU C++.*\)/\1/p' | sort -u)
[ -n "$producers" ] || fail "no C++ units in the debug information"
standards=$(echo "$producers" | sed 's/^GNU C++\([0-9]*\) .*/\1/' | sort -u)
same c++-standard "$(field c++-standard)" "$(words "$standards")"
gcc_versions=$(echo "$producers" | awk '{ print $3 }' | sort -u)
same compiler "$(field compiler)" "GNU $(words "$gcc_versions")"
"$readelf" -p .comment "$so" | grep -qF "GCC: $(field compiler-build)" ||
  fail "compiler-build '$(field compiler-build)' is not in .comment"

# The target from the ELF header.
header=$("$readelf" -h "$so")
elf() { echo "$header" | sed -n "s/^ *$1: *//p"; }
case "$(field target)" in
  arm-linux-gnueabihf)
    same "ELF class" ELF32 "$(elf Class)"
    same machine ARM "$(elf Machine)"
    elf Flags | grep -q 'hard-float ABI' || fail "not the hard-float ABI: $(elf Flags)" ;;
  x86_64-linux-gnu)
    same "ELF class" ELF64 "$(elf Class)"
    same machine "Advanced Micro Devices X86-64" "$(elf Machine)" ;;
  aarch64-linux-gnu)
    same "ELF class" ELF64 "$(elf Class)"
    same machine AArch64 "$(elf Machine)" ;;
  *) fail "no ELF figures known for target $(field target)" ;;
esac

# The string ABI from the library functions the plug-in calls: the C++11
# std::string's members are std::__cxx11::basic_string's (_ZNSt7__cxx1112...),
# the GCC 4 one's are std::string's own (_ZNSs..., _ZNKSs...).
undefined=$("$readelf" --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" { print $8 }')
cxx11=$(echo "$undefined" | grep -c '^_ZNK\{0,1\}St7__cxx1112basic_string' || true)
gcc4=$(echo "$undefined" | grep -c '^_ZNK\{0,1\}Ss' || true)
if [ "$cxx11" -gt 0 ] && [ "$gcc4" -eq 0 ]; then abi=cxx11
elif [ "$gcc4" -gt 0 ] && [ "$cxx11" -eq 0 ]; then abi=gcc4
else abi="mixed or none ($cxx11 C++11, $gcc4 GCC 4 string functions)"; fi
same string-abi "$(field string-abi)" "$abi"

needed=$("$readelf" -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
same needed "$(field needed)" "$(words "$needed")"

versions=$("$readelf" -V -W "$so" | sed -n '/\.gnu\.version_r/,$ s/.*Name: \([^ ]*\) .*Flags.*/\1/p' |
           sort -V | awk '{ family = $0; sub(/_[0-9.]+$/, "", family); top[family] = $0 }
                          END { for (f in top) print top[f] }' | sort)
same symbol-versions "$(field symbol-versions)" "$(words "$versions")"

# Exports are the global and weak definitions; some linkers also list local
# section symbols in the dynamic table.
exports=$("$readelf" --dyn-syms -W "$so" | awk '$1 ~ /^[0-9]+:$/ && $5 != "LOCAL" && $7 != "UND" { sub(/@.*/, "", $8); print $8 }' | sort)
same exports "$(field exports)" "$(words "$exports")"

# The imports without a symbol version: undefined, not weak, no "@version".
imports=$("$readelf" --dyn-syms -W "$so" |
          awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" && $5 != "WEAK" && $8 != "" && $8 !~ /@/ { print $8 }' | sort -u)
[ -n "$imports" ] || fail "the plug-in imports nothing without a version: no host classes?"
same imports "$(field imports)" "$(words "$imports")"

# The header versions, from the text the headers' own macros put in the file.
jsoncpp=$(field jsoncpp-headers) boost=$(field boost-headers)
boost_number=$(echo "$boost" | awk -F. '{ printf "%d", $1 * 100000 + $2 * 100 + $3 }')
LC_ALL=C grep -aq "morvak7 built against jsoncpp $jsoncpp and Boost $boost_number" "$so" ||
  fail "no text 'morvak7 built against jsoncpp $jsoncpp and Boost $boost_number' in the plug-in"

echo "release_manifest_test: ok ($(field symbol-versions); $(echo "$imports" | wc -l) imports without a version)"
