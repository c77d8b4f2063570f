/** What an answer leaves out, as the search dialog says it. */
export interface UnlistedCounts {
  unlistedMatches?: number;
  unlistedChapters?: number;
}

const count = (n: number, one: string, many: string) => `${n.toLocaleString('en-US')} ${n === 1 ? one : many}`;

/** "" when every match is listed; else how many matches, and chapters, are not. */
export function unlistedMessage(listed: number, answer: UnlistedCounts | null | undefined): string {
  const matches = answer?.unlistedMatches ?? 0;
  const chapters = answer?.unlistedChapters ?? 0;
  if (matches <= 0) return '';
  const total = `Showing ${listed.toLocaleString('en-US')} of ${count(listed + matches, 'match', 'matches')}`;
  if (chapters <= 0) return `${total}: every chapter with a match is listed.`;
  return `${total}: ${count(chapters, 'chapter', 'chapters')} with matches not listed.`;
}
