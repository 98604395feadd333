// The one client of the AI chat-completions service. Requests leave through
// the platform's HTTP service, whose permission scope admits the AI origin
// alone; that origin comes from the configuration file the native permission
// manifest is built from, so the two cannot drift apart.
//
// The client keeps no state between requests: any number may be outstanding,
// each waiting out its own back-off after HTTP 429.

import { fetch } from '../../framework/web/http';
import aiOrigin from '../../config/ai_origin.json';
import { failureMessage } from '../native/failureMessage';
import { DEFAULT_TEXT_MODEL, DEFAULT_VISION_MODEL } from './models';

export { TEXT_MODELS, VISION_MODELS, DEFAULT_TEXT_MODEL, DEFAULT_VISION_MODEL } from './models';
export type { ModelOption } from './models';

const ORIGIN = String(aiOrigin.origin).replace(/\/+$/, '');

/** Root of the service's API, without a trailing slash. */
export const ZHIPU_API_BASE = `${ORIGIN}/api/paas/v4`;

/** The platform's page on which a user creates an API key. */
export const API_KEY_URL = `${ORIGIN}/usercenter/proj-mgmt/apikeys`;

export interface TextPart {
  type: 'text';
  text: string;
}

export interface ImagePart {
  type: 'image_url';
  image_url: { url: string };
}

export interface ChatMessage {
  role: string;
  content: string | Array<TextPart | ImagePart>;
}

export type ConnectionResult = { ok: true; model: string } | { ok: false; message: string };

const DEFAULT_MAX_TOKENS = 8192;
const DEFAULT_RETRIES = 6;
const FIRST_BACKOFF_MS = 6000;

// Reason phrases for answers whose status line carries none (HTTP/2 has no
// reason phrase), so an error text never ends in an empty message.
const REASON_PHRASES: Record<number, string> = {
  400: 'Bad Request',
  401: 'Unauthorized',
  402: 'Payment Required',
  403: 'Forbidden',
  404: 'Not Found',
  405: 'Method Not Allowed',
  408: 'Request Timeout',
  409: 'Conflict',
  413: 'Payload Too Large',
  415: 'Unsupported Media Type',
  422: 'Unprocessable Entity',
  429: 'Too Many Requests',
  500: 'Internal Server Error',
  501: 'Not Implemented',
  502: 'Bad Gateway',
  503: 'Service Unavailable',
  504: 'Gateway Timeout',
};

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function asText(v: unknown): string {
  if (typeof v === 'string') return v;
  if (typeof v === 'object' && v !== null) return JSON.stringify(v);
  return String(v);
}

// The service's own explanation when the body is {"error": {"message": ...}}
// with a non-empty message; otherwise the status's reason phrase.
function errorMessage(status: number, statusText: string, body: string): string {
  try {
    const parsed: unknown = JSON.parse(body);
    if (isObject(parsed) && isObject(parsed.error)) {
      const message = parsed.error.message;
      if (message !== undefined && message !== null && message !== '') return asText(message);
    }
  } catch {
    // not JSON: the reason phrase below
  }
  return statusText !== '' ? statusText : (REASON_PHRASES[status] ?? '');
}

// choices[0].message.content, or the empty text wherever that path breaks off.
function answerText(data: unknown): string {
  if (!isObject(data) || !Array.isArray(data.choices) || data.choices.length === 0) return '';
  const first: unknown = data.choices[0];
  if (!isObject(first) || !isObject(first.message)) return '';
  const content = first.message.content;
  if (content === undefined || content === null) return '';
  return asText(content);
}

function discardBody(response: Response): void {
  // An unread body would keep the native request open; nothing waits on it.
  response.body?.cancel().catch(() => {});
}

export class ZhipuClient {
  // Private so that logging or serialising a client never shows the key.
  readonly #apiKey: string;
  readonly textModel: string;
  readonly visionModel: string;

  constructor(apiKey: string, textModel: string = DEFAULT_TEXT_MODEL, visionModel: string = DEFAULT_VISION_MODEL) {
    this.#apiKey = apiKey;
    this.textModel = textModel;
    this.visionModel = visionModel;
  }

  get apiKey(): string {
    return this.#apiKey;
  }

  /** Sends `prompt` and `text` as one user message to the text model. */
  chatText(prompt: string, text: string): Promise<string> {
    return this.chat(this.textModel, [{ role: 'user', content: `${prompt}\n\n${text}` }]);
  }

  /** Sends an image (as a data URL) followed by `prompt` to the vision model. */
  analyzeImage(imageDataUrl: string, prompt: string): Promise<string> {
    return this.chat(this.visionModel, [
      {
        role: 'user',
        content: [
          { type: 'image_url', image_url: { url: imageDataUrl } },
          { type: 'text', text: prompt },
        ],
      },
    ]);
  }

  /** Never rejects: a short request to the text model, judged by its outcome. */
  async testConnection(): Promise<ConnectionResult> {
    try {
      await this.chat(this.textModel, [{ role: 'user', content: '你好' }], 10);
      return { ok: true, model: this.textModel };
    } catch (e) {
      const text = failureMessage(e);
      if (text.includes('401') || text.includes('Unauthorized')) {
        return { ok: false, message: 'API Key 无效或已过期，请检查后重试' };
      }
      if (text.includes('429')) return { ok: false, message: '请求过于频繁，请稍后重试' };
      return { ok: false, message: `连接失败: ${text}` };
    }
  }

  /**
   * One chat completion. Resolves with the reply's text (empty when the answer
   * holds none); rejects with an Error whose message starts with the HTTP
   * status in square brackets, or with the HTTP service's own failure.
   */
  async chat(
    model: string,
    messages: ChatMessage[],
    maxTokens: number = DEFAULT_MAX_TOKENS,
    retryCount: number = DEFAULT_RETRIES,
  ): Promise<string> {
    const url = `${ZHIPU_API_BASE}/chat/completions`;
    const body = JSON.stringify({ model, messages, max_tokens: maxTokens });
    const attempts = retryCount + 1;

    for (let attempt = 1; ; attempt++) {
      const response = await fetch(url, {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Authorization: `Bearer ${this.#apiKey}`,
        },
        body,
      });

      if (response.status === 429) {
        discardBody(response);
        const waitMs = FIRST_BACKOFF_MS * 2 ** (attempt - 1);
        const seconds = waitMs / 1000;
        if (attempt >= attempts) {
          throw new Error(`[429] 请求过于频繁，等待 ${seconds}s 后重试 (第 ${attempt}/${attempts} 次)`);
        }
        console.warn(`[ZhipuClient] 429 错误，第 ${attempt} 次重试，等待 ${seconds} 秒...`);
        await sleep(waitMs);
        continue;
      }

      const success = response.status >= 200 && response.status <= 299;
      let text: string;
      try {
        text = await response.text();
      } catch (e) {
        // A failed answer still reports its status, even when its body is lost.
        if (success) throw e;
        text = '';
      }
      if (!success) {
        throw new Error(`[${response.status}] ${errorMessage(response.status, response.statusText, text)}`);
      }
      return answerText(JSON.parse(text));
    }
  }
}
