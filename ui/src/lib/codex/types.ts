// The seven codex types: folders, sections, default fields, the atlas and collection texts, and
// what the entry form shows of each attribute.
import type { FieldValue } from '../editor/frontMatter';

export type CodexFolder = 'characters' | 'locations' | 'organizations' | 'items' | 'concepts' | 'events' | 'style';

export interface CodexType {
  folder: CodexFolder;
  /** The `type` written to the front matter. */
  semanticType: string;
  /** The section name in the sidebar ("Locations"). */
  label: string;
  /** The code an id starts with ("loc"). */
  shortCode: string;
  sections: string[];
  /** Default fields after the common ones, in order. */
  fields: [string, FieldValue][];
  /** The attributes the form shows: the ones no section covers. */
  shownAttributes: string[];
  namePlaceholder: string;
  collection: {
    description: string;
    singular: string;
    plural: string;
    emptyTitle: string;
    emptyText: string;
    addLabel: string;
  };
  atlas: { description: string; chips: string[]; layout: 'feature' | 'compact' | 'wide' | 'reference' };
}

const L: FieldValue = [];
const t = (key: string): [string, FieldValue] => [key, ''];
const l = (key: string): [string, FieldValue] => [key, L];

const COMMON_SHOWN = ['id', 'global', 'created_at', 'updated_at'];

