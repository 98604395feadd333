import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const fetchMock = vi.hoisted(() => vi.fn());
vi.mock('../../framework/web/http', () => ({ fetch: fetchMock }));
vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));

import { invokeCommand } from '../native/invokeCommand';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore, type InvoiceFileRow } from '../store/invoiceFileStore';
import { getGlobalLimiter } from './rateLimiter';
import {
  newUploadRun,
  recognizeInvoiceFile,
  type RecognitionSettings,
  type Toasts,
  type UploadRun,
  type Variant,
} from './recognizeInvoiceFile';
import { INVOICE_PROMPT } from './invoicePrompt';

const invoke = vi.mocked(invokeCommand);

const SETTINGS: RecognitionSettings = {
  apiKey: 'key-1',
  textModel: 'glm-4.7-flash',
  visionModel: 'glm-4.6v-flash',
  buyerName: '',
  buyerTaxId: '',
};

const ANSWER = {
  invoice_number: '04400001',
  invoice_date: '2026年03月02日',
  amount: '100.00',
  tax: '13.00',
  total: '113.00',
  seller_name: '甲公司',
  seller_tax_id: '91110000AAAA',
  buyer_name: '乙公司',
  buyer_tax_id: '91310000BBBB',
  remarks: null,
};

const PDF_TEXT = '电子发票（增值税专用发票） 发票号码 04400001';

function completion(content: string): Response {
  return new Response(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }), {
    status: 200,
    headers: { 'Content-Type': 'application/json' },
  });
}

function failure(status: number, message: string): Response {
  return new Response(JSON.stringify({ error: { message } }), { status });
}

interface Outcome {
  statuses: Array<[string, string | null]>;
  toast: [keyof Toasts, string] | null;
  /** The record's `source` when one was sent to the core. */
  stored?: 'upload' | 'email';
  /** The failed path's error log (upload variant only). */
  errorLog?: boolean;
}

interface Case {
  name: string;
  path?: string;
  text?: string;
  pdfError?: string;
  ai?: () => Response;
  /** Fake timers and this much time passed for the client's own waits. */
  advanceMs?: number;
  insert?: boolean;
  known?: string[];
  settings?: Partial<RecognitionSettings>;
  requests: number;
  upload: Outcome | 'skip';
  fileList: Outcome;
}

const P = (s: string): [string, null] => [s, null];
const F = (m: string): [string, string] => ['failed', m];

