import { INTERNALS_KEY, detectRuntime, type Runtime } from './runtime';

interface Internals {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): () => void;
  convertFileSrc(path: string): string;
  onCloseRequested?(handler: () => unknown): () => void;
}

function internals(): Internals | undefined {
  if (typeof window === 'undefined') return undefined;
  return (window as unknown as Record<string, Internals | undefined>)[INTERNALS_KEY];
}

// Browser mode is decided once, when the page starts.
let runtime: Runtime | undefined;
export function getRuntime(): Runtime {
  if (!runtime) runtime = detectRuntime(typeof window === 'undefined' ? undefined : (window as never));
  return runtime;
}
export const isNative = () => getRuntime().kind === 'native';

function asError(value: unknown): Error {
  if (value instanceof Error) return value;
  return new Error(typeof value === 'string' ? value : JSON.stringify(value));
}

async function call<T>(cmd: string, args?: unknown): Promise<T> {
  const i = internals();
  if (!i) throw new Error(`${cmd} is only available in the native desktop app for now.`);
  try {
    return (await i.invoke(cmd, args ?? {})) as T;
  } catch (e) {
    throw asError(e);
  }
}

export async function invokeCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (isNative()) return call<T>(name, args);
  // In a plain browser the page answers what it can from its own store; loaded only there.
  const { runBrowserCommand } = await import('../browser-backend/commands');
  try {
    return (await runBrowserCommand(name, args)) as T;
  } catch (e) {
    throw asError(e);
  }
}

export async function listenBackendEvent(name: string, handler: (payload: unknown) => void): Promise<() => void> {
  const i = internals();
  if (!isNative() || !i) return () => {};
  return i.listen(name, (e) => handler(e.payload));
}

/** Work the window waits for (within its time limit) before it closes. */
export function onWindowCloseRequested(handler: () => Promise<unknown>): () => void {
  const i = internals();
  if (!isNative() || !i?.onCloseRequested) return () => {};
  return i.onCloseRequested(handler);
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export async function openPathDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  if (!isNative()) throw new Error('Folder and file pickers are only available in the native desktop app.');
  return (await call<string | string[] | null>('plugin:dialog|open', { options })) ?? null;
}

export async function savePathDialog(options: { title?: string; defaultPath?: string; filters?: unknown[] }) {
  if (!isNative()) throw new Error('Save dialogs are only available in the native desktop app.');
  return (await call<string | null>('plugin:dialog|save', { options })) ?? null;
}

export async function revealInFileManager(path: string): Promise<void> {
  if (!isNative()) throw new Error('Reveal in Finder or Explorer is only available in the native desktop app.');
  await call('plugin:opener|reveal_item_in_dir', { paths: [path] });
}

export async function openExternalUrl(url: string): Promise<void> {
  if (!isNative()) {
    window.open(url, '_blank', 'noopener,noreferrer');
    return;
  }
  await call('plugin:opener|open_url', { url });
}

export function fileSourceUrl(path: string): string {
  const i = internals();
  return isNative() && i ? i.convertFileSrc(path) : path;
}

export async function setWindowFullscreen(on: boolean): Promise<void> {
  if (isNative()) {
    await call('plugin:window|set_fullscreen', { value: on });
    return;
  }
  const inFullscreen = !!document.fullscreenElement;
  if (on && !inFullscreen) await document.documentElement.requestFullscreen();
  else if (!on && inFullscreen) await document.exitFullscreen();
}

// Platform operations of the updater, the version and deep links (desktop only).
export const platform = {
  appVersion: () => call<string>('plugin:app|version'),
  checkUpdate: () => call<{ version: string } | null>('plugin:updater|check'),
  downloadAndInstall: () => call<void>('plugin:updater|download_and_install'),
  restart: () => call<void>('plugin:process|restart'),
  currentDeepLinks: () => call<string[] | null>('plugin:deep-link|get_current')
};
