// HTTP requests through the native HTTP service (the page's own fetch cannot
// leave the application's scheme). Answers a standard Response.
export interface HttpInit {
  method?: string;
  headers?: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export function fetch(_url: string, _init: HttpInit = {}): Promise<Response> {
  throw new Error('HTTP service not wired yet');
}
