// The prompt a character or codex picture is generated from: the writer's description, the
// reference instructions, the entry's own details and the chosen look.
import type { ImageLook } from './looks';

export type ImageSubject = 'character' | 'codex';
export type ImageAction = 'new' | 'reference';

export interface CharacterContext {
  name: string;
  role: string;
  description: string;
  appearance: string;
  psychology: string;
}

export interface CodexContext {
  semanticType: string;
  name: string;
  shortDescription: string;
  attributes: Record<string, string | boolean>;
  sections: { heading: string; content: string }[];
}

export interface ImagePromptInput {
  subject: ImageSubject;
  action: ImageAction;
  description: string;
  referenceCount: number;
  context: CharacterContext | CodexContext | null;
  look: ImageLook;
}

const LOOK_RULE =
  "Treat the user's description as the subject and content direction. Apply this look as the visual medium, rendering style, texture, finish, lighting, and composition guidance without adding unrelated subject matter. Do not add watermarks, UI chrome, or extra text unless the user explicitly asks for it.";

/** An attribute key as a label: words split at underscores and capitalised, AI and ID in capitals. */
export function attributeLabel(key: string): string {
  return key
    .split('_')
    .filter(Boolean)
    .map((w) => (w.toLowerCase() === 'ai' || w.toLowerCase() === 'id' ? w.toUpperCase() : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(' ');
}

function referenceLines(subject: ImageSubject, count: number): string[] {
  const what = subject === 'character' ? 'character' : 'codex entry';
  return [
    'Reference image instructions:',
    count === 1
      ? `Use the provided image as the visual reference for the same ${what}.`
      : `Use the provided images as visual references for the same ${what}.`,
    subject === 'character'
      ? "Preserve the character's identity and recognizable visual anchors, but create a new image according to the user's requested pose, framing, setting, mood, and look."
      : "Preserve the entry's recognizable visual anchors, but create a new image according to the user's requested framing, setting, mood, and look."
  ];
}

function isCharacter(c: CharacterContext | CodexContext): c is CharacterContext {
  return 'appearance' in c;
}

/** The context lines of the entry; empty when it has nothing to say. */
export function contextLines(context: CharacterContext | CodexContext | null): string[] {
  if (!context) return [];
  const lines: string[] = [];
  const add = (label: string, value: string) => {
    if (value.trim()) lines.push(`${label}: ${value.trim()}`);
  };
  if (isCharacter(context)) {
    add('Character name', context.name);
    add('Role', context.role);
    add('Description', context.description);
    add('Appearance', context.appearance);
    add('Psychology', context.psychology);
    return lines.length ? ['Use this character context:', ...lines] : [];
  }
  add('Codex type', context.semanticType);
  add('Name', context.name);
  add('Description', context.shortDescription);
  let attributes = 0;
  for (const [key, value] of Object.entries(context.attributes)) {
    if (attributes === 8) break;
    if (value === true) lines.push(`${attributeLabel(key)}: true`);
    else if (typeof value === 'string' && value.trim()) lines.push(`${attributeLabel(key)}: ${value.trim()}`);
    else continue;
    attributes += 1;
  }
  for (const s of context.sections.filter((s) => s.content.trim()).slice(0, 4)) lines.push(`${s.heading}: ${s.content.trim()}`);
  return lines.length ? ['Use this codex context:', ...lines] : [];
}

export function buildImagePrompt(input: ImagePromptInput): string {
  let text = input.description.trim();
  if (input.action === 'reference' && input.referenceCount > 0) text = [text, '', ...referenceLines(input.subject, input.referenceCount)].join('\n');
  const context = contextLines(input.context);
  if (context.length) text = `${text}\n\n${context.join('\n')}`;
  return [text.trim(), '', 'Apply this selected visual look:', `Look: ${input.look.label}.`, input.look.guidance, LOOK_RULE].join('\n');
}

const TYPE_WORDS: Record<string, string> = {
  character: 'Character',
  location: 'Location',
  organization: 'Organization',
  item: 'Item',
  concept: 'Concept',
  event: 'Event',
  style: 'Style'
};

/** The purpose the back end files the picture under. */
export function imagePurpose(subject: ImageSubject, semanticType = ''): string {
  if (subject === 'character') return 'Character portrait';
  const word = TYPE_WORDS[semanticType] ?? (semanticType ? semanticType.charAt(0).toUpperCase() + semanticType.slice(1) : 'Codex');
  return `${word} reference`;
}
