#!/bin/sh
# check-unit.sh [--root DIR] [HOST_PROGRAM [LIBDIR...]]
# Run beside the MANIFEST before installing morvak7.so: on the unit itself, or
# on the desk against a copy of the unit's root file system (--root DIR; every
# path named is then a path on the unit, looked up under DIR, and nothing
# outside DIR is searched).
#
# Checks, from what the MANIFEST lists:
#   - each library the plug-in needs is there, built for the plug-in's
#     architecture, and offers the highest symbol version the plug-in asks of it;
#   - with the host program: that program and its libraries are built for the
#     same architecture, define every symbol the plug-in imports without a
#     version (the host's classes, jsoncpp), and use the plug-in's std::string ABI.
# Libraries are looked for in the LIBDIRs, the host program's run path, the
# unit's /etc/ld.so.conf, /lib/<target>, /usr/lib/<target>, /lib and /usr/lib
# (and LD_LIBRARY_PATH first when no --root is given).
#
# Needs a POSIX shell, grep, sed, awk, sort, od, ls and rm; the symbol checks need nm (-D)
# or readelf, and readelf or objdump for the libraries a program needs (NM,
# READELF and OBJDUMP name other ones). Exit status: 0 all checked and
# provided; 1 something lacks (each line says what); 2 nothing checked (no
# MANIFEST, a path that does not exist); 3 all that was checked is provided
# but some checks were skipped (no host program, no nm or readelf), so it is
# no "ok". MORVAK7_MANIFEST names another MANIFEST.
set -u
say() { echo "check-unit: $*"; }
refuse() { echo "check-unit: $*" >&2; exit 2; }

root=/
if [ $# -gt 0 ] && [ "$1" = --root ]; then
  [ $# -ge 2 ] || refuse "--root needs a directory"
  root="$2"
  shift 2
  [ -d "$root" ] || refuse "the unit root $root is not a directory"
fi
root="${root%/}"
script_dir=.
case "$0" in */*) script_dir="${0%/*}" ;; esac
manifest="${MORVAK7_MANIFEST:-$script_dir/MANIFEST}"
[ -r "$manifest" ] || refuse "no MANIFEST at $manifest"
field() { sed -n "s/^$1: //p" "$manifest"; }
# A path on the unit as a path here.
here() { echo "$root$1"; }
absolute() { case "$1" in /*) return 0 ;; *) return 1 ;; esac; }

# unit_path PATH: PATH as a path on the unit. Without --root a relative path
# is taken from here; under a root only a path on the unit means anything.
unit_path() {
  if absolute "$1"; then echo "$1"
  elif [ -z "$root" ]; then echo "$(pwd)/$1"
  else refuse "under --root, name paths as they are on the unit (from /): $1"; fi
}

host=""
if [ $# -gt 0 ]; then
  host=$(unit_path "$1") || exit 2
  shift
  [ -e "$(here "$host")" ] || refuse "no host program at $(here "$host")"
  [ -f "$(here "$host")" ] || refuse "the host program $(here "$host") is not a file"
fi
dirs=""
for dir in "$@"; do
  dir=$(unit_path "$dir") || exit 2
  [ -d "$(here "$dir")" ] || refuse "no library directory $(here "$dir")"
  dirs="$dirs $dir"
done

target=$(field target)
case "$target" in
  arm-linux-gnueabihf) want_class=1 want_machine=40 want_name="32-bit ARM, hard float" ;;
  x86_64-linux-gnu) want_class=2 want_machine=62 want_name="64-bit x86-64" ;;
  aarch64-linux-gnu) want_class=2 want_machine=183 want_name="64-bit ARM" ;;
  *) refuse "the MANIFEST's target '$target' is not one this script knows" ;;
esac

# The tools of the symbol checks.
have() { command -v "$1" >/dev/null 2>&1; }
nm_tool="${NM:-nm}" readelf_tool="${READELF:-readelf}" objdump_tool="${OBJDUMP:-objdump}"
have "$nm_tool" || nm_tool=""
have "$readelf_tool" || readelf_tool=""
have "$objdump_tool" || objdump_tool=""
skipped=""
skip() { say "$1: NOT CHECKED ($2)"; skipped="${skipped}${skipped:+; }$1"; }
status=0
lack() { say "$*"; status=1; }

# The file here that a path on the unit names, every link on the way followed
# inside the root (a link to /usr/lib means the unit's /usr/lib, not this
# machine's).
resolve() {
  rest="$1" walked="" hops=0
  while [ -n "$rest" ]; do
    part="${rest%%/*}"
    if [ "$part" = "$rest" ]; then rest=""; else rest="${rest#*/}"; fi
    case "$part" in
      "" | .) continue ;;
      ..) walked="${walked%/*}"; continue ;;
    esac
    if [ -h "$root$walked/$part" ]; then
      hops=$((hops + 1))
      [ $hops -le 32 ] || return 1
      link=$(ls -l "$root$walked/$part" | sed 's/.* -> //')
      if absolute "$link"; then walked=""; fi
      rest="$link${rest:+/$rest}"
    else
      walked="$walked/$part"
    fi
  done
  [ -f "$root$walked" ] || return 1
  echo "$root$walked"
}

