// fetch over the native HTTP service: the request as sent, the Response as
// built, and cancellation.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ callService: vi.fn() }));
vi.mock('./bridge', () => bridge);

import { fetch } from './http';

const call = bridge.callService;

function answer(over: Record<string, unknown> = {}) {
  return {
    status: 200,
    statusText: 'OK',
    url: 'https://open.bigmodel.cn/api/paas/v4/chat/completions',
    headers: [
      ['Content-Type', 'application/json'],
      ['X-Request-Id', 'r1'],
    ],
    body: '{"choices":[{"message":{"content":"你好"}}]}',
    ...over,
  };
}

beforeEach(() => call.mockReset());

describe('fetch', () => {
  it('sends method, headers and body and answers a standard Response', async () => {
    call.mockResolvedValueOnce(answer());
    const res = await fetch('https://open.bigmodel.cn/api/paas/v4/chat/completions', {
      method: 'post',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer k' },
      body: '{"model":"glm-4.7-flash"}',
    });
    const [service, op, args] = call.mock.calls[0];
    expect([service, op]).toEqual(['http', 'fetch']);
    expect(args).toMatchObject({
      url: 'https://open.bigmodel.cn/api/paas/v4/chat/completions',
      method: 'POST',
      headers: [
        ['Content-Type', 'application/json'],
        ['Authorization', 'Bearer k'],
      ],
      body: '{"model":"glm-4.7-flash"}',
    });
    expect(typeof args.rid).toBe('number');
    expect(res).toBeInstanceOf(Response);
    expect(res.status).toBe(200);
    expect(res.ok).toBe(true);
    expect(res.statusText).toBe('OK');
    expect(res.headers.get('x-request-id')).toBe('r1');
    expect(res.url).toBe('https://open.bigmodel.cn/api/paas/v4/chat/completions');
    expect(await res.json()).toEqual({ choices: [{ message: { content: '你好' } }] });
  });

  it('gives every request its own id', async () => {
    call.mockResolvedValue(answer());
    await fetch('https://a.test/1');
    await fetch('https://a.test/2');
    expect(call.mock.calls[0][2].rid).not.toBe(call.mock.calls[1][2].rid);
    expect(call.mock.calls[0][2]).toMatchObject({ method: 'GET', headers: [] });
    expect(call.mock.calls[0][2]).not.toHaveProperty('body');
  });

  it('carries error statuses, reason phrases, binary and empty bodies', async () => {
    call.mockResolvedValueOnce(answer({ status: 500, statusText: 'Internal Server Error', body: 'oops' }));
    const failed = await fetch('https://a.test/');
    expect([failed.status, failed.ok, failed.statusText, await failed.text()]).toEqual([
      500,
      false,
      'Internal Server Error',
      'oops',
    ]);
    call.mockResolvedValueOnce(answer({ body: undefined, bodyBase64: '//4AAQ==' }));
    const binary = await fetch('https://a.test/');
    expect(Array.from(new Uint8Array(await binary.arrayBuffer()))).toEqual([255, 254, 0, 1]);
    call.mockResolvedValueOnce(answer({ status: 204, statusText: 'No Content', body: '' }));
    const empty = await fetch('https://a.test/');
    expect(empty.status).toBe(204);
    expect(await empty.text()).toBe('');
  });

  it('sends binary bodies and other header forms', async () => {
    call.mockResolvedValue(answer());
    await fetch('https://a.test/', { method: 'PUT', body: new Uint8Array([0, 1, 2]), headers: [['A', '1']] });
    expect(call.mock.calls[0][2]).toMatchObject({ bodyBase64: 'AAEC', headers: [['A', '1']] });
    await fetch('https://a.test/', { headers: new Headers({ B: '2' }) });
    expect(call.mock.calls[1][2].headers).toEqual([['b', '2']]);
  });

  it('passes the service refusal on as its text', async () => {
    call.mockRejectedValueOnce('url not allowed on the configured scope: https://evil.test/');
    await expect(fetch('https://evil.test/')).rejects.toBe(
      'url not allowed on the configured scope: https://evil.test/',
    );
  });

  it('keeps an answer whose reason phrase the Fetch standard cannot hold', async () => {
    call.mockResolvedValueOnce(answer({ status: 400, statusText: '请求错误\n', body: 'x' }));
    const res = await fetch('https://a.test/');
    expect([res.status, res.statusText, await res.text()]).toEqual([400, '', 'x']);
  });

  it('refuses impossible statuses', async () => {
    call.mockResolvedValueOnce(answer({ status: 0 }));
    await expect(fetch('https://a.test/')).rejects.toBe('invalid HTTP status 0');
  });

  it('cancels the native request when the signal aborts', async () => {
    let settle: (v: unknown) => void = () => {};
    call.mockImplementation((_s: string, op: string) => {
      if (op === 'fetch') return new Promise((_, reject) => (settle = reject));
      return Promise.resolve(null);
    });
    const controller = new AbortController();
    const pending = fetch('https://a.test/slow', { signal: controller.signal });
    controller.abort();
    await expect(pending).rejects.toMatchObject({ name: 'AbortError' });
    const rid = call.mock.calls[0][2].rid;
    expect(call).toHaveBeenLastCalledWith('http', 'fetch_cancel', { rid });
    settle('request canceled');
  });

  it('never sends when the signal is already aborted', async () => {
    const controller = new AbortController();
    controller.abort('stop');
    await expect(fetch('https://a.test/', { signal: controller.signal })).rejects.toBe('stop');
    expect(call).not.toHaveBeenCalled();
  });
});
