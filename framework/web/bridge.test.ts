import { afterEach, describe, expect, it, vi } from 'vitest';

import { invoke } from './bridge';

// Stands in for the native side: the reply is either the JSON text of the
// value or, for a large answer, where the page fetches it.
function installHandler(reply: unknown) {
  const postMessage = vi.fn(async () => reply);
  window.webkit = { messageHandlers: { kestrix: { postMessage } } };
}

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

describe('large answers fetched from the app scheme', () => {
  it.each([
    ['a text, as it is', 'text', '[{"id":"a"}]\n\u0000 中文', '[{"id":"a"}]\n\u0000 中文'],
    ['a text that looks like JSON, not parsed', 'text', '"quoted"', '"quoted"'],
    ['JSON, parsed', 'json', '{"body":"x","status":200}', { body: 'x', status: 200 }],
    ['a JSON list', 'json', '[1,null,"two"]', [1, null, 'two']],
  ])('resolves with %s', async (_what, type, body, expected) => {
    const fetched = vi.fn(async () => new Response(body));
    vi.stubGlobal('fetch', fetched);
    installHandler({ fetch: '/.bridge-answer/0123abcd', type });
    await expect(invoke('any')).resolves.toEqual(expected);
    expect(fetched).toHaveBeenCalledTimes(1);
    expect(fetched).toHaveBeenCalledWith('/.bridge-answer/0123abcd', { cache: 'no-store' });
  });

  it('rejects with a plain text when the answer cannot be fetched', async () => {
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => {
        throw new TypeError('Load failed');
      }),
    );
    installHandler({ fetch: '/.bridge-answer/gone', type: 'text' });
    await expect(invoke('any').catch((e: unknown) => e)).resolves.toBe('Load failed');
  });

  it('rejects with a plain text when the fetched JSON is broken', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"cut')));
    installHandler({ fetch: '/.bridge-answer/x', type: 'json' });
    const reason = await invoke('any').catch((e: unknown) => e);
    expect(typeof reason).toBe('string');
  });

  it('keeps small answers inside the reply', async () => {
    const fetched = vi.fn();
    vi.stubGlobal('fetch', fetched);
    installHandler(JSON.stringify('small'));
    await expect(invoke('any')).resolves.toBe('small');
    expect(fetched).not.toHaveBeenCalled();
  });
});