export const CODEX_TYPE_LIST: CodexType[] = [
  {
    folder: 'characters',
    semanticType: 'character',
    label: 'Characters',
    shortCode: 'char',
    sections: ['Summary', 'Appearance', 'Voice', 'Motivation', 'Conflict', 'Arc', 'Relationships', 'Character Soul', 'Background', 'Continuity Notes', 'AI Context', 'Do Not Contradict'],
    fields: [
      t('image'), ['pov_allowed', false], t('role'), t('species'), t('pronouns'), t('age'), t('birth_date'), t('death_date'), t('home_location'),
      t('current_location'), l('affiliations'), l('relationships'), l('related_entries'), t('soul_path'), t('appearance'), t('voice'), t('motivation'),
      t('conflict'), t('arc'), t('secrets'), t('flaws'), l('skills'), l('habits'), t('background'), t('continuity_notes'), t('ai_context'), l('do_not_contradict')
    ],
    shownAttributes: [],
    namePlaceholder: 'Mara Vale',
    collection: {
      description: 'Character dossiers for this book.',
      singular: 'character',
      plural: 'characters',
      emptyTitle: 'No characters yet',
      emptyText: 'Add a character to start building the cast.',
      addLabel: 'Add character'
    },
    atlas: { description: 'The people who drive the story forward.', chips: ['Protagonist', 'Mentor', 'Antagonist'], layout: 'feature' }
  },
  {
    folder: 'locations',
    semanticType: 'location',
    label: 'Locations',
    shortCode: 'loc',
    sections: ['Summary', 'Geography', 'Culture', 'Built Form', 'Sensory Details', 'Rules or Constraints', 'Services and Transit', 'Associated Characters', 'Story Anchors', 'Continuity Notes', 'AI Context', 'Do Not Contradict'],
    fields: [
      t('image'), t('parent_location'), t('location_type'), t('scale'), t('geography'), t('population'), t('culture'), t('built_form'), t('sensory_details'),
      t('rules_or_constraints'), t('services'), t('transit'), l('associated_characters'), l('associated_organizations'), l('related_entries'),
      l('story_anchors'), t('continuity_notes'), t('ai_context'), l('do_not_contradict')
    ],
    shownAttributes: [...COMMON_SHOWN, 'parent_location', 'location_type', 'scale', 'population', 'associated_organizations', 'related_entries'],
    namePlaceholder: 'Old Harbor District',
    collection: {
      description: 'Places, settings, regions, and institutions used as places in this book.',
      singular: 'location',
      plural: 'locations',
      emptyTitle: 'No locations yet',
      emptyText: 'Add a location to start tracking important places.',
      addLabel: 'Add location'
    },
    atlas: { description: 'Places that shape the world and the plot.', chips: ['Cities', 'Buildings', 'Regions'], layout: 'feature' }
  },
  {
    folder: 'organizations',
    semanticType: 'organization',
    label: 'Organizations',
    shortCode: 'org',
    sections: ['Summary', 'Purpose', 'Beliefs', 'Structure', 'Leadership', 'Members', 'Allies and Opponents', 'Resources', 'Rules', 'History', 'Story Anchors', 'Continuity Notes', 'AI Context', 'Do Not Contradict'],
    fields: [
      t('image'), t('organization_type'), t('purpose'), t('beliefs'), t('structure'), t('leadership'), l('members'), l('allies'), l('opponents'),
      l('controlled_locations'), l('resources'), l('rules'), t('history'), t('public_reputation'), t('private_truth'), l('related_entries'),
      l('story_anchors'), t('continuity_notes'), t('ai_context'), l('do_not_contradict')
    ],
    shownAttributes: [...COMMON_SHOWN, 'organization_type', 'controlled_locations', 'public_reputation', 'private_truth', 'related_entries'],
    namePlaceholder: 'Merchant Guild',
    collection: {
      description: 'Groups, institutions, guilds, and factions for this book.',
      singular: 'organization',
      plural: 'organizations',
      emptyTitle: 'No organizations yet',
      emptyText: 'Add an organization to start tracking groups and institutions.',
      addLabel: 'Add organization'
    },
    atlas: { description: 'Groups, factions, and institutions.', chips: ['Factions', 'Companies'], layout: 'compact' }
  },
  {
    folder: 'items',
    semanticType: 'item',
    label: 'Items',
    shortCode: 'item',
    sections: ['Function', 'Significance', 'Notes'],
    fields: [t('image'), t('function'), t('significance')],
    shownAttributes: ['created_at', 'updated_at'],
    namePlaceholder: 'Bound Field Journal',
    collection: {
      description: 'Important objects, devices, artifacts, and props for this book.',
      singular: 'item',
      plural: 'items',
      emptyTitle: 'No items yet',
      emptyText: 'Add an item to start tracking important objects.',
      addLabel: 'Add item'
    },
    atlas: { description: 'Objects, artifacts, and equipment.', chips: ['Artifacts', 'Tools'], layout: 'compact' }
  },
  {
    folder: 'concepts',
    semanticType: 'concept',
    label: 'Concepts',
    shortCode: 'concept',
    sections: ['Summary', 'Rules', 'Limitations', 'Exceptions', 'History', 'Cultural Meaning', 'Legal Status', 'Scientific Basis', 'Related Entries', 'Continuity Notes', 'AI Context', 'Do Not Contradict'],
    fields: [
      t('concept_type'), t('summary'), l('rules'), l('limitations'), l('exceptions'), t('history'), t('cultural_meaning'), t('legal_status'),
      t('scientific_basis'), l('related_characters'), l('related_locations'), l('related_organizations'), l('related_items'), l('related_events'),
      t('continuity_notes'), t('ai_context'), l('do_not_contradict')
    ],
    shownAttributes: [...COMMON_SHOWN, 'concept_type', 'related_characters', 'related_locations', 'related_organizations', 'related_items', 'related_events'],
    namePlaceholder: 'The Inheritance Rule',
    collection: {
      description: 'Ideas, themes, lore, and world concepts for this book.',
      singular: 'concept',
      plural: 'concepts',
      emptyTitle: 'No concepts yet',
      emptyText: 'Add a concept to start tracking recurring ideas and lore.',
      addLabel: 'Add concept'
    },
    atlas: { description: 'Ideas, themes, and world concepts.', chips: ['Magic', 'Technology', 'Lore'], layout: 'wide' }
  },
  {
    folder: 'events',
    semanticType: 'event',
    label: 'Events',
    shortCode: 'event',
    sections: ['Summary', 'Date and Time', 'Location', 'Participants', 'Cause', 'Consequences', 'Reader Knowledge', 'Character Knowledge', 'State Changes', 'Related Entries', 'Continuity Notes', 'AI Context', 'Do Not Contradict'],
    fields: [
      t('date'), t('time'), t('calendar'), t('sequence'), t('book'), t('act'), t('chapter'), t('scene'), l('source_paths'), t('location'), l('participants'),
      l('organizations'), l('items'), l('concepts'), t('summary'), t('cause'), t('consequences'), ['reader_knows', false], l('known_by_characters'),
      l('character_state_changes'), t('revealed_in'), t('spoiler_level'), l('related_entries'), t('continuity_notes'), t('ai_context'), l('do_not_contradict')
    ],
    shownAttributes: [...COMMON_SHOWN, 'sequence', 'book', 'act', 'chapter', 'scene', 'source_paths', 'organizations', 'items', 'concepts', 'character_state_changes'],
    namePlaceholder: 'Founding Day Fire',
    collection: {
      description: 'Important events in history and story.',
      singular: 'event',
      plural: 'events',
      emptyTitle: 'No events yet',
      emptyText: 'Add an event to start tracking history and story milestones.',
      addLabel: 'Add event'
    },
    atlas: { description: 'Important events in history and story.', chips: ['Battles', 'Incidents'], layout: 'compact' }
  },
  {
    folder: 'style',
    semanticType: 'style',
    label: 'Style',
    shortCode: 'style',
    sections: ['Rule', 'Examples', 'Anti-Examples', 'Notes', 'AI Context', 'Do Not Contradict'],
    fields: [t('scope'), ['severity', 'normal'], t('rule'), l('examples'), l('anti_examples'), t('applies_to'), t('rationale'), l('related_entries'), t('ai_context'), l('do_not_contradict')],
    shownAttributes: [...COMMON_SHOWN, 'scope', 'severity', 'applies_to', 'rationale', 'related_entries'],
    namePlaceholder: 'Dialogue Rules',
    collection: {
      description: 'Writing style, tone, and authorial guidelines.',
      singular: 'style rule',
      plural: 'style rules',
      emptyTitle: 'No style rules yet',
      emptyText: "Add a style rule to keep the book's voice consistent.",
      addLabel: 'Add style rule'
    },
    atlas: { description: 'Writing style, tone, and guidelines.', chips: ['Tone', 'POV', 'Voice'], layout: 'reference' }
  }
];

