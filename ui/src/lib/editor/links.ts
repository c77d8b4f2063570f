// Links typed as Markdown become links: "[text](address)" once its ")" is typed, and the
// reference forms "[text][ref]", "[text][]" and "[ref]" once "ref" is defined (a "[ref]" right
// before the caret may still grow into another form: it waits until the caret leaves it). A
// reference link follows its definition: a new address shows at once, and a link whose
// definition is gone is the text it was typed as again.
import { Plugin, PluginKey, TextSelection, type EditorState, type Transaction } from 'prosemirror-state';
import type { Mark, Node as PMNode } from 'prosemirror-model';
import { forEachBlock, inlineLinkTail, isDefinitionText, readBlock, referenceKey, referencesIn, rememberSource, schema } from './roundTrip';

interface Definition {
  href: string;
  title: string;
}
type Definitions = Record<string, Definition>;

interface Found {
  from: number;
  to: number;
  /** The text between the brackets. */
  innerFrom: number;
  innerTo: number;
  attrs: { href: string; title: string | null; reference: string | null; label: string | null };
}

/** Runs of plain text (no link, no code) in a text block: their text and where it starts. */
function plainRuns(block: PMNode, start: number): { text: string; follow: string; at: (i: number) => number }[] {
  const runs: { text: string; follow: string; starts: [number, number][] }[] = [];
  let current: { text: string; follow: string; starts: [number, number][] } | null = null;
  block.forEach((child, offset) => {
    const plain = child.isText && !child.marks.some((m) => m.type === schema.marks.link || m.type.spec.code);
    if (!plain) {
      // What a run of text is followed by, as written: a link's own brackets.
      if (current && schema.marks.link.isInSet(child.marks)) current.follow = '[';
      else if (current) current.follow = '\ufffc';
      current = null;
      return;
    }
    if (!current) runs.push((current = { text: '', follow: '', starts: [] }));
    current.starts.push([current.text.length, start + offset]);
    current.text += child.text!;
  });
  return runs.map((r) => ({
    text: r.text,
    follow: r.follow,
    at: (i: number) => {
      let k = r.starts.length - 1;
      while (k > 0 && r.starts[k][0] > i) k--;
      return r.starts[k][1] + (i - r.starts[k][0]);
    }
  }));
}

/** The closing "]" of a label opened at `open`, on the same line and without another bracket. */
function closing(text: string, open: number, empty = false): number {
  for (let i = open + 1; i < text.length; i++) {
    const c = text[i];
    if (c === ']') return empty || i > open + 1 ? i : -1;
    if (c === '[' || c === '\n') return -1;
    if (c === '\\') i++;
  }
  return -1;
}

/**
 * The links written in a text block's plain text, as the parser would read them with
 * `definitions`. `wanted` says which places count (those the writer just typed at).
 */
