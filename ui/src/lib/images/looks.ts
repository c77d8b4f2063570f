// The visual looks a generated picture or cover can take: the guidance goes into the prompt word
// for word, so it reads as an instruction to the image model.

export interface ImageLook {
  id: string;
  label: string;
  guidance: string;
}

const look = (id: string, label: string, guidance: string): ImageLook => ({ id, label, guidance });

export const IMAGE_LOOKS: readonly ImageLook[] = [
  look('photorealistic', 'Photorealistic', 'Realistic photography-like imagery with believable materials, lighting, faces, environment and lens behaviour; natural skin and fabric texture, true-to-life colour and a shallow, photographic depth of field. Suits contemporary fiction, thrillers, crime, romance and memoir.'),
  look('cinematic-realism', 'Cinematic Realism', 'Film-still realism with dramatic but motivated lighting, a strong focal subject, anamorphic framing, rich contrast and graded colour, as if taken from a big-screen production. Suits thrillers, science fiction, action adventure and historical epics.'),
  look('graphic-novel', 'Graphic Novel Illustration', 'Mature graphic novel artwork with confident ink linework, bold shadow shapes, limited flat colour with subtle texture and expressive, grounded characters. Suits crime, noir, urban fantasy, dystopian and young adult stories.'),
  look('comic-book-illustration', 'Comic Book Illustration', 'Dynamic comic book illustration with clean inks, energetic poses, punchy saturated colour, clear silhouettes and a sense of motion. Suits adventure, superhero, middle grade and light science fiction.'),
  look('painterly-realism', 'Painterly Realism', 'Realistic subjects rendered with visible oil-paint brushwork, soft edges, layered glazes and warm, classical lighting. Suits historical fiction, literary fiction, romance and epic fantasy.'),
  look('digital-painting', 'Digital Painting', 'Polished digital painting with smooth blending, luminous colour, crisp focal detail and atmospheric depth, balanced between illustration and realism. Suits fantasy, science fiction, young adult and romance.'),
  look('concept-art', 'Concept Art', 'Production concept art with strong shape design, readable silhouettes, atmospheric perspective and a clear sense of world and scale, painted with loose confident strokes. Suits fantasy, science fiction, space opera and worldbuilding.'),
  look('matte-painting', 'Matte Painting', 'Expansive matte painting of vast environments and skies, with deep atmospheric haze, precise architectural detail and small figures that give scale. Suits epic fantasy, space opera, historical epics and adventure.'),
  look('vintage-pulp-illustration', 'Vintage Pulp Illustration', 'Mid-twentieth-century pulp magazine illustration with gouache textures, bold dramatic poses, saturated warm colour, halftone grain and sensational energy. Suits adventure, crime, westerns and retro mystery.'),
  look('retro-science-fiction-paperback', 'Retro Science Fiction Paperback', 'Classic 1970s science fiction paperback art with airbrushed gradients, gleaming spacecraft, alien landscapes, cosmic colour and a sense of wonder. Suits science fiction, space opera and hard science fiction.'),
  look('minimalist-literary', 'Minimalist Literary', 'Restrained, design-led imagery with one symbolic subject, generous negative space, a limited palette and quiet elegance. Suits literary fiction, contemporary fiction, essays and upmarket memoir.'),
  look('editorial-illustration', 'Editorial Illustration', 'Conceptual magazine-style illustration with simplified shapes, clever visual metaphors, flat or lightly textured colour and a clear idea at its centre. Suits nonfiction, contemporary fiction, essays and speculative fiction.'),
  look('watercolor', 'Watercolor Illustration', 'Translucent watercolour washes with soft blooms, paper texture, delicate pencil or ink accents and light, airy colour. Suits magical realism, romance, middle grade, literary fiction and gentle fantasy.'),
  look('ink-and-wash', 'Ink and Wash', 'Expressive black ink lines with grey and sepia washes, calligraphic strokes and atmospheric tonal depth, in the manner of a traditional brush drawing. Suits historical fiction, literary fiction, folklore and mystery.'),
  look('charcoal-and-graphite', 'Charcoal and Graphite', 'Monochrome charcoal and graphite drawing with smudged tones, strong chiaroscuro, visible paper grain and raw, intimate mark-making. Suits horror, literary fiction, suspense and psychological thrillers.'),
  look('engraving-or-woodcut', 'Engraving or Woodcut', 'Antique engraving or woodcut print with fine hatching, carved line rhythms, high contrast and an aged, printed texture. Suits gothic fiction, historical fiction, folklore, dark fantasy and classics.'),
  look('art-nouveau-inspired', 'Art Nouveau Inspired', 'Decorative Art Nouveau composition with flowing organic lines, ornamental frames, stylised flora, elegant figures and muted jewel colours. Suits fantasy, romance, fairy tales and historical fiction.'),
  look('mid-century-modern', 'Mid-Century Modern', 'Mid-century modern graphic style with geometric shapes, flat colour fields, screen-print texture, bold typography space and playful optimism. Suits literary fiction, mystery, humour and retro science fiction.'),
  look('technical-blueprint', 'Technical Schematic', 'Precise technical schematic with blueprint linework, annotations-free diagrams, cutaway views, measured grids and a cool engineered palette. Suits hard science fiction, techno-thrillers, steampunk and popular science.'),
  look('solarpunk-illustration', 'Solarpunk Illustration', 'Hopeful solarpunk illustration with lush greenery woven into bright sustainable architecture, warm sunlight, clean energy details and community life. Suits speculative fiction, climate fiction, utopian science fiction and middle grade.'),
  look('dark-academia', 'Dark Academia', 'Moody dark academia imagery of old libraries, candlelight, worn leather, tweed, marble and autumn tones, with scholarly secrets in the shadows. Suits mystery, literary suspense, gothic romance and young adult.'),
  look('gothic-illustration', 'Gothic Illustration', 'Brooding gothic illustration with cathedral shadows, moonlight, ornate ironwork, fog, pale figures and a deep crimson and black palette. Suits horror, gothic romance, dark fantasy and paranormal fiction.')
];

