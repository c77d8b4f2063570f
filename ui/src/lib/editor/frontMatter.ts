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

/** The whole text again: the mark, the block, one empty line, the body without one leading line break. */
export function joinFrontMatter(frontMatter: string, body: string): string {
  const mark = markOf(frontMatter);
  const block = frontMatter.slice(mark.length);
  if (!block) return mark + body;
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

/** A value written in double quotes: one line, `\` and `"` escaped. */
export function quoteValue(value: string): string {
  const oneLine = value.replace(/\r\n|\r|\n/g, ' ');
  return `"${oneLine.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

/** The raw value as read: a double-quoted value loses that pair and its escapes, else quotes are stripped from both ends. */
export function unquoteValue(raw: string): string {
  const v = raw.trim();
  if (v.length >= 2 && v.startsWith('"') && v.endsWith('"')) {
    return v.slice(1, -1).replace(/\\(["\\])/g, '$1');
  }
  return v.replace(/^['"]+|['"]+$/g, '');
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

export type FrontMatterValue = string;

/** The front matter as the document view reads it: scalar values unquoted, lists joined with ", ". */
export function readFrontMatter(text: string): Record<string, FrontMatterValue> {
  const out: Record<string, string> = {};
  const rest = text.slice(markOf(text).length);
  if (!rest.startsWith('---\n') && !rest.startsWith('---\r\n')) return out;
  const { frontMatter } = splitFrontMatter(rest);
  if (!frontMatter) return out;
  const lines = frontMatter.split(/\r?\n/).slice(1, -1);
  let listKey = '';
  let list: string[] = [];
  const flush = () => {
    if (listKey) out[listKey] = list.join(', ');
    listKey = '';
    list = [];
  };
  for (const line of lines) {
    if (listKey && /^\s*-/.test(line)) {
      list.push(unquoteValue(line.replace(/^\s*-\s*/, '')));
      continue;
    }
    flush();
    const m = /^([A-Za-z0-9_-]+):(.*)$/.exec(line);
    if (!m) continue;
    const value = m[2].trim();
    if (value === '') {
      listKey = m[1];
      continue;
    }
    if (value === '[]') out[m[1]] = '';
    else if (value.startsWith('[') && value.endsWith(']'))
      out[m[1]] = value
        .slice(1, -1)
        .split(',')
        .map((s) => unquoteValue(s))
        .filter((s) => s.length > 0)
        .join(', ');
    else out[m[1]] = unquoteValue(value);
  }
  flush();
  return out;
}

// ---- typed front matter: the fields of a form read from a file and written back -------

/** A front-matter value as a form edits it: text, a flag or a list. */
export type FrontMatterField = string | boolean | string[];
/** The keys of a block in their order (a record would put number-like keys first). */
export type FrontMatterFields = { key: string; value: FrontMatterField }[];

export interface ParsedFrontMatter {
  fields: FrontMatterFields;
  /** The text after the closing "---" line (the whole text when there is no block). */
  body: string;
}

function scalarOf(raw: string): FrontMatterField {
  if (raw === 'true') return true;
  if (raw === 'false') return false;
  if (raw === '[]') return [];
  if (raw.startsWith('[') && raw.endsWith(']'))
    return raw
      .slice(1, -1)
      .split(',')
      .map((s) => unquoteValue(s))
      .filter((s) => s.length > 0);
  return unquoteValue(raw);
}

/** The block's keys with typed values, and the body after it. */
export function parseFrontMatterFields(text: string): ParsedFrontMatter {
  const rest = text.slice(markOf(text).length);
  const lines = rest.split('\n');
  if (lines.length < 2 || lines[0].replace(/\r$/, '') !== '---') return { fields: [], body: text };
  const close = lines.findIndex((l, i) => i > 0 && l.startsWith('---'));
  if (close < 0) return { fields: [], body: text };
  const fields: FrontMatterFields = [];
  const set = (key: string, value: FrontMatterField) => {
    const at = fields.findIndex((f) => f.key === key);
    if (at >= 0) fields[at] = { key, value };
    else fields.push({ key, value });
  };
  // A key with an empty value opens a list; it stays empty text when no item follows.
  let list: { key: string; items: string[] } | null = null;
  const endList = () => {
    if (list) set(list.key, list.items.length ? list.items : '');
    list = null;
  };
  for (const raw of lines.slice(1, close)) {
    const line = raw.replace(/\r$/, '');
    const item = list ? /^\s*-(?:\s+(.*))?$/.exec(line) : null;
    if (list && item) {
      list.items.push(unquoteValue(item[1] ?? ''));
      continue;
    }
    endList();
    const m = /^([A-Za-z0-9_-]+):(.*)$/.exec(line);
    if (!m) continue;
    const value = m[2].trim();
    if (value === '') list = { key: m[1], items: [] };
    else set(m[1], scalarOf(value));
  }
  endList();
  return { fields, body: lines.slice(close + 1).join('\n') };
}

/** A field as the screens show it: lists joined with ", ", flags as "true" or "false". */
export function frontMatterText(value: FrontMatterField | undefined): string {
  if (value === undefined) return '';
  if (Array.isArray(value)) return value.join(', ');
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return value;
}

/**
 * Quoted when plain text would read back otherwise: a colon or hash, a line break, white space at
 * either end, a list's bracket or a quote at the start, a quote at the end, or a flag's word.
 */
function needsQuotes(value: string): boolean {
  return (
    /[:#\r\n]/.test(value) ||
    /^\s|\s$/.test(value) ||
    /^["'[]/.test(value) ||
    /["']$/.test(value) ||
    value === 'true' ||
    value === 'false'
  );
}

function textValue(value: string): string {
  return needsQuotes(value) ? quoteValue(value) : value;
}

/** One field's lines: `key: value`, or the key alone followed by its items. */
function fieldLines(key: string, value: FrontMatterField): string[] {
  if (typeof value === 'boolean') return [`${key}: ${value ? 'true' : 'false'}`];
  if (Array.isArray(value)) {
    if (value.length === 0) return [`${key}: []`];
    return [`${key}:`, ...value.map((v) => `  - ${textValue(v)}`)];
  }
  return [`${key}: ${textValue(value)}`];
}

/** The block for the fields, from the opening "---" line to the closing one and its line break. */
export function writeFrontMatterFields(fields: FrontMatterFields): string {
  return ['---', ...fields.flatMap((f) => fieldLines(f.key, f.value)), '---', ''].join('\n');
}
