// A persona's instructions: its sections, the book's genre and audience and the book's own
// persona configuration; and the context message that tells the AI what the writer looks at.
import { normalisePersonaId, personaById } from './personas';
import { CORE_JOB_IDS, DEFAULT_FINAL_CHECK, PERSONA_SECTIONS, SHARED_RULES, TOOL_USE_GUIDANCE, type PromptSection } from './sections';

export interface PersonaReaderConfig {
  ageGroup: string;
  ageDescription: string;
  sexGender: string;
  sexGenderDescription: string;
  readingHabits: string;
  domainLiteracy: string;
  patienceLevel: string;
  emotionalSensitivity: string;
  knowledgeMode: string;
}

export interface PersonaConfig {
  personaId: string;
  promptSections: Record<string, string>;
  priorities: string;
  avoid: string;
  feedbackStyle: string;
  extraInstructions: string;
  outputFormatNotes: string;
  reader: PersonaReaderConfig;
}

export function defaultPersonaConfig(id: string): PersonaConfig {
  return {
    personaId: normalisePersonaId(id),
    promptSections: {},
    priorities: '',
    avoid: '',
    feedbackStyle: '',
    extraInstructions: '',
    outputFormatNotes: '',
    reader: {
      ageGroup: 'unspecified',
      ageDescription: '',
      sexGender: 'unspecified',
      sexGenderDescription: '',
      readingHabits: '',
      domainLiteracy: '',
      patienceLevel: '',
      emotionalSensitivity: '',
      knowledgeMode: 'blind'
    }
  };
}

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** A configuration as the back end sent it, with every field present. */
export function readPersonaConfig(value: unknown, id: string): PersonaConfig {
  const base = defaultPersonaConfig(id);
  if (!value || typeof value !== 'object') return base;
  const v = value as Record<string, unknown>;
  const sections: Record<string, string> = {};
  if (v.promptSections && typeof v.promptSections === 'object') {
    for (const [k, t] of Object.entries(v.promptSections as Record<string, unknown>)) if (typeof t === 'string') sections[k] = t;
  }
  const r = (v.reader && typeof v.reader === 'object' ? v.reader : {}) as Record<string, unknown>;
  const reader = Object.fromEntries(Object.entries(base.reader).map(([k, d]) => [k, typeof r[k] === 'string' ? (r[k] as string) : d])) as unknown as PersonaReaderConfig;
  return {
    personaId: str(v.personaId) || base.personaId,
    promptSections: sections,
    priorities: str(v.priorities),
    avoid: str(v.avoid),
    feedbackStyle: str(v.feedbackStyle),
    extraInstructions: str(v.extraInstructions),
    outputFormatNotes: str(v.outputFormatNotes),
    reader
  };
}

export function personaSections(id: string): readonly PromptSection[] {
  return PERSONA_SECTIONS[normalisePersonaId(id)];
}

// ---- prompt variables --------------------------------------------------------------

/** The book's settings the instructions are tuned to. */
export interface PromptVariables {
  genre: string;
  audienceAgeGroup: string;
  audienceSexGender: string;
}

export const NO_VARIABLES: PromptVariables = { genre: '', audienceAgeGroup: '', audienceSexGender: '' };

const READER_AGES: Record<string, string> = { child: '9', teen: '13', 'young-adult': '15', 'young adult': '15', adult: '35' };

export function variableValues(vars: PromptVariables): Record<string, string> {
  const genre = vars.genre.trim().toLowerCase() || '[genre not set]';
  const rawAge = vars.audienceAgeGroup.trim().toLowerCase();
  const age = rawAge.replaceAll('-', ' ') || '[audience age not set]';
  const sexGender = vars.audienceSexGender.trim().toLowerCase() || 'any';
  return {
    genre,
    audienceAgeGroup: age,
    audienceAgeGroupArticle: /^[aeiou]/.test(age) ? 'an' : 'a',
    audienceSexGenderLens: sexGender === 'any' ? 'any sex/gender lens' : `a ${sexGender} sex/gender lens`,
    audienceSexGender: sexGender,
    readerProfileAge: READER_AGES[rawAge] ?? '[audience age not set]',
    readerSexGenderIdentity: sexGender === 'female' || sexGender === 'male' ? sexGender : 'broadly representative'
  };
}

