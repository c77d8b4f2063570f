// A reply as the panel shows it: the rewrites on its text, finding a quote in the manuscript,
// and the summary of the evidence the advisor consulted.
import type { EvidenceTrace, ManuscriptContext, ToolCall } from './rules';

// ---- finding text ------------------------------------------------------------------

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A reply's quotes are all looked for in the same long chapter.
let lastText = '';
let lastLower = '';
function lowerCased(text: string): string {
  if (text !== lastText) {
    lastText = text;
    lastLower = text.toLowerCase();
  }
  return lastLower;
}

/** Where a quote is in the text: exactly, else ignoring case, else its words across any white space. */
export function locateText(haystack: string, needle: string): { start: number; end: number } | null {
  const q = needle.trim();
  if (!q) return null;
  let at = haystack.indexOf(q);
  if (at >= 0) return { start: at, end: at + q.length };
  const lower = lowerCased(haystack);
  at = lower.indexOf(q.toLowerCase());
  // Lower-casing can change lengths in a few scripts; only trust it when it does not.
  if (at >= 0 && lower.length === haystack.length) return { start: at, end: at + q.length };
  const words = q.split(/\s+/).filter(Boolean);
  const m = new RegExp(words.map(escapeRegExp).join('\\s+'), 'iu').exec(haystack);
  return m ? { start: m.index, end: m.index + m[0].length } : null;
}

// ---- rewrites ----------------------------------------------------------------------

const INFERRED = /\[\[locate-inferred:([^\]]*)\]\]/g;

