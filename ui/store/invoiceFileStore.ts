import { create } from 'zustand';
import { invokeCommand } from '../native/invokeCommand';

export type InvoiceFileStatus = 'pending' | 'processing' | 'success' | 'failed';

/** One invoice file; keys in the order the core writes them. */
export interface InvoiceFileRow {
  id: string;
  filePath: string;
  fileName: string;
  fileSize: number;
  status: InvoiceFileStatus;
  errorMessage: string | null;
  /** Milliseconds since the Unix epoch. */
  createdAt: number;
  /** Milliseconds since the Unix epoch. */
  updatedAt: number;
}

/**
 * The row of a file that joins the list to be recognised later: a new random
 * id, status "pending", no error, and the current time as both times (each
 * read on its own). `size` is the `size` of the core's file metadata answer;
 * anything but a number counts as 0.
 */
export function newPendingFileRow(filePath: string, fileName: string, size: unknown): InvoiceFileRow {
  return {
    id: crypto.randomUUID(),
    filePath,
    fileName,
    fileSize: typeof size === 'number' ? size : 0,
    status: 'pending',
    errorMessage: null,
    createdAt: Date.now(),
    updatedAt: Date.now(),
  };
}

/**
 * Every change shows in memory first and is sent to the core afterwards; a
 * failure of the core is logged and never undoes the change, so no action
 * rejects and callers never catch.
 */
export interface InvoiceFileStoreState {
  files: InvoiceFileRow[];
  /** True only while loadFiles runs. */
  loading: boolean;
  loadFiles: () => Promise<void>;
  addFiles: (rows: InvoiceFileRow[]) => Promise<void>;
  updateStatus: (id: string, status: InvoiceFileStatus, errorMessage?: string | null) => Promise<void>;
  deleteFile: (id: string) => Promise<void>;
}

export const useInvoiceFileStore = create<InvoiceFileStoreState>()((set) => ({
  files: [],
  loading: false,

  loadFiles: async () => {
    set({ loading: true });
    try {
      const text = await invokeCommand<string>('db_get_invoice_files');
      const rows: unknown = JSON.parse(text);
      if (Array.isArray(rows)) {
        set({ files: rows as InvoiceFileRow[], loading: false });
        return;
      }
    } catch {
      // The list stays as it was; only the spinner goes.
    }
    set({ loading: false });
  },

  addFiles: async (rows) => {
    set((s) => ({ files: [...s.files, ...rows] }));
    // One after another, so the core stores them in the caller's order.
    for (const row of rows) {
      try {
        await invokeCommand<null>('db_save_invoice_file', { file: JSON.stringify(row) });
      } catch (e) {
        console.error('保存发票文件失败:', e);
        return;
      }
    }
  },

  updateStatus: async (id, status, errorMessage) => {
    const message = errorMessage ? errorMessage : null;
    const now = Date.now();
    set((s) => ({
      files: s.files.map((f) => (f.id === id ? { ...f, status, errorMessage: message, updatedAt: now } : f)),
    }));
    try {
      await invokeCommand<null>('db_update_invoice_file_status', {
        id,
        status,
        errorMessage: message,
      });
    } catch (e) {
      console.error('更新发票文件状态失败:', e);
    }
  },

  deleteFile: async (id) => {
    set((s) => ({ files: s.files.filter((f) => f.id !== id) }));
    try {
      await invokeCommand<null>('db_delete_invoice_file', { id });
    } catch (e) {
      console.error('删除发票文件失败:', e);
    }
  },
}));
