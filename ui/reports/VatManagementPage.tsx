import { useState } from 'react';
import {
  Alert,
  App,
  Button,
  Card,
  Col,
  DatePicker,
  Progress,
  Row,
  Select,
  Space,
  Statistic,
  Table,
  Tabs,
  Tag,
  Typography,
} from 'antd';
import type { ColumnsType } from 'antd/es/table';
import { DownloadOutlined } from '@ant-design/icons';
import type { Dayjs } from 'dayjs';
import { useInnerWidth } from '../native/useInnerWidth';
import { useInvoiceStore } from '../store/invoiceStore';
import { truncatedStatistic, twoDecimals } from './amounts';
import { declarationFileName, declarationText } from './declaration';
import { exportToOutput } from './output';
import { HEADER_ROW, STATISTIC_CARD_BODY, STATISTIC_FIGURE } from './layoutStyles';
import {
  BAND_COLOR,
  BAND_STATUS,
  BAND_TEXT,
  COLORS,
  DEFAULT_REFERENCE,
  REFERENCE_OPTIONS,
  initialRange,
  monthRateColor,
  payableColor,
  rangeOfMonths,
  referenceText,
  vatFigures,
  type MonthlyRow,
  type RateRow,
  type VatRange,
} from './vatFigures';

const { Title, Text } = Typography;
const { RangePicker } = DatePicker;

const money = (v: number) => '¥' + twoDecimals(v);

// The two month panels are wider than the room right of the picker in a
// window near its smallest size: the pop-up then moves left until it fits,
// instead of running past the window's edge.
const RANGE_POPUP_ALIGN = { overflow: { adjustX: 1, adjustY: 1, shiftX: true } };

// Six cards keep one row while each figure can be at least 10 px high; a
// narrower row (the window near its smallest size) takes them three by three.
const SIX_CARDS_MIN_WIDTH = 740;

