import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { App } from 'antd';
import dayjs from 'dayjs';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../framework/web/path', () => ({ desktopDir: vi.fn() }));
vi.mock('../../framework/web/fs', () => ({ exists: vi.fn(), mkdir: vi.fn(), writeTextFile: vi.fn() }));

import { invokeCommand } from '../native/invokeCommand';
import { desktopDir } from '../../framework/web/path';
import { exists, mkdir, writeTextFile } from '../../framework/web/fs';
import { useInvoiceStore, type Invoice } from '../store/invoiceStore';
import VatManagementPage from './VatManagementPage';
import { declarationFileName, declarationText } from './declaration';
import { initialRange, rangeOfMonths, vatFigures } from './vatFigures';
import { makeInvoice } from './testInvoices';

const invoke = vi.mocked(invokeCommand);
const write = vi.mocked(writeTextFile);

// Dates inside the page's initial range, whatever day the tests run on.
const thisMonth = dayjs().format('YYYY-MM');
const lastMonth = dayjs().subtract(1, 'month').format('YYYY-MM');

function sale(amount: string, tax: string, fields: Partial<Invoice> = {}) {
  return makeInvoice({ invoiceType: 'sale', invoiceDate: `${thisMonth}-01`, amount, tax, ...fields });
}
function purchase(amount: string, tax: string, fields: Partial<Invoice> = {}) {
  return makeInvoice({ invoiceType: 'purchase', invoiceDate: `${thisMonth}-01`, amount, tax, ...fields });
}

function show(invoices: Invoice[]) {
  useInvoiceStore.setState({ invoices });
  return render(
    <App>
      <VatManagementPage />
    </App>,
  );
}

function statistic(title: string): HTMLElement {
  return screen.getByText(title, { selector: '.ant-statistic-title' }).closest('.ant-statistic') as HTMLElement;
}
function cardValue(title: string): { text: string; color: string } {
  const content = statistic(title).querySelector('.ant-statistic-content') as HTMLElement;
  return { text: content.textContent ?? '', color: content.style.color };
}
function rowsOf(table: HTMLElement): string[][] {
  return [...table.querySelectorAll('tbody tr.ant-table-row')].map((tr) =>
    [...tr.querySelectorAll('td')].map((td) => td.textContent ?? ''),
  );
}
function activePane(): HTMLElement {
  return screen.getByRole('tabpanel');
}
function colourOf(el: HTMLElement): string {
  return (el.closest('.ant-typography') as HTMLElement).style.color;
}

function optionLabels(): string[] {
  return [...document.querySelectorAll('.ant-select-item-option')].map((o) => o.textContent ?? '');
}

