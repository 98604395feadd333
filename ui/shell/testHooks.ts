// Test builds only (the executable's test hooks): puts the recognition
// client within reach of the end-to-end suite, so it can drive the real
// client through the real native HTTP service. Not part of release bundles.
import { ZhipuClient } from '../recognition/zhipuClient';

export function install(): void {
  (window as unknown as { __kestrixTest: unknown }).__kestrixTest = { ZhipuClient };
}
