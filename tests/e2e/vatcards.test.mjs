// The VAT page's six statistic cards at the window's default size and at a
// large one: each figure, up to ¥99,999,999.99 with its sign, stays on one
// line inside its card, and the cards keep one row of equal widths.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, anyInLayout, callCommand, dismissWelcome, screenshot, startSuite, until } from './harness.mjs';

function pad(n) {
  return String(n).padStart(2, '0');
}

function invoice(id, invoiceType, amount, tax) {
  const now = new Date();
  return {
    id,
    invoiceNumber: null,
    source: 'upload',
    invoiceType,
    invoiceDate: `${now.getFullYear()}-${pad(now.getMonth() + 1)}-01`,
    amount,
    tax,
    total: null,
    sellerName: null,
    sellerTaxId: null,
    buyerName: null,
    buyerTaxId: null,
    items: '[]',
    remarks: null,
    recognizedAt: 1772668800000,
  };
}

// Sales of 99,999,999.99 with a tax of 1, purchases of the same with a tax of
// 99,999,999.99: the payable tax is ¥-99,999,998.99, the rate -99.99 %.
const ROWS = [
  invoice('aaaaaaaa-1111-4111-8111-111111111111', 'sale', '99999999.99', '1'),
  invoice('bbbbbbbb-2222-4222-8222-222222222222', 'purchase', '99999999.99', '99999999.99'),
];

const MEASURE = `
  const cards = [...document.querySelectorAll('[data-testid="vat-page"] .ant-statistic')].map((s) => {
    const body = s.closest('.ant-card-body');
    const content = s.querySelector('.ant-statistic-content');
    const inner = body.getBoundingClientRect();
    const padRight = parseFloat(getComputedStyle(body).paddingRight);
    const parts = [...content.children].map((el) => el.getBoundingClientRect());
    return {
      text: content.textContent,
      lines: new Set(parts.map((r) => Math.round(r.top))).size,
      contentHeight: content.getBoundingClientRect().height,
      lineHeight: parseFloat(getComputedStyle(content).lineHeight),
      fontSize: parseFloat(getComputedStyle(content).fontSize),
      overflow: Math.max(...parts.map((r) => r.right)) - (inner.right - padRight),
      cardWidth: s.closest('.ant-card').getBoundingClientRect().width,
      cardTop: Math.round(s.closest('.ant-card').getBoundingClientRect().top),
    };
  });
  return cards;`;

describe('VAT page cards', () => {
  let suite;
  let app;
  const shots = process.env.KESTRIX_E2E_SHOTS;

  before(async () => {
    suite = await startSuite();
    app = await suite.newApp();
    await dismissWelcome(app.driver);
    for (const row of ROWS) {
      assert.deepEqual(await callCommand(app.driver, 'db_insert_invoice', { invoice: JSON.stringify(row) }), {
        ok: true,
        value: true,
      });
    }
    await app.driver.navigate().refresh();
    await app.waitReady();
    await dismissWelcome(app.driver);
    await app.driver.wait(async () => !(await anyInLayout(app.driver, '.ant-modal-wrap, .ant-modal-mask')), 15000);
    await app.driver
      .findElement(By.xpath("//li[contains(@class,'ant-menu-item')][normalize-space(.)='增值税管理']"))
      .click();
    await app.driver.wait(until.elementLocated(By.css('[data-testid="vat-page"] .ant-statistic')), 10000);
  });

  after(async () => {
    await suite?.stop();
  });

  for (const [width, height] of [
    [960, 640],
    [1440, 900],
  ]) {
    it(`keeps every figure on one line in its card at ${width} x ${height}`, async () => {
      const { driver } = app;
      await driver.manage().window().setRect({ width, height });
      await driver.wait(async () => (await driver.executeScript('return window.innerWidth')) <= width, 5000);
      // Two frames: the new size has been laid out.
      await driver.executeAsyncScript(
        'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));',
      );
      const cards = await driver.executeScript(MEASURE);
      if (shots) {
        fs.mkdirSync(shots, { recursive: true });
        await screenshot(driver, path.join(shots, `vat-${width}x${height}.png`));
      }
      assert.deepEqual(
        cards.map((c) => c.text),
        ['¥99,999,999.99', '¥1.00', '¥99,999,999.99', '¥99,999,999.99', '¥-99,999,998.99', '-99.99%'],
      );
      for (const c of cards) {
        assert.equal(c.lines, 1, `${c.text} on one line`);
        assert.ok(
          c.contentHeight <= c.lineHeight * 1.2,
          `${c.text}: ${c.contentHeight} px high, line ${c.lineHeight} px`,
        );
        assert.ok(c.overflow <= 0.5, `${c.text} inside its card (${c.overflow.toFixed(1)} px over)`);
        assert.ok(c.fontSize <= 24, `${c.text}: ${c.fontSize} px`);
      }
      assert.equal(new Set(cards.map((c) => c.cardTop)).size, 1, 'one row');
      const widths = cards.map((c) => c.cardWidth);
      assert.ok(Math.max(...widths) - Math.min(...widths) < 1, `equal widths: ${widths}`);
      if (width === 1440)
        assert.ok(cards[0].fontSize >= 18, `a wide card keeps a large figure: ${cards[0].fontSize} px`);
    });
  }
});
