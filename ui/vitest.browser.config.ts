import { defineConfig } from 'vitest/config';

// The built page in Debian's chromium against the test host, one file at a time.
export default defineConfig({
  test: {
    include: ['tests/browser/**/*.test.ts'],
    environment: 'node',
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // ctest runs this suite beside the C++ tests: a loaded machine needs more than the 1 s default.
    expect: { poll: { timeout: 20_000 } }
  }
});
