#!/usr/bin/env bash
# Seeds of fuzz_pdf_text: the fixture maker's small documents (the bombs and
# the long book would spend the run on inputs already known to be stopped).
#   seeds.sh CORPUS
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$here/tools/pdf_fixtures/make_fixtures.py" "$work/fixtures" >/dev/null
for f in "$work"/fixtures/*.pdf; do
  case $(basename "$f") in
    form_bomb.pdf | text_bomb.pdf | soft_mask_bomb.pdf | text_50_pages.pdf) ;;
    *) cp "$f" "$1"/ ;;
  esac
done
