// The page's answers against the headless runner's: every shape of answer a
// command gives (text, list as text, object, boolean, null, large texts that
// the page fetches from the app scheme, a rejection, malformed UTF-8 in the
// store) reaches invokeCommand exactly as kestrix-invoke prints it for the
// same command on the same files.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { makeInvoices } from '../../bench/reports/invoices.mjs';
import { callCommand, dismissWelcome, repoRoot, startSuite, vornelBinary } from './harness.mjs';

const invokeBinary =
  process.env.KESTRIX_INVOKE ?? path.join(path.dirname(vornelBinary), '..', 'tools', 'kestrix-invoke');

const digest = (value) => crypto.createHash('sha256').update(JSON.stringify(value), 'utf8').digest('hex');

// Summarises an answer so that megabytes need not cross the driver: its
// type, its length if a text, the digest of its JSON text, and small values
// themselves.
function summary(ok, value) {
  const type = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
  const text = JSON.stringify(value);
  return {
    ok,
    type,
    length: typeof value === 'string' ? value.length : -1,
    digest: digest(value),
    small: text.length < 200 ? value : null,
  };
}

function viaPage(driver, name, args) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     const summary = async (ok, value) => {
       const type = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
       const text = JSON.stringify(value);
       const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
       const digest = [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('');
       return { ok, type, length: typeof value === 'string' ? value.length : -1, digest, small: text.length < 200 ? value : null };
     };
     window.__kestrixTest.invokeCommand(name, args).then(
       async (value) => done(await summary(true, value)),
       async (reason) => done(await summary(false, reason)));`,
    name,
    args,
  );
}

function viaRunner(env, name, args) {
  const run = spawnSync(invokeBinary, [name, '-'], {
    input: JSON.stringify(args),
    env: { ...process.env, ...env },
    maxBuffer: 512 << 20,
    encoding: 'utf8',
  });
  assert.ok(run.status === 0 || run.status === 1, `kestrix-invoke ${name}: status ${run.status}: ${run.stderr}`);
  return summary(run.status === 0, JSON.parse(run.stdout));
}

describe('bridge answers', () => {
  let suite;
  let app;
  let dir;

  before(async () => {
    suite = await startSuite();
    app = await suite.newApp();
    await dismissWelcome(app.driver);
    dir = fs.mkdtempSync(path.join(app.home, 'files-'));
    fs.writeFileSync(path.join(dir, 'small.bin'), crypto.randomBytes(100));
    fs.writeFileSync(path.join(dir, 'large.bin'), crypto.randomBytes(3 << 20));
    const made = spawnSync('/usr/bin/python3', [
      path.join(repoRoot, 'tools', 'pdf_fixtures', 'make_fixtures.py'),
      path.join(dir, 'pdf'),
    ]);
    assert.equal(made.status, 0, String(made.stderr));
  });

  after(async () => {
    await suite?.stop();
  });

  // A command that changes the store is given other arguments on each side
  // (runnerArgs), so that both meet the same state.
  async function same(name, args, expect = {}, runnerArgs = args) {
    const page = await viaPage(app.driver, name, args);
    const runner = viaRunner(app.env, name, runnerArgs);
    assert.deepEqual(page, runner, `${name} ${JSON.stringify(args).slice(0, 80)}`);
    for (const [key, want] of Object.entries(expect)) assert.equal(page[key], want, `${name}: ${key}`);
    return page;
  }

  it('gives every command answer exactly as the headless runner prints it', async () => {
    // Stored form: the items as their JSON text.
    const invoices = makeInvoices(2500).map(({ items, ...rest }) => ({ ...rest, items: JSON.stringify(items) }));
    await same('db_get_invoices', {}, { ok: true, type: 'string', small: '[]' });
    await same('get_file_metadata', { path: path.join(dir, 'small.bin') }, { type: 'object' });
    await same('read_file_base64', { path: path.join(dir, 'small.bin') }, { type: 'string' });
    await same('read_file_base64', { path: path.join(dir, 'large.bin') }, { type: 'string', length: 4194304 });
    await same('extract_pdf_text', { path: path.join(dir, 'pdf', 'invoice.pdf') }, { type: 'string' });
    await same('extract_pdf_text', { path: path.join(dir, 'pdf', 'chinese_tounicode.pdf') }, { type: 'string' });
    await same('extract_pdf_text', { path: path.join(dir, 'small.bin') }, { ok: false, type: 'string' });

    const seeded = await viaPage(app.driver, 'db_insert_batch', { invoices: JSON.stringify(invoices.slice(2)) });
    assert.equal(seeded.ok, true, JSON.stringify(seeded));
    const insert = (k) => ({ invoice: JSON.stringify(invoices[k]) });
    await same('db_insert_invoice', insert(0), { small: true }, insert(1));
    await same('db_insert_invoice', insert(0), { small: false }, insert(1));
    await same('db_delete_invoice', { id: 'none such' }, { type: 'null' });
    const list = await same('db_get_invoices', {}, { type: 'string' });
    assert.ok(list.length > 1 << 20, `the list is large: ${list.length}`);
    await same('db_get_invoice_numbers', {}, { type: 'string' });
    await same('db_get_processed', {}, { type: 'string' });

    await same('no_such_command', {}, { ok: false, small: 'Command no_such_command not found' });
    await same('read_file_base64', {}, { ok: false, type: 'string' });

    // A stored row whose text is not UTF-8 is left out of the list alike.
    const db = path.join(app.env.XDG_DATA_HOME, 'com.kestrix.desktop', 'invoices.db');
    const broke = spawnSync('sqlite3', [db, "UPDATE invoices SET remarks = CAST(x'e4b8ff' AS TEXT) WHERE rowid = 7"]);
    assert.equal(broke.status, 0, String(broke.stderr));
    const shorter = await same('db_get_invoices', {}, { ok: true, type: 'string' });
    assert.ok(shorter.length < list.length);
  });

  it('reads text files as they are, and refuses one that is not UTF-8', async () => {
    const body = ('發票 "line"\\ \u0000\t' + 'x'.repeat(90) + '\n').repeat(2000);
    const files = {
      'bom.txt': Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(body)]),
      'plain.txt': Buffer.from(body),
      'short.txt': Buffer.from('\ufeffshort'),
      'broken.txt': Buffer.concat([Buffer.from(body), Buffer.from([0xe4, 0xb8, 0xff])]),
    };
    for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), bytes);
    const read = (name) =>
      app.driver.executeAsyncScript(
        `const [file, done] = arguments;
         window.__kestrixTest.readTextFile(file).then(
           async (text) => {
             const hash = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
             done({ ok: true, length: text.length, first: text.charCodeAt(0),
                    digest: [...new Uint8Array(hash)].map((b) => b.toString(16).padStart(2, '0')).join('') });
           },
           (reason) => done({ ok: false, reason }));`,
        path.join(dir, name),
      );
    for (const name of ['bom.txt', 'plain.txt', 'short.txt']) {
      const text = files[name].toString('utf8');
      const sha = crypto.createHash('sha256').update(text, 'utf8').digest('hex');
      assert.deepEqual(
        await read(name),
        { ok: true, length: text.length, first: text.charCodeAt(0), digest: sha },
        name,
      );
    }
    const refused = await read('broken.txt');
    assert.equal(refused.ok, false);
    assert.equal(
      refused.reason,
      `failed to read file at path: ${path.join(dir, 'broken.txt')} with error: stream did not contain valid UTF-8`,
    );
  });

  it('hands a large answer over once, from the app scheme, and small ones in the reply', async () => {
    const reply = (args) =>
      app.driver.executeAsyncScript(
        `const [args, done] = arguments;
         window.webkit.messageHandlers.kestrix
           .postMessage(JSON.stringify({ kind: 'command', name: 'read_file_base64', args }))
           .then(async (r) => {
             if (typeof r === 'string') return done({ inline: r.length });
             const first = await fetch(r.fetch, { cache: 'no-store' }).then((x) => x.text());
             const again = await fetch(r.fetch, { cache: 'no-store' }).then(() => 'fetched twice', (e) => 'refused');
             done({ where: r.fetch, type: r.type, length: first.length, again });
           }, (e) => done({ error: String(e) }));`,
        args,
      );
    assert.deepEqual(await reply({ path: path.join(dir, 'small.bin') }), { inline: 138 });
    const large = await reply({ path: path.join(dir, 'large.bin') });
    assert.equal(large.type, 'text');
    assert.equal(large.length, 4194304);
    assert.equal(large.again, 'refused');
    assert.match(large.where, /^\/\.bridge-answer\/[0-9a-f]{64}$/);

    // The suite's own raw call takes either form.
    const viaHarness = await callCommand(app.driver, 'read_file_base64', { path: path.join(dir, 'large.bin') });
    assert.equal(viaHarness.ok, true);
    assert.equal(viaHarness.value, fs.readFileSync(path.join(dir, 'large.bin')).toString('base64'));
    assert.deepEqual(await callCommand(app.driver, 'db_delete_invoice', { id: 'none such' }), {
      ok: true,
      value: null,
    });
  });
});
