import { App, Button, Card, Space, Typography } from 'antd';
import { useSettingsStore } from '../store/settingsStore';
import { invokeCommand } from '../native/invokeCommand';
import { QQ_WEBMAIL_HOST, serverOf } from './emailProviders';
import { failureMessage } from '../native/failureMessage';
import MailAccountFields from './MailAccountFields';

/**
 * The settings page's mail tab. It keeps no state of its own: the fields show
 * the settings store and every keystroke goes straight to it.
 */
export default function EmailSettings() {
  const { message } = App.useApp();
  const emailType = useSettingsStore((s) => s.emailType);
  const emailAccount = useSettingsStore((s) => s.emailAccount);
  const emailPassword = useSettingsStore((s) => s.emailPassword);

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
          <MailAccountFields place="settings" />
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
