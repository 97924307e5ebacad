#!/bin/sh
# check_unit_test.sh CHECK_UNIT MANIFEST HOST_PROGRAM HOST_LIB_DIR READELF NM WORK_DIR
# check-unit.sh against a made-up unit root: the stand-in host program and its
# library under /opt/host, and every library they and the plug-in need,
# copied from this build's runtime. One case per way a unit (or the one who
# checks it) goes wrong; each must give its exit status and name what lacks.
# The libraries live under the root only, a link in it is absolute, and the
# build machine has every one of them in its own folders: a check that looked
# outside the root would pass the cases that must fail.
set -eu
check_unit="$1" manifest="$2" host="$3" host_lib_dir="$4" readelf="$5" nm="$6" work="$7"
fail() { echo "check_unit_test: $*" >&2; exit 1; }
[ -r "$manifest" ] || fail "no MANIFEST at $manifest"
target=$(sed -n 's/^target: //p' "$manifest")
abi=$(sed -n 's/^string-abi: //p' "$manifest")

root="$work/root"
rm -rf "$work"
mkdir -p "$root/opt/host/bin" "$root/opt/host/lib" "$root/lib/$target" "$root/etc"
cp "$host" "$root/opt/host/bin/hostd"

# The closure of what the host program and the plug-in need, found where this
# build's programs find it.
find_here() {
  for d in "$host_lib_dir" "/lib/$target" "/usr/lib/$target" /lib /usr/lib; do
    [ -f "$d/$1" ] && { echo "$d/$1"; return 0; }
  done
  return 1
}
needed() { "$readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
queue="$(needed "$host") $(sed -n 's/^needed: //p' "$manifest")" seen=""
while [ -n "$queue" ]; do
  set -- $queue
  lib="$1"
  shift
  queue="$*"
  case " $seen " in *" $lib "*) continue ;; esac
  seen="$seen $lib"
  from=$(find_here "$lib") || fail "this build's runtime has no $lib"
  case "$lib" in
    libkvxhost*) cp -L "$from" "$root/opt/host/lib/$lib" ;;
    libstdc++.so.6)
      # An absolute link, as unit roots have them: it means the root's /lib.
      cp -L "$from" "$root/lib/$target/libstdc++.so.6.real"
      ln -s "/lib/$target/libstdc++.so.6.real" "$root/lib/$target/$lib" ;;
    *) cp -L "$from" "$root/lib/$target/$lib" ;;
  esac
  queue="$queue $(needed "$from")"
done
jsoncpp=$(cd "$root/lib/$target" && ls libjsoncpp.so.* | head -n 1)
[ -n "$jsoncpp" ] || fail "the host program needs no jsoncpp"

pristine="$work/pristine"
cp -a "$root" "$pristine"
reset_root() { rm -rf "$root" && cp -a "$pristine" "$root"; }

# A MANIFEST with one line changed.
edited_manifest() { sed "$1" "$manifest" > "$work/MANIFEST.edited" && echo "$work/MANIFEST.edited"; }

# patch_byte FILE OFFSET VALUE: one byte of FILE's ELF header.
patch_byte() {
  printf "$(printf '\\%03o' "$3")" | dd of="$1" bs=1 seek="$2" conv=notrunc 2>/dev/null
}
byte() { od -An -tu1 -j "$2" -N1 "$1" | tr -d ' '; }

failures=0 cases=0
# expect NAME STATUS PATTERN [VAR=VALUE...] -- ARGS...: check-unit.sh's status
# and a line matching PATTERN (grep -E) in its output.
expect() {
  name="$1" want="$2" pattern="$3"
  shift 3
  envs=""
  while [ "$1" != -- ]; do envs="$envs $1"; shift; done
  shift
  cases=$((cases + 1))
  set +e
  output=$(env MORVAK7_MANIFEST="$manifest" NM="$nm" READELF="$readelf" $envs sh "$check_unit" "$@" 2>&1)
  got=$?
  set -e
  if [ "$got" -ne "$want" ] || ! echo "$output" | grep -Eq -- "$pattern"; then
    echo "check_unit_test: $name: exit $got (wanted $want), output:" >&2
    echo "$output" | sed 's/^/    /' >&2
    echo "    (wanted a line matching: $pattern)" >&2
    failures=$((failures + 1))
  fi
  if [ "$want" -ne 0 ] && echo "$output" | grep -q 'check-unit: ok'; then
    echo "check_unit_test: $name: says ok although it exits $got" >&2
    failures=$((failures + 1))
  fi
}

