// Switching to the purchase ledger and to the VAT page with 20,000 invoices in
// the store, in the real web view over WebDriver. Timed inside the page from
// the menu click to the first animation frame after the page's content is in
// the document (so the driver's own round trips are not counted).
// Goal: at most 200 ms each (median).
//
// Each switch is set against its floor in the same run: the very DOM the page
// ended with (its content area's HTML) and whatever of its CSS is no longer in
// the document once the page is gone, inserted as static HTML in place of the
// page it replaces, timed alike. The style elements antd adds or removes
// during a switch are counted too.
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
// that paints the page has then been drawn), antd's style elements added to
// or removed from the document meanwhile].
const SWITCH = `
  const [label, readySource, done] = arguments;
  const ready = new Function(readySource);
  const item = [...document.querySelectorAll('.ant-menu-item')].find((el) => el.textContent.trim() === label);
  let styles = 0;
  // antd's own style elements carry its mark (a table measuring the scroll
  // bar's width adds and removes one of its own).
  const count = (nodes) => { for (const n of nodes) if (n.nodeName === 'STYLE' && n.hasAttribute('data-css-hash')) styles++; };
  const observer = new MutationObserver((records) => {
    for (const r of records) { count(r.addedNodes); count(r.removedNodes); }
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
  const t0 = performance.now();
  item.click();
  const sync = performance.now() - t0;
  const poll = () => {
    if (ready()) requestAnimationFrame(() => requestAnimationFrame(() => {
      const ms = performance.now() - t0;
      count(observer.takeRecords().flatMap((r) => [...r.addedNodes, ...r.removedNodes]));
      observer.disconnect();
      done([sync, ms, styles]);
    }));
    else requestAnimationFrame(poll);
  };
  poll();
`;

// The page on screen: its content area's HTML and the text of every style
// element in the document.
const CAPTURE = `
  const content = document.querySelector('[data-testid="page-content"]');
  return { html: content.innerHTML, css: [...document.querySelectorAll('style')].map((s) => s.textContent) };
`;

// The floor: the captured page inserted as static HTML beside the current
// page's content area, which is hidden, together with the captured CSS the
// document no longer holds; timed like a switch, then taken out again.
const FLOOR = `
  const [page, done] = arguments;
  const content = document.querySelector('[data-testid="page-content"]');
  const present = new Set([...document.querySelectorAll('style')].map((s) => s.textContent));
  const missing = page.css.filter((t) => !present.has(t)).join('\\n');
  const t0 = performance.now();
  const style = document.createElement('style');
  if (missing) {
    style.textContent = missing;
    document.head.appendChild(style);
  }
  const copy = content.cloneNode(false);
  copy.removeAttribute('data-testid');
  copy.innerHTML = page.html;
  content.style.display = 'none';
  content.after(copy);
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const ms = performance.now() - t0;
    copy.remove();
    style.remove();
    content.style.display = '';
    done(ms);
  }));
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
  // Each page once before timing, to capture what it ends with.
  await driver.executeAsyncScript(SWITCH, '采购发票明细表', ledgerReady);
  const ledgerPage = await driver.executeScript(CAPTURE);
  await driver.executeAsyncScript(SWITCH, '增值税管理', vatReady);
  const vatPage = await driver.executeScript(CAPTURE);

  const ledger = [];
  const vat = [];
  const ledgerFloor = [];
  const vatFloor = [];
  for (let r = 0; r < ROUNDS; r++) {
    await driver.executeAsyncScript(SWITCH, '上传发票', otherReady);
    ledger.push(await driver.executeAsyncScript(SWITCH, '采购发票明细表', ledgerReady));
    await driver.executeAsyncScript(SWITCH, '上传发票', otherReady);
    ledgerFloor.push(await driver.executeAsyncScript(FLOOR, ledgerPage));
    vat.push(await driver.executeAsyncScript(SWITCH, '增值税管理', vatReady));
    await driver.executeAsyncScript(SWITCH, '上传发票', otherReady);
    vatFloor.push(await driver.executeAsyncScript(FLOOR, vatPage));
  }
  const median = (t) => [...t].sort((a, b) => a - b)[Math.floor(t.length / 2)];
  const report = (label, runs, floor) => {
    const drawn = runs.map((p) => p[1]);
    const m = median(drawn);
    const f = median(floor);
    const styles = runs.map((p) => p[2]);
    console.log(
      `${label}: median ${m.toFixed(1)} ms, max ${Math.max(...drawn).toFixed(1)} ms until drawn ` +
        `(of which the click's render: median ${median(runs.map((p) => p[0])).toFixed(1)} ms; ` +
        `${runs.length} switches, goal <= 200 ms)\n` +
        `  static-DOM floor of the same page: median ${f.toFixed(1)} ms, ratio ${(m / f).toFixed(2)} (goal <= 2.5); ` +
        `antd style elements added or removed per switch: ${Math.min(...styles)}-${Math.max(...styles)}`,
    );
    return m;
  };
  const a = report(`switch to the purchase ledger (${purchases} invoices of ${COUNT})`, ledger, ledgerFloor);
  const b = report(`switch to the VAT page (${COUNT} invoices)`, vat, vatFloor);
  if (a > 200 || b > 200) process.exitCode = 1;
  await app.quit();
} finally {
  await suite.stop();
}
