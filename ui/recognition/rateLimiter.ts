// Spaces the starts of AI recognition requests across the whole user
// interface. Only starts are spaced: released requests may run side by side,
// and the client's own retries after HTTP 429 never come back through here.
// Everything runs on the page's one script thread, so the `processing` flag is
// all the exclusion the release step needs.

import { TEXT_MODELS, VISION_MODELS, isFreeModel } from './models';

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export class RateLimiter {
  /** Moment of the latest release (ms since the epoch); 0 before the first. */
  lastRequestTime = 0;
  /** Least time between two releases, in milliseconds. */
  readonly minInterval: number;
  /** True while a release step waits for its moment. */
  processing = false;
  /** Number of `acquire` calls so far (for the log only). */
  requestCount = 0;
  private readonly queue: Array<() => void> = [];

  /** `rate` in requests per second. */
  constructor(rate = 1) {
    // A rate that is not a positive number would give an endless interval and
    // hold every caller forever; such a rate counts as the slowest one in use.
    const r = Number.isFinite(rate) && rate > 0 ? rate : 1;
    this.minInterval = Math.ceil(1000 / r) + 2000;
    console.log(
      `[RateLimiter] 初始化，最小间隔: ${this.minInterval}ms (约 ${Math.floor(this.minInterval / 1000)}秒/请求)`,
    );
  }

  /**
   * Milliseconds until a release would be allowed now (callers already queued
   * are not counted). A clock set back never stretches it beyond one interval.
   */
  get waitTime(): number {
    const elapsed = Math.max(0, Date.now() - this.lastRequestTime);
    return Math.max(0, this.minInterval - elapsed);
  }

  /** Completes when the caller may start its request; first come, first served. */
  acquire(): Promise<void> {
    this.requestCount += 1;
    console.log(
      `[RateLimiter] 请求 #${this.requestCount}, 当前等待: ${this.waitTime}ms, 队列长度: ${this.queue.length}`,
    );
    return new Promise<void>((resolve) => {
      this.queue.push(resolve);
      void this.processQueue();
    });
  }

  private async processQueue(): Promise<void> {
    if (this.processing || this.queue.length === 0) return;
    this.processing = true;
    const wait = this.waitTime;
    if (wait > 0) await sleep(wait);
    this.lastRequestTime = Date.now();
    const next = this.queue.shift() as () => void;
    this.processing = false;
    next();
    if (this.queue.length > 0) setTimeout(() => void this.processQueue(), 0);
  }
}

let globalLimiter: RateLimiter | null = null;

/**
 * The one limiter of the window. The first call fixes its rate; later calls
 * answer the same instance whatever rate they pass.
 */
export function getGlobalLimiter(rate = 1): RateLimiter {
  if (globalLimiter === null) globalLimiter = new RateLimiter(rate);
  return globalLimiter;
}

/**
 * The rate for the chosen models: 1 when both are free catalogue models, 2
 * otherwise (a model outside its catalogue counts as not free).
 */
export function limiterRateFor(textModel: string, visionModel: string): 1 | 2 {
  return isFreeModel(TEXT_MODELS, textModel) && isFreeModel(VISION_MODELS, visionModel) ? 1 : 2;
}
