// The build as cmake --install lays it out: installed into a fresh prefix
// (with a space in its path, as a home folder may have), found by the
// desktop's own lookups, and started from there in its real window.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { execFileSync, startSuite, vornelBinary } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const APP_ID = 'com.kestrix.desktop';
const ENTRY = `share/applications/${APP_ID}.desktop`;
const ICONS = ['16x16', '32x32', '128x128', '256x256', '128x128@2'].map(
  (folder) => `share/icons/hicolor/${folder}/apps/${APP_ID}.png`,
);

/** Runs a tool to its end within a time limit; a failure names the tool and carries what it wrote. */
function run(file, args, { timeout = 60000, env } = {}) {
  try {
    return execFileSync(file, args, { encoding: 'utf8', timeout, env, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (e) {
    const how = e.signal ? `was ended by ${e.signal} (time limit ${timeout} ms)` : `exited with ${e.status}`;
    throw new Error(`${file} ${args.join(' ')} ${how}:\n${e.stdout ?? ''}${e.stderr ?? ''}`);
  }
}

/** The build folder the program under test comes from: the nearest one up with a CMakeCache.txt. */
function buildFolderOf(binary) {
  for (let dir = path.dirname(path.resolve(binary)); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    if (fs.existsSync(path.join(dir, 'CMakeCache.txt'))) return dir;
  }
  throw new Error(`${binary} lies in no CMake build folder (no CMakeCache.txt above it); set KESTRIX_VORNEL`);
}

function projectVersion(build) {
  const cache = fs.readFileSync(path.join(build, 'CMakeCache.txt'), 'utf8');
  const m = /^CMAKE_PROJECT_VERSION:STATIC=(.+)$/m.exec(cache);
  if (!m) throw new Error(`no project version in ${build}/CMakeCache.txt`);
  return m[1];
}

function filesUnder(root, dir = root) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    return e.isDirectory() ? filesUnder(root, full) : [path.relative(root, full)];
  });
}

/** The keys of an entry's [Desktop Entry] group, with the string escapes undone. */
function readEntry(file) {
  const keys = new Map();
  let group = null;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const header = /^\[(.+)\]$/.exec(line);
    if (header) {
      group = header[1];
      continue;
    }
    const eq = line.indexOf('=');
    if (group !== 'Desktop Entry' || eq < 0) continue;
    const value = line
      .slice(eq + 1)
      .replace(/\\([sntr\\])/g, (_, c) => ({ s: ' ', n: '\n', t: '\t', r: '\r', '\\': '\\' })[c]);
    keys.set(line.slice(0, eq).trim(), value);
  }
  return keys;
}

