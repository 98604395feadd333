// Bridge round trip of a trivial command, timed inside the page so the
// driver's own overhead is not counted: median and 99th percentile. The
// page's clock is coarsened to about a millisecond, so calls are timed in
// batches of 50 sequential calls and each batch gives one per-call figure.
import { startSuite } from '../../tests/e2e/harness.mjs';

const batches = Number(process.argv[2] ?? 200);
const perBatch = 50;
const suite = await startSuite();
try {
  const app = await suite.newApp();
  const times = await app.driver.executeAsyncScript(
    `const [n, per, done] = arguments;
     const h = window.webkit.messageHandlers.kestrix;
     const msg = JSON.stringify({ kind: 'command', name: 'x', args: {} });
     (async () => {
       const t = [];
       for (let b = 0; b < n; b++) {
         const t0 = performance.now();
         for (let i = 0; i < per; i++) {
           try { await h.postMessage(msg); } catch {}
         }
         t.push((performance.now() - t0) / per);
       }
       done(t);
     })();`,
    batches,
    perBatch,
  );
  times.sort((a, b) => a - b);
  const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
  console.log(
    `bridge round trip (${batches} batches of ${perBatch} calls of a trivial command from the page): median ${q(0.5).toFixed(3)} ms, ` +
      `p99 ${q(0.99).toFixed(3)} ms (goal: median <= 0.5 ms)`,
  );
  await app.quit();
} finally {
  await suite.stop();
}
