// Front matter kept apart from the body the editor shows, and the header's edits to it.
// Files from Windows editors or git's autocrlf have "\r\n" line breaks and some start with
// a byte-order mark: both are kept on every re-join.

export interface SplitDocument {
  /**
   * Everything before the body that the editor never shows: a byte-order mark, if any, and the
   * block from the opening "---" up to and including the closing "---" ("" when there is neither).
   */
  frontMatter: string;
  body: string;
}

const BOM = '\uFEFF';

function markOf(text: string): string {
  return text.startsWith(BOM) ? BOM : '';
}

/** The line break the text already uses ("\n" when it has none). */
function lineBreakOf(text: string): string {
  const lf = text.indexOf('\n');
  return lf > 0 && text[lf - 1] === '\r' ? '\r\n' : '\n';
}

export function splitFrontMatter(text: string): SplitDocument {
  const mark = markOf(text);
  const rest = text.slice(mark.length);
  if (!rest.startsWith('---')) return { frontMatter: mark, body: rest };
  const close = rest.indexOf('\n---', 3);
  if (close < 0) return { frontMatter: mark, body: rest };
  const end = close + 4;
  let body = rest.slice(end);
  if (body.startsWith('\r\n')) body = body.slice(2);
  else if (body.startsWith('\n')) body = body.slice(1);
  return { frontMatter: mark + rest.slice(0, end), body };
}

/**
 * The line break between the front matter and the body as the text has it ("" when it has
 * none): a file written elsewhere may have no empty line there, and keeps it so.
 */
export function frontMatterGap(text: string): string {
  const { frontMatter, body } = splitFrontMatter(text);
  return frontMatter.trim() ? text.slice(frontMatter.length, text.length - body.length) : '';
}

/**
 * The front matter of `text` and the line breaks between it and `body`, when `text` is `body`
 * under a front matter that a header edit changed (its block, and maybe the empty line after
 * it); null when the body differs.
 */
export function frontMatterOver(text: string, body: string): { frontMatter: string; gap: string } | null {
  const { frontMatter } = splitFrontMatter(text);
  const start = text.length - body.length;
  if (!text.endsWith(body) || start < frontMatter.length) return null;
  const gap = text.slice(frontMatter.length, start);
  return /^[\r\n]*$/.test(gap) ? { frontMatter, gap } : null;
}

/**
 * The whole text again: the mark, the block, the body. Between them the text's own `gap` when
 * given, else one empty line (the body losing one leading line break).
 */
export function joinFrontMatter(frontMatter: string, body: string, gap = ''): string {
  const mark = markOf(frontMatter);
  const block = frontMatter.slice(mark.length);
  if (!block) return mark + body;
  if (gap) return frontMatter + gap + body;
  const br = lineBreakOf(block);
  return `${frontMatter}${br}${br}${stripOneLeadingBreak(body)}`;
}

function stripOneLeadingBreak(s: string): string {
  if (s.startsWith('\r\n')) return s.slice(2);
  if (s.startsWith('\n')) return s.slice(1);
  return s;
}

/** Length of everything before the body: the mark, the block and the one line break after it. */
export function bodyStart(text: string): number {
  const { frontMatter, body } = splitFrontMatter(text);
  if (!frontMatter) return 0;
  return text.length - body.length;
}

/** A value written in double quotes: one line, `\\` and `"` escaped. */
export function quoteValue(value: string): string {
  const oneLine = value.replace(/\r\n|\r|\n/g, ' ');
  return `"${oneLine.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/**
 * A value that keeps its line breaks (a blurb in paragraphs): in double quotes, each break
 * written `\n`, so that the block keeps one line per key.
 */
export function quoteLines(value: string): string {
  const escaped = value.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\r\n|\r|\n/g, '\\n');
  return `"${escaped}"`;
}

/**
 * The raw value as read: a double-quoted value loses that pair and its escapes (`\"`, `\\` and
 * `\n`, a line break); any other value loses one quote character, single or double, at each end.
 */
