// The "## Book Covers" section of the book file: one "###" block per cover, its fields as bold
// key lines, its images as Markdown images with their prompts in comment markers, and its
// generated versions as JSON markers.
import { findLook, matchLook } from '../images/looks';
import {
  coverGeometry,
  defaultCover,
  differsFromDefault,
  emptyVersion,
  shortDate,
  text,
  withLegacyVersion,
  withSelectedImages,
  type Cover,
  type CoverText,
  type CoverVersion
} from './cover';

type KeyRow = readonly [string, CoverText | null];

const LAYOUT_KEYS: KeyRow[] = [
  ['trim_width_in', 'trimWidthIn'],
  ['trim_height_in', 'trimHeightIn'],
  ['spine_width_in', 'spineWidthIn'],
  ['full_cover_width_in', null],
  ['full_cover_height_in', null],
  ['aspect_ratio', null],
  ['bleed_in_optional', 'bleedIn'],
  ['safe_margin_in_optional', 'safeMarginIn']
];
const STRUCTURE_KEYS: KeyRow[] = [
  ['front_cover_concept_strategy', 'frontCoverConceptStrategy'],
  ['front_cover_visual_description', 'frontCoverVisualDescription'],
  ['back_cover_visual_description', 'backCoverVisualDescription'],
  ['spine_visual_description', 'spineVisualDescription'],
  ['front_cover_focal_elements', 'frontCoverFocalElements'],
  ['back_cover_focal_elements', 'backCoverFocalElements'],
  ['spine_icon_or_emblem_optional', 'spineIconOrEmblem']
];
const STYLE_KEYS: KeyRow[] = [
  ['art_style', 'artStyle'],
  ['rendering_style', 'renderingStyle'],
  ['color_palette', 'colorPalette'],
  ['lighting_description', 'lightingDescription'],
  ['mood_description', 'moodDescription'],
  ['genre_visual_language', 'genreVisualLanguage']
];
const PRODUCTION_KEYS: KeyRow[] = [
  ['text_accuracy_guidance', 'textAccuracyGuidance'],
  ['negative_prompt_rules', 'negativePromptRules'],
  ['final_image_goal', 'finalImageGoal']
];
const DESK_KEYS: KeyRow[] = [
  ['desk_book_pose', 'deskBookPose'],
  ['desk_camera_angle', 'deskCameraAngle'],
  ['desk_camera_distance', 'deskCameraDistance'],
  ['desk_type', 'deskType'],
  ['desk_room_ambiance', 'deskRoomAmbiance'],
  ['desk_lighting', 'deskLighting'],
  ['desk_mockup_mood_description', 'deskMockupMoodDescription'],
  ['desk_surrounding_objects', 'deskSurroundingObjects']
];
const ALL_KEYS = [...LAYOUT_KEYS, ...STRUCTURE_KEYS, ...STYLE_KEYS, ...PRODUCTION_KEYS, ...DESK_KEYS];

const IMAGE_SUBSECTIONS: [string, CoverText, CoverText][] = [
  ['Generated Cover', 'generatedCover', 'generatedCoverPrompt'],
  ['Generated Desk Cover', 'generatedDeskCover', 'generatedDeskCoverPrompt'],
  ['Front Cover', 'front', 'frontPrompt'],
  ['Back Cover', 'back', 'backPrompt'],
  ['Spine', 'spine', 'spinePrompt']
];

// ---- markers ---------------------------------------------------------------------------

const encode = (value: string) => encodeURIComponent(value);

function decode(value: string): string | null {
  try {
    return decodeURIComponent(value);
  } catch {
    return null;
  }
}

function marker(name: string, text: string): RegExpExecArray | null {
  return new RegExp(`<!--\\s*folionest:${name}:(.*?)\\s*-->`).exec(text);
}

// ---- reading ---------------------------------------------------------------------------

interface Subsection {
  name: string;
  lines: string[];
}