host_args="--root $root /opt/host/bin/hostd /opt/host/lib"
none=/nonexistent/tool

expect "a complete unit" 0 "^check-unit: ok: this unit provides" -- $host_args
expect "a complete unit, readelf without nm" 0 "imports: all [0-9]+ defined" NM=$none -- $host_args
expect "no nm, readelf or objdump" 3 "imported symbols: NOT CHECKED" NM=$none READELF=$none OBJDUMP=$none -- $host_args
expect "no host program" 3 "string-ABI check and the imports check were skipped" -- --root "$root"
expect "a mistyped host program" 2 "no host program at $root/opt/host/bin/hots" -- --root "$root" /opt/host/bin/hots /opt/host/lib
expect "a library folder as the host program" 2 "is not a file" -- --root "$root" /opt/host/lib
expect "the host program by its path on this machine" 2 "no host program at $root$root" -- --root "$root" "$root/opt/host/bin/hostd"
expect "a relative path under a root" 2 "name paths as they are on the unit" -- --root "$root" opt/host/bin/hostd
expect "a mistyped library folder" 2 "no library directory $root/opt/host/lbi" -- --root "$root" /opt/host/bin/hostd /opt/host/lbi
expect "a root that is not there" 2 "is not a directory" -- --root "$work/no-root" /opt/host/bin/hostd

rm "$root/lib/$target/libstdc++.so.6.real"
expect "a library the plug-in needs is missing" 1 "^check-unit: libstdc\+\+\.so\.6: NOT FOUND" -- $host_args
reset_root

rm "$root/lib/$target/$jsoncpp"
expect "the host's jsoncpp is missing" 1 "^check-unit: host library $jsoncpp: NOT FOUND" -- $host_args
expect "the host's jsoncpp is missing: its imports" 1 "^check-unit: import _ZN?K?4Json.*: NOT defined" -- $host_args
reset_root

# Another machine in the C library's header: the loader would pass it over.
libc="$root/lib/$target/libc.so.6"
if [ "$(byte "$libc" 18)" -eq 183 ]; then other=62; else other=183; fi
patch_byte "$libc" 18 "$other"
expect "a C library of another architecture" 1 "^check-unit: libc\.so\.6: NOT FOUND for .*other architectures only: $libc" -- $host_args
reset_root
# The other word size.
patch_byte "$libc" 4 $((3 - $(byte "$libc" 4)))
expect "a C library of the other word size" 1 "^check-unit: libc\.so\.6: NOT FOUND for " -- $host_args
reset_root
if [ "$target" = arm-linux-gnueabihf ]; then
  # Soft float: EF_ARM_ABI_FLOAT_HARD (0x400) cleared in e_flags.
  patch_byte "$libc" 37 $(($(byte "$libc" 37) - 4))
  expect "a soft-float C library" 1 "^check-unit: libc\.so\.6: NOT FOUND for 32-bit ARM, hard float" -- $host_args
  reset_root
fi
patch_byte "$root/opt/host/bin/hostd" 18 "$other"
expect "a host program of another architecture" 1 "^check-unit: host program: .* is not an ELF program for" -- $host_args
reset_root

if [ "$abi" = cxx11 ]; then other_abi=gcc4; else other_abi=cxx11; fi
host_abi_value=1
grep -aq __cxx11 "$host" "$root/opt/host/lib/"libkvxhost* || host_abi_value=0
expect "a plug-in of the other string ABI" 1 "rebuild the plug-in with -DMORVAK7_STRING_ABI=$host_abi_value\$" \
  MORVAK7_MANIFEST="$(edited_manifest "s/^string-abi: .*/string-abi: $other_abi/")" -- $host_args
expect "an import the host does not define" 1 "^check-unit: import _ZN10KVXVDevice15NoSuchOperationEv: NOT defined" \
  MORVAK7_MANIFEST="$(edited_manifest 's/^imports: /imports: _ZN10KVXVDevice15NoSuchOperationEv /')" -- $host_args
expect "a C library older than the plug-in" 1 "^check-unit: GLIBC_2\.99: NOT offered by" \
  MORVAK7_MANIFEST="$(edited_manifest 's/GLIBC_[0-9.]*/GLIBC_2.99/')" -- $host_args

[ "$failures" -eq 0 ] || fail "$failures failures in $cases cases"
echo "check_unit_test: ok ($cases cases against $root)"
