import { readAIPreferenceMembers, type AIPreferenceMembers } from '../ai/preferences';

// The editor preferences record as the page holds it: what a loaded record becomes, the
// document fonts and weights, and the cleaning of the prose annotation codes.

export interface ProseAnnotationType {
  code: string;
  meaning: string;
  colorName: string;
  hex: string;
}

/** The back end's record. The AI members are kept by the AI settings' rules. */
export interface EditorPreferences extends AIPreferenceMembers {
  spellcheckEnabled: boolean;
  documentFontFamily: string;
  documentFontSizePx: number;
  documentFontWeight: number;
  hasOpenAiApiKey: boolean;
  selectedAiProvider: string;
  aiMonthlyBudgetUsd: number | null;
  aiUsageBudgetMode: 'cost' | 'tokens';
  aiMonthlyTokenBudget: number | null;
  aiUsageMeterVisible: boolean;
  showAdvisorToolCallDetail: boolean;
  showAdvisorRoutingDetail: boolean;
  showAdvisorPeekPromptButton: boolean;
  proseAnnotationTypes: ProseAnnotationType[];
}

export const DOCUMENT_FONTS: { name: string; stack: string }[] = [
  { name: 'Georgia', stack: 'Georgia, ui-serif, "Times New Roman", Times, serif' },
  { name: 'Times New Roman', stack: '"Times New Roman", Times, ui-serif, serif' },
  { name: 'Palatino', stack: 'Palatino, "Palatino Linotype", "Book Antiqua", ui-serif, serif' },
  { name: 'Hoefler Text', stack: '"Hoefler Text", "Baskerville", Georgia, ui-serif, serif' },
  { name: 'Baskerville', stack: 'Baskerville, "Baskerville Old Face", Georgia, ui-serif, serif' },
  { name: 'Garamond', stack: 'Garamond, "Adobe Garamond Pro", "Times New Roman", ui-serif, serif' },
  { name: 'Helvetica', stack: 'Helvetica, Arial, ui-sans-serif, system-ui, sans-serif' },
  { name: 'Arial', stack: 'Arial, Helvetica, ui-sans-serif, system-ui, sans-serif' },
  { name: 'Courier New', stack: '"Courier New", Courier, ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, monospace' }
];

export const FONT_WEIGHTS: { value: number; label: string }[] = [
  { value: 300, label: 'Light' },
  { value: 400, label: 'Regular' },
  { value: 500, label: 'Medium' },
  { value: 600, label: 'Semibold' },
  { value: 700, label: 'Bold' }
];

export const MIN_FONT_SIZE = 12;
export const MAX_FONT_SIZE = 28;
export const DEFAULT_HEX = '#B88A3A';

export function fontStack(name: string): string {
  return (DOCUMENT_FONTS.find((f) => f.name === name) ?? DOCUMENT_FONTS[0]).stack;
}

export function readFontFamily(value: unknown): string {
  const name = typeof value === 'string' ? value.trim() : '';
  return DOCUMENT_FONTS.some((f) => f.name === name) ? name : 'Georgia';
}

export function readFontSize(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n)) return 17;
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, Math.round(n)));
}

export function readFontWeight(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  if (typeof n !== 'number' || !Number.isFinite(n)) return 400;
  const rounded = Math.round(n / 100) * 100;
  return FONT_WEIGHTS.some((w) => w.value === rounded) ? rounded : 400;
}

function flag(value: unknown, absent: boolean): boolean {
  return typeof value === 'boolean' ? value : absent;
}

function positive(value: unknown, whole: boolean): number | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  const n = whole ? Math.floor(value) : value;
  return n > 0 ? n : null;
}

// ---- annotation codes ---------------------------------------------------

