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

# Arguments are read in the table's order; the first failing key is named.
check 1 '"invalid args `id` for command `db_update_invoice_file_status`: command db_update_invoice_file_status missing required key id"' \
  db_update_invoice_file_status '{}'
check 1 '"invalid args `path` for command `reveal_path`: command reveal_path missing required key path"' reveal_path '{}'
check 1 '"invalid args `path` for command `reveal_path`: invalid type: integer `3`, expected a string"' reveal_path '{"path":3}'
# Spawned commands read their arguments on a worker and reject from there.
check 1 '"invalid args `port` for command `imap_fetch_emails`: invalid value: integer `70000`, expected u16"' \
  imap_fetch_emails '{"host":"h","port":70000}'
check 1 '"invalid args `port` for command `imap_fetch_emails`: invalid value: integer `-1`, expected u16"' \
  imap_fetch_emails '{"host":"h","port":-1}'
check 1 '"invalid args `port` for command `imap_fetch_emails`: invalid type: floating point `993.5`, expected u16"' \
  imap_fetch_emails '{"host":"h","port":993.5}'
check 1 '"invalid args `attachmentIndex` for command `imap_download_attachment`: command imap_download_attachment missing required key attachmentIndex"' \
  imap_download_attachment '{"host":"h","port":993,"username":"u","password":"p","uid":1}'

# A wrong errorMessage type is refused and leaves the row as it was; keys no
# argument reads are ignored; none and null read alike.
file='{"id":"f1","filePath":"/x/a.pdf","fileName":"a.pdf","fileSize":1,"status":"pending","errorMessage":null,"createdAt":1,"updatedAt":1}'
check 0 'null' db_save_invoice_file "$(printf '{"file":%s,"extra":true}' "$(printf '%s' "$file" | sed 's/\\/\\\\/g; s/"/\\"/g; s/^/"/; s/$/"/')")"
check 1 '"invalid args `errorMessage` for command `db_update_invoice_file_status`: invalid type: integer `5`, expected a string"' \
  db_update_invoice_file_status '{"id":"f1","status":"failed","errorMessage":5}'
status=$("$KESTRIX_INVOKE" db_get_invoice_files 2>/dev/null)
case "$status" in *'\"status\":\"pending\"'*) ;; *) echo "file row changed by a refused call: $status"; fail=1 ;; esac
check 0 'null' db_update_invoice_file_status '{"id":"f1","status":"success"}'
check 0 'null' db_update_invoice_file_status '{"id":"f1","status":"failed","errorMessage":null}'
# The argument object may come on standard input.
out=$(printf '%s' '{"path":3}' | "$KESTRIX_INVOKE" reveal_path - 2>/dev/null)
[ "$out" = '"invalid args `path` for command `reveal_path`: invalid type: integer `3`, expected a string"' ] ||
  { echo "stdin arguments: $out"; fail=1; }
# Record text that does not read is answered with the reader's message.
check 1 '"invalid type: integer `1`, expected a string at line 1 column 7"' db_insert_invoice '{"invoice":"{\"id\":1}"}'
exit $fail
