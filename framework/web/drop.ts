// Files dropped on the window, caught natively (the page's own drop event
// carries no paths): the handler gets the full local paths in drop order.
import { listen, type UnlistenFn } from './event';

export const FILE_DROP_EVENT = 'file-drop';

export function onFileDrop(handler: (paths: string[]) => void): UnlistenFn {
  return listen<{ paths?: unknown }>(FILE_DROP_EVENT, (payload) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : [];
    if (paths.length > 0) handler(paths);
  });
}
