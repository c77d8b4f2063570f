import { describe, expect, it } from 'vitest';
import { LEAD_WORDS, snippetParts } from './snippet';

const hit = (snippet: string, match: string) => {
  const at = snippet.indexOf(match);
  return { snippet, snippetMatchStart: at, snippetMatchEnd: at + match.length };
};

describe('snippetParts', () => {
  const long = Array.from({ length: 40 }, (_, i) => `w${i}`).join(' ');
  it.each([
    ['a short lead stays whole', hit('the old house stood', 'house'), ['the old ', 'house', ' stood']],
    ['a long lead keeps its last words', hit(`${long} target end`, 'target'), [`... ${long.split(' ').slice(-LEAD_WORDS).join(' ')} `, 'target', ' end']],
    ['the match at the start', hit('target first', 'target'), ['', 'target', ' first']],
    ['offsets out of range are clamped', { snippet: 'abc', snippetMatchStart: 5, snippetMatchEnd: 9 }, ['abc', '', '']]
  ])('%s', (_name, r, parts) => {
    expect(snippetParts(r)).toEqual(parts);
  });
});
