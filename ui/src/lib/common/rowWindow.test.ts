import { describe, expect, it } from 'vitest';
import { movedRow, rowWindow, scrollToRow } from './rowWindow';

describe('rowWindow', () => {
  it.each([
    // scrollTop, viewport, count: the rows in view and 8 either side, never past the ends
    [0, 300, 30_000, { start: 0, end: 18 }],
    [300, 300, 30_000, { start: 2, end: 28 }],
    [29_990 * 30, 300, 30_000, { start: 29_982, end: 30_000 }],
    [0, 300, 3, { start: 0, end: 3 }],
    [0, 300, 0, { start: 0, end: 0 }],
    // A bounce above the top, or a scroll offset left over from a longer list.
    [-40, 300, 30_000, { start: 0, end: 18 }],
    [90_000, 300, 5, { start: 5, end: 5 }]
  ])('at %i over %i px of %i rows draws %o', (scrollTop, viewport, count, expected) => {
    expect(rowWindow(scrollTop, viewport, 30, count)).toEqual(expected);
  });
});

describe('scrollToRow', () => {
  it.each([
    ['a row in view keeps the offset', 3, 0, false, 0],
    ['a row below comes in at the bottom edge', 20, 0, false, 20 * 30 + 30 - 300],
    ['a row above comes in at the top edge', 2, 300, false, 60],
    ['a row out of view is centred on opening', 1000, 0, true, 1000 * 30 - 135],
    ['centring the first row does not scroll above the top', 0, 90, true, 0]
  ])('%s', (_, index, scrollTop, centre, expected) => {
    expect(scrollToRow(index, scrollTop, 300, 30, centre)).toBe(expected);
  });
});

describe('movedRow', () => {
  it.each([
    ['ArrowDown', 4, 5],
    ['ArrowDown', 29_999, 29_999],
    ['ArrowUp', 4, 3],
    ['ArrowUp', 0, 0],
    ['Home', 500, 0],
    ['End', 0, 29_999],
    ['PageDown', 29_995, 29_999],
    ['PageDown', 10, 19],
    ['PageUp', 5, 0],
    // With no active row the first arrow goes to an end.
    ['ArrowDown', -1, 0],
    ['ArrowUp', -1, 29_999],
    ['a', 4, null],
    ['Enter', 4, null]
  ])('%s from %i goes to %s', (key, from, expected) => {
    expect(movedRow(key, from, 30_000, 9)).toBe(expected);
  });

  it('moves nowhere in an empty list', () => {
    expect(movedRow('ArrowDown', -1, 0, 9)).toBeNull();
  });
});
