import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import aiOrigin from '../../config/ai_origin.json';

const fetchMock = vi.hoisted(() => vi.fn());
vi.mock('../../framework/web/http', () => ({ fetch: fetchMock }));

import { API_KEY_URL, TEXT_MODELS, VISION_MODELS, ZHIPU_API_BASE, ZhipuClient } from './zhipuClient';

const KEY = 'test-key.abc123';
const URL = 'https://open.bigmodel.cn/api/paas/v4/chat/completions';

function reply(content: unknown): Response {
  return json(200, { choices: [{ index: 0, message: { role: 'assistant', content } }] });
}

function json(status: number, value: unknown, statusText = ''): Response {
  return new Response(JSON.stringify(value), {
    status,
    statusText,
    headers: { 'Content-Type': 'application/json' },
  });
}

function raw(status: number, body: string, statusText = ''): Response {
  return new Response(body, { status, statusText });
}

function sentBody(call = 0): string {
  return (fetchMock.mock.calls[call][1] as { body: string }).body;
}

let warn: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  fetchMock.mockReset();
  warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  warn.mockRestore();
  vi.useRealTimers();
});

describe('constants and catalogues', () => {
  it('takes the origin from the shared configuration', () => {
    expect(aiOrigin.origin).toBe('https://open.bigmodel.cn');
    expect(ZHIPU_API_BASE).toBe('https://open.bigmodel.cn/api/paas/v4');
    expect(API_KEY_URL).toBe('https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys');
  });

  it('lists the text and vision models in order, with full-width parentheses', () => {
    expect(TEXT_MODELS).toEqual([
      { value: 'glm-4.7-flash', label: 'GLM-4.7-Flash\uff08免费\uff09', free: true },
      { value: 'glm-4.7-flashx', label: 'GLM-4.7-FlashX\uff080.5元/M tokens\uff09', free: false },
      { value: 'glm-4.5-air', label: 'GLM-4.5-Air\uff080.8元/M tokens\uff09', free: false },
      { value: 'glm-4.7', label: 'GLM-4.7\uff082元/M tokens\uff09', free: false },
    ]);
    expect(VISION_MODELS).toEqual([
      { value: 'glm-4.6v-flash', label: 'GLM-4.6V-Flash\uff08免费\uff09', free: true },
      { value: 'glm-4.6v-flashx', label: 'GLM-4.6V-FlashX\uff080.15元/M tokens\uff09', free: false },
      { value: 'glm-4.6v', label: 'GLM-4.6V\uff081元/M tokens\uff09', free: false },
    ]);
    expect(Object.isFrozen(TEXT_MODELS) && Object.isFrozen(TEXT_MODELS[0])).toBe(true);
  });

  it('defaults to the free models and keeps the key out of serialisation', () => {
    const c = new ZhipuClient(KEY);
    expect(c.textModel).toBe('glm-4.7-flash');
    expect(c.visionModel).toBe('glm-4.6v-flash');
    expect(c.apiKey).toBe(KEY);
    expect(JSON.stringify(c)).not.toContain(KEY);
    expect(Object.values(c)).not.toContain(KEY);
  });
});

