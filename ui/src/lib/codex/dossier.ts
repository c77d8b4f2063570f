// The character dossier's draft, read from a character file and written back as one.
import { listValue, quoteValue, readFields, readRawFields, splitFrontMatter, type Fields } from '../editor/frontMatter';
import { normalisePictureRef } from '../document/pictures';
import { fieldItems, listField, type ListOrigins } from './lists';
import { galleryOf } from './pictures';
import { firstBodyPicture } from './sections';

export interface DossierDraft {
  name: string;
  aliases: string;
  role: string;
  age: string;
  birth: string;
  citizenship: string;
  origin: string;
  firstAppearance: string;
  currentTimelineAnchor: string;
  image: string;
  gallery: string[];
  tags: string;
  logline: string;
  description: string;
  appearance: string;
  psychology: string;
  motivations: string;
  relationships: string;
  timeline: string;
  voice: string;
  continuityNotes: string;
  legacyNotes: string;
  listOrigins: ListOrigins;
}

export type DossierSectionField =
  | 'description'
  | 'appearance'
  | 'psychology'
  | 'motivations'
  | 'relationships'
  | 'timeline'
  | 'voice'
  | 'continuityNotes'
  | 'legacyNotes';

/** The panels of the dossier: field, title, edit label and the placeholder of an empty one. */
export const DOSSIER_SECTIONS: { field: DossierSectionField; title: string; edit: string; placeholder: string }[] = [
  { field: 'description', title: 'Description', edit: 'Edit description', placeholder: 'Add the character summary, dramatic function, and essential context.' },
  { field: 'appearance', title: 'Appearance', edit: 'Edit appearance', placeholder: 'Add visual anchors, posture, tells, clothing, and memorable physical details.' },
  { field: 'psychology', title: 'Psychological profile', edit: 'Edit psychological profile', placeholder: 'Add inner conflict, fears, wounds, coping patterns, and pressure points.' },
  { field: 'motivations', title: 'Motivations, goals, stakes', edit: 'Edit motivations, goals, stakes', placeholder: 'Add goals, motivations, stakes, wants, needs, and sources of resistance.' },
  { field: 'relationships', title: 'Relationships & social web', edit: 'Edit relationships', placeholder: 'Add allies, rivals, mentors, obligations, loyalties, and strained bonds.' },
  { field: 'timeline', title: 'Background & timeline', edit: 'Edit timeline', placeholder: 'Add background, key life events, timeline anchors, and story movement.' },
  { field: 'voice', title: 'Voice & dialogue', edit: 'Edit voice', placeholder: 'Add diction, rhythm, recurring phrases, metaphors, and dialogue guardrails.' },
  { field: 'continuityNotes', title: 'Continuity & versioning notes', edit: 'Edit continuity notes', placeholder: 'Add facts that must remain consistent across scenes and chapters.' },
  { field: 'legacyNotes', title: 'Imported notes', edit: 'Edit imported notes', placeholder: 'Imported notes from the original document.' }
];

export const NARRATIVE_ROLES = [
  'protagonist', 'co-protagonist', 'deuteragonist', 'antagonist', 'secondary antagonist', 'foil', 'mentor', 'ally', 'confidant', 'love interest',
  'rival', 'catalyst', 'threshold guardian', 'comic relief', 'supporting character', 'minor character', 'background character', 'viewpoint character',
  'narrator'
];

/** The role choice: "None", the roles with each word capitalised, and a stored role outside the list. */
export function roleOptions(stored: string): { value: string; label: string }[] {
  const cap = (role: string) => role.replace(/(^|[\s-])(\p{L})/gu, (_m, lead: string, c: string) => lead + c.toUpperCase());
  const options = [{ value: '', label: 'None' }, ...NARRATIVE_ROLES.map((r) => ({ value: r, label: cap(r) }))];
  const role = stored.trim();
  if (role && !NARRATIVE_ROLES.includes(role)) options.push({ value: role, label: `${role} (custom)` });
  return options;
}

/** A document is a dossier by its folder or by a front matter `type` of character or person. */
export function isCharacterDossier(path: string, markdown: string): boolean {
  const p = path.toLowerCase();
  if (p.endsWith('.md') && (p.startsWith('characters/') || p.startsWith('people/') || p.startsWith('codex/characters/'))) return true;
  const type = readFields(markdown).get('type');
  return typeof type === 'string' && /^(character|person)$/i.test(type.trim());
}

const KNOWN_SECTIONS = [
  'Identity & Admin',
  'Appearance',
  'Psychology',
  'Motivations, Goals, Stakes',
  'Relationships & Social Web',
  'Background & Timeline',
  'Background & Timeline (CSD)',
  'Voice & Dialogue',
  'Continuity & Versioning'
];

