import { describe, expect, it } from 'vitest';
import { EditorState, TextSelection } from 'prosemirror-state';
import { mountBody, schema } from './roundTrip';
import { bodyRangeToPlain, bodyToPlain, plainText, plainToBody, plainToPos, posToPlain } from './offsets';
import { readFrontMatter, removeFrontMatterField, replaceFrontMatterField, setFrontMatterFlag } from './frontMatter';
import { misspelledWords } from './decorations';
import { filterSlashItems } from './slash';
import { chapterScenes, insertSceneMarker, sceneSlug, unnumberedTitle } from '../document/kinds';
import { editorFontStack } from './fonts';
import { pictureCandidates, pictureLayout, pictureRefs, pictureWidth, type ImageLayout } from '../document/pictures';

describe('offsets between the body and the editor', () => {
  const body = 'The tide came in.\n\nThe tide came in *again*, 🌊 and Mara waited.\n';
  const doc = mountBody(body).doc;
  const pt = plainText(doc);

  it('plain text has one line break between blocks and positions map both ways', () => {
    expect(pt.text).toBe('The tide came in.\nThe tide came in again, 🌊 and Mara waited.');
    for (const offset of [0, 5, 18, 30, pt.text.length]) expect(posToPlain(pt, plainToPos(pt, offset, doc))).toBe(offset);
  });

  it('a repeated phrase selects the same occurrence as in the body', () => {
    const second = body.indexOf('The tide', 5);
    expect(bodyRangeToPlain(body, pt.text, second, second + 8)).toEqual([18, 26]);
    expect(bodyRangeToPlain(body, pt.text, 0, 8)).toEqual([0, 8]);
    // A backwards range keeps its direction.
    expect(bodyRangeToPlain(body, pt.text, second + 8, second)).toEqual([26, 18]);
  });

  it.each([
    ['a link', 'She drove a [red](http://u.v/w) car home.\n', 'red', 'car', 'red car'],
    ['a shortcut reference', '[the inn] before dawn.\n\n[the inn]: http://inn.example\n', 'inn', 'before', 'inn before'],
    ['emphasis', 'It was *very* dark.\n', 'very', 'dark', 'very dark']
  ])('a range running through %s selects its text from end to end', (_n, text, first, last, shown) => {
    const plain = plainText(mountBody(text).doc).text;
    const start = text.indexOf(first);
    const [a, b] = bodyRangeToPlain(text, plain, start, text.indexOf(last) + last.length);
    expect(plain.slice(a, b)).toBe(shown);
  });

  it('a place after the second occurrence maps to the second one, not back to the first', () => {
    expect(plainToBody(body, pt.text, 18 + 'The tide came in'.length)).toBe(body.indexOf('The tide came in', 5) + 16);
    expect(plainToBody(body, pt.text, 16)).toBe(16);
  });

  it.each([
    ['after a heading and inside a paragraph', '# The Quay\n\nMara waited by the *boats*.\n', 'Mara waited', 'The Quay\nMara waited'],
    ['after emphasis', '# The Quay\n\nMara waited by the *boats*, then', 'the *boats*,', 'The Quay\nMara waited by the boats,'],
    ['at the start of a heading line', 'Intro.\n\n## Scene: Dusk\n', '', 'Intro.\n'],
    ['at the start of a list item', 'Intro.\n\n- bread\n- salt\n', '', 'Intro.\nbread\n']
  ])('a caret saved %s comes back at the same place', (_n, text, before, plainBefore) => {
    const d = mountBody(text).doc;
    const plain = plainText(d).text;
    const offset = before ? text.indexOf(before) + before.length : text.lastIndexOf('\n', text.length - 2) + 1;
    expect(plain.slice(0, bodyToPlain(text, plain, offset))).toBe(plainBefore);
    // And back: the place maps to the body offset it came from.
    if (before) expect(plainToBody(text, plain, plainBefore.length)).toBe(offset);
  });

  it('a non-BMP character counts as two UTF-16 units, as the file offsets do', () => {
    const at = body.indexOf('Mara');
    const [a, b] = bodyRangeToPlain(body, pt.text, at, at + 4);
    expect(pt.text.slice(a, b)).toBe('Mara');
    const pos = plainToPos(pt, b, doc);
    const state = EditorState.create({ doc, schema, selection: TextSelection.create(doc, pos) });
    expect(plainToBody(body, pt.text, posToPlain(pt, state.selection.head))).toBe(at + 4);
  });
});

