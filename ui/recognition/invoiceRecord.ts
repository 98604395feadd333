// How an AI answer becomes an `Invoice`: the one place that knows the record's
// rules, shared by the upload page, the file list page and the daily mail
// collection, so the three can never disagree on a field.

import type { Invoice, InvoiceSource, InvoiceType } from '../store/invoiceStore';
import { determineInvoiceType, fixBuyerSeller } from './invoiceRules';
import { parseInvoiceJson, type RecognizedInvoice } from './parseInvoiceJson';

/** The user's own company, as the settings hold it ('' when not set). */
export interface Company {
  buyerName: string;
  buyerTaxId: string;
}

/** An answer read against the company: its type, and its parties put right. */
export interface ReadAnswer {
  /** Decided on the answer as parsed, before the parties are put right. */
  invoiceType: InvoiceType;
  /** The answer after `fixBuyerSeller`: every later step reads this one. */
  invoice: RecognizedInvoice;
}

export const NO_INVOICE_MESSAGE = '未识别到发票信息';

/** Parses the AI's answer text and applies the purchase/sale and party rules. */
export function readAnswer(answerText: string, company: Company): ReadAnswer {
  const parsed = parseInvoiceJson(answerText);
  const invoiceType = determineInvoiceType(parsed, company.buyerName, company.buyerTaxId);
  return { invoiceType, invoice: fixBuyerSeller(parsed, company.buyerName, company.buyerTaxId) };
}

function present(v: string | null): boolean {
  return v !== null && v !== '';
}

/**
 * True when the answer carries at least one field worth a ledger row. An
 * answer with nothing in it (no JSON at all, or an object of nulls) would
 * otherwise become an empty invoice counted in every figure.
 */
export function hasUsableFields(invoice: RecognizedInvoice): boolean {
  return (
    present(invoice.invoice_number) ||
    present(invoice.invoice_date) ||
    present(invoice.amount) ||
    present(invoice.tax) ||
    present(invoice.total) ||
    present(invoice.seller_name) ||
    present(invoice.seller_tax_id) ||
    present(invoice.buyer_name) ||
    present(invoice.buyer_tax_id) ||
    present(invoice.remarks) ||
    (Array.isArray(invoice.items) && invoice.items.length > 0)
  );
}

/** An invoice number that takes part in duplicate checks, or null. */
export function knownNumberOf(invoice: RecognizedInvoice): string | null {
  return present(invoice.invoice_number) ? invoice.invoice_number : null;
}

export interface RecordOrigin {
  source: InvoiceSource;
  /** The file row's name, or the mail attachment's file name. */
  fileName: string;
  company: Company;
  /** Injected by tests; defaults to the clock and the platform's UUID v4. */
  now?: () => number;
  newId?: () => string;
}

/** The stored record, field by field in the record's order. */
export function buildInvoiceRecord(answer: ReadAnswer, origin: RecordOrigin): Invoice {
  const inv = answer.invoice;
  const { company } = origin;
  const newId = origin.newId ?? (() => crypto.randomUUID());
  const now = origin.now ?? Date.now;
  return {
    id: newId(),
    source: origin.source,
    invoiceType: answer.invoiceType,
    fileName: origin.fileName,
    invoiceNumber: inv.invoice_number,
    invoiceDate: inv.invoice_date,
    amount: inv.amount,
    tax: inv.tax,
    total: inv.total,
    sellerName: inv.seller_name,
    sellerTaxId: inv.seller_tax_id,
    buyerName: company.buyerName !== '' ? company.buyerName : inv.buyer_name,
    buyerTaxId: company.buyerTaxId !== '' ? company.buyerTaxId : inv.buyer_tax_id,
    items: Array.isArray(inv.items) ? inv.items : [],
    remarks: inv.remarks,
    recognizedAt: now(),
  };
}