export function unquoteValue(raw: string): string {
  const v = raw.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    return v.slice(1, -1).replace(/\\(["\\n])/g, (_, c: string) => (c === 'n' ? '\n' : c));
  }
  return v.replace(/^['"]/, '').replace(/['"]$/, '');
}

/** The block's lines again, in the block's own line breaks, then one empty line and the body. */
function rebuild(mark: string, lines: string[], br: string, body: string): string {
  const block = lines.join(br).replace(/[\r\n]+$/, '');
  return `${mark}${block}${br}${br}${stripOneLeadingBreak(body)}`;
}

function setLine(text: string, key: string, line: string): string {
  const { frontMatter, body } = splitFrontMatter(text);
  const mark = markOf(frontMatter);
  const block = frontMatter.slice(mark.length);
  if (!block) {
    const br = lineBreakOf(body);
    return `${mark}---${br}${line}${br}---${br}${br}${stripOneLeadingBreak(body)}`;
  }
  const lines = block.split(/\r?\n/);
  const index = lines.findIndex((l, i) => i > 0 && l.startsWith(`${key}:`));
  if (index >= 0) {
    lines[index] = line;
  } else {
    const closing = lines.length > 1 && lines[lines.length - 1].startsWith('---') ? lines.length - 1 : lines.length;
    lines.splice(closing, 0, line);
  }
  return rebuild(mark, lines, lineBreakOf(block), body);
}

export function replaceFrontMatterField(text: string, key: string, value: string): string {
  return setLine(text, key, `${key}: ${quoteValue(value)}`);
}

export function setFrontMatterFlag(text: string, key: string, flag: boolean): string {
  return setLine(text, key, `${key}: ${flag ? 'true' : 'false'}`);
}

export function removeFrontMatterField(text: string, key: string): string {
  const { frontMatter, body } = splitFrontMatter(text);
  const mark = markOf(frontMatter);
  const block = frontMatter.slice(mark.length);
  if (!block) return text;
  const lines = block.split(/\r?\n/).filter((l, i) => i === 0 || !l.startsWith(`${key}:`));
  return rebuild(mark, lines, lineBreakOf(block), body);
}

// ---- the typed reader and writer -------------------------------------------------------
//
// Every screen that edits the fields of a Markdown file reads and writes them here, so that a
// value read back is the value written: texts, flags ("true", "false") and lists (item lines,
// "[]" or "[a, b]").

/** One front matter value: a text, a flag or a list of texts. */
export type FieldValue = string | boolean | string[];

/** The keys of a block in their order. */
export type Fields = Map<string, FieldValue>;

/** A block's keys, each with its raw lines (the key line and the lines that follow it). */
export interface RawField {
  key: string;
  lines: string[];
}

const KEY_LINE = /^([A-Za-z0-9_-]+):(.*)$/;
const ITEM_LINE = /^\s*-(?:\s+(.*))?$/;

/** The lines between the fences, or null when the text has no block. */
function blockLines(text: string): string[] | null {
  const rest = text.slice(markOf(text).length);
  if (!rest.startsWith('---\n') && !rest.startsWith('---\r\n')) return null;
  const { frontMatter } = splitFrontMatter(rest);
  if (!frontMatter) return null;
  return frontMatter.split(/\r?\n/).slice(1, -1);
}

/** Splits "a, "b, c", d" at the commas outside quotes. */
function splitInlineList(inner: string): string[] {
  const out: string[] = [];
  let current = '';
  let quote = '';
  for (let i = 0; i < inner.length; i++) {
    const c = inner[i];
    if (quote) {
      current += c;
      if (c === '\\' && quote === '"' && i + 1 < inner.length) current += inner[++i];
      else if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
      current += c;
    } else if (c === ',') {
      out.push(current);
      current = '';
    } else current += c;
  }
  out.push(current);
  return out.map(unquoteValue).filter((item) => item.length > 0);
}

/** A value as it stands after the colon: a flag, a list in brackets, or a text. */
export function readFieldValue(raw: string): FieldValue {
  const v = raw.trim();
  if (v === 'true') return true;
  if (v === 'false') return false;
  if (v === '[]') return [];
  if (v.startsWith('[') && v.endsWith(']')) return splitInlineList(v.slice(1, -1));
  return unquoteValue(v);
}

/**
 * The block of a text as typed fields, in their order. A key with an empty value followed by
 * item lines is a list; with no items it is an empty text. A repeated key keeps its first place
 * and its last value. A text without a block has no fields.
 */
export function readFields(text: string): Fields {
  const fields: Fields = new Map();
  const lines = blockLines(text);
  if (!lines) return fields;
  let listKey = '';
  let items: string[] = [];
  const endList = () => {
    if (listKey) fields.set(listKey, items.length > 0 ? items : '');
    listKey = '';
    items = [];
  };
  for (const line of lines) {
    if (listKey) {
      const item = ITEM_LINE.exec(line);
      if (item) {
        const value = unquoteValue(item[1] ?? '');
        if (value) items.push(value);
        continue;
      }
    }
    endList();
    const m = KEY_LINE.exec(line);
    if (!m) continue;
    if (m[2].trim() === '') listKey = m[1];
    else fields.set(m[1], readFieldValue(m[2]));
  }
  endList();
  return fields;
}

/** The block's keys with their raw lines, for writers that keep keys they do not write as they were. */
export function readRawFields(text: string): RawField[] {
  const out: RawField[] = [];
  let current: RawField | null = null;
  for (const line of blockLines(text) ?? []) {
    const m = KEY_LINE.exec(line);
    if (m) {
      // As the typed reader: a repeated key keeps its first place and its last lines.
      current = out.find((f) => f.key === m[1]) ?? null;
      if (current) current.lines = [line];
      else out.push((current = { key: m[1], lines: [line] }));
    } else current?.lines.push(line);
  }
  return out;
}

/** A value shown in one field: lists joined with ", ", flags as "true" or "false". */
export function displayValue(value: FieldValue | undefined): string {
  if (value === undefined) return '';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (Array.isArray(value)) return value.join(', ');
  return value;
}

/** A value read as a list: a list as it is, a non-empty text as its one item. */
export function listValue(value: FieldValue | undefined): string[] {
  if (Array.isArray(value)) return value;
  if (typeof value === 'string' && value.trim()) return [value];
  return [];
}

/**
 * A text as the writer puts it after "key: ": empty when blank; in double quotes when it holds
 * ":", "#" or a line break, begins or ends with white space or a quote, begins with "[", or reads
 * as a flag, so that it reads back as the same text; else as it is.
 */
export function formatText(value: string): string {
  if (value.trim() === '') return '';
  const quoted =
    /[:#\r\n]/.test(value) ||
    /^\s|\s$/.test(value) ||
    /^['"]|['"]$/.test(value) ||
    value.startsWith('[') ||
    /^(true|false)$/i.test(value);
  if (/[\r\n]/.test(value)) return quoteLines(value);
  return quoted ? quoteValue(value) : value;
}

/** The lines of one key: "key: value", "key: []", or "key:" and its "  - item" lines. */
export function fieldLines(key: string, value: FieldValue): string[] {
  if (typeof value === 'boolean') return [`${key}: ${value ? 'true' : 'false'}`];
  if (Array.isArray(value)) {
    if (value.length === 0) return [`${key}: []`];
    return [`${key}:`, ...value.map((item) => `  - ${formatText(item)}`.trimEnd())];
  }
  const text = formatText(value);
  return [text ? `${key}: ${text}` : `${key}:`];
}

/** A whole block, fences included, lines joined with "\n". */
export function writeFields(fields: Iterable<[string, FieldValue]>): string {
  const lines = ['---'];
  for (const [key, value] of fields) lines.push(...fieldLines(key, value));
  lines.push('---');
  return lines.join('\n');
}

/** The front matter as the document view reads it: every value as its display text. */
export function readFrontMatter(text: string): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [key, value] of readFields(text)) out[key] = displayValue(value);
  return out;
}