interface Section {
  name: string;
  text: string;
}

const DOSSIER_HEADING = /^#{1,3}\s+Character Dossier/i;
const DROPPED_LINE = (line: string) => DOSSIER_HEADING.test(line.trim()) || /^!\[/.test(line.trim());

/** The body's sections; the text before the first is "Description". */
function bodySections(body: string): Section[] {
  const sections: Section[] = [];
  let current: { name: string; lines: string[] } = { name: 'Description', lines: [] };
  const push = () => sections.push({ name: current.name, text: current.lines.join('\n').trim() });
  for (const line of body.replace(/\r\n?/g, '\n').split('\n')) {
    const m = /^##\s+(\S.*?)\s*$/.exec(line);
    if (m && !line.startsWith('###')) {
      push();
      current = { name: m[1], lines: [] };
    } else if (!DROPPED_LINE(line)) current.lines.push(line);
  }
  push();
  return sections;
}

const same = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** "- Key: value" lines of a section, by key. */
function identityLines(text: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const line of text.split('\n')) {
    const m = /^-\s*([^:]+?)\s*:\s*(.*)$/.exec(line.trim());
    if (m && !out.has(m[1].toLowerCase())) out.set(m[1].toLowerCase(), m[2].trim());
  }
  return out;
}

/** The title of a dossier without a leading "Character Dossier" and its dash. */
function dossierTitle(title: string | null | undefined, body: string, path: string): string {
  const strip = (s: string) => s.replace(/^Character Dossier\s*[—–-]\s*/i, '').trim();
  if (title && title.trim()) return strip(title);
  const lines = body.replace(/\r\n?/g, '\n').split('\n');
  for (const line of lines) {
    const m = /^#{1,3}\s+Character Dossier\s*[—-]\s*(.+)$/i.exec(line.trim());
    if (m) return m[1].trim();
  }
  for (const line of lines) {
    const m = /^#\s+(.+)$/.exec(line.trim());
    if (m) return strip(m[1]);
  }
  return (path.split('/').pop() ?? '').replace(/\.md$/i, '');
}

const first = (...values: (string | undefined)[]) => values.map((v) => (v ?? '').trim()).find((v) => v.length > 0) ?? '';

/** Reads a character file into the dossier's draft. */
export function readDossier(doc: { relativePath: string; title?: string | null; markdown: string }): DossierDraft {
  const fields: Fields = readFields(doc.markdown);
  const body = splitFrontMatter(doc.markdown).body;
  const sections = bodySections(body);
  const origins: ListOrigins = {};
  const fm = (key: string): string => {
    const v = fields.get(key);
    return Array.isArray(v) ? v.join(', ') : typeof v === 'boolean' ? String(v) : (v ?? '');
  };
  const section = (name: string) => sections.find((s) => same(s.name, name) && s.text)?.text ?? '';
  const identity = identityLines(section('Identity & Admin'));
  const id = (...keys: string[]) => first(...keys.map((k) => identity.get(k.toLowerCase())));
  const background = identityLines(section('Background & Timeline'));
  const list = (key: string) => listField(origins, key, listValue(fields.get(key)), ', ');

  const draft: DossierDraft = {
    name: first(fm('name'), id('Name'), dossierTitle(doc.title, body, doc.relativePath)),
    aliases: list('aliases'),
    role: first(fm('role'), id('Role')),
    age: first(fm('age'), id('Starting Age', 'Age', 'Birth / Age')),
    birth: first(fm('birth'), fm('birth_date'), id('Birth', 'Birth Date', 'Birth (CSD)')),
    citizenship: first(fm('citizenship'), id('Citizenship')),
    origin: first(fm('origin'), background.get('origins'), background.get('origin')),
    firstAppearance: first(fm('first_appearance'), fm('firstAppearance')),
    currentTimelineAnchor: first(
      fm('story_position'), fm('timeline_anchor'), fm('current_timeline_anchor'), fm('currentTimelineAnchor'),
      id('Story Position', 'Timeline Anchor', 'Current Timeline Anchor')
    ),
    image: normalisePictureRef(fm('image')) || firstBodyPicture(body),
    gallery: galleryOf(fields),
    tags: list('tags'),
    logline: first(fm('logline'), id('Logline')),
    description: first(section('Description'), fm('description'), fm('short_description')),
    appearance: first(section('Appearance'), fm('appearance')),
    psychology: first(section('Psychology'), fm('psychology')),
    motivations: first(section('Motivations, Goals, Stakes'), fm('motivation'), fm('motivations')),
    relationships: first(section('Relationships & Social Web'), fm('relationships')),
    timeline: first(section('Background & Timeline'), section('Background & Timeline (CSD)'), fm('background'), fm('timeline')),
    voice: first(section('Voice & Dialogue'), fm('voice')),
    continuityNotes: first(section('Continuity & Versioning'), fm('continuity_notes')),
    legacyNotes: sections
      .filter((s) => !same(s.name, 'Description') && !KNOWN_SECTIONS.some((k) => same(k, s.name)))
      .map((s) => `## ${s.name}\n${s.text}`)
      .join('\n\n'),
    listOrigins: origins
  };
  return draft;
}

