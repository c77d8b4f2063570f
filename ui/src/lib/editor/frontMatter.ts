// Front matter kept apart from the body the editor shows, and the header's edits to it.

export interface SplitDocument {
  /** The block from the opening "---" up to and including the closing "---"; "" when there is none. */
  frontMatter: string;
  body: string;
}

export function splitFrontMatter(text: string): SplitDocument {
  if (!text.startsWith('---')) return { frontMatter: '', body: text };
  const close = text.indexOf('\n---', 3);
  if (close < 0) return { frontMatter: '', body: text };
  const end = close + 4;
  let body = text.slice(end);
  if (body.startsWith('\r\n')) body = body.slice(2);
  else if (body.startsWith('\n')) body = body.slice(1);
  return { frontMatter: text.slice(0, end), body };
}

/** The whole text again: the block, one empty line, the body without one leading line break. */
export function joinFrontMatter(frontMatter: string, body: string): string {
  if (!frontMatter) return body;
  return `${frontMatter}\n\n${stripOneLeadingBreak(body)}`;
}

function stripOneLeadingBreak(s: string): string {
  if (s.startsWith('\r\n')) return s.slice(2);
  if (s.startsWith('\n')) return s.slice(1);
  return s;
}

/** Length of everything before the body: the block and the one line break after it. */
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

function rebuild(lines: string[], body: string): string {
  const block = lines.join('\n').replace(/[\r\n]+$/, '');
  return `${block}\n\n${stripOneLeadingBreak(body)}`;
}

function setLine(text: string, key: string, line: string): string {
  const { frontMatter, body } = splitFrontMatter(text);
  if (!frontMatter) {
    return `---\n${line}\n---\n\n${stripOneLeadingBreak(text)}`;
  }
  const lines = frontMatter.split(/\r?\n/);
  const index = lines.findIndex((l, i) => i > 0 && l.startsWith(`${key}:`));
  if (index >= 0) {
    lines[index] = line;
  } else {
    const closing = lines.length > 1 && lines[lines.length - 1].startsWith('---') ? lines.length - 1 : lines.length;
    lines.splice(closing, 0, line);
  }
  return rebuild(lines, body);
}

export function replaceFrontMatterField(text: string, key: string, value: string): string {
  return setLine(text, key, `${key}: ${quoteValue(value)}`);
}

export function setFrontMatterFlag(text: string, key: string, flag: boolean): string {
  return setLine(text, key, `${key}: ${flag ? 'true' : 'false'}`);
}

export function removeFrontMatterField(text: string, key: string): string {
  const { frontMatter, body } = splitFrontMatter(text);
  if (!frontMatter) return text;
  const lines = frontMatter.split(/\r?\n/).filter((l, i) => i === 0 || !l.startsWith(`${key}:`));
  return rebuild(lines, body);
}

export type FrontMatterValue = string;

/** The front matter as the document view reads it: scalar values unquoted, lists joined with ", ". */
export function readFrontMatter(text: string): Record<string, FrontMatterValue> {
  const out: Record<string, string> = {};
  if (!text.startsWith('---\n') && !text.startsWith('---\r\n')) return out;
  const { frontMatter } = splitFrontMatter(text);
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
