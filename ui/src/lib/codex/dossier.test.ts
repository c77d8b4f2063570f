import { describe, expect, it } from 'vitest';
import { readFields } from '../editor/frontMatter';
import { createdDossier, emptyDossierDraft, isCharacterDossier, readDossier, roleOptions, writeDossier } from './dossier';

const read = (markdown: string, title: string | null = null, relativePath = 'codex/characters/mara.md') => readDossier({ relativePath, title, markdown });

describe('reading a dossier', () => {
  it.each([
    ['name from the front matter', '---\nname: Mara Vale\n---\n# Other\n', 'name', 'Mara Vale'],
    ['name from the identity list', '## Identity & Admin\n- Name: Ann Rook\n', 'name', 'Ann Rook'],
    ['name from a dossier heading', '# Character Dossier — Ivo Pell\n\nText', 'name', 'Ivo Pell'],
    ['name from the first level-1 heading', '# Tomas\n\nText', 'name', 'Tomas'],
    ['name from the file', 'Text', 'name', 'mara'],
    ['escaped quotes decoded', '---\nname: "The \\"Gull\\" \\\\ Mara"\n---\n', 'name', 'The "Gull" \\ Mara'],
    ['age from the identity list', '## Identity & Admin\n- Starting Age: 15 years old\n', 'age', '15 years old'],
    ['birth from birth_date', '---\nbirth_date: 1901\n---\n', 'birth', '1901'],
    ['origin from the background section', '## Background & Timeline\n- Origin: The docks\nGrew up poor.', 'origin', 'The docks'],
    ['first appearance in camel case', '---\nfirstAppearance: Chapter 2\n---\n', 'firstAppearance', 'Chapter 2'],
    ['timeline anchor from the identity list', '## Identity & Admin\n- Timeline Anchor: Year 3\n', 'currentTimelineAnchor', 'Year 3'],
    ['the picture of the body', '![Portrait](assets/mara.png)\n', 'image', 'assets/mara.png'],
    ['the text before the first section as description', '---\nname: Mara\n---\nA sailor.\n\n## Appearance\n\nTall.', 'description', 'A sailor.'],
    ['description from short_description', '---\nshort_description: A sailor\n---\n', 'description', 'A sailor'],
    ['motivations from the front matter', '---\nmotivation: Revenge\n---\n', 'motivations', 'Revenge'],
    ['timeline from the (CSD) section', '## Background & Timeline (CSD)\n\nBorn at sea.', 'timeline', 'Born at sea.'],
    ['"[]" as an empty list', '---\nrelationships: []\naliases: []\n---\n', 'relationships', ''],
    ['an inline list of aliases', '---\naliases: [Em, "Smith, M."]\n---\n', 'aliases', 'Em, Smith, M.']
  ])('%s', (_n, markdown, field, value) => {
    expect(read(markdown)[field as 'name']).toBe(value);
  });

  it('the document title wins, without a leading "Character Dossier"', () => {
    expect(read('# Other', 'Character Dossier - Mara Vale').name).toBe('Mara Vale');
  });

  it('keeps unknown sections as imported notes, written after the known ones', () => {
    const d = read('---\nname: Mara\n---\n## Secrets\n\nShe lied.\n\n## Appearance\n\nTall.\n\n## Scars\nTwo.');
    expect(d.legacyNotes).toBe('## Secrets\nShe lied.\n\n## Scars\nTwo.');
    const text = writeDossier(d);
    expect(text.indexOf('## Appearance')).toBeLessThan(text.indexOf('## Secrets'));
    expect(read(text).legacyNotes).toBe(d.legacyNotes);
  });

  it.each([
    ['codex/characters/a.md', '', true],
    ['People/a.md', '', true],
    ['notes/a.md', '---\ntype: Person\n---\n', true],
    ['codex/locations/a.md', '---\ntype: location\n---\n', false],
    ['characters/a.txt', '', false]
  ])('%s is a dossier: %s', (path, markdown, yes) => {
    expect(isCharacterDossier(path, markdown)).toBe(yes);
  });
});

