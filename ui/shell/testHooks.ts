// Test builds only (the executable's test hooks): puts the recognition
// client, the per-file procedure, the stores, the command call, the file
// service and the daily mail collection within reach of the end-to-end suite
// and the benchmarks, so they can drive the real modules through the real
// native services. Not part of release bundles.
import { readTextFile } from '../../framework/web/fs';
import { invokeCommand } from '../native/invokeCommand';
import { ZhipuClient } from '../recognition/zhipuClient';
import { newUploadRun, recognizeInvoiceFile } from '../recognition/recognizeInvoiceFile';
import { getGlobalLimiter, limiterRateFor } from '../recognition/rateLimiter';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore } from '../store/invoiceFileStore';
import { runAutoFetch } from '../mail/autoFetch';

export function install(): void {
  (window as unknown as { __kestrixTest: unknown }).__kestrixTest = {
    ZhipuClient,
    recognizeInvoiceFile,
    newUploadRun,
    getGlobalLimiter,
    limiterRateFor,
    useSettingsStore,
    useInvoiceStore,
    useInvoiceFileStore,
    invokeCommand,
    readTextFile,
    runAutoFetch,
  };
}