export const DEFAULT_ANNOTATION_TYPES: readonly ProseAnnotationType[] = [
  ['awk', 'Awkward phrasing', 'Amber', '#B88A3A'],
  ['cut', 'Remove this', 'Muted red', '#B85C5C'],
  ['tighten', 'Say it with fewer words', 'Orange', '#C47A3A'],
  ['rep', 'Repetition', 'Rust', '#A65F3F'],
  ['unclear', 'Meaning is muddy', 'Parchment yellow', '#B59B45'],
  ['logic', 'Cause and effect problem', 'Purple', '#8065A8'],
  ['timeline', 'Sequence or time issue', 'Indigo', '#686FA8'],
  ['pov', 'Point-of-view slip', 'Blue', '#5E7FA8'],
  ['voice', 'Character or narrator voice issue', 'Teal', '#4E8A84'],
  ['tone', 'Emotional register feels off', 'Mauve', '#A06F8F'],
  ['show', 'Too much telling', 'Green', '#6C8F5F'],
  ['beat', 'Needs a reaction beat', 'Blue-green', '#5E9188'],
  ['slow', 'Pacing drags', 'Gray-blue', '#6F8191'],
  ['rush', 'Moment needs more space', 'Warm gold', '#B59B45'],
  ['echo', 'Similar word or phrase repeated too close together', 'Brown', '#8A6A4E'],
  ['sensory', 'Add sensory detail', 'Moss green', '#73885A'],
  ['stakes', 'What matters is unclear', 'Deep red', '#9F4D4D'],
  ['conflict', 'Scene lacks tension', 'Crimson', '#A84E5C'],
  ['subtext', 'Dialogue is too direct', 'Violet', '#8C67A2'],
  ['expo', 'Exposition dump', 'Slate', '#6F7885'],
  ['continuity', 'Conflicts with earlier detail', 'Navy', '#4E5D78'],
  ['fact', 'Verify factual detail', 'Cyan', '#4F8EA3'],
  ['canon', 'Check against story/world canon', 'Dark purple', '#6F5798'],
  ['nice', 'Keep this, it works', 'Soft green', '#7FA66A']
].map(([code, meaning, colorName, hex]) => Object.freeze({ code, meaning, colorName, hex }));

export function defaultAnnotationTypes(): ProseAnnotationType[] {
  return DEFAULT_ANNOTATION_TYPES.map((t) => ({ ...t }));
}

const text = (value: unknown) => (typeof value === 'string' ? value : '');

/** A code as it is kept: trimmed, one leading at sign dropped, lower case, only a-z 0-9 _ -. */
export function annotationCode(value: unknown): string {
  return text(value)
    .trim()
    .replace(/^@/, '')
    .toLowerCase()
    .replace(/[^a-z0-9_-]/g, '');
}

/** A hex cell while it is being typed: what was typed, upper-cased. */
export function typedHex(value: string): string {
  return value.toUpperCase();
}

export function annotationHex(value: unknown): string {
  const hex = text(value).trim();
  return /^#[0-9a-f]{6}$/i.test(hex) ? hex.toUpperCase() : DEFAULT_HEX;
}

/** The list as stored: each row cleaned, unusable and repeated codes dropped, never empty. */
export function cleanAnnotationTypes(list: unknown): ProseAnnotationType[] {
  const seen = new Set<string>();
  const out: ProseAnnotationType[] = [];
  for (const raw of Array.isArray(list) ? list : []) {
    const row = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
    const code = annotationCode(row.code);
    const meaning = text(row.meaning).trim();
    if (!/^[a-z]/.test(code) || code.length < 2 || code.length > 24 || seen.has(code) || !meaning) continue;
    seen.add(code);
    out.push({ code, meaning, colorName: text(row.colorName).trim(), hex: annotationHex(row.hex) });
  }
  return out.length > 0 ? out : defaultAnnotationTypes();
}

/** The list with a new row appended, or nothing when the row would be dropped. */
export function withAnnotationType(list: ProseAnnotationType[], row: ProseAnnotationType): ProseAnnotationType[] | null {
  const before = cleanAnnotationTypes(list);
  const after = cleanAnnotationTypes([...list, row]);
  return after.length > before.length ? after : null;
}

// ---- the whole record -------------------------------------------------

export function defaultPreferences(): EditorPreferences {
  return readPreferences({});
}

/** The page's value of a loaded (or about to be saved) record, field by field. */
export function readPreferences(raw: unknown): EditorPreferences {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const ai = readAIPreferenceMembers(r);
  return {
    spellcheckEnabled: flag(r.spellcheckEnabled, true),
    documentFontFamily: readFontFamily(r.documentFontFamily),
    documentFontSizePx: readFontSize(r.documentFontSizePx),
    documentFontWeight: readFontWeight(r.documentFontWeight),
    hasOpenAiApiKey: flag(r.hasOpenAiApiKey, false),
    selectedAiProvider: 'openai',
    ...ai,
    aiMonthlyBudgetUsd: positive(r.aiMonthlyBudgetUsd, false),
    aiUsageBudgetMode: r.aiUsageBudgetMode === 'tokens' ? 'tokens' : 'cost',
    aiMonthlyTokenBudget: positive(r.aiMonthlyTokenBudget, true),
    aiUsageMeterVisible: flag(r.aiUsageMeterVisible, true),
    showAdvisorToolCallDetail: flag(r.showAdvisorToolCallDetail, true),
    showAdvisorRoutingDetail: flag(r.showAdvisorRoutingDetail, true),
    showAdvisorPeekPromptButton: flag(r.showAdvisorPeekPromptButton, true),
    proseAnnotationTypes: cleanAnnotationTypes(r.proseAnnotationTypes)
  };
}

/** The record as sent: every field normalised as the page keeps it. */
export function preferencesToSave(record: EditorPreferences): Record<string, unknown> {
  return { ...readPreferences(record) };
}
