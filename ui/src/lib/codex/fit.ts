// The dossier's name field: the largest font size between 22 and 36 px at which the name fits.

export const NAME_MAX_PX = 36;
export const NAME_MIN_PX = 22;

/**
 * 36 px when the text fits at that size; else the interval between 22 and 36 px is halved eight
 * times and the largest size found to fit is rounded down (never below 22).
 */
export function fitFontSize(fits: (px: number) => boolean, min = NAME_MIN_PX, max = NAME_MAX_PX, steps = 8): number {
  if (fits(max)) return max;
  let lo = min;
  let hi = max;
  for (let i = 0; i < steps; i++) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return Math.max(min, Math.floor(lo));
}
