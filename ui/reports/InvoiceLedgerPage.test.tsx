import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App } from 'antd';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../framework/web/path', () => ({ desktopDir: vi.fn() }));
vi.mock('../../framework/web/fs', () => ({ exists: vi.fn(), mkdir: vi.fn(), writeTextFile: vi.fn() }));

import { invokeCommand } from '../native/invokeCommand';
import { desktopDir } from '../../framework/web/path';
import { exists, mkdir, writeTextFile } from '../../framework/web/fs';
import { useInvoiceStore, type Invoice } from '../store/invoiceStore';
import InvoiceLedgerPage from './InvoiceLedgerPage';
import { ledgerCsv, ledgerFileName } from './ledgerFigures';
import { makeInvoice } from './testInvoices';

const invoke = vi.mocked(invokeCommand);
const write = vi.mocked(writeTextFile);

function show(type: 'purchase' | 'sale', invoices: Invoice[]) {
  useInvoiceStore.setState({ invoices });
  return render(
    <App>
      <InvoiceLedgerPage invoiceType={type} />
    </App>,
  );
}

function statistic(title: string): HTMLElement {
  return screen.getByText(title, { selector: '.ant-statistic-title' }).closest('.ant-statistic') as HTMLElement;
}

function cardValue(title: string): string {
  return statistic(title).querySelector('.ant-statistic-content')!.textContent ?? '';
}

function tableRows(container: HTMLElement): string[][] {
  return [...container.querySelectorAll('tbody tr.ant-table-row')].map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.textContent ?? ''),
  );
}

function cardByTitle(title: string): HTMLElement {
  return screen.getByText(title).closest('.ant-card') as HTMLElement;
}

function invoiceTable(): HTMLElement {
  return screen.getByTestId('ledger-page').querySelector(':scope > .ant-table-wrapper') as HTMLElement;
}

beforeEach(() => {
  vi.resetAllMocks();
  useInvoiceStore.setState(useInvoiceStore.getInitialState());
  invoke.mockResolvedValue(null);
  vi.mocked(desktopDir).mockResolvedValue('/home/user/Desktop');
  vi.mocked(exists).mockResolvedValue(true);
  vi.mocked(mkdir).mockResolvedValue(undefined);
  write.mockResolvedValue(undefined);
});

