// Native → page events arrive as CustomEvents named "kestrix:" + the event's
// name on window, with the payload in `detail`.

export type UnlistenFn = () => void;

export function listen<T>(name: string, handler: (payload: T) => void): UnlistenFn {
  const type = `kestrix:${name}`;
  const wrapped = (e: Event) => handler((e as CustomEvent<T>).detail);
  window.addEventListener(type, wrapped);
  return () => window.removeEventListener(type, wrapped);
}
