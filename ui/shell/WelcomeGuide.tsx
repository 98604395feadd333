import { Fragment, useLayoutEffect, useState, useSyncExternalStore, type ReactNode } from 'react';
import { Button, Card, Modal, Space, Steps, Tag, Typography } from 'antd';
import { CheckCircleOutlined, DollarOutlined, RocketOutlined, SafetyOutlined } from '@ant-design/icons';

const { Title, Paragraph, Text } = Typography;

/** Local-storage key of the first-run flag; any non-empty value keeps the guide away. */
export const WELCOME_FLAG_KEY = 'kestrix-welcome-shown';

/** Home page of the AI platform, shown as text for the user to type into a browser. */
export const AI_PLATFORM_HOME = 'https://open.bigmodel.cn/';

function flagIsSet(): boolean {
  try {
    const value = window.localStorage.getItem(WELCOME_FLAG_KEY);
    return value !== null && value !== '';
  } catch {
    return false;
  }
}

function setFlag() {
  try {
    window.localStorage.setItem(WELCOME_FLAG_KEY, 'true');
  } catch {
    // Storage refused: the guide still closes, it will just come back next time.
  }
}

const iconStyle = (color: string) => ({ fontSize: 32, color });

const STEP_TITLES: { title: string; icon: ReactNode }[] = [
  { title: '欢迎使用 Kestrix', icon: <RocketOutlined style={iconStyle('#1677ff')} /> },
  { title: '第一步：配置 API Key', icon: <DollarOutlined style={iconStyle('#52c41a')} /> },
  { title: '第二步：上传发票', icon: <CheckCircleOutlined style={iconStyle('#ff7a45')} /> },
  { title: '第三步：增值税管理', icon: <SafetyOutlined style={iconStyle('#722ed1')} /> },
];

/**
 * A step title, at most seven Chinese characters wide: the longer titles wrap
 * at their colon or space, so all four stand as two short lines under their
 * icons. Chinese words are kept whole (the indicator's own rule breaks between
 * any two characters); the line may end after the full-width colon, marked by
 * a <wbr> rather than a zero-width space so the title's text is unchanged.
 */
function StepTitle({ text }: { text: string }) {
  const [head, ...rest] = text.split(/(?<=：)/);
  return (
    <span style={{ display: 'inline-block', maxWidth: '7em', wordBreak: 'keep-all' }}>
      {head}
      {rest.map((part, i) => (
        <Fragment key={i}>
          <wbr />
          {part}
        </Fragment>
      ))}
    </span>
  );
}

/** Space kept free between the dialog and the window's top and bottom edges. */
const WINDOW_MARGIN = 8;

/**
 * Windows too short for the guide's full spacing: its fixed parts take about
 * 360 px, the step's area at least 200, plus the free space above and below.
 * Below this height the spacing shrinks, so the step's area keeps its 200 px.
 */
const SHORT_WINDOW = '(max-height: 599px)';

