// A book's covers as the tab edits them: the record, its defaults, its layout numbers and its
// generated versions.

export interface CoverVersion {
  id: string;
  label: string;
  createdAt: string;
  flatImage: string;
  flatPrompt: string;
  flatPromptSnapshot: Record<string, string>;
  deskImage: string;
  deskPrompt: string;
  deskOptionsSnapshot: Record<string, string>;
  provenanceIds: string[];
}

export interface Cover {
  title: string;
  trimWidthIn: string;
  trimHeightIn: string;
  spineWidthIn: string;
  bleedIn: string;
  safeMarginIn: string;
  frontCoverConceptStrategy: string;
  frontCoverVisualDescription: string;
  backCoverVisualDescription: string;
  spineVisualDescription: string;
  frontCoverFocalElements: string;
  backCoverFocalElements: string;
  spineIconOrEmblem: string;
  /** An image look id. */
  artStyle: string;
  renderingStyle: string;
  colorPalette: string;
  lightingDescription: string;
  moodDescription: string;
  genreVisualLanguage: string;
  textAccuracyGuidance: string;
  negativePromptRules: string;
  finalImageGoal: string;
  deskBookPose: string;
  deskCameraAngle: string;
  deskCameraDistance: string;
  deskType: string;
  deskRoomAmbiance: string;
  deskLighting: string;
  deskMockupMoodDescription: string;
  deskSurroundingObjects: string;
  generatedCover: string;
  generatedCoverPrompt: string;
  generatedDeskCover: string;
  generatedDeskCoverPrompt: string;
  generatedCoverVersions: CoverVersion[];
  selectedGeneratedCoverVersionId: string;
  front: string;
  frontPrompt: string;
  back: string;
  backPrompt: string;
  spine: string;
  spinePrompt: string;
}

export type CoverText = Exclude<keyof Cover, 'generatedCoverVersions'>;

export const DEFAULT_FRONT_DESCRIPTION =
  "A strong central cover image that shows the main subject of the book in a visually compelling scene. The image should clearly communicate the book's genre, mood, and central conflict. Use a clear focal point, atmospheric background, and enough open space for the title, subtitle, and author name.";
export const DEFAULT_BACK_DESCRIPTION =
  "A quieter continuation of the front cover's visual world, using the same color palette, lighting, and atmosphere. The back cover should support the front cover without competing with it. Leave clean readable space for a tagline, short blurb, author or publisher details, and a barcode area near the lower right.";
export const DEFAULT_SPINE_DESCRIPTION =
  'A clean, readable spine that visually connects the back and front covers. Use a dark or complementary background, clear title text, author name, optional book number, and a small symbolic icon or emblem. Keep the spine uncluttered and readable at small size.';
export const DEFAULT_FRONT_FOCAL =
  'Main character or central subject, important companion or secondary figure, key setting, symbolic object, atmospheric background, strong title area.';
export const DEFAULT_BACK_FOCAL =
  'Tagline area, readable blurb area, continuation of the front cover environment, small symbolic story elements, optional review or quote area, publisher or imprint mark, barcode / ISBN placeholder.';
export const DEFAULT_SPINE_EMBLEM =
  "A small symbolic emblem related to the book's central idea, such as a star, compass, key, crown, moon, signal wave, ringed planet, tree, blade, doorway, or abstract mark.";

/** The fields that start with a written text; one equal to it counts as not filled in. */
export const DEFAULT_TEXTS: Partial<Record<CoverText, string>> = {
  frontCoverVisualDescription: DEFAULT_FRONT_DESCRIPTION,
  backCoverVisualDescription: DEFAULT_BACK_DESCRIPTION,
  spineVisualDescription: DEFAULT_SPINE_DESCRIPTION,
  frontCoverFocalElements: DEFAULT_FRONT_FOCAL,
  backCoverFocalElements: DEFAULT_BACK_FOCAL,
  spineIconOrEmblem: DEFAULT_SPINE_EMBLEM
};

export function defaultCover(n: number): Cover {
  return {
    title: `Cover ${n}`,
    trimWidthIn: '6',
    trimHeightIn: '9',
    spineWidthIn: '0.72',
    bleedIn: '',
    safeMarginIn: '',
    frontCoverConceptStrategy: '',
    frontCoverVisualDescription: DEFAULT_FRONT_DESCRIPTION,
    backCoverVisualDescription: DEFAULT_BACK_DESCRIPTION,
    spineVisualDescription: DEFAULT_SPINE_DESCRIPTION,
    frontCoverFocalElements: DEFAULT_FRONT_FOCAL,
    backCoverFocalElements: DEFAULT_BACK_FOCAL,
    spineIconOrEmblem: DEFAULT_SPINE_EMBLEM,
    artStyle: '',
    renderingStyle: '',
    colorPalette: '',
    lightingDescription: '',
    moodDescription: '',
    genreVisualLanguage: '',
    textAccuracyGuidance: '',
    negativePromptRules: '',
    finalImageGoal: '',
    deskBookPose: '',
    deskCameraAngle: '',
    deskCameraDistance: '',
    deskType: '',
    deskRoomAmbiance: '',
    deskLighting: '',
    deskMockupMoodDescription: '',
    deskSurroundingObjects: '',
    generatedCover: '',
    generatedCoverPrompt: '',
    generatedDeskCover: '',
    generatedDeskCoverPrompt: '',
    generatedCoverVersions: [],
    selectedGeneratedCoverVersionId: '',
    front: '',
    frontPrompt: '',
    back: '',
    backPrompt: '',
    spine: '',
    spinePrompt: ''
  };
}

