// Character diffs and a three-way merge: the writer's edit is carried into the file's own
// text, so whatever the serialiser would have spelt differently stays as it was written.

/** `base[a0, a1)` becomes `other[b0, b1)`. */
export interface Hunk {
  a0: number;
  a1: number;
  b0: number;
  b1: number;
}

/**
 * The changes that turn sequence a into sequence b (Myers), as index ranges, given the two
 * lengths and an equality test. Past `maxEdits` edits one hunk covers everything between the
 * common start and end: coarse, but still correct.
 */
function diffIndices(n0: number, m0: number, same: (i: number, j: number) => boolean, maxEdits: number): Hunk[] {
  const short = Math.min(n0, m0);
  let pre = 0;
  while (pre < short && same(pre, pre)) pre++;
  let suf = 0;
  while (suf < short - pre && same(n0 - 1 - suf, m0 - 1 - suf)) suf++;
  const n = n0 - pre - suf;
  const m = m0 - pre - suf;
  if (n === 0 && m === 0) return [];
  const whole = [{ a0: pre, a1: pre + n, b0: pre, b1: pre + m }];
  if (n === 0 || m === 0) return whole;
  const limit = Math.min(n + m, maxEdits);
  const offset = limit + 1;
  const v = new Int32Array(2 * limit + 3);
  // trace[d] holds the furthest points before step d, diagonals -d..d.
  const trace: Int32Array[] = [];
  let found = -1;
  for (let d = 0; d <= limit && found < 0; d++) {
    trace.push(v.slice(offset - d, offset + d + 1));
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && same(pre + x, pre + y)) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return whole;
  // Walk back: each step is one deleted (a) or inserted (b) item before a run of equal ones.
  const edits: { ax: number; by: number; del: boolean }[] = [];
  let x = n;
  let y = m;
  for (let d = found; d > 0; d--) {
    const prev = trace[d];
    const at = (k: number) => prev[k + d];
    const k = x - y;
    const down = k === -d || (k !== d && at(k - 1) < at(k + 1));
    const pk = down ? k + 1 : k - 1;
    const px = at(pk);
    edits.push({ ax: px, by: px - pk, del: !down });
    x = px;
    y = px - pk;
  }
  edits.reverse();
  const hunks: Hunk[] = [];
  for (const e of edits) {
    const a0 = pre + e.ax;
    const b0 = pre + e.by;
    const last = hunks[hunks.length - 1];
    if (last && last.a1 === a0 && last.b1 === b0) {
      if (e.del) last.a1 += 1;
      else last.b1 += 1;
    } else hunks.push(e.del ? { a0, a1: a0 + 1, b0, b1: b0 } : { a0, a1: a0, b0, b1: b0 + 1 });
  }
  return hunks;
}

/**
 * Moves every insertion and deletion as far left as it can go within the equal text before
 * it ("a" + " " inserted after "a " becomes " " inserted after "a"), so that two diffs of one
 * base put the same change at the same place.
 */
function slideLeft(hunks: Hunk[], a: string, b: string): Hunk[] {
  let a1 = 0;
  let b1 = 0;
  for (const h of hunks) {
    if (h.a0 === h.a1) {
      while (h.a0 > a1 && h.b0 > b1 && a.charCodeAt(h.a0 - 1) === b.charCodeAt(h.b1 - 1)) {
        h.a0--;
        h.a1--;
        h.b0--;
        h.b1--;
      }
    } else if (h.b0 === h.b1) {
      while (h.a0 > a1 && h.b0 > b1 && a.charCodeAt(h.a1 - 1) === b.charCodeAt(h.b0 - 1)) {
        h.a0--;
        h.a1--;
        h.b0--;
        h.b1--;
      }
    }
    a1 = h.a1;
    b1 = h.b1;
  }
  return hunks;
}

/** The character changes that turn `a` into `b`. */
export function diff(a: string, b: string, maxEdits = 1000): Hunk[] {
  return slideLeft(diffIndices(a.length, b.length, (i, j) => a.charCodeAt(i) === b.charCodeAt(j), maxEdits), a, b);
}

const TOKEN = /[\p{L}\p{N}]+|[^]/gu;

/**
 * The same by words: runs of letters and digits, and every other character on its own. Two
 * spellings of one text line up by their words instead of by stray letters in common.
 */