function splitLevel(lines: string[], prefix: string): { head: string[]; parts: Subsection[] } {
  const head: string[] = [];
  const parts: Subsection[] = [];
  for (const line of lines) {
    if (line.startsWith(prefix)) parts.push({ name: line.slice(prefix.length).trim(), lines: [] });
    else if (parts.length) parts[parts.length - 1].lines.push(line);
    else head.push(line);
  }
  return { head, parts };
}

const KEY_LINE = /^\*\*([A-Za-z0-9_]+):\*\*[ \t]?(.*)$/;

/** The key lines of a cover block (any subsection), keys in lower case. */
function readKeys(lines: string[]): Map<string, string> {
  const out = new Map<string, string>();
  let key: string | null = null;
  let value: string[] = [];
  const close = () => {
    if (key !== null && !out.has(key)) out.set(key, value.join('\n').trim());
    key = null;
  };
  for (const line of lines) {
    const m = KEY_LINE.exec(line);
    if (m) {
      close();
      key = m[1].toLowerCase();
      value = [m[2]];
    } else if (/^####\s/.test(line)) close();
    else if (key !== null && !/^\s*<!--.*-->\s*$/.test(line)) value.push(line);
  }
  close();
  return out;
}

const IMAGE_PATH = /\.(png|jpe?g|webp|gif|svg)(\?.*)?$/i;

interface ImageRef {
  alt: string;
  path: string;
}

/** The images of a text: Markdown images, wiki-style embeds and bare image paths or addresses. */
function imagesIn(text: string): ImageRef[] {
  const out: ImageRef[] = [];
  for (const line of text.split('\n')) {
    const t = line.trim();
    if (!t || t.startsWith('<!--')) continue;
    const md = /^!\[([^\]]*)\]\(\s*<?([^)>]*?)>?\s*\)$/.exec(t);
    if (md) {
      out.push({ alt: md[1], path: md[2].trim() });
      continue;
    }
    const wiki = /^!\[\[([^\]|]+)(\|[^\]]*)?\]\]$/.exec(t);
    if (wiki) {
      out.push({ alt: '', path: wiki[1].trim() });
      continue;
    }
    if (!/\s/.test(t) && IMAGE_PATH.test(t)) out.push({ alt: '', path: t });
  }
  return out;
}

function promptIn(text: string, after = 0): string {
  const m = marker('image-prompt', text.slice(after));
  return m ? (decode(m[1]) ?? '') : '';
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const strMap = (v: unknown): Record<string, string> =>
  v && typeof v === 'object' && !Array.isArray(v)
    ? Object.fromEntries(Object.entries(v as Record<string, unknown>).filter(([, x]) => typeof x === 'string') as [string, string][])
    : {};

function versionFromJson(raw: unknown): CoverVersion | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Record<string, unknown>;
  const id = str(r.id).trim();
  if (!id) return null;
  return {
    id,
    label: str(r.label),
    createdAt: str(r.createdAt),
    flatImage: str(r.flatImage),
    flatPrompt: str(r.flatPrompt),
    flatPromptSnapshot: strMap(r.flatPromptSnapshot),
    deskImage: str(r.deskImage),
    deskPrompt: str(r.deskPrompt),
    deskOptionsSnapshot: strMap(r.deskOptionsSnapshot),
    provenanceIds: Array.isArray(r.provenanceIds) ? r.provenanceIds.filter((x): x is string => typeof x === 'string') : []
  };
}

/** A "#####" block without a marker, as older versions of the tab wrote it. */
function versionFromBlock(block: Subsection): CoverVersion | null {
  const body = block.lines.join('\n');
  const keys = readKeys(block.lines);
  let flat = keys.get('flat_image') ?? '';
  let desk = keys.get('desk_image') ?? '';
  for (const img of imagesIn(body)) {
    const alt = img.alt.toLowerCase();
    const deskAlt = /desk|mockup/.test(alt);
    if (!flat && !deskAlt && /flat|wraparound|generated cover/.test(alt)) flat = img.path;
    else if (!desk && deskAlt) desk = img.path;
  }
  const promptAfter = (alt: string) => {
    const at = body.indexOf(`![${alt}]`);
    return at >= 0 ? promptIn(body, at) : '';
  };
  const flatPrompt = promptAfter('Flat generated cover');
  const deskPrompt = promptAfter('Desk generated cover');
  if (!flat && !desk && !flatPrompt && !deskPrompt) return null;
  const id = keys.get('id') || block.name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '') || 'cover-version';
  return { ...emptyVersion(id, block.name, keys.get('created_at') ?? ''), flatImage: flat, flatPrompt, deskImage: desk, deskPrompt };
}

