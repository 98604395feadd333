// One invoice file in, at most one stored invoice out. Two pages run it: the
// upload page starts every file of a run at once under the shared limiter
// and keeps the run's results; the file list page recognises one file at a
// time, again, and keeps nothing. Both end every file in exactly one final
// status with one toast that tells the user what happened to it.
//
// The procedure never rejects: the limiter and the file store cannot fail,
// and every other failure ends in the failed path.

import type { Invoice } from '../store/invoiceStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore, type InvoiceFileRow } from '../store/invoiceFileStore';
import { isPdfFile, readImageAsBase64, readTextFile } from '../native/fileReaders';
import { failureMessage } from '../native/failureMessage';
import { INVOICE_PROMPT } from './invoicePrompt';
import {
  NO_INVOICE_MESSAGE,
  buildInvoiceRecord,
  hasUsableFields,
  knownNumberOf,
  readAnswer,
  type Company,
} from './invoiceRecord';
import { getGlobalLimiter, limiterRateFor, type RateLimiter } from './rateLimiter';
import { trimUnicode } from '../native/unicodeText';
import { ZhipuClient } from './zhipuClient';

/** The settings a recognition reads, as they were when the page's action started. */
export interface RecognitionSettings {
  apiKey: string;
  textModel: string;
  visionModel: string;
  buyerName: string;
  buyerTaxId: string;
}

/** The toasts of the window (antd's message API fits). */
export interface Toasts {
  success(content: string): unknown;
  info(content: string): unknown;
  warning(content: string): unknown;
  error(content: string): unknown;
}

/** The shared context of one upload run; its files read and extend it side by side. */
export interface UploadRun {
  client: ZhipuClient;
  limiter: RateLimiter;
  /** Invoice numbers already stored, fetched once before the run's first file. */
  knownNumbers: Set<string>;
  /** Invoices stored by this run, in the order they were stored. */
  stored: Invoice[];
  skippedDuplicates: number;
}

/** The file list page's set of files it is recognising at the moment. */
export interface RunningFiles {
  add(id: string): void;
  delete(id: string): void;
}

export type Variant = { kind: 'upload'; run: UploadRun } | { kind: 'fileList'; running: RunningFiles };

export const SCAN_MESSAGE_UPLOAD = '文件无法提取文本（可能是扫描件）';
export const SCAN_MESSAGE_FILE_LIST = '文件无法提取文本';
/** Shorter texts are taken for a scan without a text layer. */
export const MIN_TEXT_LENGTH = 10;

export interface RecognizeOptions {
  file: Pick<InvoiceFileRow, 'id' | 'filePath' | 'fileName'>;
  settings: RecognitionSettings;
  variant: Variant;
  toast: Toasts;
}

/** A run's empty context, for the upload page (logs the run's start). */
export function newUploadRun(settings: RecognitionSettings, knownNumbers: Set<string>): UploadRun {
  const client = new ZhipuClient(settings.apiKey, settings.textModel, settings.visionModel);
  console.log(`[发票识别] 开始识别，文本模型: ${settings.textModel}，视觉模型: ${settings.visionModel}`);
  const limiter = getGlobalLimiter(limiterRateFor(settings.textModel, settings.visionModel));
  return { client, limiter, knownNumbers, stored: [], skippedDuplicates: 0 };
}

export async function recognizeInvoiceFile(options: RecognizeOptions): Promise<void> {
  const { file, settings, variant, toast } = options;
  const { id } = file;
  const files = useInvoiceFileStore.getState();

  if (variant.kind === 'upload') {
    const { run } = variant;
    await run.limiter.acquire();
    await files.updateStatus(id, 'processing');
    await recognizeSteps(options, run.client, run.limiter);
    return;
  }

  if (settings.apiKey === '') {
    toast.error('请先配置 API Key');
    return;
  }
  variant.running.add(id);
  try {
    await files.updateStatus(id, 'processing');
    const client = new ZhipuClient(settings.apiKey, settings.textModel, settings.visionModel);
    const limiter = getGlobalLimiter(limiterRateFor(settings.textModel, settings.visionModel));
    await recognizeSteps(options, client, limiter, () => limiter.acquire());
  } finally {
    variant.running.delete(id);
  }
}

// From the content read to the final status. `wait`, when given, is the
// limiter turn taken inside the failed path's reach (the file list's order).
async function recognizeSteps(
  options: RecognizeOptions,
  client: ZhipuClient,
  limiter: RateLimiter,
  wait?: () => Promise<void>,
): Promise<void> {
  const { file, settings, variant, toast } = options;
  const { id, filePath, fileName } = file;
  const upload = variant.kind === 'upload' ? variant.run : null;
  const prefix = upload ? '[发票识别] ' : '[重试识别] ';
  const company: Company = { buyerName: settings.buyerName, buyerTaxId: settings.buyerTaxId };
  const files = useInvoiceFileStore.getState();
  const invoices = useInvoiceStore.getState();

  try {
    if (wait) await wait();

    let answerText: string;
    if (isPdfFile(filePath)) {
      const text = await readTextFile(filePath);
      if (trimUnicode(text).length < MIN_TEXT_LENGTH) {
        if (upload) {
          await files.updateStatus(id, 'failed', SCAN_MESSAGE_UPLOAD);
          toast.warning(`${fileName} 无法提取文本`);
        } else {
          await files.updateStatus(id, 'failed', SCAN_MESSAGE_FILE_LIST);
        }
        return;
      }
      console.log(`${prefix}${fileName} → PDF文本 → ${client.textModel}`);
      answerText = await client.chatText(INVOICE_PROMPT, text);
    } else {
      console.log(`${prefix}${fileName} → 图片 → ${client.visionModel}`);
      const dataUrl = await readImageAsBase64(filePath);
      answerText = await client.analyzeImage(dataUrl, INVOICE_PROMPT);
    }

    const answer = readAnswer(answerText, company);
    // Nothing readable came back: storing it would put an empty row into
    // both ledgers and the tax figures while telling the user it worked.
    if (!hasUsableFields(answer.invoice)) throw new Error(NO_INVOICE_MESSAGE);

    const number = knownNumberOf(answer.invoice);
    const known = upload ? upload.knownNumbers : await invoices.getExistingNumbers();
    if (number !== null && known.has(number)) {
      await files.updateStatus(id, 'success');
      if (upload) {
        toast.info(`${number} 已存在，跳过`);
        upload.skippedDuplicates += 1;
      } else {
        toast.info(`${number} 已存在于明细表中`);
      }
      return;
    }

    const record = buildInvoiceRecord(answer, {
      source: upload ? 'upload' : 'email',
      fileName,
      company,
    });
    const stored = await useInvoiceStore.getState().addInvoice(record);
    await files.updateStatus(id, 'success');
    if (stored) {
      if (upload) {
        upload.stored.push(record);
        if (number !== null) upload.knownNumbers.add(number);
      }
      toast.success(`${fileName} 识别成功`);
    } else {
      toast.info(`${fileName} 已存在于明细表中`);
    }
  } catch (e) {
    if (upload) console.error(`${prefix}${fileName} failed:`, e);
    const message = failureMessage(e);
    await files.updateStatus(id, 'failed', message);
    if (message.includes('400')) {
      toast.error(`${fileName}: 图片太大或格式不支持`);
    } else if (message.includes('429')) {
      toast.error(`${fileName}: 请求过于频繁，等待 ${Math.ceil(limiter.waitTime / 1000)} 秒后自动重试`);
    } else {
      toast.error(`${fileName} 识别失败: ${message}`);
    }
  }
}
