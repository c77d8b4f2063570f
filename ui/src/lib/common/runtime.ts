export type RuntimeKind = 'native' | 'browser';
export type Platform = 'macos' | 'windows' | 'linux' | 'other';
export interface Runtime {
  kind: RuntimeKind;
  platform: Platform;
}

export const INTERNALS_KEY = '__FOLIONEST_INTERNALS__';

interface WindowLike {
  navigator?: { userAgent?: string; platform?: string };
  [key: string]: unknown;
}

export function detectRuntime(win: WindowLike | undefined): Runtime {
  const kind: RuntimeKind = win && win[INTERNALS_KEY] ? 'native' : 'browser';
  const text = `${win?.navigator?.userAgent ?? ''} ${win?.navigator?.platform ?? ''}`.toLowerCase();
  let platform: Platform = 'other';
  if (text.includes('mac')) platform = 'macos';
  else if (text.includes('win')) platform = 'windows';
  else if (text.includes('linux') || text.includes('x11')) platform = 'linux';
  return { kind, platform };
}
