import { useState, type ReactNode } from 'react';
import { Layout, Menu } from 'antd';
import {
  DollarOutlined,
  FileImageOutlined,
  MailOutlined,
  FileTextOutlined,
  ShoppingOutlined,
  TransactionOutlined,
  SettingOutlined,
} from '@ant-design/icons';
import SettingsPage from './SettingsPage';
import InvoiceLedgerPage from '../reports/InvoiceLedgerPage';
import VatManagementPage from '../reports/VatManagementPage';
import UploadPage from '../recognition/UploadPage';
import InvoiceFilesPage from '../recognition/InvoiceFilesPage';
import EmailFetchPage from '../mail/EmailFetchPage';

export type PageKey = 'vat' | 'invoice' | 'email' | 'files' | 'purchase' | 'sale' | 'settings';

interface MenuEntry {
  key: PageKey;
  label: string;
  icon: ReactNode;
}

export const MENU_ITEMS: MenuEntry[] = [
  { key: 'vat', label: '增值税管理', icon: <DollarOutlined /> },
  { key: 'invoice', label: '上传发票', icon: <FileImageOutlined /> },
  { key: 'email', label: '邮箱采集', icon: <MailOutlined /> },
  { key: 'files', label: '发票文件列表', icon: <FileTextOutlined /> },
  { key: 'purchase', label: '采购发票明细表', icon: <ShoppingOutlined /> },
  { key: 'sale', label: '销售发票明细表', icon: <TransactionOutlined /> },
  { key: 'settings', label: '设置', icon: <SettingOutlined /> },
];

// Only the current page is mounted: leaving a page discards its own state.
function renderPage(key: PageKey): ReactNode {
  switch (key) {
    case 'vat':
      return <VatManagementPage />;
    case 'invoice':
      return <UploadPage />;
    case 'email':
      return <EmailFetchPage />;
    case 'files':
      return <InvoiceFilesPage />;
    case 'purchase':
      return <InvoiceLedgerPage invoiceType="purchase" />;
    case 'sale':
      return <InvoiceLedgerPage invoiceType="sale" />;
    case 'settings':
      return <SettingsPage />;
    default:
      return null;
  }
}

export default function MainLayout() {
  const [current, setCurrent] = useState<PageKey>('invoice');

  return (
    <Layout style={{ height: '100vh' }}>
      <Layout.Sider width={160} theme="light" style={{ borderRight: '1px solid #f0f0f0' }} data-testid="side-menu">
        <div
          style={{
            height: 48,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
            fontWeight: 700,
            fontSize: 18,
            color: '#1677ff',
            borderBottom: '1px solid #f0f0f0',
          }}
        >
          Kestrix
        </div>
        <Menu
          mode="inline"
          selectedKeys={[current]}
          style={{ borderRight: 'none' }}
          items={MENU_ITEMS.map(({ key, label, icon }) => ({ key, label, icon }))}
          onClick={({ key }) => setCurrent(key as PageKey)}
        />
      </Layout.Sider>
      <Layout.Content style={{ overflow: 'auto' }} data-page={current} data-testid="page-content">
        <div key={current} style={{ height: '100%' }}>
          {renderPage(current)}
        </div>
      </Layout.Content>
    </Layout>
  );
}
