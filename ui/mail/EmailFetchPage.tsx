import { useState } from 'react';
import dayjs, { type Dayjs } from 'dayjs';
import { App, Button, Card, Checkbox, DatePicker, Input, Progress, Space, Tag, Typography } from 'antd';
import { CheckSquareOutlined, DownloadOutlined } from '@ant-design/icons';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore, type AttachmentKey } from '../store/invoiceStore';
import { newPendingFileRow, useInvoiceFileStore } from '../store/invoiceFileStore';
import { invokeCommand } from '../native/invokeCommand';
import { failureMessage } from '../native/failureMessage';
import { serverOf } from './emailProviders';
import MailAccountFields from './MailAccountFields';
import { useEmailFetchStore } from './emailFetchStore';
import {
  DEFAULT_DAYS,
  attachmentKey,
  countNew,
  listingDayCount,
  mailboxOf,
  parseExtraKeywords,
  resolveSelection,
  sizeInKb,
  type EmailInfo,
} from './mailRecords';

const { RangePicker } = DatePicker;

type Range = [Dayjs | null, Dayjs | null] | null;

/**
 * Lists the invoice mails of a date range and downloads picked attachments
 * into the invoice file list as pending files. It recognises nothing itself.
 * The mails and the selection live in `useEmailFetchStore`; the range, the
 * keyword text and the handled keys are the page's own and start afresh.
 */