function subscribeShortWindow(onChange: () => void) {
  const query = window.matchMedia(SHORT_WINDOW);
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

function useShortWindow() {
  return useSyncExternalStore(subscribeShortWindow, () => window.matchMedia(SHORT_WINDOW).matches);
}

function Lines({ children }: { children: ReactNode }) {
  return (
    <Space orientation="vertical" style={{ width: '100%' }}>
      {children}
    </Space>
  );
}

function StepWelcome() {
  return (
    <>
      <Title level={4}>专为一人公司设计</Title>
      <Paragraph>
        {
          'Kestrix是专为个体工商户、自由职业者设计的智能税务助手。 使用AI自动识别发票，智能计算增值税，让税务管理变得简单。'
        }
      </Paragraph>
      <Lines>
        <Text>✓ 5秒识别一张发票</Text>
        <Text>✓ 自动计算增值税</Text>
        <Text>✓ 实时监控税负率</Text>
        <Text>✓ 一键导出申报表</Text>
      </Lines>
    </>
  );
}

function StepApiKey() {
  return (
    <>
      <Title level={4}>获取智谱 AI API Key</Title>
      <Paragraph>Kestrix使用智谱AI的免费模型，您需要注册并获取API Key。</Paragraph>
      <Card size="small" style={{ background: '#f5f5f5', marginBottom: 16 }}>
        <Lines>
          <Text strong>获取步骤：</Text>
          <Text>1. 访问 {AI_PLATFORM_HOME}</Text>
          <Text>2. 注册账号并登录</Text>
          <Text>3. 进入"API Key"页面</Text>
          <Text>4. 创建新的 API Key</Text>
          <Text>5. 复制 Key 并粘贴到设置中</Text>
        </Lines>
      </Card>
      <Tag color="green">免费模型，每月赠送额度</Tag>
    </>
  );
}

function StepUpload() {
  return (
    <>
      <Title level={4}>开始识别发票</Title>
      <Paragraph>配置完成后，您可以：</Paragraph>
      <Lines>
        <Text>
          📷 <Text strong>上传发票</Text>：拖拽图片或PDF到页面
        </Text>
        <Text>
          📧 <Text strong>邮箱采集</Text>：自动从邮箱获取发票附件
        </Text>
        <Text>
          📊 <Text strong>查看明细</Text>：在明细表中查看所有发票
        </Text>
      </Lines>
      <Paragraph style={{ marginTop: 16 }}>
        <Text type="secondary">提示：首次使用建议先上传1-2张发票测试识别效果</Text>
      </Paragraph>
    </>
  );
}

function StepVat() {
  return (
    <>
      <Title level={4}>智能税务管理</Title>
      <Paragraph>进入"增值税管理"页面，您可以：</Paragraph>
      <Lines>
        <Text>
          💰 <Text strong>查看应交税额</Text>：自动计算销项-进项
        </Text>
        <Text>
          📈 <Text strong>监控税负率</Text>：实时显示，异常预警
        </Text>
        <Text>
          📥 <Text strong>导出申报表</Text>：一键生成CSV格式
        </Text>
      </Lines>
      <Paragraph style={{ marginTop: 16 }}>
        <Tag color="blue">建议每月查看一次，确保税务合规</Tag>
      </Paragraph>
    </>
  );
}

const STEP_CONTENTS = [StepWelcome, StepApiKey, StepUpload, StepVat];

/** The first-run introduction; shows itself until finished or dismissed. */
export default function WelcomeGuide() {
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState(0);

  // Checked before the first paint, so the page's first frame already holds
  // the guide: nothing (a user's click, a test waiting for the page) can act
  // on the page in a moment when the guide is about to cover it.
  useLayoutEffect(() => {
    if (!flagIsSet()) setOpen(true);
  }, []);

  const dismiss = () => {
    setFlag();
    setOpen(false);
  };

  const last = STEP_CONTENTS.length - 1;
  const Content = STEP_CONTENTS[current];
  const short = useShortWindow();
  const gap = short ? 16 : 32;

  return (
    <Modal
      open={open}
      centered
      width={600}
      footer={null}
      closable={false}
      keyboard
      mask={{ closable: true }}
      onCancel={dismiss}
      // Never taller than the window: the step's area gives way and scrolls,
      // so the header, the indicator and the buttons stay in view.
      styles={{
        container: {
          display: 'flex',
          flexDirection: 'column',
          boxSizing: 'border-box',
          maxHeight: `calc(100vh - ${2 * WINDOW_MARGIN}px)`,
          ...(short && { paddingBlock: 12 }),
        },
        body: { display: 'flex', flexDirection: 'column', flex: '1 1 auto', minHeight: 0 },
      }}
    >
      <div
        style={{
          display: 'flex',
          flexDirection: 'column',
          flex: '1 1 auto',
          minHeight: 0,
          padding: short ? 0 : '20px 0',
        }}
        data-testid="welcome-guide"
        data-step={current + 1}
      >
        <div style={{ flex: 'none', textAlign: 'center', marginBottom: gap }}>
          <Title level={2} style={{ color: '#1677ff', margin: 0 }}>
            Kestrix
          </Title>
          <Text type="secondary">Solvanta</Text>
        </div>
        <Steps
          current={current}
          titlePlacement="vertical"
          style={{ flex: 'none', marginBottom: gap }}
          items={STEP_TITLES.map(({ title, icon }) => ({ title: <StepTitle text={title} />, icon }))}
        />
        <div
          // A new step starts at its top, however far the last was scrolled.
          key={current}
          style={{ flex: '1 1 auto', minHeight: 200, overflowY: 'auto', padding: '0 20px' }}
        >
          <Content />
        </div>
        <div style={{ flex: 'none', textAlign: 'right', marginTop: gap }}>
          <Space>
            {current > 0 && <Button onClick={() => setCurrent(current - 1)}>上一步</Button>}
            {current < last ? (
              <Button type="primary" onClick={() => setCurrent(current + 1)}>
                下一步
              </Button>
            ) : (
              <Button type="primary" onClick={dismiss}>
                开始使用
              </Button>
            )}
          </Space>
        </div>
      </div>
    </Modal>
  );
}
