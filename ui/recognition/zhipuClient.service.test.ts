// The client against the fake AI service over real HTTPS: the page's HTTP
// function is bound to a Node adapter, so the fake records the bytes as sent.
import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { answers, CHAT_PATH, start, type FakeAiService } from '../../tests/fakes/fakeAiService.mjs';
import { makeNodeFetch } from '../../tests/fakes/nodeHttpsFetch.mjs';
import { makeTestCertificates, type TestCertificates } from '../../tests/fakes/testCertificates.mjs';

const route = vi.hoisted(() => ({
  fetch: null as null | ((url: string, init?: object) => Promise<Response>),
}));
vi.mock('../../framework/web/http', () => ({
  fetch: (url: string, init?: object) => {
    if (!route.fetch) throw new Error('no HTTP route set');
    return route.fetch(url, init);
  },
}));

import { INVOICE_PROMPT } from './invoicePrompt';
import { parseInvoiceJson } from './parseInvoiceJson';
import { ZhipuClient } from './zhipuClient';

const KEY = 'fake-key.0123456789';
const FAKE_SCRIPT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../tests/fakes/fakeAiService.mjs');

let dir: string;
let certs: TestCertificates;
let fake: FakeAiService;
let warn: ReturnType<typeof vi.spyOn>;

function routeTo(port: number) {
  route.fetch = makeNodeFetch({
    ca: certs.caCert,
    hosts: { 'open.bigmodel.cn:443': { host: '127.0.0.1', port } },
  });
}

async function until(test: () => boolean) {
  // Polls on the real event loop (setImmediate is never faked here).
  while (!test()) await new Promise((r) => setImmediate(r));
}

beforeAll(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-fake-ai-'));
  certs = makeTestCertificates(dir, ['open.bigmodel.cn', '127.0.0.1']);
  fake = await start({ cert: certs.cert, key: certs.key });
});