/** The text of a block quote as a quote to look for, or "" when it is no candidate. */
export function quoteCandidate(lines: readonly string[]): string {
  let text = lines
    .map((l) => l.replace(/^\s*(?:>\s?)+/, ''))
    .join(' ')
    .replace(/\[\[locate(?:-inferred)?:[^\]]*\]\]/g, '')
    .replace(/[*_`]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
  text = text.replace(/^["\u201c\u201d']+|["\u201c\u201d']+$/g, '').trim();
  if (text.length < 4 || text.length > 260 || text.includes(']]')) return '';
  return text;
}

const QUOTE_LINE = /^\s*>/;
const NUMBERED_BOLD = /^\s*\d+\.\s+\*\*/;

/**
 * The three rewrites before rendering: inferred markers kept only where found, a pin added to
 * block quotes found in the document, and the notes under numbered bold headings indented.
 */
export function rewriteReply(content: string, documentText: string): string {
  const found = (q: string) => !!documentText && locateText(documentText, q) !== null;
  let text = content.replace(INFERRED, (whole, q: string) => (found(q) ? whole : ''));

  const lines = text.split('\n');
  for (let i = 0; i < lines.length; ) {
    if (!QUOTE_LINE.test(lines[i])) {
      i++;
      continue;
    }
    let j = i;
    while (j < lines.length && QUOTE_LINE.test(lines[j])) j++;
    const run = lines.slice(i, j);
    if (!run.some((l) => l.includes('[[locate:'))) {
      const quote = quoteCandidate(run);
      if (quote && found(quote)) {
        let last = j - 1;
        while (last > i && !lines[last].replace(/^\s*(?:>\s?)+/, '').trim()) last--;
        lines[last] = `${lines[last]} [[locate-inferred:${quote}]]`;
      }
    }
    i = j;
  }

  if (lines.filter((l) => NUMBERED_BOLD.test(l)).length >= 2) {
    let inside = false;
    for (let i = 0; i < lines.length; i++) {
      if (NUMBERED_BOLD.test(lines[i])) inside = true;
      else if (inside && lines[i].trim() && !/^ {2,}/.test(lines[i])) lines[i] = `   ${lines[i]}`;
    }
  }
  text = lines.join('\n');
  return text;
}

export interface Pin {
  text: string;
  inferred: boolean;
}

const MARKER = /\[\[(locate|locate-inferred):([^\]]*)\]\]/g;
/** Private-use characters no reply holds: a pin's place in the rendered text. */
export const PIN_OPEN = '\uE000';
export const PIN_CLOSE = '\uE001';

/** The text with each marker replaced by a placeholder naming its pin; empty markers go. */
export function extractPins(text: string): { text: string; pins: Pin[] } {
  const pins: Pin[] = [];
  const out = text.replace(MARKER, (_w, kind: string, q: string) => {
    const quote = q.trim();
    if (!quote) return '';
    pins.push({ text: quote, inferred: kind === 'locate-inferred' });
    return `${PIN_OPEN}${pins.length - 1}${PIN_CLOSE}`;
  });
  return { text: out, pins };
}

export const pinTitle = (text: string) => `Highlight "${text}" in the manuscript`;

/** Only these open outside the app; everything else is not followed. */
export function externalLink(href: string | null | undefined): string | null {
  try {
    const url = new URL(href ?? '');
    return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

// ---- evidence ----------------------------------------------------------------------

const capitalWords = (text: string) => text.replace(/[-_]+/g, ' ').replace(/\b\p{L}/gu, (c) => c.toUpperCase()).trim();

function refLabel(ref: string, ctx: ManuscriptContext | null | undefined): string {
  if (ref === 'current') return ctx?.documentTitle || 'Current';
  if (ref === 'selection') return 'Selection';
  const chapter = /chapter[-_\s]*(\d+)/i.exec(ref);
  if (chapter) return `Chapter ${Number(chapter[1])}`;
  const name = (ref.split('/').pop() ?? ref).replace(/\.(md|markdown)$/i, '');
  return capitalWords(name);
}

function refsOf(call: ToolCall): string[] {
  const args = call.arguments ?? {};
  const list = Array.isArray(args.refs) ? args.refs : typeof args.ref === 'string' ? [args.ref] : [];
  return list.filter((r): r is string => typeof r === 'string' && !!r.trim());
}

const isManuscriptCall = (c: ToolCall) => c.toolName === 'get_manuscript_context' || c.resultKind === 'manuscript';

export function contextDescription(ctx: ManuscriptContext | null | undefined): string {
  if (!ctx) return '';
  const title = ctx.documentTitle || ctx.documentPath || '';
  return ctx.source === 'selection' ? `Focused selection in ${title}` : title;
}

export function manuscriptRefs(trace: EvidenceTrace): string[] {
  const out: string[] = [];
  for (const c of trace.toolCalls) if (isManuscriptCall(c)) for (const r of refsOf(c)) out.push(refLabel(r, trace.manuscriptContext));
  return [...new Set(out)];
}

export function evidenceSummary(trace: EvidenceTrace): string {
  const n = trace.toolCalls.length;
  const refs = manuscriptRefs(trace);
  const where = refs.length ? refs.join(', ') : contextDescription(trace.manuscriptContext);
  if (n === 0) return where;
  return [`${n} tool call${n === 1 ? '' : 's'}`, where].filter(Boolean).join(' · ');
}

const emptyValue = (v: unknown) => v === null || v === undefined || v === '' || (Array.isArray(v) && v.length === 0);

export function toolCallLine(call: ToolCall): string {
  const members = Object.entries(call.arguments ?? {}).filter(([, v]) => !emptyValue(v));
  const args = members.length ? `{ ${members.map(([k, v]) => `${k}: ${JSON.stringify(v)}`).join(', ')} }` : '{}';
  return `${call.toolName ?? 'tool'}(${args})`;
}

export function toolResultLine(call: ToolCall, ctx: ManuscriptContext | null | undefined): string {
  if (call.missing) return call.summary || `No dedicated ${call.entryType || 'Codex'} dossier found`;
  if (call.resultKind === 'proposal') return call.summary || 'Reviewable canon proposal';
  if (isManuscriptCall(call)) {
    const refs = refsOf(call).map((r) => refLabel(r, ctx));
    if (refs.length) return `Returned: ${refs.join(', ')}`;
  }
  const head = call.name || call.title || call.path || call.entryType;
  if (head) return call.path && call.path !== head ? `${head} · ${call.path}` : head;
  return call.summary || call.status || '';
}

/** The trace of a reply, or none when it has neither tool calls nor context. */
export function evidenceTrace(toolCalls: unknown, ctx: ManuscriptContext | null): EvidenceTrace | undefined {
  const calls = Array.isArray(toolCalls) ? (toolCalls.filter((c) => c && typeof c === 'object') as ToolCall[]) : [];
  if (calls.length === 0 && !ctx) return undefined;
  return { toolCalls: calls, manuscriptContext: ctx };
}
