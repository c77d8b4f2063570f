import { defineConfig } from 'vitest/config';

// Pure rules of the page, without a browser.
export default defineConfig({
  test: { include: ['src/**/*.test.ts'], environment: 'node' }
});
