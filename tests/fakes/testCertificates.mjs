// A throw-away certificate authority and one server certificate signed by it,
// made by tests/support/make-test-certs (the maker every suite shares) in a
// folder the caller owns (a temporary one). Keys live only there and only for
// the test run; none is committed.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// From the module's own path: under jsdom the global URL is not Node's.
const maker = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'support', 'make-test-certs');

/**
 * Makes `ca.crt`, `ca.key`, `server.crt` and `server.key` in `dir` (which must
 * exist). `hosts` are the names and IP addresses the server certificate is
 * valid for; each becomes a subject alternative name.
 * Answers the paths and the PEM texts of the CA certificate, server
 * certificate and server key.
 */
export function makeTestCertificates(dir, hosts = ['open.bigmodel.cn', '127.0.0.1']) {
  if (!Array.isArray(hosts) || hosts.length === 0) throw new Error('at least one host is needed');
  for (const h of hosts) {
    if (typeof h !== 'string' || !/^[A-Za-z0-9.:-]+$/.test(h)) throw new Error(`not a host name: ${h}`);
  }
  execFileSync(maker, [dir, 'server', ...hosts], { stdio: ['ignore', 'ignore', 'pipe'] });

  const file = (name) => path.join(dir, name);
  return {
    caCertPath: file('ca.crt'),
    certPath: file('server.crt'),
    keyPath: file('server.key'),
    caCert: fs.readFileSync(file('ca.crt'), 'utf8'),
    cert: fs.readFileSync(file('server.crt'), 'utf8'),
    key: fs.readFileSync(file('server.key'), 'utf8'),
  };
}
