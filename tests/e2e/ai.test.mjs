// The page's AI client against the fake chat-completions service, through the
// real bridge and the real native HTTP service (libcurl, certificates checked
// against the system's store). The AI service's real name must resolve to the
// fake, so this file runs only inside the private namespace that
// run-in-netns sets up (`npm test` does that); anywhere else it is skipped
// without looking any name up.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import dns from 'node:dns/promises';
import fs from 'node:fs';
import path from 'node:path';
import { CHAT_PATH, start } from '../fakes/fakeAiService.mjs';
import { startSuite } from './harness.mjs';

const inNamespace = process.env.KESTRIX_IN_NETNS === '1' && !!process.env.KESTRIX_NETNS_CERTS;
const KEY = 'test-key.abc123';

// Runs `chat` of a new client in the page and answers { ok, value } or
// { ok: false, error: { isError, message } }. Rejections of the HTTP service
// are plain strings, the client's own are Errors: both are told apart.
function inPage(driver, call) {
  return driver.executeAsyncScript(
    `const [key, call, done] = arguments;
     const { ZhipuClient } = window.__kestrixTest;
     const client = new ZhipuClient(key, 'glm-4.7', 'glm-4.6v');
     client[call.method](...call.args).then(
       (value) => done({ ok: true, value }),
       (e) => done({ ok: false, error: e instanceof Error ? { isError: true, message: e.message } : { isError: false, message: String(e) } }));`,
    KEY,
    call,
  );
}

// The native HTTP service as the page's fetch calls it, for an address the
// client itself never uses.
function nativeFetch(driver, args) {
  return driver.executeAsyncScript(
    `const [args, done] = arguments;
     window.webkit.messageHandlers.kestrix
       .postMessage(JSON.stringify({ kind: 'service', service: 'http', op: 'fetch', args }))
       .then((text) => done({ ok: true, value: JSON.parse(text) }),
             (e) => { let m = e.message; try { m = JSON.parse(m); } catch {} done({ ok: false, error: m }); });`,
    args,
  );
}

describe(
  'AI client through the native HTTP service',
  { skip: inNamespace ? false : 'runs only through run-in-netns' },
  () => {
    let suite;
    let fake;
    let app;

    before(async () => {
      // A guard against running against the real service by mistake.
      const { address } = await dns.lookup('open.bigmodel.cn', { family: 4 });
      assert.equal(address, '127.0.0.1');
      const dir = process.env.KESTRIX_NETNS_CERTS;
      fake = await start({
        cert: fs.readFileSync(path.join(dir, 'server.crt'), 'utf8'),
        key: fs.readFileSync(path.join(dir, 'server.key'), 'utf8'),
        host: '127.0.0.1',
        port: 443,
      });
      suite = await startSuite();
      app = await suite.newApp();
      // The hooks arrive with a chunk of their own, a little after the page.
      await app.driver.wait(() => app.driver.executeScript('return !!window.__kestrixTest?.ZhipuClient'), 15000);
    });

    after(async () => {
      await suite?.stop();
      await fake?.stop();
    });

    beforeEach(() => fake.reset());

    it('sends the exact request and hands the answer text to the page', async () => {
      fake.script({ content: '答案' });
      const result = await inPage(app.driver, { method: 'chatText', args: ['PROMPT', '发票文本'] });
      assert.deepEqual(result, { ok: true, value: '答案' });

      assert.equal(fake.requests.length, 1);
      const r = fake.requests[0];
      assert.equal(r.method, 'POST');
      assert.equal(r.path, CHAT_PATH);
      assert.equal(
        r.rawBody,
        '{"model":"glm-4.7","messages":[{"role":"user","content":"PROMPT\\n\\n发票文本"}],"max_tokens":8192}',
      );
      assert.equal(r.headers.host, 'open.bigmodel.cn');
      assert.equal(r.headers['content-type'], 'application/json');
      assert.equal(r.headers.authorization, `Bearer ${KEY}`);
      // Each of the two sent once, under the names the client wrote.
      const names = r.rawHeaders.filter((_, i) => i % 2 === 0);
      assert.equal(names.filter((n) => n.toLowerCase() === 'content-type').length, 1);
      assert.equal(names.filter((n) => n.toLowerCase() === 'authorization').length, 1);
      assert.ok(names.includes('Content-Type') && names.includes('Authorization'), names.join(', '));
      assert.equal(r.headers['content-length'], String(Buffer.byteLength(r.rawBody)));

      // The key is never written to the program's output.
      assert.ok(!suite.driverLog.join('').includes(KEY));
    });

    it('rejects a 401 with the service\u2019s own message', async () => {
      fake.script({ status: 401, error: '令牌已过期或验证不正确' });
      const result = await inPage(app.driver, { method: 'chatText', args: ['p', 't'] });
      assert.deepEqual(result, { ok: false, error: { isError: true, message: '[401] 令牌已过期或验证不正确' } });
      assert.equal(fake.requests.length, 1);
      assert.equal(fake.requests[0].headers.authorization, `Bearer ${KEY}`);
      assert.ok(!suite.driverLog.join('').includes(KEY));
    });

    // These names all resolve to the fake here and its certificate is valid
    // for them: only the permission check keeps the request from arriving.
    for (const url of [
      'https://open.bigmodel.cn.evil.test/api/paas/v4/chat/completions',
      'https://evil.test/api/paas/v4/chat/completions',
      'https://open.bigmodel.cn@evil.test/api/paas/v4/chat/completions',
    ]) {
      it(`refuses ${url} before anything is sent`, async () => {
        fake.script({ content: 'reachable' });
        const result = await nativeFetch(app.driver, {
          rid: 1,
          url,
          method: 'POST',
          headers: [
            ['Content-Type', 'application/json'],
            ['Authorization', `Bearer ${KEY}`],
          ],
          body: '{"model":"glm-4.7","messages":[],"max_tokens":8192}',
        });
        assert.deepEqual(result, { ok: false, error: `url not allowed on the configured scope: ${url}` });
        assert.equal(fake.requests.length, 0);
        assert.equal(fake.pending(), 1);

        // The fake was there to be reached all along.
        const ok = await inPage(app.driver, { method: 'chatText', args: ['p', 't'] });
        assert.deepEqual(ok, { ok: true, value: 'reachable' });
        assert.equal(fake.requests.length, 1);
        assert.equal(fake.requests[0].headers.host, 'open.bigmodel.cn');
      });
    }
  },
);
