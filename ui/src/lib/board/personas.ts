// The Editorial Board's six personas, and the addresses of their portraits.

export interface Persona {
  id: string;
  name: string;
  shortName: string;
  shortDescription: string;
  invitation: string;
}

export const PERSONAS: readonly Persona[] = [
  {
    id: 'developmental-editor',
    name: 'Developmental Editor',
    shortName: 'Editor',
    shortDescription: 'Story architecture, stakes, pacing, scene purpose, and payoff.',
    invitation:
      'Feel free to ask me about structure, pacing, stakes, scene purpose, or whether this part of the book is doing enough story work.'
  },
  {
    id: 'character-psychologist',
    name: 'Character Psychologist',
    shortName: 'Characters',
    shortDescription: 'Motivation, emotional continuity, relationships, agency, and subtext.',
    invitation:
      "Feel free to ask me about motivation, emotional truth, relationships, or whether a character's behavior feels believable here."
  },
  {
    id: 'continuity-editor',
    name: 'Continuity Editor',
    shortName: 'Continuity',
    shortDescription: 'Canon facts, timeline drift, contradictions, terminology, and confirmations.',
    invitation:
      'Feel free to ask me about canon, timeline, names, locations, terminology, or anything that might contradict earlier material.'
  },
  {
    id: 'worldbuilding-auditor',
    name: 'Worldbuilding Auditor',
    shortName: 'World',
    shortDescription: 'Systems logic, consequences, technology, institutions, and daily life.',
    invitation: 'Feel free to ask me about the social, political, technological, economic, or daily-life logic behind this world.'
  },
  {
    id: 'first-time-reader',
    name: 'First-Time Reader',
    shortName: 'Reader',
    shortDescription: 'Blind reader experience, curiosity, confusion, engagement, and drift.',
    invitation:
      'Feel free to ask me what a fresh reader might notice, wonder about, misunderstand, or lose interest in at this point.'
  },
  {
    id: 'writing-coach',
    name: 'Writing Coach',
    shortName: 'Coach',
    shortDescription: 'Craft patterns, teachable revision habits, exercises, and author growth.',
    invitation: 'Feel free to ask me for craft guidance, revision strategy, exercises, or help understanding a recurring writing pattern.'
  }
].map((p) => Object.freeze(p));

export const DEFAULT_PERSONA_ID = 'developmental-editor';

/** The persona of an id, or none: ids outside the board name no persona. */
export function personaById(id: string | null | undefined): Persona | undefined {
  const key = (id ?? '').trim();
  return PERSONAS.find((p) => p.id === key);
}

/** Any id outside the board stands for the Developmental Editor. */
export function normalisePersonaId(id: string | null | undefined): string {
  return personaById(id)?.id ?? DEFAULT_PERSONA_ID;
}

export function personaInvitation(id: string | null | undefined): string {
  return personaById(id)?.invitation ?? 'Feel free to ask me about the current project.';
}

/** The packaged pictures change under the same names: the version makes a browser fetch them anew. */
export const PORTRAIT_VERSION = '2026-04-28-reader-variants-2';

const AGE_GROUPS = new Set(['child', 'teen', 'young-adult', 'adult']);
const LENSES = new Set(['female', 'male']);

/** The book's audience as the First-Time Reader's picture follows it. */
export interface Audience {
  ageGroup?: string | null;
  sexGender?: string | null;
}

const portraitUrl = (name: string) => `/personas/${name}.png?v=${PORTRAIT_VERSION}`;

function ageGroupOf(value: string | null | undefined): string {
  const v = (value ?? '').trim().toLowerCase().replace(/[\s_]+/g, '-');
  return AGE_GROUPS.has(v) ? v : '';
}

/**
 * The addresses to try for a persona's portrait, best first. The First-Time Reader follows the
 * book's audience: its lens and age group, else the lens alone, else the general picture.
 */
export function portraitCandidates(id: string, audience: Audience = {}): string[] {
  const persona = personaById(id);
  if (!persona) return [];
  if (persona.id !== 'first-time-reader') return [portraitUrl(persona.id)];
  const lens = (audience.sexGender ?? '').trim().toLowerCase();
  const age = ageGroupOf(audience.ageGroup);
  const out: string[] = [];
  if (LENSES.has(lens)) {
    if (age) out.push(portraitUrl(`first-time-reader-${lens}-${age}`));
    out.push(portraitUrl(`first-time-reader-${lens}`));
  }
  out.push(portraitUrl('first-time-reader'));
  return out;
}

/** An address without its query: what a failed portrait is remembered by. */
export function withoutQuery(url: string): string {
  const q = url.indexOf('?');
  return q < 0 ? url : url.slice(0, q);
}
