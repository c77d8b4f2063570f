// Natural order of relative paths, the back end's rule (core/natural_order.cpp)
// mirrored so that a list is shown in the order it is printed in: '/'-separated
// parts in turn; in a part, runs of ASCII digits compare by magnitude however
// long (leading zeros ignored), other runs by their lower case, code point by
// code point (the order of UTF-8 bytes). No locale takes part.

const RUNS = /[0-9]+|[^0-9]+/g;

function isDigitRun(run: string): boolean {
  const c = run.charCodeAt(0);
  return c >= 48 && c <= 57;
}

function compareDigitRuns(a: string, b: string): number {
  const x = a.replace(/^0+(?=[0-9])/, '');
  const y = b.replace(/^0+(?=[0-9])/, '');
  if (x.length !== y.length) return x.length < y.length ? -1 : 1;
  return x < y ? -1 : x > y ? 1 : 0;
}

/** By code point: UTF-16 order differs from UTF-8's above U+D7FF. */
function compareCodePoints(a: string, b: string): number {
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const x = a.codePointAt(i)!;
    const y = b.codePointAt(j)!;
    if (x !== y) return x < y ? -1 : 1;
    i += x > 0xffff ? 2 : 1;
    j += y > 0xffff ? 2 : 1;
  }
  return i < a.length ? 1 : j < b.length ? -1 : 0;
}

function compareParts(a: string, b: string): number {
  const ra = a.match(RUNS) ?? [];
  const rb = b.match(RUNS) ?? [];
  const n = Math.min(ra.length, rb.length);
  for (let k = 0; k < n; k++) {
    const c =
      isDigitRun(ra[k]) && isDigitRun(rb[k])
        ? compareDigitRuns(ra[k], rb[k])
        : compareCodePoints(ra[k].toLowerCase(), rb[k].toLowerCase());
    if (c !== 0) return c;
  }
  return ra.length === rb.length ? 0 : ra.length < rb.length ? -1 : 1;
}

/** Negative, zero or positive as `a` comes before, with or after `b`. */
export function compareNaturally(a: string, b: string): number {
  const pa = a.split('/');
  const pb = b.split('/');
  const n = Math.min(pa.length, pb.length);
  for (let k = 0; k < n; k++) {
    const c = compareParts(pa[k], pb[k]);
    if (c !== 0) return c;
  }
  return pa.length === pb.length ? 0 : pa.length < pb.length ? -1 : 1;
}
