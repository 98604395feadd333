// A throw-away certificate authority and one server certificate signed by it,
// made with the openssl command line in a folder the caller owns (a temporary
// one). Keys live only there and only for the test run; none is committed.
//
// From a shell: node testCertificates.mjs DIR [HOST...]  (prints the paths as JSON)

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

/**
 * Makes `ca.crt`, `ca.key`, `server.crt` and `server.key` in `dir` (which must
 * exist). `hosts` are the names and IP addresses the server certificate is
 * valid for; each becomes a subject alternative name.
 * Answers the paths and the PEM texts of the CA certificate, server
 * certificate and server key.
 */
export function makeTestCertificates(dir, hosts = ['open.bigmodel.cn', '127.0.0.1']) {
  if (!Array.isArray(hosts) || hosts.length === 0) throw new Error('at least one host is needed');
  const names = hosts.map((h) => {
    if (typeof h !== 'string' || !/^[A-Za-z0-9.:-]+$/.test(h)) throw new Error(`not a host name: ${h}`);
    return net.isIP(h) ? `IP:${h}` : `DNS:${h}`;
  });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

  openssl(
    [
      'req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.crt', '-days', '2',
      '-subj', '/CN=Kestrix Test CA',
      '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    ],
    dir,
  );
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', `/CN=${hosts[0]}`], dir);
  fs.writeFileSync(
    path.join(dir, 'server.ext'),
    [
      'basicConstraints=critical,CA:FALSE',
      'keyUsage=critical,digitalSignature,keyEncipherment',
      'extendedKeyUsage=serverAuth',
      `subjectAltName=${names.join(',')}`,
      '',
    ].join('\n'),
  );
  openssl(
    [
      'x509', '-req', '-in', 'server.csr', '-CA', 'ca.crt', '-CAkey', 'ca.key',
      '-set_serial', String(Date.now()), '-days', '2', '-sha256',
      '-extfile', 'server.ext', '-out', 'server.crt',
    ],
    dir,
  );
  fs.rmSync(path.join(dir, 'server.csr'));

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

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(fileURLToPath(import.meta.url))) {
  try {
    const [dir, ...hosts] = process.argv.slice(2);
    if (!dir) throw new Error('usage: testCertificates.mjs DIR [HOST...]');
    const made = makeTestCertificates(dir, hosts.length > 0 ? hosts : undefined);
    process.stdout.write(`${JSON.stringify({ caCertPath: made.caCertPath, certPath: made.certPath, keyPath: made.keyPath })}\n`);
  } catch (e) {
    process.stderr.write(`test certificates: ${e instanceof Error ? e.message : String(e)}\n`);
    process.exit(2);
  }
}
