import { create } from 'zustand';
import { invokeCommand } from '../native/invokeCommand';

/**
 * One line item, kept exactly as the AI answer gave it. The named fields are
 * the ones pages read; any other key travels along untouched.
 */
export interface InvoiceItem {
  name?: string | number;
  quantity?: string | number;
  unit_price?: string | number;
  amount?: string | number;
  /** As the answer writes it, e.g. "13%". */
  tax_rate?: string | number;
  [key: string]: unknown;
}

export type InvoiceSource = 'upload' | 'email';
export type InvoiceType = 'purchase' | 'sale';

/**
 * The user interface's invoice record. Amounts and the date stay the texts
 * the recognition produced; they become numbers only where figures are
 * computed. Field order is the order records are built in, and the order of
 * the keys sent to the core.
 */
export interface Invoice {
  id: string;
  source: InvoiceSource;
  invoiceType: InvoiceType;
  /** Memory only: the core drops it, so invoices loaded at start lack it. */
  fileName?: string;
  invoiceNumber: string | null;
  invoiceDate: string | null;
  amount: string | null;
  tax: string | null;
  total: string | null;
  sellerName: string | null;
  sellerTaxId: string | null;
  buyerName: string | null;
  buyerTaxId: string | null;
  items: InvoiceItem[];
  remarks: string | null;
  /** Milliseconds since the Unix epoch. */
  recognizedAt: number;
}

/** "<uid>-<index>": one mail attachment, as the mail pages name it. */
export type AttachmentKey = string;

export interface InvoiceStoreState {
  /** Loading order (newest first), then additions in the order the core stored them. */
  invoices: Invoice[];
  addInvoice: (invoice: Invoice) => Promise<boolean>;
  removeInvoice: (id: string) => void;
  clearAll: () => void;
  load: () => Promise<void>;
  getExistingNumbers: () => Promise<Set<string>>;
  /**
   * The attachments handled in one mailbox, `account` as the mail pages
   * write it (absent: the keys of no known mailbox only). Keys recorded
   * before keys had an account count for every mailbox.
   */
  getProcessedEmails: (account?: string) => Promise<Set<AttachmentKey>>;
  saveProcessedEmails: (keys: AttachmentKey[], account?: string) => Promise<void>;
}

function hasNumber(n: string | null | undefined): n is string {
  return n !== null && n !== undefined && n !== '';
}

// The core keeps `items` as JSON text; a null there means "no list".
function toStoredForm(invoice: Invoice): string {
  const items = (invoice as { items?: InvoiceItem[] | null }).items;
  const stored = { ...invoice, items: items == null ? null : JSON.stringify(items) };
  return JSON.stringify(stored);
}

// One row whose items text is damaged must not cost the user every other
// invoice, so such a row loads with an empty list and a warning.
function itemsFromStored(id: unknown, text: unknown): InvoiceItem[] {
  if (text === null || text === undefined) return [];
  try {
    const decoded: unknown = JSON.parse(String(text));
    if (Array.isArray(decoded)) return decoded as InvoiceItem[];
  } catch {
    // reported below
  }
  console.warn(`发票明细数据无法解析，已按无明细载入: ${String(id)}`);
  return [];
}

function invoiceFromRow(row: Record<string, unknown>): Invoice {
  return { ...row, items: itemsFromStored(row.id, row.items) } as unknown as Invoice;
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export const useInvoiceStore = create<InvoiceStoreState>()((set, get) => ({
  invoices: [],

  addInvoice: async (invoice) => {
    const number = invoice.invoiceNumber;
    if (hasNumber(number) && get().invoices.some((i) => i.invoiceNumber === number)) {
      return false;
    }
    const stored = await invokeCommand<boolean>('db_insert_invoice', {
      invoice: toStoredForm(invoice),
    });
    if (stored === true) {
      // Append to the list as it is now: overlapping additions must all land.
      set((s) => ({ invoices: [...s.invoices, invoice] }));
      return true;
    }
    return false;
  },

  removeInvoice: (id) => {
    invokeCommand<null>('db_delete_invoice', { id }).catch((e: unknown) => console.error(e));
    set((s) => ({ invoices: s.invoices.filter((i) => i.id !== id) }));
  },

  clearAll: () => {
    invokeCommand<null>('db_clear_invoices').catch((e: unknown) => console.error(e));
    set({ invoices: [] });
  },

  load: async () => {
    try {
      const text = await invokeCommand<string>('db_get_invoices');
      const rows: unknown = JSON.parse(text);
      if (!Array.isArray(rows)) return;
      set({ invoices: rows.filter(isRecord).map(invoiceFromRow) });
    } catch {
      // The list stays as it was; the pages simply show what they have.
    }
  },

  getExistingNumbers: async () => {
    try {
      const text = await invokeCommand<string>('db_get_invoice_numbers');
      const numbers: unknown = JSON.parse(text);
      if (!Array.isArray(numbers)) throw new Error('not a list');
      return new Set(numbers.map((n) => String(n)));
    } catch {
      return new Set(
        get()
          .invoices.map((i) => i.invoiceNumber)
          .filter(hasNumber),
      );
    }
  },

  getProcessedEmails: async (account) => {
    try {
      const text = await (account === undefined
        ? invokeCommand<string>('db_get_processed')
        : invokeCommand<string>('db_get_processed', { account }));
      const pairs: unknown = JSON.parse(text);
      if (!Array.isArray(pairs)) return new Set();
      const keys = new Set<AttachmentKey>();
      for (const pair of pairs) {
        if (!Array.isArray(pair) || pair.length < 2) return new Set();
        keys.add(`${pair[0]}-${pair[1]}`);
      }
      return keys;
    } catch {
      return new Set();
    }
  },

  saveProcessedEmails: async (keys, account) => {
    if (keys.length === 0) return;
    const processed = keys.map((key) => {
      const [uid, index] = key.split('-');
      return { uid: Number(uid), att_index: Number(index) };
    });
    const keysText = JSON.stringify(processed);
    await invokeCommand<null>(
      'db_save_processed',
      account === undefined ? { keys: keysText } : { keys: keysText, account },
    );
  },
}));
