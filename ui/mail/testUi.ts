// Small helpers for driving antd's select and reading its toasts in jsdom.
import { act, fireEvent, waitFor } from '@testing-library/react';

/** The option label a select shows for its value. */
export function selectShown(select: HTMLElement): string {
  const root = select.closest('.ant-select') ?? select;
  const item = root.querySelector('.ant-select-selection-item, .ant-select-content-value, .ant-select-content');
  return item?.getAttribute('title') ?? item?.textContent ?? '';
}

/** Opens a select and picks the option with the given label. */
export async function chooseOption(select: HTMLElement, label: string): Promise<void> {
  const root = select.closest<HTMLElement>('.ant-select') ?? select;
  const opener = root.querySelector('input') ?? root;
  await act(async () => {
    fireEvent.mouseDown(opener);
  });
  const option = await waitFor(() => {
    const found = [...document.querySelectorAll<HTMLElement>('.ant-select-item-option')].find(
      (o) => o.getAttribute('title') === label || o.textContent === label,
    );
    if (!found) throw new Error(`no option ${label}`);
    return found;
  });
  await act(async () => {
    fireEvent.click(option);
  });
}

/** The texts of the toasts on screen, oldest first. */
export function toastTexts(): string[] {
  return [...document.querySelectorAll('.ant-message-notice-title')].map((n) => n.textContent ?? '');
}

/** The toasts on screen as "kind: text" (kind: success, error, warning, info). */
export function toasts(): string[] {
  return [...document.querySelectorAll('.ant-message-notice')].map((n) => {
    const kind = /ant-message-(success|error|warning|info)\b/.exec(n.outerHTML)?.[1] ?? '?';
    return `${kind}: ${n.querySelector('.ant-message-notice-title')?.textContent ?? ''}`;
  });
}