const CASES: Case[] = [
  {
    name: 'stored',
    ai: () => completion(JSON.stringify(ANSWER)),
    insert: true,
    requests: 1,
    upload: { statuses: [P('processing'), P('success')], toast: ['success', 'a.pdf 识别成功'], stored: 'upload' },
    fileList: { statuses: [P('processing'), P('success')], toast: ['success', 'a.pdf 识别成功'], stored: 'email' },
  },
  {
    name: 'duplicate number',
    ai: () => completion(JSON.stringify(ANSWER)),
    known: ['04400001'],
    requests: 1,
    upload: { statuses: [P('processing'), P('success')], toast: ['info', '04400001 已存在，跳过'] },
    fileList: { statuses: [P('processing'), P('success')], toast: ['info', '04400001 已存在于明细表中'] },
  },
  {
    name: 'refused by addInvoice',
    ai: () => completion(JSON.stringify(ANSWER)),
    insert: false,
    requests: 1,
    upload: { statuses: [P('processing'), P('success')], toast: ['info', 'a.pdf 已存在于明细表中'], stored: 'upload' },
    fileList: { statuses: [P('processing'), P('success')], toast: ['info', 'a.pdf 已存在于明细表中'], stored: 'email' },
  },
  {
    name: 'scan: 9 characters after trimming',
    text: ' \n\u3000一二三四五六七八九\u3000\t',
    requests: 0,
    upload: {
      statuses: [P('processing'), F('文件无法提取文本（可能是扫描件）')],
      toast: ['warning', 'a.pdf 无法提取文本'],
    },
    fileList: { statuses: [P('processing'), F('文件无法提取文本')], toast: null },
  },
  {
    name: 'text of 10 characters goes to the service',
    text: '\u3000一二三四五六七八九十\n',
    ai: () => completion(JSON.stringify(ANSWER)),
    insert: true,
    requests: 1,
    upload: { statuses: [P('processing'), P('success')], toast: ['success', 'a.pdf 识别成功'], stored: 'upload' },
    fileList: { statuses: [P('processing'), P('success')], toast: ['success', 'a.pdf 识别成功'], stored: 'email' },
  },
  {
    name: 'a byte-order mark and 9 characters are 10: they go to the service',
    text: '\ufeff一二三四五六七八九\u3000',
    ai: () => completion(JSON.stringify(ANSWER)),
    insert: true,
    requests: 1,
    upload: { statuses: [P('processing'), P('success')], toast: ['success', 'a.pdf 识别成功'], stored: 'upload' },
    fileList: { statuses: [P('processing'), P('success')], toast: ['success', 'a.pdf 识别成功'], stored: 'email' },
  },
  {
    name: '400 on the text road',
    ai: () => failure(400, '文件内容异常'),
    requests: 1,
    upload: {
      statuses: [P('processing'), F('[400] 文件内容异常')],
      toast: ['error', 'a.pdf: 图片太大或格式不支持'],
      errorLog: true,
    },
    fileList: { statuses: [P('processing'), F('[400] 文件内容异常')], toast: ['error', 'a.pdf: 图片太大或格式不支持'] },
  },
  {
    name: '429 after the client gave up, N from the limiter',
    ai: () => new Response('', { status: 429 }),
    advanceMs: 378_000,
    requests: 7,
    upload: {
      statuses: [P('processing'), F('[429] 请求过于频繁，等待 384s 后重试 (第 7/7 次)')],
      toast: ['error', 'a.pdf: 请求过于频繁，等待 2 秒后自动重试'],
      errorLog: true,
    },
    fileList: {
      statuses: [P('processing'), F('[429] 请求过于频繁，等待 384s 后重试 (第 7/7 次)')],
      toast: ['error', 'a.pdf: 请求过于频繁，等待 2 秒后自动重试'],
    },
  },
  {
    name: 'other failure of the service',
    ai: () => failure(500, '服务内部错误'),
    requests: 1,
    upload: {
      statuses: [P('processing'), F('[500] 服务内部错误')],
      toast: ['error', 'a.pdf 识别失败: [500] 服务内部错误'],
      errorLog: true,
    },
    fileList: {
      statuses: [P('processing'), F('[500] 服务内部错误')],
      toast: ['error', 'a.pdf 识别失败: [500] 服务内部错误'],
    },
  },
  {
    name: 'a rejected command (the core\u2019s text)',
    pdfError: 'No such file or directory (os error 2)',
    requests: 0,
    upload: {
      statuses: [P('processing'), F('No such file or directory (os error 2)')],
      toast: ['error', 'a.pdf 识别失败: No such file or directory (os error 2)'],
      errorLog: true,
    },
    fileList: {
      statuses: [P('processing'), F('No such file or directory (os error 2)')],
      toast: ['error', 'a.pdf 识别失败: No such file or directory (os error 2)'],
    },
  },
  {
    name: 'answer without a usable field',
    ai: () => completion('抱歉，我无法识别这张图片。'),
    requests: 1,
    upload: {
      statuses: [P('processing'), F('未识别到发票信息')],
      toast: ['error', 'a.pdf 识别失败: 未识别到发票信息'],
      errorLog: true,
    },
    fileList: {
      statuses: [P('processing'), F('未识别到发票信息')],
      toast: ['error', 'a.pdf 识别失败: 未识别到发票信息'],
    },
  },
  {
    name: 'missing key',
    settings: { apiKey: '' },
    requests: 0,
    upload: 'skip',
    fileList: { statuses: [], toast: ['error', '请先配置 API Key'] },
  },
];

let statusCalls: Array<[string, string | null]>;
let inserted: Array<Record<string, unknown>>;
let errors: ReturnType<typeof vi.spyOn>;
let logs: ReturnType<typeof vi.spyOn>;

function fakeCore(c: Partial<Case>) {
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    switch (cmd) {
      case 'extract_pdf_text':
        if (c.pdfError) throw c.pdfError;
        return c.text ?? PDF_TEXT;
      case 'read_file_base64':
        return 'iVBORw0KGgo=';
      case 'db_get_invoice_numbers':
        return JSON.stringify(c.known ?? []);
      case 'db_insert_invoice':
        inserted.push(JSON.parse(String(args.invoice)) as Record<string, unknown>);
        return c.insert ?? true;
      case 'db_update_invoice_file_status':
        statusCalls.push([String(args.status), (args.errorMessage as string | null) ?? null]);
        return null;
      default:
        return null;
    }
  });
}

