import { create } from 'zustand';
import type { AttachmentKey } from '../store/invoiceStore';
import type { EmailInfo } from './mailRecords';
import { allKeys } from './mailRecords';

export type FetchPhase = 'idle' | 'downloading';

/**
 * The mail page's listing, selection and download progress. It outlives the
 * page (coming back shows the same mails and selection) and is never reset by
 * a page. Every action hands out new set objects so subscribers redraw.
 */
export interface EmailFetchState {
  /** The mails of the last successful listing. */
  emails: EmailInfo[];
  /** The picked attachments, in the order they were picked. */
  selectedKeys: Set<AttachmentKey>;
  loading: boolean;
  /** A download run is going. */
  recognizing: boolean;
  phase: FetchPhase;
  /** 1-based number of the attachment being downloaded. */
  progressCurrent: number;
  progressTotal: number;
  /** File name of the attachment being downloaded. */
  progressLabel: string;
  setEmails: (emails: EmailInfo[]) => void;
  toggleSelect: (key: AttachmentKey) => void;
  selectAll: () => void;
  clearSelection: () => void;
  setLoading: (value: boolean) => void;
  setRecognizing: (value: boolean) => void;
  setProgress: (phase: FetchPhase, current: number, total: number, label: string) => void;
  clearProgress: () => void;
  clear: () => void;
}

type Data = Pick<
  EmailFetchState,
  | 'emails'
  | 'selectedKeys'
  | 'loading'
  | 'recognizing'
  | 'phase'
  | 'progressCurrent'
  | 'progressTotal'
  | 'progressLabel'
>;

function initialData(): Data {
  return {
    emails: [],
    selectedKeys: new Set(),
    loading: false,
    recognizing: false,
    phase: 'idle',
    progressCurrent: 0,
    progressTotal: 0,
    progressLabel: '',
  };
}

export const useEmailFetchStore = create<EmailFetchState>()((set) => ({
  ...initialData(),

  setEmails: (emails) => set({ emails, selectedKeys: new Set() }),

  toggleSelect: (key) =>
    set((s) => {
      const next = new Set(s.selectedKeys);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return { selectedKeys: next };
    }),

  selectAll: () => set((s) => ({ selectedKeys: new Set(allKeys(s.emails)) })),

  clearSelection: () => set({ selectedKeys: new Set() }),

  setLoading: (loading) => set({ loading }),

  setRecognizing: (recognizing) => set({ recognizing }),

  setProgress: (phase, progressCurrent, progressTotal, progressLabel) =>
    set({ phase, progressCurrent, progressTotal, progressLabel }),

  clearProgress: () => set({ phase: 'idle', progressCurrent: 0, progressTotal: 0, progressLabel: '' }),

  clear: () => set(initialData()),
}));
