#!/bin/sh
# Started by WebKitWebDriver in place of vornel: takes the test's own HOME and
# XDG folders from the file the harness wrote, runs the program and records
# its process id (for tests that signal it) and its exit status for the test
# to read.
. "$KESTRIX_E2E_ENV_FILE"
"$KESTRIX_E2E_BINARY" "$@" &
pid=$!
echo "$pid" > "$KESTRIX_E2E_STATUS_FILE.pid"
wait "$pid"
status=$?
echo "$status" > "$KESTRIX_E2E_STATUS_FILE"
exit "$status"
