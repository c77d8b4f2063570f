// A browser book as a portable zip of its files, and a zip read back into a new book.
import { strToU8, unzipSync, zipSync, type UnzipFileInfo } from 'fflate';
import { isNative } from '../common/bridge';
import { slugify } from '../library/wizard';
import { SETTINGS_PATH } from './books';
import { hasParentSegment, isMarkdownFile, normalizePath, ownTitle } from './files';
import { addProject, loadProject, type BrowserProject } from './store';

export const ZIP_TYPE = 'application/zip';
export const ZIP_ACCEPT = '.zip,.folionest.zip,application/zip';
/** What a zip may unpack to at most; a book of War and Peace's size is under 4 MiB. */
export const MAX_IMPORT_BYTES = 256 * 1024 * 1024;

export function zipFileName(title: string): string {
  return `${slugify(title)}.folionest.zip`;
}

export function bookZip(files: Record<string, string>): Uint8Array {
  const entries: Record<string, Uint8Array> = {};
  for (const [path, text] of Object.entries(files)) entries[path] = strToU8(text);
  return zipSync(entries, { level: 6 });
}

/** The path an entry is kept under, or null when the import leaves it out. */
export function keptEntryPath(name: string): string | null {
  if (name.endsWith('/') || name.endsWith('\\')) return null;
  const path = normalizePath(name);
  if (!path || hasParentSegment(path)) return null;
  if (path.startsWith('.obsidian/') || path.startsWith('.git/')) return null;
  return isMarkdownFile(path) || path === SETTINGS_PATH ? path : null;
}

// Text as written, a byte-order mark included.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true });

/** The kept files of a zip; refuses one without a book file. */
export function readBookZip(bytes: Uint8Array): Record<string, string> {
  let declared = 0;
  let unpacked: Record<string, Uint8Array>;
  try {
    unpacked = unzipSync(bytes, {
      filter: (file: UnzipFileInfo) => {
        if (keptEntryPath(file.name) === null) return false;
        declared += file.originalSize;
        if (declared > MAX_IMPORT_BYTES) throw new Error('This zip is too large to import into the browser.');
        return true;
      }
    });
  } catch (e) {
    if (e instanceof Error && e.message.startsWith('This zip')) throw e;
    throw new Error('This file is not a readable zip archive.');
  }
  const files: Record<string, string> = {};
  for (const [name, data] of Object.entries(unpacked)) {
    const path = keptEntryPath(name);
    if (path) files[path] = decoder.decode(data);
  }
  if (files['book.md'] === undefined) throw new Error('Imported projects must include book.md.');
  return files;
}

export async function exportBookZip(id: string): Promise<{ fileName: string; bytes: Uint8Array }> {
  const project = await loadProject(id);
  return { fileName: zipFileName(project.title), bytes: bookZip(project.files) };
}

export async function importBookZip(bytes: Uint8Array): Promise<BrowserProject> {
  const files = readBookZip(bytes);
  const title = ownTitle('book.md', files['book.md']) || 'Imported Book';
  return addProject(title, files);
}

/** Hands the bytes to the browser as a download. */
export function offerDownload(fileName: string, bytes: Uint8Array) {
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: ZIP_TYPE }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  document.body.append(link);
  link.click();
  link.remove();
  // Revoked later: the download reads the blob after the click has returned.
  setTimeout(() => URL.revokeObjectURL(url), 30_000);
}

/** The zip the writer picks, or null when the chooser is closed without one. */
export function chooseZipFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = ZIP_ACCEPT;
    input.style.display = 'none';
    const done = (file: File | null) => {
      input.remove();
      resolve(file);
    };
    input.addEventListener('change', () => done(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => done(null), { once: true });
    document.body.append(input);
    input.click();
  });
}

// ---- the flows behind "Export current book" and "Import book" ---------------------

/** Saves the pending edit, then offers the book as a download. */
export async function downloadBookZip(id: string, flushPendingSave: () => Promise<boolean>): Promise<void> {
  if (isNative()) throw new Error('Browser export is only available in browser mode.');
  // A failed save has put its sentence in the status line already.
  if (!(await flushPendingSave())) return;
  const { fileName, bytes } = await exportBookZip(id);
  offerDownload(fileName, bytes);
}

/** The chosen zip as a new book, or null when the chooser was closed. */
export async function importChosenZip(): Promise<BrowserProject | null> {
  if (isNative()) throw new Error('Browser import is only available in browser mode.');
  const file = await chooseZipFile();
  if (!file) return null;
  return importBookZip(new Uint8Array(await file.arrayBuffer()));
}
