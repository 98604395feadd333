// One instance of every antd component the window uses, in every variant
// whose styles antd registers apart (a Tag's preset and status colours, the
// panels of pop-ups that are only drawn while open). The build renders it to
// extract the window's one antd style sheet, and the running page keeps a
// hidden copy mounted so that no component's styles are dropped and computed
// again when the last page using it goes.
import type { ReactNode } from 'react';
import {
  Alert,
  App,
  Button,
  Card,
  Checkbox,
  Col,
  DatePicker,
  Descriptions,
  Empty,
  Input,
  Layout,
  Menu,
  Modal,
  Pagination,
  Popconfirm,
  Popover,
  Progress,
  Row,
  Select,
  Space,
  Spin,
  Statistic,
  Steps,
  Table,
  Tabs,
  Tag,
  Tooltip,
  Typography,
  message,
} from 'antd';
import { MailOutlined } from '@ant-design/icons';

/**
 * Every colour a Tag may be given that antd styles by a class of its own
 * (presets and statuses); any other colour is an inline style and needs no
 * sheet. The build fails when the window's code names one not listed here.
 */
export const TAG_COLORS = ['blue', 'green', 'success', 'error', 'warning', 'processing', 'default'] as const;

/**
 * Every antd component with styles of its own, by the name antd exports it
 * under. Entries marked `open` draw a pop-up's panel as if open: the build
 * needs its rules, but in the running page an open pop-up, even unseen, would
 * take the Escape key from a dialog, so the hidden copy leaves them out.
 */
export const CATALOGUE: ReadonlyArray<readonly [string, () => ReactNode, 'open'?]> = [
  ['App', () => <App>app</App>],
  [
    'Layout',
    () => (
      <Layout>
        <Layout.Sider theme="light">sider</Layout.Sider>
        <Layout.Content>content</Layout.Content>
      </Layout>
    ),
  ],
  [
    'Menu',
    () => (
      <Menu
        mode="inline"
        selectedKeys={['a']}
        items={[
          { key: 'a', label: 'a', icon: <MailOutlined /> },
          { key: 'b', label: 'b' },
        ]}
      />
    ),
  ],
  [
    'Button',
    () => (
      <>
        <Button>b</Button>
        <Button type="primary" icon={<MailOutlined />}>
          b
        </Button>
        <Button type="link" size="small" danger>
          b
        </Button>
        <Button size="large" loading disabled>
          b
        </Button>
      </>
    ),
  ],
  [
    'Card',
    () => (
      <Card title="t" extra="e" size="small">
        c
      </Card>
    ),
  ],
  ['Checkbox', () => <Checkbox checked>c</Checkbox>],
  [
    'Row',
    () => (
      <Row gutter={16}>
        <Col span={12}>c</Col>
      </Row>
    ),
  ],
  ['Col', () => <Col span={4}>c</Col>],
  ['DatePicker', () => <DatePicker.RangePicker picker="month" />],
  ['DatePicker', () => <DatePicker._InternalPanelDoNotUseOrYouWillBeFired />, 'open'],
  [
    'Descriptions',
    () => <Descriptions bordered size="small" column={2} items={[{ key: 'a', label: 'l', children: 'v' }]} />,
  ],
  ['Empty', () => <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />],
  [
    'Input',
    () => (
      <>
        <Input prefix={<MailOutlined />} allowClear />
        <Input.Password />
      </>
    ),
  ],
  // The dialog's panel only: even a closed dialog mounted late takes its
  // place among the pop-ups answering Escape, and the window keeps its one
  // dialog mounted anyway.
  [
    'Modal',
    () => <Modal._InternalPanelDoNotUseOrYouWillBeFired title="t">m</Modal._InternalPanelDoNotUseOrYouWillBeFired>,
    'open',
  ],
  ['message', () => <message._InternalPanelDoNotUseOrYouWillBeFired type="success" content="m" />, 'open'],
  ['Pagination', () => <Pagination total={50} size="small" />],
  // A closed pop-up registers its trigger's styles, its open panel the rest.
  [
    'Popconfirm',
    () => (
      <>
        <Popconfirm title="t">
          <span>p</span>
        </Popconfirm>
      </>
    ),
  ],
  ['Popconfirm', () => <Popconfirm._InternalPanelDoNotUseOrYouWillBeFired title="t" />, 'open'],
  [
    'Popover',
    () => (
      <>
        <Popover content="p">
          <span>p</span>
        </Popover>
      </>
    ),
  ],
  ['Popover', () => <Popover._InternalPanelDoNotUseOrYouWillBeFired content="p" />, 'open'],
  ['Progress', () => <Progress percent={40} size="small" status="active" strokeColor="#1677ff" />],
  ['Select', () => <Select size="small" options={[{ value: 'a', label: 'a' }]} />],
  ['Select', () => <Select._InternalPanelDoNotUseOrYouWillBeFired options={[{ value: 'a', label: 'a' }]} />, 'open'],
  [
    'Space',
    () => (
      <Space orientation="vertical" size="small" wrap>
        <Space.Compact>s</Space.Compact>
      </Space>
    ),
  ],
  ['Spin', () => <Spin />],
  ['Statistic', () => <Statistic title="t" value={1} prefix="¥" suffix="张" />],
  ['Steps', () => <Steps size="small" current={0} items={[{ title: 'a' }, { title: 'b' }]} />],
  [
    'Table',
    () => (
      <Table
        size="small"
        rowKey="k"
        scroll={{ x: 100 }}
        rowSelection={{ selectedRowKeys: [] }}
        columns={[{ title: 't', dataIndex: 'k', ellipsis: true, align: 'right' }]}
        dataSource={[{ k: 'a' }]}
        summary={() => (
          <Table.Summary fixed>
            <Table.Summary.Row>
              <Table.Summary.Cell index={0}>s</Table.Summary.Cell>
            </Table.Summary.Row>
          </Table.Summary>
        )}
      />
    ),
  ],
  ['Tabs', () => <Tabs items={[{ key: 'a', label: 'a', children: 'a' }]} />],
  [
    'Tag',
    () => (
      <>
        <Tag>t</Tag>
        {TAG_COLORS.map((c) => (
          <Tag key={c} color={c} icon={<MailOutlined />}>
            t
          </Tag>
        ))}
      </>
    ),
  ],
  [
    'Tooltip',
    () => (
      <>
        <Tooltip title="t">
          <span>t</span>
        </Tooltip>
      </>
    ),
  ],
  ['Tooltip', () => <Tooltip._InternalPanelDoNotUseOrYouWillBeFired title="t" />, 'open'],
  [
    'Typography',
    () => (
      <Typography>
        <Typography.Title level={4}>t</Typography.Title>
        <Typography.Paragraph type="secondary">p</Typography.Paragraph>
        <Typography.Text strong ellipsis type="success">
          t
        </Typography.Text>
        <Typography.Link>l</Typography.Link>
      </Typography>
    ),
  ],
  ['Alert', () => <Alert type="warning" showIcon title="a" />],
];

/** The catalogue as one tree; with `openPanels`, the pop-ups' panels too. */
export function StyleCatalogue({ openPanels = false }: { openPanels?: boolean }) {
  return (
    <>
      {CATALOGUE.map(([name, render, open], i) =>
        open && !openPanels ? null : <div key={`${name}-${i}`}>{render()}</div>,
      )}
    </>
  );
}
