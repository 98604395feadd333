// Switching to the purchase ledger and to the VAT page with 20,000 invoices in
// the store, in the real web view over WebDriver. Timed inside the page from
// the menu click to the first animation frame after the page's content is in
// the document (so the driver's own round trips are not counted).
// Goal: at most 200 ms each (median).
import { callCommand, dismissWelcome, startSuite } from '../../tests/e2e/harness.mjs';
import { makeInvoices } from './invoices.mjs';

const COUNT = Number(process.argv[2] ?? 20000);
const ROUNDS = Number(process.argv[3] ?? 10);

function storedForm(inv) {
  const { items, ...rest } = inv;
  return { ...rest, items: JSON.stringify(items) };
}

async function seed(driver, invoices) {
  const chunk = 2000;
  for (let i = 0; i < invoices.length; i += chunk) {
    const part = invoices.slice(i, i + chunk).map(storedForm);
    const res = await callCommand(driver, 'db_insert_batch', { invoices: JSON.stringify(part) });
    if (!res.ok) throw new Error('db_insert_batch: ' + res.error);
  }
}

// Clicks the menu item with the label and resolves with [the milliseconds the
// click itself took (React renders the page inside it), the milliseconds until
// the second animation frame after \`ready()\` first holds (the first frame
// that paints the page has then been drawn)].
const SWITCH = `
  const [label, readySource, done] = arguments;
  const ready = new Function(readySource);
  const item = [...document.querySelectorAll('.ant-menu-item')].find((el) => el.textContent.trim() === label);
  const t0 = performance.now();
  item.click();
  const sync = performance.now() - t0;
  const poll = () => {
    if (ready()) requestAnimationFrame(() => requestAnimationFrame(() => done([sync, performance.now() - t0])));
    else requestAnimationFrame(poll);
  };
  poll();
`;

const suite = await startSuite();
try {
  const app = await suite.newApp();
  const { driver } = app;
  const invoices = makeInvoices(COUNT);
  const t0 = Date.now();
  await seed(driver, invoices);
  console.log(`seeded ${COUNT} invoices in ${Date.now() - t0} ms`);
  await driver.navigate().refresh();
  await app.waitReady();
  await dismissWelcome(driver);
  const purchases = invoices.filter((i) => i.invoiceType === 'purchase').length;

  // Wait for the store's load to land before timing anything.
  await driver.executeAsyncScript(SWITCH, '采购发票明细表', `return document.body.textContent.includes('共 ${purchases} 条');`);

  const ledgerReady = `return !!document.querySelector('[data-testid="ledger-page"]') && document.body.textContent.includes('共 ${purchases} 条');`;
  const vatReady = `return !!document.querySelector('[data-testid="vat-page"] .ant-tabs');`;
  const otherReady = `return !document.querySelector('[data-testid="ledger-page"], [data-testid="vat-page"]');`;
  const ledger = [];
  const vat = [];
  for (let r = 0; r < ROUNDS; r++) {
    await driver.executeAsyncScript(SWITCH, '上传发票', otherReady);
    ledger.push(await driver.executeAsyncScript(SWITCH, '采购发票明细表', ledgerReady));
    await driver.executeAsyncScript(SWITCH, '上传发票', otherReady);
    vat.push(await driver.executeAsyncScript(SWITCH, '增值税管理', vatReady));
  }
  const median = (t) => [...t].sort((a, b) => a - b)[Math.floor(t.length / 2)];
  const report = (label, pairs) => {
    const drawn = pairs.map((p) => p[1]);
    const m = median(drawn);
    console.log(
      `${label}: median ${m.toFixed(1)} ms, max ${Math.max(...drawn).toFixed(1)} ms until drawn ` +
        `(of which the click's render: median ${median(pairs.map((p) => p[0])).toFixed(1)} ms; ` +
        `${pairs.length} switches, goal <= 200 ms)`,
    );
    return m;
  };
  const a = report(`switch to the purchase ledger (${purchases} invoices of ${COUNT})`, ledger);
  const b = report(`switch to the VAT page (${COUNT} invoices)`, vat);
  if (a > 200 || b > 200) process.exitCode = 1;
  await app.quit();
} finally {
  await suite.stop();
}
