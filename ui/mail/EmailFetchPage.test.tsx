import { beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App } from 'antd';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../framework/web/store', () => ({
  Store: { load: vi.fn(() => Promise.reject('no store in this test')) },
}));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: vi.fn(() => Promise.resolve(null)),
  setSecret: vi.fn(() => Promise.resolve()),
  deleteSecret: vi.fn(() => Promise.resolve()),
}));

import { invokeCommand } from '../native/invokeCommand';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore } from '../store/invoiceFileStore';
import { useEmailFetchStore } from './emailFetchStore';
import EmailFetchPage from './EmailFetchPage';
import type { EmailInfo } from './mailRecords';
import { selectShown, toasts } from './testUi';

const invoke = vi.mocked(invokeCommand);

const MAILS: EmailInfo[] = [
  {
    uid: 7,
    subject: '三月发票',
    from: 'billing@shop.example',
    date: '2026-03-05T09:30:00+08:00',
    attachments: [
      { index: 1, filename: 'a.pdf', content_type: 'application/pdf', size: 1536 },
      { index: 2, filename: 'b.png', content_type: 'image/png', size: 400 },
    ],
  },
  {
    uid: 9,
    subject: 'invoice',
    from: 'x@y.example',
    date: '',
    attachments: [{ index: 3, filename: 'c.pdf', content_type: 'application/pdf', size: 102400 }],
  },
];

type Handler = (args: Record<string, unknown>) => unknown;

function core(overrides: Record<string, Handler> = {}) {
  const table: Record<string, Handler> = {
    imap_fetch_emails: () => MAILS,
    db_get_processed: () => '[]',
    imap_download_attachment: (a) => `/data/attachments/${String(a.uid)}_${String(a.attachmentIndex)}`,
    get_file_metadata: () => ({ size: 4321 }),
    db_save_invoice_file: () => null,
    db_save_processed: () => null,
    ...overrides,
  };
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    const handler = table[cmd];
    if (!handler) throw `unexpected ${cmd}`;
    return handler(args);
  });
}

function callsOf(cmd: string): Record<string, unknown>[] {
  return invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1] ?? {});
}

function show() {
  return render(
    <App>
      <EmailFetchPage />
    </App>,
  );
}

function tags(): HTMLElement[] {
  return screen.queryAllByTestId('attachment-tag');
}

function tag(key: string): HTMLElement {
  return tags().find((t) => t.getAttribute('data-key') === key) as HTMLElement;
}

async function list() {
  await act(async () => {
    fireEvent.click(screen.getByTestId('fetch-list'));
  });
  await waitFor(() => expect(useEmailFetchStore.getState().loading).toBe(false));
}

let consoleError: MockInstance<typeof console.error>;

beforeEach(() => {
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
  useInvoiceStore.setState(useInvoiceStore.getInitialState(), true);
  useInvoiceFileStore.setState(useInvoiceFileStore.getInitialState(), true);
  useEmailFetchStore.setState(useEmailFetchStore.getInitialState(), true);
  useSettingsStore.setState({ emailType: 'qq', emailAccount: 'me@qq.com', emailPassword: 'code' });
  invoke.mockReset();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  return () => consoleError.mockRestore();
});