async function chooseReference(label: string) {
  fireEvent.mouseDown(screen.getByRole('combobox'));
  await waitFor(() => expect(optionLabels()).toContain(label));
  const option = [...document.querySelectorAll('.ant-select-item-option')].find((o) => o.textContent === label);
  fireEvent.click(option!);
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

const RGB = {
  green: 'rgb(82, 196, 26)',
  orange: 'rgb(250, 173, 20)',
  red: 'rgb(255, 77, 79)',
  blue: 'rgb(22, 119, 255)',
  redOrange: 'rgb(255, 122, 69)',
};

describe('VatManagementPage without invoices', () => {
  it('is in the danger band with the 0.00% / 3.5% / 3.50% alert, an empty bar and 0 in both tabs', () => {
    show([]);
    expect(screen.getByRole('heading', { level: 4 }).textContent).toBe('增值税管理');
    const alert = screen.getByRole('alert');
    expect(alert.className).toContain('ant-alert-error');
    expect(within(alert).getByText('税负率异常提醒')).toBeTruthy();
    expect(alert.textContent).toContain(
      '当前税负率为 0.00%， 行业参考值为 3.5%， 偏离 3.50%。 建议检查进销项发票是否完整，如有异常请及时处理。',
    );
    expect(colourOf(within(alert).getByText('3.50%'))).toBe(RGB.red);
    const progress = document.querySelector('.ant-progress') as HTMLElement;
    expect(progress.className).toContain('ant-progress-status-exception');
    expect(progress.getAttribute('aria-valuenow')).toBe('0');
    expect(screen.getByText('月度统计 (0月)')).toBeTruthy();
    expect(screen.getByText('按税率统计 (0档)')).toBeTruthy();
    expect(cardValue('平均税负率')).toEqual({ text: '0.00%', color: RGB.red });
    expect(screen.getByText('异常')).toBeTruthy();
    expect(screen.getByText('行业参考 3.5%')).toBeTruthy();
  });
});

describe('VatManagementPage figures', () => {
  it('shows six cards cut after two decimals, with their colours', () => {
    show([sale('1234.567', '43.2109'), purchase('100.999', '200.5')]);
    expect(cardValue('销项金额')).toEqual({ text: '¥1,234.56', color: RGB.blue });
    expect(cardValue('销项税额')).toEqual({ text: '¥43.21', color: RGB.green });
    expect(cardValue('进项金额')).toEqual({ text: '¥100.99', color: RGB.redOrange });
    expect(cardValue('进项税额')).toEqual({ text: '¥200.50', color: RGB.red });
    expect(cardValue('应交增值税')).toEqual({ text: '¥-157.28', color: RGB.red });
  });

  it('is healthy at the reference: no alert, a success mark and the tag 正常', () => {
    show([sale('100', '3.5')]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('正常')).toBeTruthy();
    const progress = document.querySelector('.ant-progress') as HTMLElement;
    expect(progress.className).toContain('ant-progress-status-success');
    expect(progress.getAttribute('aria-valuenow')).toBe('100');
    expect(cardValue('平均税负率')).toEqual({ text: '3.50%', color: RGB.green });
    expect(cardValue('应交增值税').color).toBe(RGB.green);
    expect(screen.getByText('当前税负率', { exact: false }).textContent).toBe('当前税负率 3.50%， 行业参考 3.5%');
  });

  it('warns between a fifth and half off, with the unrounded percentage on the bar', () => {
    show([sale('100', '2.5')]);
    const alert = screen.getByRole('alert');
    expect(alert.className).toContain('ant-alert-warning');
    expect(colourOf(within(alert).getByText('1.00%'))).toBe(RGB.orange);
    expect(screen.getByText('偏高/偏低')).toBeTruthy();
    const percent = (2.5 / 3.5) * 100;
    expect(document.querySelector('.ant-progress-indicator')!.textContent).toBe(`${percent}%`);
    expect(cardValue('平均税负率').color).toBe(RGB.orange);
  });

  it('follows the reference select: 6.00% against 5 is healthy, 7.5% a warning, 7.51% danger', async () => {
    const { unmount } = show([sale('100', '6')]);
    expect(screen.getByRole('alert')).toBeTruthy();
    await chooseReference('行业税负率 5%');
    await waitFor(() => expect(screen.queryByRole('alert')).toBeNull());
    expect(screen.getByText('行业参考 5%')).toBeTruthy();
    unmount();

    show([sale('100', '7.5')]);
    await chooseReference('行业税负率 5%');
    await waitFor(() => expect(screen.getByRole('alert').className).toContain('ant-alert-warning'));

    useInvoiceStore.setState({ invoices: [sale('100', '7.51')] });
    await waitFor(() => expect(screen.getByRole('alert').className).toContain('ant-alert-error'));
  });

  it('offers the five reference rates', async () => {
    show([]);
    fireEvent.mouseDown(screen.getByRole('combobox'));
    await waitFor(() =>
      expect(optionLabels()).toEqual([
        '行业税负率 3%',
        '行业税负率 3.5%',
        '行业税负率 4%',
        '行业税负率 5%',
        '行业税负率 6%',
      ]),
    );
    const select = document.querySelector('.ant-select') as HTMLElement;
    expect(select.style.width).toBe('150px');
    expect(select.textContent).toContain('行业税负率 3.5%');
  });

  it('draws the monthly table with its summary row and the per-rate table', () => {
    show([
      sale('1000', '130', { invoiceDate: `${lastMonth}-15`, items: [{ tax_rate: '13%' }] }),
      purchase('200', '26', { invoiceDate: `${lastMonth}-20`, items: [{ tax_rate: '13%' }] }),
      purchase('100', '6', { items: [{ tax_rate: '6%' }] }),
      purchase('50', '1'),
    ]);
    expect(screen.getByText('月度统计 (2月)')).toBeTruthy();
    expect(screen.getByText('按税率统计 (3档)')).toBeTruthy();
    const monthly = activePane();
    expect(rowsOf(monthly)).toEqual([
      [lastMonth, '¥1000.00', '¥130.00', '¥200.00', '¥26.00', '¥104.00', '10.40%'],
      [thisMonth, '¥0.00', '¥0.00', '¥150.00', '¥7.00', '¥-7.00', '0.00%'],
    ]);
    const rateCells = monthly.querySelectorAll('tbody tr.ant-table-row td:last-child span');
    expect((rateCells[0] as HTMLElement).style.color).toBe(RGB.red);
    const summary = [...monthly.querySelectorAll('.ant-table-summary td')].map((td) => td.textContent);
    expect(summary).toEqual(['合计', '¥1000.00', '¥130.00', '¥350.00', '¥33.00', '¥97.00', '9.70%']);

    fireEvent.click(screen.getByText('按税率统计 (3档)'));
    expect(rowsOf(activePane())).toEqual([
      ['13%', '¥1000.00', '¥130.00', '¥200.00', '¥26.00', '¥104.00'],
      ['6%', '¥0.00', '¥0.00', '¥100.00', '¥6.00', '¥-6.00'],
      ['未知', '¥0.00', '¥0.00', '¥50.00', '¥1.00', '¥-1.00'],
    ]);
  });

  it('leaves invoices outside the range and undated ones out', () => {
    show([
      sale('100', '3.5'),
      sale('999', '999', { invoiceDate: dayjs().add(1, 'month').startOf('month').format('YYYY-MM-DD') }),
      sale('999', '999', { invoiceDate: dayjs().subtract(12, 'month').endOf('month').format('YYYY-MM-DD') }),
      sale('999', '999', { invoiceDate: null }),
      sale('999', '999', { invoiceDate: '不详' }),
    ]);
    expect(cardValue('销项金额').text).toBe('¥100.00');
    expect(screen.getByText('月度统计 (1月)')).toBeTruthy();
  });
});

describe('VatManagementPage range picker', () => {
  it('shows the initial twelve months and keeps them when cleared', async () => {
    show([sale('100', '3.5')]);
    const inputs = document.querySelectorAll<HTMLInputElement>('.ant-picker-input input');
    const r = initialRange();
    expect([inputs[0].value, inputs[1].value]).toEqual([r.start.format('YYYY-MM'), r.end.format('YYYY-MM')]);
    const clear = document.querySelector('.ant-picker-clear')!;
    expect(clear).toBeTruthy();
    fireEvent.mouseDown(clear);
    fireEvent.mouseUp(clear);
    fireEvent.click(clear);
    await waitFor(() => {
      const now = document.querySelectorAll<HTMLInputElement>('.ant-picker-input input');
      expect([now[0].value, now[1].value]).toEqual([r.start.format('YYYY-MM'), r.end.format('YYYY-MM')]);
    });
    expect(cardValue('销项金额').text).toBe('¥100.00');
  });

  it('takes a typed range of months and recomputes', async () => {
    const march = sale('100', '4', { invoiceDate: '2025-03-31' });
    const april = sale('100', '4', { invoiceDate: '2025-04-01' });
    show([march, april]);
    const inputs = document.querySelectorAll<HTMLInputElement>('.ant-picker-input input');
    fireEvent.mouseDown(inputs[0]);
    fireEvent.focus(inputs[0]);
    fireEvent.change(inputs[0], { target: { value: '2025-01' } });
    fireEvent.keyDown(inputs[0], { key: 'Enter', code: 'Enter', keyCode: 13 });
    fireEvent.focus(inputs[1]);
    fireEvent.change(inputs[1], { target: { value: '2025-03' } });
    fireEvent.keyDown(inputs[1], { key: 'Enter', code: 'Enter', keyCode: 13 });
    await waitFor(() => expect(screen.getByText('月度统计 (1月)')).toBeTruthy());
    expect(cardValue('销项金额').text).toBe('¥100.00');
  });
});

describe('VatManagementPage export', () => {
  it('writes the declaration for the current range and shows the path', async () => {
    const list = [sale('1000', '130', { items: [{ tax_rate: '13%' }] }), purchase('10', '1')];
    show(list);
    fireEvent.click(screen.getByRole('button', { name: /导出申报表/ }));
    const range = initialRange();
    const name = declarationFileName(range);
    expect(name).toBe(`增值税申报表_${range.start.format('YYYY-MM')}_${range.end.format('YYYY-MM')}.csv`);
    const path = '/home/user/Desktop/Vornel-Output/' + name;
    expect(await screen.findByText('已导出到 ' + path)).toBeTruthy();
    const f = vatFigures(list, rangeOfMonths(range.start, range.end), 3.5);
    expect(write).toHaveBeenCalledWith(path, declarationText(range, f.totals, f.rates));
    expect(invoke).toHaveBeenCalledWith('reveal_path', { path });
  });

  it('logs the platform failure and falls back to the download', async () => {
    write.mockRejectedValue('forbidden path: /mnt/d/Vornel-Output/x.csv');
    URL.createObjectURL = vi.fn(() => 'blob:x') as typeof URL.createObjectURL;
    URL.revokeObjectURL = vi.fn();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    show([]);
    fireEvent.click(screen.getByRole('button', { name: /导出申报表/ }));
    expect(await screen.findByText('CSV 导出成功')).toBeTruthy();
    expect(errors).toHaveBeenCalledWith(expect.any(String), 'forbidden path: /mnt/d/Vornel-Output/x.csv');
    expect(click).toHaveBeenCalledTimes(1);
    click.mockRestore();
    errors.mockRestore();
  });
});
