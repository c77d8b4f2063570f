import { describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import MarkdownIt from 'markdown-it';
import { countMarkdownWords, countWholeMarkdownWords, countWords, documentWordCount, markdownPieces } from './words';
import { HTML_ELEMENT_NAMES } from './htmlTags';

// The same tables as the back end's word count tests: the two sides must agree.
describe('word counts by the back end rule', () => {
  it.each([
    ['hello world', 2], ["don't stop", 2], ['don\u2019t stop', 2], ["'tis", 1], ["rock 'n' roll", 3],
    ['a-b c_d', 4], ['3.14 is pi', 4], ['1,000 words', 3], ['A.B.C.', 3], ["a''b", 2],
    ['caf\u00e9 au lait', 3], ['\u65e5\u672c\u8a9e \u306e\u6587', 2], ['-- \u2014 --', 0], ['', 0],
    ['x\u00b2 y', 2], ['one-two', 2], ["end'", 1]
  ])('words of %j: %i', (text, words) => {
    expect(countWords(text)).toBe(words);
  });

  it.each([
    ['<!-- a comment here -->\n', 0],
    ['Use `let x = 1` now', 5],
    ['[two words](http://example.com/a-b-c "Title here")', 2],
    ['![an image](a.png)', 2],
    ['# Heading words\n\nBody text.', 4],
    ['```\ncode block words\n```\n', 3],
    ['| a | b c |\n|---|---|\n| d | e |\n', 5],
    ['Note[^1].\n\n[^1]: Foot words.\n', 3],
    ['~~gone words~~ stay', 3],
    ['- [ ] task item\n', 2],
    ['<div>html block</div>\n', 0],
    ['a  \nb\\\nc', 3],
    ['She typed <Enter> and waited. <sigh> Nothing.', 7],
    ['A <b>bold</b> <span class="x">word</span><!-- not this --> <br> here', 4],
    ['# The <sigh> title\n', 3],
    // A line of its own is a block of HTML to the parser, and still text.
    ['Before.\n\n<sigh>\n\n<Enter your name>\n\nAfter.', 6],
    ['<sigh>\nand a <b>long</b> one\n', 5]
  ])('Markdown words of %j: %i', (text, words) => {
    expect(countMarkdownWords(text)).toBe(words);
  });

  it.each([
    ['a heading that repeats the title is not counted', 'manuscript/act-1/chapter-1.md', '---\ntitle: "The Salt Gate"\n---\n\n# The Salt Gate\n\nThree words here.\n', 3],
    ['without a title the first heading is the title', 'manuscript/chapter-2.md', '# The Gate\n\nThree words here.\n', 3],
    ['a "Chapter N" heading is a label', 'manuscript/chapter-2.md', '---\ntitle: "Dusk"\n---\n\n## Chapter 2\n\nThree words here.\n', 3],
    ['another heading counts', 'manuscript/chapter-2.md', '---\ntitle: "Dusk"\n---\n\n# At Night\n\nThree words here.\n', 5],
    ['outside the manuscript every heading counts', 'notes/n.md', '# The Gate\n\nThree words here.\n', 5]
  ])('%s', (_n, path, text, words) => {
    expect(documentWordCount(path, text)).toBe(words);
  });
});

it('knows the HTML element names the back end knows', () => {
  const source = readFileSync(new URL('../../../../src/core/html_tags.cpp', import.meta.url), 'utf8');
  const list = source.slice(source.indexOf('kElementNames[] = {'), source.indexOf('};', source.indexOf('kElementNames[]')));
  const names = [...list.matchAll(/"([a-z0-9]+)"/g)].map((m) => m[1]);
  expect(names.length).toBeGreaterThan(100);
  expect([...HTML_ELEMENT_NAMES]).toEqual(names);
});

describe('a long text counted by pieces', () => {
  const data = (name: string) => readFileSync(new URL(`../../../../tests/data/${name}`, import.meta.url), 'utf8');
  // Examples of every kind of block, none with a definition or an HTML block that runs on.
  const plainExamples = (texts: string[]) => texts.filter((t) => !/\]:|<!--|<\?|<!\[|<(script|pre|style|textarea)/i.test(t));
  const commonmark = plainExamples((createRequire(import.meta.url)('commonmark-spec').tests as { markdown: string }[]).map((t) => t.markdown.replace(/→/g, '\t')));
  const github = plainExamples([...readFileSync(new URL('../../../tests/data/github-extension-examples.txt', import.meta.url), 'utf8').matchAll(/^`{32} example\n([\s\S]*?)^`{32}$/gm)].map((m) => m[1]));
  const long = (parts: string[]) => Array(Math.ceil(120_000 / parts.join('\n').length)).fill(parts.join('\n')).join('\n');

  it.each([
    ['War and Peace (CRLF)', data('war-and-peace.md')],
    ['Pride and Prejudice', data('pride-and-prejudice.md')],
    ['The Mysterious Affair at Styles', data('the-mysterious-affair-at-styles.md')],
    ['the CommonMark examples', long(commonmark)],
    ['the GitHub extension examples', long(github)],
    ['the examples without the line ends between them', long(commonmark.map((t) => t.trimEnd()))]
  ])('%s: the words of the whole text', (_name, text) => {
    expect(text.length).toBeGreaterThan(100_000);
    expect(countMarkdownWords(text)).toBe(countWholeMarkdownWords(text));
  });

  it('reads only the edited piece again, and counts as the whole text does', () => {
    const novel = data('pride-and-prejudice.md');
    expect(markdownPieces(novel).length).toBeGreaterThan(1000);
    expect(markdownPieces(novel).join('')).toBe(novel);
    countMarkdownWords(novel);
    const at = novel.indexOf('\n\n', novel.length / 2);
    const edits = [novel.slice(0, at) + ' And more words here.' + novel.slice(at), novel.slice(0, at) + '\n\n```\nopened fence' + novel.slice(at)];
    for (const edited of edits) {
      const parse = vi.spyOn(MarkdownIt.prototype, 'parse');
      const words = countMarkdownWords(edited);
      const reads = parse.mock.calls.length;
      parse.mockRestore();
      expect(words).toBe(countWholeMarkdownWords(edited));
      if (edited === edits[0]) expect(reads).toBe(1);
    }
  }, 30_000);
});
