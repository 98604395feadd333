// The daily collection's own cost per attachment, in the real window: 50
// invoice mails with one PDF of about 100 KB each on a Dovecot behind the QQ
// Mail preset's host (port 993, test CA), the fake AI service answering at
// once. Per round, in a fresh data folder: the listing command's own time for
// the same mails (timed inside the page around the bridge call), then one
// `runAutoFetch` with the limiter's spacing switched off (the limiter's wait
// is left out; the turn itself stays in), timed inside the page. The run's
// per-attachment cost is (run - listing) / 50: download, read, parse, store.
// Goal: at most 1.5 x the listing's per-mail cost (listing / 50).
//
// Needs the namespace of tests/support/run-in-netns and a test build of vornel
// (its test hooks): see bench/mail/run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import dns from 'node:dns/promises';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start as startFakeAi } from '../../tests/fakes/fakeAiService.mjs';
import { callCommand, repoRoot, startSuite } from '../../tests/e2e/harness.mjs';
import { startDovecot } from '../../tests/e2e/mailbox.mjs';
import { startSecretService } from '../../tests/e2e/secret-service.mjs';

const MAILS = Number(process.argv[2] ?? 50);
const ROUNDS = Number(process.argv[3] ?? 5);
const USER = 'bench@qq.com';
const PASSWORD = 'bench-code';
const AI_KEY = 'bench-ai-key';

if (process.env.KESTRIX_IN_NETNS !== '1' || !process.env.KESTRIX_NETNS_CERTS) {
  console.error('run through tests/support/run-in-netns (bench/mail/run does)');
  process.exit(2);
}
for (const name of ['imap.qq.com', 'open.bigmodel.cn']) {
  assert.equal((await dns.lookup(name, { family: 4 })).address, '127.0.0.1', name);
}

const fixtures = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-bench-pdf-'));
execFileSync('/usr/bin/python3', [path.join(repoRoot, 'tools', 'pdf_fixtures', 'make_fixtures.py'), fixtures]);
const pdf = fs.readFileSync(path.join(fixtures, 'text_50_pages.pdf'));
fs.rmSync(fixtures, { recursive: true, force: true });

const certs = process.env.KESTRIX_NETNS_CERTS;
const cert = fs.readFileSync(path.join(certs, 'server.crt'), 'utf8');
const key = fs.readFileSync(path.join(certs, 'server.key'), 'utf8');
const now = Date.now();
const mails = Array.from({ length: MAILS }, (_, i) => ({
  subject: `电子发票 ${i + 1}`,
  date: new Date(now - (1 + (i % 28)) * 86_400_000),
  attachments: [{ filename: `fapiao-${String(i + 1).padStart(3, '0')}.pdf`, contentType: 'application/pdf', data: pdf }],
}));

const dovecot = await startDovecot({ port: 993, cert, key, users: [{ name: USER, password: PASSWORD, mails }] });
const fake = await startFakeAi({ cert, key, host: '127.0.0.1', port: 443, apiKey: AI_KEY });
const suite = await startSuite();

// In the page: the listing's own time, around the bridge call.
const LIST = `
  const [args, done] = arguments;
  const t0 = performance.now();
  window.webkit.messageHandlers.kestrix
    .postMessage(JSON.stringify({ kind: 'command', name: 'imap_fetch_emails', args }))
    .then((text) => done({ ms: performance.now() - t0, mails: JSON.parse(text).length }),
          (e) => done({ error: String(e.message) }));`;

// In the page: one daily run with the limiter's spacing off.
const RUN = `
  const [done] = arguments;
  const hooks = window.__kestrixTest;
  const limiter = hooks.getGlobalLimiter(1);
  limiter.minInterval = 0;
  hooks.useSettingsStore.setState({ lastAutoFetchDate: '' });
  const t0 = performance.now();
  hooks.runAutoFetch().then(() => done({ ms: performance.now() - t0 }), (e) => done({ error: String(e) }));`;

// In the page: one attachment's steps one by one, each around its own call:
// the download, the text, the AI request (the fake answers at once) and the
// store write.
const STEPS = `
  const [args, count, done] = arguments;
  const hooks = window.__kestrixTest;
  const call = (name, a) => window.webkit.messageHandlers.kestrix
    .postMessage(JSON.stringify({ kind: 'command', name, args: a }));
  const time = async (f) => { const t0 = performance.now(); const v = await f(); return [performance.now() - t0, v]; };
  (async () => {
    const list = JSON.parse(await call('imap_fetch_emails', args));
    const mail = list[0];
    const [download, pathText] = await time(() => call('imap_download_attachment',
      { ...args, uid: mail.uid, attachmentIndex: mail.attachments[0].index }));
    const path = JSON.parse(pathText);
    const [text, pdfText] = await time(() => hooks.invokeCommand('extract_pdf_text', { path }));
    const client = new hooks.ZhipuClient(hooks.useSettingsStore.getState().apiKey, 'glm-4.7-flash', 'glm-4.6v-flash');
    const [ai] = await time(() => client.chatText('p', pdfText));
    const row = { id: crypto.randomUUID(), source: 'email', invoiceType: 'purchase', invoiceNumber: 'STEP-' + Math.random(),
      invoiceDate: null, amount: null, tax: null, total: null, sellerName: null, sellerTaxId: null, buyerName: null,
      buyerTaxId: null, items: '[]', remarks: null, recognizedAt: Date.now() };
    const [store] = await time(() => hooks.invokeCommand('db_insert_invoice', { invoice: JSON.stringify(row) }));
    done({ download, text, ai, store, chars: pdfText.length });
  })().catch((e) => done({ error: String(e && e.message || e) }));`;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

