import { describe, expect, it } from 'vitest';
import { pictureCards, pictureRefs, withPrimary, withoutPicture } from './pictures';

const two = { image: 'assets/a.png', gallery: ['assets/a.png', ' <assets/b.png> '] };
const three = { image: 'assets/a.png', gallery: ['assets/a.png', 'assets/b.png', 'assets/c.png'] };

describe('picture references', () => {
  it.each([
    ['image then gallery, normalised, without repeats', two, ['assets/a.png', 'assets/b.png']],
    ['a gallery without the image', { image: 'assets/x.png', gallery: ['assets/y.png|200', ''] }, ['assets/x.png', 'assets/y.png']],
    ['no image', { image: ' ', gallery: ['assets/y.png'] }, ['assets/y.png']]
  ])('%s', (_n, pictures, refs) => {
    expect(pictureRefs(pictures.image, pictures.gallery)).toEqual(refs);
  });

  it.each([
    ['an upload to two pictures goes first, the others after it', two, 'assets/new.png', { image: 'assets/new.png', gallery: ['assets/new.png', 'assets/a.png', 'assets/b.png'] }],
    ['set as primary keeps the order of the others', three, 'assets/c.png', { image: 'assets/c.png', gallery: ['assets/c.png', 'assets/a.png', 'assets/b.png'] }],
    ['the first upload', { image: '', gallery: [] }, 'assets/a.png', { image: 'assets/a.png', gallery: ['assets/a.png'] }]
  ])('%s', (_n, pictures, ref, after) => {
    expect(withPrimary(pictures, ref)).toEqual(after);
  });

  it.each([
    ['removing the primary of three makes the second primary', three, 'assets/a.png', { image: 'assets/b.png', gallery: ['assets/b.png', 'assets/c.png'] }],
    ['removing another keeps the primary', three, 'assets/c.png', { image: 'assets/a.png', gallery: ['assets/a.png', 'assets/b.png'] }],
    ['removing the last leaves none', { image: 'assets/a.png', gallery: [] }, 'assets/a.png', { image: '', gallery: [] }]
  ])('%s', (_n, pictures, ref, after) => {
    expect(withoutPicture(pictures, ref)).toEqual(after);
  });

  it('shows only references with an address; the first is primary when it is the image', () => {
    const urls = { 'assets/b.png': '/b', 'assets/c.png': '/c' };
    expect(pictureCards(three, urls, { 'assets/c.png': 'A lamp' })).toEqual([
      { ref: 'assets/b.png', url: '/b', prompt: '', primary: false },
      { ref: 'assets/c.png', url: '/c', prompt: 'A lamp', primary: false }
    ]);
    expect(pictureCards(three, { ...urls, 'assets/a.png': '/a' }, {})[0]).toMatchObject({ ref: 'assets/a.png', primary: true });
  });
});
