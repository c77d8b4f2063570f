import { defineConfig } from 'vitest/config';

// The desktop program under WebKitWebDriver: one program start per file, one file at a time.
export default defineConfig({
  test: {
    include: ['tests/window/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 90_000,
    fileParallelism: false,
    // Disk effects and the window's own work can take a while on a loaded machine.
    expect: { poll: { timeout: 15_000 } }
  }
});
