import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { App as AntApp, ConfigProvider, Modal } from 'antd';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore } from '../store/invoiceFileStore';
import { APP_THEME } from './appTheme';
import KeepComponentStyles from './KeepComponentStyles';
import MainLayout from './MainLayout';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn(() => new Promise(() => {})) }));

beforeEach(() => {
  useInvoiceStore.setState(useInvoiceStore.getInitialState(), true);
  useInvoiceFileStore.setState(useInvoiceFileStore.getInitialState(), true);
});

function Window({ keep }: { keep: boolean }) {
  return (
    <ConfigProvider theme={{ ...APP_THEME, zeroRuntime: true }}>
      <AntApp>
        <MainLayout />
        {keep && <KeepComponentStyles />}
      </AntApp>
    </ConfigProvider>
  );
}

// antd's own style elements carry its mark; others (a table measuring the
// scroll bar's width) come and go by design.
const isAntdStyle = (n: Node) => n.nodeName === 'STYLE' && (n as Element).hasAttribute('data-css-hash');
const styleTexts = () => [...document.querySelectorAll('style[data-css-hash]')].map((s) => s.textContent ?? '');

/** antd style elements added to or removed from the document while the pages in turn are opened. */
async function styleChangesWhileSwitching(labels: string[]): Promise<number> {
  let changes = 0;
  const observer = new MutationObserver((records) => {
    for (const r of records) for (const n of [...r.addedNodes, ...r.removedNodes]) if (isAntdStyle(n)) changes++;
  });
  observer.observe(document.documentElement, { childList: true, subtree: true });
  for (const label of labels) {
    await act(async () => {
      fireEvent.click(screen.getByText(label));
    });
  }
  for (const r of observer.takeRecords())
    for (const n of [...r.addedNodes, ...r.removedNodes]) if (isAntdStyle(n)) changes++;
  observer.disconnect();
  return changes;
}

describe('KeepComponentStyles', () => {
  it.each([
    { keep: true, expected: 'none' },
    { keep: false, expected: 'some' },
  ])('with the keeper $keep, page switches add or remove $expected style elements', async ({ keep }) => {
    render(<Window keep={keep} />);
    if (keep) {
      // Mounted after the first frame, in idle time: wait until the table's
      // variables (no page shown yet uses a table) are in the document.
      await vi.waitFor(() => expect(styleTexts().some((t) => t.includes('--ant-table-'))).toBe(true), {
        timeout: 10000,
      });
    }
    const before = styleTexts().length;
    const changes = await styleChangesWhileSwitching([
      '采购发票明细表',
      '上传发票',
      '增值税管理',
      '发票文件列表',
      '设置',
      '上传发票',
    ]);
    if (keep) {
      expect(changes).toBe(0);
      expect(styleTexts().length).toBe(before);
    } else {
      expect(changes).toBeGreaterThan(0);
    }
  });

  it('draws nothing into the document', async () => {
    render(<Window keep />);
    const pageOnly = document.body.innerHTML;
    await vi.waitFor(() => expect(styleTexts().some((t) => t.includes('--ant-table-'))).toBe(true), { timeout: 10000 });
    expect(document.body.innerHTML).toBe(pageOnly);
    expect(document.querySelectorAll('.ant-table, .ant-steps, .ant-statistic, .ant-popconfirm')).toHaveLength(0);
  });

  it('leaves the Escape key to an open dialog', async () => {
    // Pop-ups take Escape top-most first: a hidden one drawn open would be on top.
    const onCancel = vi.fn();
    render(
      <ConfigProvider theme={{ ...APP_THEME, zeroRuntime: true }}>
        <Modal open onCancel={onCancel} title="t">
          m
        </Modal>
        <KeepComponentStyles />
      </ConfigProvider>,
    );
    await vi.waitFor(() => expect(styleTexts().some((t) => t.includes('--ant-table-'))).toBe(true), { timeout: 10000 });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
