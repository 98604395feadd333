import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App } from 'antd';

const fetchMock = vi.hoisted(() => vi.fn());
vi.mock('../../framework/web/http', () => ({ fetch: fetchMock }));
vi.mock('../../framework/web/dialog', () => ({ open: vi.fn() }));
vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));

import { open as openDialog } from '../../framework/web/dialog';
import { invokeCommand } from '../native/invokeCommand';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore, type InvoiceFileRow } from '../store/invoiceFileStore';
import { getGlobalLimiter } from './rateLimiter';
import UploadPage from './UploadPage';
import InvoiceFilesPage from './InvoiceFilesPage';

const invoke = vi.mocked(invokeCommand);
const dialog = vi.mocked(openDialog);

let journal: string[];

function answerFor(number: string) {
  return JSON.stringify({
    invoice_number: number,
    total: '113.00',
    seller_name: `卖方${number}`,
    items: [{ name: '服务费' }, { name: '' }],
  });
}

// The core: sizes, PDF text naming the invoice number, the insert, statuses.
function fakeCore(opts: { failSize?: string[] } = {}) {
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    const path = String(args.path ?? '');
    switch (cmd) {
      case 'get_file_metadata':
        if (opts.failSize?.some((f) => path.endsWith(f))) throw 'No such file or directory (os error 2)';
        return { size: 2048 };
      case 'extract_pdf_text':
        return `发票号码 ${path.replace(/^.*\/|\.pdf$/gi, '')} 价税合计`;
      case 'db_save_invoice_file':
        journal.push(`save ${JSON.parse(String(args.file)).fileName}`);
        return null;
      case 'db_update_invoice_file_status':
        journal.push(`status ${String(args.id)} ${String(args.status)}`);
        return null;
      case 'db_get_invoice_numbers':
        return '[]';
      case 'db_insert_invoice':
        return true;
      default:
        return null;
    }
  });
  fetchMock.mockImplementation(async (_url: string, init: { body: string }) => {
    const text: string = JSON.parse(init.body).messages[0].content;
    const number = /发票号码 (\S+)/.exec(text)?.[1] ?? '';
    journal.push(`ai ${number}`);
    return new Response(JSON.stringify({ choices: [{ message: { content: answerFor(number) } }] }), { status: 200 });
  });
}

function toastTexts(): string[] {
  return [...document.querySelectorAll('.ant-message-notice')].map((n) => n.textContent ?? '');
}

beforeEach(() => {
  vi.resetAllMocks();
  journal = [];
  useSettingsStore.setState({ ...useSettingsStore.getInitialState(), apiKey: 'k' });
  useInvoiceStore.setState(useInvoiceStore.getInitialState());
  useInvoiceFileStore.setState(useInvoiceFileStore.getInitialState());
  getGlobalLimiter().lastRequestTime = 0;
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  document.querySelectorAll('.ant-message').forEach((m) => m.remove());
});

function showUpload() {
  return render(
    <App>
      <UploadPage />
    </App>,
  );
}

function chips(): string[] {
  return screen.queryAllByTestId('chip').map((c) => c.textContent ?? '');
}

// The layout has no boxes under jsdom: give the drop zone the one it has at
// 960 × 640, right of the side menu and below the title.
const ZONE = { left: 224, top: 110, right: 936, bottom: 242 };
const ON_ZONE = { x: 580, y: 176 };

function layOutZone() {
  const { left, top, right, bottom } = ZONE;
  vi.spyOn(screen.getByTestId('drop-zone'), 'getBoundingClientRect').mockReturnValue({
    left,
    top,
    right,
    bottom,
    x: left,
    y: top,
    width: right - left,
    height: bottom - top,
    toJSON: () => ZONE,
  });
}

function dropNatively(paths: string[], point: { x: number; y: number } | null) {
  act(() => {
    window.dispatchEvent(new CustomEvent('kestrix:file-drop', { detail: { paths, ...point } }));
  });
}

