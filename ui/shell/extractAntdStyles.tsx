// Build time only (bundled for Node by the UI build): renders the style
// catalogue under the window's theme with antd's run-time styles on and
// collects what antd would have inserted into the page, as one sheet.
import { renderToString } from 'react-dom/server';
import { createCache, extractStyle, StyleProvider } from '@ant-design/cssinjs';
import { iconStyles } from '@ant-design/icons/es/utils';
import { ConfigProvider } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { APP_THEME } from './appTheme';
import { CATALOGUE, StyleCatalogue } from './styleCatalogue';

export { TAG_COLORS } from './styleCatalogue';

/** The antd exports the catalogue renders. */
export const CATALOGUE_NAMES: readonly string[] = CATALOGUE.map(([name]) => name);

const PRESETS = [
  'blue',
  'purple',
  'cyan',
  'green',
  'magenta',
  'pink',
  'red',
  'orange',
  'yellow',
  'volcano',
  'geekblue',
  'lime',
  'gold',
];

/** Every Tag colour antd styles by a class of its own: presets, their inverse forms and statuses. */
export const TAG_COLOR_NAMES: readonly string[] = [
  ...PRESETS,
  ...PRESETS.map((c) => `${c}-inverse`),
  'success',
  'processing',
  'error',
  'default',
  'warning',
];

export interface ExtractedStyles {
  /** The sheet: the icons' base rules, then every component's rules. */
  css: string;
  /** The catalogue rendered, for checking which classes it produced. */
  html: string;
}

export function extractAntdStyles(): ExtractedStyles {
  const cache = createCache();
  const html = renderToString(
    <StyleProvider cache={cache}>
      <ConfigProvider locale={zhCN} theme={APP_THEME}>
        <StyleCatalogue openPanels />
      </ConfigProvider>
    </StyleProvider>,
  );
  // The design-token variables are left to the page: antd inserts them at run
  // time whatever the mode, and they carry the theme.
  const components = extractStyle(cache, { plain: true, types: ['style'] });
  return { css: `${iconStyles}\n${components}`, html };
}
