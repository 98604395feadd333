// The window at its default size (960 x 640) and at its smallest (720 x 480),
// with invoices of both types whose sums run into the tens of millions, long
// company names and an invoice file of every status: no page scrolls
// sideways (a table may scroll inside itself), the file list's row buttons
// are on screen and take the click, and at the default size every figure of
// the ledger and VAT pages, the VAT page's band tag and its reference note
// each keep to one line inside their card.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, anyShown, dismissWelcome, startSuite } from './harness.mjs';
import {
  PAGES,
  SETTINGS_LABEL,
  SMALL_SIZES,
  TABS,
  nextFrames,
  openPage,
  openTab,
  seedScreens,
  setWindowSize,
} from './screens.mjs';

// Every element of the window that the user could scroll sideways, or that
// would cut off what is too wide for it, with how far it overflows; the
// tables' own scrolling bodies are listed apart.
const SIDEWAYS = `
  const content = document.querySelector('[data-testid="page-content"]');
  const scrollers = [];
  const tables = [];
  for (const el of [document.documentElement, document.body, document.getElementById('root'), content, ...content.querySelectorAll('*')]) {
    const over = el.scrollWidth - el.clientWidth;
    if (over <= 1 || el.getClientRects().length === 0) continue;
    const x = getComputedStyle(el).overflowX;
    const outer = el === document.documentElement || el === document.body || el.id === 'root';
    if (!outer && x !== 'auto' && x !== 'scroll') continue;
    const name = el.getAttribute('data-testid') ?? el.id ?? '';
    const entry = el.tagName.toLowerCase() + (name ? '#' + name : '') + '.' + [...el.classList].join('.') + ' by ' + over + ' px';
    (el.matches('.ant-table-content, .ant-table-body') ? tables : scrollers).push(entry);
  }
  return { scrollers, tables };`;

// The statistics of the page shown: how many lines each figure takes and how
// far it reaches past its card's inner edge.
const FIGURES = `
  return [...document.querySelectorAll('[data-testid="page-content"] .ant-statistic')].map((s) => {
    const body = s.closest('.ant-card-body');
    const content = s.querySelector('.ant-statistic-content');
    const box = body.getBoundingClientRect();
    const inner = box.right - parseFloat(getComputedStyle(body).paddingRight);
    const parts = [...content.children].map((el) => el.getBoundingClientRect());
    return {
      text: content.textContent,
      tops: new Set(parts.map((r) => Math.round(r.top))).size,
      height: content.getBoundingClientRect().height,
      lineHeight: parseFloat(getComputedStyle(content).lineHeight),
      overflow: Math.max(...parts.map((r) => r.right)) - inner,
    };
  });`;

// The VAT page's band tag and reference note: their lines and whether they
// stay inside the last card.
const BAND_ROW = `
  return ['vat-band', 'vat-reference-note'].map((id) => {
    const el = document.querySelector('[data-testid="' + id + '"]');
    const body = el.closest('.ant-card-body');
    const box = body.getBoundingClientRect();
    const inner = box.right - parseFloat(getComputedStyle(body).paddingRight);
    const r = el.getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = new Set([...range.getClientRects()].filter((q) => q.width > 0).map((q) => Math.round(q.top))).size;
    return { id, text: el.textContent, lines, overflow: r.right - inner, left: r.left - box.left, top: Math.round(r.top) };
  });`;

// The confirmation pop-up titled arguments[0] once it has fully faded in
// (WebDriver clicks nothing in a pop-up still transparent); null before.
const OPEN_CONFIRMATION = `
  return [...document.querySelectorAll('.ant-popconfirm')].find((el) => {
    if (!el.textContent.includes(arguments[0]) || el.getClientRects().length === 0) return false;
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) < 1) return false;
    }
    return true;
  }) ?? null;`;

