import { describe, expect, it, vi } from 'vitest';
import { FILE_DROP_EVENT, onFileDrop } from './drop';
import { OTHER_NAMES } from './testNames';

window.__webNames = OTHER_NAMES;

function emit(detail: unknown, prefix = OTHER_NAMES.eventPrefix) {
  window.dispatchEvent(new CustomEvent(`${prefix}${FILE_DROP_EVENT}`, { detail }));
}

describe('dropped files', () => {
  it('hands the native event’s paths and point to the handler until unlistened', () => {
    const handler = vi.fn();
    const stop = onFileDrop(handler);
    emit({ paths: ['/home/u/发票.pdf', '/home/u/b.png'], x: 580, y: 176.5 });
    emit({ paths: [], x: 1, y: 1 });
    emit({ paths: [3, '/x.jpg'], x: 0, y: 0 });
    emit(null);
    stop();
    emit({ paths: ['/late.pdf'], x: 1, y: 1 });
    expect(handler.mock.calls).toEqual([
      [['/home/u/发票.pdf', '/home/u/b.png'], { x: 580, y: 176.5 }],
      [['/x.jpg'], { x: 0, y: 0 }],
    ]);
  });

  it.each([
    ['no point', {}],
    ['a point without y', { x: 3 }],
    ['a point in texts', { x: '3', y: '4' }],
    ['a point that is no number', { x: Number.NaN, y: 4 }],
  ])('passes the paths on with a null point for %s', (_what, point) => {
    const handler = vi.fn();
    const stop = onFileDrop(handler);
    emit({ paths: ['/a.pdf'], ...point });
    stop();
    expect(handler.mock.calls).toEqual([[['/a.pdf'], null]]);
  });

  it('hears only events under the window’s prefix', () => {
    const handler = vi.fn();
    const stop = onFileDrop(handler);
    emit({ paths: ['/a.pdf'] }, '');
    emit({ paths: ['/b.pdf'] }, 'app:');
    emit({ paths: ['/c.pdf'] });
    stop();
    expect(handler.mock.calls).toEqual([[['/c.pdf'], null]]);
  });
});
