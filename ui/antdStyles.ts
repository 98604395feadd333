// The window's antd styles as one sheet made at build time (antd runs with
// zero run-time styles). The style catalogue is bundled for Node and
// rendered here; the build fails when the window's code uses an antd
// component or a Tag colour the catalogue does not render, since antd would
// then draw it unstyled without any error.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { build, type Plugin } from 'vite';

const MODULE_ID = 'virtual:antd-styles.css';
const RESOLVED_ID = '\0antd-styles.css';

// antd exports that draw nothing with styles of their own.
const UNSTYLED = new Set(['ConfigProvider', 'theme', 'Grid']);

function sourceFiles(dir: string, out: string[] = []): string[] {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    if (entry.name === 'node_modules') continue;
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) sourceFiles(full, out);
    else if (/\.tsx?$/.test(entry.name) && !/\.(test|bench)\.tsx?$/.test(entry.name) && !entry.name.endsWith('.d.ts'))
      out.push(full);
  }
  return out;
}

/** The antd exports a module imports as values (type-only imports left out). */
function antdImports(text: string): string[] {
  const names: string[] = [];
  for (const m of text.matchAll(/import\s+(type\s+)?\{([^}]*)\}\s+from\s+'antd'/g)) {
    if (m[1]) continue;
    for (const part of m[2].split(',')) {
      const spec = part.trim();
      if (!spec || spec.startsWith('type ')) continue;
      names.push(spec.split(/\s+as\s+/)[0].trim());
    }
  }
  return names;
}

/**
 * What the catalogue must cover, read from the window's code: every antd
 * component imported, and every Tag preset or status colour named anywhere
 * as a string (a colour reaches a Tag through tables and conditions, so any
 * mention counts).
 */
export function requiredStyles(uiRoot: string, tagColorNames: readonly string[]) {
  const components = new Set<string>();
  const colors = new Set<string>();
  for (const file of sourceFiles(uiRoot)) {
    if (/[\\/](styleCatalogue|extractAntdStyles)\.tsx$/.test(file)) continue;
    const text = fs.readFileSync(file, 'utf8');
    for (const name of antdImports(text)) if (!UNSTYLED.has(name)) components.add(name);
    for (const m of text.matchAll(/(['"])([a-z-]+)\1/g)) if (tagColorNames.includes(m[2])) colors.add(m[2]);
  }
  return { components, colors };
}

async function extract(uiRoot: string): Promise<string> {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-antd-styles-'));
  try {
    // One bundle holding React, antd and its style engine, so the catalogue
    // renders against the very cache it is extracted from.
    await build({
      configFile: false,
      root: uiRoot,
      logLevel: 'error',
      mode: 'production',
      ssr: { noExternal: true },
      build: {
        ssr: path.join(uiRoot, 'shell', 'extractAntdStyles.tsx'),
        outDir,
        emptyOutDir: true,
        minify: false,
        rollupOptions: { output: { format: 'esm', entryFileNames: 'extract.mjs' } },
      },
    });
    const mod = (await import(pathToFileURL(path.join(outDir, 'extract.mjs')).href)) as Extractor;
    const { css, html } = mod.extractAntdStyles();
    return check(uiRoot, css, html, mod);
  } finally {
    fs.rmSync(outDir, { recursive: true, force: true });
  }
}

/** What the bundled catalogue module answers. */
export interface Extractor {
  extractAntdStyles(): { css: string; html: string };
  CATALOGUE_NAMES: readonly string[];
  TAG_COLORS: readonly string[];
  TAG_COLOR_NAMES: readonly string[];
}

function check(uiRoot: string, css: string, html: string, mod: Extractor): string {
  const faults = sheetFaults(uiRoot, css, html, mod);
  if (faults.length > 0) throw new Error(`antd style sheet incomplete:\n  ${faults.join('\n  ')}`);
  return css;
}

/** Why the sheet does not cover the window's code, one line per fault; empty when it does. */
export function sheetFaults(
  uiRoot: string,
  css: string,
  html: string,
  mod: Omit<Extractor, 'extractAntdStyles'>,
): string[] {
  const catalogueNames = mod.CATALOGUE_NAMES;
  const tagColors = mod.TAG_COLORS;
  const { components, colors } = requiredStyles(uiRoot, mod.TAG_COLOR_NAMES);
  const faults: string[] = [];
  for (const name of components)
    if (!catalogueNames.includes(name)) faults.push(`antd component ${name} is used but not in the style catalogue`);
  for (const color of colors) {
    if (!tagColors.includes(color)) faults.push(`Tag colour "${color}" is named but not in the style catalogue`);
    else if (!css.includes(`.ant-tag-${color}`)) faults.push(`the sheet holds no rule for Tag colour "${color}"`);
  }
  // Every class the catalogue drew must be styled by the sheet, so a
  // component that rendered without registering its styles shows here.
  const classes = new Set<string>();
  for (const m of html.matchAll(/class="([^"]*)"/g))
    for (const c of m[1].split(/\s+/)) if (/^ant-[a-z]+$/.test(c)) classes.add(c);
  for (const c of classes) if (!css.includes(`.${c}`)) faults.push(`the sheet holds no rule for .${c}`);
  return faults;
}

export function antdStyles(uiRoot: string): Plugin {
  let sheet: Promise<string> | undefined;
  return {
    name: 'kestrix-antd-styles',
    resolveId(id) {
      return id === MODULE_ID ? RESOLVED_ID : undefined;
    },
    load(id) {
      if (id !== RESOLVED_ID) return undefined;
      sheet ??= extract(uiRoot);
      return sheet;
    },
  };
}