describe('EmailFetchPage listing', () => {
  it('refuses to list without account and password', async () => {
    useSettingsStore.setState({ emailPassword: '' });
    core();
    show();
    fireEvent.click(screen.getByTestId('fetch-list'));
    await waitFor(() => expect(toasts()).toEqual(['error: 请填写邮箱账号和密码']));
    expect(invoke).not.toHaveBeenCalled();
  });

  it('lists 30 days with the extra keywords, marks handled attachments and counts the new ones', async () => {
    core({ db_get_processed: () => '[[7,2]]' });
    show();
    expect(selectShown(screen.getByTestId('fetch-email-type'))).toBe('QQ邮箱');
    expect(screen.getByTestId('fetch-email-server').textContent).toBe('IMAP: imap.qq.com:993');
    fireEvent.change(screen.getByTestId('fetch-keywords'), { target: { value: 'Rechnung，Faktura, bill' } });
    await list();
    expect(callsOf('imap_fetch_emails')).toEqual([
      {
        host: 'imap.qq.com',
        port: 993,
        username: 'me@qq.com',
        password: 'code',
        days: 30,
        extraKeywords: ['rechnung', 'faktura', 'bill'],
      },
    ]);
    await waitFor(() => expect(toasts()).toEqual(['success: 找到 2 封邮件，2 个新附件']));
    expect(screen.getByTestId('email-count').textContent).toBe('2 个新附件');

    const items = screen.getAllByTestId('email-item');
    expect(items.map((i) => i.getAttribute('data-uid'))).toEqual(['7', '9']);
    expect(within(items[0]).getByText('三月发票')).toBeTruthy();
    expect(within(items[0]).getByText('billing@shop.example')).toBeTruthy();

    expect(tags().map((t) => t.textContent)).toEqual(['a.pdf (2KB)', '✓ b.png (0KB) 已识别', 'c.pdf (100KB)']);
    const handled = tag('7-2');
    expect(handled.className).toContain('green');
    expect(handled.style.opacity).toBe('0.6');
    expect(handled.style.cursor).toBe('default');
    fireEvent.click(handled);
    expect(useEmailFetchStore.getState().selectedKeys.size).toBe(0);
  });

  it('marks what was handled in the listed mailbox only, the account trimmed and lower-cased', async () => {
    useSettingsStore.setState({ emailAccount: ' Me@QQ.com\u3000' });
    core({ db_get_processed: (a) => (a.account === 'me@qq.com' ? '[[7,2]]' : '[]') });
    show();
    await list();
    expect(callsOf('imap_fetch_emails')[0].username).toBe(' Me@QQ.com\u3000');
    expect(tag('7-2').getAttribute('data-handled')).toBe('true');

    // Another mailbox numbers its own mails: the same keys are new there.
    fireEvent.change(screen.getByTestId('fetch-email-account'), { target: { value: 'other@qq.com' } });
    await list();
    expect(callsOf('db_get_processed')).toEqual([{ account: 'me@qq.com' }, { account: 'other@qq.com' }]);
    expect(tags().filter((t) => t.getAttribute('data-handled') === 'true')).toEqual([]);
    expect(screen.getByTestId('email-count').textContent).toBe('0 个已选');
  });

  it('sends 30 days and no keywords once the range and the keyword text are cleared', async () => {
    core();
    const { container } = show();
    const picker = container.querySelector('.ant-picker-range') as HTMLElement;
    const clear = picker.querySelector('.ant-picker-clear') as HTMLElement;
    expect(clear).toBeTruthy();
    await act(async () => {
      fireEvent.mouseDown(clear);
      fireEvent.mouseUp(clear);
      fireEvent.click(clear);
    });
    expect((picker.querySelector('input') as HTMLInputElement).value).toBe('');
    fireEvent.change(screen.getByTestId('fetch-keywords'), { target: { value: ' ，, ' } });
    await list();
    expect(callsOf('imap_fetch_emails')[0]).toMatchObject({ days: 30, extraKeywords: null });
  });

  it('picks tags in order and shows the selection count while nothing is handled', async () => {
    core();
    show();
    await list();
    expect(screen.getByTestId('email-count').textContent).toBe('0 个已选');
    fireEvent.click(tag('9-3'));
    fireEvent.click(tag('7-1'));
    expect([...useEmailFetchStore.getState().selectedKeys]).toEqual(['9-3', '7-1']);
    expect(screen.getByTestId('email-count').textContent).toBe('2 个已选');
    expect(tag('9-3').className).toContain('blue');
    expect(tag('7-2').className).not.toContain('blue');
    expect((tag('9-3').querySelector('input[type=checkbox]') as HTMLInputElement).checked).toBe(true);
    expect(screen.getByTestId('download-selected').textContent).toContain('下载附件 (2)');
    fireEvent.click(tag('9-3'));
    expect([...useEmailFetchStore.getState().selectedKeys]).toEqual(['7-1']);
  });

  it('keeps the previous list and selection when a listing fails', async () => {
    core();
    show();
    await list();
    fireEvent.click(tag('7-1'));
    core({
      imap_fetch_emails: () => {
        throw '连接 imap.qq.com:993 失败: Connection refused (os error 111)';
      },
    });
    await list();
    await waitFor(() =>
      expect(toasts()).toContain('error: 获取失败: 连接 imap.qq.com:993 失败: Connection refused (os error 111)'),
    );
    expect(useEmailFetchStore.getState().emails).toBe(MAILS);
    expect([...useEmailFetchStore.getState().selectedKeys]).toEqual(['7-1']);
  });

  it('shows the same mails and selection after coming back, but no handled marks', async () => {
    core({ db_get_processed: () => '[[7,2]]' });
    const first = show();
    await list();
    fireEvent.click(tag('7-1'));
    first.unmount();
    show();
    expect(tags()).toHaveLength(3);
    expect(tag('7-2').getAttribute('data-handled')).toBeNull();
    expect(screen.getByTestId('email-count').textContent).toBe('1 个已选');
  });
});