describe('front matter edits', () => {
  it.each([
    ['no front matter', 'Text', (t: string) => replaceFrontMatterField(t, 'title', 'New'), '---\ntitle: "New"\n---\n\nText'],
    ['quote and backslash', '---\ntitle: Old\n---\nText', (t: string) => replaceFrontMatterField(t, 'title', 'A "B" \\ C'), '---\ntitle: "A \\"B\\" \\\\ C"\n---\n\nText'],
    ['line breaks become blanks', '---\n---\nText', (t: string) => replaceFrontMatterField(t, 'title', 'One\r\nTwo'), '---\ntitle: "One Two"\n---\n\nText'],
    ['unquoted flag', '---\ntitle: "A"\ninclude_in_manuscript: true\n---\n\nText', (t: string) => setFrontMatterFlag(t, 'include_in_manuscript', false), '---\ntitle: "A"\ninclude_in_manuscript: false\n---\n\nText'],
    ['remove a key', '---\ntitle: "A"\norder: 2\n---\n\nText', (t: string) => removeFrontMatterField(t, 'title'), '---\norder: 2\n---\n\nText'],
    ['remove without front matter', 'Text', (t: string) => removeFrontMatterField(t, 'title'), 'Text']
  ])('%s', (_n, text, edit, expected) => {
    expect(edit(text)).toBe(expected);
  });

  it('reads quoted values back with their escapes undone', () => {
    const text = replaceFrontMatterField('Text', 'title', 'A "B" \\ C');
    expect(readFrontMatter(text).title).toBe('A "B" \\ C');
    expect(readFrontMatter('---\ntags:\n  - one\n  - two\nlist: [a, "b"]\nflag: true\n---\n')).toEqual({ tags: 'one, two', list: 'a, b', flag: 'true' });
  });
});

describe('the header title and the text font', () => {
  it.each([
    ['a chapter loses the number the tree gave it', 'manuscript/act-1/chapter-1.md', '# The Salt Gate\n', '1: The Salt Gate', 'The Salt Gate'],
    ['only one number goes', 'manuscript/chapter-2.md', '# 1984: A Year\n', '2: 1984: A Year', '1984: A Year'],
    ['an untitled chapter keeps "Chapter N"', 'manuscript/chapter-3.md', '', 'Chapter 3', 'Chapter 3'],
    ['other documents keep their title', 'notes/n.md', '', '1: Plans', '1: Plans']
  ])('%s', (_n, path, text, title, shown) => {
    expect(unnumberedTitle(path, text, title)).toBe(shown);
  });

  it.each([
    ['the default stack', 'Georgia, ui-serif, "Times New Roman", Times, serif', 'Georgia, "Source Serif 4", ui-serif, "Times New Roman", Times, serif'],
    ['a stack that names it already', '"Source Serif 4", Georgia, serif', '"Source Serif 4", Georgia, serif'],
    ['a stack without Georgia', 'Palatino, serif', 'Palatino, serif'],
    ['Georgia in quotes, any case', "'georgia',serif", '\'georgia\', "Source Serif 4", serif']
  ])('font stack: %s', (_n, preference, stack) => {
    expect(editorFontStack(preference)).toBe(stack);
  });
});

describe('scenes', () => {
  it('finds scene headings with their slugs, lines and offsets', () => {
    const text = '---\ntitle: "C"\n---\n\nIntro\n## Scene: The Quay ##\nText\n## scene :The Quay\n##  Scene:\n';
    const scenes = chapterScenes(text);
    expect(scenes.map((s) => [s.title, s.slug, s.line, s.order])).toEqual([
      ['The Quay', 'the-quay', 3, 1],
      ['The Quay', 'the-quay-2', 5, 2],
      ['Untitled scene', 'untitled-scene', 6, 3]
    ]);
    expect(text.slice(scenes[0].offset).startsWith('## Scene: The Quay')).toBe(true);
    expect(sceneSlug('Café “Noir”, l’été')).toBe('cafe-noir-lete');
    // Lines end at "\n" alone: a heading after a lone "\r" is inside its line.
    const crlf = 'Intro\r\n## Scene: One\r\nText\r## Scene: Inside\n## Scene: Two';
    expect(chapterScenes(crlf).map((s) => [s.title, s.line, s.heading, crlf.slice(s.offset, s.offset + 9)])).toEqual([
      ['One', 2, '## Scene: One', '## Scene:'],
      ['Two', 4, '## Scene: Two', '## Scene:']
    ]);
  });

  it.each([
    ['', 0, '## Scene: Untitled scene'],
    ['Text', 0, '## Scene: Untitled scene\n\nText'],
    ['Text', 4, 'Text\n\n## Scene: Untitled scene'],
    ['One\n\nTwo', 5, 'One\n\n## Scene: Untitled scene\n\nTwo'],
    ['One\nTwo', 4, 'One\n\n## Scene: Untitled scene\n\nTwo']
  ])('a marker in %j at %i', (body, at, expected) => {
    expect(insertSceneMarker(body, at).body).toBe(expected);
  });
});

