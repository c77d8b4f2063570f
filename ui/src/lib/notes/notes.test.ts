import { describe, expect, it } from 'vitest';
import { bodyStart, splitFrontMatter } from '../editor/frontMatter';
import { mountBody } from '../editor/roundTrip';
import { plainText } from '../editor/offsets';
import { buildManuscriptTree, type TreeEntry } from '../manuscript/tree';
import { portraitCandidates } from '../board/personas';
import { noteExcerpt } from './excerpt';
import { pinPlaces, pinTooltip, type NoteSourceLink } from './links';
import { capturedLabel, capturedPersona, chapterNotesFolderOf, galleryAdd, galleryEntries, galleryTexts, type GalleryState } from './galleries';

describe('note excerpts', () => {
  it.each([
    ['front matter and heading marks go', '---\ntype: note\ntitle: "A"\n---\n\n# The quay\n\nMara *waits*.', 'The quay Mara waits .'],
    ['fenced code goes, closed or not', 'Before.\n\n```js\nlet a = 1;\n```\n\nAfter.\n\n~~~\nopen', 'Before. After.'],
    ['pictures go, links keep their text', 'See ![map](a.png) and ![[b.png]] in [the atlas](codex/x.md).', 'See and in the atlas.'],
    ['location markers go', 'She said "salt" [[locate:salt keeps]] and [[locate-inferred:the gate]] left.', 'She said "salt" and left.'],
    ['quote marks, list dashes, rules and underscores become blanks', '> Quoted\n\n- one\n- two_three\n\n---\n\nEnd `x`', 'Quoted one two three End x'],
    ['nothing but markup is empty', '---\na: b\n---\n\n# \n\n---', '']
  ])('%s', (_n, markdown, want) => {
    expect(noteExcerpt(markdown)).toBe(want);
  });

  it('a long note is cut at 220 characters, trimmed, then "..."', () => {
    const words = Array.from({ length: 60 }, (_, i) => `word${i}`).join(' ');
    const got = noteExcerpt(words);
    expect(got.endsWith('...')).toBe(true);
    expect(got.slice(0, -3)).toBe(words.slice(0, 220).trim());
    expect(noteExcerpt('x'.repeat(220))).toBe('x'.repeat(220));
  });
});

describe('pins of note source links', () => {
  const note = '---\ntype: note\ntitle: "Gate"\nlinked_chapter: "manuscript/ch.md"\n---\n\nThe editor noted “the salt keeps” here, and more.\n\nSecond thought.\n';
  const body = splitFrontMatter(note).body;
  const plain = plainText(mountBody(body).doc).text;
  const link = (over: Partial<NoteSourceLink>): NoteSourceLink => ({
    id: 'l', notePath: 'notes/gate.md', noteAnchorOffset: 0, targetPath: 'manuscript/ch.md', targetSelectedText: '', status: 'active', ...over
  });

  it('a whole-file anchor is a body offset: the pin stands where its marker stood, not at the end', () => {
    const marker = note.indexOf(' here');
    const [p] = pinPlaces([link({ noteAnchorOffset: marker, targetSelectedText: 'words not in the note' })], 'notes/gate.md', body, bodyStart(note), plain);
    expect(p.linked).toBeNull();
    expect(plain.slice(0, p.pin)).toBe('The editor noted “the salt keeps”');
  });

  it.each([
    ['a curly closing quote', 'the salt keeps', 'The editor noted “the salt keeps”'],
    ['straight quotes and brackets', 'inner', 'He said ("inner")'],
    ['nothing to pass', 'Second', 'The editor noted “the salt keeps” here, and more.\nSecond']
  ])('linked words in the note are marked and the pin moves past %s', (_n, words, before) => {
    const text = words === 'inner' ? 'He said ("inner") then.' : body;
    const pt = plainText(mountBody(text).doc).text;
    const [p] = pinPlaces([link({ targetSelectedText: ` ${words} ` })], 'notes/gate.md', text, 0, pt);
    expect(pt.slice(p.linked!.from, p.linked!.to)).toBe(words);
    expect(pt.slice(0, p.pin)).toBe(before);
  });

  it('only the open note’s links get pins, and an anchor past the end stays at the end', () => {
    const places = pinPlaces(
      [link({ id: 'a', noteAnchorOffset: 10_000 }), link({ id: 'b', notePath: 'notes/other.md' }), link({ id: 'c', notePath: '/notes\\gate.md' })],
      'notes/gate.md', body, bodyStart(note), plain
    );
    expect(places.map((p) => [p.link.id, p.pin])).toEqual([['a', plain.length], ['c', 0]]);
  });

  it('the pin’s tooltip says where it leads or that it leads nowhere', () => {
    expect(pinTooltip(link({ targetSelectedText: ' salt ' }))).toBe('Highlight "salt" in the manuscript');
    expect(pinTooltip(link({ status: 'unresolved', targetSelectedText: 'salt' }))).toBe('Source link unresolved');
  });
});

