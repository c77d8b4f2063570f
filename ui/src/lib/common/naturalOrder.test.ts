import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { compareNaturally } from './naturalOrder';

// The back end's tests read the same table (tests/core/natural_order_test.cpp).
const table = JSON.parse(readFileSync(new URL('../../../../tests/data/natural-order.json', import.meta.url), 'utf8')) as {
  cases: [string, string, number][];
};
const sign = (n: number) => (n < 0 ? -1 : n > 0 ? 1 : 0);

describe('compareNaturally', () => {
  it.each(table.cases)('%j against %j is %i', (a, b, expected) => {
    expect(sign(compareNaturally(a, b))).toBe(expected);
    expect(sign(compareNaturally(b, a))).toBe(expected === 0 ? 0 : -expected);
  });
});
