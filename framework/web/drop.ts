// Files dropped on the window, caught natively (the page's own drop event
// carries no paths): the handler gets the full local paths in drop order and
// the point of the drop in the page's CSS pixels (the frame of
// getBoundingClientRect()), or null when the event brought no usable point.
import { listen, type UnlistenFn } from './event';

export const FILE_DROP_EVENT = 'file-drop';

export interface DropPoint {
  x: number;
  y: number;
}

function pointOf(payload: { x?: unknown; y?: unknown } | null | undefined): DropPoint | null {
  const x = payload?.x;
  const y = payload?.y;
  return typeof x === 'number' && typeof y === 'number' && Number.isFinite(x) && Number.isFinite(y) ? { x, y } : null;
}

export function onFileDrop(handler: (paths: string[], point: DropPoint | null) => void): UnlistenFn {
  return listen<{ paths?: unknown; x?: unknown; y?: unknown }>(FILE_DROP_EVENT, (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : [];
    if (paths.length > 0) handler(paths, pointOf(payload));
  });
}
