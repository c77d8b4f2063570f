import { describe, expect, it } from 'vitest';
import { archiveFileName, confirmationState, exportedMessage, exportProblem, operationId, progressPercent, progressText, readProgress, renameForEncryption, type ArchiveProgress } from './archive';

describe('archive names', () => {
  it.each([
    ['My Book', false, 'my-book.folionest-book'],
    ['My Book', true, 'my-book.encrypted.folionest-book'],
    ['', false, 'untitled-book.folionest-book'],
    ["Salt & the Sea's Road", false, 'salt-the-seas-road.folionest-book']
  ])('%j, encrypted %s: %s', (title, encrypted, name) => {
    expect(archiveFileName(title, encrypted)).toBe(name);
  });

  it.each([
    ['/home/w/my-book.folionest-book', true, '/home/w/my-book.encrypted.folionest-book'],
    ['/home/w/my-book.encrypted.folionest-book', false, '/home/w/my-book.folionest-book'],
    ['/home/w/backup.folionest-book', true, '/home/w/backup.folionest-book'],
    ['', true, '']
  ])('turning encryption to %s renames %s only when it has the proposed name', (destination, encrypted, renamed) => {
    expect(renameForEncryption(destination, 'My Book', encrypted)).toBe(renamed);
  });
});

describe('the word after an export', () => {
  it.each([
    ['/home/w/Backups/my-book.folionest-book', [], 'Exported My Book as my-book.folionest-book in /home/w/Backups.'],
    ['C:\\Users\\w\\my-book.folionest-book', [], 'Exported My Book as my-book.folionest-book in C:\\Users\\w.'],
    ['/my-book.folionest-book', [], 'Exported My Book as my-book.folionest-book in /.'],
    [
      '/home/w/my-book.folionest-book',
      ['manuscript/linked.md', 'assets/pipe'],
      'Exported My Book as my-book.folionest-book in /home/w. The archive leaves out links and other special files: manuscript/linked.md, assets/pipe.'
    ]
  ])('%s, leaving out %j', (path, leftOut, text) => {
    expect(exportedMessage('My Book', path, leftOut)).toBe(text);
  });
});

describe('export rules', () => {
  const base = { destination: '/home/w/a.folionest-book', encrypt: true, passphrase: 'twelve chars', confirmation: 'twelve chars' };
  it.each([
    ['no destination', { destination: '' }, 'Choose where to save the book export.'],
    ['plain export', { encrypt: false, passphrase: '' }, ''],
    ['no passphrase', { passphrase: '', confirmation: '' }, 'Enter a passphrase for the encrypted export.'],
    ['no confirmation', { confirmation: '' }, 'Confirm the export passphrase.'],
    ['different texts', { confirmation: 'twelve chars ' }, 'Passphrases do not match.'],
    ['11 characters', { passphrase: 'eleven char', confirmation: 'eleven char' }, 'Use a passphrase of at least 12 characters.'],
    ['12 characters', {}, ''],
    ['untrimmed spaces count', { passphrase: '   spaced   ', confirmation: '   spaced   ' }, '']
  ])('%s', (_n, change, problem) => {
    expect(exportProblem({ ...base, ...change })).toBe(problem);
  });

  it.each([
    ['', '', 'neutral'],
    ['abc', 'abc', 'match'],
    ['abc', 'ab', 'mismatch'],
    ['', 'x', 'mismatch']
  ])('confirmation of %j by %j is %s', (passphrase, confirmation, state) => {
    expect(confirmationState(passphrase, confirmation)).toBe(state);
  });

  it('makes operation ids with and without a UUID source', () => {
    expect(operationId('book-export', { randomUUID: () => '1-2-3-4-5' } as unknown as Crypto)).toBe('book-export-1-2-3-4-5');
    expect(operationId('book-import', null)).toMatch(/^book-import-\d+-[0-9a-f]+$/);
  });
});

describe('progress', () => {
  const p = (change: Partial<ArchiveProgress>): ArchiveProgress => ({
    operationId: 'op', stage: 'writing', message: 'Writing files...', filesDone: 0, totalFiles: 0, bytesDone: 0, totalBytes: 0, ...change
  });
  it.each([
    ['bytes first', { bytesDone: 50, totalBytes: 200, filesDone: 9, totalFiles: 10 }, 25, '9 of 10 files'],
    ['files without bytes', { filesDone: 1, totalFiles: 3 }, 33, '1 of 3 files'],
    ['nothing counted yet', {}, 5, 'Writing files...'],
    ['done without counts', { stage: 'done', message: 'Done' }, 100, 'Done'],
    ['more done than total', { bytesDone: 300, totalBytes: 200 }, 100, 'Writing files...']
  ])('%s', (_n, change, percent, text) => {
    expect(progressPercent(p(change))).toBe(percent);
    expect(progressText(p(change))).toBe(text);
  });

  it('reads an event payload and refuses what is not one', () => {
    expect(readProgress({ operationId: 'x', stage: 'done', filesDone: 2, totalFiles: '3' })).toEqual(p({ operationId: 'x', stage: 'done', message: '', filesDone: 2 }));
    expect(readProgress(null)).toBeNull();
    expect(readProgress({ stage: 'done' })).toBeNull();
  });
});
