// The "公司信息" tab: the user's own company, which decides purchase or sale
// and puts buyer and seller right. Stored as typed, on every change.
import { useEffect, useRef, useState } from 'react';
import { App, Button, Card, Input, Space, Typography } from 'antd';
import { SaveOutlined } from '@ant-design/icons';
import { useSettingsStore } from '../store/settingsStore';

const SAVED_NOTE_MS = 2000;

export default function CompanySettings() {
  const { message } = App.useApp();
  const buyerName = useSettingsStore((s) => s.buyerName);
  const buyerTaxId = useSettingsStore((s) => s.buyerTaxId);
  const setBuyerName = useSettingsStore((s) => s.setBuyerName);
  const setBuyerTaxId = useSettingsStore((s) => s.setBuyerTaxId);
  const [saved, setSaved] = useState(false);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

  useEffect(() => {
    const pending = timers.current;
    return () => pending.forEach(clearTimeout);
  }, []);

  function save() {
    const s = useSettingsStore.getState();
    setBuyerName(s.buyerName);
    setBuyerTaxId(s.buyerTaxId);
    setSaved(true);
    message.success('公司信息已保存');
    // Each press has its own timer; the note goes when the earliest ends.
    const t = setTimeout(() => {
      timers.current.delete(t);
      setSaved(false);
    }, SAVED_NOTE_MS);
    timers.current.add(t);
  }

  return (
    <div style={{ maxWidth: 600 }} data-testid="company-settings">
      <Typography.Title level={5}>公司信息</Typography.Title>
      <Typography.Paragraph type="secondary">
        填写您的公司名称和税号，用于智能判断发票类型（采购/销售）和纠正 AI 识别错误。
      </Typography.Paragraph>
      <Card style={{ marginTop: 16 }}>
        <Space orientation="vertical" style={{ width: '100%' }} size="middle">
          <div>
            <Typography.Text strong>公司名称</Typography.Text>
            <Input
              placeholder="XX科技有限公司"
              value={buyerName}
              onChange={(e) => setBuyerName(e.target.value)}
              style={{ marginTop: 8 }}
              data-testid="company-name"
            />
          </div>
          <div>
            <Typography.Text strong>公司税号</Typography.Text>
            <Input
              placeholder="纳税人识别号"
              value={buyerTaxId}
              onChange={(e) => setBuyerTaxId(e.target.value)}
              style={{ marginTop: 8 }}
              data-testid="company-tax-id"
            />
          </div>
          <Space>
            <Button type="primary" icon={<SaveOutlined />} onClick={save} data-testid="save-company">
              保存
            </Button>
            {saved && <Typography.Text type="success">已保存</Typography.Text>}
          </Space>
        </Space>
      </Card>
    </div>
  );
}
