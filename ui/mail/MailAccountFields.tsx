import { Input, Select, Space, Typography } from 'antd';
import { MailOutlined } from '@ant-design/icons';
import { useSettingsStore } from '../store/settingsStore';
import { EMAIL_PROVIDERS, findProvider, providerSelectValue } from './emailProviders';

const PROVIDER_OPTIONS = EMAIL_PROVIDERS.map((p) => ({ label: p.label, value: p.value }));

/** Where the fields stand: the settings page's mail tab, or the mail page. */
export type MailAccountPlace = 'settings' | 'page';

interface PlaceTexts {
  /** Start of the fields' test ids: prefix + "-type", "-server", "-account", "-password". */
  testIdPrefix: string;
  /** The server line's text in front of host and port. */
  serverLabel: string;
  accountLabel: string;
  accountPlaceholder: string;
  passwordPlaceholder: (emailType: string) => string;
}

const TEXTS: Readonly<Record<MailAccountPlace, PlaceTexts>> = {
  settings: {
    testIdPrefix: 'email',
    serverLabel: 'IMAP 服务器: ',
    accountLabel: '邮箱账号',
    accountPlaceholder: 'example@qq.com',
    passwordPlaceholder: (emailType) => (emailType === 'qq' ? '请输入QQ邮箱授权码' : '请输入邮箱密码'),
  },
  page: {
    testIdPrefix: 'fetch-email',
    serverLabel: 'IMAP: ',
    accountLabel: '账号',
    accountPlaceholder: '邮箱地址',
    passwordPlaceholder: () => 'QQ邮箱请使用授权码',
  },
};

/**
 * The mail account as the settings tab and the mail page both show it: the
 * provider select 8 pixels below its label, the preset's server line, the
 * account and the password. The two places differ only in their texts. The
 * fields show the settings store and every change goes straight to it, so
 * both places always show the same account. A vertical stack of its own, with
 * the spacing of the stack it stands in.
 */
export default function MailAccountFields({ place }: { place: MailAccountPlace }) {
  const { testIdPrefix, serverLabel, accountLabel, accountPlaceholder, passwordPlaceholder } = TEXTS[place];
  const emailType = useSettingsStore((s) => s.emailType);
  const emailAccount = useSettingsStore((s) => s.emailAccount);
  const emailPassword = useSettingsStore((s) => s.emailPassword);
  const setEmailType = useSettingsStore((s) => s.setEmailType);
  const setEmailAccount = useSettingsStore((s) => s.setEmailAccount);
  const setEmailPassword = useSettingsStore((s) => s.setEmailPassword);
  const provider = findProvider(emailType);

  return (
    <Space orientation="vertical" size="middle" style={{ width: '100%' }}>
      <div>
        {/* A block, so that the label's box is its whole line and the gap
            below it is the select's margin alone. */}
        <Typography.Text strong style={{ display: 'block' }} data-testid={`${testIdPrefix}-type-label`}>
          邮箱类型
        </Typography.Text>
        <Select
          style={{ width: '100%', marginTop: 8 }}
          options={PROVIDER_OPTIONS}
          value={providerSelectValue(emailType)}
          onChange={(v: string) => setEmailType(v)}
          data-testid={`${testIdPrefix}-type`}
        />
      </div>
      {provider && (
        <Typography.Text type="secondary" style={{ fontSize: 12 }} data-testid={`${testIdPrefix}-server`}>
          {serverLabel}
          {provider.host}:{provider.port}
        </Typography.Text>
      )}
      <div>
        <Typography.Text strong>{accountLabel}</Typography.Text>
        <Input
          prefix={<MailOutlined />}
          placeholder={accountPlaceholder}
          value={emailAccount}
          onChange={(e) => setEmailAccount(e.target.value)}
          data-testid={`${testIdPrefix}-account`}
        />
      </div>
      <div>
        <Typography.Text strong>密码 / 授权码</Typography.Text>
        <Input.Password
          placeholder={passwordPlaceholder(emailType)}
          value={emailPassword}
          onChange={(e) => setEmailPassword(e.target.value)}
          data-testid={`${testIdPrefix}-password`}
        />
      </div>
    </Space>
  );
}
