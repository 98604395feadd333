import { afterEach, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sheetFaults } from './antdStyles';
import { CATALOGUE_NAMES, TAG_COLORS, TAG_COLOR_NAMES, extractAntdStyles } from './shell/extractAntdStyles';

const uiRoot = path.dirname(fileURLToPath(import.meta.url));
const catalogue = { CATALOGUE_NAMES, TAG_COLORS, TAG_COLOR_NAMES };

let dirs: string[] = [];
afterEach(() => {
  for (const d of dirs) fs.rmSync(d, { recursive: true, force: true });
  dirs = [];
});

function windowCode(files: Record<string, string>): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kestrix-sheet-'));
  dirs.push(dir);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), text);
  return dir;
}

describe('the extracted antd sheet', () => {
  it("covers every component and Tag colour of the window's code", () => {
    const { css, html } = extractAntdStyles();
    expect(sheetFaults(uiRoot, css, html, catalogue)).toEqual([]);
    // The colours the pages name by status are among them.
    for (const c of ['success', 'error', 'warning', 'blue', 'green']) expect(css).toContain(`.ant-tag-${c}`);
  });

  const SHEET = '.ant-btn{}.ant-tag{}.ant-tag-blue{}';
  it.each([
    {
      what: 'a component the catalogue leaves out',
      code: "import { Button, Rate } from 'antd';",
      faults: ['antd component Rate is used but not in the style catalogue'],
    },
    {
      what: 'a Tag colour the catalogue leaves out, named in a table',
      code: "import { Tag } from 'antd';\nconst COLOR = { late: 'purple' };",
      faults: ['Tag colour "purple" is named but not in the style catalogue'],
    },
    {
      what: 'a listed Tag colour the sheet has no rule for',
      code: "const status = ok ? 'blue' : 'warning';",
      faults: ['the sheet holds no rule for Tag colour "warning"'],
    },
    {
      what: 'type-only imports and colours drawn inline',
      code: "import type { TableProps } from 'antd';\nimport { Button, type TagProps } from 'antd';\nconst c = '#ff4d4f';",
      faults: [],
    },
  ])('finds $what', ({ code, faults }) => {
    const dir = windowCode({ 'Page.tsx': code, 'Page.test.tsx': "import { Slider } from 'antd';" });
    expect(sheetFaults(dir, SHEET, '<button class="ant-btn"></button>', catalogue)).toEqual(faults);
  });

  it('finds a class the catalogue drew that the sheet does not style', () => {
    const dir = windowCode({ 'Page.tsx': "import { Button } from 'antd';" });
    expect(sheetFaults(dir, SHEET, '<div class="ant-btn ant-steps x"></div>', catalogue)).toEqual([
      'the sheet holds no rule for .ant-steps',
    ]);
  });
});
