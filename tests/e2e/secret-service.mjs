// A private Secret Service for one test: its own D-Bus session bus (without
// service activation, so nothing else can claim the name) and a
// gnome-keyring-daemon unlocked with a throw-away password. Both are started
// here and stopped here, by process id.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

/** The credential entries' service attribute: the application identifier. */
export const APP_IDENTIFIER = 'com.kestrix.desktop';

/** The schema name the program's credential entries carry. */
export const CREDENTIAL_SCHEMA = 'com.kestrix.desktop.Credential';

function stopGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', () => resolve());
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      resolve();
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
 * Starts the bus and the keyring for a test whose HOME is `home`.
 * Answers { env, lookup(key), store(key, value), stop() }; `env` holds the
 * variables the program needs to reach this service.
 */
export async function startSecretService(home) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-e2e-secrets-'));
  const address = `unix:path=${dir}/bus`;
  fs.writeFileSync(
    path.join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>${address}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = spawn('dbus-daemon', [`--config-file=${dir}/bus.conf`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
    detached: true,
  });
  await new Promise((resolve, reject) => {
    bus.stdout.once('data', resolve);
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });

  const env = { DBUS_SESSION_BUS_ADDRESS: address };
  // A display would make the keyring prompt for its password and hang.
  const toolEnv = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, '.local', 'share'), ...env };
  delete toolEnv.DISPLAY;
  const keyring = spawn(
    'gnome-keyring-daemon',
    ['--foreground', '--replace', '--unlock', '--components=secrets', `--control-directory=${dir}/keyring`],
    { env: toolEnv, stdio: ['pipe', 'ignore', 'ignore'], detached: true },
  );
  keyring.stdin.end('kestrix-e2e');

  const secretTool = (args, input) =>
    execFileSync('secret-tool', args, { env: toolEnv, input, stdio: ['pipe', 'pipe', 'pipe'] }).toString();

  const service = {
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
        ['store', `--label=${APP_IDENTIFIER} ${key}`, 'xdg:schema', CREDENTIAL_SCHEMA, 'service', APP_IDENTIFIER, 'key', key],
        value,
      );
    },
    async stop() {
      await stopGroup(keyring);
      await stopGroup(bus);
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };

  // Ready once the unlocked login collection accepts an entry.
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      secretTool(['store', '--label=probe', 'kestrix-e2e-probe', '1'], 'ready');
      secretTool(['clear', 'kestrix-e2e-probe', '1']);
      break;
    } catch (e) {
      if (Date.now() > deadline) {
        await service.stop();
        throw new Error(`Secret Service did not start: ${String(e.stderr).trim()}`);
      }
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return service;
}