describe('EmailFetchPage download run', () => {
  it('downloads one after another; the second of three failing is reported and the run goes on', async () => {
    const seen: string[] = [];
    let processed = '[]';
    core({
      imap_download_attachment: (a) => {
        seen.push(`${String(a.uid)}-${String(a.attachmentIndex)}`);
        const progress = useEmailFetchStore.getState();
        seen.push(`${progress.phase} ${progress.progressCurrent}/${progress.progressTotal} ${progress.progressLabel}`);
        if (a.attachmentIndex === 2) throw '邮件未找到';
        return `/data/attachments/${a.attachmentIndex === 1 ? 'a.pdf' : 'c.pdf'}`;
      },
      get_file_metadata: (a) => (a.path === '/data/attachments/a.pdf' ? { size: 1536 } : {}),
      db_save_processed: (a) => {
        processed = JSON.stringify(
          (JSON.parse(String(a.keys)) as Array<{ uid: number; att_index: number }>).map((k) => [k.uid, k.att_index]),
        );
        return null;
      },
      db_get_processed: () => processed,
    });
    show();
    await list();
    fireEvent.click(screen.getByTestId('select-all'));
    expect(screen.getByTestId('download-selected').textContent).toContain('下载附件 (3)');
    await act(async () => {
      fireEvent.click(screen.getByTestId('download-selected'));
    });
    await waitFor(() => expect(useEmailFetchStore.getState().recognizing).toBe(false));

    expect(seen).toEqual([
      '7-1',
      'downloading 1/3 a.pdf',
      '7-2',
      'downloading 2/3 b.png',
      '9-3',
      'downloading 3/3 c.pdf',
    ]);
    expect(callsOf('imap_download_attachment')[0]).toEqual({
      host: 'imap.qq.com',
      port: 993,
      username: 'me@qq.com',
      password: 'code',
      uid: 7,
      attachmentIndex: 1,
    });
    const files = useInvoiceFileStore.getState().files;
    expect(files.map((f) => [f.filePath, f.fileName, f.fileSize, f.status, f.errorMessage])).toEqual([
      ['/data/attachments/a.pdf', 'a.pdf', 1536, 'pending', null],
      ['/data/attachments/c.pdf', 'c.pdf', 0, 'pending', null],
    ]);
    expect(Object.keys(files[0])).toEqual([
      'id',
      'filePath',
      'fileName',
      'fileSize',
      'status',
      'errorMessage',
      'createdAt',
      'updatedAt',
    ]);
    expect(files[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(callsOf('db_save_processed')).toEqual([
      { keys: '[{"uid":7,"att_index":1},{"uid":9,"att_index":3}]', account: 'me@qq.com' },
    ]);
    expect(callsOf('db_get_processed')).toEqual([{ account: 'me@qq.com' }, { account: 'me@qq.com' }]);
    await waitFor(() =>
      expect(toasts()).toEqual([
        'success: 找到 2 封邮件，3 个新附件',
        'error: 下载失败 b.png',
        'success: 成功下载 2 个附件',
      ]),
    );
    expect(consoleError.mock.calls.map((c) => c.join(' '))).toEqual(['下载失败 b.png: 邮件未找到']);
    // Downloaded ones turn handled but stay selected; the failed one stays pickable.
    expect(tag('7-1').getAttribute('data-handled')).toBe('true');
    expect(tag('9-3').getAttribute('data-handled')).toBe('true');
    expect(tag('7-2').getAttribute('data-handled')).toBeNull();
    expect(useEmailFetchStore.getState().selectedKeys.size).toBe(3);
    expect(screen.getByTestId('email-count').textContent).toBe('1 个新附件');
    expect(useEmailFetchStore.getState().phase).toBe('idle');
    expect(screen.queryByTestId('email-progress')).toBeNull();
  });

  it('shows the progress card while a download waits', async () => {
    let release: (path: string) => void = () => {};
    core({ imap_download_attachment: () => new Promise((r) => (release = r)) });
    show();
    await list();
    fireEvent.click(tag('9-3'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('download-selected'));
    });
    const card = await screen.findByTestId('email-progress');
    expect(card.textContent).toContain('下载附件 (1/1)');
    expect(card.textContent).toContain('c.pdf');
    expect(card.querySelector('.ant-progress')?.getAttribute('aria-valuenow')).toBe('100');
    expect(screen.getByTestId<HTMLButtonElement>('download-selected').disabled).toBe(true);
    expect(screen.getByTestId<HTMLButtonElement>('select-all').disabled).toBe(true);
    await act(async () => release('/data/attachments/c.pdf'));
    await waitFor(() => expect(screen.queryByTestId('email-progress')).toBeNull());
  });

  it('skips keys whose mail left the list, and says so when none is left', async () => {
    core();
    show();
    await act(async () => {
      useEmailFetchStore.setState({ emails: MAILS, selectedKeys: new Set(['3-1', '9-3', '7-9']) });
    });
    await act(async () => {
      fireEvent.click(screen.getByTestId('download-selected'));
    });
    await waitFor(() => expect(toasts()).toEqual(['success: 成功下载 1 个附件']));
    expect(callsOf('imap_download_attachment').map((a) => `${String(a.uid)}-${String(a.attachmentIndex)}`)).toEqual([
      '9-3',
    ]);

    invoke.mockClear();
    await act(async () => {
      useEmailFetchStore.setState({ selectedKeys: new Set(['3-1']) });
    });
    await act(async () => {
      fireEvent.click(screen.getByTestId('download-selected'));
    });
    await waitFor(() => expect(toasts()).toContain('error: 请选择要下载的附件'));
    expect(invoke).not.toHaveBeenCalled();
    expect(useEmailFetchStore.getState().recognizing).toBe(false);
  });

  it('downloads handled attachments again after 全选 and records their keys again', async () => {
    core({ db_get_processed: () => '[[7,1],[7,2],[9,3]]' });
    show();
    await list();
    expect(screen.getByTestId('email-count').textContent).toBe('0 个新附件');
    fireEvent.click(screen.getByTestId('select-all'));
    await act(async () => {
      fireEvent.click(screen.getByTestId('download-selected'));
    });
    await waitFor(() => expect(toasts()).toContain('success: 成功下载 3 个附件'));
    expect(useInvoiceFileStore.getState().files).toHaveLength(3);
    expect(callsOf('db_save_processed').map((a) => a.keys)).toEqual([
      '[{"uid":7,"att_index":1},{"uid":7,"att_index":2},{"uid":9,"att_index":3}]',
    ]);
  });
});
