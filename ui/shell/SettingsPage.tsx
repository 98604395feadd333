import { Tabs } from 'antd';
import AboutSettings from './AboutSettings';

// The API-key, mail and company tabs are filled in by their own pages.
const SETTINGS_TABS = [
  { key: 'api', label: 'API Key', children: null },
  { key: 'email', label: '邮箱配置', children: null },
  { key: 'buyer', label: '公司信息', children: null },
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
