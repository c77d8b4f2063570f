// What the two AI helpers send and how their replies land in the cover's fields.
import { IMAGE_LOOKS, findLook } from '../images/looks';
import { COLOR_PALETTES, LIGHTING_DESCRIPTIONS, MOOD_DESCRIPTIONS, RENDERING_STYLES, genreVisualLanguage, type CoverOption } from './options';
import type { Cover } from './cover';

export const NO_GENRE_CHOICES = 'No genre visual language choices are available until a supported book genre is selected.';

/** One line an option: "- {label}: {description}". */
export function allowedChoices(options: readonly CoverOption[]): string {
  return options.map((x) => `- ${x.label}: ${x.description}`).join('\n');
}

export function allowedChoiceFields(genre: string) {
  const genreOptions = genreVisualLanguage(genre);
  return {
    allowedArtStyleChoices: IMAGE_LOOKS.map((l) => `- ${l.label}: ${l.guidance}`).join('\n'),
    allowedRenderingStyleChoices: allowedChoices(RENDERING_STYLES),
    allowedColorPaletteChoices: allowedChoices(COLOR_PALETTES),
    allowedLightingDescriptionChoices: allowedChoices(LIGHTING_DESCRIPTIONS),
    allowedMoodDescriptionChoices: allowedChoices(MOOD_DESCRIPTIONS),
    allowedGenreVisualLanguageChoices: genreOptions.length ? allowedChoices(genreOptions) : NO_GENRE_CHOICES
  };
}

export interface StyleDefaults {
  art_style?: string;
  rendering_style?: string;
  color_palette?: string;
  lighting_description?: string;
  mood_description?: string;
  genre_visual_language?: string;
}

/** The description of the option a label names (any case), or the old value. */
function byLabel(options: readonly CoverOption[], label: string | undefined, old: string): string {
  const wanted = (label ?? '').trim().toLowerCase();
  return options.find((x) => x.label.toLowerCase() === wanted)?.description ?? old;
}

/** The reply of the style defaults helper applied: the look by id or label, the rest by label. */
export function withStyleDefaults(cover: Cover, reply: StyleDefaults, genre: string): Cover {
  return {
    ...cover,
    artStyle: findLook(reply.art_style, 'concept-art').id,
    renderingStyle: byLabel(RENDERING_STYLES, reply.rendering_style, cover.renderingStyle),
    colorPalette: byLabel(COLOR_PALETTES, reply.color_palette, cover.colorPalette),
    lightingDescription: byLabel(LIGHTING_DESCRIPTIONS, reply.lighting_description, cover.lightingDescription),
    moodDescription: byLabel(MOOD_DESCRIPTIONS, reply.mood_description, cover.moodDescription),
    genreVisualLanguage: byLabel(genreVisualLanguage(genre), reply.genre_visual_language, cover.genreVisualLanguage)
  };
}
