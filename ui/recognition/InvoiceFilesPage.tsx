// Every invoice file the application knows, with its status; pending or
// failed files are recognised again here, one after another.
import { useCallback, useMemo, useState } from 'react';
import { App, Button, Popconfirm, Space, Table, Tag, Typography, type TableColumnsType } from 'antd';
import { CheckSquareOutlined, DeleteOutlined, FileTextOutlined, ReloadOutlined } from '@ant-design/icons';
import dayjs from 'dayjs';
import { useInnerWidth } from '../native/useInnerWidth';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceFileStore, type InvoiceFileRow, type InvoiceFileStatus } from '../store/invoiceFileStore';
import { fileColumnLayout, formatFileSize } from './fileDisplay';
import { recognizeInvoiceFile, type RecognitionSettings, type RunningFiles } from './recognizeInvoiceFile';

const STATUS_TAGS: Record<InvoiceFileStatus, { color?: string; label: string }> = {
  pending: { label: '待处理' },
  processing: { color: 'blue', label: '处理中' },
  success: { color: 'success', label: '成功' },
  failed: { color: 'error', label: '失败' },
};

function retryable(f: InvoiceFileRow): boolean {
  return f.status === 'pending' || f.status === 'failed';
}

// The checkbox column's width, antd's own, given here so the other columns
// can be sized against it.
const SELECTION_WIDTH = 32;

function currentSettings(): RecognitionSettings {
  const s = useSettingsStore.getState();
  return {
    apiKey: s.apiKey,
    textModel: s.textModel,
    visionModel: s.visionModel,
    buyerName: s.buyerName,
    buyerTaxId: s.buyerTaxId,
  };
}

