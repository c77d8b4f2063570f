import { describe, expect, it } from 'vitest';
import { withPrimary } from '../codex/pictures';
import { IMAGE_LOOKS, findLook, lookFromPrompt } from './looks';
import { attributeLabel, buildImagePrompt, contextLines, imagePurpose, type CodexContext } from './prompt';
import { ImageDialog, restoredSettings } from './imageDialog.svelte';

const watercolor = IMAGE_LOOKS.find((l) => l.id === 'watercolor')!;

describe('looks', () => {
  it('holds 22 looks with distinct ids and guidance that names genres', () => {
    expect(IMAGE_LOOKS).toHaveLength(22);
    expect(new Set(IMAGE_LOOKS.map((l) => l.id)).size).toBe(22);
    expect(IMAGE_LOOKS[0].guidance.startsWith('Realistic photography-like imagery with believable materials, lighting, faces, environment')).toBe(true);
    for (const l of IMAGE_LOOKS) expect(l.guidance).toMatch(/Suits .+\.$/);
  });

  it.each([
    ['an id', 'ink-and-wash', undefined, 'ink-and-wash'],
    ['a label in any case', 'technical schematic', undefined, 'technical-blueprint'],
    ['empty gives the default', '', undefined, 'concept-art'],
    ['unknown gives the default', 'Cubism', undefined, 'concept-art'],
    ["the caller's default", '', 'watercolor', 'watercolor'],
    ['a default that is no look gives the first', 'nothing', 'gone', 'photorealistic']
  ])('lookup: %s', (_name, value, fallback, id) => {
    expect(findLook(value, fallback).id).toBe(id);
  });

  it.each([
    ['a look line restores its look', 'A girl.\n\nLook: Watercolor Illustration.\nsoft', 'watercolor'],
    ['label without case', 'Look: watercolor illustration.', 'watercolor'],
    ['an unknown label', 'Look: Cubism.', null],
    ['no line', 'Watercolor Illustration', null]
  ])('prompt: %s', (_name, prompt, id) => {
    expect(lookFromPrompt(prompt)?.id ?? null).toBe(id);
  });
});

