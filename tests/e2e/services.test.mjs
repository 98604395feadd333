// Platform services through the real bridge of the real program: the
// permission manifest's refusals, links meant for a new window going to the
// system's default handler, files dropped on the window natively, and the
// dialog's preset answer of test builds.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, dismissWelcome, dragUrisOntoWindow, middleOf, startSuite } from './harness.mjs';

function callService(driver, service, op, args = {}) {
  return driver.executeAsyncScript(
    `const [service, op, args, done] = arguments;
     window.webkit.messageHandlers.kestrix
       .postMessage(JSON.stringify({ kind: 'service', service, op, args }))
       .then((text) => done({ ok: true, value: JSON.parse(text) }),
             (e) => { let m = e.message; try { m = JSON.parse(m); } catch {} done({ ok: false, error: m }); });`,
    service,
    op,
    args,
  );
}

async function until(check, what, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A default handler for web and mail addresses that only writes down what it
// was asked to open: GIO finds it through the test's own XDG folders.
function installRecordingHandler(env) {
  const opened = path.join(env.HOME, 'opened.txt');
  const script = path.join(env.HOME, 'record-open');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const apps = path.join(env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  fs.writeFileSync(
    path.join(apps, 'kestrix-test-opener.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Test opener',
      `Exec=${script} %u`,
      'NoDisplay=true',
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(
    path.join(env.XDG_CONFIG_HOME, 'mimeapps.list'),
    [
      '[Default Applications]',
      'x-scheme-handler/http=kestrix-test-opener.desktop',
      'x-scheme-handler/https=kestrix-test-opener.desktop',
      'x-scheme-handler/mailto=kestrix-test-opener.desktop',
      '',
    ].join('\n'),
  );
  return () => (fs.existsSync(opened) ? fs.readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

describe('platform services', () => {
  let suite;
  before(async () => {
    suite = await startSuite();
  });
  after(async () => {
    await suite?.stop();
  });

  it('refuses what the manifest does not grant, with its exact texts', async () => {
    const app = await suite.newApp();
    const { driver } = app;
    const outside = path.join(path.dirname(app.home), 'outside.txt');
    const cases = [
      [['fs', 'read_dir', { path: app.home }], 'Command fs|read_dir not allowed by ACL'],
      [['shell', 'execute', { program: 'open' }], 'Command shell|execute not allowed by ACL'],
      [['nope', 'x', {}], 'Command nope|x not allowed by ACL'],
      [['fs', 'write_text_file', { path: outside, contents: 'x' }], `forbidden path: ${outside}`],
      [
        ['fs', 'read_text_file', { path: `${app.home}/../../etc/passwd` }],
        `forbidden path: ${app.home}/../../etc/passwd`,
      ],
      [
        ['http', 'fetch', { rid: 1, url: 'https://open.bigmodel.cn.evil.test/x', method: 'GET', headers: [] }],
        'url not allowed on the configured scope: https://open.bigmodel.cn.evil.test/x',
      ],
      [
        ['http', 'fetch', { rid: 2, url: 'http://open.bigmodel.cn/api', method: 'GET', headers: [] }],
        'url not allowed on the configured scope: http://open.bigmodel.cn/api',
      ],
    ];
    for (const [[service, op, args], error] of cases) {
      assert.deepEqual(await callService(driver, service, op, args), { ok: false, error }, `${service}|${op}`);
    }
    assert.equal(fs.existsSync(outside), false);
    const shellRefused = await callService(driver, 'shell', 'open', { path: 'file:///etc/passwd' });
    assert.equal(shellRefused.ok, false);
    // What is granted works.
    const file = path.join(app.home, 'Desktop', 'Vornel-Output', 'a.csv');
    assert.deepEqual(await callService(driver, 'fs', 'mkdir', { path: path.dirname(file), recursive: true }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await callService(driver, 'fs', 'write_text_file', { path: file, contents: '\uFEFFa,b' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual([...fs.readFileSync(file)].slice(0, 3), [0xef, 0xbb, 0xbf]);
    await app.quit();
  });

  it('hands a link with target _blank to the default handler and stays where it was', async () => {
    let opened;
    const app = await suite.newApp({ prepare: (env) => (opened = installRecordingHandler(env)) });
    const { driver } = app;
    await dismissWelcome(driver);
    const before = await driver.getCurrentUrl();
    const target = 'https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys';
    await driver.executeScript(
      `const a = document.createElement('a');
       a.href = arguments[0]; a.target = '_blank'; a.id = 'e2e-blank-link'; a.textContent = 'key page';
       a.style.cssText = 'position:fixed;top:8px;right:8px;z-index:100000;font-size:20px;background:#fff';
       document.body.appendChild(a);`,
      target,
    );
    await driver.findElement(By.id('e2e-blank-link')).click();
    assert.deepEqual(await until(() => opened().length > 0 && opened(), 'the default handler'), [target]);
    assert.equal(await driver.getCurrentUrl(), before);
    assert.equal((await driver.getAllWindowHandles()).length, 1);
    assert.equal((await driver.findElements(By.id('e2e-blank-link'))).length, 1);

    assert.deepEqual(await callService(driver, 'shell', 'open', { path: 'mailto:support@kestrix.example' }), {
      ok: true,
      value: null,
    });
    await until(() => opened().length === 2, 'the mail link');
    assert.equal(opened()[1], 'mailto:support@kestrix.example');
    await app.quit();
  });

  it('passes the full paths of dropped files and the drop’s point in CSS pixels to the page', async () => {
    const app = await suite.newApp();
    const { driver } = app;
    await dismissWelcome(driver);
    const files = [path.join(app.home, '发票 一.pdf'), path.join(app.home, 'scan.png')];
    for (const f of files) fs.writeFileSync(f, 'x');
    await driver.executeScript(
      `window.__drops = [];
       window.addEventListener('kestrix:file-drop', (e) => window.__drops.push({
         ...e.detail,
         hit: document.elementFromPoint(e.detail.x, e.detail.y)?.closest('[data-testid]')?.dataset.testid,
       }));`,
    );
    const uris = [...files.map((f) => 'file://' + encodeURI(f)), 'https://example.com/remote.pdf'];
    // The window's own pixels are the page's CSS pixels at zoom 1: the point
    // comes back as it was aimed, and the page's hit test there finds the
    // element the files were let go over.
    const target = await middleOf(driver, '[data-testid="drop-zone"]');
    await dragUrisOntoWindow(suite, driver, uris, target);
    const drops = await until(async () => {
      const d = await driver.executeScript('return window.__drops');
      return d.length > 0 && d;
    }, 'the dropped files');
    assert.deepEqual(drops, [{ paths: files, x: target.x, y: target.y, hit: 'drop-zone' }]);
    await app.quit();
  });

  it('answers the preset dialog answer in test builds, and null for a cancel', async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    const answerFile = path.join(home, 'dialog-answer.json');
    fs.writeFileSync(answerFile, JSON.stringify([path.join(home, 'a.pdf'), path.join(home, 'b.PNG')]));
    const app = await suite.newApp({ home, extraEnv: { KESTRIX_TEST_DIALOG_ANSWER: answerFile } });
    const { driver } = app;
    const args = { multiple: true, filters: [{ name: '发票文件', extensions: ['jpg', 'jpeg', 'png', 'pdf'] }] };
    assert.deepEqual(await callService(driver, 'dialog', 'open', args), {
      ok: true,
      value: [path.join(home, 'a.pdf'), path.join(home, 'b.PNG')],
    });
    fs.writeFileSync(answerFile, 'null');
    assert.deepEqual(await callService(driver, 'dialog', 'open', args), { ok: true, value: null });
    await app.quit();
  });
});
