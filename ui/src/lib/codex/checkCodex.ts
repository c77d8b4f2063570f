// Check Codex: the selection as a codex query, the order of the matches and the type a new
// entry for it probably has.
import type { CodexFolder } from './types';

/** What `list_codex_entries` answers, as the page uses it. */
export interface CodexEntrySummary {
  path: string;
  entryType: string;
  name: string;
  aliases: string[];
  shortDescription: string;
  categories: string[];
  tags: string[];
  global?: boolean;
}

const LEADING = /^[\s"'`‘’“”([{]+/u;
const TRAILING = /[\s"'`‘’“”.,;:!?)\]}]+$/u;

/** The selection without surrounding white space, quotes, backticks, brackets and closing punctuation. */
export function cleanSelection(text: string): string {
  return text.trim().replace(LEADING, '').replace(TRAILING, '');
}

const lower = (s: string) => cleanSelection(s).toLocaleLowerCase();

/** The cleaned name or one of the aliases equals the cleaned query, ignoring case. */
export function isExactMatch(entry: CodexEntrySummary, query: string): boolean {
  const q = lower(query);
  if (!q) return false;
  return [entry.name, ...(entry.aliases ?? [])].some((n) => lower(n ?? '') === q);
}

/** Exact matches first, then by name in the locale's order; the first five. */
export function orderMatches(entries: CodexEntrySummary[], query: string, limit = 5): CodexEntrySummary[] {
  const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });
  return [...entries]
    .sort((a, b) => Number(isExactMatch(b, query)) - Number(isExactMatch(a, query)) || collator.compare(a.name ?? '', b.name ?? ''))
    .slice(0, limit);
}

/** The tag of a match: "Exact", else the label of its type. */
export function matchTag(entry: CodexEntrySummary, query: string): string {
  if (isExactMatch(entry, query)) return 'Exact';
  const t = (entry.entryType ?? '').toLowerCase().replace(/s$/, '');
  const labels: Record<string, string> = { character: 'Character', location: 'Location', item: 'Item', organization: 'Organization', event: 'Event', style: 'Style' };
  return labels[t] ?? 'Concept';
}

const CHARACTER_WORDS = [
  'meet', 'meets', 'met', 'tell', 'tells', 'told', 'say', 'says', 'said', 'ask', 'asks', 'asked', 'greet', 'greets', 'friend', 'mother', 'father',
  'parent', 'teacher', 'member', 'shopkeeper', 'captain', 'mayor', 'protagonist', 'antagonist'
];
const PLACE_WORDS = ['at', 'in', 'from', 'near', 'inside', 'outside', 'toward', 'through', 'city', 'town', 'village', 'room', 'hall', 'station', 'shop', 'academy', 'garden', 'river', 'district'];
const ITEM_WORDS = ['use', 'uses', 'hold', 'holds', 'carries', 'find', 'finds', 'found', 'wear', 'wears', 'device', 'tool', 'weapon', 'key', 'book', 'letter', 'signal', 'insignia', 'artifact'];

const NAME = /^\p{Lu}[\p{L}'’-]*(?:\s+\p{Lu}[\p{L}'’-]*){0,3}$/u;

/** The type a new entry for the selection probably has, from its form and the words of its sentence. */
export function guessType(selection: string, sentence: string): CodexFolder {
  const name = NAME.test(cleanSelection(selection));
  const words = new Set(sentence.toLocaleLowerCase().match(/\p{L}+/gu) ?? []);
  const has = (list: string[]) => list.some((w) => words.has(w));
  const character = has(CHARACTER_WORDS);
  if (name && character) return 'characters';
  if (name && has(PLACE_WORDS)) return 'locations';
  if (!character && has(ITEM_WORDS)) return 'items';
  return name ? 'characters' : 'concepts';
}

const CREATE_TYPES: { folder: CodexFolder; word: string }[] = [
  { folder: 'characters', word: 'character' },
  { folder: 'locations', word: 'location' },
  { folder: 'items', word: 'item' },
  { folder: 'concepts', word: 'concept' }
];

/** The create buttons: the guessed type first ("Create item"), then the others ("+ character"). */
export function createButtons(guessed: CodexFolder): { folder: CodexFolder; label: string }[] {
  const order = [...CREATE_TYPES].sort((a, b) => Number(b.folder === guessed) - Number(a.folder === guessed));
  return order.map((t, i) => ({ folder: t.folder, label: `${i === 0 ? 'Create ' : '+ '}${t.word}` }));
}
