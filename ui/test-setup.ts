// jsdom lacks a few browser APIs that antd's components rely on.
import { afterEach } from 'vitest';
import { cleanup, configure } from '@testing-library/react';

afterEach(() => cleanup());

// The names the application's window gives the page (its context's web
// names), as the script the window adds before the page's own sets them.
declare global {
  interface Window {
    __kestrixBeforeClose?: () => Promise<void>;
  }
}
window.__webNames = {
  messageHandler: 'kestrix',
  beforeClose: '__kestrixBeforeClose',
  eventPrefix: 'kestrix:',
  linkHandler: '__kestrixLinkHandler',
};

// A wait ends as soon as its condition holds; the deadline only bounds a
// failing one. The default second is too short for antd's first toast or
// dialog on a machine busy with parallel builds.
configure({ asyncUtilTimeout: 10000 });

if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}

if (!('ResizeObserver' in window)) {
  class ResizeObserverStub {
    observe() {}
    unobserve() {}
    disconnect() {}
  }
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = ResizeObserverStub;
}
