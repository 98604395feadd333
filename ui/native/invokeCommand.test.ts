import { afterEach, describe, expect, it, vi } from 'vitest';

import { invokeCommand } from './invokeCommand';

interface Posted {
  kind: string;
  name: string;
  args: Record<string, unknown>;
}

// Stands in for the web view's script message handler of the native bridge.
function installHandler(reply: (message: Posted) => Promise<unknown>) {
  const posted: Posted[] = [];
  const postMessage = vi.fn(async (text: string) => {
    const message = JSON.parse(text) as Posted;
    posted.push(message);
    return reply(message);
  });
  window.webkit = { messageHandlers: { kestrix: { postMessage } } };
  return { posted, postMessage };
}

afterEach(() => {
  delete window.webkit;
});

describe('invokeCommand', () => {
  it('sends the name and the argument object unchanged and answers the decoded value', async () => {
    const { posted } = installHandler(async () => JSON.stringify({ size: 42 }));
    await expect(invokeCommand('get_file_metadata', { path: '/a/b.pdf', extra: 1 })).resolves.toEqual({ size: 42 });
    expect(posted).toEqual([{ kind: 'command', name: 'get_file_metadata', args: { path: '/a/b.pdf', extra: 1 } }]);
  });

  it('sends an empty object when no arguments are given', async () => {
    const { posted } = installHandler(async () => 'null');
    await expect(invokeCommand('db_clear_invoices')).resolves.toBeNull();
    expect(posted[0].args).toEqual({});
  });

  it.each([
    ['a text', JSON.stringify('\n\nInvoice'), '\n\nInvoice'],
    ['a boolean', 'true', true],
    ['a number', '3', 3],
    ['a list', JSON.stringify([{ uid: 1 }]), [{ uid: 1 }]],
  ])('resolves with %s', async (_kind, reply, expected) => {
    installHandler(async () => reply);
    await expect(invokeCommand('any', {})).resolves.toEqual(expected);
  });

  it('rejects with the plain error text, not an error object', async () => {
    installHandler(async () => {
      throw new Error(JSON.stringify('Command extract_pdf_tex not found'));
    });
    const reason = await invokeCommand('extract_pdf_tex', { path: '/a.pdf' }).catch((e: unknown) => e);
    expect(reason).toBe('Command extract_pdf_tex not found');
  });

  it('lets overlapping calls each get their own answer', async () => {
    const { postMessage } = installHandler(async (m) => {
      await new Promise((r) => setTimeout(r, m.args.path === '/slow' ? 20 : 0));
      return JSON.stringify(m.args.path);
    });
    const [slow, fast] = await Promise.all([
      invokeCommand('read_file_base64', { path: '/slow' }),
      invokeCommand('read_file_base64', { path: '/fast' }),
    ]);
    expect([slow, fast]).toEqual(['/slow', '/fast']);
    expect(postMessage).toHaveBeenCalledTimes(2);
  });
});
