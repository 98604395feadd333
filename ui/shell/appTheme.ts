import { theme, type ThemeConfig } from 'antd';

// The one theme of the window. The build renders every component in use with
// it to extract their style sheet, so the page and the sheet must agree.
export const APP_THEME: ThemeConfig = {
  algorithm: theme.defaultAlgorithm,
  token: { colorPrimary: '#1677ff', borderRadius: 8 },
  // Without the hash class the extracted rules match in every build mode (the
  // class differs between development and production); the hash only wraps
  // selectors in :where(), which adds no specificity.
  hashed: false,
};