describe('image prompt', () => {
  const character = { name: 'Ada', role: 'Navigator', description: '', appearance: 'Tall, grey coat', psychology: '' };

  it('a character from scratch: description, context, look', () => {
    const text = buildImagePrompt({ subject: 'character', action: 'new', description: '  A portrait  ', referenceCount: 0, context: character, look: watercolor });
    expect(text.split('\n').slice(0, -1)).toEqual([
      'A portrait',
      '',
      'Use this character context:',
      'Character name: Ada',
      'Role: Navigator',
      'Appearance: Tall, grey coat',
      '',
      'Apply this selected visual look:',
      'Look: Watercolor Illustration.',
      watercolor.guidance
    ]);
    expect(text.split('\n').at(-1)).toMatch(/^Treat the user's description as the subject/);
  });

  it.each([
    ['character', 1, 'Use the provided image as the visual reference for the same character.', "Preserve the character's identity"],
    ['character', 2, 'Use the provided images as visual references for the same character.', "Preserve the character's identity"],
    ['codex', 1, 'Use the provided image as the visual reference for the same codex entry.', "Preserve the entry's recognizable"],
    ['codex', 3, 'Use the provided images as visual references for the same codex entry.', "Preserve the entry's recognizable"]
  ] as const)('reference instructions: %s with %i', (subject, count, line, preserve) => {
    const text = buildImagePrompt({ subject, action: 'reference', description: 'Again', referenceCount: count, context: null, look: watercolor });
    const lines = text.split('\n');
    expect(lines.slice(0, 4)).toEqual(['Again', '', 'Reference image instructions:', line]);
    expect(lines[4].startsWith(preserve)).toBe(true);
    expect(lines[5]).toBe('');
    expect(lines[6]).toBe('Apply this selected visual look:');
  });

  it('a codex entry: at most eight attributes, booleans only when true, four sections', () => {
    const context: CodexContext = {
      semanticType: 'location',
      name: 'Harbour',
      shortDescription: 'A port',
      attributes: { a: '1', b: false, ai_core_id: true, c: ' ', d: '4', e: '5', f: '6', g: '7', h: '8', i: '9', j: '10' },
      sections: [1, 2, 3, 4, 5].map((n) => ({ heading: `S${n}`, content: n === 2 ? '' : `text ${n}` }))
    };
    expect(contextLines(context)).toEqual([
      'Use this codex context:',
      'Codex type: location',
      'Name: Harbour',
      'Description: A port',
      'A: 1',
      'AI Core ID: true',
      'D: 4',
      'E: 5',
      'F: 6',
      'G: 7',
      'H: 8',
      'I: 9',
      'S1: text 1',
      'S3: text 3',
      'S4: text 4',
      'S5: text 5'
    ]);
    expect(contextLines({ semanticType: '', name: '', shortDescription: '', attributes: {}, sections: [] })).toEqual([]);
  });

  it.each([
    ['parent_location', 'Parent Location'],
    ['ai_id', 'AI ID'],
    ['first__seen', 'First Seen']
  ])('attribute label %s', (key, label) => expect(attributeLabel(key)).toBe(label));

  it.each([
    ['character', '', 'Character portrait'],
    ['codex', 'location', 'Location reference'],
    ['codex', 'style', 'Style reference'],
    ['codex', 'event', 'Event reference']
  ] as const)('purpose %s %s', (subject, type, purpose) => expect(imagePurpose(subject, type)).toBe(purpose));

  it('a generated picture goes first in the gallery, the old ones after it without repeats', () => {
    expect(withPrimary({ image: 'assets/a.png', gallery: ['assets/b.png', 'assets/a.png'] }, 'assets/new.png')).toEqual({
      image: 'assets/new.png',
      gallery: ['assets/new.png', 'assets/a.png', 'assets/b.png']
    });
  });
});

describe('dialog', () => {
  const none = () => undefined;

  it('an entry without pictures opens from scratch even when asked for a reference', () => {
    const d = new ImageDialog();
    d.show('codex', 'reference', [], '', none);
    expect(d.action).toBe('new');
    expect(d.selected).toEqual([]);
  });

  it('reference mode selects the given picture and restores its remembered settings; new clears', () => {
    const d = new ImageDialog();
    d.remember('b.png', { prompt: 'p', imageLookId: 'ink-and-wash', imageLookLabel: 'Ink and Wash', size: '1536x1024', quality: 'high', generationMode: 'images-edits-api', referenceImageRefs: [] });
    d.show('character', 'reference', ['a.png', 'b.png'], 'old prompt', none, 'b.png');
    expect([d.action, d.selected, d.lookId, d.size, d.description]).toEqual(['reference', ['b.png'], 'ink-and-wash', '1536x1024', 'old prompt']);
    d.toggle('a.png', none);
    expect(d.selected).toEqual(['b.png', 'a.png']);
    d.toggle('b.png', none);
    expect(d.selected).toEqual(['a.png']);
    d.setAction('new', ['a.png', 'b.png'], none);
    expect(d.selected).toEqual([]);
    d.setAction('reference', ['a.png', 'b.png'], none);
    expect(d.selected).toEqual(['a.png']);
  });

  it('Cancel stops waiting: the late answer no longer counts, and the dialog closes', () => {
    const d = new ImageDialog();
    d.show('character', 'new', [], 'A lamplighter', none);
    const first = d.started('dossier:/b::mara.md');
    const cancelled = d.operationId;
    expect(d.cancel()).toBe(true);
    expect([d.open, d.busy, d.pendingFor, d.awaits(first)]).toEqual([false, false, '', false]);
    d.show('character', 'new', [], 'Again', none);
    const second = d.started('dossier:/b::mara.md');
    // The Cancel names the first generation, never the one after it.
    expect(d.operationId).not.toBe(cancelled);
    d.finished(first);
    expect([d.busy, d.awaits(second)]).toEqual([true, true]);
    d.finished(second);
    expect(d.busy).toBe(false);
    expect(d.cancel()).toBe(false);
  });

  it.each([
    ['remembered wins', { prompt: '', imageLookId: 'gothic-illustration', imageLookLabel: '', size: '1024x1536', quality: '', generationMode: 'images-generations-api' as const, referenceImageRefs: [] }, { prompt: 'Look: Watercolor Illustration.', imageLookId: 'dark-academia' }, 'gothic-illustration', '1024x1536'],
    ['the stored look', undefined, { prompt: 'Look: Watercolor Illustration.', imageLookId: 'dark-academia', size: '2048x2048' }, 'dark-academia', '2048x2048'],
    ["the prompt's look line", undefined, { prompt: 'A lake.\nLook: Watercolor Illustration.\nmore' }, 'watercolor', null],
    ['nothing known', undefined, undefined, null, null]
  ])('restore: %s', (_name, remembered, known, lookId, size) => {
    expect(restoredSettings(remembered, known)).toEqual({ lookId, size });
  });
});
