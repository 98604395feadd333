// The page the window opens on: pick or drop invoice files and have them all
// recognised in one run. Every picked file becomes a row of the file list
// before its recognition starts, so the file list page shows it at once.
import { useEffect, useRef, useState } from 'react';
import { App, Button, Card, Descriptions, Space, Tag, Typography } from 'antd';
import { DeleteOutlined, PlayCircleOutlined } from '@ant-design/icons';
import { open as openDialog } from '../../framework/web/dialog';
import { onFileDrop } from '../../framework/web/drop';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore, type Invoice } from '../store/invoiceStore';
import { newPendingFileRow, useInvoiceFileStore, type InvoiceFileRow } from '../store/invoiceFileStore';
import { invokeCommand } from '../native/invokeCommand';
import { isImageFile, isPdfFile } from '../native/fileReaders';
import { fileNameOf } from './fileDisplay';
import { dropLandsIn } from './dropZone';
import { newUploadRun, recognizeInvoiceFile, type RecognitionSettings } from './recognizeInvoiceFile';

const DIALOG_FILTERS = [{ name: '发票文件', extensions: ['jpg', 'jpeg', 'png', 'pdf'] }];

function shown(v: string | null | undefined): string {
  return v === null || v === undefined || v === '' ? '-' : v;
}

function itemNames(invoice: Invoice): string {
  return invoice.items
    .map((i) => i.name)
    .filter((n) => n !== undefined && n !== null && String(n) !== '')
    .map(String)
    .join(', ');
}

function ResultCard({ invoice }: { invoice: Invoice }) {
  return (
    <Card size="small" style={{ marginBottom: 8 }} data-testid="result-card">
      <Descriptions
        size="small"
        column={2}
        items={[
          { key: 'n', label: '发票号码', children: shown(invoice.invoiceNumber) },
          { key: 'd', label: '开票日期', children: shown(invoice.invoiceDate) },
          { key: 'a', label: '金额', children: shown(invoice.amount) },
          { key: 't', label: '税额', children: shown(invoice.tax) },
          { key: 'g', label: '价税合计', children: <strong>{shown(invoice.total)}</strong> },
          { key: 's', label: '销方', children: shown(invoice.sellerName) },
          { key: 'b', label: '购方', children: shown(invoice.buyerName) },
          { key: 'f', label: '文件', children: invoice.fileName },
        ]}
      />
      {invoice.items.length > 0 && (
        <Typography.Text type="secondary" style={{ fontSize: 12, display: 'block', marginTop: 8 }}>
          {`商品明细: ${itemNames(invoice)}`}
        </Typography.Text>
      )}
    </Card>
  );
}

