#!/bin/sh
# make_vendor_sdk.sh HOST_DIR HOST_MEMBERS OUT_DIR
# Makes OUT_DIR/host, a copy of the host headers HOST_DIR that differs as a
# vendor's SDK would: every data member of every host class and struct renamed,
# the members of some classes in another order, and an extra private member in
# each class (but the seven-byte time value, whose size the packed record
# fixes). Then OUT_DIR/HostMembers.h: HOST_MEMBERS with the same renames in its
# role lines and nowhere else, the one adaptation a build against such an SDK
# needs. Fails unless the copy really differs in each of these ways.
set -eu
src="$1" members="$2" out="$3"
fail() { echo "make_vendor_sdk: $*" >&2; exit 1; }
[ -d "$src" ] || fail "no host headers at $src"
[ -f "$members" ] || fail "no accessor header at $members"

# file old new: the vendor's name of each member. Members of the device
# classes have names of their own; the fields of the plain records are renamed
# in their own header only, since their names are common words.
renames=$(cat <<'EOF'
* m_dataId dataId_
* m_deviceType devType_
* m_useControllerDb useCtrlDb_
* m_aoReportSettings aoRptCfg_
* m_roundStatus rndState_
* m_roundTime rndStamp_
* m_hasData dataReady_
* m_ruleBatch ruleList_
* m_thresholdResult thrResult_
* m_levelTable lvlMap_
* m_valueTable valMap_
* m_socket sockFd_
* m_ip peerAddr_
* m_isSocketDevice isSock_
* m_port udpPort_
* m_requestLock reqMtx_
* m_receivedValue rxValue_
KVXVDevice.h absoluteEnabled absOn
KVXVDevice.h absoluteDelta absBand
KVXVDevice.h percentEnabled pctOn
KVXVDevice.h percentDelta pctBand
KVXVDevice.h periodEnabled prdOn
KVXVDevice.h periodMinutes prdMin
KVXVDevice.h lastReportTime lastTs
KVXVDevice.h lastReportValue lastVal
rule_value.h level lvl
rule_value.h signalName sigName
rule_value.h alarmId almId
rule_value.h valueText valTxt
rule_value.h message msg
rule_value.h active isActive
rule_value.h kind kindCode
ttime.h bytes raw
EOF
)

rm -rf "$out"
mkdir -p "$out/host"
cp "$src"/*.h "$out/host/"

# sed_script FILE: the renames that apply to FILE. Those of "*" apply to every
# file and line; the common words of a record's fields are renamed in code
# only, not in comments and texts.
sed_script() {
  echo "$renames" | awk -v file="$1" '
    $1 == "*" { printf "s/\\<%s\\>/%s/g\n", $2, $3 }
    $1 == file { printf "/^ *\\/\\/\\|\"/!s/\\<%s\\>/%s/g\n", $2, $3 }'
}

for f in "$out"/host/*.h; do
  name=$(basename "$f")
  sed_script "$name" > "$out/renames.sed"
  sed -f "$out/renames.sed" "$f" > "$f.new"
  # Reorder: every run of two or more data-member declarations (an indented
  # line that ends in ";" and declares no function, label or alias) is turned
  # round. Extra member: a private one before the end of every class and
  # struct but the time value.
  awk '
    function member(line) {
      return line ~ /^(    |        )[A-Za-z_:][A-Za-z0-9_:<>, ]*[ *&]+[A-Za-z_][A-Za-z0-9_]*(\[[0-9]+\])?( = [^()]*)?;$/ &&
             line !~ /^ *(return|typedef|using|public|protected|private|friend|static)( |:|$)/
    }
    function flush(   i) {
      for (i = n; i >= 1; i--) print run[i]
      n = 0
    }
    /^(class|struct) / || /^    struct / { kind = $1; if (kind == "struct" && $0 ~ /^    /) kind = "nested"; name = $0 }
    /^enum / { kind = "enum" }
    {
      if (member($0)) { run[++n] = $0; next }
      flush()
      if (($0 == "};" && (kind == "class" || kind == "struct")) || ($0 == "    };" && kind == "nested")) {
        if (name !~ /struct ttime/) {
          indent = ($0 == "    };") ? "    " : ""
          print indent "private:"
          print indent "    int vendorReserved_ = 0;"
          extra++
        }
        kind = (kind == "nested") ? "class" : ""
      }
      print
    }
    END { flush() }
  ' "$f.new" > "$f"
  rm -f "$f.new"
done

# The accessor header: the same renames, in the role lines alone.
{
  echo '/^    \/\/ Where each role lives/,/^    \/\/ End of the roles/ {'
  echo "$renames" | awk '{ printf "/^ *\\/\\//!s/\\<%s\\>/%s/g\n", $2, $3 }'
  echo '}'
} > "$out/members.sed"
sed -f "$out/members.sed" "$members" > "$out/HostMembers.h"

# The copy differs as it should, or this proves nothing.
# code FILE...: the lines of FILE that are code, not comments or texts.
code() { cat "$@" | grep -v '^ *//' | grep -v '"' || true; }
echo "$renames" | while read -r file old new; do
  if [ "$file" = "*" ]; then set -- "$out"/host/*.h; else set -- "$out/host/$file"; fi
  if code "$@" | grep -qw -- "$old"; then fail "$old is still in the copy"; fi
  code "$@" | grep -qw -- "$new" || fail "$new is not in the copy"
done
classes=$(grep -Ec '^(class|struct) [^;]*$|^    struct ' "$src"/*.h | awk -F: '{ n += $2 } END { print n }')
extras=$(grep -c 'vendorReserved_' "$out"/host/*.h | awk -F: '{ n += $2 } END { print n }')
[ "$extras" -eq $((classes - 1)) ] || fail "$extras extra members for $classes classes and structs (all but ttime)"
line() { grep -n -w -- "$2" "$out/host/$1" | head -n 1 | cut -d: -f1; }
[ "$(line KVXVDevice.h lastVal)" -lt "$(line KVXVDevice.h absOn)" ] || fail "the change-report fields are in their old order"
[ "$(line KVXVDevice.h valMap_)" -lt "$(line KVXVDevice.h aoRptCfg_)" ] || fail "the device members are in their old order"
[ "$(line KVXSocketDevice.h isSock_)" -lt "$(line KVXSocketDevice.h peerAddr_)" ] || fail "the socket members are in their old order"
! cmp -s "$members" "$out/HostMembers.h" || fail "the accessor header needed no change"
echo "make_vendor_sdk: $out/host: $(echo "$renames" | wc -l) members renamed, $extras extra members, members reordered"
