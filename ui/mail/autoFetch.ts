// The daily automatic collection: once per UTC day, at the first start with
// the AI key and the mail account set, the invoice mails of the last 30 days
// are listed and every attachment not handled before is downloaded, read by
// the AI service and stored. Nothing is shown; only console lines are written.

import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore, type AttachmentKey } from '../store/invoiceStore';
import { invokeCommand } from '../native/invokeCommand';
import { isPdfFile, readImageAsBase64, readTextFile } from '../native/fileReaders';
import { ZhipuClient } from '../recognition/zhipuClient';
import { getGlobalLimiter, limiterRateFor } from '../recognition/rateLimiter';
import { INVOICE_PROMPT } from '../recognition/invoicePrompt';
import {
  NO_INVOICE_MESSAGE,
  buildInvoiceRecord,
  hasUsableFields,
  knownNumberOf,
  readAnswer,
} from '../recognition/invoiceRecord';
import { trimUnicode } from '../native/unicodeText';
import { MIN_TEXT_LENGTH } from '../recognition/recognizeInvoiceFile';
import { serverOf, findProvider } from './emailProviders';
import { failureMessage } from '../native/failureMessage';
import { DEFAULT_DAYS, attachmentKey, mailboxOf, type AttachmentInfo, type EmailInfo } from './mailRecords';

/** Today's UTC day as YYYY-MM-DD. */
export function utcDay(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/**
 * A failure that says nothing about the attachment itself: the mail server
 * or the AI service could not be reached, was busy or failed. Such an
 * attachment is left unrecorded so that the next day's run tries it again;
 * recording it would lose the invoice without the user ever seeing it.
 */
class PassingFailure {
  constructor(readonly cause: unknown) {}
}

// The service refusing the content itself (too large, a format it cannot
// read) will refuse it again tomorrow: that outcome is final.
function refusesContent(e: unknown): boolean {
  const text = failureMessage(e);
  return text.startsWith('[400]') || text.startsWith('[413]');
}

async function passing<T>(step: () => Promise<T>, final: (e: unknown) => boolean = () => false): Promise<T> {
  try {
    return await step();
  } catch (e) {
    throw final(e) ? e : new PassingFailure(e);
  }
}

/**
 * Started once per page load by the root, not awaited. Never rejects: every
 * failure after the start checks is caught and logged.
 */
export async function runAutoFetch(): Promise<void> {
  const settings = useSettingsStore.getState();
  const today = utcDay();
  if (settings.lastAutoFetchDate === today) return;
  if (settings.apiKey === '' || settings.emailAccount === '' || settings.emailPassword === '') return;
  // The day counts as used from here on, whatever the run's outcome.
  settings.setLastAutoFetchDate(today);
  if (!findProvider(settings.emailType)) return;

  const { host, port } = serverOf(settings.emailType);
  const username = settings.emailAccount;
  const password = settings.emailPassword;
  const mailbox = mailboxOf(username);
  const company = { buyerName: settings.buyerName, buyerTaxId: settings.buyerTaxId };
  const invoices = useInvoiceStore.getState();

  try {
    const emails = await invokeCommand<EmailInfo[]>('imap_fetch_emails', {
      host,
      port,
      username,
      password,
      days: DEFAULT_DAYS,
    });
    if (emails.length === 0) return;

    const handled = await invoices.getProcessedEmails(mailbox);
    const fresh: Array<{ uid: number; attachment: AttachmentInfo }> = [];
    for (const mail of emails) {
      for (const attachment of mail.attachments) {
        if (!handled.has(attachmentKey(mail.uid, attachment.index))) fresh.push({ uid: mail.uid, attachment });
      }
    }
    if (fresh.length === 0) return;
    console.log(`[自动获取] 发现 ${fresh.length} 个新附件`);

    const known = await invoices.getExistingNumbers();
    const client = new ZhipuClient(settings.apiKey, settings.textModel, settings.visionModel);
    const limiter = getGlobalLimiter(limiterRateFor(settings.textModel, settings.visionModel));

    const done: AttachmentKey[] = [];
    for (const { uid, attachment } of fresh) {
      const key = attachmentKey(uid, attachment.index);
      const name = attachment.filename;
      try {
        await limiter.acquire();
        const path = await passing(() =>
          invokeCommand<string>('imap_download_attachment', {
            host,
            port,
            username,
            password,
            uid,
            attachmentIndex: attachment.index,
          }),
        );
        let answer: string;
        if (isPdfFile(path)) {
          const text = await readTextFile(path);
          // A scan without a text layer: nothing to send.
          if (trimUnicode(text).length < MIN_TEXT_LENGTH) {
            done.push(key);
            continue;
          }
          answer = await passing(() => client.chatText(INVOICE_PROMPT, text), refusesContent);
        } else {
          const dataUrl = await readImageAsBase64(path);
          answer = await passing(() => client.analyzeImage(dataUrl, INVOICE_PROMPT), refusesContent);
        }
        // An empty answer is the service failing to answer, not a reading
        // of the document: the next day's run asks again.
        if (trimUnicode(answer) === '') throw new PassingFailure(new Error(NO_INVOICE_MESSAGE));
        const read = readAnswer(answer, company);
        // A reading without a single field is final, and reported as a failure.
        if (!hasUsableFields(read.invoice)) throw new Error(NO_INVOICE_MESSAGE);
        const number = knownNumberOf(read.invoice);
        if (number === null || !known.has(number)) {
          const record = buildInvoiceRecord(read, { source: 'email', fileName: name, company });
          // A store that cannot write now may well write tomorrow.
          const stored = await passing(() => invoices.addInvoice(record));
          if (stored && number !== null) known.add(number);
        }
        done.push(key);
      } catch (e) {
        const passingFailure = e instanceof PassingFailure;
        console.error(`[自动获取] 识别失败 ${name}:`, passingFailure ? e.cause : e);
        if (!passingFailure) done.push(key);
      }
    }

    if (done.length > 0) {
      await invoices.saveProcessedEmails(done, mailbox);
      console.log(`[自动获取] 完成，处理了 ${done.length} 个附件`);
    }
  } catch (e) {
    console.error('[自动获取] 失败:', e);
  }
}