/** A field's text as the AI helpers see it: empty while it still holds its default. */
export function filledIn(cover: Cover, field: CoverText): string {
  const value = cover[field].trim();
  return value === DEFAULT_TEXTS[field] ? '' : value;
}

/** Whether a cover is anything but the untouched default one. */
export function differsFromDefault(cover: Cover): boolean {
  if (!/^Cover \d+$/.test(cover.title)) return true;
  const plain = defaultCover(1);
  for (const key of Object.keys(plain) as (keyof Cover)[]) {
    if (key === 'title') continue;
    if (key === 'generatedCoverVersions') {
      if (cover.generatedCoverVersions.length) return true;
    } else if (cover[key].trim() !== plain[key]) return true;
  }
  return false;
}

// ---- geometry ------------------------------------------------------------------------

/** A positive number read from a field, or null. */
export function measure(text: string): number | null {
  const t = text.trim();
  if (!/^[+]?(\d+\.?\d*|\.\d+)$/.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) && n > 0 ? n : null;
}

/** At most three decimals, no trailing zeros. */
export function formatMeasure(n: number): string {
  const fixed = (Math.round(n * 1000) / 1000).toFixed(3);
  return fixed.replace(/\.?0+$/, '');
}

export interface CoverGeometry {
  trimWidth: number | null;
  trimHeight: number | null;
  spineWidth: number | null;
  fullWidth: number | null;
  fullHeight: number | null;
  /** "12.72:9 (1.413)", or empty when a size is missing. */
  aspectRatio: string;
  aspectRatioDecimal: number | null;
}

export function coverGeometry(cover: Pick<Cover, 'trimWidthIn' | 'trimHeightIn' | 'spineWidthIn'>): CoverGeometry {
  const trimWidth = measure(cover.trimWidthIn);
  const trimHeight = measure(cover.trimHeightIn);
  const spineWidth = measure(cover.spineWidthIn);
  const fullWidth = trimWidth !== null && spineWidth !== null ? 2 * trimWidth + spineWidth : null;
  const fullHeight = trimHeight;
  const ratio = fullWidth !== null && fullHeight !== null ? fullWidth / fullHeight : null;
  return {
    trimWidth,
    trimHeight,
    spineWidth,
    fullWidth,
    fullHeight,
    aspectRatio: ratio !== null ? `${formatMeasure(fullWidth!)}:${formatMeasure(fullHeight!)} (${formatMeasure(ratio)})` : '',
    aspectRatioDecimal: ratio
  };
}

export const text = (n: number | null) => (n === null ? '' : formatMeasure(n));

export function previewCaption(cover: Cover): string {
  return `Flat wraparound spread · ${coverGeometry(cover).aspectRatio || 'calculated ratio'}`;
}

/** The preview's proportions and the three areas' shares of its width. */
export function previewLayout(cover: Cover) {
  const g = coverGeometry(cover);
  const trim = g.trimWidth ?? 6;
  const spine = g.spineWidth ?? 0.72;
  const width = g.fullWidth ?? 13;
  const height = g.fullHeight ?? 9;
  const whole = 2 * trim + spine;
  return { width, height, back: trim / whole, spine: spine / whole, front: trim / whole };
}

// ---- versions --------------------------------------------------------------------------

export const LEGACY_VERSION_ID = 'legacy-generated-cover';

function randomPart(): string {
  let s = '';
  for (let i = 0; i < 6; i++) s += Math.floor(Math.random() * 36).toString(36);
  return s;
}

