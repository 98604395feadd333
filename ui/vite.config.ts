/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { antdStyles } from './antdStyles.ts';

const here = fileURLToPath(new URL('.', import.meta.url));

export default defineConfig({
  root: here,
  plugins: [react(), antdStyles(here)],
  // Pages are served from the application's own URI scheme at its root.
  base: '/',
  server: { port: 1420, strictPort: true, fs: { allow: ['..'] } },
  build: {
    outDir: '../build-ui/dist',
    emptyOutDir: true,
    // One script and one style sheet: the executable embeds every file.
    chunkSizeWarningLimit: 4096,
  },
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    include: ['ui/**/*.test.{ts,tsx}', 'framework/web/**/*.test.{ts,tsx}'],
    exclude: ['**/node_modules/**'],
    environment: 'jsdom',
    setupFiles: [fileURLToPath(new URL('./test-setup.ts', import.meta.url))],
    testTimeout: 20000,
  },
});
