import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { App } from 'antd';

const fake = vi.hoisted(() => ({ file: new Map<string, unknown>(), secrets: new Map<string, string>() }));
vi.mock('../../framework/web/store', () => ({
  Store: {
    load: async () => ({
      get: async (k: string) => fake.file.get(k),
      set: async (k: string, v: unknown) => void fake.file.set(k, v),
      delete: async (k: string) => fake.file.delete(k),
    }),
  },
}));
vi.mock('../../framework/web/secrets', () => ({
  getSecret: async (k: string) => fake.secrets.get(k) ?? null,
  setSecret: async (k: string, v: string) => void fake.secrets.set(k, v),
  deleteSecret: async (k: string) => void fake.secrets.delete(k),
}));
const fetchMock = vi.hoisted(() => vi.fn());
vi.mock('../../framework/web/http', () => ({ fetch: fetchMock }));

import { useSettingsStore } from '../store/settingsStore';
import ApiKeySettings from './ApiKeySettings';
import CompanySettings from './CompanySettings';

function ok(): Response {
  return new Response(JSON.stringify({ choices: [{ message: { content: '你好' } }] }), { status: 200 });
}

function keyField(): HTMLInputElement {
  return screen.getByPlaceholderText<HTMLInputElement>('请输入智谱 API Key');
}