export function substitute(text: string, values: Record<string, string>): string {
  return text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => values[name] ?? whole);
}

// ---- instructions ------------------------------------------------------------------

const configFor = (id: string, config: PersonaConfig | null | undefined) => (config && normalisePersonaId(config.personaId) === id ? config : null);

/** A section's text for this book: the book's replacement where one is allowed, else the default. */
export function sectionText(s: PromptSection, config: PersonaConfig | null, values: Record<string, string>): string {
  const replaced = config && s.editable && Object.hasOwn(config.promptSections, s.id);
  const text = replaced ? config.promptSections[s.id].trim() : s.defaultContent.trim();
  return substitute(text, values);
}

function configBlock(id: string, config: PersonaConfig | null): string {
  if (!config) return '';
  const listed: [string, string][] = [
    ['Priorities for this book', config.priorities],
    ['Avoid or de-emphasize', config.avoid],
    ['Preferred feedback style', config.feedbackStyle],
    ['Output format notes', config.outputFormatNotes],
    ['Additional instructions', config.extraInstructions]
  ];
  const r = config.reader;
  const readerNotes: [string, string][] = [
    ['Reading habits', r.readingHabits],
    ['Domain literacy', r.domainLiteracy],
    ['Patience level', r.patienceLevel],
    ['Emotional sensitivity', r.emotionalSensitivity]
  ];
  const mode = r.knowledgeMode.trim() || 'blind';
  const any = [...listed, ...readerNotes].some(([, t]) => t.trim()) || mode !== 'blind';
  if (!any) return '';
  const out = ['Book-level persona configuration:'];
  for (const [label, text] of listed) if (text.trim()) out.push(`- ${label}: ${text.trim()}`);
  if (id === 'first-time-reader') {
    out.push('Reader variant:', `- Knowledge mode: ${mode}`);
    for (const [label, text] of readerNotes) if (text.trim()) out.push(`- ${label}: ${text.trim()}`);
    out.push('Treat these reader details as the reading lens for this response, not as story canon or hidden project knowledge.');
  }
  return out.join('\n');
}

/** The system message of a persona for this book. */
export function buildPersonaInstructions(personaId: string, config: PersonaConfig | null | undefined, vars: PromptVariables): string {
  const id = normalisePersonaId(personaId);
  const own = configFor(id, config);
  const values = variableValues(vars);
  const role: string[] = [];
  const core: string[] = [];
  const output: string[] = [];
  const style: string[] = [];
  const finalCheck: string[] = [];
  const specific: string[] = [];
  for (const s of personaSections(id)) {
    const text = sectionText(s, own, values);
    if (s.id === 'role') role.push(text);
    else if (CORE_JOB_IDS.has(s.id)) core.push(text);
    else if (s.id === 'output-format') output.push(text);
    else if (s.id === 'style-tone') style.push(text);
    else if (s.id === 'final-compliance-check') finalCheck.push(text);
    else specific.push(text);
  }
  const audience = [
    '# Book Audience Context',
    '',
    `- Book genre: ${values.genre}`,
    `- Target audience age group: ${values.audienceAgeGroup}`,
    `- Target audience sex/gender lens: ${values.audienceSexGender}`
  ].join('\n');
  const join = (parts: string[]) => parts.map((p) => p.trim()).filter(Boolean).join('\n\n');
  const hasOwnCheck = personaSections(id).some((s) => s.id === 'final-compliance-check');
  return join([
    join(role),
    join(core),
    SHARED_RULES,
    join(specific),
    join(output),
    join(style),
    audience,
    configBlock(id, own),
    TOOL_USE_GUIDANCE,
    hasOwnCheck ? join(finalCheck) : DEFAULT_FINAL_CHECK
  ]);
}

