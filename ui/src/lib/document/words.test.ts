import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { countMarkdownWords, countWords, documentWordCount } from './words';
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
    ['# The <sigh> title\n', 3]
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
