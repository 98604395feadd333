import { describe, expect, it, vi } from 'vitest';
import { FILE_DROP_EVENT, onFileDrop } from './drop';

function emit(detail: unknown) {
  window.dispatchEvent(new CustomEvent(`kestrix:${FILE_DROP_EVENT}`, { detail }));
}

describe('dropped files', () => {
  it('hands the native event’s paths to the handler until unlistened', () => {
    const handler = vi.fn();
    const stop = onFileDrop(handler);
    emit({ paths: ['/home/u/发票.pdf', '/home/u/b.png'] });
    emit({ paths: [] });
    emit({ paths: [3, '/x.jpg'] });
    emit(null);
    stop();
    emit({ paths: ['/late.pdf'] });
    expect(handler.mock.calls).toEqual([[['/home/u/发票.pdf', '/home/u/b.png']], [['/x.jpg']]]);
  });
});
