// The page-side service modules: what each sends over the bridge and how it
// shapes the native answer.
import { beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ callService: vi.fn() }));
vi.mock('./bridge', () => bridge);

import { open as openDialog } from './dialog';
import { exists, mkdir, readFile, readTextFile, writeTextFile } from './fs';
import { appDataDir, desktopDir, homeDir, join } from './path';
import { deleteSecret, getSecret, setSecret } from './secrets';
import { open as openLink } from './shell';
import { Store } from './store';

const call = bridge.callService;

beforeEach(() => {
  call.mockReset();
});

describe('settings store', () => {
  it('opens with automatic saving and reads absent keys as undefined, stored null as null', async () => {
    call.mockResolvedValueOnce(null);
    const store = await Store.load('settings.json');
    expect(call).toHaveBeenLastCalledWith('store', 'load', { path: 'settings.json', autoSave: true, defaults: {} });
    expect(store.path).toBe('settings.json');

    call.mockResolvedValueOnce({ exists: false, value: null });
    expect(await store.get('apiKey')).toBeUndefined();
    call.mockResolvedValueOnce({ exists: true, value: null });
    expect(await store.get('textModel')).toBeNull();
    call.mockResolvedValueOnce({ exists: true, value: '' });
    expect(await store.get('textModel')).toBe('');
    expect(call).toHaveBeenLastCalledWith('store', 'get', { path: 'settings.json', key: 'textModel' });
  });

  it('writes, deletes and saves by the store path', async () => {
    call.mockResolvedValueOnce(null);
    const store = await Store.load('settings.json', { autoSave: 250, defaults: { a: 1 } });
    expect(call).toHaveBeenLastCalledWith('store', 'load', {
      path: 'settings.json',
      autoSave: 250,
      defaults: { a: 1 },
    });
    call.mockResolvedValue(null);
    await store.set('buyerName', '某某公司');
    expect(call).toHaveBeenLastCalledWith('store', 'set', {
      path: 'settings.json',
      key: 'buyerName',
      value: '某某公司',
    });
    await store.set('x', undefined);
    expect(call).toHaveBeenLastCalledWith('store', 'set', { path: 'settings.json', key: 'x', value: null });
    call.mockResolvedValueOnce(true);
    expect(await store.delete('apiKey')).toBe(true);
    await store.save();
    expect(call).toHaveBeenLastCalledWith('store', 'save', { path: 'settings.json' });
  });

  it('passes an open failure on as the plain text', async () => {
    call.mockRejectedValueOnce('failed to load store settings.json: parse error');
    await expect(Store.load('settings.json')).rejects.toBe('failed to load store settings.json: parse error');
  });
});

describe('credentials', () => {
  it('gets, sets and deletes entries by key', async () => {
    call.mockResolvedValueOnce('sk-1');
    expect(await getSecret('apiKey')).toBe('sk-1');
    expect(call).toHaveBeenLastCalledWith('secrets', 'get', { key: 'apiKey' });
    call.mockResolvedValueOnce(null);
    expect(await getSecret('emailPassword')).toBeNull();
    call.mockResolvedValue(null);
    await setSecret('apiKey', 'v');
    expect(call).toHaveBeenLastCalledWith('secrets', 'set', { key: 'apiKey', value: 'v' });
    await deleteSecret('apiKey');
    expect(call).toHaveBeenLastCalledWith('secrets', 'delete', { key: 'apiKey' });
    call.mockRejectedValueOnce('credential storage is locked: unlock the keyring to use the entry apiKey');
    await expect(getSecret('apiKey')).rejects.toMatch(/locked/);
  });
});

describe('file system and paths', () => {
  it('sends the paths and arguments the native operations read', async () => {
    call.mockResolvedValueOnce(false);
    expect(await exists('/home/u/Desktop/Vornel-Output')).toBe(false);
    expect(call).toHaveBeenLastCalledWith('fs', 'exists', { path: '/home/u/Desktop/Vornel-Output' });
    call.mockResolvedValue(null);
    await mkdir('/home/u/d');
    expect(call).toHaveBeenLastCalledWith('fs', 'mkdir', { path: '/home/u/d', recursive: false });
    await mkdir('/home/u/d', { recursive: true });
    expect(call).toHaveBeenLastCalledWith('fs', 'mkdir', { path: '/home/u/d', recursive: true });
    await writeTextFile('/home/u/a.csv', '\uFEFFa,b');
    expect(call).toHaveBeenLastCalledWith('fs', 'write_text_file', { path: '/home/u/a.csv', contents: '\uFEFFa,b' });
    call.mockResolvedValueOnce('text');
    expect(await readTextFile('/home/u/a.txt')).toBe('text');
    call.mockResolvedValueOnce('AP8Q');
    expect(Array.from(await readFile('/home/u/b'))).toEqual([0, 255, 16]);
    call.mockRejectedValueOnce('forbidden path: /etc/passwd');
    await expect(readFile('/etc/passwd')).rejects.toBe('forbidden path: /etc/passwd');
  });

  it('asks the path service for the folders', async () => {
    call.mockResolvedValueOnce('/home/u/Desktop');
    expect(await desktopDir()).toBe('/home/u/Desktop');
    expect(call).toHaveBeenLastCalledWith('path', 'desktop_dir');
    call.mockResolvedValueOnce('/home/u');
    expect(await homeDir()).toBe('/home/u');
    call.mockResolvedValueOnce('/home/u/.local/share/com.example.app');
    expect(await appDataDir()).toBe('/home/u/.local/share/com.example.app');
    expect(await join('/a/', '/b', 'c')).toBe('/a/b/c');
  });
});

describe('dialog and shell', () => {
  it('opens several files with named filters; a cancel answers null', async () => {
    const filters = [{ name: '发票文件', extensions: ['jpg', 'jpeg', 'png', 'pdf'] }];
    call.mockResolvedValueOnce(['/h/a.pdf', '/h/b.png']);
    expect(await openDialog({ multiple: true, filters })).toEqual(['/h/a.pdf', '/h/b.png']);
    expect(call).toHaveBeenLastCalledWith('dialog', 'open', { multiple: true, directory: false, title: null, filters });
    call.mockResolvedValueOnce(null);
    expect(await openDialog()).toBeNull();
    call.mockResolvedValueOnce('/h/one.pdf');
    expect(await openDialog()).toEqual(['/h/one.pdf']);
  });

  it('hands links to the shell service', async () => {
    call.mockResolvedValueOnce(null);
    await openLink('mailto:support@example.com');
    expect(call).toHaveBeenLastCalledWith('shell', 'open', { path: 'mailto:support@example.com' });
    call.mockRejectedValueOnce("target not allowed by the shell's open scope: file:///etc/passwd");
    await expect(openLink('file:///etc/passwd')).rejects.toMatch(/not allowed/);
  });
});