describe('InvoiceLedgerPage, empty', () => {
  it.each([
    ['purchase', '采购发票明细表', '暂无采购发票数据，请先在「发票识别」页面上传发票'],
    ['sale', '销售发票明细表', '暂无销售发票数据，请先在「发票识别」页面上传发票'],
  ] as const)('%s ledger shows its title, 0 rows, disabled buttons and the empty text', (type, title, emptyText) => {
    // An invoice of the other type must not show on this page.
    show(type, [makeInvoice({ invoiceType: type === 'purchase' ? 'sale' : 'purchase' })]);
    expect(screen.getByRole('heading', { level: 4 }).textContent).toBe(title);
    expect(screen.getByText('共 0 条')).toBeTruthy();
    expect(screen.getByRole('button', { name: /导出 CSV/ }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByRole('button', { name: /清空/ }).hasAttribute('disabled')).toBe(true);
    expect(screen.getByText(emptyText)).toBeTruthy();
    expect(screen.queryByText('发票总数')).toBeNull();
    expect(screen.queryByText('月度统计')).toBeNull();
  });
});

describe('InvoiceLedgerPage, figures and tables', () => {
  const list = () => [
    makeInvoice({
      invoiceNumber: '04400001',
      sellerName: 'Alpha',
      invoiceDate: '2026-02-10',
      amount: '1000.25',
      tax: '130',
      total: '1130.25',
      source: 'email',
    }),
    makeInvoice({ invoiceType: 'sale', buyerName: 'Kunde', total: '99999' }),
    makeInvoice({ sellerName: 'Beta', invoiceDate: '2026-01-03', amount: '234.25', tax: '0', total: null }),
    makeInvoice({ sellerName: 'Alpha', invoiceDate: null, amount: '-0.5', tax: '-0.07', total: '-0.57' }),
  ];

  it('shows the four cards, grouped and rounded', () => {
    show('purchase', list());
    expect(screen.getByText('共 3 条')).toBeTruthy();
    expect(cardValue('发票总数')).toBe('3张');
    expect(cardValue('金额合计')).toBe('¥1,234.00');
    expect(cardValue('税额合计')).toBe('¥129.93');
    expect(cardValue('价税合计')).toBe('¥1,129.68');
    const content = statistic('价税合计').querySelector('.ant-statistic-content') as HTMLElement;
    expect(content.style.color).toBe('rgb(22, 119, 255)');
  });

  it('groups a count of thousands', () => {
    const many = Array.from({ length: 1234 }, () => makeInvoice({ total: '1' }));
    show('purchase', many);
    expect(cardValue('发票总数')).toBe('1,234张');
    expect(screen.getByText('共 1234 条')).toBeTruthy();
  });

  it('lists counterparties and months with totals of the total field', () => {
    show('purchase', list());
    const parties = cardByTitle('销方统计');
    expect(within(parties).getByText('销方名称')).toBeTruthy();
    expect(tableRows(parties)).toEqual([
      ['Alpha', '2', '¥1129.68'],
      ['Beta', '1', '¥0.00'],
    ]);
    const months = cardByTitle('月度统计');
    expect(tableRows(months)).toEqual([
      ['2026-01', '1', '¥0.00'],
      ['2026-02', '1', '¥1130.25'],
      ['未知', '1', '¥-0.57'],
    ]);
  });

  it('names the buyer side on the sales page', () => {
    show('sale', list());
    const parties = cardByTitle('购方统计');
    expect(within(parties).getByText('购方名称')).toBeTruthy();
    expect(tableRows(parties)).toEqual([['Kunde', '1', '¥99999.00']]);
  });

  it('shows the invoice rows as stored, "-" for a missing total and the source tag', () => {
    show('purchase', list());
    const rows = tableRows(invoiceTable());
    expect(rows).toHaveLength(3);
    // First cell is the expand button, the last the delete link.
    expect(rows[0].slice(1, 9)).toEqual([
      '04400001',
      '2026-02-10',
      '1000.25',
      '130',
      '1130.25',
      'Alpha',
      '买方乙',
      '邮箱',
    ]);
    expect(rows[1][5]).toBe('-');
    expect(rows[1][8]).toBe('上传');
  });

  it('pages the invoice table ten rows at a time, with no page-size changer', () => {
    show(
      'purchase',
      Array.from({ length: 61 }, () => makeInvoice()),
    );
    expect(tableRows(invoiceTable())).toHaveLength(10);
    const pages = [...invoiceTable().querySelectorAll('.ant-pagination-item')].map((li) => li.getAttribute('title'));
    expect(pages.at(-1)).toBe('7');
    expect(invoiceTable().querySelector('.ant-pagination-options')).toBeNull();
  });
});

describe('InvoiceLedgerPage, detail row', () => {
  it('shows items with "-" for absent, empty or 0 values, and the remarks', () => {
    show('purchase', [
      makeInvoice({
        items: [{ name: '打印纸', quantity: 0, unit_price: '25.00', amount: '', tax_rate: '13%' }],
        remarks: '季度采购',
      }),
      makeInvoice({ items: [], remarks: '' }),
    ]);
    const expanders = invoiceTable().querySelectorAll('button.ant-table-row-expand-icon');
    fireEvent.click(expanders[0]);
    fireEvent.click(expanders[1]);
    const details = screen.getAllByTestId('invoice-detail');
    const cells = [...details[0].querySelectorAll('tbody td')].map((td) => td.textContent);
    expect(cells).toEqual(['打印纸', '-', '25.00', '-', '13%']);
    expect([...details[0].querySelectorAll('th')].map((th) => th.textContent)).toEqual([
      '名称',
      '数量',
      '单价',
      '金额',
      '税率',
    ]);
    expect(details[0].textContent).toContain('备注：季度采购');
    expect(details[1].textContent).toBe('商品明细：无商品明细');
  });
});

describe('InvoiceLedgerPage, deleting and emptying', () => {
  it('deletes one invoice at once, without confirmation', () => {
    const a = makeInvoice({ sellerName: 'Gone' });
    const b = makeInvoice({ sellerName: 'Stays' });
    show('purchase', [a, b]);
    fireEvent.click(within(invoiceTable()).getAllByRole('button', { name: '删除' })[0]);
    expect(invoke).toHaveBeenCalledWith('db_delete_invoice', { id: a.id });
    expect(useInvoiceStore.getState().invoices).toEqual([b]);
    expect(screen.getByText('共 1 条')).toBeTruthy();
  });

  it('empties the whole store, sales included', () => {
    show('purchase', [makeInvoice(), makeInvoice({ invoiceType: 'sale' })]);
    const clear = screen.getByRole('button', { name: /清空/ });
    // The label stays exactly "清空", without the space antd puts into two-character labels.
    expect(clear.textContent).toBe('清空');
    fireEvent.click(clear);
    expect(invoke).toHaveBeenCalledWith('db_clear_invoices');
    expect(useInvoiceStore.getState().invoices).toEqual([]);
    expect(screen.getByText('共 0 条')).toBeTruthy();
  });
});

describe('InvoiceLedgerPage, export', () => {
  it('writes the CSV into the output folder, opens it and shows the path', async () => {
    const list = [
      makeInvoice({ sellerName: 'say "hi"', items: [{ name: 'a', quantity: 2, amount: '3' }] }),
      makeInvoice(),
    ];
    show('purchase', [...list, makeInvoice({ invoiceType: 'sale' })]);
    fireEvent.click(screen.getByRole('button', { name: /导出 CSV/ }));
    const path = '/home/user/Desktop/Vornel-Output/' + ledgerFileName('purchase');
    expect(await screen.findByText('已导出到 ' + path)).toBeTruthy();
    expect(write).toHaveBeenCalledWith(path, ledgerCsv(list));
    expect(invoke).toHaveBeenCalledWith('reveal_path', { path });
  });

  it('falls back to a download when the folder is refused', async () => {
    vi.mocked(exists).mockRejectedValue('forbidden path: /mnt/desk/Vornel-Output');
    URL.createObjectURL = vi.fn(() => 'blob:x') as typeof URL.createObjectURL;
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    const errors = vi.spyOn(console, 'error');
    show('sale', [makeInvoice({ invoiceType: 'sale' })]);
    fireEvent.click(screen.getByRole('button', { name: /导出 CSV/ }));
    expect(await screen.findByText('CSV 导出成功')).toBeTruthy();
    expect(click).toHaveBeenCalledTimes(1);
    expect((click.mock.contexts[0] as HTMLAnchorElement).download).toBe(ledgerFileName('sale'));
    expect(errors).not.toHaveBeenCalled();
    click.mockRestore();
    errors.mockRestore();
  });
});

describe('InvoiceLedgerPage, redraw', () => {
  it('follows store changes at once', async () => {
    show('purchase', []);
    useInvoiceStore.setState({ invoices: [makeInvoice({ total: '10' })] });
    await waitFor(() => expect(screen.getByText('共 1 条')).toBeTruthy());
    expect(cardValue('价税合计')).toBe('¥10.00');
  });
});
