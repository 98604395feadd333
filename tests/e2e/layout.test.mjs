// The window at its default size (960 x 640) and at its smallest (720 x 480),
// with invoices of both types whose sums run into the tens of millions, long
// company names and an invoice file of every status: no page scrolls
// sideways (a table may scroll inside itself), the file list's row buttons
// are on screen and take the click, and at the default size every figure of
// the ledger and VAT pages, the VAT page's band tag and its reference note
// each keep to one line inside their card.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, anyShown, dismissWelcome, startSuite, waitDialogStill } from './harness.mjs';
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

// The first-run guide, on a first start at both sizes: its step titles
// break only at a space or after a full-width colon, in one row in their
// order, and on every step its buttons are in the window, the dialog fitting
// (600 wide, centred) with nothing to scroll but the step's own area.

// The guide's step titles, each as the lines it is laid out on
// (read from the line box of every character), with what the indicator
// shows beside them: each item's icon and where it stands.
const GUIDE_TITLES = `
  const items = [...document.querySelectorAll('[data-testid="welcome-guide"] .ant-steps-item')];
  return items.map((item) => {
    const title = item.querySelector('.ant-steps-item-title');
    const lines = [];
    const breaks = [];
    let before = '';
    let top = null;
    const walker = document.createTreeWalker(title, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      let at = 0;
      for (const ch of node.data) {
        const range = document.createRange();
        range.setStart(node, at);
        range.setEnd(node, at + ch.length);
        at += ch.length;
        // A space at the end of a line hangs there with no width: it ends
        // the line before, it starts none.
        const box = [...range.getClientRects()].find((r) => r.width > 0);
        if (box && top !== null && box.top >= top + box.height / 2) {
          breaks.push(before);
          lines.push('');
        }
        if (lines.length === 0) lines.push('');
        if (box) top = box.top;
        lines[lines.length - 1] += ch;
        before = ch;
      }
    }
    const r = item.getBoundingClientRect();
    const icon = item.querySelector('.anticon');
    return {
      text: title.textContent,
      lines,
      breaks,
      icon: icon ? [...icon.classList].find((c) => c.startsWith('anticon-')) : null,
      top: Math.round(r.top),
      left: r.left,
      right: r.right,
    };
  });`;

// Where the guide's dialog, its content area and its buttons are, against
// the window, and whether anything around them could be scrolled.
const GUIDE_PLACE = `
  const guide = document.querySelector('[data-testid="welcome-guide"]');
  const dialog = guide.closest('.ant-modal-container');
  const wrap = guide.closest('.ant-modal-wrap');
  const content = guide.querySelector('.ant-steps + div');
  const rect = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  };
  const buttons = [...guide.querySelectorAll('button')].map((b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { text: b.textContent.replace(/\\s/g, ''), ...rect(b), topmost: hit !== null && b.contains(hit) };
  });
  return {
    width: innerWidth,
    height: innerHeight,
    dialog: rect(dialog),
    content: content && {
      height: content.getBoundingClientRect().height,
      over: content.scrollHeight - content.clientHeight,
      overflowY: getComputedStyle(content).overflowY,
    },
    wrapScroll: wrap.scrollHeight - wrap.clientHeight,
    wrapScrollTop: wrap.scrollTop,
    pageScroll: document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight,
    buttons,
  };`;

const GUIDE = '[data-testid="welcome-guide"]';

const GUIDE_STEPS = [
  ['欢迎使用 Kestrix', 'anticon-rocket'],
  ['第一步：配置 API Key', 'anticon-dollar'],
  ['第二步：上传发票', 'anticon-check-circle'],
  ['第三步：增值税管理', 'anticon-safety'],
];

async function openGuide(suite, width, height) {
  const app = await suite.newApp();
  const { driver } = app;
  await setWindowSize(driver, width, height);
  await waitDialogStill(driver, GUIDE);
  await settled(driver);
  return app;
}

async function guideStep(driver) {
  return Number(await driver.findElement(By.css(GUIDE)).getAttribute('data-step'));
}