describe('requests', () => {
  it('chatText sends exactly model, messages and max_tokens with the two headers', async () => {
    fetchMock.mockResolvedValueOnce(reply('答案'));
    const c = new ZhipuClient(KEY, 'glm-4.7', 'glm-4.6v');
    await expect(c.chatText('PROMPT', '发票文本')).resolves.toBe('答案');
    expect(fetchMock).toHaveBeenCalledTimes(1);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe(URL);
    expect(init).toEqual({
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${KEY}` },
      body: '{"model":"glm-4.7","messages":[{"role":"user","content":"PROMPT\\n\\n发票文本"}],"max_tokens":8192}',
    });
  });

  it('analyzeImage sends the image part before the text part, to the vision model', async () => {
    fetchMock.mockResolvedValueOnce(reply('ok'));
    const c = new ZhipuClient(KEY, 'glm-4.7', 'glm-4.6v-flashx');
    await c.analyzeImage('data:image/png;base64,AAAA', 'PROMPT');
    expect(JSON.parse(sentBody())).toEqual({
      model: 'glm-4.6v-flashx',
      messages: [
        {
          role: 'user',
          content: [
            { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } },
            { type: 'text', text: 'PROMPT' },
          ],
        },
      ],
      max_tokens: 8192,
    });
  });

  it('sends a model identifier outside the catalogues unchanged', async () => {
    fetchMock.mockResolvedValueOnce(reply('x'));
    await new ZhipuClient(KEY, 'glm-5-preview').chatText('p', 't');
    expect(JSON.parse(sentBody()).model).toBe('glm-5-preview');
  });

  it('chat passes the messages and reply limit as given', async () => {
    fetchMock.mockResolvedValueOnce(reply('x'));
    const messages = [
      { role: 'user', content: 'a' },
      { role: 'assistant', content: 'b' },
    ];
    await new ZhipuClient(KEY).chat('m', messages, 77);
    expect(sentBody()).toBe(JSON.stringify({ model: 'm', messages, max_tokens: 77 }));
  });
});

describe('answers', () => {
  it.each([
    ['the first choice content', { choices: [{ message: { content: 'A' } }, { message: { content: 'B' } }] }, 'A'],
    ['no choices', {}, ''],
    ['empty choices', { choices: [] }, ''],
    ['choices that is not a list', { choices: { message: { content: 'A' } } }, ''],
    ['a first choice without message', { choices: [{ index: 0 }] }, ''],
    ['a null first choice', { choices: [null] }, ''],
    ['content null', { choices: [{ message: { content: null } }] }, ''],
    ['content missing', { choices: [{ message: { role: 'assistant' } }] }, ''],
    ['content empty', { choices: [{ message: { content: '' } }] }, ''],
    ['a body that is JSON null', null, ''],
    ['a body that is a number', 5, ''],
  ])('%s', async (_name, body, expected) => {
    fetchMock.mockResolvedValueOnce(json(200, body));
    await expect(new ZhipuClient(KEY).chatText('p', 't')).resolves.toBe(expected);
  });

  it('accepts any success status', async () => {
    fetchMock.mockResolvedValueOnce(
      new Response(JSON.stringify({ choices: [{ message: { content: 'c' } }] }), { status: 203 }),
    );
    await expect(new ZhipuClient(KEY).chatText('p', 't')).resolves.toBe('c');
  });

  it('fails with the JSON reader\u2019s text when a success body is not JSON', async () => {
    fetchMock.mockResolvedValueOnce(raw(200, '<html>oops</html>'));
    const err = await new ZhipuClient(KEY).chatText('p', 't').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(SyntaxError);
    let expected = '';
    try {
      JSON.parse('<html>oops</html>');
    } catch (e) {
      expected = (e as Error).message;
    }
    expect((err as Error).message).toBe(expected);
  });
});

describe('failures other than 429', () => {
  it.each([
    [
      '401 with an error message',
      json(401, { error: { code: '1000', message: '令牌已过期或验证不正确' } }, 'Unauthorized'),
      '[401] 令牌已过期或验证不正确',
    ],
    [
      '500 with a body that is not JSON',
      raw(500, 'upstream exploded', 'Internal Server Error'),
      '[500] Internal Server Error',
    ],
    ['400 without an error member', json(400, { detail: 'x' }, 'Bad Request'), '[400] Bad Request'],
    ['400 with an empty message', json(400, { error: { message: '' } }, 'Bad Request'), '[400] Bad Request'],
    ['400 whose error is a text', json(400, { error: 'bad' }, 'Bad Request'), '[400] Bad Request'],
    ['400 with a numeric message', json(400, { error: { message: 1214 } }, 'Bad Request'), '[400] 1214'],
    ['404 with an empty body', raw(404, '', 'Not Found'), '[404] Not Found'],
    ['502 without a reason phrase (as over HTTP/2)', raw(502, ''), '[502] Bad Gateway'],
    ['a redirect status', raw(302, '', 'Found'), '[302] Found'],
  ])('%s', async (_name, response, message) => {
    fetchMock.mockResolvedValueOnce(response);
    const err = await new ZhipuClient(KEY).chatText('p', 't').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe(message);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('passes a failure of the request itself on unchanged, without retry', async () => {
    fetchMock.mockRejectedValueOnce('url not allowed on the configured scope: https://x/');
    await expect(new ZhipuClient(KEY).chatText('p', 't')).rejects.toBe(
      'url not allowed on the configured scope: https://x/',
    );
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(warn).not.toHaveBeenCalled();
  });

  it('never puts the key into an error text', async () => {
    fetchMock.mockResolvedValueOnce(raw(500, `echo ${KEY}`, 'Internal Server Error'));
    const err = (await new ZhipuClient(KEY).chatText('p', 't').catch((e: unknown) => e)) as Error;
    expect(err.message).not.toContain(KEY);
  });
});

describe('retry after 429', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('waits 6 s after a first 429 and answers the second attempt', async () => {
    fetchMock.mockResolvedValueOnce(raw(429, '{}', 'Too Many Requests')).mockResolvedValueOnce(reply('second'));
    let result: string | undefined;
    void new ZhipuClient(KEY).chatText('p', 't').then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(5999);
    expect(fetchMock).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls).toEqual([['[ZhipuClient] 429 错误，第 1 次重试，等待 6 秒...']]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchMock).toHaveBeenCalledTimes(2);
    expect(result).toBe('second');
    expect(sentBody(1)).toBe(sentBody(0));
    expect(fetchMock.mock.calls[1][1]).toEqual(fetchMock.mock.calls[0][1]);
  });

  it('gives up after the seventh 429 at once, having waited 6, 12, 24, 48, 96 and 192 s', async () => {
    const start = Date.now();
    const attemptsAt: number[] = [];
    fetchMock.mockImplementation(() => {
      attemptsAt.push((Date.now() - start) / 1000);
      return Promise.resolve(raw(429, '', 'Too Many Requests'));
    });
    let failure: Error | undefined;
    void new ZhipuClient(KEY).chatText('p', 't').catch((e: Error) => (failure = e));
    await vi.advanceTimersByTimeAsync(378_000);
    expect(attemptsAt).toEqual([0, 6, 18, 42, 90, 186, 378]);
    expect(failure?.message).toBe('[429] 请求过于频繁，等待 384s 后重试 (第 7/7 次)');
    expect(warn.mock.calls.map((c: unknown[]) => c[0])).toEqual(
      [1, 2, 3, 4, 5, 6].map((k) => `[ZhipuClient] 429 错误，第 ${k} 次重试，等待 ${6 * 2 ** (k - 1)} 秒...`),
    );
    expect(vi.getTimerCount()).toBe(0);
  });

  it('with a retry count of 0 the first 429 fails with s 6 and k 1', async () => {
    fetchMock.mockResolvedValueOnce(raw(429, ''));
    await expect(new ZhipuClient(KEY).chat('m', [], 10, 0)).rejects.toThrow(
      '[429] 请求过于频繁，等待 6s 后重试 (第 1/1 次)',
    );
    expect(warn).not.toHaveBeenCalled();
  });

  it('a 400 after a 429 fails at once with its own text', async () => {
    fetchMock
      .mockResolvedValueOnce(raw(429, ''))
      .mockResolvedValueOnce(json(400, { error: { message: '图片过大' } }, 'Bad Request'));
    let failure: Error | undefined;
    void new ZhipuClient(KEY).chatText('p', 't').catch((e: Error) => (failure = e));
    await vi.advanceTimersByTimeAsync(6000);
    expect(failure?.message).toBe('[400] 图片过大');
    expect(fetchMock).toHaveBeenCalledTimes(2);
  });
});

describe('testConnection', () => {
  it('sends 你好 with max_tokens 10 to the text model and reports the model', async () => {
    fetchMock.mockResolvedValueOnce(reply('你好！'));
    const c = new ZhipuClient(KEY, 'glm-4.5-air', 'glm-4.6v');
    await expect(c.testConnection()).resolves.toEqual({ ok: true, model: 'glm-4.5-air' });
    expect(sentBody()).toBe('{"model":"glm-4.5-air","messages":[{"role":"user","content":"你好"}],"max_tokens":10}');
  });

  it.each([
    [
      'a 401',
      () => Promise.resolve(json(401, { error: { message: 'invalid key' } })),
      'API Key 无效或已过期，请检查后重试',
    ],
    [
      'an Unauthorized text',
      () => Promise.reject(new Error('HTTP Unauthorized')),
      'API Key 无效或已过期，请检查后重试',
    ],
    [
      'a failure text with 429',
      () => Promise.resolve(json(500, { error: { message: 'code 429 limit' } })),
      '请求过于频繁，请稍后重试',
    ],
    [
      'both 401 and 429: the key message wins',
      () => Promise.resolve(json(401, { error: { message: '429' } })),
      'API Key 无效或已过期，请检查后重试',
    ],
    ['a 500', () => Promise.resolve(raw(500, 'x', 'Internal Server Error')), '连接失败: [500] Internal Server Error'],
    ['a rejected text', () => Promise.reject('connection refused'), '连接失败: connection refused'],
    ['a rejected non-text value', () => Promise.reject(42), '连接失败: 42'],
  ])('%s', async (_name, answer, message) => {
    fetchMock.mockImplementationOnce(answer);
    await expect(new ZhipuClient(KEY).testConnection()).resolves.toEqual({ ok: false, message });
  });

  it('after seven 429 answers reports the rate message', async () => {
    vi.useFakeTimers();
    fetchMock.mockImplementation(() => Promise.resolve(raw(429, '')));
    let result: unknown;
    void new ZhipuClient(KEY).testConnection().then((r) => (result = r));
    await vi.advanceTimersByTimeAsync(378_000);
    expect(result).toEqual({ ok: false, message: '请求过于频繁，请稍后重试' });
  });
});
