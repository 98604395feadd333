#!/usr/bin/env bash
# The headless runner shares the window's dispatch: unknown names, exit codes
# and the printed answer.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export HOME="$dir/home" XDG_DATA_HOME="$dir/data"
mkdir -p "$HOME"
fail=0
check() {  # expected-status expected-output args...
  local want_status=$1 want_out=$2
  shift 2
  local out status
  out=$("$KESTRIX_INVOKE" "$@" 2>/dev/null)
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "kestrix-invoke $*: got status $status output [$out], want $want_status [$want_out]"
    fail=1
  fi
}
check 1 '"Command x not found"' x
check 1 '"Command db_get_invoices  not found"' 'db_get_invoices ' '{}'
check 1 '"Command DB_GET_INVOICES not found"' DB_GET_INVOICES
check 2 '' x '{not json'
check 2 ''
exit $fail
