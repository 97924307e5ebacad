#!/bin/sh
# expect_status.sh STATUS COMMAND [ARG...]: passes when COMMAND exits with
# STATUS, for a command whose success is a status other than 0.
want="$1"
shift
"$@"
got=$?
[ "$got" -eq "$want" ] || { echo "expect_status: $1 exited $got, not $want" >&2; exit 1; }
