// A browser book as a portable zip of its files, and a zip read back into a new book.
import { inflateSync, strFromU8, strToU8, zipSync } from 'fflate';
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

// Text as written, a byte-order mark included; bytes that are not UTF-8 are refused, not replaced.
const decoder = new TextDecoder('utf-8', { ignoreBOM: true, fatal: true });

/** Past this many entries an archive without a ZIP64 record counts them wrongly. */
export const MAX_ZIP_ENTRIES = 65_535;

const NOT_A_ZIP = 'This file is not a readable zip archive.';
const damaged = (name: string, what: string) => new Error(`This zip is damaged and cannot be read: ${name} ${what}.`);

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

export function crc32(data: Uint8Array): number {
  let c = 0xffffffff;
  for (let i = 0; i < data.length; i++) c = CRC_TABLE[(c ^ data[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

interface DirectoryEntry {
  name: string;
  method: number;
  crc: number;
  packedSize: number;
  size: number;
  offset: number;
}

/** The central directory, every entry of it: the one record that says what each file holds. */
function readDirectory(bytes: Uint8Array): DirectoryEntry[] {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const u16 = (at: number) => view.getUint16(at, true);
  const u32 = (at: number) => view.getUint32(at, true);
  const u64 = (at: number) => u32(at) + u32(at + 4) * 2 ** 32;
  let end = bytes.length - 22;
  while (end >= 0 && u32(end) !== 0x06054b50) end--;
  if (end < 0 || bytes.length - end > 22 + 0xffff) throw new Error(NOT_A_ZIP);
  let at = u32(end + 16);
  if (at === 0xffffffff && end >= 20 && u32(end - 20) === 0x07064b50) {
    const zip64 = u64(end - 12);
    if (zip64 + 56 > bytes.length || u32(zip64) !== 0x06064b50) throw new Error(NOT_A_ZIP);
    at = u64(zip64 + 48);
  }
  const entries: DirectoryEntry[] = [];
  // Walked to its end rather than counted: the count in the end record wraps at 65,536.
  while (at + 46 <= bytes.length && u32(at) === 0x02014b50) {
    const nameLength = u16(at + 28);
    const extraLength = u16(at + 30);
    const next = at + 46 + nameLength + extraLength + u16(at + 32);
    if (next > bytes.length) throw new Error(NOT_A_ZIP);
    const utf8 = (u16(at + 8) & 0x800) !== 0;
    const entry: DirectoryEntry = {
      name: strFromU8(bytes.subarray(at + 46, at + 46 + nameLength), !utf8),
      method: u16(at + 10),
      crc: u32(at + 16),
      packedSize: u32(at + 20),
      size: u32(at + 24),
      offset: u32(at + 42)
    };
    // ZIP64 sizes and offset, in that order, for the fields that overflowed.
    for (let x = at + 46 + nameLength; x + 4 <= at + 46 + nameLength + extraLength; ) {
      const id = u16(x);
      const length = u16(x + 2);
      if (id === 1) {
        let field = x + 4;
        if (entry.size === 0xffffffff) (entry.size = u64(field)), (field += 8);
        if (entry.packedSize === 0xffffffff) (entry.packedSize = u64(field)), (field += 8);
        if (entry.offset === 0xffffffff) entry.offset = u64(field);
      }
      x += 4 + length;
    }
    entries.push(entry);
    at = next;
  }
  if (entries.length === 0 && u16(end + 10) !== 0) throw new Error(NOT_A_ZIP);
  return entries;
}

/** The bytes of one entry, checked against its size and CRC-32 in the directory. */
function unpack(bytes: Uint8Array, entry: DirectoryEntry): Uint8Array {
  const at = entry.offset;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (at + 30 > bytes.length || view.getUint32(at, true) !== 0x04034b50) throw damaged(entry.name, 'has no file where the directory places it');
  const start = at + 30 + view.getUint16(at + 26, true) + view.getUint16(at + 28, true);
  if (start + entry.packedSize > bytes.length) throw damaged(entry.name, 'is cut short');
  const packed = bytes.subarray(start, start + entry.packedSize);
  let data: Uint8Array;
  if (entry.method === 0) data = packed;
  else if (entry.method === 8) {
    try {
      data = inflateSync(packed);
    } catch {
      throw damaged(entry.name, 'does not unpack');
    }
  } else throw new Error(`This zip cannot be imported: ${entry.name} is packed in a way the browser cannot read.`);
  if (data.length !== entry.size) throw damaged(entry.name, 'does not unpack to the size its directory records');
  if (crc32(data) !== entry.crc) throw damaged(entry.name, 'does not match its checksum');
  return data;
}

const listed = (names: string[]) => (names.length > 3 ? `${names.slice(0, 3).join(', ')} and ${names.length - 3} more` : names.join(', '));

/** The kept files of a zip; refuses one without a book file, a damaged one, and one whose kept files do not all survive. */
export function readBookZip(bytes: Uint8Array): Record<string, string> {
  let directory: DirectoryEntry[];
  try {
    directory = readDirectory(bytes);
  } catch (e) {
    if (e instanceof Error && e.message.startsWith('This ')) throw e;
    throw new Error(NOT_A_ZIP);
  }
  if (directory.length > MAX_ZIP_ENTRIES)
    throw new Error(`This zip holds ${directory.length.toLocaleString('en-US')} entries, more than the browser can import (${MAX_ZIP_ENTRIES.toLocaleString('en-US')}).`);
  const kept = new Map<string, DirectoryEntry[]>();
  let declared = 0;
  for (const entry of directory) {
    const path = keptEntryPath(entry.name);
    if (path === null) continue;
    declared += entry.size;
    if (declared > MAX_IMPORT_BYTES) throw new Error('This zip is too large to import into the browser.');
    kept.set(path, [...(kept.get(path) ?? []), entry]);
  }
  const clashes = [...kept].filter(([, entries]) => entries.length > 1);
  if (clashes.length > 0) {
    const [path, entries] = clashes[0];
    throw new Error(`This zip cannot be imported: ${listed(entries.map((e) => JSON.stringify(e.name)))} all stand for ${path}.`);
  }
  const files: Record<string, string> = {};
  const notText: string[] = [];
  for (const [path, [entry]] of kept) {
    const data = unpack(bytes, entry);
    try {
      // A NUL is never Markdown: UTF-16 text of plain letters is valid UTF-8 otherwise.
      if (data.includes(0)) throw new Error();
      files[path] = decoder.decode(data);
    } catch {
      notText.push(path);
    }
  }
  if (notText.length > 0)
    throw new Error(`This zip cannot be imported: ${listed(notText)} ${notText.length === 1 ? 'is' : 'are'} not UTF-8 text. Save ${notText.length === 1 ? 'it' : 'them'} as UTF-8 and import again.`);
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
  try {
    return await addProject(title, files);
  } catch (e) {
    throw new Error(storageRefusal(e, files));
  }
}

/** The browser's refusal of a book too large for one stored value, in the app's words. */
export function storageRefusal(e: unknown, files: Record<string, string>): string {
  const name = e && typeof e === 'object' ? String((e as { name?: unknown }).name ?? '') : '';
  const message = e instanceof Error ? e.message : String(e);
  if (name !== 'DataError' && name !== 'QuotaExceededError' && !/too large|quota/i.test(message)) return message;
  const [largest] = Object.entries(files).sort((a, b) => b[1].length - a[1].length);
  const mb = (n: number) => (n / (1024 * 1024)).toFixed(1);
  const total = Object.values(files).reduce((sum, text) => sum + text.length, 0);
  return `The browser's storage cannot hold this book (${mb(total)} MB; its largest file, ${largest[0]}, is ${mb(largest[1].length)} MB). Nothing was imported.`;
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
