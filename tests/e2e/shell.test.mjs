import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, callCommand, dismissWelcome, startSuite } from './harness.mjs';

describe('main window', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.stop();
  });

  it('opens with the title and size, and keeps its minimum size', async () => {
    const app = await suite.newApp();
    const { driver } = app;
    assert.equal(await driver.getTitle(), 'Kestrix - Solvanta');
    const rect = await driver.manage().window().getRect();
    assert.equal(rect.width, 960);
    assert.equal(rect.height, 640);
    await driver.manage().window().setRect({ width: 400, height: 300 });
    const small = await driver.manage().window().getRect();
    assert.equal(small.width, 720);
    assert.equal(small.height, 480);
    await app.quit();
  });

  it('shows the seven menu items, opens on the upload page and switches pages', async () => {
    const app = await suite.newApp();
    const { driver } = app;
    await dismissWelcome(driver);
    const logo = await driver.findElement(By.css('[data-testid="side-menu"]')).getText();
    assert.match(logo, /^Kestrix/);
    const items = await driver.findElements(By.css('.ant-menu-item'));
    const labels = await Promise.all(items.map((el) => el.getAttribute('textContent')));
    assert.deepEqual(labels, [
      '增值税管理',
      '上传发票',
      '邮箱采集',
      '发票文件列表',
      '采购发票明细表',
      '销售发票明细表',
      '设置',
    ]);
    const content = () => driver.findElement(By.css('[data-testid="page-content"]')).getAttribute('data-page');
    assert.equal(await content(), 'invoice');
    await items[0].click();
    assert.equal(await content(), 'vat');
    await items[6].click();
    assert.equal(await content(), 'settings');
    await app.quit();
  });

  it('rejects an unknown command through the real bridge with the exact text', async () => {
    const app = await suite.newApp();
    const res = await callCommand(app.driver, 'x');
    assert.deepEqual(res, { ok: false, error: 'Command x not found' });
    const spaced = await callCommand(app.driver, 'db_get_invoices ');
    assert.deepEqual(spaced, { ok: false, error: 'Command db_get_invoices  not found' });
    await app.quit();
  });

  it('exits with status 0 when the window closes', async () => {
    const app = await suite.newApp();
    await app.driver.close();
    assert.equal(await app.waitExitStatus(), 0);
    await app.quit();
  });
});
