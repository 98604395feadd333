// The books are those of one company, the user's own. These two rules compare
// a recognised invoice with that company: was it received (purchase) or issued
// (sale), and did the AI put the company on the wrong side?
//
// Names match as substrings after trimming and lower-casing (an invoice often
// carries the full registered name where the settings hold a short one); tax
// ids match exactly after trimming, their letters keeping their case.

import type { RecognizedInvoice } from './parseInvoiceJson';
import { trimUnicode } from '../native/unicodeText';

export type InvoiceKind = 'purchase' | 'sale';

interface Matches {
  buyerName: boolean;
  buyerTax: boolean;
  sellerName: boolean;
  sellerTax: boolean;
}

function text(v: string | null | undefined): string {
  return typeof v === 'string' ? v : '';
}

function preparedName(v: string | null | undefined): string {
  return trimUnicode(text(v)).toLowerCase();
}

function preparedTaxId(v: string | null | undefined): string {
  return trimUnicode(text(v));
}

// Null when no company is configured: the settings as stored are tested, so
// a name of spaces only counts as set (and then matches nothing).
function match(
  invoice: RecognizedInvoice,
  companyName: string | null | undefined,
  companyTaxId: string | null | undefined,
): Matches | null {
  if (text(companyName) === '' && text(companyTaxId) === '') return null;
  const name = preparedName(companyName);
  const tax = preparedTaxId(companyTaxId);
  return {
    buyerName: name !== '' && preparedName(invoice.buyer_name).includes(name),
    buyerTax: tax !== '' && preparedTaxId(invoice.buyer_tax_id) === tax,
    sellerName: name !== '' && preparedName(invoice.seller_name).includes(name),
    sellerTax: tax !== '' && preparedTaxId(invoice.seller_tax_id) === tax,
  };
}

/**
 * "purchase" when the company received the invoice, "sale" when it issued it.
 * A tax-id match outweighs any name match; the buyer's side wins a tie.
 */
export function determineInvoiceType(
  invoice: RecognizedInvoice,
  companyName: string | null | undefined,
  companyTaxId: string | null | undefined,
): InvoiceKind {
  const m = match(invoice, companyName, companyTaxId);
  if (m === null) return 'purchase';
  if (m.buyerTax) return 'purchase';
  if (m.sellerTax) return 'sale';
  if (m.buyerName) return 'purchase';
  if (m.sellerName) return 'sale';
  return 'purchase';
}

/**
 * The invoice with buyer and seller exchanged when the company shows up only
 * on the seller's side; otherwise the invoice given, unchanged.
 */
export function fixBuyerSeller(
  invoice: RecognizedInvoice,
  companyName: string | null | undefined,
  companyTaxId: string | null | undefined,
): RecognizedInvoice {
  const m = match(invoice, companyName, companyTaxId);
  if (m === null || m.buyerName || m.buyerTax || !(m.sellerName || m.sellerTax)) return invoice;
  return {
    ...invoice,
    buyer_name: invoice.seller_name,
    buyer_tax_id: invoice.seller_tax_id,
    seller_name: invoice.buyer_name,
    seller_tax_id: invoice.buyer_tax_id,
  };
}