# is_target FILE: an ELF file of the plug-in's architecture (class, byte
# order and machine from the header; the hard-float flag for armhf).
is_target() {
  set -- $(od -An -tu1 -N40 "$1" 2>/dev/null)
  [ $# -ge 20 ] && [ "$1" = 127 ] && [ "$2" = 69 ] && [ "$3" = 76 ] && [ "$4" = 70 ] || return 1
  [ "$5" = "$want_class" ] && [ "$6" = 1 ] && [ "${19}" = "$want_machine" ] && [ "${20}" = 0 ] || return 1
  if [ "$target" = arm-linux-gnueabihf ]; then
    # e_flags, little-endian at offset 36: EF_ARM_ABI_FLOAT_HARD is 0x400.
    [ $# -ge 40 ] && [ $(( ${38} / 4 % 2 )) = 1 ] || return 1
  fi
  return 0
}

if [ -n "$host" ] && [ -n "$readelf_tool$objdump_tool" ]; then
  # The host program's own run path, $ORIGIN being its directory.
  origin="${host%/*}"
  if [ -n "$readelf_tool" ]; then
    runpath=$("$readelf_tool" -d "$(here "$host")" 2>/dev/null | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
  else
    runpath=$("$objdump_tool" -p "$(here "$host")" 2>/dev/null | sed -n 's/^ *R[UN]*PATH *//p')
  fi
  dirs="$dirs $(echo "$runpath" | sed "s|\\\$ORIGIN|$origin|g; s|\\\${ORIGIN}|$origin|g; s/:/ /g")"
fi
if [ -z "$root" ] && [ -n "${LD_LIBRARY_PATH:-}" ]; then dirs="$dirs $(echo "$LD_LIBRARY_PATH" | sed 's/:/ /g')"; fi
for conf in "$(here /etc/ld.so.conf)" "$(here /etc/ld.so.conf.d)"/*.conf; do
  [ -f "$conf" ] && dirs="$dirs $(sed -n 's/^[[:space:]]*\(\/[^[:space:]#]*\).*/\1/p' "$conf")"
done
dirs="$dirs /lib/$target /usr/lib/$target /lib /usr/lib"

# find_lib NAME: the first file of the plug-in's architecture named NAME in
# the search path, as the dynamic loader takes it; it passes over files of
# other architectures, and so does this. Without one, the files of other
# architectures that it passed over, and a failure.
find_lib() {
  others=""
  for d in $dirs; do
    file=$(resolve "$d/$1") || continue
    if is_target "$file"; then echo "$file"; return 0; fi
    others="$others $file"
  done
  echo "$others"
  return 1
}
# report_missing WHAT PASSED_OVER
report_missing() {
  if [ -n "$2" ]; then lack "$1: NOT FOUND for $want_name (other architectures only:$2)"
  else lack "$1: NOT FOUND (searched under ${root:-/}:$dirs)"; fi
}

for lib in $(field needed); do
  if path=$(find_lib "$lib"); then say "$lib: $path"; else report_missing "$lib" "$path"; fi
done

# defined FILE: the dynamic symbols FILE defines, without their versions.
defined() {
  if [ -n "$nm_tool" ]; then
    "$nm_tool" -D --defined-only "$1" 2>/dev/null | awk 'NF >= 3 { sub(/@.*/, "", $3); print $3 }'
  else
    "$readelf_tool" --dyn-syms -W "$1" 2>/dev/null |
      awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && NF >= 8 { sub(/@.*/, "", $8); print $8 }'
  fi
}
# needed FILE: the libraries FILE names as needed.
needed() {
  if [ -n "$readelf_tool" ]; then
    "$readelf_tool" -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
  else
    "$objdump_tool" -p "$1" 2>/dev/null | awk '$1 == "NEEDED" { print $2 }'
  fi
}
symbols_checkable() { [ -n "$nm_tool$readelf_tool" ] && [ -n "$readelf_tool$objdump_tool" ]; }

# Which libraries define each family of symbol versions: a library defines
# the versions it offers as symbols of their own names. glibc's versions are
# spread over its libraries (libpthread has some that libc lacks), so any of
# those the plug-in needs will do.
glibc_libs="libc.so.6"
for lib in $(field needed); do
  case "$lib" in libpthread.so.* | libm.so.* | libdl.so.* | librt.so.*) glibc_libs="$glibc_libs $lib" ;; esac
done
for version in $(field symbol-versions); do
  case "$version" in
    GLIBCXX_*|CXXABI_*) libs=libstdc++.so.6 ;;
    GCC_*) libs=libgcc_s.so.1 ;;
    GLIBC_*) libs="$glibc_libs" ;;
    *) lack "$version: no library known for it"; continue ;;
  esac
  paths=""
  for lib in $libs; do
    if path=$(find_lib "$lib"); then paths="$paths $path"; fi
  done
  [ -n "$paths" ] || continue  # missing, said above
  offered=""
  for path in $paths; do
    if symbols_checkable; then
      if defined "$path" | grep -qxF "$version"; then offered="$path"; break; fi
    elif grep -aqF "$version" "$path"; then
      offered="$path (found as text only)"
      break
    fi
  done
  if [ -z "$offered" ]; then lack "$version: NOT offered by$paths (the unit's runtime is older)"
  elif symbols_checkable; then say "$version: offered by $offered"
  else skip "$version" "no nm or readelf: only found as text in ${offered% (*}"; fi
