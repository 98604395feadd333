import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand } from '../native/invokeCommand';
import { useInvoiceStore, type Invoice } from './invoiceStore';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));

const invoke = vi.mocked(invokeCommand);

function invoice(over: Partial<Invoice> = {}): Invoice {
  return {
    id: 'id-1',
    source: 'upload',
    invoiceType: 'purchase',
    fileName: 'a.pdf',
    invoiceNumber: 'N1',
    invoiceDate: '2024-05-01',
    amount: '100.00',
    tax: '13.00',
    total: '113.00',
    sellerName: 'S',
    sellerTaxId: 'ST',
    buyerName: 'B',
    buyerTaxId: 'BT',
    items: [{ name: 'x', quantity: 1, unit_price: '100', amount: '100', tax_rate: '13%', extra: 'kept' }],
    remarks: null,
    recognizedAt: 1714521600000,
    ...over,
  };
}

function row(id: string, items: unknown, extra: Record<string, unknown> = {}) {
  return {
    id,
    invoiceNumber: `no-${id}`,
    source: 'email',
    invoiceType: 'sale',
    invoiceDate: null,
    amount: '1',
    tax: '0',
    total: '1',
    sellerName: null,
    sellerTaxId: null,
    buyerName: null,
    buyerTaxId: null,
    items,
    remarks: null,
    recognizedAt: 5,
    ...extra,
  };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  useInvoiceStore.setState(useInvoiceStore.getInitialState(), true);
  invoke.mockReset();
});

afterEach(() => vi.restoreAllMocks());

describe('addInvoice', () => {
  it('refuses a number already in memory without a command', async () => {
    useInvoiceStore.setState({ invoices: [invoice({ id: 'old' })] });
    await expect(useInvoiceStore.getState().addInvoice(invoice({ id: 'new' }))).resolves.toBe(false);
    expect(invoke).not.toHaveBeenCalled();
    expect(useInvoiceStore.getState().invoices).toHaveLength(1);
  });

  it.each([
    ['null', null],
    ['empty', ''],
  ])('never refuses a %s number in memory', async (_label, number) => {
    useInvoiceStore.setState({ invoices: [invoice({ id: 'old', invoiceNumber: number })] });
    invoke.mockResolvedValueOnce(true);
    await expect(useInvoiceStore.getState().addInvoice(invoice({ id: 'new', invoiceNumber: number }))).resolves.toBe(
      true,
    );
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(useInvoiceStore.getState().invoices.map((i) => i.id)).toEqual(['old', 'new']);
  });

  it('sends the record in its own key order with items as JSON text and fileName', async () => {
    invoke.mockResolvedValueOnce(true);
    const given = invoice();
    await useInvoiceStore.getState().addInvoice(given);
    expect(invoke).toHaveBeenCalledWith('db_insert_invoice', { invoice: expect.any(String) });
    const text = (invoke.mock.calls[0][1] as { invoice: string }).invoice;
    const sent = JSON.parse(text);
    expect(Object.keys(sent)).toEqual([
      'id',
      'source',
      'invoiceType',
      'fileName',
      'invoiceNumber',
      'invoiceDate',
      'amount',
      'tax',
      'total',
      'sellerName',
      'sellerTaxId',
      'buyerName',
      'buyerTaxId',
      'items',
      'remarks',
      'recognizedAt',
    ]);
    expect(sent.items).toBe(JSON.stringify(given.items));
    expect(sent.fileName).toBe('a.pdf');
    expect(sent.remarks).toBeNull();
    // The record in memory keeps its list and its file name.
    const stored = useInvoiceStore.getState().invoices;
    expect(stored).toEqual([given]);
    expect(stored[0].items[0].extra).toBe('kept');
  });

  it.each([
    ['an empty list', [], '[]'],
    ['no list', null, null],
    ['an absent list', undefined, null],
  ])('sends %s as items %j', async (_label, items, expected) => {
    invoke.mockResolvedValueOnce(true);
    const given = invoice({ items: items as Invoice['items'] });
    if (items === undefined) delete (given as Partial<Invoice>).items;
    await useInvoiceStore.getState().addInvoice(given);
    const sent = JSON.parse((invoke.mock.calls[0][1] as { invoice: string }).invoice);
    expect(sent.items).toBe(expected);
  });

  it('keeps the list when the core ignores the invoice', async () => {
    invoke.mockResolvedValueOnce(false);
    await expect(useInvoiceStore.getState().addInvoice(invoice())).resolves.toBe(false);
    expect(useInvoiceStore.getState().invoices).toEqual([]);
  });

  it('rejects with the core error text and keeps the list', async () => {
    invoke.mockRejectedValueOnce('database is locked');
    await expect(useInvoiceStore.getState().addInvoice(invoice())).rejects.toBe('database is locked');
    expect(useInvoiceStore.getState().invoices).toEqual([]);
  });

  it('changes memory only after the core has answered, and overlapping additions all land', async () => {
    const first = deferred<boolean>();
    const second = deferred<boolean>();
    invoke.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const a = useInvoiceStore.getState().addInvoice(invoice({ id: 'a', invoiceNumber: 'A' }));
    const b = useInvoiceStore.getState().addInvoice(invoice({ id: 'b', invoiceNumber: 'B' }));
    expect(useInvoiceStore.getState().invoices).toEqual([]);
    useInvoiceStore.setState({ invoices: [invoice({ id: 'loaded', invoiceNumber: 'L' })] });
    second.resolve(true);
    await b;
    first.resolve(true);
    await a;
    expect(useInvoiceStore.getState().invoices.map((i) => i.id)).toEqual(['loaded', 'b', 'a']);
  });

  it('lets two additions of one number in flight both pass the memory check', async () => {
    invoke.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    const [a, b] = await Promise.all([
      useInvoiceStore.getState().addInvoice(invoice({ id: 'a' })),
      useInvoiceStore.getState().addInvoice(invoice({ id: 'b' })),
    ]);
    expect([a, b]).toEqual([true, false]);
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(useInvoiceStore.getState().invoices.map((i) => i.id)).toEqual(['a']);
  });
});

