// Screenshots of every page and every settings tab of the real window, with
// the same seeded data each time, so two builds (or two runs of one build)
// can be compared picture by picture with compare-screens.sh.
//   node capture-screens.mjs OUTDIR [WIDTHxHEIGHT ...]   (KESTRIX_VORNEL picks the binary)
// The sizes default to the window's default and smallest sizes (960x640 and
// 720x480); each picture's name ends in its size, so 1440x900 can be taken as
// well for a comparison at a size where the pages have room.
// Invoices and invoice files are stored through the page's own bridge, the
// file statuses covering every tag colour the files page shows; at each size
// the first pictures are the first-run guide's four steps, and each page's
// pop-ups (date ranges, selects, a confirmation) are taken open as well.
import fs from 'node:fs';
import path from 'node:path';
import { By, Key, anyInLayout, screenshot, startSuite } from './harness.mjs';
import { PAGES, SETTINGS_LABEL, SMALL_SIZES, TABS, openPage, openTab, seedScreens, setWindowSize } from './screens.mjs';

const [outDir, ...sizeArgs] = process.argv.slice(2);
const sizes = sizeArgs.length > 0 ? sizeArgs.map((a) => a.split('x').map(Number)) : SMALL_SIZES;
if (!outDir || sizes.some((s) => s.length !== 2 || s.some((n) => !Number.isInteger(n) || n <= 0))) {
  console.error('usage: node capture-screens.mjs OUTDIR [WIDTHxHEIGHT ...]');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

// A fixed day keeps the seeded dates apart from the day the capture runs;
// the pages' own "this month" still follows the clock, the same for both
// builds compared in one sitting.
const NOW = new Date(2026, 11, 1);

// Animations (the menu's highlight, a tab's ink bar, a dialog's zoom) end
// well within this; the caret of a focused field is taken off the picture.
async function settle(driver) {
  await driver.executeScript('document.activeElement?.blur?.()');
  await driver.sleep(1200);
}

// Opens the pop-up of the first visible trigger in the page's content area,
// takes the picture and closes it again with Escape.
async function popups(driver, list) {
  for (const [name, css] of list) {
    await driver.wait(
      () =>
        driver.executeScript(
          `const el = [...document.querySelectorAll('[data-testid="page-content"] ' + arguments[0])]
             .find((e) => e.getClientRects().length > 0);
           if (!el) return false;
           (el.querySelector('input') ?? el).dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
           el.click();
           return true;`,
          css,
        ),
      15000,
      `${css} to open`,
    );
    await driver.sleep(1200);
    await shoot(driver, name);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await driver.executeScript('document.activeElement?.blur?.()');
    await driver.sleep(800);
  }
}

// The guide's button of that text (antd may space out a short label).
function guideButton(driver, text) {
  return driver.findElement(
    By.xpath(`//div[@data-testid='welcome-guide']//button[normalize-space(translate(., ' ', ''))='${text}']`),
  );
}

let shots = 0;
let size = '';
function shoot(driver, name) {
  shots++;
  return screenshot(driver, path.join(outDir, `${name}-${size}.png`));
}

const suite = await startSuite();
try {
  const app = await suite.newApp();
  const { driver } = app;
  await seedScreens(app, NOW);
  for (const [width, height] of sizes) {
    size = `${width}x${height}`;
    // The guide shows on every load until it has been closed: open it again
    // at this size.
    await setWindowSize(driver, width, height);
    await driver.executeScript("localStorage.removeItem('kestrix-welcome-shown')");
    await driver.navigate().refresh();
    await app.waitReady();
    await driver.wait(
      async () => (await driver.findElements(By.css('[data-testid="welcome-guide"]'))).length > 0,
      15000,
    );
    await settle(driver);
    await shoot(driver, 'welcome');
    // Then each later step, reached the way a user goes on, and out of the
    // guide by its last button.
    for (const step of [2, 3, 4]) {
      await guideButton(driver, '下一步').click();
      await driver.wait(
        async () =>
          (await driver.findElement(By.css('[data-testid="welcome-guide"]')).getAttribute('data-step')) ===
          String(step),
        15000,
        `the guide's step ${step}`,
      );
      await settle(driver);
      await shoot(driver, `welcome-step${step}`);
    }
    await guideButton(driver, '开始使用').click();
    await driver.wait(
      async () => !(await anyInLayout(driver, '[data-testid="welcome-guide"], .ant-modal-wrap, .ant-modal-mask')),
      15000,
      'the guide to close',
    );
    // The pointer left where the guide's buttons were would light up
    // whatever lies there on the pages (a table row), differently for two
    // builds whose guides differ: back to the corner.
    await driver.actions().move({ x: 0, y: 0 }).perform();

    for (const [name, label, open] of PAGES) {
      await openPage(driver, label);
      await settle(driver);
      await shoot(driver, name);
      await popups(driver, open);
    }
    await openPage(driver, SETTINGS_LABEL);
    for (const [name, label, open] of TABS) {
      await openTab(driver, label);
      await settle(driver);
      await shoot(driver, name);
      await popups(driver, open);
    }
  }
  await app.quit();
  console.log(`${shots} screenshots in ${outDir}`);
} finally {
  await suite.stop();
}
