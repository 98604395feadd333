#!/bin/bash
# Runs a command (the end-to-end tests that talk to the AI service or to a
# mail provider) inside a private network and mount namespace: only loopback
# exists, the AI service's host name, a look-alike and the QQ Mail preset's
# IMAP host resolve to 127.0.0.1, and the system's CA bundle is the real one
# plus a throw-away test CA. None of this is visible outside, and nothing can
# leave the machine.
#
#   run-in-netns.sh COMMAND [ARGS...]
#
# Inside, KESTRIX_E2E_AI_CERTS names the folder holding the test CA and the
# server certificate and key (server.crt, server.key) for those names; the
# fake AI service and the test's Dovecot both serve that certificate.
set -euo pipefail

system_bundle=/etc/ssl/certs/ca-certificates.crt

if [ "${KESTRIX_E2E_IN_NETNS:-}" = 1 ]; then
  ip link set lo up
  mount --bind "$KESTRIX_E2E_NETNS_DIR/hosts" /etc/hosts
  if [ -e /etc/resolv.conf ]; then mount --bind "$KESTRIX_E2E_NETNS_DIR/resolv.conf" /etc/resolv.conf; fi
  mount --bind "$KESTRIX_E2E_NETNS_DIR/ca-bundle.crt" "$system_bundle"
  # X servers pick their display through lock files and sockets in /tmp.
  # Shared with the host, an X server in here and one in another namespace
  # can end up on the same display, and a client then hangs in XOpenDisplay
  # on the other one's socket. So the namespace gets a /tmp of its own, with
  # this runner's folder (the certificates) bound into it at its usual path,
  # and so are the checkout, the working folder and the program under test
  # when they live in /tmp themselves (a clean clone often does).
  staging="$KESTRIX_E2E_NETNS_DIR/tmp"
  mkdir "$staging"
  mount -t tmpfs -o mode=1777 kestrix-e2e-tmp "$staging"
  keep_visible() {
    local path
    path=$(realpath -e "$1" 2>/dev/null) || return 0
    case "$path" in
      /tmp/*) ;;
      *) return 0 ;;
    esac
    [ -d "$path" ] || path=$(dirname "$path")
    mkdir -p "$staging${path#/tmp}"
    mount --bind "$path" "$staging${path#/tmp}"
  }
  keep_visible "$KESTRIX_E2E_REPO"
  keep_visible "$PWD"
  if [ -n "${KESTRIX_VORNEL:-}" ]; then keep_visible "$KESTRIX_VORNEL"; fi
  keep_visible "$KESTRIX_E2E_NETNS_DIR"
  mount --move "$staging" /tmp
  exec "$@"
fi

if [ "$#" -eq 0 ]; then
  echo "usage: run-in-netns.sh COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in unshare ip mount openssl node; do
  command -v "$tool" >/dev/null || { echo "run-in-netns.sh: $tool is missing" >&2; exit 1; }
done
[ -f "$system_bundle" ] || { echo "run-in-netns.sh: no CA bundle at $system_bundle" >&2; exit 1; }

here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"
dir=$(mktemp -d /tmp/kestrix-e2e-netns-XXXXXX)
cleanup() { rm -rf "$dir"; }
trap cleanup EXIT

mkdir "$dir/certs"
# The look-alike names are in the certificate too: were the permission check
# to let one through, the request would reach the fake and be seen there.
node "$here/../fakes/testCertificates.mjs" "$dir/certs" \
  open.bigmodel.cn open.bigmodel.cn.evil.test evil.test imap.qq.com >/dev/null
cat "$system_bundle" "$dir/certs/ca.crt" > "$dir/ca-bundle.crt"
cat > "$dir/hosts" <<'HOSTS'
127.0.0.1 localhost
::1 localhost
127.0.0.1 open.bigmodel.cn
127.0.0.1 open.bigmodel.cn.evil.test
127.0.0.1 evil.test
127.0.0.1 imap.qq.com
HOSTS
echo "nameserver 127.0.0.1" > "$dir/resolv.conf"
chmod 755 "$dir" "$dir/certs"
chmod 644 "$dir/hosts" "$dir/resolv.conf" "$dir/ca-bundle.crt"

userns=()
if [ "$(id -u)" != 0 ]; then userns=(--user --map-root-user); fi
status=0
# A proxy from the caller's environment would take libcurl's requests away
# from the names resolved here.
env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u all_proxy -u ALL_PROXY \
  KESTRIX_E2E_IN_NETNS=1 KESTRIX_E2E_NETNS_DIR="$dir" KESTRIX_E2E_AI_CERTS="$dir/certs" \
  KESTRIX_E2E_REPO="$(cd "$here/../.." && pwd -P)" \
  unshare "${userns[@]}" --net --mount --propagation private "$self" "$@" || status=$?
exit $status
