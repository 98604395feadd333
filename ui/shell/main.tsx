import { useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import AppRoot from './AppRoot';
import { announceReady } from '../../framework/web/bridge';
// antd's sheet first: the window's own rules follow it and win ties, as they
// did over the styles antd used to insert at the head's start.
import 'virtual:antd-styles.css';
import './global.css';

// WebKit reports load-finished before module scripts have run; the page says
// itself when it has rendered, for tests and start-up measurements. The mark
// waits for React's first commit (a wrapper's effect runs after every effect
// below it) and then for the frame that paints it: a frame requested straight
// after render() may come before React has committed anything, and a page
// "ready" without its first-run guide lets a caller miss the guide.
function AnnounceFirstRender({ children }: { children: ReactNode }) {
  useEffect(() => {
    requestAnimationFrame(() => {
      document.documentElement.setAttribute('data-kestrix-ready', '1');
      announceReady();
    });
  }, []);
  return children;
}

createRoot(document.getElementById('root')!).render(
  <AnnounceFirstRender>
    <AppRoot />
  </AnnounceFirstRender>,
);

if (import.meta.env.MODE === 'testhooks') void import('./testHooks').then((m) => m.install());
