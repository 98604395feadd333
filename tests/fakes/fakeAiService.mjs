#!/usr/bin/env node
// A small stand-in for the AI chat-completions service: HTTPS on loopback with
// a certificate the test made, answering from a script of steps the test sets,
// and recording every request it receives so tests can assert on what was sent.
//
// In a test:   const fake = await start({ cert, key });  fake.script({ content: '...' });
// Standalone:  node fakeAiService.mjs --cert C --key K [--port N] [--host H]
//                [--script FILE] [--control-port N]
//   prints one JSON line {"port":…,"controlPort":…} on standard output when
//   ready and runs until SIGTERM or SIGINT. The control port (plain HTTP, on
//   127.0.0.1) takes POST /script (a step or a list of steps, appended),
//   POST /fallback (a step), POST /release/<gate>, POST /reset, and answers
//   GET /requests with the recorded requests.
//
// A step (every member optional):
//   content      the reply text of a 200 chat completion (null allowed)
//   json         any JSON value sent as the body (status 200 unless given)
//   body         a raw body text (status 200 unless given)
//   contentType  content type of `body` (text/plain by default)
//   status       the HTTP status; alone and not 2xx: an empty body
//   statusText   the reason phrase (Node's standard one by default)
//   error        the `error.message` of a JSON error body (status 400 unless given)
//   headers      extra response headers
//   delayMs      wait this long before answering
//   gate         hold the answer until release(gate) is called
//   hangUp       close the connection without answering
//   times        repeat the step this many times
// With the script used up, the fallback step answers (by default a 500 whose
// error message says the script ran out), so a test never hangs on a missing step.

import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import { fileURLToPath } from 'node:url';

export const CHAT_PATH = '/api/paas/v4/chat/completions';

const DEFAULT_FALLBACK = Object.freeze({ status: 500, error: 'fake AI service: no scripted answer left' });

/** Answer texts the way models tend to produce them. */
export const answers = {
  /** The object inside a code fence (```json by default). */
  fenced(value, tag = 'json') {
    return `\`\`\`${tag}\n${JSON.stringify(value, null, 2)}\n\`\`\``;
  },
  /** The object with explanatory prose before and after it. */
  proseWrapped(value) {
    return `以下是识别出的发票信息：\n${JSON.stringify(value, null, 2)}\n如有疑问请人工核对。`;
  },
  /** The object's JSON text cut off just before the first occurrence of `marker`. */
  cutBefore(value, marker) {
    const text = JSON.stringify(value);
    const at = text.indexOf(marker);
    if (at < 0) throw new Error(`marker not in the answer: ${marker}`);
    return text.slice(0, at);
  },
};

function expandSteps(steps) {
  const out = [];
  for (const step of steps.flat()) {
    if (step === null || typeof step !== 'object') throw new Error('a script step must be an object');
    const times = step.times === undefined ? 1 : Number(step.times);
    if (!Number.isInteger(times) || times < 0) throw new Error('times must be a whole number');
    for (let i = 0; i < times; i++) out.push(step);
  }
  return out;
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

function completion(model, content) {
  return {
    id: `fake-${Date.now()}`,
    created: Math.floor(Date.now() / 1000),
    model: typeof model === 'string' ? model : 'unknown',
    choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content } }],
    usage: { prompt_tokens: 0, completion_tokens: 0, total_tokens: 0 },
  };
}

function errorBody(status, message) {
  return { error: { code: String(status), message } };
}

/**
 * Starts the fake. Options: cert, key (PEM texts), host (127.0.0.1), port (0:
 * any free one), apiKey (when set, a request without "Bearer <apiKey>" gets a
 * 401 without consuming a step), fallback (the step used once the script is
 * used up).
 */
