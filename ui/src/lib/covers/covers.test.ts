import { describe, expect, it } from 'vitest';
import type { BookInfo } from './prompts';
import { audienceMarketFeel, deskCoverPrompt, flatCoverPrompt } from './prompts';
import {
  DEFAULT_FRONT_DESCRIPTION,
  coverGeometry,
  defaultCover,
  deletableAssets,
  differsFromDefault,
  formatMeasure,
  previewCaption,
  withDeskImage,
  withFlatImage,
  type Cover
} from './cover';
import { readCovers, writeCovers } from './section';
import { CAMERA_DISTANCES, COLOR_PALETTES, GENRE_VISUAL_LANGUAGE, MOOD_DESCRIPTIONS, shownOption, toggledObjects, SURROUNDING_OBJECTS } from './options';
import { allowedChoiceFields, withStyleDefaults, NO_GENRE_CHOICES } from './helpers';

const book: BookInfo = {
  title: 'The Long Silence',
  subtitleOrSeriesLine: '',
  authorName: 'Mara Vell',
  bookNumber: '',
  seriesName: '',
  genre: 'Fantasy',
  bookType: 'fiction',
  audienceAgeGroup: 'adult',
  audienceSexGender: 'any',
  pointOfView: 'third_person',
  backCoverTagline: 'Every song ends.',
  backCoverBlurb: '',
  publisherOrImprint: '',
  isbnPlaceholder: ''
};