/** The role and core-job text the board page shows: the instructions up to the shared rules. */
export function rolePrompt(instructions: string): string {
  const at = instructions.indexOf('# Shared Rules for All Personas');
  return (at < 0 ? instructions : instructions.slice(0, at)).trim();
}

/** The warning for a book whose genre or audience age is missing, or "". */
export function missingAudienceWarning(vars: PromptVariables): string {
  const missing = [!vars.genre.trim() && 'genre', !vars.audienceAgeGroup.trim() && 'audience age group'].filter(Boolean);
  if (missing.length === 0) return '';
  return `Set this book's ${missing.join(' and ')} in the Book Summary before relying on audience-specific board prompts.`;
}

// ---- context -----------------------------------------------------------------------

export interface ChatContextRecord {
  source: 'selection' | 'document';
  label: string;
  documentPath?: string;
  documentTitle?: string;
  content: string;
  selectedContent?: string;
  wordCount: number;
  contextWordCount: number;
  characterCount: number;
  truncated: boolean;
}

const WORD = /[\p{L}\p{N}]+(?:['\u2019][\p{L}\p{N}]+)*/gu;

/** Words are runs of letters and digits; an apostrophe between two runs joins them. */
export function countWords(text: string): number {
  return text.match(WORD)?.length ?? 0;
}

export function buildChatContext(
  _provider: string,
  documentPath: string | null | undefined,
  documentTitle: string | null | undefined,
  documentMarkdown: string | null | undefined,
  selectedText: string | null | undefined
): ChatContextRecord | null {
  const selection = (selectedText ?? '').trim();
  const document = (documentMarkdown ?? '').trim();
  const source = selection ? 'selection' : document ? 'document' : null;
  if (!source) return null;
  const content = document || selection;
  const path = (documentPath ?? '').trim();
  const title = (documentTitle ?? '').trim();
  return {
    source,
    label: source === 'selection' ? 'Selected text' : 'Open document',
    ...(path ? { documentPath: path } : {}),
    ...(title ? { documentTitle: title } : {}),
    content,
    ...(source === 'selection' ? { selectedContent: selection } : {}),
    wordCount: countWords(source === 'selection' ? selection : content),
    contextWordCount: countWords(content),
    characterCount: content.length,
    truncated: false
  };
}

export interface ChatMessageInput {
  role: 'system' | 'user' | 'assistant';
  content: string;
}

export function contextMessage(ctx: ChatContextRecord): string {
  const selection = ctx.source === 'selection';
  return [
    'Current manuscript context metadata for this chat turn.',
    'Do not assume you have the manuscript prose yet. Use get_manuscript_context when you need chapter, document, or selected text.',
    `Source: ${ctx.label}`,
    ctx.documentPath ? `Path: ${ctx.documentPath}` : '',
    ctx.documentTitle ? `Title: ${ctx.documentTitle}` : '',
    ...(selection
      ? ['Focused selection: available through get_manuscript_context with ref "selection".', `Focused selection words: ${ctx.wordCount}`, `Full context words: ${ctx.contextWordCount}`]
      : [`Words: ${ctx.wordCount}`])
  ]
    .filter(Boolean)
    .join('\n');
}

/** The messages of one board turn; the prose itself reaches the AI only through its manuscript tool. */
export function buildBoardChatMessages(
  instruction: string,
  recent: readonly { role: 'user' | 'assistant'; content: string }[],
  context: ChatContextRecord | null,
  personaId: string,
  config: PersonaConfig | null | undefined,
  vars: PromptVariables
): { messages: ChatMessageInput[]; context: ChatContextRecord | null } {
  const messages: ChatMessageInput[] = [{ role: 'system', content: buildPersonaInstructions(personaId, config, vars) }];
  if (context) messages.push({ role: 'user', content: contextMessage(context) });
  for (const m of recent) if (m.content.trim()) messages.push({ role: m.role, content: m.content.trim() });
  messages.push({ role: 'user', content: instruction.trim() });
  return { messages, context };
}

export { personaById };
