// The "API Key" tab: the AI service's key, the two models, and a connection
// test. The key is stored only after a successful test or on "保存".
import { useEffect, useState } from 'react';
import { Button, Card, Descriptions, Input, Select, Space, Tag, Typography } from 'antd';
import { CheckCircleOutlined, CloseCircleOutlined, KeyOutlined, SaveOutlined } from '@ant-design/icons';
import { useSettingsStore } from '../store/settingsStore';
import { API_KEY_URL, TEXT_MODELS, VISION_MODELS, ZhipuClient, type ModelOption } from './zhipuClient';

type TestStatus = 'idle' | 'testing' | 'success' | 'error';

function modelOptions(catalogue: readonly ModelOption[]) {
  return catalogue.map((m) => ({
    value: m.value,
    label: (
      <span>
        {m.label}{' '}
        <Tag color={m.free ? 'green' : 'blue'} style={{ fontSize: 11, lineHeight: '16px' }}>
          {m.free ? '免费' : '付费'}
        </Tag>
      </span>
    ),
  }));
}

const TEXT_OPTIONS = modelOptions(TEXT_MODELS);
const VISION_OPTIONS = modelOptions(VISION_MODELS);

export default function ApiKeySettings() {
  const apiKey = useSettingsStore((s) => s.apiKey);
  const textModel = useSettingsStore((s) => s.textModel);
  const visionModel = useSettingsStore((s) => s.visionModel);
  const setApiKey = useSettingsStore((s) => s.setApiKey);
  const setTextModel = useSettingsStore((s) => s.setTextModel);
  const setVisionModel = useSettingsStore((s) => s.setVisionModel);
  const loadSettings = useSettingsStore((s) => s.loadSettings);

  const [typed, setTyped] = useState(apiKey);
  const [status, setStatus] = useState<TestStatus>('idle');
  const [errorText, setErrorText] = useState('');
  const [result, setResult] = useState<{ model: string; latency: number } | null>(null);

  // The settings may finish loading after the tab appeared; what the user
  // has typed is never overwritten.
  useEffect(() => {
    if (apiKey !== '') setTyped((t) => (t === '' ? apiKey : t));
  }, [apiKey]);

  async function testConnection() {
    const key = typed.trim();
    if (key === '') {
      setStatus('error');
      setErrorText('请输入 API Key');
      return;
    }
    setStatus('testing');
    setErrorText('');
    setResult(null);
    const started = Date.now();
    const s = useSettingsStore.getState();
    const outcome = await new ZhipuClient(key, s.textModel, s.visionModel).testConnection();
    const latency = Date.now() - started;
    if (outcome.ok) {
      setStatus('success');
      setResult({ model: outcome.model, latency });
      setApiKey(key);
    } else {
      setStatus('error');
      setErrorText(outcome.message);
    }
  }

  function save() {
    const key = typed.trim();
    if (key !== '') setApiKey(key);
    void loadSettings();
  }

  return (
    <div style={{ maxWidth: 600 }} data-testid="api-key-settings">
      <Typography.Title level={5}>API Key 设置</Typography.Title>
      <Typography.Paragraph type="secondary">
        前往{' '}
        <Typography.Link href={API_KEY_URL} target="_blank" rel="noreferrer">
          智谱开放平台
        </Typography.Link>{' '}
        获取 API Key。免费模型有 1 QPS 限制，付费模型可显著提升并发。
      </Typography.Paragraph>
      <Card style={{ marginTop: 16 }}>
        <Space orientation="vertical" style={{ width: '100%' }} size="middle">
          <div>
            <Typography.Text strong>API Key</Typography.Text>
            <Input.Password
              prefix={<KeyOutlined />}
              placeholder="请输入智谱 API Key"
              value={typed}
              onChange={(e) => {
                setTyped(e.target.value);
                if (status !== 'idle') setStatus('idle');
              }}
              onPressEnter={() => void testConnection()}
              style={{ marginTop: 8 }}
              data-testid="api-key-input"
            />
          </div>
          <div>
            <Typography.Text strong>文本模型</Typography.Text>{' '}
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              用于 PDF 发票识别
            </Typography.Text>
            <Select
              style={{ width: '100%', marginTop: 8 }}
              value={textModel}
              options={TEXT_OPTIONS}
              onChange={(v: string) => setTextModel(v)}
              data-testid="text-model"
            />
          </div>
          <div>
            <Typography.Text strong>视觉模型</Typography.Text>{' '}
            <Typography.Text type="secondary" style={{ fontSize: 12 }}>
              用于图片发票识别
            </Typography.Text>
            <Select
              style={{ width: '100%', marginTop: 8 }}
              value={visionModel}
              options={VISION_OPTIONS}
              onChange={(v: string) => setVisionModel(v)}
              data-testid="vision-model"
            />
          </div>
          <Space wrap>
            <Button
              type="primary"
              icon={<CheckCircleOutlined />}
              loading={status === 'testing'}
              onClick={() => void testConnection()}
              data-testid="test-connection"
            >
              测试连接
            </Button>
            <Button icon={<SaveOutlined />} disabled={typed.trim() === ''} onClick={save} data-testid="save-key">
              保存
            </Button>
            {status === 'success' && (
              <Tag color="success" icon={<CheckCircleOutlined />}>
                连接成功
              </Tag>
            )}
            {status === 'error' && (
              <Tag color="error" icon={<CloseCircleOutlined />}>
                连接失败
              </Tag>
            )}
          </Space>
          {status === 'error' && errorText !== '' && (
            <div
              style={{ background: '#fff2f0', border: '1px solid #ffccc7', borderRadius: 6, padding: '8px 12px' }}
              data-testid="test-error"
            >
              <Typography.Text type="danger">{errorText}</Typography.Text>
            </div>
          )}
          {status === 'success' && result && result.model !== '' && (
            <div
              style={{ background: '#f6ffed', border: '1px solid #b7eb8f', borderRadius: 6, padding: '8px 12px' }}
              data-testid="test-result"
            >
              <Descriptions
                size="small"
                column={1}
                items={[
                  { key: 'model', label: '模型', children: result.model },
                  ...(result.latency !== 0
                    ? [{ key: 'latency', label: '响应延迟', children: `${result.latency}ms` }]
                    : []),
                ]}
              />
            </div>
          )}
        </Space>
      </Card>
    </div>
  );
}
