import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RateLimiter, limiterRateFor } from './rateLimiter';

const T0 = Date.UTC(2025, 0, 6, 9, 0, 0);

let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T0);
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  log.mockRestore();
  vi.useRealTimers();
});

function logged(): string[] {
  return log.mock.calls.map((c: unknown[]) => String(c[0]));
}

/** Starts `n` callers at once; answers their release times relative to T0. */
function callers(limiter: RateLimiter, n: number): number[] {
  const released: number[] = [];
  for (let i = 0; i < n; i++) void limiter.acquire().then(() => released.push(Date.now() - T0));
  return released;
}

describe('RateLimiter', () => {
  it('rate 1: three callers at once go at 0, 3000 and 6000 ms, first come first served', async () => {
    const limiter = new RateLimiter(1);
    const order: number[] = [];
    const released: number[] = [];
    for (const id of [1, 2, 3]) {
      void limiter.acquire().then(() => {
        order.push(id);
        released.push(Date.now() - T0);
      });
    }
    await vi.advanceTimersByTimeAsync(0);
    expect(released).toEqual([0]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(released).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toEqual([0, 3000]);
    await vi.advanceTimersByTimeAsync(2999);
    expect(released).toEqual([0, 3000]);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toEqual([0, 3000, 6000]);
    expect(order).toEqual([1, 2, 3]);
    expect(logged()).toEqual([
      '[RateLimiter] 初始化，最小间隔: 3000ms (约 3秒/请求)',
      '[RateLimiter] 请求 #1, 当前等待: 0ms, 队列长度: 0',
      '[RateLimiter] 请求 #2, 当前等待: 3000ms, 队列长度: 0',
      '[RateLimiter] 请求 #3, 当前等待: 3000ms, 队列长度: 1',
    ]);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('rate 2: releases 2500 ms apart, and the creation log shows 2500 and 2', async () => {
    const limiter = new RateLimiter(2);
    expect(limiter.minInterval).toBe(2500);
    const released = callers(limiter, 3);
    await vi.advanceTimersByTimeAsync(6000);
    expect(released).toEqual([0, 2500, 5000]);
    expect(logged()[0]).toBe('[RateLimiter] 初始化，最小间隔: 2500ms (约 2秒/请求)');
  });

  it.each([
    [1, 3000],
    [2, 2500],
    [3, 2334],
    [1000, 2001],
    [0.5, 4000],
    // Rates that would hold every caller forever count as 1.
    [0, 3000],
    [-1, 3000],
    [Number.NaN, 3000],
  ])('rate %s gives an interval of %s ms', (rate, interval) => {
    expect(new RateLimiter(rate).minInterval).toBe(interval);
  });

  it('defaults to rate 1', () => {
    expect(new RateLimiter().minInterval).toBe(3000);
  });

  it('lets a caller go at once, without a timer, 10 s after the previous release', async () => {
    const limiter = new RateLimiter(1);
    await limiter.acquire();
    await vi.advanceTimersByTimeAsync(10000);
    let done = false;
    const p = limiter.acquire().then(() => (done = true));
    expect(vi.getTimerCount()).toBe(0);
    await p;
    expect(done).toBe(true);
    expect(Date.now() - T0).toBe(10000);
    expect(logged()[2]).toBe('[RateLimiter] 请求 #2, 当前等待: 0ms, 队列长度: 0');
  });

  it('waitTime is 3000 right after a release and falls to 0, whatever the queue holds', async () => {
    const limiter = new RateLimiter(1);
    expect(limiter.waitTime).toBe(0);
    callers(limiter, 3);
    await vi.advanceTimersByTimeAsync(0);
    expect(limiter.waitTime).toBe(3000);
    await vi.advanceTimersByTimeAsync(1000);
    expect(limiter.waitTime).toBe(2000);
    await vi.advanceTimersByTimeAsync(1999);
    expect(limiter.waitTime).toBe(1);
    await vi.advanceTimersByTimeAsync(1); // the second caller goes now
    expect(limiter.waitTime).toBe(3000);
    await vi.advanceTimersByTimeAsync(6000);
    expect(limiter.waitTime).toBe(0);
  });

  it('a new run is spaced from the last release of the previous one', async () => {
    const limiter = new RateLimiter(1);
    callers(limiter, 2);
    await vi.advanceTimersByTimeAsync(4000); // released at 0 and 3000
    const released = callers(limiter, 1);
    await vi.advanceTimersByTimeAsync(1999);
    expect(released).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(released).toEqual([6000]);
  });

  it('never waits more than one interval when the clock is set back', async () => {
    const limiter = new RateLimiter(1);
    await limiter.acquire();
    vi.setSystemTime(T0 - 3600_000);
    expect(limiter.waitTime).toBe(3000);
    const released = callers(limiter, 1);
    await vi.advanceTimersByTimeAsync(3000);
    expect(released).toHaveLength(1);
  });

  it('counts requests and keeps its fields as described', async () => {
    const limiter = new RateLimiter(1);
    expect(limiter.lastRequestTime).toBe(0);
    expect(limiter.processing).toBe(false);
    expect(limiter.requestCount).toBe(0);
    callers(limiter, 2);
    expect(limiter.requestCount).toBe(2);
    expect(limiter.lastRequestTime).toBe(T0);
    expect(limiter.processing).toBe(true); // the second caller's step waits
    await vi.advanceTimersByTimeAsync(3000);
    expect(limiter.processing).toBe(false);
    expect(limiter.lastRequestTime).toBe(T0 + 3000);
  });
});

describe('getGlobalLimiter', () => {
  beforeEach(() => vi.resetModules());

  it('the first call fixes the rate; later calls answer the same limiter', async () => {
    const { getGlobalLimiter } = await import('./rateLimiter');
    const first = getGlobalLimiter(2);
    const second = getGlobalLimiter(1);
    expect(second).toBe(first);
    expect(second.minInterval).toBe(2500);
    expect(getGlobalLimiter()).toBe(first);
    expect(logged().filter((l) => l.includes('初始化'))).toEqual([
      '[RateLimiter] 初始化，最小间隔: 2500ms (约 2秒/请求)',
    ]);
  });

  it('defaults to rate 1 on its first call', async () => {
    const { getGlobalLimiter } = await import('./rateLimiter');
    expect(getGlobalLimiter().minInterval).toBe(3000);
  });
});

describe('limiterRateFor', () => {
  it.each([
    ['glm-4.7-flash', 'glm-4.6v-flash', 1],
    ['glm-4.7-flash', 'glm-4.6v', 2],
    ['glm-4.7', 'glm-4.6v-flash', 2],
    ['glm-4.7-flashx', 'glm-4.6v-flashx', 2],
    ['my-own-model', 'glm-4.6v-flash', 2],
    ['glm-4.7-flash', 'glm-4.7-flash', 2], // a text model is not a vision model
    ['glm-4.6v-flash', 'glm-4.6v-flash', 2],
    ['', '', 2],
  ])('text %j with vision %j → rate %i', (text, vision, rate) => {
    expect(limiterRateFor(text, vision)).toBe(rate);
  });
});
