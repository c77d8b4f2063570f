import { describe, expect, it } from 'vitest';
import { includeInBook } from './kinds';

describe('includeInBook', () => {
  it.each([
    ['manuscript/act-1.md', '---\nunit_type: act\n---\n# Act One\n', false],
    ['manuscript/act-2.md', '# Act Two\n', false],
    ['manuscript/one.md', '---\nunit_type: part\ninclude_in_manuscript: false\n---\n', false],
    ['manuscript/act-1/chapter-1.md', '---\nunit_type: chapter\ninclude_in_manuscript: true\n---\n', true],
    ['manuscript/page-1.md', '---\nunit_type: page\n---\n', true],
  ])('%s offers the box: %s', (path, markdown, shown) => {
    expect(includeInBook(path, markdown).shown).toBe(shown);
  });

  it('reads a chapter\'s flag', () => {
    expect(includeInBook('manuscript/act-1/chapter-1.md', '---\ninclude_in_manuscript: true\n---\n').checked).toBe(true);
  });
});
