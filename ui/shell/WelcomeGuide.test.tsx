import { beforeEach, describe, expect, it } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import WelcomeGuide, { WELCOME_FLAG_KEY } from './WelcomeGuide';

const STEP_TITLES = ['欢迎使用 Kestrix', '第一步：配置 API Key', '第二步：上传发票', '第三步：增值税管理'];

function guide() {
  return screen.queryByTestId('welcome-guide');
}

function isShown() {
  // A closed dialog stays in the document: hidden, or animating away.
  const dialog = guide()?.closest('[role="dialog"]') as HTMLElement | null | undefined;
  if (!dialog) return false;
  const wrap = dialog.closest<HTMLElement>('.ant-modal-wrap');
  return !/leave/.test(dialog.className) && wrap?.style.display !== 'none';
}

function step() {
  return Number(guide()?.getAttribute('data-step'));
}

function click(name: string) {
  fireEvent.click(screen.getByRole('button', { name: new RegExp(name.split('').join('\\s*')) }));
}

async function pressEscape() {
  const dialog = document.querySelector('.ant-modal-wrap') ?? document.body;
  await act(async () => {
    fireEvent.keyDown(dialog, { key: 'Escape', code: 'Escape', keyCode: 27 });
    fireEvent.keyDown(window, { key: 'Escape', code: 'Escape', keyCode: 27 });
  });
}

beforeEach(() => {
  window.localStorage.clear();
});

describe('WelcomeGuide', () => {
  it.each([
    ['absent', null],
    ['empty', ''],
  ])('opens at step 1 when the flag is %s', (_l, value) => {
    if (value !== null) window.localStorage.setItem(WELCOME_FLAG_KEY, value);
    render(<WelcomeGuide />);
    expect(isShown()).toBe(true);
    expect(step()).toBe(1);
    expect(screen.getByText('专为一人公司设计')).toBeTruthy();
    expect(screen.getByText('✓ 5秒识别一张发票')).toBeTruthy();
    for (const title of STEP_TITLES) expect(screen.getByText(title)).toBeTruthy();
    expect(screen.queryByRole('button', { name: /上\s*一\s*步/ })).toBeNull();
  });

  it.each(['true', 'yes', '0'])('stays hidden when the flag holds %j', (value) => {
    window.localStorage.setItem(WELCOME_FLAG_KEY, value);
    render(<WelcomeGuide />);
    expect(isShown()).toBe(false);
  });

  it('walks forward to step 4 and back to step 1 without writing the flag', () => {
    render(<WelcomeGuide />);
    click('下一步');
    expect(step()).toBe(2);
    expect(screen.getByText('获取智谱 AI API Key')).toBeTruthy();
    expect(screen.getByText('1. 访问 https://open.bigmodel.cn/')).toBeTruthy();
    expect(screen.getByText('3. 进入"API Key"页面')).toBeTruthy();
    expect(screen.getByText('免费模型，每月赠送额度')).toBeTruthy();
    click('下一步');
    expect(step()).toBe(3);
    expect(screen.getByText('开始识别发票')).toBeTruthy();
    click('下一步');
    expect(step()).toBe(4);
    expect(screen.getByText('进入"增值税管理"页面，您可以：')).toBeTruthy();
    expect(screen.queryByRole('button', { name: /下\s*一\s*步/ })).toBeNull();
    expect(screen.getByRole('button', { name: '开始使用' })).toBeTruthy();
    click('上一步');
    click('上一步');
    click('上一步');
    expect(step()).toBe(1);
    expect(isShown()).toBe(true);
    expect(window.localStorage.getItem(WELCOME_FLAG_KEY)).toBeNull();
  });

  it('shows the platform address as text, not as a link', () => {
    render(<WelcomeGuide />);
    click('下一步');
    const line = screen.getByText('1. 访问 https://open.bigmodel.cn/');
    expect(line.closest('a')).toBeNull();
  });

  it('"开始使用" on step 4 dismisses and writes the flag', async () => {
    render(<WelcomeGuide />);
    click('下一步');
    click('下一步');
    click('下一步');
    click('开始使用');
    expect(window.localStorage.getItem(WELCOME_FLAG_KEY)).toBe('true');
    expect(isShown()).toBe(false);
  });

  it('Escape on step 2 dismisses for good', async () => {
    const first = render(<WelcomeGuide />);
    click('下一步');
    await pressEscape();
    expect(window.localStorage.getItem(WELCOME_FLAG_KEY)).toBe('true');
    expect(isShown()).toBe(false);
    first.unmount();
    // The next start.
    render(<WelcomeGuide />);
    expect(isShown()).toBe(false);
  });

  it('a click on the darkened area outside dismisses', async () => {
    render(<WelcomeGuide />);
    const wrap = document.querySelector('.ant-modal-wrap') as HTMLElement;
    await act(async () => {
      fireEvent.mouseDown(wrap);
      fireEvent.mouseUp(wrap);
      fireEvent.click(wrap);
    });
    expect(window.localStorage.getItem(WELCOME_FLAG_KEY)).toBe('true');
  });

  it("marks a line break after each title's colon without changing its text", () => {
    render(<WelcomeGuide />);
    const titles = [...document.querySelectorAll('.ant-steps-item-title')];
    expect(titles.map((t) => t.textContent)).toEqual(STEP_TITLES);
    for (const title of titles) {
      // One break mark for each colon, right after it.
      const marks = [...title.querySelectorAll('wbr')];
      const colons = (title.textContent ?? '').split('：').length - 1;
      expect(marks).toHaveLength(colons);
      for (const mark of marks) expect(mark.previousSibling?.textContent?.endsWith('：')).toBe(true);
    }
  });

  it('has no close button in its corner', () => {
    render(<WelcomeGuide />);
    expect(document.querySelector('.ant-modal-close')).toBeNull();
  });
});