describe('writing a dossier', () => {
  it('writes a one-line body back under "Description" and the identity list without origin or first appearance', () => {
    const d = read('---\nname: Mara\norigin: Docks\nfirst_appearance: Ch 1\nage: 15\n---\nA sailor.');
    const text = writeDossier(d);
    expect(text).toBe(
      [
        '---',
        'type: character',
        'name: "Mara"',
        'title: "Mara"',
        'role: ""',
        'age: "15"',
        'birth: ""',
        'citizenship: ""',
        'origin: "Docks"',
        'first_appearance: "Ch 1"',
        'story_position: ""',
        'image: ""',
        'aliases: []',
        'gallery: []',
        'tags: []',
        '---',
        '',
        '# Character Dossier - Mara',
        '',
        '## Identity & Admin',
        '- Name: Mara',
        '- Starting Age: 15',
        '',
        '## Description',
        'A sailor.',
        ''
      ].join('\n')
    );
  });

  it('keeps every key it does not write, as it was, after its own; written twice nothing grows', () => {
    const source = [
      '---',
      'id: char.mara',
      'type: person',
      'name: "Mara \\"Gull\\" Vale"',
      'relationships: []',
      'skills:',
      '  - "Knots, sailing"',
      'soul:',
      '  nested: kept',
      'aliases:',
      '  - "Smith, M."',
      '---',
      'Text.'
    ].join('\n');
    const text = writeDossier(read(source), source);
    const fields = readFields(text);
    expect(fields.get('type')).toBe('character');
    expect(fields.get('name')).toBe('Mara "Gull" Vale');
    expect(fields.get('aliases')).toEqual(['Smith, M.']);
    expect(text).toContain('tags: []\nid: char.mara\nrelationships: []\nskills:\n  - "Knots, sailing"\nsoul:\n  nested: kept\n---');
    expect(writeDossier(read(text), text)).toBe(text);
  });

  it('splits typed aliases and tags at commas, and writes the portrait and the gallery', () => {
    const d = read('---\nname: Mara\ntags:\n  - "sea, salt"\n---\n');
    d.aliases = 'Em, Vale ,';
    d.image = 'assets/b.png';
    d.gallery = ['assets/b.png', 'assets/a.png'];
    const text = writeDossier(d);
    expect(readFields(text).get('aliases')).toEqual(['Em', 'Vale']);
    expect(readFields(text).get('tags')).toEqual(['sea, salt']);
    expect(readFields(text).get('gallery')).toEqual(['assets/b.png', 'assets/a.png']);
    expect(text).toContain('# Character Dossier - Mara\n\n![Portrait](assets/b.png)\n\n## Identity & Admin');
    expect(read(text).image).toBe('assets/b.png');
  });

  it('names an unnamed character "Untitled Character"', () => {
    const text = writeDossier(emptyDossierDraft());
    expect(text).toContain('name: ""\ntitle: "Untitled Character"');
    expect(text).toContain('# Character Dossier - Untitled Character');
  });
});

describe('creating a character', () => {
  // As the back end makes a new character file, the typed summary in its front matter.
  const made = (summary: string) =>
    `---\nid: char.mara-vale\ntype: character\nname: Mara Vale\nshort_description: ${summary.includes(':') ? `"${summary}"` : summary}\nglobal: false\n---\n\n# Mara Vale\n\n## Summary\n\n${summary}\n`;
  it.each<[string, { logline?: string; description?: string }, string]>([
    ['a summary only', { logline: 'A harbour pilot: stubborn.' }, 'A harbour pilot: stubborn.'],
    ['a description only', { description: 'Raised on the tide flats.' }, 'Raised on the tide flats.'],
    ['both', { logline: 'A pilot.', description: 'Raised on the tide flats.' }, 'Raised on the tide flats.']
  ])('writes with %s the file that Save writes for the same form, its description shown', (_n, typed, description) => {
    const draft = { ...emptyDossierDraft('Mara Vale'), ...typed };
    const source = made(typed.logline || typed.description || '');
    const created = createdDossier(draft, source, 'codex/characters/mara-vale.md');
    const reread = readDossier({ relativePath: 'codex/characters/mara-vale.md', title: null, markdown: created });
    expect(reread.description).toBe(description);
    expect(reread.logline).toBe(typed.logline ?? '');
    expect(created).toContain(`\n## Description\n${description}\n`);
    // Saved again without a change, the file stays as it was made.
    expect(writeDossier(reread, created)).toBe(created);
  });
});

describe('roles', () => {
  it('offers None, the roles in title case, and a stored role of its own', () => {
    const options = roleOptions('ship cat');
    expect(options[0]).toEqual({ value: '', label: 'None' });
    expect(options.find((o) => o.value === 'co-protagonist')?.label).toBe('Co-Protagonist');
    expect(options.find((o) => o.value === 'love interest')?.label).toBe('Love Interest');
    expect(options.at(-1)).toEqual({ value: 'ship cat', label: 'ship cat (custom)' });
    expect(roleOptions('mentor').some((o) => o.label.endsWith('(custom)'))).toBe(false);
  });
});