describe('notes galleries', () => {
  const entry = (relativePath: string, kind: string, over: Partial<TreeEntry> = {}): TreeEntry => ({
    title: relativePath, relativePath, kind, depth: 1, isDocument: true, orderIndex: null, wordCount: null, ...over
  });
  const manuscript = [entry('manuscript/act-1.md', 'act', { depth: 0, orderIndex: 1 }), entry('manuscript/act-1/chapter-1.md', 'chapter', { orderIndex: 1, title: 'The Gate' })];
  const notes = [
    entry('notes/loose.md', 'note'),
    entry('manuscript/act-1/chapter-1.notes/a.md', 'note'),
    entry('notes/linked.md', 'note', { linkedChapter: 'manuscript/act-1/chapter-1.md' }),
    entry('manuscript/act-1/chapter-1.notes.md', 'manuscript_unit')
  ];
  const rows = buildManuscriptTree(manuscript, notes);
  const state = (over: Partial<GalleryState>): GalleryState => ({ bookPath: '/b', scope: 'root', relativePath: '', chapterPath: '', title: '', kind: 'folder', ...over });

  it.each([
    ['a chapter’s notes folder', state({ scope: 'chapter', relativePath: rows.find((r) => r.kind === 'notes_folder')!.relativePath, chapterPath: 'manuscript/act-1/chapter-1.md', title: 'The Gate' }),
      ['manuscript/act-1/chapter-1.notes/a.md', 'notes/linked.md'], ['Chapter Notes', 'The Gate', 'Add chapter note'], { section: 'Manuscript', parentPath: 'manuscript/act-1/chapter-1.md' }],
    ['the manuscript notes folder', state({ relativePath: '__folionest__/manuscript-notes' }), ['notes/loose.md'], ['Manuscript Notes', 'Manuscript Notes', 'Add note'], { section: 'Notes', parentPath: null }],
    ['a chapter notes document', state({ kind: 'chapter-notes', scope: 'chapter', relativePath: 'manuscript/act-1/chapter-1.notes.md', chapterPath: 'manuscript/act-1/chapter-1.notes.md' }),
      ['manuscript/act-1/chapter-1.notes/a.md'], ['Chapter Notes', 'Chapter Notes', 'Add chapter note'], { section: 'Manuscript', parentPath: 'manuscript/act-1/chapter-1.notes.md' }],
    ['every note, nothing open', state({ kind: 'all' }), notes.map((n) => n.relativePath), ['Notes', 'Note Cards', 'Add note'], { section: 'Notes', parentPath: null }]
  ])('%s lists its notes, says what it is and adds where it belongs', (_n, g, paths, texts, add) => {
    expect(galleryEntries(g, rows, notes).map((e) => e.relativePath)).toEqual(paths);
    const t = galleryTexts(g);
    expect([t.eyebrow, t.title, t.addLabel]).toEqual(texts);
    expect(galleryAdd(g)).toEqual(add);
  });

  it.each([
    ['manuscript/act-1/chapter-1/notes.md', 'manuscript/act-1/chapter-1/notes'],
    ['manuscript/act-1/chapter-1.notes.md', 'manuscript/act-1/chapter-1.notes']
  ])('the notes of %s are in %s', (path, folder) => {
    expect(chapterNotesFolderOf(path)).toBe(folder);
  });

  it('a captured note names its persona; other notes and other ids are plain notes', () => {
    const captured = entry('notes/c.md', 'note', { boardMemberId: 'continuity-editor', boardMemberName: ' ' });
    const persona = capturedPersona(captured)!;
    expect(capturedLabel(captured, persona)).toBe('Captured from Continuity Editor');
    expect(capturedLabel({ ...captured, boardMemberName: 'Ada' }, persona)).toBe('Captured from Ada');
    expect(capturedPersona(entry('notes/c.md', 'note', { boardMemberId: 'someone-else' }))).toBeUndefined();
    expect(capturedPersona(entry('notes/c.md', 'chapter', { boardMemberId: 'continuity-editor' }))).toBeUndefined();
  });

  it.each([
    ['developmental-editor', {}, ['developmental-editor']],
    ['first-time-reader', { ageGroup: 'young-adult', sexGender: 'female' }, ['first-time-reader-female-young-adult', 'first-time-reader-female', 'first-time-reader']],
    ['first-time-reader', { ageGroup: 'Young Adult', sexGender: 'male' }, ['first-time-reader-male-young-adult', 'first-time-reader-male', 'first-time-reader']],
    ['first-time-reader', { ageGroup: 'teen', sexGender: 'any' }, ['first-time-reader']],
    ['first-time-reader', { ageGroup: '', sexGender: 'female' }, ['first-time-reader-female', 'first-time-reader']],
    ['nobody', {}, []]
  ])('the portraits of %s for %j, best first', (id, audience, names) => {
    expect(portraitCandidates(id, audience)).toEqual(names.map((n) => `/personas/${n}.png?v=2026-04-28-reader-variants-2`));
  });
});
