// The page script that hands links meant for a new window to the shell
// service, run in the test's DOM exactly as the web view runs it.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import source from './link-handler.js?raw';
import { OTHER_NAMES } from './testNames';

const posted = vi.fn((_message: string) => Promise.resolve('null'));
let prevented: boolean | null = null;

beforeAll(() => {
  window.__webNames = OTHER_NAMES;
  window.webkit = { messageHandlers: { [OTHER_NAMES.messageHandler]: { postMessage: posted } } };
  new Function(source)();
  // Runs after the script's listener: records its decision and keeps jsdom
  // from trying to navigate.
  window.addEventListener('click', (e) => {
    prevented = e.defaultPrevented;
    e.preventDefault();
  });
});

beforeEach(() => {
  posted.mockClear();
  prevented = null;
  document.body.innerHTML = '';
});

afterEach(() => {
  document.body.innerHTML = '';
});

function link(attrs: Record<string, string>, inner = 'go'): HTMLAnchorElement {
  const a = document.createElement('a');
  for (const [k, v] of Object.entries(attrs)) a.setAttribute(k, v);
  a.innerHTML = inner;
  document.body.appendChild(a);
  return a;
}

function sent(): unknown[] {
  return posted.mock.calls.map(([m]) => JSON.parse(m));
}

describe('link handler', () => {
  it.each([
    'https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys',
    'http://example.com/',
    'mailto:support@example.com',
    'tel:123456',
  ])('hands %s with target _blank to the shell service', (href) => {
    link({ href, target: '_blank' }).click();
    expect(prevented).toBe(true);
    expect(sent()).toEqual([{ kind: 'service', service: 'shell', op: 'open', args: { path: href } }]);
  });

  it('finds the link around the clicked element', () => {
    const a = link({ href: 'https://example.com/x', target: '_blank' }, '<span><b>key page</b></span>');
    (a.querySelector('b') as HTMLElement).click();
    expect(prevented).toBe(true);
    expect(sent()).toHaveLength(1);
  });

  it.each<[Record<string, string>, string]>([
    [{ href: 'https://example.com/' }, 'no target'],
    [{ href: 'https://example.com/', target: '_self' }, 'another target'],
    [{ href: 'javascript:void(0)', target: '_blank' }, 'a script address'],
    [{ href: 'file:///etc/passwd', target: '_blank' }, 'a file address'],
    [{ target: '_blank' }, 'no address'],
  ])('leaves %j (%s) to the web view', (attrs) => {
    link(attrs).click();
    expect(prevented).toBe(false);
    expect(posted).not.toHaveBeenCalled();
  });

  it('leaves a click the page already handled alone', () => {
    const a = link({ href: 'https://example.com/', target: '_blank' });
    a.addEventListener('click', (e) => e.preventDefault());
    a.click();
    expect(posted).not.toHaveBeenCalled();
  });

  it('reads the address as the document resolves it', () => {
    link({ href: 'HTTPS://Example.com/A', target: '_BLANK' }).click();
    expect(sent()).toEqual([
      { kind: 'service', service: 'shell', op: 'open', args: { path: 'https://example.com/A' } },
    ]);
  });

  it('installs itself only once, under the mark the window names', () => {
    expect((window as unknown as Record<string, unknown>)[OTHER_NAMES.linkHandler]).toBe(true);
    new Function(source)();
    link({ href: 'https://example.com/', target: '_blank' }).click();
    expect(posted).toHaveBeenCalledTimes(1);
  });
});