/** A new dossier: the name only. */
export function emptyDossierDraft(name = ''): DossierDraft {
  const blank = readDossier({ relativePath: '', title: null, markdown: '' });
  return { ...blank, name };
}

/** The keys the dossier writes itself; every other key of the file it replaces is kept after them. */
const WRITTEN_KEYS = new Set(['type', 'name', 'title', 'role', 'age', 'birth', 'citizenship', 'origin', 'first_appearance', 'story_position', 'image', 'aliases', 'gallery', 'tags']);

function listLines(key: string, items: string[]): string[] {
  const kept = items.map((i) => i.trim()).filter(Boolean);
  return kept.length === 0 ? [`${key}: []`] : [`${key}:`, ...kept.map((i) => `  - ${quoteValue(i)}`)];
}

/**
 * The whole character file. `source` is the text of the file it replaces (on creation, the one
 * the back end created): its keys that the dossier does not write stay, as they were.
 */
export function writeDossier(d: DossierDraft, source = ''): string {
  const name = d.name.trim();
  const shown = name || 'Untitled Character';
  const lines: string[] = ['---', 'type: character'];
  const scalars: [string, string][] = [
    ['name', name],
    ['title', shown],
    ['role', d.role],
    ['age', d.age],
    ['birth', d.birth],
    ['citizenship', d.citizenship],
    ['origin', d.origin],
    ['first_appearance', d.firstAppearance],
    ['story_position', d.currentTimelineAnchor],
    ['image', d.image]
  ];
  for (const [key, value] of scalars) lines.push(`${key}: ${quoteValue(value.trim())}`);
  lines.push(...listLines('aliases', fieldItems(d.aliases, d.listOrigins.aliases)));
  lines.push(...listLines('gallery', d.gallery));
  lines.push(...listLines('tags', fieldItems(d.tags, d.listOrigins.tags)));
  for (const field of readRawFields(source)) if (!WRITTEN_KEYS.has(field.key)) lines.push(...field.lines);
  lines.push('---', '');
  lines.push(`# Character Dossier - ${shown}`, '');
  if (d.image.trim()) lines.push(`![Portrait](${d.image.trim()})`, '');
  lines.push('## Identity & Admin', `- Name: ${shown}`);
  const identity: [string, string][] = [
    ['Starting Age', d.age],
    ['Birth', d.birth],
    ['Citizenship', d.citizenship],
    ['Role', d.role],
    ['Logline', d.logline],
    ['Story Position', d.currentTimelineAnchor]
  ];
  for (const [label, value] of identity) if (value.trim()) lines.push(`- ${label}: ${value.trim().replace(/\r?\n/g, ' ')}`);
  lines.push('');
  const sections: [string, string][] = [
    ['Description', d.description],
    ['Appearance', d.appearance],
    ['Psychology', d.psychology],
    ['Motivations, Goals, Stakes', d.motivations],
    ['Relationships & Social Web', d.relationships],
    ['Background & Timeline', d.timeline],
    ['Voice & Dialogue', d.voice],
    ['Continuity & Versioning', d.continuityNotes]
  ];
  for (const [heading, text] of sections) if (text.trim()) lines.push(`## ${heading}`, text.trim(), '');
  if (d.legacyNotes.trim()) lines.push(d.legacyNotes.trim(), '');
  return `${lines.join('\n').replace(/\n{3,}/g, '\n\n').trim()}\n`;
}

/**
 * The file a new character is created with: the dossier as Save writes it once the back end's
 * file is read back (its `short_description`, the typed summary, fills an empty description), so
 * that creating a form and saving it write one file, and the collection card shows the summary.
 */
export function createdDossier(d: DossierDraft, source: string, relativePath: string): string {
  const first = writeDossier(d, source);
  return writeDossier(readDossier({ relativePath, title: null, markdown: first }), first);
}

/** What the dossier compares to tell whether it changed. */
export function dossierSnapshot(d: DossierDraft, mode: string, projectPath: string, relativePath: string): string {
  return JSON.stringify({ ...d, listOrigins: undefined, mode, projectPath, relativePath });
}
