// A private Secret Service for one test, from tests/support/run-with-keyring
// (the runner both suites share): its own D-Bus session bus, without service
// activation, and a gnome-keyring-daemon unlocked with a throw-away password.
// The runner holds them while a tiny command of its own waits on standard
// input; closing that input ends the command, and the runner then stops both
// by process id.
import { execFileSync, spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

/** The credential entries' service attribute: the application identifier. */
export const APP_IDENTIFIER = 'com.kestrix.desktop';

/** The schema name the program's credential entries carry. */
export const CREDENTIAL_SCHEMA = 'com.kestrix.desktop.Credential';

const runner = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'support', 'run-with-keyring');

// Prints the bus address once the service is ready, then holds it until
// standard input closes.
const HOLD = 'printf "%s\\n" "$DBUS_SESSION_BUS_ADDRESS"; exec cat >/dev/null';

function stopGroup(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    child.stdin.end();
    setTimeout(() => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }, 5000).unref();
  });
}

/**
 * Starts the bus and the keyring for a test whose HOME is `home`.
 * Answers { env, lookup(key), store(key, value), stop() }; `env` holds the
 * variables the program needs to reach this service.
 */
export async function startSecretService(home) {
  const holder = spawn(runner, ['--home', home, 'keyring', 'sh', '-c', HOLD], {
    stdio: ['pipe', 'pipe', 'pipe'],
    detached: true,
  });
  let errors = '';
  holder.stderr.on('data', (d) => {
    errors += d;
  });
  const address = await new Promise((resolve, reject) => {
    let out = '';
    holder.stdout.on('data', (d) => {
      out += d;
      const end = out.indexOf('\n');
      if (end >= 0) resolve(out.slice(0, end));
    });
    holder.once('exit', (code) => reject(new Error(`Secret Service did not start (${code}): ${errors.trim()}`)));
  });

  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  // A display would make the keyring prompt for its password and hang.
  const toolEnv = { ...process.env, HOME: home, ...env };
  delete toolEnv.DISPLAY;
  const secretTool = (args, input) =>
    execFileSync('secret-tool', args, { env: toolEnv, input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();

  return {
    env,
    /** The entry's value, or null when there is none. */
    lookup(key) {
      try {
        return secretTool(['lookup', 'service', APP_IDENTIFIER, 'key', key]);
      } catch (e) {
        if (e.status === 1 && String(e.stderr).trim() === '') return null;
        throw e;
      }
    },
    /** Writes an entry as the program does, its schema name included (lookups match on it). */
    store(key, value) {
      secretTool(
        [
          'store',
          `--label=${APP_IDENTIFIER} ${key}`,
          'xdg:schema',
          CREDENTIAL_SCHEMA,
          'service',
          APP_IDENTIFIER,
          'key',
          key,
        ],
        value,
      );
    },
    async stop() {
      await stopGroup(holder);
    },
  };
}