afterAll(async () => {
  await fake?.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

beforeEach(() => {
  fake.reset();
  routeTo(fake.port);
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  warn.mockRestore();
  vi.useRealTimers();
});

const INVOICE = {
  invoice_number: '24312000000012345678',
  invoice_date: '2024-03-15',
  amount: '100.00',
  tax: '6.00',
  total: '106.00',
  seller_name: '上海示例科技有限公司',
  seller_tax_id: '91310000MA1K00001X',
  buyer_name: '北京样本咨询有限公司',
  buyer_tax_id: '91110000MA00000002',
  remarks: null,
};

describe('ZhipuClient over HTTPS to the fake service', () => {
  it('sends the request body and headers exactly, and reads a fenced answer', async () => {
    fake.script({ content: answers.fenced(INVOICE) });
    const client = new ZhipuClient(KEY);
    const text = await client.chatText(INVOICE_PROMPT, 'PDF 文本\n第二行');

    expect(fake.requests).toHaveLength(1);
    const r = fake.requests[0];
    expect(r.method).toBe('POST');
    expect(r.path).toBe(CHAT_PATH);
    expect(r.rawBody).toBe(
      JSON.stringify({
        model: 'glm-4.7-flash',
        messages: [{ role: 'user', content: `${INVOICE_PROMPT}\n\nPDF 文本\n第二行` }],
        max_tokens: 8192,
      }),
    );
    expect(Object.keys(r.body as object)).toEqual(['model', 'messages', 'max_tokens']);
    expect(r.max_tokens).toBe(8192);
    expect(r.headers.host).toBe('open.bigmodel.cn');
    expect(r.headers['content-type']).toBe('application/json');
    expect(r.headers.authorization).toBe(`Bearer ${KEY}`);
    // The names as written on the wire.
    expect(r.rawHeaders).toEqual(expect.arrayContaining(['Content-Type', 'Authorization']));

    expect(parseInvoiceJson(text)).toEqual({ ...INVOICE, items: [] });
  });

  it('sends an image request with the image part first', async () => {
    fake.script({ content: answers.proseWrapped(INVOICE) });
    const client = new ZhipuClient(KEY, 'glm-4.7', 'glm-4.6v');
    const text = await client.analyzeImage('data:image/png;base64,iVBORw0KGgo=', INVOICE_PROMPT);
    expect(fake.requests[0].model).toBe('glm-4.6v');
    expect(fake.requests[0].messages).toEqual([
      {
        role: 'user',
        content: [
          { type: 'image_url', image_url: { url: 'data:image/png;base64,iVBORw0KGgo=' } },
          { type: 'text', text: INVOICE_PROMPT },
        ],
      },
    ]);
    expect(parseInvoiceJson(text).seller_name).toBe('上海示例科技有限公司');
  });

  it('reads a cut-off answer through the repair road', async () => {
    fake.script({ content: answers.cutBefore({ ...INVOICE, remarks: '备注' }, '"remarks"') });
    const text = await new ZhipuClient(KEY).chatText('p', 't');
    expect(parseInvoiceJson(text)).toEqual({ ...INVOICE, items: [] });
    expect(warn).toHaveBeenCalledTimes(1);
  });

  it('answers the empty text for a null content', async () => {
    fake.script({ content: null });
    await expect(new ZhipuClient(KEY).chatText('p', 't')).resolves.toBe('');
  });

  it('turns a 401 with an error message into its text and the key message', async () => {
    fake.script({ status: 401, error: '令牌已过期或验证不正确', times: 2 });
    await expect(new ZhipuClient(KEY).chatText('p', 't')).rejects.toThrow(/^\[401\] 令牌已过期或验证不正确$/);
    const client = new ZhipuClient(KEY, 'glm-4.5-air', 'glm-4.6v');
    await expect(client.testConnection()).resolves.toEqual({
      ok: false,
      message: 'API Key 无效或已过期，请检查后重试',
    });
    const probe = fake.requests[1];
    expect(probe.model).toBe('glm-4.5-air');
    expect(probe.max_tokens).toBe(10);
    expect(probe.messages).toEqual([{ role: 'user', content: '你好' }]);
  });

  it('turns a 500 with a body that is not JSON into the reason phrase', async () => {
    fake.script({ status: 500, body: '<html>upstream error</html>', contentType: 'text/html' });
    await expect(new ZhipuClient(KEY).chatText('p', 't')).rejects.toThrow(/^\[500\] Internal Server Error$/);
    expect(fake.requests).toHaveLength(1);
  });

  it('retries after 429 on its own schedule, sending the same request each time', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    fake.script({ status: 429, error: '您的账户已达到速率限制', times: 2 }, { content: '第三次' });
    let result: string | undefined;
    void new ZhipuClient(KEY).chatText('p', 't').then((r) => (result = r));

    await until(() => warn.mock.calls.length === 1);
    expect(warn).toHaveBeenLastCalledWith('[ZhipuClient] 429 错误，第 1 次重试，等待 6 秒...');
    await vi.advanceTimersByTimeAsync(5999);
    expect(fake.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await until(() => warn.mock.calls.length === 2);
    expect(warn).toHaveBeenLastCalledWith('[ZhipuClient] 429 错误，第 2 次重试，等待 12 秒...');
    await vi.advanceTimersByTimeAsync(12000);
    await until(() => result !== undefined);

    expect(result).toBe('第三次');
    expect(fake.requests).toHaveLength(3);
    const bodies = new Set(fake.requests.map((r) => r.rawBody));
    expect(bodies.size).toBe(1);
    expect(new Set(fake.requests.map((r) => r.headers.authorization))).toEqual(new Set([`Bearer ${KEY}`]));
  });

  it('lets several requests be outstanding at once', async () => {
    fake.script({ content: 'slow', gate: 'first' }, { content: 'fast' });
    const client = new ZhipuClient(KEY);
    let slow: string | undefined;
    const first = client.chatText('p', 'one').then((r) => (slow = r));
    await until(() => fake.requests.length === 1);
    await expect(client.chatText('p', 'two')).resolves.toBe('fast');
    expect(slow).toBeUndefined();
    fake.release('first');
    await first;
    expect(slow).toBe('slow');
  });

  it('passes a dropped connection on as the HTTP failure, without retry', async () => {
    fake.script({ hangUp: true });
    await expect(new ZhipuClient(KEY).chatText('p', 't')).rejects.toThrow(/socket hang up|ECONNRESET/);
    expect(fake.requests).toHaveLength(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('fails the TLS check against a certificate for another host', async () => {
    const other = makeNodeFetch({
      ca: certs.caCert,
      hosts: { 'evil.example:443': { host: '127.0.0.1', port: fake.port } },
    });
    await expect(other('https://evil.example/api', { method: 'POST', body: '{}' })).rejects.toThrow(
      /altnames|Hostname/i,
    );
    await expect(other('https://elsewhere.example/api')).rejects.toThrow(/not a loopback test address/);
    expect(fake.requests).toHaveLength(0);
  });

  it('answers the fallback once the script is used up', async () => {
    await expect(new ZhipuClient(KEY).chatText('p', 't')).rejects.toThrow(
      '[500] fake AI service: no scripted answer left',
    );
  });
});

describe('the fake AI service as its own process', () => {
  let child: ChildProcess | undefined;

  afterEach(async () => {
    if (child?.pid && child.exitCode === null) {
      const exited = new Promise((r) => child!.once('exit', r));
      process.kill(child.pid, 'SIGTERM');
      await exited;
    }
    child = undefined;
  });

  it('starts from the command line, takes a script and reports what it received', async () => {
    const scriptFile = path.join(dir, 'script.json');
    fs.writeFileSync(scriptFile, JSON.stringify({ apiKey: KEY, steps: [{ content: '一' }] }));
    child = spawn(
      process.execPath,
      [FAKE_SCRIPT, '--cert', certs.certPath, '--key', certs.keyPath, '--script', scriptFile, '--control-port', '0'],
      { stdio: ['ignore', 'pipe', 'pipe'] },
    );
    const line = await new Promise<string>((resolve, reject) => {
      createInterface({ input: child!.stdout! }).once('line', resolve);
      child!.once('exit', (code) => reject(new Error(`fake exited with ${code}`)));
    });
    const { port, controlPort } = JSON.parse(line) as { port: number; controlPort: number };
    routeTo(port);
    const control = `http://127.0.0.1:${controlPort}`;

    await expect(new ZhipuClient(KEY).chatText('p', 't')).resolves.toBe('一');
    await expect(new ZhipuClient('wrong').chatText('p', 't')).rejects.toThrow(/^\[401\] /);

    const scripted = await globalThis.fetch(`${control}/script`, {
      method: 'POST',
      body: JSON.stringify([{ status: 500, body: 'nope' }, { content: '二' }]),
    });
    expect(await scripted.json()).toEqual({ pending: 2 });
    await expect(new ZhipuClient(KEY).chatText('p', 't')).rejects.toThrow('[500] Internal Server Error');
    await expect(new ZhipuClient(KEY).chatText('p', 't')).resolves.toBe('二');

    const recorded = (await (await globalThis.fetch(`${control}/requests`)).json()) as Array<{ max_tokens: number }>;
    expect(recorded).toHaveLength(4);
    expect(recorded.every((r) => r.max_tokens === 8192)).toBe(true);
  });
});