/** The atlas's order of the cards. */
export const ATLAS_ORDER: CodexFolder[] = ['characters', 'locations', 'organizations', 'items', 'events', 'concepts', 'style'];

export const CODEX_SECTIONS = CODEX_TYPE_LIST.map((c) => c.label);

export function codexType(folder: string): CodexType | undefined {
  return CODEX_TYPE_LIST.find((c) => c.folder === folder);
}
export function codexTypeOfSection(section: string): CodexType | undefined {
  return CODEX_TYPE_LIST.find((c) => c.label === section);
}

/** Types whose entries carry pictures. */
export function hasPictures(folder: string): boolean {
  return folder === 'characters' || folder === 'locations' || folder === 'organizations' || folder === 'items';
}

/** Every field a new entry of the type starts with, in order. */
export function defaultFields(type: CodexType): [string, FieldValue][] {
  return [
    ['id', ''],
    ['type', type.semanticType],
    ['name', ''],
    ['aliases', []],
    ['short_description', ''],
    ['categories', []],
    ['tags', []],
    ['global', type.folder === 'style'],
    ['created_at', ''],
    ['updated_at', ''],
    ...type.fields
  ];
}

const NOT_ATTRIBUTES = new Set(['type', 'name', 'aliases', 'description', 'short_description', 'categories', 'tags', 'image', 'gallery', 'status']);

/** The attribute fields of a type, with their defaults: the default fields the form has no own field for. */
export function attributeFields(type: CodexType): [string, FieldValue][] {
  return defaultFields(type).filter(([key]) => !NOT_ATTRIBUTES.has(key));
}

export type AttributeKind = 'list' | 'flag' | 'text';

export function attributeKind(type: CodexType, key: string): AttributeKind {
  const value = attributeFields(type).find(([k]) => k === key)?.[1];
  return Array.isArray(value) ? 'list' : typeof value === 'boolean' ? 'flag' : 'text';
}

/** "do_not_contradict" gives "Do Not Contradict"; "ai" and "id" are written "AI" and "ID". */
export function attributeLabel(key: string): string {
  return key
    .split('_')
    .filter(Boolean)
    .map((w) => (w === 'ai' ? 'AI' : w === 'id' ? 'ID' : w[0].toUpperCase() + w.slice(1)))
    .join(' ');
}

const LONG_KEYS = new Set([
  'appearance', 'voice', 'motivation', 'conflict', 'arc', 'secrets', 'flaws', 'background', 'geography', 'culture', 'built_form', 'sensory_details',
  'rules_or_constraints', 'services', 'transit', 'purpose', 'beliefs', 'structure', 'leadership', 'history', 'public_reputation', 'private_truth',
  'physical_description', 'function', 'significance', 'rules_or_behavior', 'summary', 'cultural_meaning', 'legal_status', 'scientific_basis', 'cause',
  'consequences', 'rule', 'rationale', 'continuity_notes', 'ai_context'
]);

/** A long attribute spans both columns as a text area: every list and the keys of running text. */
export function isLongAttribute(type: CodexType, key: string): boolean {
  return attributeKind(type, key) === 'list' || LONG_KEYS.has(key);
}

/** The codex folder a document path lies in, or null: "codex/locations/x.md", "locations/x.md", "people/x.md". */
export function codexFolderOfPath(path: string): CodexFolder | null {
  const p = path.trim().toLowerCase().replace(/^\.\//, '');
  if (p.startsWith('people/')) return 'characters';
  for (const type of CODEX_TYPE_LIST) {
    if (p.startsWith(`codex/${type.folder}/`) || p.startsWith(`${type.folder}/`)) return type.folder;
  }
  return null;
}

/** The file's name without its folder and ".md": what an empty id is made from. */
export function fileStem(path: string): string {
  const name = path.split('/').pop() ?? '';
  return name.replace(/\.md$/i, '');
}

/** The name as a slug, as the back end names a new entry's file. */
export function entrySlug(name: string): string {
  const slug = name
    .toLowerCase()
    .replace(/['"‘’“”]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || 'untitled-entry';
}

/** The id an entry gets when its `id` is empty: the type's code and the file's name. */
export function generatedId(type: CodexType, relativePath: string, name: string): string {
  const stem = relativePath ? fileStem(relativePath) : entrySlug(name.trim());
  return `${type.shortCode}.${stem || entrySlug(name.trim())}`;
}
