// The per-file recognition procedure's own cost in the real window, and the
// upload page's first render after a switch. Runs inside run-in-netns's
// private namespace (the AI service's real name resolves to the fake there).
//
// Procedure: from the limiter's release to the file's final status in the
// file store, minus the fake service's own time for the request (body
// received to answer written), for the sample VAT invoice PDF and for a
// 2 MB JPEG sent as a data URL. The limiter's interval is skipped between
// files (its clock is reset): the wait is not part of what is measured.
// Goals: PDF <= 25 ms, JPEG <= 80 ms (medians).
//
// Page switch: from the menu click to the second animation frame after the
// page is in the document, for the upload page and for the settings page,
// each reached from the mail page. Goal: upload <= 1.5 x settings (medians).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { start } from '../../tests/fakes/fakeAiService.mjs';
import { dismissWelcome, repoRoot, startSuite } from '../../tests/e2e/harness.mjs';

const ROUNDS = Number(process.argv[2] ?? 15);
const WARMUP = 3;

if (process.env.KESTRIX_IN_NETNS !== '1') {
  console.error('procedure_bench.mjs runs only through tests/support/run-in-netns');
  process.exit(2);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-bench-recognition-'));
const pdf = path.join(dir, 'invoice.pdf');
execFileSync('/usr/bin/python3', [
  '-c',
  `import sys; sys.path.insert(0, sys.argv[1]); import make_fixtures as m; open(sys.argv[2], 'wb').write(m.invoice())`,
  path.join(repoRoot, 'tools', 'pdf_fixtures'),
  pdf,
]);
const jpeg = path.join(dir, 'photo.jpg');
// Noise compresses badly: about 2 MB of real JPEG at this size.
execFileSync('convert', ['-size', '1660x1660', 'xc:gray', '+noise', 'Random', '-quality', '92', jpeg]);
const jpegBytes = fs.statSync(jpeg).size;

function answer(n) {
  return JSON.stringify({
    invoice_number: `2444200000${String(n).padStart(10, '0')}`,
    invoice_date: '2024-05-20',
    amount: '1070.00',
    tax: '64.20',
    total: '1134.20',
    seller_name: '广州云帆信息技术有限公司',
    seller_tax_id: '91440101MA9W3L6P2R',
    buyer_name: '深圳市启明星科技有限公司',
    buyer_tax_id: '91440300MA5G8K2X7Q',
    remarks: null,
  });
}

// One file through the upload variant; answers the page's timings.
const ONE_FILE = `
  const [filePath, done] = arguments;
  const t = window.__kestrixTest;
  const s = t.useSettingsStore.getState();
  const settings = { apiKey: s.apiKey, textModel: s.textModel, visionModel: s.visionModel, buyerName: s.buyerName, buyerTaxId: s.buyerTaxId };
  const now = Date.now();
  const row = { id: crypto.randomUUID(), filePath, fileName: filePath.split('/').pop(), fileSize: 0,
                status: 'pending', errorMessage: null, createdAt: now, updatedAt: now };
  const limiter = t.getGlobalLimiter(1);
  limiter.lastRequestTime = 0;
  const quiet = { success() {}, info() {}, warning() {}, error() {} };
  (async () => {
    await t.useInvoiceFileStore.getState().addFiles([row]);
    const run = t.newUploadRun(settings, new Set());
    let released = 0;
    let final = 0;
    const acquire = limiter.acquire.bind(limiter);
    limiter.acquire = () => acquire().then(() => { released = performance.now(); });
    const unsubscribe = t.useInvoiceFileStore.subscribe((state) => {
      const f = state.files.find((x) => x.id === row.id);
      if (!final && f && (f.status === 'success' || f.status === 'failed')) final = performance.now();
    });
    await t.recognizeInvoiceFile({ file: row, settings, variant: { kind: 'upload', run }, toast: quiet });
    unsubscribe();
    delete limiter.acquire;
    const f = t.useInvoiceFileStore.getState().files.find((x) => x.id === row.id);
    done({ ms: final - released, status: f.status, error: f.errorMessage });
  })().catch((e) => done({ ms: NaN, status: 'threw', error: String(e) }));
`;

const SWITCH = `
  const [label, readySource, done] = arguments;
  const ready = new Function(readySource);
  const item = [...document.querySelectorAll('.ant-menu-item')].find((el) => el.textContent.trim() === label);
  const t0 = performance.now();
  item.click();
  const poll = () => {
    if (ready()) requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t0)));
    else requestAnimationFrame(poll);
  };
  poll();
`;

const median = (t) => [...t].sort((a, b) => a - b)[Math.floor(t.length / 2)];
const fmt = (v) => v.toFixed(1);

const certs = process.env.KESTRIX_NETNS_CERTS;
const fake = await start({
  cert: fs.readFileSync(path.join(certs, 'server.crt'), 'utf8'),
  key: fs.readFileSync(path.join(certs, 'server.key'), 'utf8'),
  host: '127.0.0.1',
  port: 443,
});
const suite = await startSuite();
try {
  const app = await suite.newApp();
  const { driver } = app;
  await driver.wait(() => driver.executeScript('return !!window.__kestrixTest?.recognizeInvoiceFile'), 15000);
  await dismissWelcome(driver);
  await driver.executeScript("window.__kestrixTest.useSettingsStore.setState({ apiKey: 'bench-key' })");

  let n = 0;
  async function once(file) {
    fake.script({ content: answer(++n) });
    const before = fake.requests.length;
    const r = await driver.executeAsyncScript(ONE_FILE, file);
    if (r.status !== 'success') throw new Error(`${file}: ${r.status} ${r.error}`);
    const req = fake.requests[before];
    return { total: r.ms, fake: req.answeredAt - req.at };
  }

  const results = { pdf: [], jpeg: [] };
  for (let i = 0; i < WARMUP + ROUNDS; i++) {
    for (const [kind, file] of [['pdf', pdf], ['jpeg', jpeg]]) {
      const r = await once(file);
      if (i >= WARMUP) results[kind].push(r);
    }
  }
  console.log(`recognizeInvoiceFile (upload variant) in the window, ${ROUNDS} files each after ${WARMUP} warm-up rounds`);
  for (const [kind, label, goal] of [
    ['pdf', `invoice.pdf (${fs.statSync(pdf).size} B, text road)`, 25],
    ['jpeg', `photo.jpg (${(jpegBytes / 1048576).toFixed(2)} MiB, data URL)`, 80],
  ]) {
    const own = results[kind].map((r) => r.total - r.fake);
    const m = median(own);
    console.log(
      `  ${label.padEnd(38)} own cost median ${fmt(m)} ms, max ${fmt(Math.max(...own))} ms ` +
        `(release to final status median ${fmt(median(results[kind].map((r) => r.total)))} ms, ` +
        `fake's own time median ${fmt(median(results[kind].map((r) => r.fake)))} ms; goal <= ${goal} ms: ${m <= goal ? 'met' : 'not met'})`,
    );
  }

  // Where the JPEG's time goes: its two crossings of the bridge, measured
  // alone in the same window (the image's base64 text comes into the page,
  // then leaves it again inside the request).
  const PARTS = `
    const [p, done] = arguments;
    const t = window.__kestrixTest;
    (async () => {
      const t0 = performance.now();
      const b64 = await t.invokeCommand('read_file_base64', { path: p });
      const t1 = performance.now();
      await new t.ZhipuClient('bench-key').analyzeImage('data:image/jpeg;base64,' + b64, 'p');
      done({ read: t1 - t0, send: performance.now() - t1 });
    })().catch((e) => done({ read: NaN, send: NaN, error: String(e) }));
  `;
  const reads = [];
  const sends = [];
  for (let i = 0; i < WARMUP + ROUNDS; i++) {
    fake.script({ content: '{}' });
    const before = fake.requests.length;
    const r = await driver.executeAsyncScript(PARTS, jpeg);
    const req = fake.requests[before];
    if (i >= WARMUP) {
      reads.push(r.read);
      sends.push(r.send - (req.answeredAt - req.at));
    }
  }
  console.log(
    `  of the JPEG's cost: read_file_base64 through the bridge median ${fmt(median(reads))} ms, ` +
      `the request through the HTTP service (fake's own time off) median ${fmt(median(sends))} ms`,
  );

  const uploadReady = `return !!document.querySelector('[data-testid="upload-page"] [data-testid="start-recognition"]');`;
  const settingsReady = `return !!document.querySelector('[data-testid="api-key-settings"] [data-testid="test-connection"]');`;
  const mailReady = `return !document.querySelector('[data-testid="upload-page"], [data-testid="api-key-settings"]');`;
  const upload = [];
  const settings = [];
  for (let i = 0; i < WARMUP + ROUNDS; i++) {
    await driver.executeAsyncScript(SWITCH, '邮箱采集', mailReady);
    const u = await driver.executeAsyncScript(SWITCH, '上传发票', uploadReady);
    await driver.executeAsyncScript(SWITCH, '邮箱采集', mailReady);
    const s = await driver.executeAsyncScript(SWITCH, '设置', settingsReady);
    if (i >= WARMUP) {
      upload.push(u);
      settings.push(s);
    }
  }
  const ratio = median(upload) / median(settings);
  console.log(
    `first render after a switch from the mail page, ${ROUNDS} switches each: upload page median ${fmt(median(upload))} ms ` +
      `(max ${fmt(Math.max(...upload))}), settings page median ${fmt(median(settings))} ms (max ${fmt(Math.max(...settings))}), ` +
      `ratio ${ratio.toFixed(2)} (goal <= 1.5: ${ratio <= 1.5 ? 'met' : 'not met'})`,
  );
  await app.quit();
} finally {
  await suite.stop();
  await fake.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
