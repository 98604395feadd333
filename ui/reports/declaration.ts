// The VAT declaration sheet: a short summary shaped like a VAT return for the
// VAT page's range, written as plain comma-separated lines (no quoting, no
// byte-order mark).

import { twoDecimals } from './amounts';
import type { RateRow, VatRange, VatTotals } from './vatFigures';

export function declarationLines(range: VatRange, totals: VatTotals, rates: readonly RateRow[]): string[] {
  const n = twoDecimals;
  return [
    '增值税纳税申报表',
    '',
    `期间: ${range.start.startOf('month').format('YYYY-MM-DD')} 至 ${range.end.endOf('month').format('YYYY-MM-DD')}`,
    '',
    '项目,金额',
    '一、销项情况',
    `  销售额,${n(totals.totalSales)}`,
    `  销项税额,${n(totals.totalSalesTax)}`,
    '',
    '二、进项情况',
    `  采购额,${n(totals.totalPurchase)}`,
    `  进项税额,${n(totals.totalPurchaseTax)}`,
    '',
    '三、应纳税额',
    `  应交增值税,${n(totals.totalPayable)}`,
    `  税负率,${n(totals.avgVatRate)}%`,
    '',
    '四、按税率统计',
    ...rates.map((r) => `  ${r.rate}税率: 销项${n(r.salesTax)} - 进项${n(r.purchaseTax)} = 应交${n(r.payableTax)}`),
  ];
}

/** The sheet's text: lines joined by LF, nothing after the last one. */
export function declarationText(range: VatRange, totals: VatTotals, rates: readonly RateRow[]): string {
  return declarationLines(range, totals, rates).join('\n');
}

/** 增值税申报表_2026-01_2026-12.csv: the range's months in local time. */
export function declarationFileName(range: VatRange): string {
  return `增值税申报表_${range.start.format('YYYY-MM')}_${range.end.format('YYYY-MM')}.csv`;
}
