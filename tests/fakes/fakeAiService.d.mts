export const CHAT_PATH: string;

export interface FakeStep {
  content?: string | null;
  json?: unknown;
  body?: string;
  contentType?: string;
  status?: number;
  statusText?: string;
  error?: unknown;
  headers?: Record<string, string>;
  delayMs?: number;
  gate?: string;
  hangUp?: boolean;
  times?: number;
}

export interface RecordedRequest {
  /** When the request's body had arrived (ms since the epoch). */
  at: number;
  /** When the answer had been handed to the socket (unset until then). */
  answeredAt?: number;
  method: string;
  path: string;
  /** Header names in lower case, as Node reports them. */
  headers: Record<string, string | string[] | undefined>;
  /** Names and values in the order and case they were sent. */
  rawHeaders: string[];
  rawBody: string;
  body: unknown;
  model: unknown;
  messages: unknown;
  max_tokens: unknown;
}

export interface FakeAiService {
  port: number;
  url: string;
  requests: RecordedRequest[];
  script(...steps: Array<FakeStep | FakeStep[]>): void;
  setFallback(step?: FakeStep): void;
  release(gate: string): void;
  pending(): number;
  reset(): void;
  stop(): Promise<void>;
}

export interface FakeOptions {
  cert: string;
  key: string;
  host?: string;
  port?: number;
  apiKey?: string;
  fallback?: FakeStep;
}

export function start(options: FakeOptions): Promise<FakeAiService>;

export const answers: {
  fenced(value: unknown, tag?: string): string;
  proseWrapped(value: unknown): string;
  cutBefore(value: unknown, marker: string): string;
};
