import { useEffect } from 'react';
import { App as AntApp, ConfigProvider, theme } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import dayjs from 'dayjs';
import 'dayjs/locale/zh-cn';
import MainLayout from './MainLayout';
import WelcomeGuide from './WelcomeGuide';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore } from '../store/invoiceFileStore';

dayjs.locale('zh-cn');

export default function AppRoot() {
  useEffect(() => {
    // Side by side, awaited by nobody: pages render at once with what the
    // stores hold and update when each load ends.
    void useSettingsStore.getState().loadSettings();
    void useInvoiceStore.getState().load();
    void useInvoiceFileStore.getState().loadFiles();
  }, []);

  return (
    <ConfigProvider
      locale={zhCN}
      theme={{
        algorithm: theme.defaultAlgorithm,
        token: { colorPrimary: '#1677ff', borderRadius: 8 },
      }}
    >
      <AntApp>
        <WelcomeGuide />
        <MainLayout />
      </AntApp>
    </ConfigProvider>
  );
}
