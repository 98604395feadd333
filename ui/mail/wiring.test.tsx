// Where the mail pieces join the frame: the page behind the menu key
// "email", the settings tab "email", and the daily collection's start.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { App } from 'antd';

vi.mock('./autoFetch', () => ({ runAutoFetch: vi.fn(() => Promise.resolve()) }));
vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn(() => Promise.resolve('[]')) }));
vi.mock('../../framework/web/store', () => ({
  Store: { load: vi.fn(() => Promise.reject('no store in this test')) },
}));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: vi.fn(() => Promise.resolve(null)),
  setSecret: vi.fn(() => Promise.resolve()),
  deleteSecret: vi.fn(() => Promise.resolve()),
}));

import { runAutoFetch } from './autoFetch';
import { useSettingsStore } from '../store/settingsStore';
import AppRoot from '../shell/AppRoot';
import MainLayout from '../shell/MainLayout';
import SettingsPage from '../shell/SettingsPage';

const autoFetch = vi.mocked(runAutoFetch);

beforeEach(() => {
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
  autoFetch.mockClear();
});

describe('mail wiring', () => {
  it('shows the mail collection page behind the menu item 邮箱采集', () => {
    render(
      <App>
        <MainLayout />
      </App>,
    );
    fireEvent.click(screen.getByText('邮箱采集'));
    expect(screen.getByTestId('page-content').getAttribute('data-page')).toBe('email');
    expect(screen.getByText('邮箱获取发票')).toBeTruthy();
  });

  it('shows the mail settings in the tab 邮箱配置', () => {
    render(
      <App>
        <SettingsPage />
      </App>,
    );
    fireEvent.click(screen.getByRole('tab', { name: '邮箱配置' }));
    expect(screen.getByTestId('email-settings')).toBeTruthy();
  });

  it('starts the daily collection once, after the first settings load, even a failed one', async () => {
    let finishLoad: () => void = () => {};
    const realLoad = useSettingsStore.getState().loadSettings;
    useSettingsStore.setState({
      loadSettings: () => new Promise<void>((r) => (finishLoad = r)).then(realLoad),
    });
    render(<AppRoot />);
    await act(async () => {});
    expect(autoFetch).not.toHaveBeenCalled();
    // The real load fails here (no settings file service) and still ends.
    await act(async () => {
      finishLoad();
      await vi.waitFor(() => expect(useSettingsStore.getState().initialized).toBe(true));
    });
    expect(autoFetch).toHaveBeenCalledTimes(1);
    // A second load (the AI key tab's) leaves the flag true: no second start.
    await act(async () => realLoad());
    expect(autoFetch).toHaveBeenCalledTimes(1);
  });
});
