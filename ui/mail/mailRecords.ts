// The mail records as the listing command answers them, and the small pure
// rules the mail page and the daily collection share: attachment keys, the
// listing's day count and keyword list, the size shown on a tag.

import type { Dayjs } from 'dayjs';
import type { AttachmentKey } from '../store/invoiceStore';
import { trimUnicode } from '../native/unicodeText';

/** One qualifying attachment of a listed mail (snake_case, as the core writes it). */
export interface AttachmentInfo {
  /** Position among all MIME parts of the mail; what the download takes back. */
  index: number;
  filename: string;
  content_type: string;
  /** Bytes of the decoded content. */
  size: number;
}

export interface EmailInfo {
  uid: number;
  subject: string;
  from: string;
  date: string;
  attachments: AttachmentInfo[];
}

/** The default range of a listing, and the count when the range is cleared. */
export const DEFAULT_DAYS = 30;

/**
 * The mailbox that handled keys are recorded under: the account as the
 * user wrote it, without white space at either end and in lower case, so
 * that " Me@QQ.com" and "me@qq.com" share their keys.
 */
export function mailboxOf(account: string): string {
  return trimUnicode(account).toLowerCase();
}

export function attachmentKey(uid: number, index: number): AttachmentKey {
  return `${uid}-${index}`;
}

/** The two numbers of a key; NaN where a piece is not a number. */
export function splitKey(key: AttachmentKey): { uid: number; index: number } {
  const [uid, index] = key.split('-');
  return { uid: Number(uid), index: Number(index) };
}

/** Every attachment key of the listed mails, mails and attachments in list order. */
export function allKeys(emails: readonly EmailInfo[]): AttachmentKey[] {
  return emails.flatMap((m) => m.attachments.map((a) => attachmentKey(m.uid, a.index)));
}

/** How many listed attachments are not among the handled keys. */
export function countNew(emails: readonly EmailInfo[], handled: ReadonlySet<AttachmentKey>): number {
  return allKeys(emails).filter((k) => !handled.has(k)).length;
}

/**
 * Days back from now to the range's start, as the date library counts them
 * (rounded toward zero), at least 1; 30 when the range has no start.
 */
export function listingDayCount(start: Dayjs | null | undefined, now: Dayjs): number {
  if (!start) return DEFAULT_DAYS;
  return Math.max(1, Math.trunc(now.diff(start, 'day')));
}

/**
 * The extra keywords of a listing: the text split at every run of commas
 * (ASCII or full width) and white space, lower-cased; null when none is left.
 */
export function parseExtraKeywords(text: string): string[] | null {
  const words = text
    .split(/[,，\s]+/)
    .map((w) => w.trim().toLowerCase())
    .filter((w) => w !== '');
  return words.length === 0 ? null : words;
}

/** The size on an attachment tag: whole KB, rounded. */
export function sizeInKb(bytes: number): number {
  return Math.round(bytes / 1024);
}

export interface ResolvedAttachment {
  uid: number;
  attachment: AttachmentInfo;
}

/**
 * The selection as (mail, attachment) pairs in the selection's order. A key
 * whose mail or attachment is no longer listed (a later listing replaced the
 * list) is left out.
 */
export function resolveSelection(keys: Iterable<AttachmentKey>, emails: readonly EmailInfo[]): ResolvedAttachment[] {
  const pairs: ResolvedAttachment[] = [];
  for (const key of keys) {
    const { uid, index } = splitKey(key);
    const mail = emails.find((m) => m.uid === uid);
    const attachment = mail?.attachments.find((a) => a.index === index);
    if (mail && attachment) pairs.push({ uid: mail.uid, attachment });
  }
  return pairs;
}