export default function UploadPage() {
  const { message } = App.useApp();
  const apiKey = useSettingsStore((s) => s.apiKey);
  const [selection, setSelection] = useState<string[]>([]);
  const [running, setRunning] = useState(false);
  const [results, setResults] = useState<Invoice[]>([]);
  const zone = useRef<HTMLDivElement>(null);

  // Drops reach the page natively, with their full paths and the point they
  // were let go at; the page's own drop event carries no paths. Only files
  // let go over the drop zone count, as the zone's text invites.
  useEffect(
    () =>
      onFileDrop((paths, point) => {
        if (!dropLandsIn(point, zone.current?.getBoundingClientRect())) return;
        const taken = paths.filter((p) => isImageFile(p) || isPdfFile(p));
        if (taken.length > 0) setSelection((s) => [...s, ...taken]);
      }),
    [],
  );

  function pick() {
    openDialog({ multiple: true, filters: DIALOG_FILTERS }).then(
      (paths) => {
        if (paths && paths.length > 0) setSelection((s) => [...s, ...paths]);
      },
      () => {},
    );
  }

  function removeAt(index: number) {
    setSelection((s) => s.filter((_, i) => i !== index));
  }

  async function start() {
    const s = useSettingsStore.getState();
    if (s.apiKey === '') {
      message.error('请先在设置中配置 API Key');
      return;
    }
    if (selection.length === 0) {
      message.error('请先选择发票文件');
      return;
    }
    const settings: RecognitionSettings = {
      apiKey: s.apiKey,
      textModel: s.textModel,
      visionModel: s.visionModel,
      buyerName: s.buyerName,
      buyerTaxId: s.buyerTaxId,
    };
    setRunning(true);
    setResults([]);

    const rows: InvoiceFileRow[] = [];
    for (const path of selection) {
      const name = fileNameOf(path);
      try {
        const meta = await invokeCommand<{ size?: unknown } | null>('get_file_metadata', { path });
        rows.push(newPendingFileRow(path, name, meta?.size));
      } catch (e) {
        console.error(`获取文件元数据失败 ${name}:`, e);
        message.error(`获取文件信息失败 ${name}`);
      }
    }
    if (rows.length === 0) {
      setRunning(false);
      return;
    }
    await useInvoiceFileStore.getState().addFiles(rows);

    const known = await useInvoiceStore.getState().getExistingNumbers();
    const run = newUploadRun(settings, known);
    await Promise.all(
      rows.map((file) => recognizeInvoiceFile({ file, settings, variant: { kind: 'upload', run }, toast: message })),
    );

    setResults([...run.stored]);
    setSelection([]);
    setRunning(false);
    if (run.stored.length > 0 || run.skippedDuplicates > 0) {
      message.success(`成功识别 ${run.stored.length} 张，跳过重复 ${run.skippedDuplicates} 张`);
    }
  }

  return (
    <div style={{ padding: 24, height: '100%', overflowY: 'auto' }} data-testid="upload-page">
      <Typography.Title level={4} style={{ margin: 0 }}>
        发票识别
      </Typography.Title>
      <Tag color="blue" style={{ marginTop: 8 }}>
        上传发票图片或PDF，AI自动提取发票信息
      </Tag>

      <div
        ref={zone}
        data-testid="drop-zone"
        role="button"
        onClick={pick}
        onDragOver={(e) => e.preventDefault()}
        onDrop={(e) => e.preventDefault()}
        style={{
          marginTop: 16,
          border: '2px dashed #d9d9d9',
          borderRadius: 8,
          padding: '32px 24px',
          textAlign: 'center',
          cursor: 'pointer',
          background: '#fafafa',
        }}
      >
        <PlayCircleOutlined style={{ fontSize: 32, color: '#1677ff' }} />
        <div style={{ marginTop: 8 }}>拖入发票文件到这里，或点击选择</div>
        <Typography.Text type="secondary" style={{ fontSize: 12 }}>
          支持: .jpg .jpeg .png .pdf
        </Typography.Text>
      </div>

      {selection.length > 0 && (
        <div style={{ marginTop: 8, display: 'flex', flexWrap: 'wrap', gap: 8 }} data-testid="chips">
          {selection.map((path, index) => (
            <span
              // A path may stand twice: the position is what tells chips apart.
              key={index}
              data-testid="chip"
              style={{
                background: '#f5f5f5',
                borderRadius: 4,
                padding: '4px 8px',
                display: 'inline-flex',
                alignItems: 'center',
                gap: 4,
              }}
            >
              <Typography.Text ellipsis style={{ fontSize: 12, maxWidth: 160 }}>
                {fileNameOf(path)}
              </Typography.Text>
              <Typography.Link onClick={() => removeAt(index)} aria-label="删除" data-testid="chip-remove">
                <DeleteOutlined style={{ fontSize: 12 }} />
              </Typography.Link>
            </span>
          ))}
        </div>
      )}

      <Space style={{ marginTop: 16 }}>
        <Button
          type="primary"
          size="large"
          icon={<PlayCircleOutlined />}
          loading={running}
          disabled={selection.length === 0 || apiKey === '' || running}
          onClick={() => void start()}
          data-testid="start-recognition"
        >
          {running ? '识别中...' : `开始识别 (${selection.length} 个文件)`}
        </Button>
      </Space>

      {results.length > 0 && (
        <div style={{ marginTop: 16 }} data-testid="results">
          <Typography.Title level={5}>识别结果</Typography.Title>
          {results.map((invoice) => (
            <ResultCard key={invoice.id} invoice={invoice} />
          ))}
        </div>
      )}
    </div>
  );
}