/** Width and height from a PNG's header chunk. */
function pngSize(file) {
  const head = fs.readFileSync(file).subarray(0, 24);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!head.subarray(0, 8).equals(signature) || head.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${file} is not a PNG`);
  }
  return { width: head.readUInt32BE(16), height: head.readUInt32BE(20) };
}

/** The pixel size a hicolor folder such as "128x128@2" stands for. */
function folderPixels(folder) {
  const m = /^(\d+)x(\d+)(?:@(\d+))?$/.exec(folder);
  if (!m) throw new Error(`${folder} names no icon size`);
  const scale = Number(m[3] ?? 1);
  return { width: Number(m[1]) * scale, height: Number(m[2]) * scale };
}

describe('installed program', () => {
  const build = buildFolderOf(vornelBinary);
  let prefix;
  let installed;

  before(
    () => {
      prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix install-'));
      run('cmake', ['--install', build, '--prefix', prefix], { timeout: 120000 });
      installed = path.join(prefix, 'bin', 'vornel');
    },
    { timeout: 150000 },
  );
  after(() => {
    if (prefix) fs.rmSync(prefix, { recursive: true, force: true });
  });

  it('puts the program, its desktop entry and its icons under the prefix, and nothing else', () => {
    assert.deepEqual(filesUnder(prefix).sort(), ['bin/vornel', ENTRY, ...ICONS].sort());
    fs.accessSync(installed, fs.constants.X_OK);
  });

  it('writes an entry desktop-file-validate passes without a remark', { timeout: 30000 }, () => {
    assert.equal(run('desktop-file-validate', [path.join(prefix, ENTRY)]), '');
  });

  it('gives the entry the window language, the version and the installed program and icon', () => {
    const entry = readEntry(path.join(prefix, ENTRY));
    const version = projectVersion(build);
    const han = /\p{Script=Han}/u;
    const cases = [
      ['Name', 'Kestrix'],
      ['Name[zh_CN]', 'Kestrix'],
      ['GenericName', /^VAT invoice assistant$/],
      ['GenericName[zh_CN]', han],
      ['Comment', new RegExp(`^Kestrix ${version.replace(/\./g, '\\.')} `)],
      ['Comment[zh_CN]', new RegExp(`^Kestrix ${version.replace(/\./g, '\\.')}，.*\\p{Script=Han}`, 'u')],
      ['X-Kestrix-Version', version],
      ['Icon', APP_ID],
      ['StartupWMClass', 'vornel'],
      ['Terminal', 'false'],
    ];
    for (const [key, want] of cases) {
      const got = entry.get(key);
      assert.ok(got !== undefined, `the entry has no ${key}`);
      if (typeof want === 'string') assert.equal(got, want, key);
      else assert.match(got, want, key);
    }
    for (const icon of ICONS) assert.equal(path.basename(icon, '.png'), entry.get('Icon'));
  });

  it('has each icon in the folder of its pixel size', () => {
    for (const icon of ICONS) {
      const folder = icon.split('/')[3];
      assert.deepEqual(pngSize(path.join(prefix, icon)), folderPixels(folder), icon);
    }
  });

  it(
    'is found by the desktop: the menu entry starts the installed program, the theme has its icons',
    {
      timeout: 30000,
    },
    () => {
      const home = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-install-home-'));
      try {
        const env = {
          PATH: '/usr/bin:/bin',
          HOME: home,
          XDG_DATA_HOME: path.join(home, 'data'),
          XDG_DATA_DIRS: `${path.join(prefix, 'share')}:/usr/share`,
        };
        const found = JSON.parse(
          run('/usr/bin/python3', [path.join(here, 'desktop-lookup.py'), `${APP_ID}.desktop`], { env }),
        );
        assert.equal(found.found, true, 'GLib finds no entry, or hides it because its program is missing');
        assert.equal(found.file, path.join(prefix, ENTRY));
        assert.deepEqual(found.argv, [installed]);
        assert.equal(found.shown, true);
        assert.equal(found.name, 'Kestrix');
        assert.deepEqual(found.pictures, {
          16: path.join(prefix, ICONS[0]),
          32: path.join(prefix, ICONS[1]),
          128: path.join(prefix, ICONS[2]),
          256: path.join(prefix, ICONS[3]),
          '128@2': path.join(prefix, ICONS[4]),
        });
      } finally {
        fs.rmSync(home, { recursive: true, force: true });
      }
    },
  );

  it('links nothing from the build or the sources', { timeout: 30000 }, () => {
    const dynamic = run('readelf', ['-d', installed]);
    assert.doesNotMatch(dynamic, /\((RPATH|RUNPATH)\)/, 'the installed program keeps a library search path');
    const libraries = run('ldd', [installed]);
    assert.doesNotMatch(libraries, /not found/);
    const root = path.resolve(here, '..', '..');
    for (const line of libraries.split('\n')) {
      assert.ok(!line.includes(build) && !line.includes(root), `a library from the build or sources: ${line}`);
    }
  });

  it(
    'starts from the prefix, renders its first page and ends when its window closes',
    { timeout: 120000 },
    async () => {
      const suite = await startSuite({ binary: installed });
      try {
        const app = await suite.newApp();
        assert.equal(fs.readlinkSync(`/proc/${app.pid()}/exe`), installed);
        assert.equal(await app.driver.getTitle(), 'Kestrix - Solvanta');
        // The entry's StartupWMClass is how a desktop ties this window to the menu entry and its icon.
        const windows = run('xdotool', ['search', '--classname', '^vornel$'], {
          timeout: 20000,
          env: { ...process.env, DISPLAY: suite.display },
        });
        assert.match(windows, /^\d+$/m);
        await app.driver.close();
        assert.equal(await app.waitExitStatus(), 0);
        await app.quit();
      } finally {
        await suite.stop();
      }
    },
  );
});
