import 'fake-indexeddb/auto';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';
import { strToU8, unzipSync, zipSync } from 'fflate';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { addProject, countProjects, loadProject } from './store';
import { crc32, exportBookZip, importBookZip, keptEntryPath, readBookZip, zipFileName } from './zip';

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

describe('the entries an import keeps', () => {
  it.each([
    ['book.md', 'book.md'],
    ['/manuscript\\act-1/./chapter-1.MD', 'manuscript/act-1/chapter-1.MD'],
    ['notes/idea.markdown', 'notes/idea.markdown'],
    ['notes/idea.mdown', 'notes/idea.mdown'],
    ['codex/characters/mara.mdx', 'codex/characters/mara.mdx'],
    ['.folionest/settings.json', '.folionest/settings.json'],
    ['.folionest/other.json', null],
    ['assets/cover.png', null],
    ['manuscript/', null],
    ['../outside.md', null],
    ['notes/../../outside.md', null],
    ['.git/notes.md', null],
    ['.obsidian/workspace.md', null],
    ['notes/.git/ok.md', 'notes/.git/ok.md']
  ])('%s is kept as %s', (name, kept) => {
    expect(keptEntryPath(name)).toBe(kept);
  });
});

describe('zips', () => {
  it('name the export after the title', () => {
    expect(zipFileName('The "Salt" Gate!')).toBe('the-salt-gate.folionest.zip');
    expect(zipFileName('')).toBe('untitled-book.folionest.zip');
  });

  it('carry every file of a book out and back in as a new book', async () => {
    const files = {
      'book.md': '---\ntitle: Salt Gate\n---\n\n# Salt Gate\n',
      '.folionest/settings.json': '{"theme":"x"}\n',
      'manuscript/chapter-1.md': '\uFEFF# Één\r\nThe tide — 🌊.\r\n',
      'notes/note-1.md': 'Note'
    };
    const book = await addProject('Salt Gate', files);
    const { fileName, bytes } = await exportBookZip(book.id);
    expect(fileName).toBe('salt-gate.folionest.zip');
    const entries = unzipSync(bytes);
    expect(Object.keys(entries).sort()).toEqual(Object.keys(files).sort());
    expect(new TextDecoder('utf-8', { ignoreBOM: true }).decode(entries['manuscript/chapter-1.md'])).toBe(files['manuscript/chapter-1.md']);

    const copy = await importBookZip(bytes);
    expect(copy.id).toBe('browser://books/salt-gate-2');
    expect(copy.title).toBe('Salt Gate');
    expect((await loadProject(copy.id)).files).toEqual(files);
  });

  it('import a crafted zip without what the book does not keep', async () => {
    const crafted = zipSync({
      'book.md': strToU8('# Harbour Lights\n'),
      'manuscript/chapter-1.md': strToU8('One'),
      'assets/cover.png': new Uint8Array([137, 80, 78, 71]),
      '.git/config.md': strToU8('x'),
      'notes/../../escape.md': strToU8('x'),
      'manuscript/': new Uint8Array()
    });
    const imported = await importBookZip(crafted);
    expect(imported).toMatchObject({ id: 'browser://books/harbour-lights', title: 'Harbour Lights' });
    expect(Object.keys(imported.files).sort()).toEqual(['.folionest/settings.json', 'book.md', 'manuscript/chapter-1.md']);

    const untitled = await importBookZip(zipSync({ 'book.md': strToU8('No title at all.') }));
    expect(untitled.title).toBe('Imported Book');
  });

  it.each([
    ['a zip without book.md', () => zipSync({ 'manuscript/chapter-1.md': strToU8('x'), 'other/book.md': strToU8('x') }), 'Imported projects must include book.md.'],
    ['a file that is no zip', () => strToU8('plain text'), 'This file is not a readable zip archive.']
  ])('refuse %s', (_name, make, sentence) => {
    expect(() => readBookZip(make())).toThrow(sentence);
  });
});

