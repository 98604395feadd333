// A fetch-shaped function over Node's https module, for tests that run the
// page's HTTP code against the fake AI service from Node. Host names are
// mapped to loopback ports the way the test network namespace maps them with a
// hosts file: the connection goes to the mapped address while the TLS name
// check and the Host header keep the URL's own host, so the client's real
// origin is used unchanged. A URL whose host is not mapped is refused, so no
// request can leave the machine.

import https from 'node:https';

/**
 * `ca`: PEM text of the CA the fake's certificate is signed by (the only one
 * trusted). `hosts`: { "open.bigmodel.cn:443": { host: "127.0.0.1", port } }.
 * Answers fetch(url, { method, headers, body, signal }) → Promise<Response>.
 */
export function makeNodeFetch({ ca, hosts }) {
  return (url, init = {}) =>
    new Promise((resolve, reject) => {
      let target;
      try {
        target = new URL(url);
      } catch {
        reject(new Error(`invalid URL: ${url}`));
        return;
      }
      const authority = `${target.hostname}:${target.port || 443}`;
      const mapped = hosts[authority];
      if (target.protocol !== 'https:' || !mapped || !/^(127\.|::1$|localhost$)/.test(mapped.host)) {
        reject(new Error(`not a loopback test address: ${target.origin}`));
        return;
      }
      const body = init.body === undefined ? undefined : Buffer.from(init.body, 'utf8');
      const req = https.request(
        {
          host: mapped.host,
          port: mapped.port,
          servername: target.hostname,
          path: `${target.pathname}${target.search}`,
          method: init.method ?? 'GET',
          headers: {
            Host: target.host,
            ...init.headers,
            ...(body ? { 'Content-Length': String(body.length) } : {}),
          },
          ca,
          agent: false,
          signal: init.signal,
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('error', (e) => reject(e));
          res.on('end', () => {
            const status = res.statusCode ?? 0;
            const noBody = status === 204 || status === 205 || status === 304;
            const headers = new Headers();
            for (const [k, v] of Object.entries(res.headers)) {
              if (Array.isArray(v)) v.forEach((x) => headers.append(k, x));
              else if (v !== undefined) headers.set(k, v);
            }
            resolve(
              new Response(noBody ? null : Buffer.concat(chunks), {
                status,
                statusText: res.statusMessage ?? '',
                headers,
              }),
            );
          });
        },
      );
      req.on('error', (e) => reject(e));
      req.end(body);
    });
}
