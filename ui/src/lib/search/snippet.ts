import type { DocumentSearchResult } from '../common/records';

/** Words of context shown before a match, so every result starts near its own match. */
export const LEAD_WORDS = 12;

/** The snippet as before / match / after, the part before cut to its last few words. */
export function snippetParts(r: Pick<DocumentSearchResult, 'snippet' | 'snippetMatchStart' | 'snippetMatchEnd'>): [string, string, string] {
  const s = r.snippet ?? '';
  const a = Math.max(0, Math.min(r.snippetMatchStart ?? 0, s.length));
  const b = Math.max(a, Math.min(r.snippetMatchEnd ?? a, s.length));
  let before = s.slice(0, a);
  const words = before.match(/\S+\s*/g) ?? [];
  if (words.length > LEAD_WORDS) {
    const kept = words.slice(-LEAD_WORDS).join('');
    before = `... ${kept}`;
  }
  return [before, s.slice(a, b), s.slice(b)];
}
