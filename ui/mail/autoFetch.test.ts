import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';

const fetchMock = vi.hoisted(() => vi.fn());
const order = vi.hoisted(() => [] as string[]);
const limiterRates = vi.hoisted(() => [] as number[]);
vi.mock('../../framework/web/http', () => ({ fetch: fetchMock }));
vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../framework/web/store', () => ({
  Store: { load: vi.fn(() => Promise.reject('no store in this test')) },
}));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: vi.fn(() => Promise.resolve(null)),
  setSecret: vi.fn(() => Promise.resolve()),
  deleteSecret: vi.fn(() => Promise.resolve()),
}));
// The limiter's spacing is its own module's business; here only the turn's
// place in the sequence matters.
vi.mock('../recognition/rateLimiter', async (original) => ({
  ...(await original<typeof import('../recognition/rateLimiter')>()),
  getGlobalLimiter: (rate: number) => {
    limiterRates.push(rate);
    return { acquire: async () => void order.push('turn') };
  },
}));

import { invokeCommand } from '../native/invokeCommand';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore, type Invoice } from '../store/invoiceStore';
import { runAutoFetch, utcDay } from './autoFetch';
import type { EmailInfo } from './mailRecords';

const invoke = vi.mocked(invokeCommand);

type Handler = (args: Record<string, unknown>) => unknown;

const PDF_TEXT = '电子发票 发票号码 12345678 金额 100.00';

function pdf(index: number, filename: string) {
  return { index, filename, content_type: 'application/pdf', size: 1000 };
}

function answer(fields: Record<string, unknown>): Response {
  const content = JSON.stringify(fields);
  return new Response(JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] }), { status: 200 });
}

function answerWith(body: unknown): Response {
  return new Response(JSON.stringify(body), { status: 200 });
}

/** The core: a table of commands, every call noted in `order`. */
function core(overrides: Record<string, Handler>) {
  const table: Record<string, Handler> = {
    imap_fetch_emails: () => [],
    db_get_processed: () => '[]',
    db_get_invoice_numbers: () => '[]',
    imap_download_attachment: (a) => `/data/attachments/${String(a.uid)}-${String(a.attachmentIndex)}.pdf`,
    extract_pdf_text: () => PDF_TEXT,
    read_file_base64: () => 'QUJD',
    db_insert_invoice: () => true,
    db_save_processed: () => null,
    ...overrides,
  };
  invoke.mockImplementation(async (cmd: string, args: Record<string, unknown> = {}) => {
    order.push(
      cmd === 'imap_download_attachment' ? `download ${String(args.uid)}-${String(args.attachmentIndex)}` : cmd,
    );
    const handler = table[cmd];
    if (!handler) throw `unexpected ${cmd}`;
    return handler(args);
  });
}

function callsOf(cmd: string): Record<string, unknown>[] {
  return invoke.mock.calls.filter((c) => c[0] === cmd).map((c) => c[1] ?? {});
}

function savedKeys(): unknown[] {
  return callsOf('db_save_processed').map((a) => JSON.parse(String(a.keys)));
}

function configure(overrides: Partial<ReturnType<typeof useSettingsStore.getState>> = {}) {
  useSettingsStore.setState({
    apiKey: 'key-1',
    emailType: 'qq',
    emailAccount: 'me@qq.com',
    emailPassword: 'secret',
    lastAutoFetchDate: '',
    ...overrides,
  });
}

let log: MockInstance<typeof console.log>;
let error: MockInstance<typeof console.error>;

beforeEach(() => {
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
  useInvoiceStore.setState(useInvoiceStore.getInitialState(), true);
  invoke.mockReset();
  fetchMock.mockReset();
  order.length = 0;
  limiterRates.length = 0;
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
  error = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  log.mockRestore();
  error.mockRestore();
});

function logLines(): string[] {
  return log.mock.calls.map((c) => c.join(' '));
}

function errorLines(): string[] {
  return error.mock.calls.map((c) => c.map((v) => (v instanceof Error ? v.message : String(v))).join(' '));
}

