// Book archives: their file names, the passphrase rules and the progress the back end reports.
import { slugify } from '../library/wizard';

export const ARCHIVE_EXTENSION = 'folionest-book';
export const NEEDS_PASSPHRASE = 'FOLIONEST_ENCRYPTED_EXPORT_REQUIRES_PASSPHRASE';
export const MIN_PASSPHRASE = 12;

export interface ArchiveProgress {
  operationId: string;
  stage: string;
  message: string;
  filesDone: number;
  totalFiles: number;
  bytesDone: number;
  totalBytes: number;
}

export interface BookArchiveImportPreview {
  archiveRoot: string;
  destinationParentPath: string;
  preferredDestinationPath: string;
  copyDestinationPath: string;
  existingDestination: boolean;
}

/** "my-book.folionest-book", or "my-book.encrypted.folionest-book". */
export function archiveFileName(title: string, encrypted: boolean): string {
  return `${slugify(title)}${encrypted ? '.encrypted' : ''}.${ARCHIVE_EXTENSION}`;
}

/** A chosen destination named for the old setting takes the name for the new one; any other stays. */
export function renameForEncryption(destination: string, title: string, encrypted: boolean): string {
  const old = archiveFileName(title, !encrypted);
  if (!destination || !destination.endsWith(old)) return destination;
  return destination.slice(0, destination.length - old.length) + archiveFileName(title, encrypted);
}

/**
 * The status line after an export: the archive's name and folder and, since links are not carried
 * (a linked chapter may live outside the book), which were left out.
 */
export function exportedMessage(title: string, archivePath: string, leftOut: string[]): string {
  const cut = Math.max(archivePath.lastIndexOf('/'), archivePath.lastIndexOf('\\'));
  const name = archivePath.slice(cut + 1);
  const folder = cut > 0 ? archivePath.slice(0, cut) : cut === 0 ? '/' : '';
  let text = `Exported ${title} as ${name}${folder ? ` in ${folder}` : ''}.`;
  if (leftOut.length > 0) text += ` The archive leaves out links and other special files: ${leftOut.join(', ')}.`;
  return text;
}

export interface ExportFields {
  destination: string;
  encrypt: boolean;
  passphrase: string;
  confirmation: string;
}

/** The first rule the export fields break, or "" when it may start. The passphrase is taken as typed. */
export function exportProblem(f: ExportFields): string {
  if (!f.destination) return 'Choose where to save the book export.';
  if (!f.encrypt) return '';
  if (!f.passphrase) return 'Enter a passphrase for the encrypted export.';
  if (!f.confirmation) return 'Confirm the export passphrase.';
  if (f.passphrase !== f.confirmation) return 'Passphrases do not match.';
  if ([...f.passphrase].length < MIN_PASSPHRASE) return `Use a passphrase of at least ${MIN_PASSPHRASE} characters.`;
  return '';
}

/** The confirmation field's colour: nothing typed, the same text, or a mismatch. */
export function confirmationState(passphrase: string, confirmation: string): 'neutral' | 'match' | 'mismatch' {
  if (!passphrase && !confirmation) return 'neutral';
  return confirmation === passphrase ? 'match' : 'mismatch';
}

/** An id the progress events of one export or import carry. */
export function operationId(prefix: 'book-export' | 'book-import', random: Pick<Crypto, 'randomUUID'> | null = globalThis.crypto ?? null): string {
  if (random && typeof random.randomUUID === 'function') return `${prefix}-${random.randomUUID()}`;
  return `${prefix}-${Date.now()}-${Math.random().toString(16).slice(2)}`;
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** A progress event's payload, or null when it is not one. */
export function readProgress(payload: unknown): ArchiveProgress | null {
  if (!payload || typeof payload !== 'object') return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.operationId !== 'string') return null;
  return {
    operationId: p.operationId,
    stage: typeof p.stage === 'string' ? p.stage : '',
    message: typeof p.message === 'string' ? p.message : '',
    filesDone: count(p.filesDone),
    totalFiles: count(p.totalFiles),
    bytesDone: count(p.bytesDone),
    totalBytes: count(p.totalBytes)
  };
}

/** Bytes when their total is known, else files, else 100 when done and 5 before. */
export function progressPercent(p: ArchiveProgress): number {
  let v: number;
  if (p.totalBytes > 0) v = (p.bytesDone / p.totalBytes) * 100;
  else if (p.totalFiles > 0) v = (p.filesDone / p.totalFiles) * 100;
  else v = p.stage === 'done' ? 100 : 5;
  return Math.min(100, Math.max(0, Math.round(v)));
}

export function progressText(p: ArchiveProgress): string {
  return p.totalFiles > 0 ? `${p.filesDone} of ${p.totalFiles} files` : p.message;
}

export function startProgress(id: string, stage: string, message: string): ArchiveProgress {
  return { operationId: id, stage, message, filesDone: 0, totalFiles: 0, bytesDone: 0, totalBytes: 0 };
}
