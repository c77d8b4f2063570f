import { describe, expect, it } from 'vitest';
import { unlistedMessage } from './unlisted';

describe('unlistedMessage', () => {
  it.each([
    ['everything listed', 12, { unlistedMatches: 0, unlistedChapters: 0 }, ''],
    ['an answer without counts', 100, undefined, ''],
    ['more matches, every chapter listed', 100, { unlistedMatches: 270, unlistedChapters: 0 }, 'Showing 100 of 370 matches: every chapter with a match is listed.'],
    ['chapters left out', 100, { unlistedMatches: 5200, unlistedChapters: 1 }, 'Showing 100 of 5,300 matches: 1 chapter with matches not listed.'],
    ['many chapters left out', 100, { unlistedMatches: 300, unlistedChapters: 250 }, 'Showing 100 of 400 matches: 250 chapters with matches not listed.']
  ])('%s', (_name, listed, answer, message) => {
    expect(unlistedMessage(listed, answer)).toBe(message);
  });
});
