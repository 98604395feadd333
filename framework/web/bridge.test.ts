import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { callService, invoke, onBeforeClose } from './bridge';
import { OTHER_NAMES } from './testNames';

// Stands in for the native side: the reply is either the JSON text of the
// value or, for a large answer, where the page fetches it.
function installHandler(reply: unknown) {
  const postMessage = vi.fn(async (_message: string) => reply);
  window.webkit = { messageHandlers: { [OTHER_NAMES.messageHandler]: { postMessage } } };
  return postMessage;
}

beforeEach(() => {
  window.__webNames = OTHER_NAMES;
});

afterEach(() => {
  delete window.webkit;
  vi.unstubAllGlobals();
});

describe('the names the window gives', () => {
  it('posts every call to the handler the window names, and to no other', async () => {
    const named = installHandler('"answer"');
    const other = vi.fn(async () => '"wrong"');
    window.webkit = { messageHandlers: { ...window.webkit?.messageHandlers, app: { postMessage: other } } };
    await expect(invoke('any', { a: 1 })).resolves.toBe('answer');
    await expect(callService('fs', 'exists', { path: '/x' })).resolves.toBe('answer');
    expect(named.mock.calls.map(([m]) => JSON.parse(m))).toEqual([
      { kind: 'command', name: 'any', args: { a: 1 } },
      { kind: 'service', service: 'fs', op: 'exists', args: { path: '/x' } },
    ]);
    expect(other).not.toHaveBeenCalled();
  });

  it('finds no native side without the window’s names', async () => {
    const named = installHandler('"answer"');
    delete window.__webNames;
    await expect(invoke('any').catch((e: unknown) => e)).resolves.toBe('native bridge unavailable');
    expect(named).not.toHaveBeenCalled();
  });

  it('puts the close hook under the name the window awaits', async () => {
    const settled: string[] = [];
    onBeforeClose(async () => {
      settled.push('write');
    });
    const hook = (window as unknown as Record<string, unknown>)[OTHER_NAMES.beforeClose];
    expect(hook).toBeTypeOf('function');
    await (hook as () => Promise<void>)();
    expect(settled).toEqual(['write']);
  });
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
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('{"cut')),
    );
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