describe('runAutoFetch start checks', () => {
  it('runs at 07:30 and again at 09:00 China time on one local day, the UTC day having changed at 08:00', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    configure();
    core({});
    vi.setSystemTime(new Date('2026-03-05T07:30:00+08:00'));
    await runAutoFetch();
    expect(useSettingsStore.getState().lastAutoFetchDate).toBe('2026-03-04');
    vi.setSystemTime(new Date('2026-03-05T09:00:00+08:00'));
    await runAutoFetch();
    expect(useSettingsStore.getState().lastAutoFetchDate).toBe('2026-03-05');
    // A third start later that UTC day lists nothing.
    vi.setSystemTime(new Date('2026-03-05T23:59:00+08:00'));
    await runAutoFetch();
    expect(callsOf('imap_fetch_emails')).toHaveLength(2);
    expect(callsOf('imap_fetch_emails')[0]).toEqual({
      host: 'imap.qq.com',
      port: 993,
      username: 'me@qq.com',
      password: 'secret',
      days: 30,
    });
  });

  it.each([
    ['the password', { emailPassword: '' }],
    ['the account', { emailAccount: '' }],
    ['the AI key', { apiKey: '' }],
  ])('does nothing and writes no day without %s', async (_, missing) => {
    configure(missing);
    core({});
    const setDay = vi.spyOn(useSettingsStore.getState(), 'setLastAutoFetchDate');
    await runAutoFetch();
    expect(useSettingsStore.getState().lastAutoFetchDate).toBe('');
    expect(setDay).not.toHaveBeenCalled();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('writes the day and lists nothing for a provider without a preset', async () => {
    configure({ emailType: 'yahoo' });
    core({});
    await runAutoFetch();
    expect(useSettingsStore.getState().lastAutoFetchDate).toBe(utcDay());
    expect(invoke).not.toHaveBeenCalled();
    expect(log).not.toHaveBeenCalled();
  });

  it('writes the day before the listing is sent, and keeps it after a failed listing', async () => {
    configure();
    let dayAtListing = '';
    core({
      imap_fetch_emails: () => {
        dayAtListing = useSettingsStore.getState().lastAutoFetchDate;
        throw '登录失败: [AUTHENTICATIONFAILED] Authentication failed.';
      },
    });
    await expect(runAutoFetch()).resolves.toBeUndefined();
    expect(dayAtListing).toBe(utcDay());
    expect(errorLines()).toEqual(['[自动获取] 失败: 登录失败: [AUTHENTICATIONFAILED] Authentication failed.']);
    expect(callsOf('db_get_processed')).toHaveLength(0);
  });

  it('ends silently after one listing of an empty mailbox, and when every attachment is handled', async () => {
    configure();
    core({});
    await runAutoFetch();
    expect(order).toEqual(['imap_fetch_emails']);

    configure();
    order.length = 0;
    core({
      imap_fetch_emails: () => [{ uid: 3, subject: '发票', from: '', date: '', attachments: [pdf(1, 'a.pdf')] }],
      db_get_processed: () => '[[3,1]]',
    });
    await runAutoFetch();
    expect(order).toEqual(['imap_fetch_emails', 'db_get_processed']);
    expect(log).not.toHaveBeenCalled();
  });
});

describe('runAutoFetch run', () => {
  const MAILS: EmailInfo[] = [
    { uid: 10, subject: '发票 A', from: 'a@x', date: '', attachments: [pdf(1, 'a.pdf'), pdf(2, 'old.pdf')] },
    {
      uid: 11,
      subject: 'invoice',
      from: 'b@x',
      date: '',
      attachments: [
        { index: 1, filename: 'photo.PNG', content_type: 'image/png', size: 5 },
        { index: 2, filename: 'scan.pdf', content_type: 'application/pdf', size: 5 },
        // Accepted by its content type; the name decides the road: image.
        { index: 3, filename: 'fapiao', content_type: 'application/pdf', size: 5 },
      ],
    },
    { uid: 12, subject: '发票 B', from: 'c@x', date: '', attachments: [pdf(4, 'b.pdf'), pdf(5, 'c.pdf')] },
  ];

  it('handles the new attachments one at a time in list order and records them in one call', async () => {
    configure({ buyerName: '本公司', buyerTaxId: '', textModel: 'glm-4.7', visionModel: 'glm-4.6v-flash' });
    useInvoiceStore.setState({ invoices: [] });
    const paths: Record<string, string> = {
      '10-1': '/att/a.pdf',
      '11-1': '/att/photo.PNG',
      '11-2': '/att/scan.pdf',
      '11-3': '/att/fapiao',
      '12-4': '/att/b.pdf',
      '12-5': '/att/c.pdf',
    };
    core({
      imap_fetch_emails: () => MAILS,
      db_get_processed: () => '[[10,2]]',
      db_get_invoice_numbers: () => '["KNOWN"]',
      imap_download_attachment: (a) => paths[`${String(a.uid)}-${String(a.attachmentIndex)}`],
      extract_pdf_text: (a) => (a.path === '/att/scan.pdf' ? ' \n\u3000 123456789 ' : PDF_TEXT),
    });
    // One answer per AI request, in the order they are sent.
    const answers = [
      answer({ invoice_number: 'N1', seller_name: '卖方', buyer_name: '买方', total: '113.00' }), // a.pdf
      answer({ invoice_number: 'KNOWN', total: '1' }), // photo.PNG: known number
      answer({ invoice_number: null, total: null }), // fapiao: nothing usable
      answer({ invoice_number: 'N1', total: '2' }), // b.pdf: number stored earlier in this run
      answer({ invoice_number: '', total: '3.00', seller_name: '卖方' }), // c.pdf: stored, number empty
    ];
    fetchMock.mockImplementation(async () => {
      order.push('ai');
      return answers.shift();
    });

    await runAutoFetch();

    expect(order).toEqual([
      'imap_fetch_emails',
      'db_get_processed',
      'db_get_invoice_numbers',
      'turn',
      'download 10-1',
      'extract_pdf_text',
      'ai',
      'db_insert_invoice',
      'turn',
      'download 11-1',
      'read_file_base64',
      'ai',
      'turn',
      'download 11-2',
      'extract_pdf_text',
      'turn',
      'download 11-3',
      'read_file_base64',
      'ai',
      'turn',
      'download 12-4',
      'extract_pdf_text',
      'ai',
      'turn',
      'download 12-5',
      'extract_pdf_text',
      'ai',
      'db_insert_invoice',
      'db_save_processed',
    ]);
    // A paid text model makes the rate 2.
    expect(limiterRates).toEqual([2]);
    expect(callsOf('imap_download_attachment')[0]).toEqual({
      host: 'imap.qq.com',
      port: 993,
      username: 'me@qq.com',
      password: 'secret',
      uid: 10,
      attachmentIndex: 1,
    });
    const sent = fetchMock.mock.calls.map((c) => JSON.parse((c[1] as { body: string }).body));
    expect(sent[0].model).toBe('glm-4.7');
    expect(sent[0].messages[0].content.endsWith(`\n\n${PDF_TEXT}`)).toBe(true);
    expect(sent[1].model).toBe('glm-4.6v-flash');
    expect(sent[1].messages[0].content[0].image_url.url).toBe('data:image/png;base64,QUJD');

    const stored = useInvoiceStore.getState().invoices;
    expect(stored.map((i) => [i.invoiceNumber, i.source, i.fileName, i.buyerName, i.invoiceType])).toEqual([
      ['N1', 'email', 'a.pdf', '本公司', 'purchase'],
      ['', 'email', 'c.pdf', '本公司', 'purchase'],
    ]);
    const row = JSON.parse(String(callsOf('db_insert_invoice')[0].invoice)) as Invoice;
    expect(Object.keys(row)[0]).toBe('id');
    expect(row.items).toBe('[]');

    expect(savedKeys()).toEqual([
      [
        { uid: 10, att_index: 1 },
        { uid: 11, att_index: 1 },
        { uid: 11, att_index: 2 },
        { uid: 11, att_index: 3 },
        { uid: 12, att_index: 4 },
        { uid: 12, att_index: 5 },
      ],
    ]);
    expect(logLines()).toEqual(['[自动获取] 发现 6 个新附件', '[自动获取] 完成，处理了 6 个附件']);
    // The answer without a usable field is logged as a failure, and recorded all the same.
    expect(errorLines()).toEqual(['[自动获取] 识别失败 fapiao: 未识别到发票信息']);
  });

  it('reads and records the keys of the listed mailbox, the account trimmed and lower-cased', async () => {
    configure({ emailAccount: '\u3000 Me@QQ.com\n' });
    core({ imap_fetch_emails: () => [MAILS[0]], db_get_processed: () => '[[10,2]]' });
    fetchMock.mockResolvedValue(answer({ invoice_number: 'M1', total: '1' }));
    await runAutoFetch();
    // The mail server gets the account as written; the keys go by the mailbox.
    expect(callsOf('imap_fetch_emails')[0].username).toBe('\u3000 Me@QQ.com\n');
    expect(callsOf('db_get_processed')).toEqual([{ account: 'me@qq.com' }]);
    expect(callsOf('db_save_processed')).toEqual([{ keys: '[{"uid":10,"att_index":1}]', account: 'me@qq.com' }]);
  });

  it.each([
    ['an empty content', () => answerWith({ choices: [{ message: { role: 'assistant', content: '' } }] })],
    ['a null content', () => answerWith({ choices: [{ message: { role: 'assistant', content: null } }] })],
    ['no choices', () => answerWith({ id: 'x' })],
    ['white space only', () => answerWith({ choices: [{ message: { content: ' \n\t\u3000\u00a0\u2028 ' } }] })],
  ])('leaves an attachment unrecorded after an answer with %s, and logs it as failed', async (_, reply) => {
    configure();
    core({ imap_fetch_emails: () => [MAILS[0]], db_get_processed: () => '[[10,2]]' });
    fetchMock.mockImplementation(async () => reply());
    await runAutoFetch();
    expect(callsOf('db_save_processed')).toHaveLength(0);
    expect(useInvoiceStore.getState().invoices).toEqual([]);
    expect(errorLines()).toEqual(['[自动获取] 识别失败 a.pdf: 未识别到发票信息']);
    expect(logLines()).toEqual(['[自动获取] 发现 1 个新附件']);
  });

  it.each([
    ['text that holds no JSON', '抱歉，我无法识别这张图片中的发票信息。'],
    ['an object of nulls', JSON.stringify({ invoice_number: null, total: null, items: [] })],
  ])('records an attachment whose answer had %s, and logs it as failed', async (_, content) => {
    configure();
    core({ imap_fetch_emails: () => [MAILS[0]], db_get_processed: () => '[[10,2]]' });
    fetchMock.mockImplementation(async () => answerWith({ choices: [{ message: { role: 'assistant', content } }] }));
    await runAutoFetch();
    expect(savedKeys()).toEqual([[{ uid: 10, att_index: 1 }]]);
    expect(callsOf('db_insert_invoice')).toHaveLength(0);
    expect(errorLines()).toEqual(['[自动获取] 识别失败 a.pdf: 未识别到发票信息']);
    expect(logLines()).toEqual(['[自动获取] 发现 1 个新附件', '[自动获取] 完成，处理了 1 个附件']);
  });

  it('takes the limiter at rate 1 when both chosen models are free', async () => {
    configure();
    core({
      imap_fetch_emails: () => [MAILS[0]],
      db_get_processed: () => '[[10,1],[10,2]]',
    });
    await runAutoFetch();
    expect(limiterRates).toEqual([]);
    configure();
    core({ imap_fetch_emails: () => [MAILS[0]], db_get_processed: () => '[[10,2]]' });
    fetchMock.mockResolvedValue(answer({ invoice_number: 'Z' }));
    await runAutoFetch();
    expect(limiterRates).toEqual([1]);
  });

  it('leaves an attachment unrecorded when its download, its AI request or its storing fails in passing', async () => {
    configure();
    const mails: EmailInfo[] = [
      {
        uid: 20,
        subject: '发票',
        from: '',
        date: '',
        attachments: [
          pdf(1, 'dropped.pdf'),
          pdf(2, 'server-error.pdf'),
          pdf(3, 'no-network.pdf'),
          pdf(4, 'too-big.pdf'),
          pdf(5, 'damaged.pdf'),
          pdf(6, 'db-busy.pdf'),
          pdf(7, 'fine.pdf'),
        ],
      },
    ];
    core({
      imap_fetch_emails: () => mails,
      imap_download_attachment: (a) => {
        if (a.attachmentIndex === 1) throw '获取邮件失败: connection reset by peer';
        return `/att/${String(a.attachmentIndex)}.pdf`;
      },
      extract_pdf_text: (a) => {
        if (a.path === '/att/5.pdf') throw 'PDF 解析失败: Couldn\u2019t read xref table';
        return PDF_TEXT;
      },
      db_insert_invoice: (a) => {
        if (String(a.invoice).includes('"DB"')) throw 'database is locked';
        return true;
      },
    });
    const replies: Array<() => Response> = [
      () => new Response('{"error":{"message":"系统繁忙"}}', { status: 500 }), // server-error.pdf
      () => {
        throw 'http: could not connect to open.bigmodel.cn';
      }, // no-network.pdf
      () => new Response('{"error":{"message":"文件过大"}}', { status: 400 }), // too-big.pdf
      () => answer({ invoice_number: 'DB', total: '1' }), // db-busy.pdf
      () => answer({ invoice_number: 'OK', total: '2' }), // fine.pdf
    ];
    fetchMock.mockImplementation(async () => (replies.shift() as () => Response)());

    await runAutoFetch();

    // Final outcomes only: the refused content, the unreadable file and the stored one.
    expect(savedKeys()).toEqual([
      [
        { uid: 20, att_index: 4 },
        { uid: 20, att_index: 5 },
        { uid: 20, att_index: 7 },
      ],
    ]);
    expect(useInvoiceStore.getState().invoices.map((i) => i.invoiceNumber)).toEqual(['OK']);
    expect(errorLines()).toEqual([
      '[自动获取] 识别失败 dropped.pdf: 获取邮件失败: connection reset by peer',
      '[自动获取] 识别失败 server-error.pdf: [500] 系统繁忙',
      '[自动获取] 识别失败 no-network.pdf: http: could not connect to open.bigmodel.cn',
      '[自动获取] 识别失败 too-big.pdf: [400] 文件过大',
      '[自动获取] 识别失败 damaged.pdf: PDF 解析失败: Couldn\u2019t read xref table',
      '[自动获取] 识别失败 db-busy.pdf: database is locked',
    ]);
    expect(logLines()).toEqual(['[自动获取] 发现 7 个新附件', '[自动获取] 完成，处理了 3 个附件']);
  });

  it('records nothing and logs no end line when every attachment failed in passing; the next day tries them again', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-03-05T12:00:00Z'));
    configure();
    let down = true;
    core({
      imap_fetch_emails: () => [{ uid: 30, subject: '发票', from: '', date: '', attachments: [pdf(0, 'x.pdf')] }],
      imap_download_attachment: () => {
        if (down) throw '连接失败: Connection refused (os error 111)';
        return '/att/x.pdf';
      },
    });
    fetchMock.mockResolvedValue(answer({ invoice_number: 'X1', total: '9' }));
    await runAutoFetch();
    expect(callsOf('db_save_processed')).toHaveLength(0);
    expect(logLines()).toEqual(['[自动获取] 发现 1 个新附件']);

    down = false;
    vi.setSystemTime(new Date('2026-03-06T12:00:00Z'));
    await runAutoFetch();
    expect(savedKeys()).toEqual([[{ uid: 30, att_index: 0 }]]);
    expect(useInvoiceStore.getState().invoices.map((i) => i.invoiceNumber)).toEqual(['X1']);
  });

  it('logs a failed recording of the handled keys and keeps the stored invoices', async () => {
    configure();
    core({
      imap_fetch_emails: () => [MAILS[0]],
      db_get_processed: () => '[[10,2]]',
      db_save_processed: () => {
        throw 'database disk image is malformed';
      },
    });
    fetchMock.mockResolvedValue(answer({ invoice_number: 'S1', total: '1' }));
    await expect(runAutoFetch()).resolves.toBeUndefined();
    expect(useInvoiceStore.getState().invoices.map((i) => i.invoiceNumber)).toEqual(['S1']);
    expect(errorLines()).toEqual(['[自动获取] 失败: database disk image is malformed']);
    expect(logLines()).toEqual(['[自动获取] 发现 1 个新附件']);
  });
});