function toastRecorder() {
  const shown: Array<[keyof Toasts, string]> = [];
  const toast: Toasts = {
    success: (t) => shown.push(['success', t]),
    info: (t) => shown.push(['info', t]),
    warning: (t) => shown.push(['warning', t]),
    error: (t) => shown.push(['error', t]),
  };
  return { toast, shown };
}

const FILE: Pick<InvoiceFileRow, 'id' | 'filePath' | 'fileName'> = {
  id: 'f1',
  filePath: '/home/u/发票/a.pdf',
  fileName: 'a.pdf',
};

beforeEach(() => {
  vi.resetAllMocks();
  statusCalls = [];
  inserted = [];
  useInvoiceStore.setState(useInvoiceStore.getInitialState());
  useInvoiceFileStore.setState(useInvoiceFileStore.getInitialState());
  useInvoiceFileStore.setState({
    files: [{ ...FILE, fileSize: 1, status: 'pending', errorMessage: null, createdAt: 1, updatedAt: 1 }],
  });
  getGlobalLimiter().lastRequestTime = 0;
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
  logs = vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function runCase(c: Case, kind: 'upload' | 'fileList') {
  fakeCore(c);
  const settings = { ...SETTINGS, ...c.settings };
  let calls = 0;
  fetchMock.mockImplementation(async () => {
    calls += 1;
    // Another file has just started when the client gives up.
    if (c.advanceMs && calls === 7) getGlobalLimiter().lastRequestTime = Date.now() - 1100;
    return c.ai!();
  });
  const { toast, shown } = toastRecorder();
  const running: string[] = [];
  let run: UploadRun | null = null;
  let variant: Variant;
  if (kind === 'upload') {
    run = newUploadRun(settings, new Set(c.known ?? []));
    variant = { kind, run };
  } else {
    variant = { kind, running: { add: (id) => running.push(`+${id}`), delete: (id) => running.push(`-${id}`) } };
  }
  if (c.advanceMs) vi.useFakeTimers({ shouldAdvanceTime: true });
  const done = recognizeInvoiceFile({ file: { ...FILE, filePath: c.path ?? FILE.filePath }, settings, variant, toast });
  if (c.advanceMs) await vi.advanceTimersByTimeAsync(c.advanceMs + 1000);
  await done;
  return { shown, running, run, settings };
}

describe('recognizeInvoiceFile outcomes', () => {
  for (const c of CASES) {
    for (const kind of ['upload', 'fileList'] as const) {
      const want = c[kind];
      if (want === 'skip') continue;
      it(`${kind}: ${c.name}`, async () => {
        const before = Date.now();
        const { shown, running, run } = await runCase(c, kind);
        const after = Date.now();

        expect(statusCalls).toEqual(want.statuses);
        expect(useInvoiceFileStore.getState().files[0].status).toBe(
          want.statuses.length > 0 ? want.statuses.at(-1)![0] : 'pending',
        );
        expect(shown).toEqual(want.toast ? [want.toast] : []);
        expect(fetchMock).toHaveBeenCalledTimes(c.requests);

        if (want.stored) {
          expect(inserted).toHaveLength(1);
          const record = inserted[0];
          expect(record.source).toBe(want.stored);
          expect(record.invoiceNumber).toBe('04400001');
          expect(record.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
          expect(record.recognizedAt as number).toBeGreaterThanOrEqual(before);
          expect(record.recognizedAt as number).toBeLessThanOrEqual(after);
        } else {
          expect(inserted).toEqual([]);
        }
        const kept = useInvoiceStore.getState().invoices;
        expect(kept).toHaveLength(want.stored && c.insert !== false ? 1 : 0);

        if (run) {
          expect(run.stored.map((i) => i.invoiceNumber)).toEqual(want.toast?.[0] === 'success' ? ['04400001'] : []);
          expect(run.skippedDuplicates).toBe(c.known ? 1 : 0);
          if (want.toast?.[0] === 'success') expect(run.knownNumbers.has('04400001')).toBe(true);
        } else if (c.settings?.apiKey === '') {
          expect(running).toEqual([]);
        } else {
          expect(running).toEqual(['+f1', '-f1']);
        }

        const failedLog = errors.mock.calls.find((a: unknown[]) => a[0] === `[发票识别] a.pdf failed:`);
        expect(!!failedLog).toBe(!!want.errorLog);
        if (c.requests > 0) {
          const prefix = kind === 'upload' ? '[发票识别] ' : '[重试识别] ';
          expect(logs).toHaveBeenCalledWith(`${prefix}a.pdf → PDF文本 → glm-4.7-flash`);
        }
      });
    }
  }

  it('sends the untrimmed text with the prompt, and takes the image road for other names', async () => {
    const text = '\u3000一二三四五六七八九十\n';
    fakeCore({ text });
    fetchMock.mockImplementation(async () => completion(JSON.stringify(ANSWER)));
    const { toast } = toastRecorder();
    await recognizeInvoiceFile({
      file: FILE,
      settings: SETTINGS,
      variant: { kind: 'upload', run: newUploadRun(SETTINGS, new Set()) },
      toast,
    });
    const body = JSON.parse((fetchMock.mock.calls[0][1] as { body: string }).body);
    expect(body.messages[0].content).toBe(`${INVOICE_PROMPT}\n\n${text}`);

    fetchMock.mockClear();
    getGlobalLimiter().lastRequestTime = 0;
    const gif = { ...FILE, filePath: '/m/scan.GIF', fileName: 'scan.GIF' };
    await recognizeInvoiceFile({
      file: gif,
      settings: SETTINGS,
      variant: { kind: 'upload', run: newUploadRun(SETTINGS, new Set()) },
      toast,
    });
    const image = JSON.parse((fetchMock.mock.calls[0][1] as { body: string }).body);
    expect(image.model).toBe('glm-4.6v-flash');
    expect(image.messages[0].content[0].image_url.url).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(logs).toHaveBeenCalledWith('[发票识别] scan.GIF → 图片 → glm-4.6v-flash');
    expect(invoke).toHaveBeenCalledWith('read_file_base64', { path: '/m/scan.GIF' });
  });

  it('a failed file loses its old message when it becomes "processing"', async () => {
    useInvoiceFileStore.setState({
      files: [{ ...FILE, fileSize: 1, status: 'failed', errorMessage: 'old', createdAt: 1, updatedAt: 1 }],
    });
    fakeCore({});
    let seen: string | null | undefined;
    fetchMock.mockImplementation(async () => {
      seen = useInvoiceFileStore.getState().files[0].errorMessage;
      return completion(JSON.stringify(ANSWER));
    });
    await recognizeInvoiceFile({
      file: FILE,
      settings: SETTINGS,
      variant: { kind: 'fileList', running: new Set() },
      toast: toastRecorder().toast,
    });
    expect(seen).toBeNull();
  });
});

describe('recognizeInvoiceFile, first steps', () => {
  it.each([
    ['upload', null],
    ['fileList', 'processing'],
  ] as const)('%s: status while the limiter turn is still ahead is %s', async (kind, whileWaiting) => {
    fakeCore({});
    fetchMock.mockImplementation(async () => completion(JSON.stringify(ANSWER)));
    vi.useFakeTimers({ shouldAdvanceTime: false });
    getGlobalLimiter().lastRequestTime = Date.now();
    const variant: Variant =
      kind === 'upload' ? { kind, run: newUploadRun(SETTINGS, new Set()) } : { kind, running: new Set() };
    const done = recognizeInvoiceFile({ file: FILE, settings: SETTINGS, variant, toast: toastRecorder().toast });
    await vi.advanceTimersByTimeAsync(2900);
    expect(statusCalls.map((s) => s[0])).toEqual(whileWaiting ? [whileWaiting] : []);
    expect(fetchMock).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(statusCalls.map((s) => s[0])).toEqual(['processing', 'success']);
  });

  it('overlapping files of one run share the known numbers: the second is skipped', async () => {
    fakeCore({});
    fetchMock.mockImplementation(async () => completion(JSON.stringify(ANSWER)));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const run = newUploadRun(SETTINGS, new Set());
    const { toast, shown } = toastRecorder();
    const a = recognizeInvoiceFile({ file: FILE, settings: SETTINGS, variant: { kind: 'upload', run }, toast });
    const b = recognizeInvoiceFile({
      file: { ...FILE, id: 'f2', fileName: 'b.pdf' },
      settings: SETTINGS,
      variant: { kind: 'upload', run },
      toast,
    });
    await vi.advanceTimersByTimeAsync(3500);
    await Promise.all([a, b]);
    expect(shown).toEqual([
      ['success', 'a.pdf 识别成功'],
      ['info', '04400001 已存在，跳过'],
    ]);
    expect(run.stored).toHaveLength(1);
    expect(run.skippedDuplicates).toBe(1);
    expect(inserted).toHaveLength(1);
  });
});
