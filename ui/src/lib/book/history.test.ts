import { describe, expect, it } from 'vitest';
import { changedGroups, historyHeader, offersRemoval, snapshotLine, snapshotTime, type BookVersionControlStatus, type HeaderInput } from './history';

const status = (change: Partial<BookVersionControlStatus> = {}): BookVersionControlStatus => ({
  gitAvailable: true, enabled: true, canRemoveHistory: true, clean: true, changedFiles: [], snapshots: [], currentSnapshotId: null,
  message: 'All book files are captured.', ...change
});
const two = [{ status: 'changed', path: 'book.md' }, { status: 'added', path: 'notes/a.md' }];

describe('the header of the Version Control tab', () => {
  it.each([
    ['the first load', { status: null, checking: true }, 'neutral', 'Checking snapshots', "Looking at this book's snapshot state.", ''],
    ['no history', { status: status({ enabled: false, clean: false, message: '' }) }, 'neutral', 'No snapshots yet', "Check this book's snapshot status.", ''],
    ['captured', { status: status() }, 'captured', 'Everything is captured', 'All book files are captured.', ''],
    ['changed files', { status: status({ clean: false, changedFiles: two, message: '2 files changed.' }) }, 'pending', 'New snapshot recommended', '2 files changed.', '2 changed items'],
    ['a dirty summary on a clean book', { status: status(), summaryDirty: true }, 'pending', 'New snapshot recommended',
      'The open book summary has unsaved edits. They will be saved before the snapshot.', '1 changed item'],
    ['a dirty summary and changed files', { status: status({ clean: false, changedFiles: two, message: '2 files changed.' }), summaryDirty: true }, 'pending',
      'New snapshot recommended', 'The open book summary has unsaved edits. They will be saved before the snapshot. 2 files changed.', '3 changed items'],
    ['an error', { status: status(), error: 'Could not read the history.' }, 'error', 'Everything is captured', 'Could not read the history.', '']
  ])('%s', (_n, input, tone, title, sentence, badge) => {
    const base: HeaderInput = { status: null, error: '', checking: false, summaryDirty: false };
    expect(historyHeader({ ...base, ...input })).toEqual({ tone, title, sentence, badge });
  });
});

describe('Remove History', () => {
  it.each([
    ['no history', status({ enabled: false, canRemoveHistory: false }), false],
    ['a history made but holding no snapshot yet', status({ clean: false }), false],
    ['a history with a snapshot', status({ currentSnapshotId: 'abc' }), true],
    ['a history of its own', status({ currentSnapshotId: 'abc', canRemoveHistory: false }), false],
    ['nothing read yet', null, false]
  ])('%s: offered %s', (_n, s, offered) => {
    expect(offersRemoval(s)).toBe(offered);
  });
});

describe('changed files and snapshot lines', () => {
  it('groups the files in a fixed order and writes renames with their old path', () => {
    const groups = changedGroups([
      { status: 'renamed', path: 'b.md', previousPath: 'a.md' },
      { status: 'deleted', path: 'gone.md' },
      { status: 'added', path: 'new.md' }
    ]);
    expect(groups).toEqual([
      { label: 'Added', lines: ['new.md'] },
      { label: 'Deleted', lines: ['gone.md'] },
      { label: 'Renamed', lines: ['a.md -> b.md'] }
    ]);
  });

  it.each([
    [3, ' · 3 files'],
    [1, ' · 1 file'],
    [0, ''],
    [null, '']
  ])('a snapshot of %j files', (count, tail) => {
    const s = { id: 'abc', shortId: 'abc1234', message: 'm', authorName: 'a', timestamp: '2026-03-04T10:20:00Z', changedFileCount: count };
    expect(snapshotLine(s, 'en-GB')).toBe(`${snapshotTime(s.timestamp, 'en-GB')} · abc1234${tail}`);
  });

  it('shows an unreadable time as it came', () => {
    expect(snapshotTime('yesterday')).toBe('yesterday');
    expect(snapshotTime('2026-03-04T10:20:00Z', 'en-US')).toMatch(/Mar 4, 2026/);
  });
});