export default function EmailFetchPage() {
  const { message } = App.useApp();
  const emailType = useSettingsStore((s) => s.emailType);
  const emailAccount = useSettingsStore((s) => s.emailAccount);
  const emailPassword = useSettingsStore((s) => s.emailPassword);

  const emails = useEmailFetchStore((s) => s.emails);
  const selectedKeys = useEmailFetchStore((s) => s.selectedKeys);
  const loading = useEmailFetchStore((s) => s.loading);
  const recognizing = useEmailFetchStore((s) => s.recognizing);
  const phase = useEmailFetchStore((s) => s.phase);
  const progressCurrent = useEmailFetchStore((s) => s.progressCurrent);
  const progressTotal = useEmailFetchStore((s) => s.progressTotal);
  const progressLabel = useEmailFetchStore((s) => s.progressLabel);
  const toggleSelect = useEmailFetchStore((s) => s.toggleSelect);
  const selectAll = useEmailFetchStore((s) => s.selectAll);

  const [range, setRange] = useState<Range>(() => {
    const now = dayjs();
    return [now.subtract(DEFAULT_DAYS, 'day'), now];
  });
  const [keywordText, setKeywordText] = useState('');
  const [handled, setHandled] = useState<Set<AttachmentKey>>(() => new Set());

  const fetchEmails = async () => {
    if (emailAccount === '' || emailPassword === '') {
      message.error('请填写邮箱账号和密码');
      return;
    }
    const store = useEmailFetchStore.getState();
    store.setLoading(true);
    try {
      const { host, port } = serverOf(emailType);
      const list = await invokeCommand<EmailInfo[]>('imap_fetch_emails', {
        host,
        port,
        username: emailAccount,
        password: emailPassword,
        days: listingDayCount(range?.[0], dayjs()),
        extraKeywords: parseExtraKeywords(keywordText),
      });
      store.setEmails(list);
      const keys = await useInvoiceStore.getState().getProcessedEmails(mailboxOf(emailAccount));
      setHandled(keys);
      message.success(`找到 ${list.length} 封邮件，${countNew(list, keys)} 个新附件`);
    } catch (e) {
      message.error(`获取失败: ${failureMessage(e)}`);
    } finally {
      useEmailFetchStore.getState().setLoading(false);
    }
  };

  // The run works on the pairs resolved here: later clicks, and even a new
  // listing, do not change what it downloads.
  const downloadSelected = async () => {
    const store = useEmailFetchStore.getState();
    const pairs = resolveSelection(store.selectedKeys, store.emails);
    if (pairs.length === 0) {
      message.error('请选择要下载的附件');
      return;
    }
    const { host, port } = serverOf(emailType);
    const account = emailAccount;
    const password = emailPassword;
    const total = pairs.length;
    store.setRecognizing(true);
    store.setProgress('downloading', 0, total, '');
    try {
      const downloaded: AttachmentKey[] = [];
      for (let k = 0; k < total; k++) {
        const { uid, attachment } = pairs[k];
        const name = attachment.filename;
        useEmailFetchStore.getState().setProgress('downloading', k + 1, total, name);
        try {
          const path = await invokeCommand<string>('imap_download_attachment', {
            host,
            port,
            username: account,
            password,
            uid,
            attachmentIndex: attachment.index,
          });
          const meta = await invokeCommand<{ size?: unknown } | null>('get_file_metadata', { path });
          await useInvoiceFileStore.getState().addFiles([newPendingFileRow(path, name, meta?.size)]);
          downloaded.push(attachmentKey(uid, attachment.index));
        } catch (e) {
          console.error(`下载失败 ${name}:`, e);
          message.error(`下载失败 ${name}`);
        }
      }
      const invoices = useInvoiceStore.getState();
      await invoices.saveProcessedEmails(downloaded, mailboxOf(account));
      setHandled(await invoices.getProcessedEmails(mailboxOf(account)));
      message.success(`成功下载 ${downloaded.length} 个附件`);
    } finally {
      const s = useEmailFetchStore.getState();
      s.setRecognizing(false);
      s.clearProgress();
    }
  };

  const newCount = countNew(emails, handled);
  const percent = progressTotal === 0 ? 0 : Math.round((progressCurrent / progressTotal) * 100);

  return (
    <div style={{ padding: 24, height: '100%', overflowY: 'auto', boxSizing: 'border-box' }} data-testid="email-page">
      {phase !== 'idle' && (
        <Card
          size="small"
          style={{ marginBottom: 16, background: '#e6f4ff', border: '1px solid #91caff' }}
          data-testid="email-progress"
        >
          <Space>
            <Typography.Text strong>
              下载附件 ({progressCurrent}/{progressTotal})
            </Typography.Text>
            {progressLabel !== '' && (
              <Typography.Text type="secondary" ellipsis style={{ fontSize: 12, maxWidth: 200 }}>
                {progressLabel}
              </Typography.Text>
            )}
          </Space>
          <Progress percent={percent} showInfo={false} size="small" strokeColor="#1677ff" />
        </Card>
      )}

      <Typography.Title level={4}>邮箱获取发票</Typography.Title>
      <Typography.Paragraph type="secondary">从邮箱获取含发票附件的邮件，下载到文件列表</Typography.Paragraph>

      <Card>
        <Space orientation="vertical" size="middle" style={{ width: '100%' }}>
          <MailAccountFields place="page" />
          <div>
            <Typography.Text strong>时间范围</Typography.Text>
            <RangePicker
              style={{ width: '100%' }}
              placeholder={['开始日期', '结束日期']}
              value={range}
              onChange={(v) => setRange(v)}
              data-testid="fetch-range"
            />
          </div>
          <div>
            <Space>
              <Typography.Text strong>额外关键词</Typography.Text>
              <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                默认已包含：发票、invoice、电子发票、增值税、票据
              </Typography.Text>
            </Space>
            <Input
              placeholder="输入额外关键词，逗号或空格分隔"
              value={keywordText}
              onChange={(e) => setKeywordText(e.target.value)}
              data-testid="fetch-keywords"
            />
          </div>
          <Button type="primary" loading={loading} onClick={() => void fetchEmails()} data-testid="fetch-list">
            获取邮件
          </Button>
        </Space>
      </Card>

      {emails.length > 0 && (
        <div style={{ marginTop: 16 }} data-testid="email-list">
          <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 8 }}>
            <Space>
              <Typography.Text strong>{emails.length} 封邮件</Typography.Text>
              <Typography.Text type="secondary" data-testid="email-count">
                {handled.size > 0 ? `${newCount} 个新附件` : `${selectedKeys.size} 个已选`}
              </Typography.Text>
            </Space>
            <Space>
              <Button
                size="small"
                icon={<CheckSquareOutlined />}
                disabled={recognizing}
                onClick={selectAll}
                data-testid="select-all"
              >
                全选
              </Button>
              <Button
                type="primary"
                icon={<DownloadOutlined />}
                disabled={selectedKeys.size === 0 || recognizing}
                loading={recognizing}
                onClick={() => void downloadSelected().catch((e: unknown) => console.error(e))}
                data-testid="download-selected"
              >
                下载附件 ({selectedKeys.size})
              </Button>
            </Space>
          </div>
          <div style={{ border: '1px solid #d9d9d9', borderRadius: 8 }}>
            {emails.map((mail, i) => (
              <div
                key={`${i}:${mail.uid}`}
                data-testid="email-item"
                data-uid={mail.uid}
                style={{ padding: '12px 24px', borderTop: i === 0 ? undefined : '1px solid #f0f0f0' }}
              >
                <div style={{ width: '100%' }}>
                  <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 8 }}>
                    <Typography.Text strong ellipsis style={{ maxWidth: 300 }}>
                      {mail.subject}
                    </Typography.Text>
                    <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                      {mail.from}
                    </Typography.Text>
                  </div>
                  <div>
                    {mail.attachments.map((a) => {
                      const key = attachmentKey(mail.uid, a.index);
                      const label = `${a.filename} (${sizeInKb(a.size)}KB)`;
                      if (handled.has(key)) {
                        return (
                          <Tag
                            key={key}
                            color="green"
                            style={{ cursor: 'default', opacity: 0.6 }}
                            data-testid="attachment-tag"
                            data-key={key}
                            data-handled="true"
                          >
                            ✓ {label} <small>已识别</small>
                          </Tag>
                        );
                      }
                      const selected = selectedKeys.has(key);
                      return (
                        <Tag
                          key={key}
                          color={selected ? 'blue' : undefined}
                          style={{ cursor: 'pointer' }}
                          onClick={() => toggleSelect(key)}
                          data-testid="attachment-tag"
                          data-key={key}
                          data-selected={selected ? 'true' : 'false'}
                        >
                          <Checkbox checked={selected} style={{ marginRight: 4, pointerEvents: 'none' }} />
                          {label}
                        </Tag>
                      );
                    })}
                  </div>
                </div>
              </div>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