describe('removeInvoice and clearAll', () => {
  it('removeInvoice sends the command and removes at once, before the answer', () => {
    invoke.mockReturnValueOnce(new Promise(() => {}));
    useInvoiceStore.setState({
      invoices: [invoice({ id: 'a' }), invoice({ id: 'b' }), invoice({ id: 'a' })],
    });
    useInvoiceStore.getState().removeInvoice('a');
    expect(invoke).toHaveBeenCalledWith('db_delete_invoice', { id: 'a' });
    expect(useInvoiceStore.getState().invoices.map((i) => i.id)).toEqual(['b']);
  });

  it('removeInvoice of an unknown id still sends the command', () => {
    invoke.mockResolvedValueOnce(null);
    useInvoiceStore.setState({ invoices: [invoice({ id: 'b' })] });
    useInvoiceStore.getState().removeInvoice('zz');
    expect(invoke).toHaveBeenCalledWith('db_delete_invoice', { id: 'zz' });
    expect(useInvoiceStore.getState().invoices).toHaveLength(1);
  });

  it('clearAll sends the command without arguments and empties at once', () => {
    invoke.mockReturnValueOnce(new Promise(() => {}));
    useInvoiceStore.setState({ invoices: [invoice({ id: 'a' }), invoice({ id: 'b' })] });
    useInvoiceStore.getState().clearAll();
    expect(invoke).toHaveBeenCalledWith('db_clear_invoices');
    expect(useInvoiceStore.getState().invoices).toEqual([]);
  });

  it.each([
    ['removeInvoice', () => useInvoiceStore.getState().removeInvoice('a')],
    ['clearAll', () => useInvoiceStore.getState().clearAll()],
  ])('%s logs the failure value alone and keeps the change', async (_name, act) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    invoke.mockRejectedValueOnce('disk I/O error');
    useInvoiceStore.setState({ invoices: [invoice({ id: 'a' })] });
    act();
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('disk I/O error'));
    expect(error.mock.calls[0]).toHaveLength(1);
    expect(useInvoiceStore.getState().invoices).toEqual([]);
  });
});

describe('load', () => {
  it('replaces the list in answer order and decodes the items text', async () => {
    useInvoiceStore.setState({ invoices: [invoice({ id: 'stale' })] });
    const rows = [row('n2', '[{"name":"pen","tax_rate":"13%"}]'), row('n1', '[]'), row('n0', null)];
    invoke.mockResolvedValueOnce(JSON.stringify(rows));
    await useInvoiceStore.getState().load();
    expect(invoke).toHaveBeenCalledWith('db_get_invoices');
    const list = useInvoiceStore.getState().invoices;
    expect(list.map((i) => i.id)).toEqual(['n2', 'n1', 'n0']);
    expect(list[0].items).toEqual([{ name: 'pen', tax_rate: '13%' }]);
    expect(list[1].items).toEqual([]);
    expect(list[2].items).toEqual([]);
    expect(list[0]).not.toHaveProperty('fileName');
    expect(list[0].amount).toBe('1');
  });

  it('loads a row without an items key with an empty list', async () => {
    const r: Record<string, unknown> = row('n', null);
    delete r.items;
    invoke.mockResolvedValueOnce(JSON.stringify([r]));
    await useInvoiceStore.getState().load();
    expect(useInvoiceStore.getState().invoices[0].items).toEqual([]);
  });

  it.each([
    ['not valid JSON', '[{"name":'],
    ['JSON but not a list', '{"name":"pen"}'],
  ])('loads one row whose items text is %s with no items and one warning; the others load', async (_l, bad) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    invoke.mockResolvedValueOnce(
      JSON.stringify([row('good-1', '[{"name":"a"}]'), row('broken', bad), row('good-2', '[]')]),
    );
    await useInvoiceStore.getState().load();
    const list = useInvoiceStore.getState().invoices;
    expect(list.map((i) => i.id)).toEqual(['good-1', 'broken', 'good-2']);
    expect(list[0].items).toEqual([{ name: 'a' }]);
    expect(list[1].items).toEqual([]);
    expect(list[1].invoiceNumber).toBe('no-broken');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(String(warn.mock.calls[0].join(' '))).toContain('broken');
  });

  it.each([
    ['the command rejects', () => invoke.mockRejectedValueOnce('poisoned lock: another task failed inside')],
    ['the answer is not JSON', () => invoke.mockResolvedValueOnce('[{"id":')],
    ['the answer is not a list', () => invoke.mockResolvedValueOnce('{"id":"x"}')],
  ])('keeps the list and logs nothing when %s', async (_label, arrange) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    useInvoiceStore.setState({ invoices: [invoice({ id: 'kept' })] });
    arrange();
    await expect(useInvoiceStore.getState().load()).resolves.toBeUndefined();
    expect(useInvoiceStore.getState().invoices.map((i) => i.id)).toEqual(['kept']);
    expect(error).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
  });
});