export async function start(options = {}) {
  const { cert, key, host = '127.0.0.1', port = 0 } = options;
  if (!cert || !key) throw new Error('the fake AI service needs cert and key');

  let steps = [];
  let fallback = options.fallback ?? DEFAULT_FALLBACK;
  const apiKey = options.apiKey;
  const requests = [];
  const timers = new Set();
  const gates = new Map(); // name → { open, waiting: [fn] }

  function gate(name) {
    let g = gates.get(name);
    if (!g) gates.set(name, (g = { open: false, waiting: [] }));
    return g;
  }

  function later(ms, fn) {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  }

  function send(res, status, statusText, headers, body) {
    if (res.destroyed) return;
    res.writeHead(status, statusText, { 'Content-Length': Buffer.byteLength(body), ...headers });
    res.end(body);
    if (res.record) res.record.answeredAt = Date.now();
  }

  function answer(req, res, step, requestJson) {
    if (step.hangUp) {
      req.socket.destroy();
      return;
    }
    const extra = step.headers ?? {};
    const json = (status, value) =>
      send(
        res,
        status,
        step.statusText,
        { 'Content-Type': 'application/json; charset=utf-8', ...extra },
        JSON.stringify(value),
      );

    if (step.body !== undefined) {
      send(
        res,
        step.status ?? 200,
        step.statusText,
        { 'Content-Type': step.contentType ?? 'text/plain; charset=utf-8', ...extra },
        String(step.body),
      );
    } else if (step.json !== undefined) {
      json(step.status ?? 200, step.json);
    } else if (step.error !== undefined) {
      const status = step.status ?? 400;
      json(status, errorBody(status, step.error));
    } else if (step.status !== undefined && (step.status < 200 || step.status > 299)) {
      send(res, step.status, step.statusText, extra, '');
    } else {
      json(step.status ?? 200, completion(requestJson?.model, step.content === undefined ? '' : step.content));
    }
  }

  function run(req, res, step, requestJson) {
    const go = () => answer(req, res, step, requestJson);
    const afterDelay = () => (step.delayMs > 0 ? later(step.delayMs, go) : go());
    if (step.gate !== undefined) {
      const g = gate(String(step.gate));
      if (g.open) afterDelay();
      else g.waiting.push(afterDelay);
    } else {
      afterDelay();
    }
  }

  function handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('error', () => {});
    req.on('end', () => {
      const at = Date.now();
      const rawBody = Buffer.concat(chunks).toString('utf8');
      const body = parseJson(rawBody);
      const isObject = body !== null && typeof body === 'object' && !Array.isArray(body);
      const record = {
        /** When the request's body had arrived (ms since the epoch). */
        at,
        /** When the answer had been handed to the socket (unset until then). */
        answeredAt: undefined,
        method: req.method,
        path: req.url,
        headers: { ...req.headers },
        rawHeaders: [...req.rawHeaders],
        rawBody,
        body: body === undefined ? null : body,
        model: isObject ? body.model : undefined,
        messages: isObject ? body.messages : undefined,
        max_tokens: isObject ? body.max_tokens : undefined,
      };
      requests.push(record);
      res.record = record;

      if (req.method !== 'POST' || req.url !== CHAT_PATH) {
        send(
          res,
          404,
          undefined,
          { 'Content-Type': 'application/json' },
          JSON.stringify(errorBody(404, 'no such endpoint')),
        );
        return;
      }
      if (apiKey !== undefined && req.headers.authorization !== `Bearer ${apiKey}`) {
        send(
          res,
          401,
          undefined,
          { 'Content-Type': 'application/json' },
          JSON.stringify(errorBody(401, '令牌已过期或验证不正确')),
        );
        return;
      }
      run(req, res, steps.length > 0 ? steps.shift() : fallback, isObject ? body : undefined);
    });
  }

  const server = https.createServer({ cert, key }, handle);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve();
    });
  });
  const bound = server.address().port;

  return {
    port: bound,
    url: `https://${host.includes(':') ? `[${host}]` : host}:${bound}`,
    /** Every request received, oldest first. */
    requests,
    /** Appends steps (objects or lists of them) to the script. */
    script(...more) {
      steps.push(...expandSteps(more));
    },
    setFallback(step) {
      fallback = step ?? DEFAULT_FALLBACK;
    },
    /** Lets every answer held at `name` go on, and later ones pass at once. */
    release(name) {
      const g = gate(String(name));
      g.open = true;
      for (const fn of g.waiting.splice(0)) fn();
    },
    /** Steps not yet used. */
    pending() {
      return steps.length;
    },
    reset() {
      steps = [];
      requests.length = 0;
      gates.clear();
      fallback = options.fallback ?? DEFAULT_FALLBACK;
    },
    async stop() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
      gates.clear();
      await new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}

// ---- standalone process ----

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (!a.startsWith('--') || i + 1 >= argv.length) throw new Error(`bad argument: ${a}`);
    out[a.slice(2)] = argv[++i];
  }
  return out;
}

function portArg(v, name) {
  const n = Number(v);
  if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`bad ${name}: ${v}`);
  return n;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function startControl(fake, port) {
  const server = http.createServer(async (req, res) => {
    const reply = (status, value) => {
      const text = JSON.stringify(value);
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    };
    try {
      const text = await readBody(req);
      const url = req.url ?? '';
      if (req.method === 'GET' && url === '/requests') return reply(200, fake.requests);
      if (req.method === 'POST' && url === '/script') {
        fake.script(JSON.parse(text));
        return reply(200, { pending: fake.pending() });
      }
      if (req.method === 'POST' && url === '/fallback') {
        fake.setFallback(JSON.parse(text));
        return reply(200, {});
      }
      if (req.method === 'POST' && url === '/reset') {
        fake.reset();
        return reply(200, {});
      }
      const release = /^\/release\/([A-Za-z0-9_-]+)$/.exec(url);
      if (req.method === 'POST' && release) {
        fake.release(release[1]);
        return reply(200, {});
      }
      return reply(404, { error: 'unknown control request' });
    } catch (e) {
      return reply(400, { error: e instanceof Error ? e.message : String(e) });
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  if (!args.cert || !args.key)
    throw new Error(
      'usage: fakeAiService.mjs --cert FILE --key FILE [--port N] [--host H] [--script FILE] [--control-port N]',
    );
  let scripted = [];
  let fallback;
  let apiKey;
  if (args.script) {
    const s = JSON.parse(fs.readFileSync(args.script, 'utf8'));
    if (Array.isArray(s)) scripted = s;
    else {
      scripted = s.steps ?? [];
      fallback = s.fallback;
      apiKey = s.apiKey;
    }
  }
  const fake = await start({
    cert: fs.readFileSync(args.cert, 'utf8'),
    key: fs.readFileSync(args.key, 'utf8'),
    host: args.host ?? '127.0.0.1',
    port: args.port === undefined ? 0 : portArg(args.port, 'port'),
    fallback,
    apiKey,
  });
  fake.script(scripted);
  const control =
    args['control-port'] === undefined ? null : await startControl(fake, portArg(args['control-port'], 'control port'));

  const stop = async () => {
    if (control) {
      control.closeAllConnections();
      control.close();
    }
    await fake.stop();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(
    `${JSON.stringify({ port: fake.port, controlPort: control ? control.address().port : null })}\n`,
  );
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(fileURLToPath(import.meta.url))) {
  main().catch((e) => {
    process.stderr.write(`fake AI service: ${e instanceof Error ? e.message : String(e)}\n`);
    process.exit(2);
  });
}
