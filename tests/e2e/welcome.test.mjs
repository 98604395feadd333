import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, anyInLayout, anyShown, pressEscapeInModal, startSuite, waitDialogStill } from './harness.mjs';

const GUIDE = By.css('[data-testid="welcome-guide"]');

function guideShown(driver) {
  return anyShown(driver, '[data-testid="welcome-guide"]');
}

async function waitGuideGone(driver) {
  await driver.wait(
    async () => !(await anyInLayout(driver, '[data-testid="welcome-guide"]')),
    15000,
    'the guide to close',
  );
}

/** The guide opens just after the first render; give it that moment before saying it stays away. */
async function assertGuideStaysAway(driver) {
  await assert.rejects(
    driver.wait(() => guideShown(driver), 1500),
    (e) => e.name === 'TimeoutError',
  );
}

describe('first-run guide', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.stop();
  });

  it('shows step 1 over the upload page on a first start; Escape dismisses it for good', async () => {
    const first = await suite.newApp();
    const { driver } = first;
    await driver.wait(() => guideShown(driver), 15000, 'the guide to open');
    const guide = await driver.findElement(GUIDE);
    assert.equal(await guide.getAttribute('data-step'), '1');
    assert.match(await guide.getText(), /欢迎使用 Kestrix/);
    assert.match(await guide.getText(), /专为一人公司设计/);
    const page = await driver.findElement(By.css('[data-testid="page-content"]'));
    assert.equal(await page.getAttribute('data-page'), 'invoice');

    await pressEscapeInModal(driver);
    await waitGuideGone(driver);
    assert.equal(await driver.executeScript('return localStorage.getItem("kestrix-welcome-shown")'), 'true');
    // The upload page is usable now: the menu answers clicks.
    await driver.findElement(By.xpath('//li[contains(@class,"ant-menu-item")][.//text()="设置"]')).click();
    assert.equal(await page.getAttribute('data-page'), 'settings');
    await first.quit();

    const second = await suite.newApp({ home: first.home });
    await assertGuideStaysAway(second.driver);
    await second.quit();
  });

  it('stays open while moving between steps and dismisses from step 4', async () => {
    const app = await suite.newApp();
    const { driver } = app;
    await driver.wait(() => guideShown(driver), 15000, 'the guide to open');
    await waitDialogStill(driver, '[data-testid="welcome-guide"]');
    const step = () => driver.findElement(GUIDE).getAttribute('data-step');
    const button = (text) =>
      driver.findElement(
        By.xpath(`//div[@data-testid="welcome-guide"]//button[normalize-space(translate(., " ", ""))="${text}"]`),
      );
    for (const expected of ['2', '3', '4']) {
      await (await button('下一步')).click();
      assert.equal(await step(), expected);
    }
    await (await button('上一步')).click();
    assert.equal(await step(), '3');
    assert.equal(await driver.executeScript('return localStorage.getItem("kestrix-welcome-shown")'), null);
    await (await button('下一步')).click();
    await (await button('开始使用')).click();
    await waitGuideGone(driver);
    assert.equal(await driver.executeScript('return localStorage.getItem("kestrix-welcome-shown")'), 'true');
    await app.quit();
  });
});
