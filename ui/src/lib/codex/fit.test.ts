import { describe, expect, it } from 'vitest';
import { fitFontSize } from './fit';

describe('the name field size', () => {
  it.each([
    ['a name that fits at 36 px', 10_000, 36],
    ['a long name, the largest size that fits', 29.6, 29],
    ['a name too long for 22 px', 5, 22]
  ])('%s', (_n, widest, size) => {
    let tries = 0;
    const fits = (px: number) => (tries++, px <= widest);
    expect(fitFontSize(fits)).toBe(size);
    expect(tries).toBeLessThanOrEqual(9);
  });
});