export default function InvoiceFilesPage() {
  const { message } = App.useApp();
  const files = useInvoiceFileStore((s) => s.files);
  const loading = useInvoiceFileStore((s) => s.loading);
  const [running, setRunning] = useState<ReadonlySet<string>>(new Set());
  const [selected, setSelected] = useState<string[]>([]);
  const busy = running.size > 0;
  // The columns give way to a narrow window; where even their least widths do
  // not fit, the table scrolls inside itself with the file's name and the row
  // actions held at its edges, so each row's buttons stay on screen.
  const [tableBox, tableWidth] = useInnerWidth();
  const { widths, scrollX } = fileColumnLayout(tableWidth, SELECTION_WIDTH);
  const pinned = scrollX !== undefined;

  const runningFiles = useMemo<RunningFiles>(
    () => ({
      add: (id) => setRunning((r) => new Set(r).add(id)),
      delete: (id) =>
        setRunning((r) => {
          const next = new Set(r);
          next.delete(id);
          return next;
        }),
    }),
    [],
  );

  const recognize = useCallback(
    (file: InvoiceFileRow, settings: RecognitionSettings) =>
      recognizeInvoiceFile({ file, settings, variant: { kind: 'fileList', running: runningFiles }, toast: message }),
    [runningFiles, message],
  );

  async function batch() {
    const chosen = useInvoiceFileStore.getState().files.filter((f) => selected.includes(f.id));
    if (chosen.length === 0) {
      message.warning('请选择要识别的文件');
      return;
    }
    const todo = chosen.filter(retryable);
    if (todo.length === 0) {
      message.info('所选文件都已成功识别');
      return;
    }
    const settings = currentSettings();
    for (const file of todo) await recognize(file, settings);
  }

  function clearAll() {
    const { deleteFile } = useInvoiceFileStore.getState();
    for (const f of files) void deleteFile(f.id);
    message.success('已清空所有文件');
    setSelected([]);
  }

  async function deleteOne(id: string) {
    await useInvoiceFileStore.getState().deleteFile(id);
    message.success('文件已删除');
  }

  const pendingOrFailed = files.filter(retryable).length;
  const succeeded = files.filter((f) => f.status === 'success').length;

  const columns: TableColumnsType<InvoiceFileRow> = [
    {
      title: '文件名',
      dataIndex: 'fileName',
      width: widths.fileName,
      ellipsis: true,
      fixed: pinned ? 'left' : undefined,
    },
    { title: '大小', dataIndex: 'fileSize', width: widths.fileSize, render: (v: number) => formatFileSize(v) },
    {
      title: '状态',
      dataIndex: 'status',
      width: widths.status,
      render: (v: InvoiceFileStatus) => <Tag color={STATUS_TAGS[v]?.color}>{STATUS_TAGS[v]?.label ?? v}</Tag>,
    },
    {
      title: '错误信息',
      dataIndex: 'errorMessage',
      width: widths.errorMessage,
      render: (v: string | null) => (v ? <Typography.Text type="danger">{v}</Typography.Text> : '-'),
    },
    {
      title: '下载时间',
      dataIndex: 'createdAt',
      width: widths.createdAt,
      render: (v: number) => dayjs(v).format('YYYY-MM-DD HH:mm'),
    },
    {
      title: '操作',
      key: 'action',
      width: widths.action,
      fixed: pinned ? 'right' : undefined,
      // Side by side where the column has room, one above the other where not.
      render: (_: unknown, row) => (
        <Space wrap>
          {retryable(row) && (
            <Button
              size="small"
              type="primary"
              icon={<ReloadOutlined />}
              loading={running.has(row.id)}
              disabled={busy}
              onClick={() => void recognize(row, currentSettings())}
            >
              识别
            </Button>
          )}
          <Popconfirm title="确认删除？" okText="确认" cancelText="取消" onConfirm={() => deleteOne(row.id)}>
            <Button size="small" danger icon={<DeleteOutlined />} disabled={busy}>
              删除
            </Button>
          </Popconfirm>
        </Space>
      ),
    },
  ];

  return (
    <div style={{ padding: 24, height: '100%', overflowY: 'auto' }} data-testid="files-page">
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 16 }}>
        <div>
          <Typography.Title level={4} style={{ margin: 0 }}>
            发票文件列表
          </Typography.Title>
          <Typography.Text type="secondary" style={{ display: 'block', marginTop: 4 }}>
            已下载的发票文件，可查看识别状态或重新识别失败的文件
          </Typography.Text>
        </div>
        <Space>
          <Tag>{`待处理/失败: ${pendingOrFailed}`}</Tag>
          <Tag color="success">{`已识别: ${succeeded}`}</Tag>
        </Space>
      </div>

      <Space style={{ marginBottom: 16 }}>
        <Button
          icon={<CheckSquareOutlined />}
          disabled={busy || files.length === 0}
          onClick={() => setSelected(files.filter(retryable).map((f) => f.id))}
        >
          全选待处理
        </Button>
        <Button
          type="primary"
          icon={<ReloadOutlined />}
          disabled={selected.length === 0 || busy}
          loading={busy}
          onClick={() => void batch()}
        >
          {`批量识别 (${selected.length})`}
        </Button>
        <Popconfirm title="确认清空所有文件？" onConfirm={clearAll} disabled={busy || files.length === 0}>
          <Button danger disabled={busy || files.length === 0}>
            清空全部
          </Button>
        </Popconfirm>
      </Space>

      <div ref={tableBox}>
        <Table<InvoiceFileRow>
          rowKey="id"
          dataSource={files}
          columns={columns}
          loading={loading}
          scroll={pinned ? { x: scrollX } : undefined}
          rowSelection={{
            columnWidth: SELECTION_WIDTH,
            fixed: pinned,
            selectedRowKeys: selected,
            onChange: (keys) => setSelected(keys.map(String)),
            getCheckboxProps: (row) => ({ disabled: row.status === 'processing' }),
          }}
          pagination={{
            defaultPageSize: 20,
            showSizeChanger: true,
            showTotal: (total) => `共 ${total} 个文件`,
          }}
          locale={{
            emptyText: (
              <div style={{ padding: '24px 0' }}>
                <FileTextOutlined style={{ fontSize: 48, color: '#d9d9d9' }} />
                <div style={{ marginTop: 16, color: '#999' }}>暂无文件</div>
                <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                  在邮箱获取页面下载发票后，文件会显示在这里
                </Typography.Text>
              </div>
            ),
          }}
        />
      </div>
    </div>
  );
}
