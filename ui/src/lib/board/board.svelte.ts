// The Editorial Board: each persona's configuration for the current book, the book's prompt
// variables, and the board page's working copy of one persona.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import { readBookSummary } from '../book/summary';
import { normalisePersonaId, PERSONAS } from './personas';
import { defaultPersonaConfig, NO_VARIABLES, readPersonaConfig, type PersonaConfig, type PromptVariables } from './prompts';

export interface LoadedConfig {
  config: PersonaConfig;
  hash: string;
  exists: boolean;
  relativePath: string;
}

interface ConfigAnswer {
  config: unknown;
  configHash: string;
  exists: boolean;
  relativePath: string;
}

export interface BoardPorts {
  /** A saved configuration changes the chat's thread. */
  configSaved(book: string, personaId: string): void;
  /** The book's genre and audience as last read from its book file. */
  variablesRead(book: string, vars: PromptVariables): void;
}

const key = (book: string, id: string) => `${book}::${id}`;

export function variablesOf(doc: Pick<MarkdownDocument, 'markdown' | 'title'>): PromptVariables {
  const form = readBookSummary(doc);
  return { genre: form.genre, audienceAgeGroup: form.audienceAgeGroup, audienceSexGender: form.audienceSexGender };
}

export class Board {
  /** Book and persona to the loaded configuration, cached while the page runs. */
  private configs = $state.raw<Record<string, LoadedConfig>>({});
  /** Book path to its genre and audience. */
  private variables = $state.raw<Record<string, PromptVariables>>({});
  private readingVariables = new Map<string, Promise<void>>();

  // The board page.
  book = $state('');
  personaId = $state<string | null>(null);
  working = $state<PersonaConfig | null>(null);
  private savedJson = $state('');
  editingSection = $state<string | null>(null);
  editText = $state('');
  editingNote = $state<string | null>(null);
  loading = $state(false);
  saving = $state(false);
  message = $state('');
  relativePath = $state('');
  private pageSeq = 0;

  constructor(private readonly ports: BoardPorts) {}

  // ---- what the chat reads -------------------------------------------------------

  loaded(book: string, id: string): LoadedConfig | undefined {
    return this.configs[key(book, normalisePersonaId(id))];
  }
  configFor(book: string, id: string): PersonaConfig {
    return this.loaded(book, id)?.config ?? defaultPersonaConfig(id);
  }
  hashFor(book: string, id: string): string {
    return this.loaded(book, id)?.hash || 'default';
  }
  variablesFor(book: string): PromptVariables {
    return this.variables[book] ?? NO_VARIABLES;
  }

