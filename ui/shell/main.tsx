import { createRoot } from 'react-dom/client';
import AppRoot from './AppRoot';
import { announceReady } from '../../framework/web/bridge';
import './global.css';

createRoot(document.getElementById('root')!).render(<AppRoot />);

if (import.meta.env.MODE === 'testhooks') void import('./testHooks').then((m) => m.install());

// WebKit reports load-finished before module scripts have run; the page says
// itself when it has rendered, for tests and start-up measurements.
requestAnimationFrame(() => {
  document.documentElement.setAttribute('data-kestrix-ready', '1');
  announceReady();
});
