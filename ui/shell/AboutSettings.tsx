import { Button, Card, Typography } from 'antd';
import { MailOutlined } from '@ant-design/icons';
import { open } from '../../framework/web/shell';
import { APP_VERSION_TEXT, CONTACT_EMAIL } from './contact';

const { Title, Text } = Typography;

async function openContactMail() {
  try {
    await open(`mailto:${CONTACT_EMAIL}`);
  } catch {
    // No mail program, or the link refused: nothing to tell the user.
  }
}

/** The About tab: product, version and a button that starts a mail to the maker. */
export default function AboutSettings() {
  return (
    <div style={{ maxWidth: 600, margin: '0 auto' }}>
      <Card style={{ marginBottom: 24 }}>
        <div style={{ textAlign: 'center', marginBottom: 16 }}>
          <Title level={2} style={{ color: '#1677ff', margin: 0 }}>
            Kestrix
          </Title>
          <Text type="secondary" style={{ fontSize: 16 }}>
            Solvanta
          </Text>
        </div>
        <div style={{ textAlign: 'center', lineHeight: 1.8 }}>
          <Text type="secondary">
            专为个体工商户、自由职业者设计的智能税务管理工具。
            <br />
            使用AI自动识别发票，智能计算增值税，实时监控税负率。
          </Text>
        </div>
      </Card>
      <Card title="版本信息" style={{ marginBottom: 24 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between' }}>
          <Text>当前版本：</Text>
          <Text type="secondary">{APP_VERSION_TEXT}</Text>
        </div>
      </Card>
      <Card title="联系我们">
        <div style={{ textAlign: 'center', marginBottom: 16 }}>
          <Button type="primary" block icon={<MailOutlined />} onClick={() => void openContactMail()}>
            {CONTACT_EMAIL}
          </Button>
        </div>
        <div style={{ textAlign: 'center' }}>
          <Text type="secondary" style={{ fontSize: 12 }}>
            如有问题或建议，欢迎联系
          </Text>
        </div>
      </Card>
    </div>
  );
}