/** A zip of stored entries written byte by byte, so a test can make what no zip writer would. */
function storedZip(entries: [name: string | Uint8Array, data: Uint8Array][], utf8Names = true): Uint8Array {
  const parts: Uint8Array[] = [];
  const directory: Uint8Array[] = [];
  let offset = 0;
  for (const [name, data] of entries) {
    const nameBytes = typeof name === 'string' ? strToU8(name) : name;
    const flags = utf8Names ? 0x800 : 0;
    const local = new Uint8Array(30 + nameBytes.length);
    const lv = new DataView(local.buffer);
    lv.setUint32(0, 0x04034b50, true);
    lv.setUint16(6, flags, true);
    lv.setUint32(14, crc32(data), true);
    lv.setUint32(18, data.length, true);
    lv.setUint32(22, data.length, true);
    lv.setUint16(26, nameBytes.length, true);
    local.set(nameBytes, 30);
    const central = new Uint8Array(46 + nameBytes.length);
    const cv = new DataView(central.buffer);
    cv.setUint32(0, 0x02014b50, true);
    cv.setUint16(8, flags, true);
    cv.setUint32(16, crc32(data), true);
    cv.setUint32(20, data.length, true);
    cv.setUint32(24, data.length, true);
    cv.setUint16(28, nameBytes.length, true);
    cv.setUint32(42, offset, true);
    central.set(nameBytes, 46);
    parts.push(local, data);
    directory.push(central);
    offset += local.length + data.length;
  }
  const directorySize = directory.reduce((n, d) => n + d.length, 0);
  const end = new Uint8Array(22);
  const ev = new DataView(end.buffer);
  ev.setUint32(0, 0x06054b50, true);
  // The 16-bit counts wrap, as a writer without ZIP64 leaves them.
  ev.setUint16(8, entries.length & 0xffff, true);
  ev.setUint16(10, entries.length & 0xffff, true);
  ev.setUint32(12, directorySize, true);
  ev.setUint32(16, offset, true);
  const out = new Uint8Array(offset + directorySize + 22);
  let at = 0;
  for (const part of [...parts, ...directory, end]) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

const book = strToU8('# Harbour Lights\n');
const chapter = 'The lamp-keeper counted the ships twice, once for the harbour and once for herself.\n';

describe('damaged zips', () => {
  it.each([
    ['deflated', () => zipSync({ 'book.md': book, 'manuscript/chapter-1.md': strToU8(chapter) }, { level: 6 })],
    ['stored', () => storedZip([['book.md', book], ['manuscript/chapter-1.md', strToU8(chapter)]])]
  ])('never import a garbled chapter, whichever byte of a %s zip is flipped', (_kind, make) => {
    const good = make();
    const original = readBookZip(good);
    let refused = 0;
    for (let i = 0; i < good.length; i++) {
      const bad = good.slice();
      bad[i] ^= 0x01;
      let files: Record<string, string>;
      try {
        files = readBookZip(bad);
      } catch (e) {
        expect((e as Error).message).toMatch(/^(This zip|This file is not|Imported projects)/);
        refused++;
        continue;
      }
      // A flip the checks pass is one in a field that carries no text (a date, a local copy of a
      // name) or one in a name: every text kept is one of the zip's texts, byte for byte.
      for (const text of Object.values(files)) expect(Object.values(original), `byte ${i}`).toContain(text);
    }
    expect(refused).toBeGreaterThan(good.length / 3);
  }, 30_000); // a few hundred reads: seconds when the suite shares two cores with the C++ tests

  it.each([
    ['checksum', (z: Uint8Array) => new DataView(z.buffer).setUint32(z.length - 22 - 46 - 23 + 16, 0, true), 'does not match its checksum'],
    ['size', (z: Uint8Array) => new DataView(z.buffer).setUint32(z.length - 22 - 46 - 23 + 24, 5, true), 'does not unpack to the size its directory records']
  ])('name the entry whose %s is wrong', (_what, spoil, words) => {
    const zip = storedZip([['book.md', book], ['manuscript/chapter-1.md', strToU8(chapter)]]);
    spoil(zip);
    expect(() => readBookZip(zip)).toThrow(`This zip is damaged and cannot be read: manuscript/chapter-1.md ${words}.`);
  });

  it('store nothing of a refused zip', async () => {
    const zip = zipSync({ 'book.md': book, 'manuscript/chapter-1.md': strToU8(chapter) });
    zip[40] ^= 0xff; // inside book.md's packed bytes
    await expect(importBookZip(zip)).rejects.toThrow(/^This zip is damaged and cannot be read: book\.md /);
    expect(await countProjects()).toBe(0);
  });
});

describe('what an import cannot keep is refused by name', () => {
  const latin1 = new Uint8Array([0x43, 0x61, 0x66, 0xe9, 0x0a]); // "Café" in Latin-1
  const utf16le = new Uint8Array([0xff, 0xfe, 0x48, 0x00, 0x69, 0x00]);
  const utf16leBare = new Uint8Array([0x48, 0x00, 0x69, 0x00]);
  const utf16be = new Uint8Array([0xfe, 0xff, 0x00, 0x48, 0x00, 0x69]);
  it.each([
    ['two spellings of one path', [['a//b.md', 'x'], ['a\\b.md', 'y']], 'This zip cannot be imported: "a//b.md", "a\\\\b.md" all stand for a/b.md.'],
    ['a dotted path and its plain one', [['./notes/n.md', 'x'], ['notes/n.md', 'y']], 'This zip cannot be imported: "./notes/n.md", "notes/n.md" all stand for notes/n.md.'],
    ['one name twice', [['notes/n.md', 'x'], ['notes/n.md', 'y']], 'This zip cannot be imported: "notes/n.md", "notes/n.md" all stand for notes/n.md.'],
    ['a Latin-1 chapter', [['manuscript/c.md', latin1]], 'This zip cannot be imported: manuscript/c.md is not UTF-8 text. Save it as UTF-8 and import again.'],
    ['UTF-16 chapters', [['manuscript/le.md', utf16le], ['manuscript/bare.md', utf16leBare], ['notes/be.md', utf16be]],
      'This zip cannot be imported: manuscript/le.md, manuscript/bare.md, notes/be.md are not UTF-8 text. Save them as UTF-8 and import again.']
  ] as [string, [string, string | Uint8Array][], string][])('%s', (_name, entries, sentence) => {
    const zip = storedZip([['book.md', book], ...entries.map(([n, d]) => [n, typeof d === 'string' ? strToU8(d) : d] as [string, Uint8Array])]);
    expect(() => readBookZip(zip)).toThrow(sentence);
  });

  it('keeps a UTF-8 chapter with its byte-order mark, and ignores duplicates among files it drops anyway', () => {
    const files = readBookZip(storedZip([['book.md', book], ['c.md', strToU8('\uFEFFÉ')], ['x.png', latin1], ['x.png', latin1]]));
    expect(files['c.md']).toBe('\uFEFFÉ');
  });

  it('refuses a zip of 65,536 entries whose end record counts them as none, and reads one of 65,535', () => {
    const many = (n: number) =>
      storedZip([['book.md', book], ...Array.from({ length: n - 1 }, (_, i) => [`notes/n-${i}.md`, strToU8('.')] as [string, Uint8Array])]);
    expect(() => readBookZip(many(65_536))).toThrow('This zip holds 65,536 entries, more than the browser can import (65,535).');
    expect(Object.keys(readBookZip(many(65_535)))).toHaveLength(65_535);
  }, 60_000);
});

describe("the browser storage's refusal", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['DataError', 'Failed to execute \'add\' on \'IDBObjectStore\': The serialized keys and/or value are too large (size=140000000 bytes, max=133169152 bytes).'],
    ['QuotaExceededError', 'The quota has been exceeded.']
  ])('of a %s is said in the app\'s words, and nothing is stored', async (name, message) => {
    vi.spyOn(IDBObjectStore.prototype, 'add').mockImplementation(() => {
      throw new DOMException(message, name);
    });
    const zip = zipSync({ 'book.md': book, 'manuscript/long.md': strToU8('word '.repeat(300_000)) });
    await expect(importBookZip(zip)).rejects.toThrow(
      "The browser's storage cannot hold this book (1.4 MB; its largest file, manuscript/long.md, is 1.4 MB). Nothing was imported."
    );
    vi.restoreAllMocks();
    expect(await countProjects()).toBe(0);
  });
});
