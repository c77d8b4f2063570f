// The codex entry form's draft, read from an entry file and written back as one.
import { displayValue, listValue, readFields, splitFrontMatter, writeFields, type FieldValue } from '../editor/frontMatter';
import { normalisePictureRef } from '../document/pictures';
import { fieldItems, listField, type ListOrigins } from './lists';
import { firstBodyPicture, sameHeading, splitSections, type BodySection } from './sections';
import { attributeFields, attributeKind, codexType, defaultFields, generatedId, hasPictures, type CodexFolder, type CodexType } from './types';
import { galleryOf, pictureRefs } from './pictures';

export interface EntryDraft {
  mode: 'create' | 'edit';
  /** The type's section name ("Locations"). */
  section: string;
  projectPath: string;
  /** The entry file; empty while creating. */
  relativePath: string;
  type: CodexFolder;
  name: string;
  image: string;
  gallery: string[];
  shortDescription: string;
  /** Comma-separated, as the field shows it. */
  aliases: string;
  parentLocation: string;
  owner: string;
  currentLocation: string;
  significance: string;
  purpose: string;
  baseLocation: string;
  members: string;
  /** Attribute key to its text (lists one item a line) or flag. */
  attributes: Record<string, string | boolean>;
  categories: string[];
  categoryInput: string;
  tags: string[];
  tagInput: string;
  sections: BodySection[];
  extraSections: BodySection[];
  leadingBody: string;
  /** The file's front matter (a new entry: the type's defaults), in order. */
  preservedFrontmatter: [string, FieldValue][];
  /** Lists as they were read, by field ("aliases", "members" or an attribute key). */
  listOrigins: ListOrigins;
}

export interface EntryFile {
  projectPath: string;
  relativePath: string;
  title: string | null;
  markdown: string;
}

function typeOf(folder: CodexFolder): CodexType {
  return codexType(folder)!;
}

const text = (v: FieldValue | undefined) => (Array.isArray(v) ? v.join(', ') : displayValue(v));

/** The empty form of a type: defaults in the front matter, empty sections. */
export function emptyEntryDraft(folder: CodexFolder, projectPath: string, name = ''): EntryDraft {
  const type = typeOf(folder);
  const attributes: Record<string, string | boolean> = {};
  for (const [key, value] of attributeFields(type)) attributes[key] = typeof value === 'boolean' ? value : Array.isArray(value) ? '' : value;
  return {
    mode: 'create',
    section: type.label,
    projectPath,
    relativePath: '',
    type: folder,
    name,
    image: '',
    gallery: [],
    shortDescription: '',
    aliases: '',
    parentLocation: '',
    owner: '',
    currentLocation: '',
    significance: '',
    purpose: '',
    baseLocation: '',
    members: '',
    attributes,
    categories: [],
    categoryInput: '',
    tags: [],
    tagInput: '',
    sections: type.sections.map((heading) => ({ heading, content: '' })),
    extraSections: [],
    leadingBody: '',
    preservedFrontmatter: defaultFields(type).map(([k, v]) => [k, Array.isArray(v) ? [...v] : v]),
    listOrigins: {}
  };
}

/** Reads an entry file into the form. */
export function readEntry(doc: EntryFile, folder: CodexFolder): EntryDraft {
  const type = typeOf(folder);
  const draft = emptyEntryDraft(folder, doc.projectPath);
  const fields = readFields(doc.markdown);
  const body = splitFrontMatter(doc.markdown).body;
  const { leadIn, sections } = splitSections(body);
  const origins: ListOrigins = {};
  const get = (key: string) => fields.get(key);

  draft.mode = 'edit';
  draft.relativePath = doc.relativePath;
  draft.name = text(get('name')).trim() || (doc.title ?? '');
  draft.image = normalisePictureRef(text(get('image'))) || firstBodyPicture(body);
  draft.gallery = galleryOf(fields);
  draft.aliases = listField(origins, 'aliases', listValue(get('aliases')), ', ');
  draft.members = listField(origins, 'members', listValue(get('members')), ', ');
  draft.categories = [...listValue(get('categories'))];
  draft.tags = [...listValue(get('tags'))];
  draft.shortDescription = text(get('short_description')) || text(get('description'));
  draft.parentLocation = text(get('parent_location'));
  draft.owner = text(get('owner'));
  draft.currentLocation = text(get('current_location'));
  draft.significance = text(get('significance'));
  draft.purpose = text(get('purpose'));
  draft.baseLocation = text(get('base_location'));

  for (const [key] of attributeFields(type)) {
    const value = get(key);
    if (value === undefined) continue;
    const kind = attributeKind(type, key);
    if (kind === 'flag') draft.attributes[key] = value === true || value === 'true';
    else if (Array.isArray(value) || kind === 'list') draft.attributes[key] = listField(origins, key, listValue(value), '\n');
    else draft.attributes[key] = typeof value === 'boolean' ? String(value) : value;
  }

  // The body's sections: the type's own by heading (the first of each), the rest kept apart.
  const used = new Set<BodySection>();
  const take = (heading: string) => {
    const found = sections.find((s) => !used.has(s) && sameHeading(s.heading, heading));
    if (found) used.add(found);
    return found;
  };
  draft.sections = type.sections.map((heading) => ({ heading, content: take(heading)?.content ?? '' }));
  if (folder === 'items') {
    // An item's description and notes may live in sections of other names: read there, they
    // are written to their new place only.
    if (!draft.shortDescription) draft.shortDescription = (take('Description') ?? take('Summary'))?.content ?? '';
    const fill = (heading: string, value: () => string) => {
      const s = draft.sections.find((x) => x.heading === heading)!;
      if (!s.content) s.content = value();
    };
    fill('Function', () => text(get('function')));
    fill('Significance', () => text(get('significance')));
    fill('Notes', () => take('Continuity Notes')?.content ?? '');
  }
  draft.extraSections = sections.filter((s) => !used.has(s)).map((s) => ({ ...s }));
  draft.leadingBody = leadIn;
  draft.preservedFrontmatter = [...fields];
  draft.listOrigins = origins;
  return draft;
}