export function diffWords(a: string, b: string, maxEdits = 1000): Hunk[] {
  const ta = a.match(TOKEN) ?? [];
  const tb = b.match(TOKEN) ?? [];
  const starts = (tokens: string[]) => {
    const out = new Array<number>(tokens.length + 1);
    out[0] = 0;
    for (let i = 0; i < tokens.length; i++) out[i + 1] = out[i] + tokens[i].length;
    return out;
  };
  const sa = starts(ta);
  const sb = starts(tb);
  const hunks = diffIndices(ta.length, tb.length, (i, j) => ta[i] === tb[j], maxEdits).map((h) => ({
    a0: sa[h.a0],
    a1: sa[h.a1],
    b0: sb[h.b0],
    b1: sb[h.b1]
  }));
  return slideLeft(hunks, a, b);
}

/**
 * `base` changed two ways: `ours` (the file's own spelling, lined up by words) and `theirs`
 * (the edit, by characters). Changes of one side alone are both kept; where the two overlap the edit wins, and two insertions at one
 * place keep the edit's first.
 */
export function merge3(base: string, ours: string, theirs: string): string {
  const os = diffWords(base, ours);
  const ts = diff(base, theirs);
  let out = '';
  let pos = 0;
  let i = 0;
  let j = 0;
  let oShift = 0;
  let tShift = 0;
  const before = (h: Hunk, g: Hunk) => h.a0 < g.a0 || (h.a0 === g.a0 && h.a1 <= g.a1);
  while (i < os.length || j < ts.length) {
    const first = j >= ts.length || (i < os.length && before(os[i], ts[j])) ? os[i] : ts[j];
    const g0 = first.a0;
    let g1 = first.a1;
    const oStart = g0 + oShift;
    const tStart = g0 + tShift;
    let fromOurs = 0;
    let fromTheirs = 0;
    let insertions = 0;
    // Take every hunk that overlaps the group, from either side, until none does.
    for (;;) {
      const o = os[i];
      const t = ts[j];
      const joins = (h: Hunk | undefined) =>
        !!h && (h === first || h.a0 < g1 || (h.a0 === h.a1 && g0 === g1 && h.a0 === g0 && insertions > 0));
      if (joins(o) && (!joins(t) || before(o!, t!))) {
        g1 = Math.max(g1, o!.a1);
        oShift += o!.b1 - o!.b0 - (o!.a1 - o!.a0);
        if (o!.a0 === o!.a1) insertions++;
        fromOurs++;
        i++;
      } else if (joins(t)) {
        g1 = Math.max(g1, t!.a1);
        tShift += t!.b1 - t!.b0 - (t!.a1 - t!.a0);
        if (t!.a0 === t!.a1) insertions++;
        fromTheirs++;
        j++;
      } else break;
    }
    out += base.slice(pos, g0);
    const oursText = ours.slice(oStart, g1 + oShift);
    const theirsText = theirs.slice(tStart, g1 + tShift);
    if (fromTheirs === 0) out += oursText;
    else if (fromOurs === 0) out += theirsText;
    else if (g0 === g1) out += theirsText + oursText;
    else out += theirsText;
    pos = g1;
  }
  return out + base.slice(pos);
}

/**
 * Both sides' changes to `base` together, or null where they touch the same text (or insert at
 * one place), so that neither is lost without the writer knowing.
 */
export function mergeApart(base: string, mine: string, theirs: string): string | null {
  if (mine === base) return theirs;
  if (theirs === base || theirs === mine) return mine;
  // By words: two edits inside one word are one conflict, never a blend of both.
  const ms = diffWords(base, mine);
  const ts = diffWords(base, theirs);
  let out = '';
  let pos = 0;
  let i = 0;
  let j = 0;
  while (i < ms.length || j < ts.length) {
    const m = ms[i];
    const t = ts[j];
    if (m && t) {
      if (m.a0 < t.a1 && t.a0 < m.a1) return null;
      if (m.a0 === t.a0 && m.a0 === m.a1 && t.a0 === t.a1) return null;
    }
    // The earlier change first; at one place, an insertion before the change that starts there.
    const takeMine = !t || (!!m && (m.a0 < t.a0 || (m.a0 === t.a0 && m.a0 === m.a1)));
    const h = takeMine ? m! : t!;
    out += base.slice(pos, h.a0) + (takeMine ? mine : theirs).slice(h.b0, h.b1);
    pos = h.a1;
    if (takeMine) i++;
    else j++;
  }
  return out + base.slice(pos);
}
