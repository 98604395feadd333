// HTTP requests through the native HTTP service (the page's own fetch cannot
// leave the application's scheme). Answers a standard Response built from
// the native answer: status, reason phrase, headers and body. The native
// side checks every address, and every redirect target, against the
// permission manifest's scope; a refusal or a failed exchange rejects with
// the service's text (a plain string). An aborted signal cancels the native
// request and rejects with the signal's reason.
import { bytesToBase64, base64ToBytes } from './base64';
import { callService } from './bridge';

export interface HttpInit {
  method?: string;
  headers?: Record<string, string> | Headers | [string, string][];
  body?: string | Uint8Array | ArrayBuffer;
  signal?: AbortSignal;
}

interface NativeAnswer {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  body?: string;
  bodyBase64?: string;
}

// Statuses whose Response may not carry a body.
const NULL_BODY_STATUS = new Set([101, 103, 204, 205, 304]);

let nextRequestId = 1;

function headerPairs(headers: HttpInit['headers']): [string, string][] {
  if (!headers) return [];
  if (headers instanceof Headers) return [...headers.entries()];
  if (Array.isArray(headers)) return headers.map(([n, v]) => [String(n), String(v)]);
  return Object.entries(headers).map(([n, v]) => [n, String(v)]);
}

function abortReason(signal: AbortSignal): unknown {
  return signal.reason ?? new DOMException('This operation was aborted', 'AbortError');
}

function toResponse(answer: NativeAnswer): Response {
  if (!Number.isInteger(answer.status) || answer.status < 200 || answer.status > 599) {
    throw `invalid HTTP status ${String(answer.status)}`;
  }
  const headers = new Headers();
  for (const [name, value] of answer.headers ?? []) {
    try {
      headers.append(name, value);
    } catch {
      // A header the Fetch standard cannot hold (odd bytes in a value) is left out.
    }
  }
  let body: BodyInit | null = null;
  if (!NULL_BODY_STATUS.has(answer.status)) {
    if (answer.bodyBase64 !== undefined) body = base64ToBytes(answer.bodyBase64) as Uint8Array<ArrayBuffer>;
    else body = answer.body ?? '';
  }
  let response: Response;
  try {
    response = new Response(body, { status: answer.status, statusText: answer.statusText ?? '', headers });
  } catch {
    // A reason phrase the Fetch standard cannot hold (bytes outside its
    // token set) must not lose the answer itself.
    response = new Response(body, { status: answer.status, headers });
  }
  Object.defineProperty(response, 'url', { value: answer.url, enumerable: true });
  return response;
}

export async function fetch(url: string, init: HttpInit = {}): Promise<Response> {
  const { signal } = init;
  if (signal?.aborted) throw abortReason(signal);
  const rid = nextRequestId++;
  const args: Record<string, unknown> = {
    rid,
    url,
    method: (init.method ?? 'GET').toUpperCase(),
    headers: headerPairs(init.headers),
  };
  if (typeof init.body === 'string') args.body = init.body;
  else if (init.body instanceof Uint8Array) args.bodyBase64 = bytesToBase64(init.body);
  else if (init.body instanceof ArrayBuffer) args.bodyBase64 = bytesToBase64(new Uint8Array(init.body));

  const pending = callService<NativeAnswer>('http', 'fetch', args);
  if (!signal) return toResponse(await pending);

  let onAbort: (() => void) | undefined;
  const aborted = new Promise<never>((_, reject) => {
    onAbort = () => {
      callService('http', 'fetch_cancel', { rid }).catch(() => {});
      reject(abortReason(signal));
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
  // The native answer to a cancelled request ("request canceled") is expected.
  pending.catch(() => {});
  try {
    return toResponse(await Promise.race([pending, aborted]));
  } finally {
    if (onAbort) signal.removeEventListener('abort', onAbort);
  }
}