/** The keys a written entry starts with, in order; every other key follows in its old order. */
function ordered(type: CodexType, fields: Map<string, FieldValue>): [string, FieldValue][] {
  const first = defaultFields(type).map(([k]) => k);
  const out: [string, FieldValue][] = [];
  for (const key of first) if (fields.has(key)) out.push([key, fields.get(key)!]);
  for (const [key, value] of fields) if (!first.includes(key)) out.push([key, value]);
  return out;
}

const trimmedItems = (items: string[]) => items.map((i) => i.trim()).filter(Boolean);

/** The front matter values the form writes. */
export function entryFields(draft: EntryDraft): [string, FieldValue][] {
  const type = typeOf(draft.type);
  const fields = new Map<string, FieldValue>(draft.preservedFrontmatter);
  fields.set('type', type.semanticType);
  fields.set('name', draft.name.trim());
  fields.set('aliases', fieldItems(draft.aliases, draft.listOrigins.aliases));
  fields.set('short_description', draft.shortDescription.trim());
  fields.set('categories', trimmedItems(draft.categories));
  fields.set('tags', trimmedItems(draft.tags));
  fields.delete('description');
  fields.delete('status');
  if (hasPictures(draft.type)) {
    const refs = pictureRefs(draft.image, draft.gallery);
    fields.set('image', draft.image.trim() || refs[0] || '');
    if (refs.length >= 2) fields.set('gallery', refs);
    else fields.delete('gallery');
  }
  for (const [key] of attributeFields(type)) {
    const value = draft.attributes[key];
    const kind = attributeKind(type, key);
    const origin = draft.listOrigins[key];
    if (kind === 'flag') fields.set(key, value === true);
    else if (kind === 'list' || origin) fields.set(key, fieldItems(String(value ?? ''), origin));
    else fields.set(key, String(value ?? '').trim());
  }
  if (!String(fields.get('id') ?? '').trim()) fields.set('id', generatedId(type, draft.relativePath, draft.name));
  return ordered(type, fields);
}

/** The whole file the form saves. */
export function writeEntry(draft: EntryDraft): string {
  const block = writeFields(entryFields(draft));
  const parts: string[] = [];
  if (draft.leadingBody.trim()) parts.push(draft.leadingBody.trim());
  for (const s of [...draft.sections, ...draft.extraSections]) parts.push(`## ${s.heading}\n\n${s.content.trim()}`.trimEnd());
  return `${block}\n\n${parts.join('\n\n').trimEnd()}\n`;
}

/** What the form compares to tell whether it changed. */
export function entrySnapshot(draft: EntryDraft): string {
  return JSON.stringify([draft.projectPath, draft.relativePath, draft.type, writeEntry(draft)]);
}

/** The arguments of `create_codex_entry` for a new entry. */
export function createEntryRequest(draft: EntryDraft) {
  const only = (folder: CodexFolder, value: string) => (draft.type === folder ? value : '');
  return {
    projectPath: draft.projectPath,
    entryType: draft.type,
    name: draft.name.trim(),
    aliases: fieldItems(draft.aliases, draft.listOrigins.aliases),
    shortDescription: draft.shortDescription.trim(),
    parentLocation: only('locations', draft.parentLocation),
    owner: draft.owner,
    currentLocation: draft.currentLocation,
    significance: only('items', draft.significance),
    purpose: only('organizations', draft.purpose),
    baseLocation: only('organizations', draft.baseLocation),
    members: draft.type === 'organizations' ? fieldItems(draft.members, draft.listOrigins.members) : [],
    categories: trimmedItems(draft.categories),
    tags: trimmedItems(draft.tags)
  };
}
