// The annotation composer's field: "@", a code and an optional note.
import type { ProseAnnotationType } from './codes';

/** The field's first word, as typed. */
function firstWord(field: string): string {
  return field.trimStart().split(/\s/, 1)[0] ?? '';
}

/** The typed code: the first word without its "@", lower-cased. */
export function typedCode(field: string): string {
  return firstWord(field).replace(/^@/, '').toLowerCase();
}

/** The types whose code starts with the typed code (all of them while it is empty), in list order. */
export function composerHints(field: string, types: readonly ProseAnnotationType[]): ProseAnnotationType[] {
  const code = typedCode(field);
  return types.filter((t) => t.code.startsWith(code));
}

export function exactType(field: string, types: readonly ProseAnnotationType[]): ProseAnnotationType | undefined {
  const code = typedCode(field);
  return code ? types.find((t) => t.code === code) : undefined;
}

/** "@", the code, a blank, and what followed the first word, its leading blanks removed. */
export function completeWith(field: string, type: ProseAnnotationType): string {
  const rest = field.trimStart().slice(firstWord(field).length).replace(/^\s+/, '');
  return `@${type.code} ${rest}`;
}

export type ComposerKeyAction = { kind: 'complete'; type: ProseAnnotationType } | { kind: 'save' } | { kind: 'close' } | { kind: 'none' };

/**
 * What a key does in the field. Tab and Enter complete the first hint while an "@" word is
 * typed that no code matches exactly; Enter saves otherwise. While a save runs neither does
 * anything, so one composer sends one annotation.
 */
export function composerKey(key: string, field: string, types: readonly ProseAnnotationType[], saving: boolean): ComposerKeyAction {
  if (key === 'Escape') return { kind: 'close' };
  if (key !== 'Tab' && key !== 'Enter') return { kind: 'none' };
  if (saving) return { kind: 'none' };
  const hints = composerHints(field, types);
  if (firstWord(field).startsWith('@') && hints.length > 0 && !exactType(field, types)) return { kind: 'complete', type: hints[0] };
  return key === 'Enter' ? { kind: 'save' } : { kind: 'none' };
}

/** The note: the field without its leading "@" and code (any case, a whole word), trimmed. */
export function composerComment(field: string, code: string): string {
  let rest = field.trimStart().replace(/^@/, '');
  if (rest.slice(0, code.length).toLowerCase() === code.toLowerCase() && !/^[a-z0-9_-]/i.test(rest.slice(code.length)))
    rest = rest.slice(code.length);
  return rest.trim();
}

export type ComposerParse = { ok: true; type: ProseAnnotationType; comment: string } | { ok: false; message: string };

/** The field as a mark and a note, or the sentence that stops the save. */
export function parseComposer(field: string, types: readonly ProseAnnotationType[]): ComposerParse {
  const type = exactType(field, types);
  if (!type) return { ok: false, message: 'Choose an annotation code.' };
  return { ok: true, type, comment: composerComment(field, type.code) };
}