const listings = [];
const runs = [];
const breakdown = [];
try {
  for (let round = 0; round <= ROUNDS; round++) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-bench-home-'));
    const secrets = await startSecretService(home);
    try {
      secrets.store('apiKey', AI_KEY);
      secrets.store('emailPassword', PASSWORD);
      const app = await suite.newApp({
        home,
        extraEnv: secrets.env,
        prepare(env) {
          const dir = path.join(env.XDG_DATA_HOME, 'com.kestrix.desktop');
          fs.mkdirSync(dir, { recursive: true });
          // Today's day is used: the start-up run ends at once, the timed one is ours.
          const today = new Date().toISOString().slice(0, 10);
          fs.writeFileSync(
            path.join(dir, 'settings.json'),
            JSON.stringify({ emailType: 'qq', emailAccount: USER, lastAutoFetchDate: today }),
          );
        },
      });
      const { driver } = app;
      await driver.wait(
        () => driver.executeScript('return window.__kestrixTest?.useSettingsStore?.getState().initialized === true'),
        15000,
      );
      const args = { host: 'imap.qq.com', port: 993, username: USER, password: PASSWORD, days: 30 };
      const listing = await driver.executeAsyncScript(LIST, args);
      if (listing.error || listing.mails !== MAILS) throw new Error(`listing: ${JSON.stringify(listing)}`);

      fake.reset();
      fake.setFallback({ content: '{}' });
      fake.script(
        ...mails.map((_, i) => ({
          content: JSON.stringify({ invoice_number: `B${round}-${i}`, total: '1.00', seller_name: '卖方' }),
        })),
      );
      await driver.manage().setTimeouts({ script: 600000 });
      const run = await driver.executeAsyncScript(RUN);
      if (run.error) throw new Error(`run: ${run.error}`);
      const answer = await callCommand(driver, 'db_get_invoices');
      if (!answer.ok) throw new Error(`db_get_invoices: ${answer.error}`);
      const stored = JSON.parse(answer.value);
      if (stored.length !== MAILS || fake.requests.length !== MAILS) {
        throw new Error(`stored ${stored.length} invoices after ${fake.requests.length} AI requests`);
      }
      const steps = await driver.executeAsyncScript(STEPS, args, mails.length);
      if (steps.error) throw new Error(`steps: ${steps.error}`);
      // Round 0 warms the caches and is not counted.
      if (round > 0) {
        listings.push(listing.ms);
        runs.push(run.ms);
        breakdown.push(steps);
      }
      await app.quit();
    } finally {
      await secrets.stop();
    }
  }
} finally {
  await suite.stop();
  await fake.stop();
  await dovecot.stop();
}

const list = median(listings);
const run = median(runs);
const perMail = list / MAILS;
const perAttachment = (run - list) / MAILS;
const ratio = perAttachment / perMail;
console.log(
  `daily collection of ${MAILS} PDF attachments (${pdf.length} B each) from Dovecot on loopback, ${ROUNDS} rounds (medians)`,
);
console.log(`  listing (imap_fetch_emails, ${MAILS} mails)   ${list.toFixed(1)} ms   ${perMail.toFixed(2)} ms per mail`);
console.log(`  runAutoFetch, limiter spacing off      ${run.toFixed(1)} ms   ${perAttachment.toFixed(2)} ms per attachment (run - listing)`);
console.log(`  ratio ${ratio.toFixed(2)} (goal <= 1.5: ${ratio <= 1.5 ? 'met' : 'not met'})`);
const part = (k) => median(breakdown.map((b) => b[k])).toFixed(1);
console.log(
  `  one attachment's steps alone: download ${part('download')} ms, PDF text ${part('text')} ms ` +
    `(${breakdown[0]?.chars} characters), AI request ${part('ai')} ms, store ${part('store')} ms`,
);
console.log(`  rounds: listing ${listings.map((x) => x.toFixed(0)).join(' ')} ms; run ${runs.map((x) => x.toFixed(0)).join(' ')} ms`);
