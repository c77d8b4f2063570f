import { describe, expect, it } from 'vitest';
import { mergeApart } from './merge';

const base = '---\norder: 100\n---\n\nSee [the crossing](manuscript/act-1/chapter-2.md) at dawn.\n\nThe boats came in.\n';
const theirs = base.replace('order: 100', 'order: 200').replace('act-1/chapter-2', 'act-2/chapter-1');

describe('mergeApart', () => {
  it.each([
    ['typed after the rewritten link', base.replace('at dawn.', 'at dawn. Now.'), theirs.replace('at dawn.', 'at dawn. Now.')],
    ['typed in a later paragraph', base.replace('came in', 'came in late'), theirs.replace('came in', 'came in late')],
    ['typed between the two rewrites', base.replace('See', 'We see'), theirs.replace('See', 'We see')],
    ['a word deleted before the link', base.replace('See [the', 'See [th'), theirs.replace('See [the', 'See [th')],
    ['nothing typed', base, theirs]
  ])('%s: both changes are kept', (_case, mine, merged) => {
    expect(mergeApart(base, mine, theirs)).toBe(merged);
  });

  it.each([
    ['the link text and target edited by both', base.replace('act-1/chapter-2', 'act-1/chapter-9')],
    ['the renumbered line edited', base.replace('order: 100', 'order: 150')]
  ])('%s: no merge', (_case, mine) => {
    expect(mergeApart(base, mine, theirs)).toBeNull();
  });

  it('two insertions at one place are not ordered by guess', () => {
    expect(mergeApart('ab', 'aXb', 'aYb')).toBeNull();
  });
});