describe('slash menu and spelling', () => {
  it.each([
    ['head', ['Heading 1', 'Heading 2', 'Heading 3']],
    ['LIST', ['Bullet List', 'Numbered List']],
    ['quote', ['Quote']],
    ['zz', []]
  ])('"/%s" offers %j', (q, titles) => {
    expect(filterSlashItems(q as string).map((i) => i.title)).toEqual(titles);
  });

  it('underlines listed words whatever their case, not their neighbours', () => {
    const words = new Set(['teh', 'wierd']);
    const text = 'Teh wierd tale. The end, te-h.';
    expect(misspelledWords(text, words).map(([a, b]) => text.slice(a, b))).toEqual(['Teh', 'wierd', 'te-h']);
    expect(misspelledWords(text, new Set())).toEqual([]);
  });
});

describe('pictures of a text', () => {
  it('collects local references once, normalised', () => {
    const text =
      '---\nimage: "assets/cover.png"\ngallery: "a.png, <b.png>"\n---\n' +
      'See ![[maps/harbour.png|wide]] and ![alt](<b.png>) and ![w](https://x.test/w.png) and ![[ maps/harbour.png ]].\n';
    expect(pictureRefs(text)).toEqual(['assets/cover.png', 'a.png', 'b.png', 'maps/harbour.png']);
  });

  it('collects the flat and desk images of cover versions and skips a broken marker', () => {
    const version = (v: object) => `<!-- folionest:cover-version:${encodeURIComponent(JSON.stringify(v))} -->`;
    const text =
      '## Book Covers\n\n### Cover 1\n\n' +
      `${version({ id: 'v2', label: 'Version 2', flatImage: 'covers/v2-flat.png', deskImage: 'covers/v2-desk.png' })}\n\n` +
      '![Flat generated cover](covers/v2-flat.png)\n\n' +
      '<!-- folionest:cover-version:%7B%22id%22%3A%22v0%22%2C%22flatImage -->\n\n' +
      '<!-- folionest:cover-version:%E0%A4%A -->\n\n' +
      `${version({ id: 'v1', flatImage: 'covers/v1-flat.png', deskImage: '' })}\n` +
      `${version({ id: 'v9', flatImage: 'https://x.test/remote.png' })}\n`;
    expect(pictureRefs(text)).toEqual(['covers/v2-flat.png', 'covers/v2-desk.png', 'covers/v1-flat.png']);
  });

  it.each([
    ['a remote source as it is', 'https://x.test/a.png', 'manuscript/ch.md', {}, ['https://x.test/a.png']],
    ['the resolved address first, then the document folder, then the book', 'maps/h.png|wide', 'manuscript/ch.md', { 'maps/h.png': 'R' }, ['R', 'F:/b/manuscript/maps/h.png', 'F:/b/maps/h.png']],
    ['assets from the book folder only', 'assets/c.png', 'manuscript/ch.md', {}, ['F:/b/assets/c.png']],
    ['a document at the top', 'c.png', 'book.md', {}, ['F:/b/c.png']]
  ])('%s', (_n, src, doc, known, expected) => {
    expect(pictureCandidates(src, '/b/', doc, known as Record<string, string>, (p) => `F:${p}`)).toEqual(expected);
  });

  const layout = (documentPath: string, imageSrc: string, sizePreset: string, widthPercent: number | null, caption: string | null = ''): ImageLayout => ({
    id: `${documentPath}:${imageSrc}`, documentPath, imageSrc, imageAlt: '', sizePreset, widthPercent, alignment: 'right', caption,
    createdAt: '', updatedAt: ''
  });
  const stored = [
    layout('manuscript/other.md', 'maps/h.png', 'small', 35),
    layout('\\manuscript\\ch.md', ' <maps/h.png> ', 'large', 80, 'The harbour'),
    layout('manuscript/other.md', 'maps/only-there.png', 'medium', 0),
    layout('manuscript/ch.md', 'odd.png', 'huge', null),
    layout('manuscript/ch.md', 'narrow.png', 'large', 25)
  ];
  it.each([
    ["this document's layout before another document's", 'maps/h.png|wide', 'large', 80],
    ["another document's layout of the same source", 'maps/only-there.png', 'medium', 60],
    ['a stored width before the preset', 'narrow.png', 'large', 25],
    ['an unknown preset at full width', 'odd.png', 'huge', 100],
    ['the default without a layout', 'maps/none.png', 'full', 100]
  ])('layout: %s', (_n, src, preset, width) => {
    const found = pictureLayout(stored, '/manuscript/ch.md', src);
    expect(found.sizePreset).toBe(preset);
    expect(pictureWidth(found)).toBe(width);
  });

  it('draws a picture without a layout centred and without a caption', () => {
    expect(pictureLayout([], 'manuscript/ch.md', 'a.png')).toEqual({ sizePreset: 'full', widthPercent: 100, alignment: 'center', caption: '' });
    expect(pictureLayout(stored, 'manuscript/ch.md', 'maps/h.png').caption).toBe('The harbour');
  });
});