done

if [ -z "$host" ]; then
  skip "std::string ABI and imported symbols" "no host program given: the string-ABI check and the imports check were skipped"
else
  hostfile=$(here "$host")
  if is_target "$hostfile"; then say "host program: $hostfile, $want_name"
  else lack "host program: $hostfile is not an ELF program for $want_name"; fi

  # The host program and every library it needs, as the loader finds them.
  files="$hostfile"
  if symbols_checkable; then
    queue=$(needed "$hostfile") seen=""
    while [ -n "$queue" ]; do
      set -- $queue
      lib="$1"
      shift
      queue="$*"
      case " $seen " in *" $lib "*) continue ;; esac
      seen="$seen $lib"
      if path=$(find_lib "$lib"); then
        files="$files
$path"
        queue="$queue $(needed "$path")"
      else
        report_missing "host library $lib" "$path"
      fi
    done
  fi

  # The string ABI: a host built with the C++11 std::string has __cxx11
  # names, in the program or its own libraries (libstdc++ holds both).
  found=gcc4
  for f in $files; do
    case "${f##*/}" in libstdc++.so*) continue ;; esac
    if grep -aq '__cxx11' "$f"; then found=cxx11; break; fi
  done
  abi=$(field string-abi)
  if [ "$found" = "$abi" ]; then say "std::string ABI: $abi, as the host"
  else
    if [ "$found" = cxx11 ]; then rebuild=1; else rebuild=0; fi
    lack "std::string ABI: the plug-in has $abi, the host has $found: rebuild the plug-in with -DMORVAK7_STRING_ABI=$rebuild"
  fi

  if symbols_checkable; then
    list="${TMPDIR:-/tmp}/check-unit.$$"
    trap 'rm -f "$list"' EXIT
    for f in $files; do defined "$f"; done | sort -u > "$list"
    missing=$(for s in $(field imports); do echo "$s"; done | grep -vxF -f "$list")
    count=$(for s in $(field imports); do echo "$s"; done | grep -c .)
    if [ "$count" -eq 0 ]; then
      skip "imported symbols" "the MANIFEST lists none"
    elif [ -n "$missing" ]; then
      for s in $missing; do lack "import $s: NOT defined by the host program or its libraries"; done
    else
      say "imports: all $count defined by the host program and its libraries"
    fi
  else
    skip "imported symbols" "no nm or readelf (and readelf or objdump) to read the host's symbols"
  fi
fi

if [ $status -ne 0 ]; then exit $status; fi
if [ -n "$skipped" ]; then
  say "not all checked: $skipped; no verdict on $(field file) $(field version)"
  exit 3
fi
say "ok: this unit provides what $(field file) $(field version) needs"
exit 0
