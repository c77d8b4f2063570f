import { describe, expect, it } from 'vitest';
import {
  bodyStart,
  frontMatterText,
  joinFrontMatter,
  parseFrontMatterFields,
  readFrontMatter,
  removeFrontMatterField,
  replaceFrontMatterField,
  setFrontMatterFlag,
  splitFrontMatter,
  writeFrontMatterFields
} from './frontMatter';

const BOM = '\uFEFF';

describe('front matter with Windows line breaks or a byte-order mark', () => {
  it.each([
    ['CRLF block', '---\r\nid: a\r\ntitle: A\r\n---\r\n\r\nText\r\nMore\r\n', '---\r\nid: a\r\ntitle: A\r\n---', '\r\nText\r\nMore\r\n'],
    ['mark and LF block', `${BOM}---\nid: a\n---\n\nText`, `${BOM}---\nid: a\n---`, '\nText'],
    ['mark and CRLF block', `${BOM}---\r\nid: a\r\n---\r\n\r\nText`, `${BOM}---\r\nid: a\r\n---`, '\r\nText'],
    ['mark without a block', `${BOM}# Title\r\nText`, BOM, '# Title\r\nText'],
    ['mark and an unclosed fence', `${BOM}---\ntitle: A\nText`, BOM, '---\ntitle: A\nText']
  ])('%s: split and re-joined unchanged', (_n, text, frontMatter, body) => {
    expect(splitFrontMatter(text)).toEqual({ frontMatter, body });
    expect(joinFrontMatter(frontMatter, body)).toBe(text);
    // The body never holds the mark, so offsets past the body start count it once.
    expect(text.slice(bodyStart(text))).toBe(body);
  });

  it('reads the entries of either kind of block', () => {
    for (const text of ['---\r\nid: a\r\ntitle: "A: B"\r\ntags:\r\n  - x\r\n---\r\n', `${BOM}---\nid: a\ntitle: "A: B"\ntags:\n  - x\n---\n`])
      expect(readFrontMatter(text)).toEqual({ id: 'a', title: 'A: B', tags: 'x' });
  });

  it.each([
    ['replace in a CRLF block', '---\r\nid: a\r\ntitle: Old\r\n---\r\n\r\nText\r\n', (t: string) => replaceFrontMatterField(t, 'title', 'New'), '---\r\nid: a\r\ntitle: "New"\r\n---\r\n\r\nText\r\n'],
    ['add to a marked CRLF block', `${BOM}---\r\nid: a\r\n---\r\n\r\nText\r\n`, (t: string) => setFrontMatterFlag(t, 'include_in_manuscript', true), `${BOM}---\r\nid: a\r\ninclude_in_manuscript: true\r\n---\r\n\r\nText\r\n`],
    ['remove from a marked block', `${BOM}---\nid: a\ntitle: A\n---\n\nText`, (t: string) => removeFrontMatterField(t, 'title'), `${BOM}---\nid: a\n---\n\nText`],
    ['new block after the mark, in the text\'s breaks', `${BOM}Text\r\nMore\r\n`, (t: string) => replaceFrontMatterField(t, 'title', 'T'), `${BOM}---\r\ntitle: "T"\r\n---\r\n\r\nText\r\nMore\r\n`]
  ])('%s', (_n, text, edit, expected) => {
    expect(edit(text)).toBe(expected);
  });
});

describe('typed front matter', () => {
  it('reads texts, flags, lists and quoted values in key order', () => {
    const text = [
      '---',
      'title: "Salt: A Road"',
      "subtitle: 'Book one'",
      'draft: true',
      'tags:',
      '  - sea',
      '  - "salt, road"',
      'empty: []',
      'inline: [a, "b"]',
      'blank:',
      "note: it's here",
      'path: "C:\\\\books"',
      '2024: year',
      '---',
      '',
      'Body'
    ].join('\n');
    const { fields, body } = parseFrontMatterFields(text);
    expect(fields).toEqual([
      { key: 'title', value: 'Salt: A Road' },
      { key: 'subtitle', value: 'Book one' },
      { key: 'draft', value: true },
      { key: 'tags', value: ['sea', 'salt, road'] },
      { key: 'empty', value: [] },
      { key: 'inline', value: ['a', 'b'] },
      { key: 'blank', value: '' },
      { key: 'note', value: "it's here" },
      { key: 'path', value: 'C:\\books' },
      { key: '2024', value: 'year' }
    ]);
    expect(body).toBe('\nBody');
    expect(frontMatterText(fields[3].value)).toBe('sea, salt, road');
    expect(frontMatterText(fields[2].value)).toBe('true');
  });

  it.each([
    ['no block', 'Just text\n'],
    ['no closing line', '---\ntitle: A\nText\n'],
    ['a rule inside the first line', '---- \ntitle: A\n---\n']
  ])('%s: no fields, the text is the body', (_n, text) => {
    expect(parseFrontMatterFields(text)).toEqual({ fields: [], body: text });
  });

  // Each text must read back as the same text, whatever it looks like.
  it.each([
    ['plain', 'The Salt Road', 'The Salt Road'],
    ['empty', '', ''],
    ['colon', 'Salt: A Road', '"Salt: A Road"'],
    ['hash', 'Book #2', '"Book #2"'],
    ['line break', 'one\ntwo', '"one two"'],
    ['white space at an end', ' padded', '" padded"'],
    ['a list bracket first', '[draft]', '"[draft]"'],
    ['the flag word true', 'true', '"true"'],
    ['the flag word false', 'false', '"false"'],
    ['a leading apostrophe', "'Tis the season", '"\'Tis the season"'],
    ['a closing quote', 'The "Road"', '"The \\"Road\\""'],
    ['a backslash inside quotes', 'A: C:\\x', '"A: C:\\\\x"']
  ])('writes %s so that it reads back', (_n, value, written) => {
    const block = writeFrontMatterFields([{ key: 'title', value }]);
    expect(block).toBe(`---\ntitle: ${written}\n---\n`);
    expect(parseFrontMatterFields(`${block}\nBody`).fields).toEqual([{ key: 'title', value: value.replace('\n', ' ') }]);
  });

  it('writes flags, empty lists and item lists', () => {
    const fields = [
      { key: 'draft', value: false },
      { key: 'none', value: [] },
      { key: 'tags', value: ['sea', 'Act: One', 'true'] }
    ];
    const block = writeFrontMatterFields(fields);
    expect(block).toBe('---\ndraft: false\nnone: []\ntags:\n  - sea\n  - "Act: One"\n  - "true"\n---\n');
    expect(parseFrontMatterFields(block).fields).toEqual(fields);
  });
});