export default function VatManagementPage() {
  const invoices = useInvoiceStore((s) => s.invoices);
  const { message } = App.useApp();
  const [range, setRange] = useState<VatRange>(() => initialRange());
  const [reference, setReference] = useState<number>(DEFAULT_REFERENCE);

  const { monthly, rates, totals, band, percent } = vatFigures(invoices, range, reference);
  const ref = referenceText(reference);
  const avgText = twoDecimals(totals.avgVatRate);
  const bandColor = BAND_COLOR[band];
  const [cardRow, cardRowWidth] = useInnerWidth();
  const cardSpan = cardRowWidth > 0 && cardRowWidth < SIX_CARDS_MIN_WIDTH ? 8 : 4;

  const handleRange = (dates: [Dayjs | null, Dayjs | null] | null) => {
    if (dates && dates[0] && dates[1]) {
      setRange(rangeOfMonths(dates[0], dates[1]));
    } else {
      // Clearing keeps the range. A fresh copy makes the picker show it again
      // instead of the empty fields it has just drawn.
      setRange((r) => ({ ...r }));
    }
  };

  const handleExport = async () => {
    await exportToOutput(declarationFileName(range), declarationText(range, totals, rates), message, {
      logPlatformFailure: true,
    });
  };

  const monthlyColumns: ColumnsType<MonthlyRow> = [
    { title: '期间', dataIndex: 'period', key: 'period', width: 100 },
    { title: '销项金额', dataIndex: 'salesAmount', key: 'salesAmount', width: 120, align: 'right', render: money },
    { title: '销项税额', dataIndex: 'salesTax', key: 'salesTax', width: 120, align: 'right', render: money },
    {
      title: '进项金额',
      dataIndex: 'purchaseAmount',
      key: 'purchaseAmount',
      width: 120,
      align: 'right',
      render: money,
    },
    { title: '进项税额', dataIndex: 'purchaseTax', key: 'purchaseTax', width: 120, align: 'right', render: money },
    {
      title: '应交增值税',
      dataIndex: 'payableVat',
      key: 'payableVat',
      width: 120,
      align: 'right',
      render: (v: number) => (
        <Text strong style={{ color: payableColor(v) }}>
          {money(v)}
        </Text>
      ),
    },
    {
      title: '税负率',
      dataIndex: 'vatRate',
      key: 'vatRate',
      width: 100,
      align: 'right',
      render: (v: number) => <span style={{ color: monthRateColor(v, reference) }}>{twoDecimals(v)}%</span>,
    },
  ];

  const rateColumns: ColumnsType<RateRow> = [
    { title: '税率', dataIndex: 'rate', key: 'rate', width: 100 },
    { title: '销项金额', dataIndex: 'salesAmount', key: 'salesAmount', align: 'right', render: money },
    { title: '销项税额', dataIndex: 'salesTax', key: 'salesTax', align: 'right', render: money },
    { title: '进项金额', dataIndex: 'purchaseAmount', key: 'purchaseAmount', align: 'right', render: money },
    { title: '进项税额', dataIndex: 'purchaseTax', key: 'purchaseTax', align: 'right', render: money },
    { title: '应交税额', dataIndex: 'payableTax', key: 'payableTax', align: 'right', render: money },
  ];

  const cards: { title: string; value: number; prefix?: string; suffix?: string; color: string }[] = [
    { title: '销项金额', value: totals.totalSales, prefix: '¥', color: COLORS.blue },
    { title: '销项税额', value: totals.totalSalesTax, prefix: '¥', color: COLORS.green },
    { title: '进项金额', value: totals.totalPurchase, prefix: '¥', color: COLORS.redOrange },
    { title: '进项税额', value: totals.totalPurchaseTax, prefix: '¥', color: COLORS.red },
    { title: '应交增值税', value: totals.totalPayable, prefix: '¥', color: payableColor(totals.totalPayable) },
    { title: '平均税负率', value: totals.avgVatRate, suffix: '%', color: bandColor },
  ];

  return (
    <div style={{ padding: 24, height: '100%', overflowY: 'auto' }} data-testid="vat-page">
      <div style={HEADER_ROW}>
        <Title level={4} style={{ margin: 0 }}>
          增值税管理
        </Title>
        <Space wrap>
          <RangePicker
            picker="month"
            format="YYYY-MM"
            value={[range.start, range.end]}
            onChange={handleRange}
            popupAlign={RANGE_POPUP_ALIGN}
          />
          <Select<number>
            style={{ width: 150 }}
            value={reference}
            options={REFERENCE_OPTIONS}
            onChange={(v) => setReference(v)}
          />
          <Button icon={<DownloadOutlined />} onClick={() => void handleExport()}>
            导出申报表
          </Button>
        </Space>
      </div>

      {band !== 'healthy' && (
        <Alert
          showIcon
          style={{ marginTop: 16 }}
          type={band === 'danger' ? 'error' : 'warning'}
          title="税负率异常提醒"
          description={
            <span>
              当前税负率为 <Text strong>{avgText}%</Text>， 行业参考值为 <Text strong>{ref}%</Text>， 偏离{' '}
              <Text strong style={{ color: bandColor }}>
                {twoDecimals(Math.abs(totals.avgVatRate - reference))}%
              </Text>
              。 建议检查进销项发票是否完整，如有异常请及时处理。
            </span>
          }
        />
      )}

      <div ref={cardRow} style={{ marginTop: 16 }}>
        <Row gutter={[16, 16]}>
          {cards.map((c, index) => (
            <Col span={cardSpan} key={c.title}>
              <Card size="small" styles={{ body: STATISTIC_CARD_BODY }}>
                <Statistic
                  title={c.title}
                  value={c.value}
                  formatter={() => truncatedStatistic(c.value)}
                  prefix={c.prefix}
                  suffix={c.suffix}
                  styles={{ content: { ...STATISTIC_FIGURE, color: c.color } }}
                />
                {index === cards.length - 1 && (
                  // The note keeps to one line and moves below the tag, as a
                  // whole, when the card cannot hold both side by side.
                  <div style={{ marginTop: 8, display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 4 }}>
                    <Tag color={BAND_STATUS[band]} data-testid="vat-band">
                      {BAND_TEXT[band]}
                    </Tag>
                    <Text
                      type="secondary"
                      style={{ fontSize: 12, whiteSpace: 'nowrap' }}
                      data-testid="vat-reference-note"
                    >
                      行业参考 {ref}%
                    </Text>
                  </div>
                )}
              </Card>
            </Col>
          ))}
        </Row>
      </div>

      <Card size="small" title="税负率分析" style={{ marginTop: 16 }}>
        <div style={{ marginBottom: 8 }}>
          当前税负率 <Text strong>{avgText}%</Text>， 行业参考 <Text strong>{ref}%</Text>
        </div>
        <Progress
          percent={percent}
          strokeColor={bandColor}
          status={band === 'healthy' ? 'success' : band === 'danger' ? 'exception' : 'normal'}
          format={band === 'warning' ? () => `${percent}%` : undefined}
        />
      </Card>

      <Tabs
        style={{ marginTop: 16 }}
        defaultActiveKey="monthly"
        items={[
          {
            key: 'monthly',
            label: `月度统计 (${monthly.length}月)`,
            children: (
              <Table<MonthlyRow>
                size="small"
                pagination={false}
                rowKey="period"
                scroll={{ x: 900 }}
                columns={monthlyColumns}
                dataSource={monthly}
                summary={() => (
                  <Table.Summary fixed>
                    <Table.Summary.Row>
                      <Table.Summary.Cell index={0}>
                        <Text strong>合计</Text>
                      </Table.Summary.Cell>
                      {[totals.totalSales, totals.totalSalesTax, totals.totalPurchase, totals.totalPurchaseTax].map(
                        (v, i) => (
                          <Table.Summary.Cell index={i + 1} key={i} align="right">
                            <Text strong>{money(v)}</Text>
                          </Table.Summary.Cell>
                        ),
                      )}
                      <Table.Summary.Cell index={5} align="right">
                        <Text strong style={{ color: payableColor(totals.totalPayable) }}>
                          {money(totals.totalPayable)}
                        </Text>
                      </Table.Summary.Cell>
                      <Table.Summary.Cell index={6} align="right">
                        <Text strong>{avgText}%</Text>
                      </Table.Summary.Cell>
                    </Table.Summary.Row>
                  </Table.Summary>
                )}
              />
            ),
          },
          {
            key: 'taxRate',
            label: `按税率统计 (${rates.length}档)`,
            children: (
              // No width of its own: it takes its figures' width and, when the
              // page is narrower, scrolls inside itself.
              <Table<RateRow>
                size="small"
                pagination={false}
                rowKey="rate"
                scroll={{ x: 'max-content' }}
                columns={rateColumns}
                dataSource={rates}
              />
            ),
          },
        ]}
      />
    </div>
  );
}