function readVersions(sub: Subsection | undefined): { versions: CoverVersion[]; selected: string } {
  if (!sub) return { versions: [], selected: '' };
  const body = sub.lines.join('\n');
  const sel = marker('selected-cover-version', body);
  const selected = sel ? (decode(sel[1]) ?? sel[1]) : '';
  const versions: CoverVersion[] = [];
  const { parts } = splitLevel(sub.lines, '##### ');
  for (const block of parts) {
    const m = marker('cover-version', block.lines.join('\n'));
    let v: CoverVersion | null = null;
    if (m) {
      try {
        v = versionFromJson(JSON.parse(decode(m[1]) ?? ''));
      } catch {
        v = null;
      }
    } else v = versionFromBlock(block);
    if (v && !versions.some((x) => x.id === v.id)) versions.push(v);
  }
  versions.forEach((v, i) => {
    if (!v.label) v.label = `Version ${versions.length - i} · ${shortDate(v.createdAt)}`;
  });
  return { versions, selected };
}

/** One cover block (the lines after its "###" heading). */
function readCover(title: string, lines: string[], n: number): Cover {
  const cover = defaultCover(n);
  cover.title = title || `Cover ${n}`;
  const keys = readKeys(lines);
  // Missing or empty sizes and descriptions keep their defaults; every other field is as written.
  for (const [key, field] of ALL_KEYS) {
    const value = field ? keys.get(key) : undefined;
    if (field && value !== undefined && (value || cover[field] === '')) cover[field] = value;
  }
  cover.artStyle = matchLook(keys.get('art_style'))?.id ?? '';
  const { parts } = splitLevel(lines, '#### ');
  for (const [name, imageField, promptField] of IMAGE_SUBSECTIONS) {
    const sub = parts.find((p) => p.name.toLowerCase() === name.toLowerCase());
    if (!sub) continue;
    const body = sub.lines.join('\n');
    cover[imageField] = imagesIn(body)[0]?.path ?? '';
    cover[promptField] = promptIn(body);
  }
  const { versions, selected } = readVersions(parts.find((p) => p.name.toLowerCase() === 'generated cover versions'));
  cover.generatedCoverVersions = versions;
  cover.selectedGeneratedCoverVersionId = versions.some((v) => v.id === selected) ? selected : (versions[0]?.id ?? '');
  return withSelectedImages(withLegacyVersion(cover));
}

/** The covers of the section's text; never empty. */
export function readCovers(section: string | null): Cover[] {
  const lines = (section ?? '').replace(/\r\n/g, '\n').split('\n');
  const { parts } = splitLevel(lines, '### ');
  const covers = parts.map((p, i) => readCover(p.name, p.lines, i + 1));
  return covers.length ? covers : [defaultCover(1)];
}

// ---- writing ---------------------------------------------------------------------------

function keyLines(cover: Cover, rows: KeyRow[]): string[] {
  const g = coverGeometry(cover);
  const computed: Record<string, string> = { full_cover_width_in: text(g.fullWidth), full_cover_height_in: text(g.fullHeight), aspect_ratio: g.aspectRatio };
  return rows.map(([key, field]) => {
    const value = field === 'artStyle' ? (cover.artStyle ? findLook(cover.artStyle).label : '') : field ? cover[field].trim() : computed[key];
    return `**${key}:** ${value}`;
  });
}

