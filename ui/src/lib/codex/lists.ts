// Lists shown in one text field. A list the writer has not touched is written back item for
// item (so "Smith, John" stays one item); only text the writer typed is split.

export interface ListOrigin {
  /** The text the field showed when it was filled. */
  text: string;
  items: string[];
}

export type ListOrigins = Record<string, ListOrigin>;

/** Typed text as items: one per line when it has a line break, else split at commas; trimmed, empty ones dropped. */
export function splitTyped(text: string): string[] {
  const parts = /[\r\n]/.test(text) ? text.split(/\r?\n|\r/) : text.split(',');
  return parts.map((p) => p.trim()).filter((p) => p.length > 0);
}

/** The items of a field: the list it was filled with while it still shows it, else the typed text split. */
export function fieldItems(text: string, origin: ListOrigin | undefined): string[] {
  if (origin && text === origin.text) return origin.items;
  return splitTyped(text);
}

/** Fills a field from a list, remembering the list for `fieldItems`. */
export function listField(origins: ListOrigins, key: string, items: string[], separator: string): string {
  const text = items.join(separator);
  origins[key] = { text, items: [...items] };
  return text;
}
