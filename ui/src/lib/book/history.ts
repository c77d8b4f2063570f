// The book's snapshot history as the Version Control tab shows it.
import { countLabel } from '../common/text';

export interface BookChangedFile {
  status: 'added' | 'changed' | 'deleted' | 'renamed' | string;
  path: string;
  previousPath?: string | null;
  label?: string;
}

export interface BookSnapshotSummary {
  id: string;
  shortId: string;
  message: string;
  authorName: string;
  timestamp: string;
  changedFileCount: number | null;
}

export interface BookVersionControlStatus {
  gitAvailable: boolean;
  enabled: boolean;
  canRemoveHistory: boolean;
  clean: boolean;
  changedFiles: BookChangedFile[];
  snapshots: BookSnapshotSummary[];
  currentSnapshotId: string | null;
  message: string;
}

export type HeaderTone = 'error' | 'captured' | 'pending' | 'neutral';

export interface HistoryHeader {
  tone: HeaderTone;
  title: string;
  sentence: string;
  /** "3 changed items", or "" when no badge is shown. */
  badge: string;
}

export interface HeaderInput {
  status: BookVersionControlStatus | null;
  error: string;
  checking: boolean;
  summaryDirty: boolean;
}

/** Enabled, clean, and no unsaved summary edit. */
export function everythingCaptured(status: BookVersionControlStatus | null, summaryDirty: boolean): boolean {
  return !!status && status.enabled && status.clean && !summaryDirty;
}

/** Remove History is offered for a history the program may remove that holds a snapshot: never for one still empty. */
export function offersRemoval(status: BookVersionControlStatus | null): boolean {
  return !!status && status.enabled && status.canRemoveHistory && !!status.currentSnapshotId;
}

/** The changed files, and the summary form when it has edits. */
export function changedCount(status: BookVersionControlStatus | null, summaryDirty: boolean): number {
  return (status?.changedFiles.length ?? 0) + (summaryDirty ? 1 : 0);
}

export function historyHeader({ status, error, checking, summaryDirty }: HeaderInput): HistoryHeader {
  const firstLoad = checking && !status;
  const enabled = !!status?.enabled;
  const captured = everythingCaptured(status, summaryDirty);
  const tone: HeaderTone = error ? 'error' : enabled ? (captured ? 'captured' : 'pending') : 'neutral';
  const title = firstLoad ? 'Checking snapshots' : enabled ? (captured ? 'Everything is captured' : 'New snapshot recommended') : 'No snapshots yet';
  let sentence: string;
  if (error) sentence = error;
  else if (firstLoad) sentence = "Looking at this book's snapshot state.";
  else if (enabled && summaryDirty) {
    sentence = 'The open book summary has unsaved edits. They will be saved before the snapshot.';
    if (!status!.clean && status!.message) sentence += ` ${status!.message}`;
  } else sentence = status?.message || "Check this book's snapshot status.";
  const badge = enabled && !captured ? countLabel(changedCount(status, summaryDirty), 'changed item') : '';
  return { tone, title, sentence, badge };
}

const GROUPS = [
  ['added', 'Added'],
  ['changed', 'Changed'],
  ['deleted', 'Deleted'],
  ['renamed', 'Renamed']
] as const;

/** The changed files by kind, in the order Added, Changed, Deleted, Renamed; empty groups left out. */
export function changedGroups(files: BookChangedFile[]): { label: string; lines: string[] }[] {
  return GROUPS.map(([status, label]) => ({
    label,
    lines: files
      .filter((f) => f.status === status)
      .map((f) => (status === 'renamed' && f.previousPath ? `${f.previousPath} -> ${f.path}` : f.path))
  })).filter((g) => g.lines.length > 0);
}

/** The snapshot's time in the writer's locale (medium date, short time); the raw text when unreadable. */
export function snapshotTime(timestamp: string, locale?: string): string {
  const t = new Date(timestamp);
  if (!timestamp || Number.isNaN(t.getTime())) return timestamp;
  return new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeStyle: 'short' }).format(t);
}

/** The line under a snapshot's message: its time, its short id and, when known, its file count. */
export function snapshotLine(s: BookSnapshotSummary, locale?: string): string {
  const base = `${snapshotTime(s.timestamp, locale)} · ${s.shortId}`;
  return s.changedFileCount ? `${base} · ${countLabel(s.changedFileCount, 'file')}` : base;
}
