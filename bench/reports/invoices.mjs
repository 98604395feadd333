// 20,000 invoices shaped like recognised ones: both types, dates spread over
// the last two years (so the VAT page's twelve months hold about half), a
// few hundred counterparties, one to three items with the usual rates.
const RATES = ['13%', '9%', '6%', '3%', '1%'];

function pad(n, w = 2) {
  return String(n).padStart(w, '0');
}

export function makeInvoices(count = 20000, now = new Date()) {
  const invoices = [];
  let seed = 12345;
  const rand = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  for (let i = 0; i < count; i++) {
    const daysBack = Math.floor(rand() * 730);
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - daysBack);
    const amount = (rand() * 20000).toFixed(2);
    const rate = RATES[Math.floor(rand() * RATES.length)];
    const tax = ((Number(amount) * parseInt(rate, 10)) / 100).toFixed(2);
    const total = (Number(amount) + Number(tax)).toFixed(2);
    const items = Array.from({ length: 1 + Math.floor(rand() * 3) }, (_, k) => ({
      name: `商品${k}`,
      quantity: 1 + k,
      unit_price: amount,
      amount,
      tax_rate: rate,
    }));
    invoices.push({
      id: `00000000-0000-4000-8000-${pad(i, 12)}`,
      source: i % 3 === 0 ? 'email' : 'upload',
      invoiceType: i % 2 === 0 ? 'purchase' : 'sale',
      invoiceNumber: `2431${pad(i, 16)}`,
      invoiceDate: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`,
      amount,
      tax,
      total,
      sellerName: `供应商${Math.floor(rand() * 300)}有限公司`,
      sellerTaxId: `91310000MA${pad(i, 8)}`,
      buyerName: `客户${Math.floor(rand() * 300)}有限公司`,
      buyerTaxId: `91110000MA${pad(i, 8)}`,
      items,
      remarks: i % 10 === 0 ? '备注' : null,
      recognizedAt: now.getTime() - i,
    });
  }
  return invoices;
}
