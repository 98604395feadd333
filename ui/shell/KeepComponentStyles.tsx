import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { StyleCatalogue } from './styleCatalogue';

/**
 * antd drops a component's style variables (and, with run-time styles, its
 * rules) when the last instance unmounts, so every page switch would compute
 * and insert them again. One instance of each, drawn into an element that is
 * never part of the document, keeps them: it renders nothing on screen and
 * is mounted once the first screen has been painted, when the page is idle.
 */
export default function KeepComponentStyles() {
  const [host, setHost] = useState<HTMLElement | null>(null);
  useEffect(() => {
    let idle = 0;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      const mount = () => setHost(document.createElement('div'));
      if (typeof window.requestIdleCallback === 'function') idle = window.requestIdleCallback(mount, { timeout: 2000 });
      else timer = window.setTimeout(mount, 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (idle) window.cancelIdleCallback(idle);
      if (timer) window.clearTimeout(timer);
    };
  }, []);
  return host ? createPortal(<StyleCatalogue />, host) : null;
}