async function nextGuideStep(driver) {
  const step = await guideStep(driver);
  await driver
    .findElement(
      By.xpath("//div[@data-testid='welcome-guide']//button[normalize-space(translate(., ' ', ''))='下一步']"),
    )
    .click();
  await driver.wait(async () => (await guideStep(driver)) === step + 1, 10000, `the guide's step ${step + 1}`);
  await waitDialogStill(driver, GUIDE);
  await settled(driver);
}

describe('the first-run guide at the default and the smallest window size', () => {
  let suite;

  before(async () => {
    suite = await startSuite();
  });

  after(async () => {
    await suite?.stop();
  });

  for (const [width, height] of SMALL_SIZES) {
    const size = `${width} x ${height}`;

    it(`breaks the step titles only at a space or after "：", in one row, at ${size}`, async () => {
      const app = await openGuide(suite, width, height);
      const { driver } = app;
      for (let step = 1; step <= GUIDE_STEPS.length; step++) {
        if (step > 1) await nextGuideStep(driver);
        const titles = await driver.executeScript(GUIDE_TITLES);
        const where = `step ${step} at ${size}`;
        assert.deepEqual(
          titles.map((t) => [t.text, t.icon]),
          GUIDE_STEPS,
          `${where}: the titles and icons in order`,
        );
        for (const t of titles) {
          assert.ok(
            t.breaks.every((ch) => ch === ' ' || ch === '：'),
            `${where}: "${t.text}" laid out as ${JSON.stringify(t.lines)}`,
          );
        }
        // One row, left to right.
        assert.equal(new Set(titles.map((t) => t.top)).size, 1, `${where}: the indicator in one row`);
        for (let i = 1; i < titles.length; i++) {
          assert.ok(
            titles[i].left >= titles[i - 1].right - 0.5,
            `${where}: "${titles[i].text}" right of the one before`,
          );
        }
      }
      await app.quit();
    });

    it(`keeps the guide's buttons in the window on every step at ${size}`, async () => {
      const app = await openGuide(suite, width, height);
      const { driver } = app;
      for (let step = 1; step <= GUIDE_STEPS.length; step++) {
        if (step > 1) await nextGuideStep(driver);
        const place = await driver.executeScript(GUIDE_PLACE);
        const where = `step ${step} at ${size}`;
        const expected = [...(step > 1 ? ['上一步'] : []), step < GUIDE_STEPS.length ? '下一步' : '开始使用'];
        assert.deepEqual(
          place.buttons.map((b) => b.text),
          expected,
          `${where}: the buttons`,
        );
        for (const b of place.buttons) {
          const box = [b.left, b.top, b.right, b.bottom].map(Math.round);
          assert.ok(
            b.left >= 0 && b.top >= 0 && b.right <= place.width && b.bottom <= place.height,
            `${where}: "${b.text}" at ${box} inside the ${place.width} x ${place.height} window`,
          );
          assert.ok(b.topmost, `${where}: "${b.text}" not covered`);
        }
        // Nothing to scroll to find them: the dialog fits, centred, 600 wide.
        assert.equal(place.wrapScrollTop, 0, `${where}: the dialog's wrapper not scrolled`);
        assert.ok(place.wrapScroll <= 0, `${where}: the dialog's wrapper cannot scroll (${place.wrapScroll} px)`);
        assert.ok(place.pageScroll <= 0, `${where}: the page cannot scroll`);
        const d = place.dialog;
        assert.ok(
          d.top >= 0 && d.bottom <= place.height,
          `${where}: the dialog from ${Math.round(d.top)} to ${Math.round(d.bottom)} px`,
        );
        assert.ok(Math.abs(d.width - 600) < 0.5, `${where}: the dialog ${d.width} px wide`);
        assert.ok(Math.abs(d.left - (place.width - d.right)) <= 1, `${where}: the dialog centred across`);
        assert.ok(Math.abs(d.top - (place.height - d.bottom)) <= 1, `${where}: the dialog centred down`);
        const area = place.content;
        assert.ok(area.height >= 200 - 0.5, `${where}: the step's area ${area.height} px high`);
        // What the area cannot show at once it scrolls to, inside the dialog.
        assert.ok(
          area.over <= 1 || ['auto', 'scroll'].includes(area.overflowY),
          `${where}: the step's area hides ${area.over} px it cannot scroll to`,
        );
      }
      await app.quit();
    });
  }
});