export function newVersionId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return uuid ? `cover-version-${uuid}` : `cover-version-${Date.now()}-${randomPart()}`;
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Dec 16, 14:05" for an ISO time, else the raw text. */
export function shortDate(iso: string): string {
  const t = Date.parse(iso);
  if (!iso || Number.isNaN(t)) return iso;
  const d = new Date(t);
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function emptyVersion(id = newVersionId(), label = '', createdAt = ''): CoverVersion {
  return { id, label, createdAt, flatImage: '', flatPrompt: '', flatPromptSnapshot: {}, deskImage: '', deskPrompt: '', deskOptionsSnapshot: {}, provenanceIds: [] };
}

export function versionIsEmpty(v: CoverVersion): boolean {
  return !v.flatImage && !v.flatPrompt && !v.deskImage && !v.deskPrompt && v.provenanceIds.length === 0;
}

export function selectedVersion(cover: Cover): CoverVersion | null {
  const list = cover.generatedCoverVersions;
  return list.find((v) => v.id === cover.selectedGeneratedCoverVersionId) ?? list[0] ?? null;
}

/** The cover's current images and prompts taken from its selected version. */
export function withSelectedImages(cover: Cover): Cover {
  const v = selectedVersion(cover);
  if (!v) return cover;
  return { ...cover, generatedCover: v.flatImage, generatedCoverPrompt: v.flatPrompt, generatedDeskCover: v.deskImage, generatedDeskCoverPrompt: v.deskPrompt };
}

/** A cover with generated images but no versions gets one legacy version for them. */
export function withLegacyVersion(cover: Cover): Cover {
  if (cover.generatedCoverVersions.length || !(cover.generatedCover || cover.generatedDeskCover)) return cover;
  const v: CoverVersion = {
    ...emptyVersion(LEGACY_VERSION_ID, 'Imported generated cover', ''),
    flatImage: cover.generatedCover,
    flatPrompt: cover.generatedCoverPrompt,
    deskImage: cover.generatedDeskCover,
    deskPrompt: cover.generatedDeskCoverPrompt
  };
  return { ...cover, generatedCoverVersions: [v], selectedGeneratedCoverVersionId: cover.selectedGeneratedCoverVersionId || v.id };
}

/**
 * A new flat image: it fills the selected version when that is still empty, else it goes in
 * a new version at the front, which becomes the selected one.
 */
export function withFlatImage(cover: Cover, image: string, prompt: string, snapshot: Record<string, string>, provenanceId: string, now: string, imported = false): Cover {
  const c = withLegacyVersion(cover);
  const current = selectedVersion(c);
  const fill = (v: CoverVersion): CoverVersion => ({
    ...v,
    flatImage: image,
    flatPrompt: prompt,
    flatPromptSnapshot: snapshot,
    provenanceIds: provenanceId && !v.provenanceIds.includes(provenanceId) ? [...v.provenanceIds, provenanceId] : v.provenanceIds
  });
  let versions: CoverVersion[];
  let selected: string;
  if (current && versionIsEmpty(current)) {
    versions = c.generatedCoverVersions.map((v) => (v === current ? fill(v) : v));
    selected = current.id;
  } else {
    const n = c.generatedCoverVersions.length + 1;
    const label = imported ? `Imported · ${shortDate(now)}` : `Version ${n} · ${shortDate(now)}`;
    const v = fill(emptyVersion(newVersionId(), label, now));
    versions = [v, ...c.generatedCoverVersions];
    selected = v.id;
  }
  return withSelectedImages({ ...c, generatedCoverVersions: versions, selectedGeneratedCoverVersionId: selected });
}

/** A desk view on the selected version. */
export function withDeskImage(cover: Cover, image: string, prompt: string, snapshot: Record<string, string>, provenanceId: string): Cover {
  const current = selectedVersion(cover);
  if (!current) return cover;
  const versions = cover.generatedCoverVersions.map((v) =>
    v === current
      ? {
          ...v,
          deskImage: image,
          deskPrompt: prompt,
          deskOptionsSnapshot: snapshot,
          provenanceIds: provenanceId && !v.provenanceIds.includes(provenanceId) ? [...v.provenanceIds, provenanceId] : v.provenanceIds
        }
      : v
  );
  return withSelectedImages({ ...cover, generatedCoverVersions: versions, selectedGeneratedCoverVersionId: current.id });
}

const isUrl = (ref: string) => /^[a-z][a-z0-9+.-]*:/i.test(ref.trim());

/** Every local image path a cover names, without repeats. */
export function coverImagePaths(cover: Cover): string[] {
  const all = [cover.generatedCover, cover.generatedDeskCover, cover.front, cover.back, cover.spine];
  for (const v of cover.generatedCoverVersions) all.push(v.flatImage, v.deskImage);
  const out: string[] = [];
  for (const raw of all) {
    const ref = raw.trim();
    if (ref && !isUrl(ref) && !out.includes(ref)) out.push(ref);
  }
  return out;
}

const PICTURE = /\.(png|jpe?g|webp|gif)$/i;

/**
 * The files deleting a cover may remove: its pictures under assets/images/ that no other cover
 * names. A link to anything else (a chapter, a picture kept elsewhere) only leaves the cover.
 */
export function deletableAssets(covers: Cover[], index: number): string[] {
  const others = new Set(covers.filter((_, i) => i !== index).flatMap(coverImagePaths));
  return coverImagePaths(covers[index]).filter((ref) => {
    const path = ref.replace(/^\.\//, '');
    return !others.has(ref) && path.startsWith('assets/images/') && !path.split('/').includes('..') && PICTURE.test(path);
  });
}
