import { describe, expect, it } from 'vitest';
import {
  bodyStart, displayValue, formatText, frontMatterOver, joinFrontMatter, listValue, readFields, readFrontMatter, readRawFields,
  removeFrontMatterField, replaceFrontMatterField, setFrontMatterFlag, splitFrontMatter, writeFields, type FieldValue, type Fields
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

describe('typed fields', () => {
  it.each([
    ['a bare text', 'name: Old Port', 'Old Port'],
    ['a double-quoted text with escapes', 'name: "The \\"Gull\\" \\\\ Co: Ltd"', 'The "Gull" \\ Co: Ltd'],
    ['a single-quoted text', "name: 'Old Port'", 'Old Port'],
    ['one quote at each end only', 'name: ""Quoted""', '"Quoted"'],
    ['a flag', 'global: true', true],
    ['a false flag', 'global: false', false],
    ['an empty list', 'tags: []', []],
    ['an inline list, quoted commas kept', 'tags: [a, "Smith, John", \'b\']', ['a', 'Smith, John', 'b']],
    ['an empty value without items', 'image:', ''],
    ['item lines', 'aliases:\n  - Mara\n  - "Smith, John"\n  -\n- M: V', ['Mara', 'Smith, John', 'M: V']]
  ])('reads %s', (_n, block, value) => {
    expect(readFields(`---\n${block}\n---\nBody`).get(block.split(':')[0])).toEqual(value);
  });

  it('keeps the order of the keys, a repeated key in its first place, and ends a list at any other line', () => {
    const fields = readFields('---\r\nb: 1\r\nlist:\r\n  - x\r\nloose text\r\n  - y\r\na: 2\r\nb: 3\r\n---\r\n');
    expect([...fields]).toEqual([['b', '3'], ['list', ['x']], ['a', '2']]);
    expect(readFields('no block: here\n').size).toBe(0);
    expect(readFields('---\nunclosed: yes\n').size).toBe(0);
  });

  it.each([
    ['plain', 'Old Port', 'Old Port'],
    ['blank', '   ', ''],
    ['colon', 'Act: One', '"Act: One"'],
    ['number sign', 'No #1', '"No #1"'],
    ['line break', 'two\nlines', '"two\\nlines"'],
    ['paragraphs, a colon and a backslash before "n"', 'One.\n\nTwo: C:\\new', '"One.\\n\\nTwo: C:\\\\new"'],
    ['Windows line breaks', 'a\r\nb', '"a\\nb"'],
    ['edge white space', ' padded ', '" padded "'],
    ['quotes and backslashes', '"Gull" \\ Co', '"\\"Gull\\" \\\\ Co"'],
    ['a leading bracket', '[draft]', '"[draft]"'],
    ['a flag word', 'true', '"true"'],
    ['a flag word in capitals', 'False', '"False"'],
    ['a comma', 'Smith, John', 'Smith, John']
  ])('writes a text with %s so that it reads back the same', (_n, text, written) => {
    expect(formatText(text)).toBe(written);
    const back = readFields(`---\nk: ${written}\n---\n`).get('k');
    expect(back).toBe(text.trim() === '' ? '' : text.replace(/\r\n/g, '\n'));
  });

  it('writes a block that reads back as the same fields', () => {
    const fields: Fields = new Map<string, FieldValue>([
      ['id', 'loc.old-port'],
      ['name', 'The "Gull": a \\ tavern'],
      ['aliases', ['Smith, John', 'Gull']],
      ['tags', []],
      ['global', false],
      ['image', ''],
      ['motto', 'true']
    ]);
    const block = writeFields(fields);
    expect(block).toBe(
      '---\nid: loc.old-port\nname: "The \\"Gull\\": a \\\\ tavern"\naliases:\n  - Smith, John\n  - Gull\ntags: []\nglobal: false\nimage:\nmotto: "true"\n---'
    );
    expect(readFields(`${block}\n\nBody`)).toEqual(fields);
    // Written again, nothing grows.
    expect(writeFields(readFields(block + '\n'))).toBe(block);
  });

  it('gives each key its raw lines, and shows values for display', () => {
    const raw = readRawFields('---\nsoul:\n  nested: map\nlist:\n  - a\nsoul: again\n---\n');
    expect(raw).toEqual([{ key: 'soul', lines: ['soul: again'] }, { key: 'list', lines: ['list:', '  - a'] }]);
    expect([displayValue(['a', 'b']), displayValue(true), displayValue(undefined)]).toEqual(['a, b', 'true', '']);
    expect([listValue('one'), listValue(' '), listValue(['x'])]).toEqual([['one'], [], ['x']]);
  });
});

describe('a header edit under an open editor', () => {
  it.each([
    ['a title for a file with no empty line under its block', '---\nid: a\n---\nText\n', (t: string) => replaceFrontMatterField(t, 'title', 'The Weir')],
    ['a title for a file without a block', 'Text\n', (t: string) => replaceFrontMatterField(t, 'title', 'The Weir')],
    ['the include flag in a CRLF file', '---\r\nid: a\r\n---\r\n\r\nText\r\n', (t: string) => setFrontMatterFlag(t, 'include_in_manuscript', false)],
    ['a title cleared', '---\ntitle: "Old"\n---\n\nText\n', (t: string) => removeFrontMatterField(t, 'title')]
  ])('%s: the next keystroke writes the front matter and the empty line as the header left them', (_n, text, edit) => {
    const body = splitFrontMatter(text).body;
    const next = edit(text);
    const over = frontMatterOver(next, body)!;
    expect(joinFrontMatter(over.frontMatter, body, over.gap)).toBe(next);
    expect(joinFrontMatter(over.frontMatter, body.replace('Text', 'Text!'), over.gap)).toBe(next.replace('Text', 'Text!'));
  });

  it('is no header edit when the body differs', () => {
    expect(frontMatterOver('---\ntitle: "A"\n---\n\nOther\n', 'Text\n')).toBeNull();
    expect(frontMatterOver('---\ntitle: "A"\n---\nx\nText\n', 'Text\n')).toBeNull();
  });
});
