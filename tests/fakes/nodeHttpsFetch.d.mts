export interface FetchInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export function makeNodeFetch(options: {
  ca: string;
  hosts: Record<string, { host: string; port: number }>;
}): (url: string, init?: FetchInit) => Promise<Response>;