  /** Reads the book's genre and audience once; the book summary's save refreshes them. */
  readVariables(book: string): Promise<void> {
    if (!book) return Promise.resolve();
    if (this.variables[book]) return Promise.resolve();
    let reading = this.readingVariables.get(book);
    if (!reading) {
      reading = invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: 'book.md' })
        .then((doc) => this.bookFileShown(book, doc))
        .catch(() => {})
        .finally(() => this.readingVariables.delete(book));
      this.readingVariables.set(book, reading);
    }
    return reading;
  }

  bookFileShown(book: string, doc: MarkdownDocument) {
    const vars = variablesOf(doc);
    this.variables = { ...this.variables, [book]: vars };
    this.ports.variablesRead(book, vars);
  }

  /** Loads one persona's configuration; throws the back end's sentence. */
  async loadConfig(book: string, id: string): Promise<LoadedConfig> {
    const personaId = normalisePersonaId(id);
    const answer = await invokeCommand<ConfigAnswer>('load_persona_config', { request: { projectPath: book, personaId } });
    return this.remember(book, personaId, answer);
  }

  private remember(book: string, personaId: string, answer: ConfigAnswer): LoadedConfig {
    const loaded: LoadedConfig = {
      config: readPersonaConfig(answer?.config, personaId),
      hash: answer?.configHash ?? '',
      exists: !!answer?.exists,
      relativePath: answer?.relativePath ?? ''
    };
    this.configs = { ...this.configs, [key(book, personaId)]: loaded };
    return loaded;
  }

  // ---- the board page ------------------------------------------------------------

  get dirty(): boolean {
    return !!this.working && JSON.stringify(this.working) !== this.savedJson;
  }
  get status(): string {
    if (this.loading) return 'Loading';
    if (this.message) return this.message;
    return this.dirty ? 'Unsaved changes' : 'Current draft';
  }
  get canSave(): boolean {
    return this.dirty && !this.loading && !this.saving;
  }

  /** The overview: all six configurations are loaded to know their hashes. */
  async openOverview(book: string) {
    this.leavePersona(book);
    this.personaId = null;
    void this.readVariables(book);
    await Promise.all(PERSONAS.map((p) => this.loadConfig(book, p.id).catch(() => null)));
  }

  private leavePersona(book: string) {
    this.pageSeq++;
    this.book = book;
    this.working = null;
    this.savedJson = '';
    this.editingSection = null;
    this.editingNote = null;
    this.message = '';
    this.relativePath = '';
    this.loading = false;
  }

  async openPersona(book: string, id: string) {
    const personaId = normalisePersonaId(id);
    if (this.book === book && this.personaId === personaId && this.working) return;
    this.leavePersona(book);
    this.personaId = personaId;
    const seq = this.pageSeq;
    void this.readVariables(book);
    this.working = defaultPersonaConfig(personaId);
    this.savedJson = JSON.stringify(this.working);
    this.loading = true;
    try {
      const loaded = await this.loadConfig(book, personaId);
      if (seq !== this.pageSeq) return;
      this.take(loaded);
      this.message = loaded.exists ? `Saved in ${loaded.relativePath}` : 'Using built-in defaults';
    } catch (e) {
      if (seq === this.pageSeq) this.message = errorText(e);
    } finally {
      if (seq === this.pageSeq) this.loading = false;
    }
  }

  private take(loaded: LoadedConfig) {
    this.working = structuredClone(loaded.config);
    this.savedJson = JSON.stringify(this.working);
    this.relativePath = loaded.exists ? loaded.relativePath : '';
  }

  private change(edit: (c: PersonaConfig) => void) {
    if (!this.working) return;
    const next = structuredClone($state.snapshot(this.working)) as PersonaConfig;
    edit(next);
    this.working = next;
    this.message = '';
  }

  startEditing(sectionId: string, text: string) {
    this.editingSection = sectionId;
    this.editText = text;
  }
  setEditText(text: string) {
    this.editText = text;
  }
  /** Done stores the text as the replacement, also when unchanged. */
  finishEditing() {
    const id = this.editingSection;
    if (!id) return;
    const text = this.editText;
    this.change((c) => (c.promptSections = { ...c.promptSections, [id]: text }));
    this.editingSection = null;
  }
  cancelEditing() {
    this.editingSection = null;
  }

  startNote(field: string) {
    this.editingNote = field;
  }
  setReaderField(field: keyof PersonaConfig['reader'], value: string) {
    this.change((c) => (c.reader = { ...c.reader, [field]: value }));
  }
  finishNote() {
    this.editingNote = null;
  }

  reset() {
    if (!this.personaId) return;
    this.working = defaultPersonaConfig(this.personaId);
    this.editingSection = null;
    this.message = 'Ready to restore built-in defaults';
  }

  async save() {
    if (!this.canSave || !this.working || !this.personaId) return;
    const { book, personaId } = this;
    const seq = this.pageSeq;
    this.saving = true;
    try {
      const answer = await invokeCommand<ConfigAnswer>('save_persona_config', { request: { projectPath: book, config: $state.snapshot(this.working) } });
      const loaded = this.remember(book, personaId, answer);
      if (seq === this.pageSeq) {
        this.take(loaded);
        this.message = loaded.exists ? 'Saved' : 'Using built-in defaults';
      }
      this.ports.configSaved(book, personaId);
    } catch (e) {
      if (seq === this.pageSeq) this.message = errorText(e);
    } finally {
      this.saving = false;
    }
  }
}