async function settle() {
  // Let the store's queued writes reach the fakes.
  await act(async () => {
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  fake.file.clear();
  fake.secrets.clear();
  fetchMock.mockReset();
  useSettingsStore.setState(useSettingsStore.getInitialState());
});

afterEach(() => vi.useRealTimers());

describe('ApiKeySettings', () => {
  it('stores the trimmed key after a successful test and shows the model panel', async () => {
    fetchMock.mockImplementation(async () => {
      await new Promise((r) => setTimeout(r, 5));
      return ok();
    });
    render(<ApiKeySettings />);
    fireEvent.change(keyField(), { target: { value: '  k-1  ' } });
    expect(useSettingsStore.getState().apiKey).toBe('');
    fireEvent.click(screen.getByTestId('test-connection'));
    expect(await screen.findByText('连接成功')).toBeTruthy();
    expect(useSettingsStore.getState().apiKey).toBe('k-1');
    const auth = (fetchMock.mock.calls[0][1] as { headers: Record<string, string> }).headers.Authorization;
    expect(auth).toBe('Bearer k-1');
    const panel = screen.getByTestId('test-result');
    expect(panel.textContent).toContain('glm-4.7-flash');
    expect(panel.textContent).toMatch(/响应延迟\d+ms/);
    await settle();
    expect(fake.secrets.get('apiKey')).toBe('k-1');

    // One more character: the tag and the panel go, the stored key stays.
    fireEvent.change(keyField(), { target: { value: '  k-12' } });
    expect(screen.queryByText('连接成功')).toBeNull();
    expect(screen.queryByTestId('test-result')).toBeNull();
    expect(useSettingsStore.getState().apiKey).toBe('k-1');
  });

  it.each([
    [
      '401',
      new Response(JSON.stringify({ error: { message: '令牌已过期' } }), { status: 401 }),
      'API Key 无效或已过期，请检查后重试',
    ],
    ['500', new Response(JSON.stringify({ error: { message: '坏了' } }), { status: 500 }), '连接失败: [500] 坏了'],
  ])('a failed test (%s) shows its message and stores nothing', async (_n, response, text) => {
    useSettingsStore.setState({ apiKey: 'old' });
    fetchMock.mockResolvedValue(response);
    render(<ApiKeySettings />);
    fireEvent.change(keyField(), { target: { value: 'new' } });
    fireEvent.keyDown(keyField(), { key: 'Enter', code: 'Enter', keyCode: 13 });
    expect(await screen.findByText('连接失败')).toBeTruthy();
    expect(screen.getByTestId('test-error').textContent).toBe(text);
    expect(useSettingsStore.getState().apiKey).toBe('old');
    expect(fake.secrets.has('apiKey')).toBe(false);
  });

  it('refuses an empty key before anything is sent; "保存" is disabled for spaces', async () => {
    render(<ApiKeySettings />);
    fireEvent.change(keyField(), { target: { value: '   ' } });
    expect(screen.getByTestId('save-key').hasAttribute('disabled')).toBe(true);
    fireEvent.click(screen.getByTestId('test-connection'));
    expect(await screen.findByText('请输入 API Key')).toBeTruthy();
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('"保存" stores a never-tested key trimmed, without a request, and reloads the settings', async () => {
    fake.file.set('buyerName', '从文件读回');
    render(<ApiKeySettings />);
    fireEvent.change(keyField(), { target: { value: ' k-2 ' } });
    fireEvent.click(screen.getByTestId('save-key'));
    expect(useSettingsStore.getState().apiKey).toBe('k-2');
    await waitFor(() => expect(useSettingsStore.getState().buyerName).toBe('从文件读回'));
    expect(fake.secrets.get('apiKey')).toBe('k-2');
    expect(fetchMock).not.toHaveBeenCalled();
    expect(screen.queryByText('连接成功')).toBeNull();
  });

  it('takes the stored key once it loads, but never over a typed one', async () => {
    const first = render(<ApiKeySettings />);
    expect(keyField().value).toBe('');
    act(() => useSettingsStore.setState({ apiKey: 'loaded' }));
    expect(keyField().value).toBe('loaded');
    first.unmount();

    useSettingsStore.setState({ apiKey: '' });
    render(<ApiKeySettings />);
    fireEvent.change(keyField(), { target: { value: 'typed' } });
    act(() => useSettingsStore.setState({ apiKey: 'loaded' }));
    expect(keyField().value).toBe('typed');
  });

  it('shows the catalogues with their price tags; a choice is stored without a test', async () => {
    render(<ApiKeySettings />);
    fireEvent.mouseDown(screen.getByTestId('text-model').querySelector('.ant-select-selector, [role="combobox"]')!);
    const option = await screen.findByText('GLM-4.7（2元/M tokens）');
    expect(option.parentElement?.textContent).toContain('付费');
    fireEvent.click(option);
    expect(useSettingsStore.getState().textModel).toBe('glm-4.7');
    expect(fetchMock).not.toHaveBeenCalled();
    await settle();
    expect(fake.file.get('textModel')).toBe('glm-4.7');
    expect(screen.getByText('GLM-4.6V-Flash（免费）').parentElement?.textContent).toContain('免费');
  });

  it('links to the key page in a new window (handed to the default browser)', () => {
    render(<ApiKeySettings />);
    const link = screen.getByText('智谱开放平台').closest('a')!;
    expect(link.getAttribute('href')).toBe('https://open.bigmodel.cn/usercenter/proj-mgmt/apikeys');
    expect(link.getAttribute('target')).toBe('_blank');
  });
});

describe('CompanySettings', () => {
  it('stores every change untrimmed; "保存" shows its note for 2000 ms per press', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(
      <App>
        <CompanySettings />
      </App>,
    );
    fireEvent.change(screen.getByPlaceholderText('XX科技有限公司'), { target: { value: ' 本公司 ' } });
    fireEvent.change(screen.getByPlaceholderText('纳税人识别号'), { target: { value: '9111 ' } });
    expect(useSettingsStore.getState().buyerName).toBe(' 本公司 ');
    expect(useSettingsStore.getState().buyerTaxId).toBe('9111 ');
    await settle();
    expect(fake.file.get('buyerName')).toBe(' 本公司 ');

    fireEvent.click(screen.getByTestId('save-company'));
    expect(screen.getByText('已保存')).toBeTruthy();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    fireEvent.click(screen.getByTestId('save-company'));
    await waitFor(() => expect(screen.getAllByText('公司信息已保存')).toHaveLength(2));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1010);
    });
    // Two seconds after the first press, although the second is younger.
    expect(screen.queryByText('已保存')).toBeNull();
  });
});