describe('UploadPage selection', () => {
  it('appends dialog picks and taken drops; a chip removes its own position', async () => {
    dialog.mockResolvedValueOnce(['/d/a.pdf', '/d/a.pdf']).mockResolvedValueOnce(null).mockRejectedValueOnce('broken');
    showUpload();
    const start = screen.getByTestId('start-recognition');
    expect(start.textContent).toBe('开始识别 (0 个文件)');
    expect(start.hasAttribute('disabled')).toBe(true);

    fireEvent.click(screen.getByTestId('drop-zone'));
    await waitFor(() => expect(chips()).toEqual(['a.pdf', 'a.pdf']));
    expect(dialog).toHaveBeenCalledWith({
      multiple: true,
      filters: [{ name: '发票文件', extensions: ['jpg', 'jpeg', 'png', 'pdf'] }],
    });
    fireEvent.click(screen.getByTestId('drop-zone'));
    fireEvent.click(screen.getByTestId('drop-zone'));
    await act(async () => {});
    expect(chips()).toEqual(['a.pdf', 'a.pdf']);

    layOutZone();
    dropNatively(['C:\\in\\b.BMP', '/d/notes.txt', '/d/c.webp', '/d/e.Pdf'], ON_ZONE);
    expect(chips()).toEqual(['a.pdf', 'a.pdf', 'b.BMP', 'c.webp', 'e.Pdf']);

    fireEvent.click(screen.getAllByTestId('chip-remove')[1]);
    expect(chips()).toEqual(['a.pdf', 'b.BMP', 'c.webp', 'e.Pdf']);
    expect(start.textContent).toBe('开始识别 (4 个文件)');
    expect(start.hasAttribute('disabled')).toBe(false);

    act(() => useSettingsStore.setState({ apiKey: '' }));
    expect(start.hasAttribute('disabled')).toBe(true);
  });

  it.each([
    ['the side menu', { x: 100, y: 176 }],
    ['the title', { x: 300, y: 40 }],
    ['the start button below the zone', { x: 300, y: 290 }],
    ['the zone’s right edge', { x: ZONE.right, y: 176 }],
    ['no known point', null],
  ])('takes nothing dropped on %s, and the same files dropped on the zone', (_where, point) => {
    showUpload();
    layOutZone();
    dropNatively(['/d/a.pdf', '/d/b.png'], point);
    expect(chips()).toEqual([]);
    dropNatively(['/d/a.pdf', '/d/b.png'], { x: ZONE.left, y: ZONE.top });
    expect(chips()).toEqual(['a.pdf', 'b.png']);
  });
});

describe('UploadPage run', () => {
  it('adds rows before recognising, skips a failed size lookup, shows results and the summary', async () => {
    fakeCore({ failSize: ['gone.pdf'] });
    dialog.mockResolvedValueOnce(['/d/0441.pdf', '/d/gone.pdf', '/d/0442.pdf']);
    showUpload();
    fireEvent.click(screen.getByTestId('drop-zone'));
    await waitFor(() => expect(chips()).toHaveLength(3));
    fireEvent.click(screen.getByTestId('start-recognition'));
    await waitFor(() => expect(screen.getByTestId('start-recognition').textContent).toBe('识别中...'));

    await waitFor(() => expect(screen.queryByTestId('results')).not.toBeNull(), { timeout: 10000 });
    const files = useInvoiceFileStore.getState().files;
    expect(files.map((f) => [f.fileName, f.fileSize, f.status])).toEqual([
      ['0441.pdf', 2048, 'success'],
      ['0442.pdf', 2048, 'success'],
    ]);
    // Both rows saved before the first status change or request.
    expect(journal.slice(0, 2)).toEqual(['save 0441.pdf', 'save 0442.pdf']);
    expect(journal.indexOf('ai 0441')).toBeLessThan(journal.indexOf(`status ${files[1].id} processing`));

    const cards = screen.getAllByTestId('result-card');
    expect(cards.map((c) => within(c).getByText(/^044\d$/).textContent)).toEqual(['0441', '0442']);
    expect(cards[0].textContent).toContain('开票日期-');
    expect(cards[0].textContent).toContain('文件0441.pdf');
    expect(cards[0].textContent).toContain('商品明细: 服务费');
    expect(chips()).toEqual([]);
    expect(screen.getByTestId('start-recognition').textContent).toBe('开始识别 (0 个文件)');
    await waitFor(() => expect(toastTexts()).toContain('成功识别 2 张，跳过重复 0 张'));
    expect(toastTexts()).toContain('获取文件信息失败 gone.pdf');
    expect(useInvoiceStore.getState().invoices.map((i) => i.source)).toEqual(['upload', 'upload']);
  });

  it('shows the results in the order stored, not in the order picked', async () => {
    fakeCore();
    // The first file's answer is held until the second's invoice is stored.
    let releaseFirst: () => void = () => {};
    const held = new Promise<void>((r) => (releaseFirst = r));
    const plain = fetchMock.getMockImplementation()!;
    fetchMock.mockImplementation(async (url: string, init: { body: string }) => {
      const response = await plain(url, init);
      if (journal.at(-1) === 'ai 0461') await held;
      return response;
    });
    const insert = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
      const answer = await insert(cmd, args);
      if (cmd === 'db_insert_invoice') setTimeout(releaseFirst, 0);
      return answer;
    });
    dialog.mockResolvedValueOnce(['/d/0461.pdf', '/d/0462.pdf']);
    showUpload();
    fireEvent.click(screen.getByTestId('drop-zone'));
    await waitFor(() => expect(chips()).toHaveLength(2));
    fireEvent.click(screen.getByTestId('start-recognition'));
    await waitFor(() => expect(screen.queryByTestId('results')).not.toBeNull(), { timeout: 10000 });
    const cards = screen.getAllByTestId('result-card');
    expect(cards.map((c) => within(c).getByText(/^046\d$/).textContent)).toEqual(['0462', '0461']);
  });

  it('with every size lookup failing: no rows, the selection stays, no summary', async () => {
    fakeCore({ failSize: ['.pdf'] });
    dialog.mockResolvedValueOnce(['/d/x.pdf']);
    showUpload();
    fireEvent.click(screen.getByTestId('drop-zone'));
    await waitFor(() => expect(chips()).toHaveLength(1));
    fireEvent.click(screen.getByTestId('start-recognition'));
    await waitFor(() => expect(toastTexts()).toContain('获取文件信息失败 x.pdf'));
    await waitFor(() => expect(screen.getByTestId('start-recognition').textContent).toBe('开始识别 (1 个文件)'));
    expect(useInvoiceFileStore.getState().files).toEqual([]);
    expect(fetchMock).not.toHaveBeenCalled();
    expect(toastTexts().some((t) => t.startsWith('成功识别'))).toBe(false);
  });
});

