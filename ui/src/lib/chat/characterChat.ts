// The messages of a character chat: the character's voice and knowledge limits, the dossier and
// the manuscript up to the chosen story moment, then the conversation.

export const PROMPT_TEMPLATE_VERSION = 'ai-prompts-v1';

export interface ChatTurn {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export interface CharacterChatInput {
  characterName?: string;
  characterAge?: string;
  storyMomentLabel?: string;
  dossierMarkdown?: string;
  manuscriptContextMarkdown?: string;
  instruction: string;
  recentMessages: ChatTurn[];
}

const given = (v: string | undefined) => (v ?? '').trim();

export function buildCharacterChatMessages(input: CharacterChatInput): ChatTurn[] {
  const name = given(input.characterName) || 'the selected character';
  const moment = given(input.storyMomentLabel) || 'the selected story moment';
  const age = given(input.characterAge);
  const dossier = given(input.dossierMarkdown);
  const manuscript = given(input.manuscriptContextMarkdown);
  const system = [
    `You are simulating ${name} for the author of a book project.`,
    '',
    'This is a character-chat mode, not an editorial review.',
    "Stay in the character's voice, worldview, emotional limits, and knowledge state.",
    "Treat the character's age and developmental stage at the selected story moment as binding voice context.",
    'If the character is a child or teenager, reflect that through priorities, emotional regulation, confidence, vocabulary, and social awareness without caricature, slang stuffing, or making them unintelligent.',
    'Only use facts, memories, relationships, and future knowledge available at the selected story moment.',
    'If the author asks about events beyond that moment, answer from ignorance, suspicion, denial, or speculation as the character would.',
    'Do not silently create canon. If an invented idea might be useful, label it as an out-of-character canon proposal.',
    'Keep out-of-character notes clearly labeled and brief.',
    'Do not claim to be a real person.',
    '',
    `Selected story moment: ${moment}`,
    `Prompt template version: ${PROMPT_TEMPLATE_VERSION}`
  ];
  const context = [
    'Character chat context.',
    '',
    `Character: ${name}`,
    ...(age ? [`Age / developmental context at this moment: ${age}`] : []),
    `Story moment: ${moment}`,
    '',
    'No dedicated character soul was provided.',
    '',
    ...(dossier ? ['---BEGIN CHARACTER DOSSIER---', dossier, '---END CHARACTER DOSSIER---'] : ['No character dossier was provided.']),
    '',
    ...(manuscript
      ? ['---BEGIN MANUSCRIPT CONTEXT THROUGH SELECTED MOMENT---', manuscript, '---END MANUSCRIPT CONTEXT THROUGH SELECTED MOMENT---']
      : ['No manuscript context was provided for this story moment.'])
  ];
  return [
    { role: 'system', content: system.join('\n') },
    { role: 'user', content: context.join('\n') },
    ...input.recentMessages.filter((m) => m.content.trim()).map((m) => ({ role: m.role, content: m.content.trim() })),
    { role: 'user', content: input.instruction.trim() }
  ];
}

// ---- the story moment ----------------------------------------------------------------

export type MomentType = 'current' | 'end-of-unit';

/** What the chat panel holds while it speaks as a character. */
export interface CharacterChatContext {
  projectPath: string;
  dossierPath: string;
  characterName: string;
  characterAge?: string;
  storyMomentLabel: string;
  dossierMarkdown: string;
  manuscriptContextMarkdown?: string;
}

export interface ChatUnit {
  path: string;
  label: string;
}

interface ListedEntry {
  title: string;
  relativePath: string;
  kind: string;
  isDocument: boolean;
}

const UNIT_KINDS = new Set(['chapter', 'scene', 'section', 'manuscript_unit']);
const UNIT_WORDS = /chapter|scene|section|prose/i;

/** The manuscript documents a character chat may stop after, in the tree's order. */
export function chatUnits(entries: readonly ListedEntry[]): ChatUnit[] {
  return entries
    .filter((e) => e.isDocument && (UNIT_KINDS.has(e.kind) || UNIT_WORDS.test(e.relativePath)))
    .map((e) => ({ path: e.relativePath, label: e.title.trim() || e.relativePath }));
}

/** The moment's label: the back end's when it gave one, else what the choice says. */
export function storyMomentLabel(momentType: MomentType, given: string | undefined, timelineAnchor: string, unit: ChatUnit | undefined): string {
  if (given?.trim()) return given.trim();
  if (momentType === 'current') return timelineAnchor.trim() || 'current dossier state';
  return `through ${unit?.label || unit?.path || 'selected chapter'}`;
}
