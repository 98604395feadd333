import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { open } from '../../framework/web/shell';
import SettingsPage from './SettingsPage';
import AboutSettings from './AboutSettings';
import MainLayout from './MainLayout';
import { CONTACT_EMAIL } from './contact';

vi.mock('../../framework/web/shell', () => ({ open: vi.fn() }));

const openLink = vi.mocked(open);

beforeEach(() => openLink.mockReset());

function tabLabels() {
  return screen.getAllByRole('tab').map((t) => t.textContent);
}

function activeTab() {
  return screen.getAllByRole('tab').find((t) => t.getAttribute('aria-selected') === 'true')?.textContent;
}

describe('SettingsPage', () => {
  it('has the four tabs in order and opens on "API Key"', () => {
    render(<SettingsPage />);
    expect(tabLabels()).toEqual(['API Key', '邮箱配置', '公司信息', '关于']);
    expect(activeTab()).toBe('API Key');
  });

  it('shows the About tab when chosen, and the first tab again when reopened', () => {
    const first = render(<SettingsPage />);
    fireEvent.click(screen.getByRole('tab', { name: '关于' }));
    expect(activeTab()).toBe('关于');
    expect(screen.getByText('版本信息')).toBeTruthy();
    // A tab once shown stays built while the page is open.
    fireEvent.click(screen.getByRole('tab', { name: 'API Key' }));
    expect(activeTab()).toBe('API Key');
    expect(screen.getByText('版本信息')).toBeTruthy();
    first.unmount();
    render(<SettingsPage />);
    expect(activeTab()).toBe('API Key');
  });

  it('is the page of the menu item "设置"', () => {
    render(<MainLayout />);
    fireEvent.click(screen.getByText('设置'));
    expect(screen.getByTestId('page-content').getAttribute('data-page')).toBe('settings');
    expect(tabLabels()).toEqual(['API Key', '邮箱配置', '公司信息', '关于']);
  });
});

describe('AboutSettings', () => {
  it('shows the product, the version and the contact button', () => {
    render(<AboutSettings />);
    expect(screen.getByRole('heading', { level: 2, name: 'Kestrix' })).toBeTruthy();
    expect(screen.getByText('Solvanta')).toBeTruthy();
    expect(screen.getByText(/专为个体工商户、自由职业者设计的智能税务管理工具。/)).toBeTruthy();
    expect(screen.getByText(/使用AI自动识别发票，智能计算增值税，实时监控税负率。/)).toBeTruthy();
    expect(screen.getByText('当前版本：')).toBeTruthy();
    expect(screen.getByText('v0.1.0')).toBeTruthy();
    expect(screen.getByText('联系我们')).toBeTruthy();
    expect(screen.getByText('如有问题或建议，欢迎联系')).toBeTruthy();
    expect(screen.getByRole('button', { name: new RegExp(CONTACT_EMAIL.replace('.', '\\.')) })).toBeTruthy();
  });

  it('opens a mail to the contact address through the shell service', async () => {
    openLink.mockResolvedValueOnce(undefined);
    render(<AboutSettings />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(CONTACT_EMAIL.replace('.', '\\.')) }));
    });
    expect(openLink).toHaveBeenCalledWith('mailto:support@kestrix.app');
  });

  it.each([
    ['rejects', () => openLink.mockRejectedValueOnce('not allowed by the scope')],
    [
      'throws at once',
      () =>
        openLink.mockImplementationOnce(() => {
          throw new Error('no handler');
        }),
    ],
  ])('reports nothing when the shell service %s', async (_l, arrange) => {
    arrange();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<AboutSettings />);
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: new RegExp(CONTACT_EMAIL.replace('.', '\\.')) }));
    });
    expect(openLink).toHaveBeenCalledTimes(1);
    expect(error).not.toHaveBeenCalled();
    expect(document.querySelector('.ant-message-notice')).toBeNull();
    error.mockRestore();
  });
});
