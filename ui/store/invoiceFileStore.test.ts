import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand } from '../native/invokeCommand';
import { newPendingFileRow, useInvoiceFileStore, type InvoiceFileRow } from './invoiceFileStore';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));

const invoke = vi.mocked(invokeCommand);

function fileRow(id: string, over: Partial<InvoiceFileRow> = {}): InvoiceFileRow {
  return {
    id,
    filePath: `/home/u/${id}.pdf`,
    fileName: `${id}.pdf`,
    fileSize: 1024,
    status: 'pending',
    errorMessage: null,
    createdAt: 1000,
    updatedAt: 1000,
    ...over,
  };
}

beforeEach(() => {
  useInvoiceFileStore.setState(useInvoiceFileStore.getInitialState(), true);
  invoke.mockReset();
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('loadFiles', () => {
  it('starts empty and not loading', () => {
    const s = useInvoiceFileStore.getState();
    expect(s.files).toEqual([]);
    expect(s.loading).toBe(false);
  });

  it('shows the spinner while loading and replaces the list unchanged', async () => {
    let answer!: (t: string) => void;
    invoke.mockReturnValueOnce(new Promise<string>((res) => (answer = res)));
    useInvoiceFileStore.setState({ files: [fileRow('stale')] });
    const done = useInvoiceFileStore.getState().loadFiles();
    expect(useInvoiceFileStore.getState().loading).toBe(true);
    const rows = [fileRow('b', { createdAt: 2 }), fileRow('a', { status: 'failed', errorMessage: 'x' })];
    answer(JSON.stringify(rows));
    await done;
    expect(invoke).toHaveBeenCalledWith('db_get_invoice_files');
    expect(useInvoiceFileStore.getState().files).toEqual(rows);
    expect(useInvoiceFileStore.getState().loading).toBe(false);
  });

  it.each([
    ['the command rejects', () => invoke.mockRejectedValueOnce('no such table: invoice_files')],
    ['the answer is not JSON', () => invoke.mockResolvedValueOnce('[{')],
    ['the answer is not a list', () => invoke.mockResolvedValueOnce('{}')],
  ])('clears the spinner, keeps the list and logs nothing when %s', async (_l, arrange) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    useInvoiceFileStore.setState({ files: [fileRow('kept')] });
    arrange();
    await expect(useInvoiceFileStore.getState().loadFiles()).resolves.toBeUndefined();
    expect(useInvoiceFileStore.getState().files.map((f) => f.id)).toEqual(['kept']);
    expect(useInvoiceFileStore.getState().loading).toBe(false);
    expect(error).not.toHaveBeenCalled();
  });
});

describe('addFiles', () => {
  it('lists the rows at once and saves them one after another in order', async () => {
    const pending: Array<() => void> = [];
    invoke.mockImplementation(() => new Promise((res) => pending.push(() => res(null))));
    useInvoiceFileStore.setState({ files: [fileRow('old')] });
    const rows = [fileRow('r1'), fileRow('r2')];
    const done = useInvoiceFileStore.getState().addFiles(rows);
    expect(useInvoiceFileStore.getState().files.map((f) => f.id)).toEqual(['old', 'r1', 'r2']);
    // The second save waits for the first.
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(1));
    expect(invoke).toHaveBeenLastCalledWith('db_save_invoice_file', { file: JSON.stringify(rows[0]) });
    pending[0]();
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledTimes(2));
    expect(invoke).toHaveBeenLastCalledWith('db_save_invoice_file', { file: JSON.stringify(rows[1]) });
    pending[1]();
    await done;
  });

  it('sends each row with its keys in the order the caller built them', async () => {
    invoke.mockResolvedValue(null);
    const row = {
      id: 'x',
      fileName: 'x.pdf',
      filePath: '/x.pdf',
      fileSize: 1,
      status: 'pending',
      errorMessage: null,
      createdAt: 1,
      updatedAt: 1,
    } as InvoiceFileRow;
    await useInvoiceFileStore.getState().addFiles([row]);
    const text = (invoke.mock.calls[0][1] as { file: string }).file;
    expect(Object.keys(JSON.parse(text))).toEqual(Object.keys(row));
  });

  it('stops at the first failed save, logs once and keeps every row listed', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValueOnce('UNIQUE constraint failed');
    const rows = [fileRow('r1'), fileRow('r2'), fileRow('r3')];
    await expect(useInvoiceFileStore.getState().addFiles(rows)).resolves.toBeUndefined();
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith('保存发票文件失败:', 'UNIQUE constraint failed');
    expect(useInvoiceFileStore.getState().files.map((f) => f.id)).toEqual(['r1', 'r2', 'r3']);
  });
});

