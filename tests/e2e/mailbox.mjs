// A real IMAP peer for the end-to-end tests: Dovecot with a self-contained
// configuration in a temporary folder, IMAP over TLS only, passwd-file users
// and maildir mailboxes seeded before it starts. The configuration is the one
// the mail layer's own tests use (tests/mail/support/dovecot.cpp), here with
// the listening address and port given by the caller, so that inside the
// test namespace it can stand behind a provider's real host on port 993.
// Started here and stopped here, by process id.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import tls from 'node:tls';

const NOBODY = 65534;
const NOGROUP = 65534;

/** True when Dovecot is installed. */
export function dovecotAvailable() {
  try {
    fs.accessSync('/usr/sbin/dovecot', fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function base64Lines(data) {
  return Buffer.from(data)
    .toString('base64')
    .replace(/.{1,76}/g, '$&\r\n');
}

function encodedWord(text) {
  return /^[\x20-\x7e]*$/.test(text) ? text : `=?UTF-8?B?${Buffer.from(text, 'utf8').toString('base64')}?=`;
}

/**
 * One mail as RFC 5322 text: a text part, then each attachment as a base64
 * part with its file name in the content disposition.
 * mail = { subject, from?, date: Date, attachments: [{ filename, contentType, data }] }
 */
export function mailText(mail, n) {
  const boundary = `=_kestrix_e2e_${n}`;
  const head = [
    `From: ${mail.from ?? 'billing@shop.example'}`,
    'To: me@qq.com',
    `Subject: ${encodedWord(mail.subject)}`,
    `Date: ${mail.date.toUTCString().replace('GMT', '+0000')}`,
    `Message-ID: <e2e-${n}@shop.example>`,
    'MIME-Version: 1.0',
    `Content-Type: multipart/mixed; boundary="${boundary}"`,
    '',
    `--${boundary}`,
    'Content-Type: text/plain; charset=utf-8',
    'Content-Transfer-Encoding: base64',
    '',
    base64Lines('请查收附件。'),
  ];
  const parts = mail.attachments.map((a) =>
    [
      `--${boundary}`,
      `Content-Type: ${a.contentType}; name="${a.filename}"`,
      'Content-Transfer-Encoding: base64',
      `Content-Disposition: attachment; filename="${a.filename}"`,
      '',
      base64Lines(a.data),
    ].join('\r\n'),
  );
  return `${head.join('\r\n')}${parts.join('\r\n')}--${boundary}--\r\n`;
}

function chownTree(root) {
  fs.chownSync(root, NOBODY, NOGROUP);
  for (const entry of fs.readdirSync(root, { withFileTypes: true })) {
    const p = path.join(root, entry.name);
    if (entry.isDirectory()) chownTree(p);
    else fs.lchownSync(p, NOBODY, NOGROUP);
  }
}

function greets(host, port) {
  return new Promise((resolve) => {
    const socket = tls.connect({ host, port, servername: 'localhost', rejectUnauthorized: false }, () => {});
    let text = '';
    const done = (ok) => {
      socket.destroy();
      resolve(ok);
    };
    socket.setTimeout(1000, () => done(false));
    socket.on('data', (d) => {
      text += d.toString();
      // Early connections see "Waiting for authentication process".
      if (text.includes('\r\n')) done(text.includes('ready.'));
    });
    socket.on('error', () => done(false));
  });
}

/**
 * Starts Dovecot on host:port with the given certificate and users.
 * users = [{ name, password, mails: [mail, ...] }]
 * Answers { port, log(), logins(name), removeMail(name, n), stop() }, n being
 * the 0-based position of the mail in the user's list.
 */
export async function startDovecot({ host = '127.0.0.1', port, cert, key, users }) {
  if (!net.isIP(host)) throw new Error(`not an address: ${host}`);
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-dovecot-'));
  fs.chmodSync(root, 0o755);
  for (const d of ['base', 'state', 'homes']) fs.mkdirSync(path.join(root, d));
  fs.chmodSync(path.join(root, 'homes'), 0o755);

  const files = new Map();
  let passwd = '';
  users.forEach((user, u) => {
    if (/[:\n\\"]/.test(user.name + user.password)) throw new Error('keep test user names and passwords plain');
    const home = path.join(root, 'homes', `u${u}`);
    const maildir = path.join(home, 'Maildir');
    for (const sub of ['cur', 'new', 'tmp']) fs.mkdirSync(path.join(maildir, sub), { recursive: true });
    const names = [];
    user.mails.forEach((mail, i) => {
      const text = mailText(mail, `${u}-${i}`);
      // Dovecot numbers mails in file-name order: keep the names sortable.
      const name = `${1_000_000_000 + i}.M${String(i).padStart(6, '0')}P1.kestrix,S=${Buffer.byteLength(text)}:2,`;
      const file = path.join(maildir, 'cur', name);
      fs.writeFileSync(file, text);
      // The internal date that SEARCH SINCE looks at.
      fs.utimesSync(file, mail.date, mail.date);
      names.push(file);
    });
    files.set(user.name, names);
    chownTree(home);
    passwd += `${user.name}:{PLAIN}${user.password}:${NOBODY}:${NOGROUP}::${home}::\n`;
  });
  fs.writeFileSync(path.join(root, 'passwd'), passwd);
  fs.writeFileSync(path.join(root, 'server.pem'), cert);
  fs.writeFileSync(path.join(root, 'server.key'), key, { mode: 0o600 });

  const conf = [
    `base_dir = ${root}/base`,
    `state_dir = ${root}/state`,
    'log_path = /dev/stderr',
    `listen = ${host}`,
    'protocols = imap',
    'ssl = required',
    `ssl_cert = <${root}/server.pem`,
    `ssl_key = <${root}/server.key`,
    'default_login_user = nobody',
    'default_internal_user = nobody',
    'default_internal_group = nogroup',
    'auth_username_chars =',
    'auth_username_format = %u',
    'auth_verbose = yes',
    'auth_failure_delay = 0',
    'mail_location = maildir:~/Maildir',
    'imap_max_line_length = 64k',
    `passdb {\n  driver = passwd-file\n  args = scheme=PLAIN ${root}/passwd\n}`,
    `userdb {\n  driver = passwd-file\n  args = ${root}/passwd\n}`,
    `service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = ${port}\n    ssl = yes\n  }\n}`,
    '',
  ].join('\n');
  fs.writeFileSync(path.join(root, 'dovecot.conf'), conf);

  const logFile = path.join(root, 'dovecot.log');
  const logFd = fs.openSync(logFile, 'a');
  // SEARCH SINCE compares dates in the server's zone.
  const child = spawn('/usr/sbin/dovecot', ['-F', '-c', path.join(root, 'dovecot.conf')], {
    env: { ...process.env, TZ: 'UTC' },
    stdio: ['ignore', logFd, logFd],
    detached: true,
  });
  fs.closeSync(logFd);
  let exited = false;
  child.once('exit', () => (exited = true));

  const server = {
    port,
    log: () => fs.readFileSync(logFile, 'utf8'),
    /** How many times `name` has logged in so far. */
    logins(name) {
      const marker = `Login: user=<${name}>`;
      return server
        .log()
        .split('\n')
        .filter((line) => line.includes('imap-login: ') && line.includes(marker)).length;
    },
    /** Deletes a mail from the mailbox, as another mail client would. */
    removeMail(name, n) {
      // Dovecot renames the file when its flags change (a fetched mail is
      // seen): find it by the part of its name before the flags.
      const original = files.get(name)[n];
      const dir = path.dirname(original);
      const stem = path.basename(original).split(':')[0];
      const current = fs.readdirSync(dir).find((f) => f.split(':')[0] === stem);
      if (!current) throw new Error(`mail ${n} of ${name} is not in the mailbox`);
      fs.rmSync(path.join(dir, current));
    },
    async stop() {
      if (!exited) {
        await new Promise((resolve) => {
          child.once('exit', resolve);
          try {
            process.kill(-child.pid, 'SIGTERM');
          } catch {
            resolve();
          }
        });
      }
      fs.rmSync(root, { recursive: true, force: true });
    },
  };

  const deadline = Date.now() + 15000;
  while (!(await greets(host, port))) {
    if (exited || Date.now() > deadline) {
      const log = server.log();
      await server.stop();
      throw new Error(`dovecot did not greet in time:\n${log}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  return server;
}
