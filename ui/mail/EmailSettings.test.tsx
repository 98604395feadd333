import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App } from 'antd';

vi.mock('../native/invokeCommand', () => ({ invokeCommand: vi.fn() }));
vi.mock('../../framework/web/store', () => ({
  Store: { load: vi.fn(() => Promise.reject('no store in this test')) },
}));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: vi.fn(() => Promise.resolve(null)),
  setSecret: vi.fn(() => Promise.resolve()),
  deleteSecret: vi.fn(() => Promise.resolve()),
}));

import { invokeCommand } from '../native/invokeCommand';
import { useSettingsStore } from '../store/settingsStore';
import EmailSettings from './EmailSettings';
import { chooseOption, selectShown, toasts } from './testUi';

const invoke = vi.mocked(invokeCommand);

function show() {
  return render(
    <App>
      <EmailSettings />
    </App>,
  );
}

beforeEach(() => {
  useSettingsStore.setState(useSettingsStore.getInitialState(), true);
  invoke.mockReset();
});

describe('EmailSettings', () => {
  it('shows the QQ preset by default with its server line, placeholder and hint', () => {
    show();
    expect(selectShown(screen.getByTestId('email-type'))).toBe('QQ邮箱');
    expect(screen.getByTestId('email-server').textContent).toBe('IMAP 服务器: imap.qq.com:993');
    expect(screen.getByTestId('email-password').getAttribute('placeholder')).toBe('请输入QQ邮箱授权码');
    expect(screen.getByTestId('qq-hint').textContent).toBe(
      'QQ邮箱授权码获取：登录 mail.qq.com → 设置 → 账户 → POP3/IMAP/SMTP → 生成授权码',
    );
  });

  it('switches to Gmail: stored at once, Gmail server line, plain placeholder, no hint', async () => {
    show();
    await chooseOption(screen.getByTestId('email-type'), 'Gmail');
    expect(useSettingsStore.getState().emailType).toBe('gmail');
    expect(screen.getByTestId('email-server').textContent).toBe('IMAP 服务器: imap.gmail.com:993');
    expect(screen.getByTestId('email-password').getAttribute('placeholder')).toBe('请输入邮箱密码');
    expect(screen.queryByTestId('qq-hint')).toBeNull();
  });

  it.each([
    ['', 'QQ邮箱'],
    ['yahoo', 'yahoo'],
  ])('emailType %j shows %j in the select, no server line and no QQ hint', (type, shown) => {
    useSettingsStore.setState({ emailType: type });
    show();
    expect(selectShown(screen.getByTestId('email-type'))).toBe(shown);
    expect(screen.queryByTestId('email-server')).toBeNull();
    expect(screen.queryByTestId('qq-hint')).toBeNull();
    expect(screen.getByTestId('email-password').getAttribute('placeholder')).toBe('请输入邮箱密码');
  });

  it('hands every keystroke of the account and password to the store', () => {
    const setAccount = vi.fn();
    const setPassword = vi.fn();
    useSettingsStore.setState({ setEmailAccount: setAccount, setEmailPassword: setPassword });
    show();
    fireEvent.change(screen.getByTestId('email-account'), { target: { value: 'm' } });
    fireEvent.change(screen.getByTestId('email-account'), { target: { value: 'me' } });
    fireEvent.change(screen.getByTestId('email-password'), { target: { value: ' p ' } });
    expect(setAccount.mock.calls).toEqual([['m'], ['me']]);
    expect(setPassword.mock.calls).toEqual([[' p ']]);
  });

  it('tests nothing without both account and password', async () => {
    useSettingsStore.setState({ emailAccount: 'me@qq.com' });
    show();
    fireEvent.click(screen.getByTestId('email-test'));
    await waitFor(() => expect(toasts()).toEqual(['error: 请填写邮箱账号和密码']));
    expect(invoke).not.toHaveBeenCalled();
  });

  it('lists one day with the values untrimmed and reports success', async () => {
    useSettingsStore.setState({ emailType: '163', emailAccount: ' me@163.com', emailPassword: 'pw ' });
    invoke.mockResolvedValue([{ uid: 1 }]);
    show();
    fireEvent.click(screen.getByTestId('email-test'));
    await waitFor(() => expect(toasts()).toEqual(['success: 邮箱连接成功！']));
    expect(invoke.mock.calls).toEqual([
      ['imap_fetch_emails', { host: 'imap.163.com', port: 993, username: ' me@163.com', password: 'pw ', days: 1 }],
    ]);
  });

  it.each([
    ['outlook', 'outlook.office365.com', '登录失败: [AUTHENTICATIONFAILED] Authentication failed.'],
    ['nope', '', '连接 :993 失败: failed to lookup address information'],
  ])('shows the rejection of a failed test (%s)', async (type, host, rejection) => {
    useSettingsStore.setState({ emailType: type, emailAccount: 'a', emailPassword: 'b' });
    invoke.mockRejectedValue(rejection);
    show();
    await act(async () => {
      fireEvent.click(screen.getByTestId('email-test'));
    });
    await waitFor(() => expect(toasts()).toEqual([`error: 连接失败: ${rejection}`]));
    expect(invoke.mock.calls[0][1]).toMatchObject({ host, port: 993 });
  });
});