async function showPage(driver, key, label) {
  await openPage(driver, label);
  await driver.wait(
    async () => (await driver.findElement(By.css('[data-testid="page-content"]')).getAttribute('data-page')) === key,
    10000,
    `the page ${key}`,
  );
  await settled(driver);
}

async function showTab(driver, label) {
  await openTab(driver, label);
  await driver.wait(
    () =>
      driver.executeScript(
        `const tab = document.querySelector('[data-testid="page-content"] .ant-tabs-tab-active');
         return tab !== null && tab.textContent.trim() === arguments[0];`,
        label,
      ),
    10000,
    `the tab ${label}`,
  );
  await settled(driver);
}

// Fonts loaded, and what they and the page's own measurements changed laid out.
async function settled(driver) {
  await driver.executeAsyncScript('const done = arguments[0]; document.fonts.ready.then(() => done());');
  await nextFrames(driver);
  await nextFrames(driver);
}

async function assertNoSideways(driver, where, { tableMayScroll = true } = {}) {
  const { scrollers, tables } = await driver.executeScript(SIDEWAYS);
  assert.deepEqual(scrollers, [], `${where}: nothing but a table scrolls sideways`);
  if (!tableMayScroll) assert.deepEqual(tables, [], `${where}: the table fits`);
}

describe('layout at the default and the smallest window size', () => {
  let suite;
  let app;

  before(async () => {
    suite = await startSuite();
    app = await suite.newApp();
    await seedScreens(app, new Date());
    await dismissWelcome(app.driver);
  });

  after(async () => {
    await suite?.stop();
  });

  for (const [width, height] of SMALL_SIZES) {
    const size = `${width} x ${height}`;

    it(`scrolls no page sideways at ${size}`, async () => {
      const { driver } = app;
      await setWindowSize(driver, width, height);
      for (const [key, label] of PAGES) {
        await showPage(driver, key, label);
        // The file list has room for every column at the default size.
        await assertNoSideways(driver, `${label} at ${size}`, { tableMayScroll: !(key === 'files' && width >= 960) });
      }
      await showPage(driver, 'vat', '增值税管理');
      await showTab(driver, '按税率统计 (5档)');
      await assertNoSideways(driver, `增值税管理, 按税率统计 at ${size}`);
      await showPage(driver, 'settings', SETTINGS_LABEL);
      for (const [, label] of TABS) {
        await showTab(driver, label);
        await assertNoSideways(driver, `${SETTINGS_LABEL}, ${label} at ${size}`);
      }
    });

    it(`keeps each file row's buttons on screen${width >= 960 ? ' side by side' : ''}, taking the click, at ${size}`, async () => {
      const { driver } = app;
      await setWindowSize(driver, width, height);
      await showPage(driver, 'files', '发票文件列表');
      const rows = await driver.findElements(By.css('[data-testid="files-page"] tbody tr.ant-table-row'));
      assert.equal(rows.length, 4);
      const seen = [];
      for (let i = 0; i < rows.length; i++) {
        const buttons = await rows[i].findElements(By.css('button'));
        if (width >= 960 && buttons.length === 2) {
          // Side by side: the first ends where the second may begin, and
          // their heights overlap, so the row is one button tall.
          const [a, b] = await driver.executeScript(
            'return [...arguments].map((el) => el.getBoundingClientRect().toJSON());',
            ...buttons,
          );
          const where = `row ${i + 1}'s buttons at ${size}: ${JSON.stringify([a, b])}`;
          assert.ok(a.right <= b.left, `${where} side by side`);
          assert.ok(Math.max(a.top, b.top) < Math.min(a.bottom, b.bottom), `${where} on one line`);
        }
        for (const button of buttons) {
          // Brought into view by scrolling up or down only; a button that
          // could only be reached sideways fails here.
          const place = await driver.executeScript(
            `const b = arguments[0];
             const scroller = b.closest('[data-testid="files-page"]');
             const r0 = b.getBoundingClientRect();
             const box = scroller.getBoundingClientRect();
             scroller.scrollTop += r0.top - (box.top + box.height / 2);
             const r = b.getBoundingClientRect();
             const content = document.querySelector('[data-testid="page-content"]').getBoundingClientRect();
             const x = r.left + r.width / 2;
             const y = r.top + r.height / 2;
             const hit = document.elementFromPoint(x, y);
             return {
               text: b.textContent.trim(),
               inside: r.left >= content.left && r.right <= content.right && r.top >= content.top && r.bottom <= content.bottom,
               topmost: hit !== null && b.contains(hit),
               rect: [r.left, r.top, r.right, r.bottom].map(Math.round),
             };`,
            button,
          );
          assert.ok(place.inside, `row ${i + 1}'s "${place.text}" on screen at ${size}: ${place.rect}`);
          assert.ok(place.topmost, `row ${i + 1}'s "${place.text}" not covered at ${size}`);
          seen.push(place.text);
          await button.click();
          if (place.text === '删除') {
            const confirm = await driver.wait(
              () => driver.executeScript(OPEN_CONFIRMATION, '确认删除？'),
              10000,
              'the delete confirmation',
            );
            await confirm
              .findElement(By.xpath(".//button[normalize-space(.)='取消' or normalize-space(.)='取 消']"))
              .click();
            await driver.wait(
              async () => !(await anyShown(driver, '.ant-popconfirm')),
              10000,
              'the confirmation to close',
            );
          } else {
            // No AI key is set: the click is answered with the page's hint.
            await driver.wait(
              () =>
                driver.executeScript(
                  `return [...document.querySelectorAll('.ant-message-notice')].some((n) => n.textContent.includes('请先配置 API Key'));`,
                ),
              10000,
              'the API key hint',
            );
          }
        }
      }
      // Failed and pending rows offer both buttons, the others only "删除".
      assert.deepEqual(seen, ['识别', '删除', '删除', '删除', '识别', '删除']);
      await assertNoSideways(driver, `发票文件列表 after the clicks at ${size}`, { tableMayScroll: width < 960 });
    });
  }

  it('keeps every figure, the band tag and the reference note on one line at 960 x 640', async () => {
    const { driver } = app;
    await setWindowSize(driver, 960, 640);
    for (const [key, label, count] of [
      ['purchase', '采购发票明细表', 4],
      ['sale', '销售发票明细表', 4],
      ['vat', '增值税管理', 6],
    ]) {
      await showPage(driver, key, label);
      const figures = await driver.executeScript(FIGURES);
      assert.equal(figures.length, count, `${label}: ${count} statistics`);
      for (const f of figures) {
        assert.equal(f.tops, 1, `${label}: ${f.text} on one line`);
        assert.ok(
          f.height <= f.lineHeight * 1.2,
          `${label}: ${f.text} is ${f.height} px high, a line ${f.lineHeight} px`,
        );
        assert.ok(f.overflow <= 0.5, `${label}: ${f.text} inside its card (${f.overflow.toFixed(1)} px over)`);
      }
      // The seeded sums are figures of eight digits before the point.
      assert.ok(
        figures.some((f) => /\d{2},\d{3},\d{3}\.\d{2}/.test(f.text)),
        `${label}: ${figures.map((f) => f.text)}`,
      );
    }
    const [tag, note] = await driver.executeScript(BAND_ROW);
    assert.match(note.text, /^行业参考 3\.5%$/);
    for (const part of [tag, note]) {
      assert.equal(part.lines, 1, `"${part.text}" on one line`);
      assert.ok(part.overflow <= 0.5, `"${part.text}" inside its card (${part.overflow.toFixed(1)} px over)`);
    }
    // The card is too narrow for both side by side: the note stands below
    // the tag, at the card's left edge like the tag.
    assert.ok(note.top > tag.top, `the note below the tag: ${note.top} / ${tag.top}`);
    assert.ok(Math.abs(note.left - tag.left) < 1, `the note starts where the tag does: ${note.left} / ${tag.left}`);
  });
});
