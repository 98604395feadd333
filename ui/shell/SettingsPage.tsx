import { Tabs } from 'antd';
import AboutSettings from './AboutSettings';
import ApiKeySettings from '../recognition/ApiKeySettings';
import CompanySettings from '../recognition/CompanySettings';
import EmailSettings from '../mail/EmailSettings';

const SETTINGS_TABS = [
  { key: 'api', label: 'API Key', children: <ApiKeySettings /> },
  { key: 'email', label: '邮箱配置', children: <EmailSettings /> },
  { key: 'buyer', label: '公司信息', children: <CompanySettings /> },
  { key: 'about', label: '关于', children: <AboutSettings /> },
];

/**
 * Opens on the first tab every time. A tab is built the first time it is
 * shown and keeps its on-screen state while the page stays open.
 */
export default function SettingsPage() {
  return (
    <div style={{ padding: 24, height: '100%', overflow: 'auto' }}>
      <Tabs defaultActiveKey="api" items={SETTINGS_TABS} />
    </div>
  );
}
