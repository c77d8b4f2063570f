export const BUILT_VERSION = '26.5.11-2';

/** "26.5.11-2" reads "2026.5.11-2"; anything else is shown as it is. */
export function appVersionLabel(version: string): string {
  return /^\d{2}\.\d{1,2}\.\d{1,2}/.test(version) ? `20${version}` : version;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}

export type DownloadEvent =
  | { event: 'Started'; data?: { contentLength?: number | null } }
  | { event: 'Progress'; data?: { chunkLength?: number } }
  | { event: string; data?: unknown };

/** Folds one download event into the counts and answers the status text to show. */
export function applyDownloadEvent(progress: DownloadProgress, e: DownloadEvent): string {
  if (e.event === 'Started') {
    const length = (e.data as { contentLength?: number | null } | undefined)?.contentLength;
    progress.downloaded = 0;
    progress.total = typeof length === 'number' && length > 0 ? length : null;
    return 'Downloading update...';
  }
  if (e.event === 'Progress') {
    progress.downloaded += Number((e.data as { chunkLength?: number } | undefined)?.chunkLength ?? 0);
    if (progress.total) {
      const percent = Math.min(100, Math.round((progress.downloaded / progress.total) * 100));
      return `Downloading update ${percent}%...`;
    }
    return 'Downloading update...';
  }
  return 'Installing update...';
}
