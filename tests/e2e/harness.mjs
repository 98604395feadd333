// End-to-end harness: the real vornel in its real web view, under its own
// Xvfb display, driven by WebKitWebDriver through selenium-webdriver.
//
// One display and one driver per test file (startSuite); each test gets its
// own temporary HOME and XDG folders (newApp), handed to the program by the
// launcher script, since the driver starts the program with the driver's own
// environment. Everything started here is stopped here, by process id.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Builder, By, Key, until } from 'selenium-webdriver';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');
export const vornelBinary = process.env.KESTRIX_VORNEL ?? path.join(repoRoot, 'build', 'core', 'vornel');
const launcher = path.join(here, 'launch.sh');

export { By, Key, until };

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  return new Promise((resolve, reject) => {
    const tick = async () => {
      try {
        if (await check()) return resolve();
      } catch {
        /* not yet */
      }
      if (Date.now() > deadline) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 50);
    };
    void tick();
  });
}

function startXvfb() {
  return new Promise((resolve, reject) => {
    // -displayfd makes Xvfb pick a free display and tell us its number.
    const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let buf = '';
    // A server that never names its display would hold the test file (and
    // its runner) for good: give up on it and end it.
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error('Xvfb named no display within 20 s'));
    }, 20000);
    child.stdio[3].on('data', (d) => {
      buf += d.toString();
      if (buf.includes('\n')) {
        clearTimeout(timer);
        resolve({ child, display: `:${buf.trim()}` });
      }
    });
    child.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}`));
    });
  });
}

function killTree(child) {
  if (!child || child.exitCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      child.kill('SIGTERM');
    }
    setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }, 3000).unref();
  });
}

/**
 * Starts the display and the driver for one test file; `binary` is the
 * program the driver launches (by default vornelBinary).
 * Answers { display, newApp(options), stop() }.
 */
export async function startSuite({ binary = vornelBinary } = {}) {
  const xvfb = await startXvfb();
  const port = await freePort();
  const envFile = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-env-')) + '/env';
  fs.writeFileSync(envFile, '');
  const driverLog = [];
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: {
      ...process.env,
      DISPLAY: xvfb.display,
      KESTRIX_E2E_ENV_FILE: envFile,
      KESTRIX_E2E_BINARY: binary,
      NO_AT_BRIDGE: '1',
    },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  driver.stdout.on('data', (d) => driverLog.push(d.toString()));
  driver.stderr.on('data', (d) => driverLog.push(d.toString()));
  const url = `http://127.0.0.1:${port}`;
  await waitFor(
    () =>
      new Promise((resolve) => {
        const s = net.connect(port, '127.0.0.1', () => {
          s.end();
          resolve(true);
        });
        s.on('error', () => resolve(false));
      }),
    10000,
    'WebKitWebDriver',
  );

  const apps = [];
  let launches = 0;

  /**
   * Launches vornel in a fresh HOME (or the one given) and waits until the
   * page has rendered. Answers { driver, home, env, exitStatus(), quit() }.
   */
  async function newApp({ home, extraEnv = {}, prepare } = {}) {
    // One session per driver: a test that failed midway must not keep the
    // next one from starting.
    for (const earlier of apps) await earlier.quit();
    home ??= fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-home-'));
    const env = {
      HOME: home,
      XDG_DATA_HOME: path.join(home, '.local', 'share'),
      XDG_CONFIG_HOME: path.join(home, '.config'),
      XDG_CACHE_HOME: path.join(home, '.cache'),
      ...extraEnv,
    };
    for (const d of [env.XDG_DATA_HOME, env.XDG_CONFIG_HOME, env.XDG_CACHE_HOME]) fs.mkdirSync(d, { recursive: true });
    if (prepare) await prepare(env);
    // One status file per launch: the launcher of a program started earlier
    // in the same HOME may still be writing its own.
    const statusFile = path.join(home, `.vornel-exit-status-${++launches}`);
    const lines = Object.entries({ ...env, KESTRIX_E2E_STATUS_FILE: statusFile }).map(
      ([k, v]) => `export ${k}=${shellQuote(v)}`,
    );
    fs.writeFileSync(envFile, lines.join('\n') + '\n');

    // A program that ends before it reaches the driver leaves the session
    // request waiting for good: the test fails at once instead, with the exit
    // status and what the program wrote (its standard error is the driver's).
    const logStart = driverLog.length;
    const building = new Builder()
      .usingServer(url)
      .withCapabilities({
        browserName: 'vornel',
        'webkitgtk:browserOptions': { binary: launcher, args: ['--automation'] },
      })
      .build();
    let waiting = true;
    const ended = new Promise((_, reject) => {
      const tick = () => {
        if (!waiting) return;
        if (fs.existsSync(statusFile)) {
          const status = fs.readFileSync(statusFile, 'utf8').trim();
          const output = driverLog.slice(logStart).join('').slice(-4000);
          reject(new Error(`vornel exited with status ${status} before its session started:\n${output}`));
          return;
        }
        setTimeout(tick, 100);
      };
      tick();
    });
    let session;
    try {
      session = await Promise.race([building, ended]);
    } finally {
      waiting = false;
      building.catch(() => {});
    }
    const app = {
      driver: session,
      home,
      env,
      log: driverLog,
      async waitReady() {
        await session.wait(until.elementLocated(By.css('html[data-kestrix-ready="1"]')), 20000);
      },
      /** The process id of vornel itself (not of its launcher). */
      pid() {
        return Number(fs.readFileSync(`${statusFile}.pid`, 'utf8').trim());
      },
      exitStatus() {
        return fs.existsSync(statusFile) ? Number(fs.readFileSync(statusFile, 'utf8').trim()) : null;
      },
      async waitExitStatus(timeoutMs = 10000) {
        await waitFor(() => app.exitStatus() !== null, timeoutMs, 'vornel to exit');
        return app.exitStatus();
      },
      async quit() {
        try {
          await session.quit();
        } catch {
          /* already gone */
        }
      },
    };
    apps.push(app);
    await app.waitReady();
    return app;
  }

  async function stop() {
    for (const app of apps) await app.quit();
    await killTree(driver);
    await killTree(xvfb.child);
  }

  return { display: xvfb.display, url, newApp, stop, driverLog };
}

