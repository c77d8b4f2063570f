import { describe, expect, it } from 'vitest';
import { detectRuntime, INTERNALS_KEY } from './runtime';

describe('detectRuntime', () => {
  it('is native only with the injected internals object', () => {
    expect(detectRuntime({ [INTERNALS_KEY]: {} }).kind).toBe('native');
    expect(detectRuntime({}).kind).toBe('browser');
    expect(detectRuntime(undefined)).toEqual({ kind: 'browser', platform: 'other' });
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'MacIntel', 'macos'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'Win32', 'windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'Linux x86_64', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', '', 'linux'],
    // "darwin" holds "win": the order of the checks decides, and "mac" comes first.
    ['Mozilla/5.0 (Macintosh) darwin', '', 'macos'],
    ['SomethingElse/1.0', '', 'other']
  ])('reads %s as %s', (userAgent, platform, expected) => {
    expect(detectRuntime({ navigator: { userAgent, platform } }).platform).toBe(expected);
  });
});