describe('updateStatus', () => {
  it.each([
    ['a message', 'AI 超时', 'AI 超时'],
    ['an empty message', '', null],
    ['no message', undefined, null],
  ])('with %s changes memory first and sends the same error message', async (_l, message, expected) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    vi.setSystemTime(new Date(1_700_000_000_000));
    let answer!: () => void;
    invoke.mockReturnValueOnce(new Promise((res) => (answer = () => res(null))));
    useInvoiceFileStore.setState({ files: [fileRow('a'), fileRow('b')] });
    const done = useInvoiceFileStore.getState().updateStatus('a', 'failed', message);
    const [a, b] = useInvoiceFileStore.getState().files;
    expect(a).toEqual({ ...fileRow('a'), status: 'failed', errorMessage: expected, updatedAt: 1_700_000_000_000 });
    expect(b).toEqual(fileRow('b'));
    expect(invoke).toHaveBeenCalledWith('db_update_invoice_file_status', {
      id: 'a',
      status: 'failed',
      errorMessage: expected,
    });
    answer();
    await done;
  });

  it('logs a failure and keeps the new status', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValueOnce('disk I/O error');
    useInvoiceFileStore.setState({ files: [fileRow('a')] });
    await expect(useInvoiceFileStore.getState().updateStatus('a', 'success')).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('更新发票文件状态失败:', 'disk I/O error');
    expect(useInvoiceFileStore.getState().files[0].status).toBe('success');
  });

  it('of a row not in memory still sends the command', async () => {
    invoke.mockResolvedValueOnce(null);
    useInvoiceFileStore.setState({ files: [fileRow('a')] });
    await useInvoiceFileStore.getState().updateStatus('zz', 'processing');
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(useInvoiceFileStore.getState().files).toEqual([fileRow('a')]);
  });
});

describe('deleteFile', () => {
  it('removes from memory before sending the command', async () => {
    let seen: string[] = [];
    invoke.mockImplementationOnce(async () => {
      seen = useInvoiceFileStore.getState().files.map((f) => f.id);
      return null;
    });
    useInvoiceFileStore.setState({ files: [fileRow('a'), fileRow('b')] });
    await useInvoiceFileStore.getState().deleteFile('a');
    expect(seen).toEqual(['b']);
    expect(invoke).toHaveBeenCalledWith('db_delete_invoice_file', { id: 'a' });
  });

  it('of an unknown id still sends the command', async () => {
    invoke.mockResolvedValueOnce(null);
    await useInvoiceFileStore.getState().deleteFile('nope');
    expect(invoke).toHaveBeenCalledWith('db_delete_invoice_file', { id: 'nope' });
  });

  it('logs a failure and the row stays removed', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValueOnce('database is locked');
    useInvoiceFileStore.setState({ files: [fileRow('a')] });
    await expect(useInvoiceFileStore.getState().deleteFile('a')).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('删除发票文件失败:', 'database is locked');
    expect(useInvoiceFileStore.getState().files).toEqual([]);
  });
});

describe('newPendingFileRow', () => {
  it.each([
    ['a number', 4321, 4321],
    ['zero', 0, 0],
    ['none', undefined, 0],
    ['null', null, 0],
    ['a text', '4321', 0],
  ])('takes %s as size %d', (_what, size, expected) => {
    expect(newPendingFileRow('/p/a.pdf', 'a.pdf', size).fileSize).toBe(expected);
  });

  it('is pending, without error, with a new UUID and the current time, keys in the order the core writes them', () => {
    vi.useFakeTimers({ now: 1_760_000_000_123 });
    const row = newPendingFileRow('C:\\发票\\b.png', 'b.png', 10);
    expect(row).toEqual({
      id: row.id,
      filePath: 'C:\\发票\\b.png',
      fileName: 'b.png',
      fileSize: 10,
      status: 'pending',
      errorMessage: null,
      createdAt: 1_760_000_000_123,
      updatedAt: 1_760_000_000_123,
    });
    expect(Object.keys(row)).toEqual([
      'id',
      'filePath',
      'fileName',
      'fileSize',
      'status',
      'errorMessage',
      'createdAt',
      'updatedAt',
    ]);
    expect(row.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newPendingFileRow('/p/a.pdf', 'a.pdf', 0).id).not.toBe(row.id);
  });
});