function row(id: string, status: InvoiceFileRow['status'], extra: Partial<InvoiceFileRow> = {}): InvoiceFileRow {
  return {
    id,
    filePath: `/d/${id}.pdf`,
    fileName: `${id}.pdf`,
    fileSize: 1536,
    status,
    errorMessage: status === 'failed' ? '旧的错误' : null,
    createdAt: new Date(2026, 2, 5, 9, 7).getTime(),
    updatedAt: 0,
    ...extra,
  };
}

function showFiles(files: InvoiceFileRow[]) {
  useInvoiceFileStore.setState({ files });
  return render(
    <App>
      <InvoiceFilesPage />
    </App>,
  );
}

function rowOf(id: string): HTMLElement {
  return document.querySelector(`tr[data-row-key="${id}"]`) as HTMLElement;
}

describe('InvoiceFilesPage', () => {
  it('shows the tags, the rows and their actions', () => {
    showFiles([
      row('p1', 'pending'),
      row('f1', 'failed'),
      row('s1', 'success'),
      row('r1', 'processing', { fileSize: 1023 }),
    ]);
    expect(screen.getByText('待处理/失败: 2')).toBeTruthy();
    expect(screen.getByText('已识别: 1')).toBeTruthy();
    expect(screen.getByText('共 4 个文件')).toBeTruthy();
    expect(rowOf('p1').textContent).toContain('1.50 KB');
    expect(rowOf('p1').textContent).toContain('2026-03-05 09:07');
    expect(rowOf('r1').textContent).toContain('1023 B');
    expect(rowOf('f1').textContent).toContain('旧的错误');
    expect(within(rowOf('s1')).queryByText('识别')).toBeNull();
    expect(within(rowOf('r1')).queryByText('识别')).toBeNull();
    expect((rowOf('r1').querySelector('input[type="checkbox"]') as HTMLInputElement).disabled).toBe(true);
    expect(within(rowOf('p1')).getByText('待处理')).toBeTruthy();
    expect(within(rowOf('r1')).getByText('处理中')).toBeTruthy();
  });

  it('shows the empty state', () => {
    showFiles([]);
    expect(screen.getByText('暂无文件')).toBeTruthy();
    expect(screen.getByText('在邮箱获取页面下载发票后，文件会显示在这里')).toBeTruthy();
    expect(screen.getByText('全选待处理').closest('button')!.hasAttribute('disabled')).toBe(true);
    expect(screen.getByText('清空全部').closest('button')!.hasAttribute('disabled')).toBe(true);
  });

  it('batch: selects pending and failed, recognises them one after another with source "email"', async () => {
    fakeCore();
    showFiles([row('0451', 'pending'), row('0452', 'success'), row('0453', 'failed')]);
    fireEvent.click(screen.getByText('全选待处理'));
    expect(screen.getByText('批量识别 (2)')).toBeTruthy();
    fireEvent.click(screen.getByText('批量识别 (2)'));
    await waitFor(() => expect(useInvoiceFileStore.getState().files[2].status).toBe('success'), { timeout: 10000 });
    expect(journal.filter((j) => !j.startsWith('save'))).toEqual([
      'status 0451 processing',
      'ai 0451',
      'status 0451 success',
      'status 0453 processing',
      'ai 0453',
      'status 0453 success',
    ]);
    expect(useInvoiceStore.getState().invoices.map((i) => [i.invoiceNumber, i.source])).toEqual([
      ['0451', 'email'],
      ['0453', 'email'],
    ]);
    // The selection is left as it was.
    expect(screen.getByText('批量识别 (2)')).toBeTruthy();
  });

  it.each([
    ['only successful files', ['s1'], '所选文件都已成功识别'],
    ['a deleted file', ['gone'], '请选择要识别的文件'],
  ])('batch over %s does nothing but its toast', async (_n, tick, toast) => {
    fakeCore();
    showFiles([row('s1', 'success'), row('gone', 'pending')]);
    for (const id of tick) fireEvent.click(rowOf(id).querySelector('input[type="checkbox"]')!);
    if (tick[0] === 'gone') {
      fireEvent.click(within(rowOf('gone')).getByText('删除'));
      await screen.findByText('确认删除？');
      fireEvent.click(document.querySelector('.ant-popconfirm-buttons .ant-btn-primary')!);
      await waitFor(() => expect(rowOf('gone')).toBeNull());
    }
    fireEvent.click(screen.getByText('批量识别 (1)'));
    await waitFor(() => expect(toastTexts()).toContain(toast));
    expect(fetchMock).not.toHaveBeenCalled();
    expect(journal.filter((j) => j.startsWith('status'))).toEqual([]);
  });

  it('without a key each file of a batch says so, and no status changes', async () => {
    fakeCore();
    useSettingsStore.setState({ apiKey: '' });
    showFiles([row('a', 'pending'), row('b', 'failed')]);
    fireEvent.click(screen.getByText('全选待处理'));
    fireEvent.click(screen.getByText('批量识别 (2)'));
    await waitFor(() => expect(toastTexts().filter((t) => t === '请先配置 API Key')).toHaveLength(2));
    expect(journal).toEqual([]);
  });

  it('while one file runs every button waits; "删除" confirms and removes one row', async () => {
    fakeCore();
    let answer: () => void = () => {};
    const plain = fetchMock.getMockImplementation()!;
    fetchMock.mockImplementation(async (url: string, init: { body: string }) => {
      await new Promise<void>((r) => (answer = r));
      return plain(url, init);
    });
    showFiles([row('0471', 'pending'), row('0472', 'failed')]);
    fireEvent.click(
      within(rowOf('0471'))
        .getByText(/识\s?别/)
        .closest('button')!,
    );
    await waitFor(() => expect(journal).toContain('status 0471 processing'));
    const buttons = () => [
      within(rowOf('0472'))
        .getByText(/识\s?别/)
        .closest('button')!,
      within(rowOf('0472'))
        .getByText(/删\s?除/)
        .closest('button')!,
      screen.getByText('全选待处理').closest('button')!,
      screen.getByText('清空全部').closest('button')!,
    ];
    await waitFor(() => expect(buttons().every((b) => b.hasAttribute('disabled'))).toBe(true));
    // The running row is "processing" now, which offers no "识别" button.
    expect(within(rowOf('0471')).queryByText(/识\s?别/)).toBeNull();
    await waitFor(() => expect(fetchMock).toHaveBeenCalled());
    answer();
    await waitFor(() => expect(buttons().every((b) => !b.hasAttribute('disabled'))).toBe(true));
    expect(within(rowOf('0471')).queryByText(/识\s?别/)).toBeNull();

    fireEvent.click(within(rowOf('0472')).getByText(/删\s?除/));
    expect(await screen.findByText('确认删除？')).toBeTruthy();
    fireEvent.click(document.querySelector('.ant-popconfirm-buttons .ant-btn-primary')!);
    await waitFor(() => expect(toastTexts()).toContain('文件已删除'));
    expect(invoke).toHaveBeenCalledWith('db_delete_invoice_file', { id: '0472' });
    expect(useInvoiceFileStore.getState().files.map((f) => f.id)).toEqual(['0471']);
  });

  it('"清空全部" deletes file by file and empties the selection', async () => {
    fakeCore();
    showFiles([row('a', 'pending'), row('b', 'failed')]);
    fireEvent.click(screen.getByText('全选待处理'));
    fireEvent.click(screen.getByText('清空全部'));
    expect(await screen.findByText('确认清空所有文件？')).toBeTruthy();
    fireEvent.click(document.querySelector('.ant-popconfirm-buttons .ant-btn-primary')!);
    await waitFor(() => expect(toastTexts()).toContain('已清空所有文件'));
    expect(invoke.mock.calls.filter((c) => c[0] === 'db_delete_invoice_file').map((c) => c[1])).toEqual([
      { id: 'a' },
      { id: 'b' },
    ]);
    expect(useInvoiceFileStore.getState().files).toEqual([]);
    expect(screen.getByText('批量识别 (0)')).toBeTruthy();
  });
});