describe('getExistingNumbers', () => {
  it('answers the set of the stored numbers, empty text included', async () => {
    invoke.mockResolvedValueOnce(JSON.stringify(['A', '', 'B', 'A']));
    const numbers = await useInvoiceStore.getState().getExistingNumbers();
    expect(invoke).toHaveBeenCalledWith('db_get_invoice_numbers');
    expect([...numbers].sort()).toEqual(['', 'A', 'B']);
  });

  it.each([
    ['the command rejects', () => invoke.mockRejectedValueOnce('boom')],
    ['the answer is not JSON', () => invoke.mockResolvedValueOnce('[')],
    ['the answer is not a list', () => invoke.mockResolvedValueOnce('"A"')],
  ])('falls back to the present numbers in memory when %s', async (_label, arrange) => {
    useInvoiceStore.setState({
      invoices: [
        invoice({ id: '1', invoiceNumber: 'M1' }),
        invoice({ id: '2', invoiceNumber: null }),
        invoice({ id: '3', invoiceNumber: '' }),
        invoice({ id: '4', invoiceNumber: 'M2' }),
      ],
    });
    arrange();
    const numbers = await useInvoiceStore.getState().getExistingNumbers();
    expect([...numbers].sort()).toEqual(['M1', 'M2']);
  });
});

describe('processed attachments', () => {
  it('turns stored pairs into uid-index keys', async () => {
    invoke.mockResolvedValueOnce('[[4021,2],[1031,0]]');
    const keys = await useInvoiceStore.getState().getProcessedEmails();
    expect(invoke).toHaveBeenCalledWith('db_get_processed');
    expect([...keys]).toEqual(['4021-2', '1031-0']);
  });

  it.each([
    ['the command rejects', () => invoke.mockRejectedValueOnce('boom')],
    ['the answer is not JSON', () => invoke.mockResolvedValueOnce('[[1,')],
    ['the answer is not a list of pairs', () => invoke.mockResolvedValueOnce('[5]')],
  ])('answers an empty set when %s', async (_label, arrange) => {
    arrange();
    const keys = await useInvoiceStore.getState().getProcessedEmails();
    expect(keys.size).toBe(0);
  });

  it('sends nothing for an empty list', async () => {
    await useInvoiceStore.getState().saveProcessedEmails([]);
    expect(invoke).not.toHaveBeenCalled();
  });

  it('sends uid and att_index objects in this key order', async () => {
    invoke.mockResolvedValueOnce(null);
    await useInvoiceStore.getState().saveProcessedEmails(['4021-0', '4021-3']);
    expect(invoke).toHaveBeenCalledWith('db_save_processed', {
      keys: '[{"uid":4021,"att_index":0},{"uid":4021,"att_index":3}]',
    });
  });

  it('takes the mail account through to both commands', async () => {
    invoke.mockResolvedValueOnce('[[1,0]]').mockResolvedValueOnce(null);
    const keys = await useInvoiceStore.getState().getProcessedEmails('me@qq.com');
    await useInvoiceStore.getState().saveProcessedEmails(['1-2'], 'me@qq.com');
    expect([...keys]).toEqual(['1-0']);
    expect(invoke.mock.calls).toEqual([
      ['db_get_processed', { account: 'me@qq.com' }],
      ['db_save_processed', { keys: '[{"uid":1,"att_index":2}]', account: 'me@qq.com' }],
    ]);
  });

  it('rejects with the core error text', async () => {
    invoke.mockRejectedValueOnce('database or disk is full');
    await expect(useInvoiceStore.getState().saveProcessedEmails(['1-1'])).rejects.toBe('database or disk is full');
  });
});
