#!/usr/bin/env bash
# Seeds of fuzz_mail_parse: the mail tests' fixtures.   seeds.sh CORPUS
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
cp "$here"/tests/mail/fixtures/*.eml "$1"/
