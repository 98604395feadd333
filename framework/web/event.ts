// Native → page events arrive as CustomEvents on window named by the event
// prefix of the window's names (names.ts) + the event's name, with the
// payload in `detail`.
import { webNames } from './names';

export type UnlistenFn = () => void;

export function listen<T>(name: string, handler: (payload: T) => void): UnlistenFn {
  const names = webNames();
  // Without the window's names there is no native side, so no event comes.
  if (!names) return () => {};
  const type = `${names.eventPrefix}${name}`;
  const wrapped = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(type, wrapped);
  return () => window.removeEventListener(type, wrapped);
}
