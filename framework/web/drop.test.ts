import { describe, expect, it, vi } from 'vitest';
import { FILE_DROP_EVENT, onFileDrop } from './drop';
import { OTHER_NAMES } from './testNames';

window.__webNames = OTHER_NAMES;

function emit(detail: unknown, prefix = OTHER_NAMES.eventPrefix) {
  window.dispatchEvent(new CustomEvent(`${prefix}${FILE_DROP_EVENT}`, { detail }));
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

  it('hears only events under the window’s prefix', () => {
    const handler = vi.fn();
    const stop = onFileDrop(handler);
    emit({ paths: ['/a.pdf'] }, '');
    emit({ paths: ['/b.pdf'] }, 'app:');
    emit({ paths: ['/c.pdf'] });
    stop();
    expect(handler.mock.calls).toEqual([[['/c.pdf']]]);
  });
});
