import { describe, expect, it } from 'vitest';
import { readFields } from '../editor/frontMatter';
import { createEntryRequest, emptyEntryDraft, readEntry, writeEntry, type EntryDraft } from './entry';
import { attributeKind, attributeLabel, codexType, generatedId, isLongAttribute, type CodexFolder } from './types';

const BOOK = '/books/tide';
const doc = (relativePath: string, markdown: string, title = 'Untitled') => ({ projectPath: BOOK, relativePath, title, markdown });
const keys = (markdown: string) => [...readFields(markdown).keys()];
const edit = (d: EntryDraft, change: (d: EntryDraft) => void) => {
  change(d);
  return d;
};

describe('a new entry of each type', () => {
  it.each<[CodexFolder, string, string[], string]>([
    ['locations', 'Old Port', ['id', 'type', 'name', 'aliases', 'short_description', 'categories', 'tags', 'global', 'created_at', 'updated_at', 'image', 'parent_location'], 'loc.old-port'],
    ['organizations', 'Merchant Guild', ['id', 'type', 'name', 'aliases', 'short_description', 'categories', 'tags', 'global', 'created_at', 'updated_at', 'image', 'organization_type'], 'org.merchant-guild'],
    ['items', 'Brass Lantern', ['id', 'type', 'name', 'aliases', 'short_description', 'categories', 'tags', 'global', 'created_at', 'updated_at', 'image', 'function', 'significance'], 'item.brass-lantern'],
    ['concepts', 'The Rule', ['id', 'type', 'name', 'aliases', 'short_description', 'categories', 'tags', 'global', 'created_at', 'updated_at', 'concept_type'], 'concept.the-rule'],
    ['events', 'Fire', ['id', 'type', 'name', 'aliases', 'short_description', 'categories', 'tags', 'global', 'created_at', 'updated_at', 'date'], 'event.fire'],
    ['style', 'Dialogue', ['id', 'type', 'name', 'aliases', 'short_description', 'categories', 'tags', 'global', 'created_at', 'updated_at', 'scope'], 'style.dialogue']
  ])('%s: keys in the type order, the id from the file the back end made', (folder, name, firstKeys, id) => {
    const draft = edit(emptyEntryDraft(folder, BOOK, name), (d) => {
      d.mode = 'edit';
      d.relativePath = `codex/${folder}/${id.split('.')[1]}.md`;
    });
    const text = writeEntry(draft);
    expect(keys(text).slice(0, firstKeys.length)).toEqual(firstKeys);
    const fields = readFields(text);
    expect(fields.get('id')).toBe(id);
    expect(fields.get('type')).toBe(codexType(folder)!.semanticType);
    expect(fields.get('global')).toBe(folder === 'style');
    // Every section of the type, empty, in order.
    const headings = [...text.matchAll(/^## (.+)$/gm)].map((m) => m[1]);
    expect(headings).toEqual(codexType(folder)!.sections);
    expect(text.endsWith('\n') && !text.endsWith('\n\n')).toBe(true);
  });
});

describe('ids', () => {
  it.each([
    ['the file name, not the name', 'codex/locations/old-port-2.md', 'Old Port', 'loc.old-port-2'],
    ['a name without letters', 'codex/locations/untitled-entry-3.md', '!!!', 'loc.untitled-entry-3'],
    ['a name in another script', 'codex/locations/moskva.md', 'Москва', 'loc.moskva'],
    ['before the file exists, the name', '', "Mara's Rest", 'loc.maras-rest'],
    ['before the file exists, no name', '', '', 'loc.untitled-entry']
  ])('%s', (_n, path, name, id) => {
    expect(generatedId(codexType('locations')!, path, name)).toBe(id);
  });

  it('keeps an id the file has, and makes one only for an empty id', () => {
    const kept = readEntry(doc('codex/concepts/rule.md', '---\nid: concept.inheritance\nname: Rule\n---\n'), 'concepts');
    expect(readFields(writeEntry(kept)).get('id')).toBe('concept.inheritance');
    const empty = readEntry(doc('codex/concepts/rule-2.md', '---\nid:\nname: Rule\n---\n'), 'concepts');
    expect(readFields(writeEntry(empty)).get('id')).toBe('concept.rule-2');
  });
});

describe('values written', () => {
  const LOCATION = [
    '---',
    'id: loc.gull',
    'type: location',
    'name: "The \\"Gull\\" \\\\ Tavern"',
    'aliases:',
    '  - "Smith, John"',
    '  - Gull',
    'short_description: "Rooms: upstairs"',
    'tags: [harbour, "night, late"]',
    'associated_organizations:',
    '  - "Smith, Sons & Co"',
    'related_entries: [a, b]',
    'mood: "grim: very"',
    'weather:',
    '  - fog',
    'status: draft',
    'description: old',
    '---',
    '',
    'Lead-in text.',
    '',
    '## Summary',
    '',
    'Dockside inn.',
    '',
    '## Secrets',
    '',
    'A cellar.',
    ''
  ].join('\n');

  it('an entry read and written untouched keeps its values, lists item for item, and its own keys', () => {
    const draft = readEntry(doc('codex/locations/gull.md', LOCATION), 'locations');
    const text = writeEntry(draft);
    const fields = readFields(text);
    expect(fields.get('name')).toBe('The "Gull" \\ Tavern');
    expect(fields.get('aliases')).toEqual(['Smith, John', 'Gull']);
    expect(fields.get('short_description')).toBe('Rooms: upstairs');
    expect(fields.get('tags')).toEqual(['harbour', 'night, late']);
    expect(fields.get('associated_organizations')).toEqual(['Smith, Sons & Co']);
    expect(fields.get('related_entries')).toEqual(['a', 'b']);
    expect(fields.get('mood')).toBe('grim: very');
    expect(fields.get('weather')).toEqual(['fog']);
    expect(fields.has('status') || fields.has('description')).toBe(false);
    // Own keys follow the type's keys, in their old order.
    expect(keys(text).slice(-2)).toEqual(['mood', 'weather']);
    expect(text).toContain('\n\nLead-in text.\n\n## Summary\n\nDockside inn.\n\n## Geography\n');
    expect(text).toContain('## Do Not Contradict\n\n## Secrets\n\nA cellar.\n');
    // Saved again, nothing changes: no quote or backslash grows.
    expect(writeEntry(readEntry(doc('codex/locations/gull.md', text), 'locations'))).toBe(text);
  });

  it.each([
    ['typed on lines', 'one\ntwo, still two\n\nthree', ['one', 'two, still two', 'three']],
    ['typed on one line', 'one,  two ,', ['one', 'two']],
    ['cleared', '', []]
  ])('a list attribute %s is split as typed', (_n, typed, items) => {
    const draft = readEntry(doc('codex/locations/gull.md', LOCATION), 'locations');
    draft.attributes.associated_organizations = typed;
    expect(readFields(writeEntry(draft)).get('associated_organizations')).toEqual(items);
  });

  it('typed aliases are split at commas; texts are trimmed and quoted only when needed', () => {
    const draft = emptyEntryDraft('locations', BOOK, '  Old Port ');
    draft.aliases = 'Port, The Old One';
    draft.shortDescription = ' Where: the boats ';
    draft.attributes.scale = 'city';
    draft.attributes.population = '#1 in trade';
    const text = writeEntry(draft);
    expect(text).toContain('\nname: Old Port\naliases:\n  - Port\n  - The Old One\nshort_description: "Where: the boats"\n');
    expect(text).toContain('\nscale: city\n');
    expect(text).toContain('\npopulation: "#1 in trade"\n');
  });

  it('writes the picture and a gallery of two or more, and the gallery not for one', () => {
    const draft = emptyEntryDraft('items', BOOK, 'Lantern');
    draft.gallery = ['assets/a.png'];
    expect(readFields(writeEntry(draft)).get('image')).toBe('assets/a.png');
    expect(readFields(writeEntry(draft)).has('gallery')).toBe(false);
    draft.image = 'assets/b.png';
    expect(readFields(writeEntry(draft)).get('gallery')).toEqual(['assets/b.png', 'assets/a.png']);
  });
});

describe('items', () => {
  it('read the description and notes from other sections, write them once, and keep the lead-in and other sections', () => {
    const text = '---\nname: Lantern\nfunction: Light\n---\n\nFound in the attic.\n\n## Summary\n\nA brass lantern.\n\n## Continuity Notes\n\nDented.\n\n## Provenance\n\nA sailor.\n';
    const draft = readEntry(doc('codex/items/lantern.md', text), 'items');
    expect(draft.shortDescription).toBe('A brass lantern.');
    expect(draft.sections).toEqual([
      { heading: 'Function', content: 'Light' },
      { heading: 'Significance', content: '' },
      { heading: 'Notes', content: 'Dented.' }
    ]);
    const written = writeEntry(draft);
    expect(readFields(written).get('short_description')).toBe('A brass lantern.');
    expect(written).toContain('\n\nFound in the attic.\n\n## Function\n\nLight\n\n## Significance\n\n## Notes\n\nDented.\n\n## Provenance\n\nA sailor.\n');
    expect(written).not.toContain('## Summary');
    expect(written).not.toContain('## Continuity Notes');
  });

  it('keep a Summary section when the description came from the front matter', () => {
    const text = '---\nname: Lantern\nshort_description: Brass\n---\n\n## Summary\n\nOld.\n';
    const written = writeEntry(readEntry(doc('codex/items/lantern.md', text), 'items'));
    expect(written).toContain('## Summary\n\nOld.');
  });
});

describe('reading', () => {
  it('takes the name from the title and the picture from the body when the front matter has none', () => {
    const draft = readEntry(doc('locations/harbour.md', 'Intro\n\n![[maps/harbour.png|300]]\n', 'Harbour'), 'locations');
    expect([draft.name, draft.image, draft.leadingBody]).toEqual(['Harbour', 'maps/harbour.png', 'Intro\n\n![[maps/harbour.png|300]]']);
  });

  it('reads flags and a text of list attributes', () => {
    const draft = readEntry(doc('codex/events/fire.md', '---\nname: Fire\nreader_knows: "true"\nglobal: true\nsource_paths: manuscript/one.md\n---\n'), 'events');
    expect([draft.attributes.reader_knows, draft.attributes.global, draft.attributes.source_paths]).toEqual([true, true, 'manuscript/one.md']);
  });

  it('sends the create request with the fields of the type only', () => {
    const draft = emptyEntryDraft('organizations', BOOK, 'Guild');
    draft.members = 'Ann, Bo';
    draft.parentLocation = 'Port';
    draft.tags = ['trade', ' '];
    expect(createEntryRequest(draft)).toMatchObject({ entryType: 'organizations', name: 'Guild', members: ['Ann', 'Bo'], parentLocation: '', tags: ['trade'] });
  });
});

describe('attributes', () => {
  it.each([
    ['do_not_contradict', 'Do Not Contradict', 'concepts', 'list', true],
    ['ai_context', 'AI Context', 'locations', 'text', true],
    ['id', 'ID', 'locations', 'text', false],
    ['reader_knows', 'Reader Knows', 'events', 'flag', false],
    ['global', 'Global', 'style', 'flag', false],
    ['parent_location', 'Parent Location', 'locations', 'text', false],
    ['rationale', 'Rationale', 'style', 'text', true]
  ] as const)('%s: "%s", a %s of %s', (key, label, folder, kind, long) => {
    const type = codexType(folder)!;
    expect(attributeLabel(key)).toBe(label);
    expect(attributeKind(type, key)).toBe(kind);
    expect(isLongAttribute(type, key)).toBe(long);
  });
});
