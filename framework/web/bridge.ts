// The one transport between the page and the native core. Every call is one
// JSON envelope posted to the window's script message handler (its name
// comes with the window's names, see names.ts) and answered
// exactly once: resolved with the answer's JSON value, or rejected with a
// JSON string that is parsed here, so callers always receive a plain string
// as the rejection reason (never an Error object).
//
// A large answer does not come inside the reply: the reply names where the
// page fetches it once from the app's own scheme, and whether it is a text
// (the answer itself, a string) or JSON; the browser decodes either natively.
import { webNames } from './names';

type Envelope =
  | { kind: 'ready' }
  | { kind: 'command'; name: string; args: Record<string, unknown> }
  | { kind: 'service'; service: string; op: string; args: Record<string, unknown> };

interface ReplyHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  }
}

function replyHandler(): ReplyHandler | undefined {
  const names = webNames();
  return names ? window.webkit?.messageHandlers?.[names.messageHandler] : undefined;
}

function handler(): ReplyHandler {
  const h = replyHandler();
  if (!h) throw 'native bridge unavailable';
  return h;
}

function decodeRejection(reason: unknown): string {
  const text = reason instanceof Error ? reason.message : String(reason);
  try {
    const parsed: unknown = JSON.parse(text);
    return typeof parsed === 'string' ? parsed : text;
  } catch {
    return text;
  }
}

interface FetchedAnswer {
  fetch: string;
  type: 'text' | 'json';
}

function isFetchedAnswer(reply: unknown): reply is FetchedAnswer {
  return typeof reply === 'object' && reply !== null && typeof (reply as FetchedAnswer).fetch === 'string';
}

async function fetchAnswer(where: FetchedAnswer): Promise<unknown> {
  try {
    // Held once by the native side: nothing of it may stay in a cache.
    const response = await fetch(where.fetch, { cache: 'no-store' });
    if (!response.ok) throw response.statusText;
    return await (where.type === 'text' ? response.text() : response.json());
  } catch (reason) {
    throw reason instanceof Error ? reason.message : String(reason);
  }
}

async function post<T>(envelope: Envelope): Promise<T> {
  let reply: unknown;
  try {
    reply = await handler().postMessage(JSON.stringify(envelope));
  } catch (reason) {
    throw decodeRejection(reason);
  }
  if (isFetchedAnswer(reply)) return (await fetchAnswer(reply)) as T;
  // Otherwise the native side answers with the JSON text of the value.
  return (typeof reply === 'string' ? JSON.parse(reply) : reply) as T;
}

/** Calls an application command by name with its named arguments. */
export function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>({ kind: 'command', name, args });
}

/** Calls an operation of a platform service (checked against the permission manifest). */
export function callService<T>(service: string, op: string, args: Record<string, unknown> = {}): Promise<T> {
  return post<T>({ kind: 'service', service, op, args });
}

/** Tells the native side that the page has rendered for the first time. */
export function announceReady(): void {
  replyHandler()
    ?.postMessage(JSON.stringify({ kind: 'ready' }))
    .catch(() => {});
}

const beforeClose: Array<() => Promise<unknown>> = [];

/**
 * Registers work the page must finish before its window closes (writes it
 * has started but not yet handed to the native side). The window waits for
 * all of them, up to a short limit, before it goes; window.close() waits too.
 * The window calls the global named by the window's names (beforeClose).
 */
export function onBeforeClose(settle: () => Promise<unknown>): void {
  beforeClose.push(settle);
  const names = webNames();
  if (!names) return;
  const globals = window as unknown as Record<string, unknown>;
  if (globals[names.beforeClose]) return;
  const settleAll = async () => {
    await Promise.allSettled(beforeClose.map((f) => Promise.resolve().then(f)));
  };
  globals[names.beforeClose] = settleAll;
  // The page closing its own window settles first, as the native side does
  // for the user's close.
  const nativeClose = window.close.bind(window);
  window.close = () => void settleAll().finally(nativeClose);
}