const cover = (over: Partial<Cover> = {}): Cover => ({ ...defaultCover(1), ...over });
const sections = (prompt: string) => [...prompt.matchAll(/^## (.+)$/gm)].map((m) => m[1]);

describe('geometry', () => {
  it.each([
    ['6 by 9 with a 0.72 spine', '6', '9', '0.72', 12.72, 9, '12.72:9 (1.413)', 'Flat wraparound spread · 12.72:9 (1.413)'],
    ['5.25 by 8, spine 0.5', '5.25', '8', '0.5', 11, 8, '11:8 (1.375)', 'Flat wraparound spread · 11:8 (1.375)'],
    ['a missing spine', '6', '9', '', null, 9, '', 'Flat wraparound spread · calculated ratio'],
    ['a zero width', '0', '9', '0.72', null, 9, '', 'Flat wraparound spread · calculated ratio'],
    ['text that is no number', '6in', '9', '0.72', null, 9, '', 'Flat wraparound spread · calculated ratio']
  ])('%s', (_name, w, h, s, full, height, ratio, caption) => {
    const c = cover({ trimWidthIn: w, trimHeightIn: h, spineWidthIn: s });
    const g = coverGeometry(c);
    expect([g.fullWidth === null ? null : Number(formatMeasure(g.fullWidth)), g.fullHeight, g.aspectRatio]).toEqual([full, height, ratio]);
    expect(previewCaption(c)).toBe(caption);
  });

  it.each([
    [1.41333, '1.413'],
    [12.72, '12.72'],
    [9, '9'],
    [0.1 + 0.2, '0.3'],
    [2.0005, '2.001']
  ])('writes %d as %s', (n, t) => expect(formatMeasure(n)).toBe(t));
});

describe('audience and market feel', () => {
  it.each([
    ['all parts, lens "Any lens" left out', book, 'Fiction, Fantasy, Adult, Third person'],
    ['nonfiction without genre or age', { ...book, bookType: 'nonfiction', genre: '', audienceAgeGroup: '', audienceSexGender: 'female', pointOfView: 'first_person' }, 'Nonfiction, Female, First person']
  ] as const)('%s', (_name, info, feel) => expect(audienceMarketFeel(info as BookInfo)).toBe(feel));
});

describe('flat prompt', () => {
  it('has every section in order, each after a rule, with the layout numbers', () => {
    const prompt = flatCoverPrompt(book, cover({ artStyle: 'watercolor', colorPalette: COLOR_PALETTES[0].description }));
    expect(prompt.startsWith('Create a single flat wraparound book cover artwork image for a printed book.')).toBe(true);
    expect(sections(prompt)).toEqual([
      'Book Metadata', 'Physical Layout', 'Cover Structure', 'Front Cover Requirements', 'Spine Requirements', 'Back Cover Requirements',
      'Art Direction', 'Composition Rules', 'Text Accuracy Guidance', 'Negative Instructions', 'Final Image Goal'
    ]);
    expect(prompt).toContain('---\n\n## Book Metadata\n\nTitle: The Long Silence\n\nAuthor name: Mara Vell\n\nGenre: Fantasy\n\nBack cover tagline: Every song ends.\n\n---');
    expect(prompt).toContain('- Total cover width: 12.72 inches');
    expect(prompt).toContain('- Aspect ratio: 12.72:9 (1.413)');
    expect(prompt).toContain('Art style: Watercolor Illustration. Translucent watercolour');
    expect(prompt).toContain(`Color palette: ${COLOR_PALETTES[0].description}`);
    expect(prompt).toContain('Audience or market feel: Fiction, Fantasy, Adult, Third person');
    expect(prompt).toContain('- Author name near the bottom: Mara Vell');
    expect(prompt.match(/^Do not /gm)!.length).toBeGreaterThanOrEqual(21 + 5);
    expect(prompt).not.toContain('Subtitle or series line');
    expect(prompt).not.toContain('Rendering style');
  });

  it('leaves out empty cover fields and the layout lines it has no numbers for', () => {
    const prompt = flatCoverPrompt({ ...book, authorName: '' }, cover({ spineWidthIn: '', frontCoverFocalElements: '  ', spineIconOrEmblem: '' }));
    expect(prompt).not.toContain('### Front Cover Focal Elements');
    expect(prompt).not.toContain('Spine width:');
    expect(prompt).not.toContain('Total cover width');
    expect(prompt).not.toContain('Author name');
    expect(prompt).not.toContain('Optional icon or emblem');
    expect(prompt).toContain('### Front Cover Visual Description');
    expect(prompt).toContain('- Front cover width: 6 inches');
  });
});

describe('desk prompt', () => {
  const wide = CAMERA_DISTANCES.find((d) => d.label === 'Wide Desk Shot')!.description;

  it('names the trim ratio, leaves out empty options and adds the wide shot rules only for that distance', () => {
    const prompt = deskCoverPrompt(cover({ deskCameraDistance: wide, moodDescription: MOOD_DESCRIPTIONS[2].description }));
    expect(sections(prompt)).toEqual(['Reference Image Mapping', 'Camera Distance', 'Ambiance and Mood', 'Wide Desk Shot Requirements', 'Composition Requirements', 'Final Goal']);
    expect(prompt).toContain("- Preserve the front cover's trim aspect ratio: 6:9.");
    expect(prompt).toContain(`## Ambiance and Mood\n\n${MOOD_DESCRIPTIONS[2].description}`);
    expect(prompt).toContain('The book should occupy roughly 35-50% of the image width.');
    const close = deskCoverPrompt(cover({ deskCameraDistance: CAMERA_DISTANCES[0].description, trimWidthIn: '' }));
    expect(sections(close)).not.toContain('Wide Desk Shot Requirements');
    expect(close).toContain("- Preserve the front cover's trim aspect ratio.\n");
  });
});

describe('the Book Covers section', () => {
  it('writes nothing for one untouched cover and reads an empty section as one default cover', () => {
    expect(writeCovers([defaultCover(1)])).toBe('');
    expect(readCovers('')).toEqual([defaultCover(1)]);
    expect(readCovers(null)).toEqual([defaultCover(1)]);
    expect(differsFromDefault(cover({ title: 'Hardback' }))).toBe(true);
    expect(differsFromDefault(cover({ title: 'Cover 3' }))).toBe(false);
  });

  it('round-trips covers with versions, newest first, the selected one and its images', () => {
    let c = cover({ title: 'Paperback', artStyle: 'gothic-illustration', colorPalette: 'Hand-written palette' });
    c = withFlatImage(c, 'assets/images/one.png', 'first --> prompt', { bookTitle: 'X' }, 'prov-1', '2026-01-02T10:00:00.000Z');
    c = withFlatImage(c, 'assets/images/two.png', 'second prompt', {}, 'prov-2', '2026-03-04T10:00:00.000Z');
    c = withDeskImage(c, 'assets/images/two-desk.png', 'desk prompt', { bookPose: 'flat' }, 'prov-3');
    const text = writeCovers([c, cover({ title: 'Cover 2' })]);
    expect(text).not.toMatch(/first --> prompt/);
    expect(text).toContain('**art_style:** Gothic Illustration');
    expect(text).toContain('**full_cover_width_in:** 12.72');
    expect(text).toContain('**aspect_ratio:** 12.72:9 (1.413)');
    expect(text).toContain('![Generated flat wraparound cover](assets/images/two.png)');
    expect(text.indexOf('##### Version 2')).toBeLessThan(text.indexOf('##### Version 1'));
    const markers = [...text.matchAll(/<!-- folionest:cover-version:(\S+) -->/g)].map((m) => JSON.parse(decodeURIComponent(m[1])));
    expect(Object.keys(markers[0])).toEqual(['id', 'label', 'createdAt', 'flatImage', 'flatPrompt', 'flatPromptSnapshot', 'deskImage', 'deskPrompt', 'deskOptionsSnapshot', 'provenanceIds']);
    expect(markers[0].provenanceIds).toEqual(['prov-2', 'prov-3']);

    const back = readCovers(text);
    expect(back).toHaveLength(2);
    expect(back[0].title).toBe('Paperback');
    expect(back[0].colorPalette).toBe('Hand-written palette');
    expect(back[0].artStyle).toBe('gothic-illustration');
    expect(back[0].selectedGeneratedCoverVersionId).toBe(c.selectedGeneratedCoverVersionId);
    expect(back[0].generatedCover).toBe('assets/images/two.png');
    expect(back[0].generatedDeskCover).toBe('assets/images/two-desk.png');
    expect(back[0].generatedCoverVersions.map((v) => v.flatPrompt)).toEqual(['second prompt', 'first --> prompt']);
    expect(writeCovers(back)).toBe(text);
  });

  it('puts versions with unreadable times last', () => {
    let c = withFlatImage(cover(), 'assets/images/a.png', 'a', {}, '', 'whenever');
    c = withFlatImage(c, 'assets/images/b.png', 'b', {}, '', '2026-01-01T00:00:00.000Z');
    c = { ...c, generatedCoverVersions: [...c.generatedCoverVersions].reverse() };
    const text = writeCovers([c]);
    expect(text.indexOf('assets/images/b.png')).toBeLessThan(text.indexOf('assets/images/a.png'));
  });

  it('reads older files: unmarked version blocks, images without versions, embeds and bare paths, default texts', () => {
    const text = [
      '### Cover 1',
      '',
      '#### Physical Layout',
      '',
      '**Trim_Width_In:** 5.5',
      '**spine_width_in:**',
      '',
      '#### Cover Structure',
      '',
      '**front_cover_visual_description:**',
      '**back_cover_visual_description:** A dark sea',
      'and a lighthouse.',
      '',
      '#### Style and Mood',
      '',
      '**art_style:** watercolor illustration',
      '',
      '<!-- folionest:estimated-page-count:320 -->',
      '<!-- folionest:selected-cover-concept:c1 -->',
      '',
      '#### Cover Concepts',
      '',
      '##### Concept A',
      '**Visual premise:** A tower',
      '',
      '#### Generated Cover Versions',
      '',
      '##### First try',
      '',
      '![Flat wraparound cover](assets/images/old-flat.png)',
      '<!-- folionest:image-prompt:old%20prompt -->',
      '![Desk mockup](assets/images/old-desk.png)',
      '**created_at:** 2025-05-01T08:00:00Z',
      '',
      '##### Nothing here',
      '',
      '### Hardback',
      '',
      '#### Generated Cover',
      '',
      '![[assets/images/hard.webp|wide]]',
      '',
      '#### Front Cover',
      '',
      'assets/images/front.jpg'
    ].join('\n');
    const [first, second] = readCovers(text);
    expect(first.trimWidthIn).toBe('5.5');
    expect(first.spineWidthIn).toBe('0.72');
    expect(first.frontCoverVisualDescription).toBe(DEFAULT_FRONT_DESCRIPTION);
    expect(first.backCoverVisualDescription).toBe('A dark sea\nand a lighthouse.');
    expect(first.artStyle).toBe('watercolor');
    expect(first.generatedCoverVersions).toHaveLength(1);
    expect(first.generatedCoverVersions[0]).toMatchObject({ id: 'first-try', label: 'First try', flatImage: 'assets/images/old-flat.png', deskImage: 'assets/images/old-desk.png', createdAt: '2025-05-01T08:00:00Z' });
    expect(second.generatedCoverVersions).toEqual([expect.objectContaining({ id: 'legacy-generated-cover', label: 'Imported generated cover', flatImage: 'assets/images/hard.webp', createdAt: '' })]);
    expect(second.front).toBe('assets/images/front.jpg');
    const rewritten = writeCovers([first, second]);
    expect(rewritten).not.toMatch(/estimated-page-count|selected-cover-concept|Cover Concepts/);
    expect(rewritten).toContain('<!-- folionest:selected-cover-version:legacy-generated-cover -->');
    expect(rewritten).toContain('![Front cover](assets/images/front.jpg)');
  });

  it('takes a raw selected id that cannot be decoded, and skips versions without id', () => {
    const version = (id: string) => `<!-- folionest:cover-version:${encodeURIComponent(JSON.stringify({ id, flatImage: `assets/images/${id || 'x'}.png` }))} -->`;
    const text = ['### Cover 1', '', '#### Generated Cover Versions', '', '<!-- folionest:selected-cover-version:v%2 -->', '', '##### A', '', version('v1'), '', '##### B', '', version(''), '', '##### C', '', version('v%2')].join('\n');
    const [c] = readCovers(text);
    expect(c.generatedCoverVersions.map((v) => v.id)).toEqual(['v1', 'v%2']);
    expect(c.selectedGeneratedCoverVersionId).toBe('v%2');
    expect(c.generatedCover).toBe('assets/images/v%2.png');
    expect(c.generatedCoverVersions[0].label).toMatch(/^Version 2 · /);
  });
});

describe('versions', () => {
  it('fills an empty selected version, then adds new ones at the front and selects them', () => {
    const withEmpty = { ...cover(), generatedCoverVersions: [{ ...withFlatImage(cover(), 'x', '', {}, '', '').generatedCoverVersions[0], flatImage: '' }] };
    const filled = withFlatImage(withEmpty, 'assets/images/a.png', 'p', {}, 'p1', '2026-01-01T00:00:00Z');
    expect(filled.generatedCoverVersions).toHaveLength(1);
    const next = withFlatImage(filled, 'assets/images/b.png', 'q', {}, 'p2', '2026-01-02T00:00:00Z');
    expect(next.generatedCoverVersions.map((v) => v.flatImage)).toEqual(['assets/images/b.png', 'assets/images/a.png']);
    expect(next.generatedCoverVersions[0].label).toMatch(/^Version 2 · Jan \d+, \d\d:\d\d$/);
    expect(next.selectedGeneratedCoverVersionId).toBe(next.generatedCoverVersions[0].id);
    expect(next.generatedCover).toBe('assets/images/b.png');
    const imported = withFlatImage(next, 'assets/images/up.png', '', {}, '', '2026-01-03T00:00:00Z', true);
    expect(imported.generatedCoverVersions[0].label).toMatch(/^Imported · Jan/);
  });

  it('a legacy cover becomes a version before a new one is added', () => {
    const legacy = cover({ generatedCover: 'assets/images/old.png' });
    const next = withFlatImage(legacy, 'assets/images/new.png', 'p', {}, '', '2026-01-02T00:00:00Z');
    expect(next.generatedCoverVersions.map((v) => v.id)).toEqual([expect.stringMatching(/^cover-version-/), 'legacy-generated-cover']);
  });
});

describe('deleting a cover', () => {
  it('removes only its own pictures under assets/images/', () => {
    const shared = 'assets/images/shared.png';
    const a = cover({ generatedCover: 'assets/images/own.png', front: shared, back: 'chapters/01-opening.md', spine: 'pictures/spine.png', backPrompt: '' });
    const withVersion = withFlatImage(a, 'assets/images/v.jpeg', '', {}, '', '2026-01-01T00:00:00Z');
    const b = cover({ generatedCover: shared });
    const withUrl = { ...withVersion, frontPrompt: '', back: 'https://example.com/cover.png' };
    expect(deletableAssets([withUrl, b], 0).sort()).toEqual(['assets/images/own.png', 'assets/images/v.jpeg']);
    expect(deletableAssets([cover({ front: 'assets/images/../book.md' })], 0)).toEqual([]);
    expect(deletableAssets([cover({ front: 'assets/images/notes.txt' })], 0)).toEqual([]);
  });
});

describe('options', () => {
  it('has five visual languages for each of the 23 fiction genres', () => {
    expect(GENRE_VISUAL_LANGUAGE.size).toBe(23);
    expect([...GENRE_VISUAL_LANGUAGE.values()].every((list) => list.length === 5)).toBe(true);
    expect(GENRE_VISUAL_LANGUAGE.get('Literary Fiction')!.map((x) => x.label)).toEqual(['Symbolic Minimalism', 'Character in Quiet Setting', 'Object as Metaphor', 'Atmospheric Landscape', 'Abstract Human Emotion']);
  });

  it.each([
    ['a stored description shows its option', COLOR_PALETTES[3].description, COLOR_PALETTES[3].label],
    ['a text matching none shows the first option', 'My own palette', COLOR_PALETTES[0].label],
    ['an empty field shows none', '', undefined]
  ])('select: %s', (_name, stored, label) => expect(shownOption(COLOR_PALETTES, stored)?.label).toBe(label));

  it('stores surrounding objects as their descriptions in list order', () => {
    const [pen, cup] = SURROUNDING_OBJECTS;
    const one = toggledObjects('', cup);
    const two = toggledObjects(one, pen);
    expect(two).toBe(`${pen.description}, ${cup.description}`);
    expect(toggledObjects(two, cup)).toBe(pen.description);
  });
});

describe('style defaults', () => {
  const palette = COLOR_PALETTES[5];
  it.each([
    ['a look by id', { art_style: 'ink-and-wash' }, 'ink-and-wash'],
    ['a look by label in any case', { art_style: 'MATTE PAINTING' }, 'matte-painting'],
    ['an unknown look', { art_style: 'cubism' }, 'concept-art'],
    ['no look', {}, 'concept-art']
  ])('%s', (_name, reply, look) => expect(withStyleDefaults(cover(), reply, 'Fantasy').artStyle).toBe(look));

  it('maps labels to descriptions and keeps old values where nothing matches', () => {
    const before = cover({ colorPalette: palette.description, genreVisualLanguage: 'old language' });
    const after = withStyleDefaults(before, { color_palette: 'Ultraviolet Haze', mood_description: 'peaceful', genre_visual_language: 'Creature Encounter', rendering_style: 'Matte Painting' }, 'Fantasy');
    expect(after.colorPalette).toBe(palette.description);
    expect(after.moodDescription).toBe(MOOD_DESCRIPTIONS.find((m) => m.label === 'Peaceful')!.description);
    expect(after.genreVisualLanguage).toBe(GENRE_VISUAL_LANGUAGE.get('Fantasy')![2].description);
    expect(withStyleDefaults(before, { genre_visual_language: 'Creature Encounter' }, 'Memoir').genreVisualLanguage).toBe('old language');
  });

  it('lists the allowed choices one a line, with a sentence for genres without a list', () => {
    const fields = allowedChoiceFields('Western');
    expect(fields.allowedColorPaletteChoices.split('\n')[0]).toBe(`- ${COLOR_PALETTES[0].label}: ${COLOR_PALETTES[0].description}`);
    expect(fields.allowedArtStyleChoices.split('\n')).toHaveLength(22);
    expect(fields.allowedGenreVisualLanguageChoices.split('\n')).toHaveLength(5);
    expect(allowedChoiceFields('Memoir').allowedGenreVisualLanguageChoices).toBe(NO_GENRE_CHOICES);
  });
});
