import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, render, screen } from '@testing-library/react';
import { invokeCommand } from '../native/invokeCommand';
import { useSettingsStore } from '../store/settingsStore';
import { useInvoiceStore } from '../store/invoiceStore';
import { useInvoiceFileStore } from '../store/invoiceFileStore';
import AppRoot from './AppRoot';
import { WELCOME_FLAG_KEY } from './WelcomeGuide';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../framework/web/store', () => ({
  Store: { load: vi.fn(() => Promise.reject('no store in this test')) },
}));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: vi.fn(() => Promise.resolve(null)),
  setSecret: vi.fn(() => Promise.resolve()),
  deleteSecret: vi.fn(() => Promise.resolve()),
}));

const invoke = vi.mocked(invokeCommand);

beforeEach(() => {
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
  useInvoiceStore.setState(useInvoiceStore.getInitialState(), true);
  useInvoiceFileStore.setState(useInvoiceFileStore.getInitialState(), true);
  invoke.mockReset();
  window.localStorage.clear();
});

describe('AppRoot', () => {
  it('starts the three loads side by side, in order, waiting for none', () => {
    const calls: string[] = [];
    const never = () => new Promise<void>(() => {});
    useSettingsStore.setState({ loadSettings: vi.fn(() => (calls.push('settings'), never())) });
    useInvoiceStore.setState({ load: vi.fn(() => (calls.push('invoices'), never())) });
    useInvoiceFileStore.setState({ loadFiles: vi.fn(() => (calls.push('files'), never())) });
    render(<AppRoot />);
    expect(calls).toEqual(['settings', 'invoices', 'files']);
    // The frame is drawn while every load is still under way.
    expect(screen.getByTestId('page-content').getAttribute('data-page')).toBe('invoice');
  });

  it('fills the stores from the core and ends the settings load even when the file cannot open', async () => {
    invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'db_get_invoices') return JSON.stringify([{ id: 'i1', invoiceNumber: 'N', items: '[]' }]);
      if (cmd === 'db_get_invoice_files') return '[]';
      throw `unexpected ${cmd}`;
    });
    render(<AppRoot />);
    await act(async () => {
      await vi.waitFor(() => expect(useSettingsStore.getState().initialized).toBe(true));
      await vi.waitFor(() => expect(useInvoiceStore.getState().invoices).toHaveLength(1));
    });
    expect(useInvoiceFileStore.getState().loading).toBe(false);
    expect(useSettingsStore.getState().textModel).toBe('glm-4.7-flash');
  });

  it('shows the first-run guide over the upload page on a first start', () => {
    invoke.mockResolvedValue('[]');
    render(<AppRoot />);
    expect(screen.getByTestId('welcome-guide').getAttribute('data-step')).toBe('1');
    expect(screen.getByTestId('page-content').getAttribute('data-page')).toBe('invoice');
  });

  it('shows no guide once its flag is set', () => {
    invoke.mockResolvedValue('[]');
    window.localStorage.setItem(WELCOME_FLAG_KEY, 'true');
    render(<AppRoot />);
    expect(screen.queryByTestId('welcome-guide')).toBeNull();
  });
});