function typedLinks(
  block: PMNode,
  start: number,
  definitions: Definitions,
  wanted: (from: number, to: number, label: string | null) => boolean,
  caret: number
): Found[] {
  const found: Found[] = [];
  for (const { text: own, follow, at } of plainRuns(block, start)) {
    // The character after the run stands in for what follows it (never part of a link found).
    const text = own + follow;
    for (let i = 0; i < own.length; i++) {
      if (text[i] !== '[' || text[i + 1] === '^' || (i > 0 && /[\\![]/.test(text[i - 1]))) continue;
      const j = closing(text, i);
      if (j < 0 || /[\]{]/.test(text[j + 1] ?? '')) continue;
      const inner = text.slice(i + 1, j);
      let end = -1;
      let attrs: Found['attrs'] | null = null;
      if (text[j + 1] === '(') {
        const tail = inlineLinkTail(text, j + 1);
        if (tail) {
          end = tail.end;
          attrs = { href: tail.href, title: tail.title, reference: null, label: null };
        }
      } else if (text[j + 1] === '[') {
        const k = closing(text, j + 1, true);
        const label = k < 0 ? null : k === j + 2 ? inner : text.slice(j + 2, k);
        const def = label === null ? undefined : definitions[referenceKey(label)];
        if (def && label !== null) {
          end = k + 1;
          attrs = { href: def.href, title: def.title || null, reference: text.slice(j + 1, k + 1), label };
        }
      } else {
        const def = definitions[referenceKey(inner)];
        if (def && at(j + 1) !== caret) {
          end = j + 1;
          attrs = { href: def.href, title: def.title || null, reference: '', label: inner };
        }
      }
      if (!attrs || end < 0 || !inner.trim()) continue;
      const from = at(i);
      const to = at(end - 1) + 1;
      if (!wanted(from, to, attrs.label)) continue;
      found.push({ from, to, innerFrom: at(i + 1), innerTo: at(j - 1) + 1, attrs });
      i = end - 1;
    }
  }
  return found;
}

/** Reference links of a block whose definition changed (a new address) or went (null). */
function staleLinks(block: PMNode, start: number, definitions: Definitions): { from: number; to: number; mark: Mark; now: Mark | null }[] {
  const out: { from: number; to: number; mark: Mark; now: Mark | null }[] = [];
  block.forEach((child, offset) => {
    const mark = schema.marks.link.isInSet(child.marks);
    if (!mark || mark.attrs.reference === null) return;
    const from = start + offset;
    const last = out[out.length - 1];
    if (last && last.mark === mark && last.to === from) {
      last.to = from + child.nodeSize;
      return;
    }
    const def = definitions[referenceKey(mark.attrs.label ?? '')];
    const now = def ? schema.marks.link.create({ ...mark.attrs, href: def.href, title: def.title || null }) : null;
    if (now?.eq(mark)) return;
    out.push({ from, to: from + child.nodeSize, mark, now });
  });
  return out;
}

/** The labels two sets of definitions disagree on. */
function changedLabels(a: Definitions, b: Definitions): string[] {
  const out: string[] = [];
  for (const k of new Set([...Object.keys(a), ...Object.keys(b)]))
    if (a[k]?.href !== b[k]?.href || a[k]?.title !== b[k]?.title) out.push(k);
  return out;
}

// A block's text as labels are compared, kept for the block's text.
const labelTexts = new Map<string, string>();
/** Whether a text may use one of the labels (a quick test before reading it again). */
function mentions(source: string, labels: string[]): boolean {
  if (!source.includes('[') || labels.length === 0) return false;
  let text = labelTexts.get(source);
  if (text === undefined) {
    text = referenceKey(source);
    if (labelTexts.size > 4096) labelTexts.clear();
    labelTexts.set(source, text);
  }
  return labels.some((l) => text!.includes(l));
}

export interface LinkOptions {
  /** The file's text of a top-level block the file was opened with and the writer has not touched. */
  sourceOf?: (block: PMNode) => string | null;
}

// Square brackets that are text as written, by position: pasted ones, and those of a block the
// file spells with an escaped bracket ("\[" reads as "["). Only the others, the ones the writer
// types, make a link.
const writtenKey = new PluginKey<number[]>('writtenBrackets');
const ESCAPED_BRACKET = /\\[[\]]/;

/** The square brackets of the text in [from, to). */
function bracketsBetween(doc: PMNode, from: number, to: number, into: Set<number>) {
  if (to <= from) return;
  doc.nodesBetween(from, to, (node, pos) => {
    if (!node.isText) return true;
    const text = node.text!;
    for (let k = Math.max(from - pos, 0); k < Math.min(to - pos, text.length); k++) if (text[k] === '[' || text[k] === ']') into.add(pos + k);
    return false;
  });
}

function pasted(tr: Transaction): boolean {
  const event = tr.getMeta('uiEvent');
  return !!tr.getMeta('paste') || event === 'paste' || event === 'drop';
}

function writtenBracketsPlugin(options: LinkOptions): Plugin {
  return new Plugin<number[]>({
    key: writtenKey,
    state: {
      init: (_config, state) => {
        const found = new Set<number>();
        forEachBlock(state.doc, (top, offset) => {
          const source = options.sourceOf?.(top) ?? null;
          if (source !== null && ESCAPED_BRACKET.test(source)) bracketsBetween(state.doc, offset, offset + top.nodeSize, found);
        });
        return [...found];
      },
      apply: (tr, value) => {
        if (!tr.docChanged) return value;
        const doc = tr.doc;
        const kept = new Set<number>();
        for (const p of value) {
          const mapped = tr.mapping.mapResult(p, 1);
          if (mapped.deletedAfter || mapped.pos >= doc.content.size) continue;
          const c = doc.textBetween(mapped.pos, mapped.pos + 1, '\ufffc', '\ufffc');
          if (c === '[' || c === ']') kept.add(mapped.pos);
        }
        if (pasted(tr))
          tr.mapping.maps.forEach((map, i) => {
            const later = tr.mapping.slice(i + 1);
            map.forEach((_a, _b, from, to) => bracketsBetween(doc, later.map(from, -1), later.map(to, 1), kept));
          });
        for (const [from, to] of (tr.getMeta(writtenKey) as [number, number][] | undefined) ?? []) bracketsBetween(doc, from, to, kept);
        return [...kept];
      }
    }
  });
}

/** The transaction that makes the typed links links and keeps reference links with their definitions. */
export function mendLinks(trs: readonly Transaction[], before: EditorState, after: EditorState, options: LinkOptions = {}): Transaction | null {
  const docChanged = trs.some((t) => t.docChanged);
  const doc = after.doc;
  const definitions = referencesIn(doc) as Definitions;
  const redefined = docChanged && referencesIn(before.doc) !== definitions;
  const sel = after.selection;
  const caret = sel.empty ? sel.head : -1;

  // Places the writer changed, in the new document.
  const changed: [number, number][] = [];
  if (docChanged) {
    const mapping = before.tr.mapping;
    for (const t of trs) mapping.appendMapping(t.mapping);
    mapping.maps.forEach((map, i) => {
      const later = mapping.slice(i + 1);
      map.forEach((_a, _b, from, to) => changed.push([later.map(from, -1), later.map(to, 1)]));
    });
  }
  // The caret left a place where a "[ref]" waited for it (moved, or typed on).
  let left = -1;
  if (before.selection.empty) {
    let at = before.selection.head;
    for (const t of trs) at = t.mapping.map(at, -1);
    if (at !== caret) left = at;
  }
  if (!redefined && changed.length === 0 && left < 0) return null;

  const near = (from: number, to: number) =>
    changed.some(([a, b]) => a < to && b > from) || (left >= 0 && to === left);
  const written = writtenKey.getState(after) ?? [];
  const byWriter = (from: number, to: number) => !written.some((p) => p >= from && p < to);
  const tr = after.tr;
  const conversions: Found[] = [];
  const stale: ReturnType<typeof staleLinks> = [];
  const visit = (block: PMNode, pos: number, touched: boolean) => {
    if (!block.isTextblock || block.type.spec.code || !block.type.allowsMarkType(schema.marks.link)) return;
    // A definition typed as a paragraph: its label is no link.
    if (isDefinitionText(block)) return;
    const start = pos + 1;
    if (redefined) stale.push(...staleLinks(block, start, definitions));
    // Away from the keys just typed, only a reference whose definition came or changed.
    const wanted = (from: number, to: number, label: string | null) =>
      byWriter(from, to) && (near(from, to) || (touched && label !== null && relabelled.includes(referenceKey(label))));
    conversions.push(...typedLinks(block, start, definitions, wanted, caret));
  };
  const rereads: { at: number; node: PMNode; source: string }[] = [];
  const relabelled = redefined ? changedLabels(referencesIn(before.doc) as Definitions, definitions) : [];
  if (redefined) {
    forEachBlock(doc, (top, offset) => {
      // A block as the file has it is read from its text again, with the new definitions.
      const source = options.sourceOf?.(top) ?? null;
      if (source !== null) {
        if (!mentions(source, relabelled)) return;
        const again = readBlock(source, definitions);
        if (again.childCount === 1 && !again.child(0).eq(top)) rereads.push({ at: offset, node: again.child(0), source });
        return;
      }
      if (top.isTextblock) visit(top, offset, true);
      else top.descendants((n, p) => {
        visit(n, offset + 1 + p, true);
        return !n.isTextblock;
      });
    });
  } else {
    const spots = [...changed, ...(left >= 0 ? [[left, left] as [number, number]] : [])];
    const seen = new Set<number>();
    for (const [a, b] of spots)
      doc.nodesBetween(Math.max(0, Math.min(a, doc.content.size)), Math.max(0, Math.min(b, doc.content.size)), (n, p) => {
        if (!n.isTextblock) return true;
        if (!seen.has(p)) {
          seen.add(p);
          visit(n, p, true);
        }
        return false;
      });
  }
  if (conversions.length === 0 && stale.length === 0 && rereads.length === 0) return null;

  type Edit = { at: number; run: () => void };
  const edits: Edit[] = [];
  // A block read again from a file that escapes a bracket keeps its brackets as text.
  const reread: { step: number; from: number; to: number }[] = [];
  for (const r of rereads)
    edits.push({
      at: r.at,
      run: () => {
        rememberSource(r.node, r.source);
        tr.replaceWith(r.at, r.at + doc.nodeAt(r.at)!.nodeSize, r.node);
        if (ESCAPED_BRACKET.test(r.source)) reread.push({ step: tr.steps.length, from: r.at, to: r.at + r.node.nodeSize });
      }
    });
  for (const c of conversions)
    edits.push({
      at: c.from,
      run: () => {
        tr.delete(c.innerTo, c.to);
        tr.delete(c.from, c.innerFrom);
        const length = c.innerTo - c.innerFrom;
        tr.addMark(c.from, c.from + length, schema.marks.link.create(c.attrs));
      }
    });
  for (const s of stale)
    edits.push({
      at: s.from,
      run: () => {
        if (s.now) {
          tr.removeMark(s.from, s.to, s.mark).addMark(s.from, s.to, s.now);
          return;
        }
        // No definition any more: the brackets come back as text around the link's words.
        tr.removeMark(s.from, s.to, s.mark);
        tr.insertText(`]${s.mark.attrs.reference}`, s.to);
        tr.insertText('[', s.from);
        tr.removeMark(s.from, s.to + 2 + s.mark.attrs.reference.length, schema.marks.link);
      }
    });
  // From the end, so that the places found stay valid.
  edits.sort((x, y) => y.at - x.at).forEach((e) => e.run());
  if (!tr.docChanged) return null;
  if (reread.length)
    tr.setMeta(
      writtenKey,
      reread.map((r) => [tr.mapping.slice(r.step).map(r.from, -1), tr.mapping.slice(r.step).map(r.to, 1)])
    );
  if (trs.some((t) => t.getMeta('addToHistory') === false)) tr.setMeta('addToHistory', false);
  return tr;
}

export function linksPlugin(options: LinkOptions = {}): Plugin[] {
  return [writtenBracketsPlugin(options), new Plugin({ appendTransaction: (trs, before, after) => mendLinks(trs, before, after, options) })];
}

/** Ctrl+K: the selection made a link to the address (an empty address takes the link away). */
export function setLink(state: EditorState, from: number, to: number, address: string): Transaction | null {
  const href = address.trim().replace(/\s+/g, '%20');
  if (from >= to) return null;
  // A reference link keeps its form: its definition takes the new address, and every link
  // using that label shows it.
  const reference = href ? referenceLinkOver(state, from, to) : null;
  const definition = reference ? definitionAddress(state.doc, reference) : null;
  if (definition) {
    const tr = state.tr.insertText(href, definition.from, definition.to);
    return tr.setSelection(TextSelection.create(tr.doc, tr.mapping.map(to)));
  }
  const tr = state.tr.removeMark(from, to, schema.marks.link);
  if (href) tr.addMark(from, to, schema.marks.link.create({ href }));
  // The caret after the link's words, ready to write on.
  return tr.docChanged ? tr.setSelection(TextSelection.create(tr.doc, to)) : null;
}

/** The label of the reference link [from, to) lies in; null when it is in none. */
function referenceLinkOver(state: EditorState, from: number, to: number): string | null {
  const $from = state.doc.resolve(from);
  if ($from.parent !== state.doc.resolve(to).parent) return null;
  let label: string | null = null;
  let whole = true;
  state.doc.nodesBetween(from, to, (node) => {
    if (!node.isText) return true;
    const mark = schema.marks.link.isInSet(node.marks);
    if (!mark || mark.attrs.reference === null || mark.attrs.label === null) whole = false;
    else if (label === null) label = mark.attrs.label;
    else if (referenceKey(label) !== referenceKey(mark.attrs.label)) whole = false;
    return false;
  });
  return whole ? label : null;
}

/** Where the address of the first definition of a label is written: a definition block's text. */
function definitionAddress(doc: PMNode, label: string): { from: number; to: number } | null {
  const key = referenceKey(label);
  let found: { from: number; to: number } | null = null;
  doc.descendants((node, pos) => {
    if (found) return false;
    if (node.type !== schema.nodes.link_definition && !isDefinitionText(node)) return !node.isTextblock;
    const m = /^( {0,3}\[((?:[^\]\\]|\\.)+)\]:[ \t]*\n?[ \t]*)(<[^>\n]*>|\S+)/.exec(node.textContent);
    if (m && referenceKey(m[2]) === key) found = { from: pos + 1 + m[1].length, to: pos + 1 + m[1].length + m[3].length };
    return false;
  });
  return found;
}

/** The link the selection lies in, whole: its range and address; null outside links. */
export function linkAt(state: EditorState): { from: number; to: number; href: string } | null {
  const { $from, from, to } = state.selection;
  const parent = $from.parent;
  const start = $from.start();
  let found: { from: number; to: number; href: string } | null = null;
  let run: { from: number; to: number; mark: Mark } | null = null;
  parent.forEach((child, offset) => {
    const mark = schema.marks.link.isInSet(child.marks);
    const a = start + offset;
    const b = a + child.nodeSize;
    if (mark && run && run.mark === mark && run.to === a) run.to = b;
    else run = mark ? { from: a, to: b, mark } : null;
    if (run && run.from <= from && run.to >= to && (from < run.to || from === to)) found = { from: run.from, to: run.to, href: run.mark.attrs.href };
  });
  return found;
}