function imageEntry(alt: string, image: string, prompt: string): string[] {
  const out: string[] = [];
  const path = image.trim();
  if (path) out.push(/[\s()]/.test(path) ? `![${alt}](<${path}>)` : `![${alt}](${path})`);
  if (prompt.trim()) out.push(`<!-- folionest:image-prompt:${encode(prompt.trim())} -->`);
  return out;
}

/** Newest first; times that cannot be read count as the oldest. */
export function versionsNewestFirst(versions: CoverVersion[]): CoverVersion[] {
  const time = (v: CoverVersion) => {
    const t = Date.parse(v.createdAt);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return versions.map((v, i) => ({ v, i })).sort((a, b) => time(b.v) - time(a.v) || a.i - b.i).map((x) => x.v);
}

function versionJson(v: CoverVersion): string {
  return JSON.stringify({
    id: v.id,
    label: v.label,
    createdAt: v.createdAt,
    flatImage: v.flatImage,
    flatPrompt: v.flatPrompt,
    flatPromptSnapshot: v.flatPromptSnapshot,
    deskImage: v.deskImage,
    deskPrompt: v.deskPrompt,
    deskOptionsSnapshot: v.deskOptionsSnapshot,
    provenanceIds: v.provenanceIds
  });
}

function versionBlock(v: CoverVersion): string[] {
  const flat = imageEntry('Flat generated cover', v.flatImage, v.flatPrompt);
  const desk = imageEntry('Desk generated cover', v.deskImage, v.deskPrompt);
  return [
    `##### ${v.label || v.id}`,
    '',
    `<!-- folionest:cover-version:${encode(versionJson(v))} -->`,
    '',
    ...(flat.length ? flat : ['']),
    '',
    ...(desk.length ? desk : ['']),
    '',
    `**id:** ${v.id}`,
    `**created_at:** ${v.createdAt}`,
    `**flat_image:** ${v.flatImage}`,
    `**desk_image:** ${v.deskImage}`
  ];
}

function coverBlock(cover: Cover, n: number): string {
  const c = withSelectedImages(cover);
  const lines: string[] = [
    `### ${c.title.trim() || `Cover ${n}`}`,
    '',
    '#### Physical Layout',
    '',
    ...keyLines(c, LAYOUT_KEYS),
    '',
    '#### Cover Structure',
    '',
    ...keyLines(c, STRUCTURE_KEYS),
    '',
    '#### Style and Mood',
    '',
    ...keyLines(c, STYLE_KEYS),
    '',
    '#### Production Guidance',
    '',
    ...keyLines(c, PRODUCTION_KEYS),
    '',
    '#### Desk View Options',
    '',
    ...keyLines(c, DESK_KEYS),
    '',
    '#### Generated Cover',
    '',
    ...imageEntry('Generated flat wraparound cover', c.generatedCover, c.generatedCoverPrompt),
    '',
    '#### Generated Desk Cover',
    '',
    ...imageEntry('Generated book mockup on desk', c.generatedDeskCover, c.generatedDeskCoverPrompt)
  ];
  if (c.generatedCoverVersions.length) {
    lines.push('', '#### Generated Cover Versions', '', `<!-- folionest:selected-cover-version:${encode(c.selectedGeneratedCoverVersionId)} -->`, '');
    versionsNewestFirst(c.generatedCoverVersions).forEach((v, i) => {
      if (i) lines.push('');
      lines.push(...versionBlock(v));
    });
  }
  for (const [heading, alt, image, prompt] of [
    ['Front Cover', 'Front cover', c.front, c.frontPrompt],
    ['Back Cover', 'Back cover', c.back, c.backPrompt],
    ['Spine', 'Spine', c.spine, c.spinePrompt]
  ]) lines.push('', `#### ${heading}`, '', ...imageEntry(alt, image, prompt));
  return lines.join('\n').replace(/\s+$/, '');
}

/** The section's text for the covers: empty for one untouched default cover. */
export function writeCovers(covers: Cover[]): string {
  if (covers.length === 1 && !differsFromDefault(covers[0])) return '';
  return covers.map((c, i) => coverBlock(c, i + 1)).join('\n\n');
}
