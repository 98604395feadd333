import type { ReactNode } from 'react';
import { App, Button, Card, Col, Row, Space, Statistic, Table, Tag, Typography } from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { DeleteOutlined, FileExcelOutlined } from '@ant-design/icons';
import { useInvoiceStore, type Invoice, type InvoiceItem, type InvoiceType } from '../store/invoiceStore';
import { groupThousands, roundedStatistic, twoDecimals } from './amounts';
import {
  ledgerCsv,
  ledgerFigures,
  ledgerFileName,
  ledgerTitle,
  type CounterpartyRow,
  type MonthRow,
} from './ledgerFigures';
import { exportToOutput } from './output';
import { HEADER_ROW, STATISTIC_CARD_BODY, STATISTIC_FIGURE } from './layoutStyles';

const { Title, Text } = Typography;

export interface InvoiceLedgerPageProps {
  invoiceType: InvoiceType;
}

// A detail value that is absent, empty or 0 shows as "-".
function detailValue(v: unknown): ReactNode {
  if (v === null || v === undefined || v === '' || v === 0) return '-';
  return typeof v === 'object' ? JSON.stringify(v) : String(v);
}

function ItemDetail({ invoice }: { invoice: Invoice }) {
  const items: (InvoiceItem | null)[] = Array.isArray(invoice.items) ? invoice.items : [];
  return (
    <div data-testid="invoice-detail">
      <Text strong>商品明细：</Text>
      {items.length > 0 ? (
        <table style={{ width: '100%', marginTop: 4, fontSize: 12 }}>
          <thead>
            <tr>
              <th style={{ textAlign: 'left' }}>名称</th>
              <th>数量</th>
              <th>单价</th>
              <th>金额</th>
              <th>税率</th>
            </tr>
          </thead>
          <tbody>
            {items.map((raw, index) => {
              const item = raw ?? {};
              return (
                <tr key={index}>
                  <td>{detailValue(item.name)}</td>
                  <td style={{ textAlign: 'center' }}>{detailValue(item.quantity)}</td>
                  <td style={{ textAlign: 'right' }}>{detailValue(item.unit_price)}</td>
                  <td style={{ textAlign: 'right' }}>{detailValue(item.amount)}</td>
                  <td style={{ textAlign: 'center' }}>{detailValue(item.tax_rate)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      ) : (
        <div>
          <Text type="secondary">无商品明细</Text>
        </div>
      )}
      {invoice.remarks !== null && invoice.remarks !== undefined && invoice.remarks !== '' && (
        <div style={{ marginTop: 8 }}>
          <Text strong>备注：</Text>
          {String(invoice.remarks)}
        </div>
      )}
    </div>
  );
}

export default function InvoiceLedgerPage({ invoiceType }: InvoiceLedgerPageProps) {
  const invoices = useInvoiceStore((s) => s.invoices);
  const removeInvoice = useInvoiceStore((s) => s.removeInvoice);
  const clearAll = useInvoiceStore((s) => s.clearAll);
  const { message } = App.useApp();

  const isPurchase = invoiceType === 'purchase';
  const title = ledgerTitle(invoiceType);

  const { list, summary, counterparties, months } = ledgerFigures(invoices, invoiceType);
  const empty = list.length === 0;

  const handleExport = async () => {
    if (list.length === 0) {
      message.warning('暂无数据可导出');
      return;
    }
    await exportToOutput(ledgerFileName(invoiceType), ledgerCsv(list), message);
  };

  const cards: { title: string; value: number; text: string; prefix?: string; suffix?: string; color?: string }[] = [
    { title: '发票总数', value: summary.count, text: groupThousands(String(summary.count)), suffix: '张' },
    { title: '金额合计', value: summary.amount, text: roundedStatistic(summary.amount), prefix: '¥' },
    { title: '税额合计', value: summary.tax, text: roundedStatistic(summary.tax), prefix: '¥' },
    { title: '价税合计', value: summary.total, text: roundedStatistic(summary.total), prefix: '¥', color: '#1677ff' },
  ];

  const counterpartyColumns: ColumnsType<CounterpartyRow> = [
    { title: isPurchase ? '销方名称' : '购方名称', dataIndex: 'name', key: 'name', ellipsis: true },
    { title: '发票数', dataIndex: 'count', key: 'count', width: 80, align: 'center' },
    {
      title: '金额合计',
      dataIndex: 'total',
      key: 'total',
      width: 120,
      align: 'right',
      render: (v: number) => '¥' + twoDecimals(v),
    },
  ];

  const monthColumns: ColumnsType<MonthRow> = [
    { title: '月份', dataIndex: 'month', key: 'month', width: 120 },
    { title: '发票数', dataIndex: 'count', key: 'count', width: 80, align: 'center' },
    {
      title: '金额合计',
      dataIndex: 'total',
      key: 'total',
      width: 120,
      align: 'right',
      render: (v: number) => '¥' + twoDecimals(v),
    },
  ];

  const invoiceColumns: ColumnsType<Invoice> = [
    { title: '发票号码', dataIndex: 'invoiceNumber', key: 'invoiceNumber', width: 160 },
    { title: '开票日期', dataIndex: 'invoiceDate', key: 'invoiceDate', width: 110 },
    { title: '金额', dataIndex: 'amount', key: 'amount', width: 90, align: 'right' },
    { title: '税额', dataIndex: 'tax', key: 'tax', width: 80, align: 'right' },
    {
      title: '价税合计',
      dataIndex: 'total',
      key: 'total',
      width: 100,
      align: 'right',
      render: (v: string | null) => (v === null || v === undefined || v === '' ? '-' : <Text strong>{v}</Text>),
    },
    { title: '销方名称', dataIndex: 'sellerName', key: 'sellerName', width: 180, ellipsis: true },
    { title: '购方名称', dataIndex: 'buyerName', key: 'buyerName', width: 180, ellipsis: true },
    {
      title: '来源',
      dataIndex: 'source',
      key: 'source',
      width: 80,
      render: (source: string) => (source === 'email' ? <Tag color="blue">邮箱</Tag> : <Tag color="green">上传</Tag>),
    },
    {
      key: 'action',
      width: 40,
      render: (_: unknown, record: Invoice) => (
        <a role="button" aria-label="删除" onClick={() => removeInvoice(record.id)}>
          <DeleteOutlined />
        </a>
      ),
    },
  ];

  return (
    <div style={{ padding: 24, height: '100%', overflowY: 'auto' }} data-testid="ledger-page">
      {/* In a narrow window the buttons move below the title. */}
      <div style={HEADER_ROW}>
        <Title level={4} style={{ margin: 0 }}>
          {title}
        </Title>
        <Space wrap>
          <Text type="secondary">共 {list.length} 条</Text>
          <Button icon={<FileExcelOutlined />} disabled={empty} onClick={() => void handleExport()}>
            导出 CSV
          </Button>
          <Button danger autoInsertSpace={false} icon={<DeleteOutlined />} disabled={empty} onClick={() => clearAll()}>
            清空
          </Button>
        </Space>
      </div>

      {!empty && (
        <>
          <Row gutter={16} style={{ marginTop: 16 }}>
            {cards.map((c) => (
              <Col span={6} key={c.title}>
                <Card size="small" styles={{ body: STATISTIC_CARD_BODY }}>
                  <Statistic
                    title={c.title}
                    value={c.value}
                    formatter={() => c.text}
                    prefix={c.prefix}
                    suffix={c.suffix}
                    styles={{ content: { ...STATISTIC_FIGURE, color: c.color } }}
                  />
                </Card>
              </Col>
            ))}
          </Row>

          <Card size="small" title={isPurchase ? '销方统计' : '购方统计'} style={{ marginTop: 16 }}>
            <Table<CounterpartyRow>
              size="small"
              pagination={false}
              rowKey="name"
              columns={counterpartyColumns}
              dataSource={counterparties}
            />
          </Card>

          <Card size="small" title="月度统计" style={{ marginTop: 16 }}>
            <Table<MonthRow>
              size="small"
              pagination={false}
              rowKey="month"
              columns={monthColumns}
              dataSource={months}
            />
          </Card>
        </>
      )}

      <Table<Invoice>
        style={{ marginTop: 16 }}
        rowKey="id"
        columns={invoiceColumns}
        dataSource={list}
        scroll={{ x: 1000 }}
        // Ten rows a page, always: no page-size changer, which would also cost a
        // select on every visit.
        pagination={{ pageSize: 10, showSizeChanger: false }}
        expandable={{ expandedRowRender: (record) => <ItemDetail invoice={record} /> }}
        locale={{
          emptyText: `暂无${isPurchase ? '采购' : '销售'}发票数据，请先在「发票识别」页面上传发票`,
        }}
      />
    </div>
  );
}
