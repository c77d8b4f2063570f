import { describe, expect, it } from 'vitest';
import { bodyStart, joinFrontMatter, readFrontMatter, removeFrontMatterField, replaceFrontMatterField, setFrontMatterFlag, splitFrontMatter } from './frontMatter';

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