function shellQuote(s) {
  return `'${String(s).replace(/'/g, `'\\''`)}'`;
}

/**
 * Calls a command through the page's real bridge; answers {ok, value} or
 * {ok:false, error}. A large answer's reply names where the page fetches it
 * (once) instead of holding its JSON text.
 */
export async function callCommand(driver, name, args = {}) {
  return driver.executeAsyncScript(
    `const [name, args, done] = arguments;
     window.webkit.messageHandlers.kestrix
       .postMessage(JSON.stringify({ kind: 'command', name, args }))
       .then(async (reply) => {
               if (typeof reply === 'string') return done({ ok: true, value: JSON.parse(reply) });
               const text = await fetch(reply.fetch, { cache: 'no-store' }).then((r) => r.text());
               done({ ok: true, value: reply.type === 'text' ? text : JSON.parse(text) });
             },
             (e) => { let m = e.message; try { m = JSON.parse(m); } catch {} done({ ok: false, error: m }); })
       .catch((e) => done({ ok: false, error: String(e) }));`,
    name,
    args,
  );
}

export function screenshot(driver, file) {
  return driver.takeScreenshot().then((b64) => fs.writeFileSync(file, Buffer.from(b64, 'base64')));
}

export { execFileSync };

/**
 * Whether any element matching css takes part in the layout (even while it
 * fades in or out, when it still takes the clicks). Checked inside the page in
 * one step: elements looked up one call before may be gone by the next, while
 * a dialog unmounts.
 */
export function anyInLayout(driver, css) {
  return driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].some((el) => {
       const style = getComputedStyle(el);
       return el.getClientRects().length > 0 && style.visibility !== 'hidden' && style.display !== 'none';
     });`,
    css,
  );
}

/**
 * Whether any element matching css is visible as WebDriver counts it: in the
 * layout and with no fully transparent ancestor (an opening dialog starts at
 * opacity 0, and WebDriver reads no text from it until then).
 */
export function anyShown(driver, css) {
  return driver.executeScript(
    `return [...document.querySelectorAll(arguments[0])].some((el) => {
       if (el.getClientRects().length === 0) return false;
       for (let e = el; e; e = e.parentElement) {
         const style = getComputedStyle(e);
         if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return false;
       }
       return true;
     });`,
    css,
  );
}

/**
 * Presses Escape in the open modal dialog. The dialog takes the keyboard focus
 * only once it has opened; a key sent earlier goes to the page and is lost, so
 * wait for the focus first.
 */
