import { useEffect, useRef } from 'react';
import { App as AntApp, ConfigProvider } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import KeepComponentStyles from './KeepComponentStyles';
import MainLayout from './MainLayout';
import { APP_THEME } from './appTheme';
import WelcomeGuide from './WelcomeGuide';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore } from '../store/invoiceFileStore';
import { runAutoFetch } from '../mail/autoFetch';

dayjs.locale('zh-cn');

export default function AppRoot() {
  useEffect(() => {
    // Side by side, awaited by nobody: pages render at once with what the
    // stores hold and update when each load ends.
    void useSettingsStore.getState().loadSettings();
    void useInvoiceStore.getState().load();
    void useInvoiceFileStore.getState().loadFiles();
  }, []);

  // The daily collection starts once per page load, when the first settings
  // load has ended however it ended; a later reload of the settings leaves
  // `initialized` true and starts nothing.
  const initialized = useSettingsStore((s) => s.initialized);
  const autoFetchStarted = useRef(false);
  useEffect(() => {
    if (!initialized || autoFetchStarted.current) return;
    autoFetchStarted.current = true;
    void runAutoFetch();
  }, [initialized]);

  return (
    <ConfigProvider
      locale={zhCN}
      // Component styles come from the sheet the build extracted with this
      // theme; antd adds only the theme's variables at run time.
      theme={{ ...APP_THEME, zeroRuntime: true }}
    >
      <AntApp>
        <WelcomeGuide />
        <MainLayout />
        <KeepComponentStyles />
      </AntApp>
    </ConfigProvider>
  );
}