export const DEFAULT_IMAGE_LOOK = 'photorealistic';

/**
 * The look an id or label names (a label compared without case); empty or unknown values give
 * the fallback, and a fallback that is no look gives the first one.
 */
export function findLook(value: string | null | undefined, fallback = 'concept-art'): ImageLook {
  const wanted = (value ?? '').trim();
  const lower = wanted.toLowerCase();
  const found = wanted ? IMAGE_LOOKS.find((l) => l.id === wanted || l.label.toLowerCase() === lower) : undefined;
  return found ?? IMAGE_LOOKS.find((l) => l.id === fallback) ?? IMAGE_LOOKS[0];
}

/** The look an id or label names, or null. */
export function matchLook(value: string | null | undefined): ImageLook | null {
  const wanted = (value ?? '').trim();
  if (!wanted) return null;
  const lower = wanted.toLowerCase();
  return IMAGE_LOOKS.find((l) => l.id === wanted || l.id === lower || l.label.toLowerCase() === lower) ?? null;
}

/** The look a prompt names on a line "Look: {label}.", or null. */
export function lookFromPrompt(prompt: string): ImageLook | null {
  for (const line of prompt.split('\n')) {
    const m = /^\s*Look:\s*(.+?)\.\s*$/.exec(line);
    if (!m) continue;
    const lower = m[1].trim().toLowerCase();
    const found = IMAGE_LOOKS.find((l) => l.label.toLowerCase() === lower);
    if (found) return found;
  }
  return null;
}

export const IMAGE_SIZES = [
  { label: 'Square', value: '1024x1024' },
  { label: 'Portrait', value: '1024x1536' },
  { label: 'Landscape', value: '1536x1024' },
  { label: 'Large square', value: '2048x2048' },
  { label: 'Wide', value: '2048x1152' },
  { label: 'Tall', value: '2160x3840' }
] as const;

export const DEFAULT_IMAGE_SIZE = '1024x1024';
