import { App, Button, Card, Input, Select, Space, Typography } from 'antd';
import { MailOutlined } from '@ant-design/icons';
import { useSettingsStore } from '../store/settingsStore';
import { invokeCommand } from '../native/invokeCommand';
import { EMAIL_PROVIDERS, QQ_WEBMAIL_HOST, findProvider, providerSelectValue, serverOf } from './emailProviders';
import { failureMessage } from '../native/failureMessage';

const PROVIDER_OPTIONS = EMAIL_PROVIDERS.map((p) => ({ label: p.label, value: p.value }));

/**
 * The settings page's mail tab. It keeps no state of its own: the fields show
 * the settings store and every keystroke goes straight to it.
 */
export default function EmailSettings() {
  const { message } = App.useApp();
  const emailType = useSettingsStore((s) => s.emailType);
  const emailAccount = useSettingsStore((s) => s.emailAccount);
  const emailPassword = useSettingsStore((s) => s.emailPassword);
  const setEmailType = useSettingsStore((s) => s.setEmailType);
  const setEmailAccount = useSettingsStore((s) => s.setEmailAccount);
  const setEmailPassword = useSettingsStore((s) => s.setEmailPassword);
  const provider = findProvider(emailType);

  // A listing of the mails since yesterday: it proves login, inbox and search
  // work. Every click starts another one; the answer itself is not kept.
  const testConnection = async () => {
    if (emailAccount === '' || emailPassword === '') {
      message.error('请填写邮箱账号和密码');
      return;
    }
    const { host, port } = serverOf(emailType);
    try {
      await invokeCommand<unknown>('imap_fetch_emails', {
        host,
        port,
        username: emailAccount,
        password: emailPassword,
        days: 1,
      });
      message.success('邮箱连接成功！');
    } catch (e) {
      message.error(`连接失败: ${failureMessage(e)}`);
    }
  };

  return (
    <div style={{ maxWidth: 600 }} data-testid="email-settings">
      <Typography.Title level={5}>邮箱配置</Typography.Title>
      <Typography.Paragraph type="secondary">
        配置邮箱后，可从邮箱自动获取发票附件。QQ邮箱需使用授权码（非登录密码）。
      </Typography.Paragraph>
      <Card style={{ marginTop: 16 }}>
        <Space orientation="vertical" size="middle" style={{ width: '100%' }}>
          <div>
            <Typography.Text strong>邮箱类型</Typography.Text>
            <Select
              style={{ width: '100%', marginTop: 8 }}
              options={PROVIDER_OPTIONS}
              value={providerSelectValue(emailType)}
              onChange={(v: string) => setEmailType(v)}
              data-testid="email-type"
            />
          </div>
          {provider && (
            <Typography.Text type="secondary" style={{ fontSize: 12 }} data-testid="email-server">
              IMAP 服务器: {provider.host}:{provider.port}
            </Typography.Text>
          )}
          <div>
            <Typography.Text strong>邮箱账号</Typography.Text>
            <Input
              prefix={<MailOutlined />}
              placeholder="example@qq.com"
              value={emailAccount}
              onChange={(e) => setEmailAccount(e.target.value)}
              data-testid="email-account"
            />
          </div>
          <div>
            <Typography.Text strong>密码 / 授权码</Typography.Text>
            <Input.Password
              placeholder={emailType === 'qq' ? '请输入QQ邮箱授权码' : '请输入邮箱密码'}
              value={emailPassword}
              onChange={(e) => setEmailPassword(e.target.value)}
              data-testid="email-password"
            />
          </div>
          <Button type="primary" onClick={() => void testConnection()} data-testid="email-test">
            测试连接
          </Button>
          {emailType === 'qq' && (
            <Card size="small" style={{ background: '#fafafa' }} data-testid="qq-hint">
              <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                QQ邮箱授权码获取：登录 {QQ_WEBMAIL_HOST} → 设置 → 账户 → POP3/IMAP/SMTP → 生成授权码
              </Typography.Text>
            </Card>
          )}
        </Space>
      </Card>
    </div>
  );
}
