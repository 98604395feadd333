import type { Invoice } from '../../ui/store/invoiceStore';

/** Invoices shaped like recognised ones (see invoices.mjs). */
export function makeInvoices(count?: number, now?: Date): Invoice[];