export async function pressEscapeInModal(driver) {
  await driver.wait(
    () => driver.executeScript("return !!document.activeElement?.closest('.ant-modal-wrap, .ant-modal')"),
    15000,
    'the dialog to take the focus',
  );
  await driver.actions().sendKeys(Key.ESCAPE).perform();
}

/**
 * Waits until the dialog holding an element that matches css is open and
 * still: its opening zoom over (no motion class left on it or its wrapper)
 * and nothing in it or its mask moving any more. A click is computed at the
 * element's place and lands a moment later; on a dialog still zooming in it
 * lands beside its target, and beside the dialog it closes the dialog.
 */
export async function waitDialogStill(driver, css, timeoutMs = 15000) {
  await driver.wait(
    () =>
      driver.executeScript(
        `const modal = document.querySelector(arguments[0])?.closest('.ant-modal');
         const wrap = modal?.closest('.ant-modal-wrap');
         if (!modal || !wrap || getComputedStyle(wrap).display === 'none') return false;
         if (/zoom|fade/.test(modal.className + ' ' + wrap.className)) return false;
         return wrap.parentElement.getAnimations({ subtree: true }).length === 0;`,
        css,
      ),
    timeoutMs,
    `the dialog of ${css} to open and settle`,
  );
}

/** Closes the first-run guide with Escape, as a user would, when it is shown. */
export async function dismissWelcome(driver) {
  const guides = await driver.findElements(By.css('[data-testid="welcome-guide"]'));
  if (guides.length === 0) return;
  await pressEscapeInModal(driver);
  // Wait for the mask as well: it fades after the dialog and takes the
  // clicks meant for the page until it is gone.
  await driver.wait(
    async () => !(await anyInLayout(driver, '[data-testid="welcome-guide"], .ant-modal-wrap, .ant-modal-mask')),
    15000,
    'the guide to close',
  );
}

/**
 * The middle of the first element matching `css`, in the page's CSS pixels
 * (the frame of getBoundingClientRect()): a target for dragUrisOntoWindow.
 */
export async function middleOf(driver, css) {
  return driver.executeScript(
    `const r = document.querySelector(arguments[0]).getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    css,
  );
}

/**
 * Drops files natively at `target` ({x, y} in the page's CSS pixels), as a
 * file manager would: a small GTK window offers `uris` (text/uri-list) and
 * xdotool drags from it. The page fills the window, which has no frame under
 * the suite's display, so at zoom 1 the target lies at the window's position
 * plus the point. Resolves once the drag has ended on the source's side.
 */
export async function dragUrisOntoWindow(suite, driver, uris, target) {
  const rect = await driver.manage().window().getRect();
  if (!(target && target.x >= 0 && target.y >= 0 && target.x < rect.width && target.y < rect.height)) {
    throw new Error(`drop target ${JSON.stringify(target)} lies outside the ${rect.width} × ${rect.height} window`);
  }
  const source = spawn('/usr/bin/python3', [path.join(here, 'drag-source.py'), '0', '0', ...uris], {
    env: { ...process.env, DISPLAY: suite.display, NO_AT_BRIDGE: '1' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  try {
    await new Promise((resolve, reject) => {
      let buf = '';
      source.stdout.on('data', (d) => {
        buf += d.toString();
        if (buf.split('\n').includes('ready')) resolve();
      });
      source.on('exit', (code) => reject(new Error(`drag source exited with ${code}`)));
    });
    const tx = rect.x + Math.round(target.x);
    const ty = rect.y + Math.round(target.y);
    // Bounded: a client that cannot reach its display would otherwise block
    // the whole test file's event loop for good.
    const xdotool = (...args) =>
      execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: suite.display }, timeout: 20000 });
    xdotool('mousemove', '100', '100', 'sleep', '0.3', 'mousedown', '1');
    for (const [x, y] of [
      [110, 110],
      [130, 130],
      [300, 250],
      [tx - 40, ty - 20],
      [tx, ty],
    ]) {
      xdotool('mousemove', String(x), String(y), 'sleep', '0.2');
    }
    xdotool('sleep', '0.4', 'mouseup', '1');
  } finally {
    // The source ends by itself shortly after the drag; a failed drag must
    // not leave it behind.
    setTimeout(() => {
      if (source.exitCode === null) source.kill('SIGTERM');
    }, 5000).unref();
  }
}
