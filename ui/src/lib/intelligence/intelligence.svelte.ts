// The Manuscript Intelligence page: the manuscript evidence, each kind's discovered candidates
// (cached in the book), the codex entries they are merged with, and adding them to the codex.
import { managedAICommandFields } from '../ai/routing';
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import type { CodexEntrySummary } from '../codex/checkCodex';
import { emptyDossierDraft, readDossier, writeDossier } from '../codex/dossier';
import { createEntryRequest, emptyEntryDraft, readEntry, writeEntry } from '../codex/entry';
import {
  KINDS,
  PLURAL,
  SECTIONS,
  SINGULAR,
  candidateRows,
  editableText,
  evidenceHash,
  hashAllows,
  knownCodexNames,
  loadedMessage,
  mergeIntoDossier,
  mergeIntoEntry,
  manuscriptChatMessages,
  type ChatMessage,
  worthShowing,
  type AnalysisResult,
  type Candidate,
  type Kind,
  type Row
} from './rules';

export const CLEAR_MESSAGE_MS = 1800;

export interface IntelligencePorts {
  /** Saves the open document's pending edits; false when that failed. */
  flushPendingSave(): Promise<boolean>;
  /** Shows the page for the book with its Manuscript section selected, nothing else open. */
  showPage(book: string): void;
  reloadSection(section: string, book: string): Promise<unknown>;
  loadSections(book: string): void;
  modelFor(feature: string): string;
  ollamaBaseUrl(): string;
  /** The writer's reasoning effort and verbosity from the editor preferences. */
  effort(): { reasoningEffort: string; verbosity: string };
}

export interface KindState {
  candidates: Candidate[];
  selectedId: string;
  editable: string;
  summary: string;
  contextSummary: string;
  provenanceId: string;
  running: boolean;
  runCounter: number;
  message: string;
  entries: CodexEntrySummary[];
  /** The codex path each added candidate now has, by candidate id. */
  written: Record<string, string>;
}

const emptyKind = (): KindState => ({
  candidates: [],
  selectedId: '',
  editable: '',
  summary: '',
  contextSummary: '',
  provenanceId: '',
  running: false,
  runCounter: 0,
  message: '',
  entries: [],
  written: {}
});

const COMMANDS: Record<Kind, { load: string; generate: string }> = {
  characters: { load: 'load_manuscript_character_candidates', generate: 'generate_manuscript_character_candidates' },
  items: { load: 'load_manuscript_item_candidates', generate: 'generate_manuscript_item_candidates' },
  locations: { load: 'load_manuscript_location_candidates', generate: 'generate_manuscript_location_candidates' }
};

interface Thread {
  id: string;
  hash: string;
}

function readResult(value: unknown): AnalysisResult {
  const r = (value ?? {}) as Partial<AnalysisResult>;
  return {
    summary: r.summary ?? '',
    contextSummary: r.contextSummary ?? '',
    candidates: Array.isArray(r.candidates) ? r.candidates : [],
    responseId: r.responseId ?? null,
    provenanceId: r.provenanceId ?? null,
    generatedAt: r.generatedAt ?? '',
    sourceSelectionHash: r.sourceSelectionHash ?? null
  };
}

export const ASK_CANCELED = 'Request canceled. Your question is back in the box.';

export class Intelligence {
  book = $state('');
  tab = $state<'chat' | Kind>('characters');
  evidence = $state('');
  currentHash = $state('');
  kinds = $state<Record<Kind, KindState>>({ characters: emptyKind(), items: emptyKind(), locations: emptyKind() });
  messages = $state<ChatMessage[]>([]);
  question = $state('');
  chatStatus = $state('');
  sending = $state(false);
  loadingChat = $state(false);
  sessionId = $state('');
  /** Whether a chat response id is stored at all, whatever evidence it belongs to. */
  private chatStored = $state(false);
  private contextLoaded = false;
  private contextLoading: Promise<void> | null = null;
  private messageSeq = 0;
  private discoveryThread: Thread | null = null;
  private chatThread: Thread | null = null;
  private clearTimers: ReturnType<typeof setTimeout>[] = [];

  constructor(private readonly ports: IntelligencePorts) {}

  // ---- opening -------------------------------------------------------------------------

  async open(book: string) {
    if (!(await this.ports.flushPendingSave())) return;
    if (book !== this.book) this.forget(book);
    this.ports.showPage(book);
    await this.loadContext(book);
    if (this.book !== book) return;
    this.ports.loadSections(book);
    await Promise.all([this.loadSession(book), ...KINDS.flatMap((kind) => [this.loadCached(book, kind), this.loadEntries(book, kind)])]);
  }

  /** Another book: nothing of the last one stays. */
  private forget(book: string) {
    for (const t of this.clearTimers.splice(0)) clearTimeout(t);
    for (const kind of KINDS) this.kinds[kind].runCounter += 1;
    this.book = book;
    this.tab = 'characters';
    this.evidence = '';
    this.currentHash = '';
    this.kinds = { characters: emptyKind(), items: emptyKind(), locations: emptyKind() };
    this.discoveryThread = null;
    this.chatThread = null;
    this.messages = [];
    this.question = '';
    this.chatStatus = '';
    this.sending = false;
    this.loadingChat = false;
    this.sessionId = '';
    this.chatStored = false;
    this.contextLoaded = false;
  }

  setTab(tab: 'chat' | Kind) {
    this.tab = tab;
  }

  private loadContext(book: string): Promise<void> {
    this.contextLoading = this.readContext(book).finally(() => (this.contextLoading = null));
    return this.contextLoading;
  }

  private async readContext(book: string) {
    let context = '';
    try {
      const answer = await invokeCommand<{ context: string; evidenceCount: number }>('get_manuscript_intelligence_context', { projectPath: book });
      context = typeof answer?.context === 'string' ? answer.context : '';
    } catch {
      // Without evidence the page still works: the analyses read the manuscript themselves.
    }
    if (this.book !== book) return;
    this.contextLoaded = true;
    this.evidence = context;
    this.currentHash = evidenceHash(context);
    if (this.discoveryThread && this.discoveryThread.hash !== this.currentHash) this.discoveryThread = null;
    if (this.chatThread && this.chatThread.hash !== this.currentHash) this.chatThread = null;
  }

  /** The response id that continues the thread for the current evidence, if any. */
  get threadResponseId(): string {
    for (const t of [this.discoveryThread, this.chatThread]) if (t && t.hash === this.currentHash) return t.id;
    return '';
  }

  private acceptResponseId(id: string) {
    this.chatStored = true;
    this.discoveryThread = { id, hash: this.currentHash };
    this.chatThread = { id, hash: this.currentHash };
  }

  private async loadCached(book: string, kind: Kind) {
    try {
      const result = readResult(await invokeCommand(COMMANDS[kind].load, { projectPath: book }));
      if (this.book !== book || !worthShowing(result)) return;
      this.apply(kind, result);
      this.kinds[kind].message = loadedMessage(kind, result, this.currentHash);
    } catch (e) {
      if (this.book === book) this.kinds[kind].message = errorText(e);
    }
  }

  private async loadEntries(book: string, kind: Kind) {
    let entries: CodexEntrySummary[] = [];
    try {
      entries = (await invokeCommand<CodexEntrySummary[]>('list_codex_entries', { request: { projectPath: book, entryType: kind } })) ?? [];
    } catch {
      entries = [];
    }
    if (this.book === book) this.kinds[kind].entries = entries;
  }

  private apply(kind: Kind, result: AnalysisResult) {
    const k = this.kinds[kind];
    k.summary = result.summary;
    k.contextSummary = result.contextSummary;
    k.candidates = result.candidates;
    k.provenanceId = result.provenanceId ?? '';
    k.written = {};
    const first = result.candidates[0];
    k.selectedId = first?.id ?? '';
    k.editable = editableText(first);
    if (result.responseId && hashAllows(result.sourceSelectionHash, this.currentHash)) this.acceptResponseId(result.responseId);
  }

  // ---- the list ---------------------------------------------------------------------------

  rows(kind: Kind): Row[] {
    const k = this.kinds[kind];
    const candidates = k.candidates.map((c) => (k.written[c.id] ? { ...c, existingCodexPath: k.written[c.id] } : c));
    return candidateRows(kind, candidates, k.entries);
  }

  selected(kind: Kind): Row | null {
    return this.rows(kind).find((r) => r.candidate.id === this.kinds[kind].selectedId) ?? null;
  }

  select(kind: Kind, row: Row) {
    const k = this.kinds[kind];
    k.selectedId = row.candidate.id;
    k.editable = editableText(row.candidate);
  }

  setEditable(kind: Kind, text: string) {
    this.kinds[kind].editable = text;
  }

  // ---- discovery ---------------------------------------------------------------------------

  async analyse(kind: Kind) {
    const book = this.book;
    const k = this.kinds[kind];
    if (k.running || !book) return;
    k.message = '';
    k.provenanceId = '';
    const run = ++k.runCounter;
    k.running = true;
    try {
      const access = await managedAICommandFields();
      const answer = await invokeCommand(COMMANDS[kind].generate, {
        request: {
          projectPath: book,
          model: this.ports.modelFor('manuscript_discovery'),
          previousResponseId: this.threadResponseId || null,
          knownCodexNames: knownCodexNames(k.entries),
          ...access
        }
      });
      if (this.book !== book || this.kinds[kind].runCounter !== run) return;
      const result = readResult(answer);
      this.apply(kind, result);
      this.kinds[kind].message = result.provenanceId ? `Saved local provenance ${result.provenanceId}` : `${result.summary} Saved for this book.`;
    } catch (e) {
      if (this.book === book && this.kinds[kind].runCounter === run) this.kinds[kind].message = errorText(e);
    } finally {
      if (this.book === book && this.kinds[kind].runCounter === run) this.kinds[kind].running = false;
    }
  }

  /** Stops waiting: the back end's run goes on, its answer is dropped. */
  cancel(kind: Kind) {
    const k = this.kinds[kind];
    k.runCounter += 1;
    k.running = false;
    k.message = `${PLURAL[kind]} analysis canceled.`;
  }

  // ---- into the codex -----------------------------------------------------------------------

  async addOrUpdate(kind: Kind, row: Row) {
    const book = this.book;
    const k = this.kinds[kind];
    const c = row.candidate;
    const match = row.match;
    const text = k.selectedId === c.id ? k.editable : editableText(c);
    k.message = `${match ? 'Updating' : 'Adding'} ${c.name}...`;
    try {
      const path = kind === 'characters' ? await this.writeCharacter(book, c, match, text) : await this.writeEntry(book, kind, c, match, text);
      if (this.book !== book) return;
      this.kinds[kind].written = { ...this.kinds[kind].written, [c.id]: path };
      const done = `${match ? 'Updated' : 'Added'} ${c.name} in the Codex.`;
      this.kinds[kind].message = done;
      void this.ports.reloadSection(SECTIONS[kind], book).catch(() => {});
      await this.loadEntries(book, kind);
      this.clearTimers.push(
        setTimeout(() => {
          if (this.book === book && this.kinds[kind].message.includes(c.name)) this.kinds[kind].message = '';
        }, CLEAR_MESSAGE_MS)
      );
    } catch (e) {
      if (this.book === book) this.kinds[kind].message = errorText(e);
    }
  }

  private async read(book: string, path: string): Promise<MarkdownDocument> {
    return invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: path });
  }

  private async save(book: string, path: string, markdown: string) {
    await invokeCommand('save_markdown_document', { request: { projectPath: book, relativePath: path, markdown } });
  }

  private async writeCharacter(book: string, c: Candidate, match: CodexEntrySummary | null, text: string): Promise<string> {
    if (match) {
      const doc = await this.read(book, match.path);
      await this.save(book, match.path, writeDossier(mergeIntoDossier(readDossier(doc), c, 'characters', text), doc.markdown));
      return match.path;
    }
    const draft = mergeIntoDossier(emptyDossierDraft(), c, 'characters', text);
    const answer = await invokeCommand<{ entry: { relativePath: string } }>('create_codex_entry', {
      request: {
        projectPath: book,
        entryType: 'characters',
        name: draft.name.trim(),
        aliases: [],
        shortDescription: draft.logline.trim() || draft.description.trim(),
        parentLocation: '',
        owner: '',
        currentLocation: '',
        significance: '',
        purpose: '',
        baseLocation: '',
        members: [],
        categories: [],
        tags: draft.listOrigins.tags?.items ?? []
      }
    });
    const path = answer.entry.relativePath;
    let source = '';
    try {
      source = (await this.read(book, path)).markdown;
    } catch {
      // The new file's own keys are only kept when it can be read.
    }
    await this.save(book, path, writeDossier(draft, source));
    return path;
  }

  private async writeEntry(book: string, kind: Kind, c: Candidate, match: CodexEntrySummary | null, text: string): Promise<string> {
    const folder = kind;
    let draft = emptyEntryDraft(folder, book, c.name);
    if (match) {
      try {
        draft = readEntry(await this.read(book, match.path), folder);
      } catch {
        // An unreadable entry is written afresh from the candidate.
      }
      draft = { ...mergeIntoEntry(draft, c, text), mode: 'edit', relativePath: match.path };
      await this.save(book, match.path, writeEntry(draft));
      return match.path;
    }
    draft = mergeIntoEntry(draft, c, text);
    const answer = await invokeCommand<{ entry: { relativePath: string } }>('create_codex_entry', { request: createEntryRequest(draft) });
    draft = { ...draft, mode: 'edit', relativePath: answer.entry.relativePath };
    await this.save(book, draft.relativePath, writeEntry(draft));
    return draft.relativePath;
  }

  // ---- the manuscript chat ----------------------------------------------------------------

  private get thread() {
    return {
      projectPath: this.book,
      personaId: 'developmental-editor',
      provider: 'openai',
      model: this.ports.modelFor('manuscript_chat'),
      personaConfigHash: 'manuscript-intelligence-v1',
      sourceDocumentId: 'manuscript/prose'
    };
  }

  private newId() {
    this.messageSeq += 1;
    return `m${this.messageSeq}`;
  }

  get canStartNewChat() {
    return (this.messages.length > 0 || this.chatStored || !!this.question.trim() || !!this.chatStatus) && !this.loadingChat && !this.sending;
  }

  setQuestion(text: string) {
    this.question = text;
  }

  private async loadSession(book: string) {
    this.loadingChat = true;
    try {
      const session = await invokeCommand<StoredSession>('load_ai_chat_session', { request: this.thread });
      if (this.book !== book) return;
      this.sessionId = session?.sessionId ?? '';
      if (session?.previousResponseId && session.sourceSelectionHash && session.sourceSelectionHash === this.currentHash) this.acceptResponseId(session.previousResponseId);
      else if (session?.previousResponseId) this.chatStored = true;
      this.messages = (session?.messages ?? []).map((m) => ({ ...m, id: this.newId(), role: m.role === 'assistant' ? 'assistant' : 'user', failed: m.status === 'failed' }));
    } catch (e) {
      if (this.book === book) this.chatStatus = errorText(e);
    } finally {
      if (this.book === book) this.loadingChat = false;
    }
  }

  /** The question in flight: a canceled one's answer is dropped. */
  private pendingAsk: { run: number; id: string; question: string; operationId: string } | null = null;
  private askRun = 0;

  /** Stops waiting for the answer: the question goes back to the box, a late answer is dropped. */
  cancelAsk() {
    const pending = this.pendingAsk;
    if (!pending || !this.sending) return;
    this.askRun += 1;
    this.pendingAsk = null;
    this.sending = false;
    // The back end stops the turn's work too.
    void invokeCommand('cancel_ai_chat_response', { request: { operationId: pending.operationId } }).catch(() => {});
    this.messages = this.messages.filter((m) => m.id !== pending.id);
    this.question = pending.question;
    this.chatStatus = ASK_CANCELED;
  }

  async ask() {
    const book = this.book;
    const question = this.question.trim();
    if (!question || !book || this.sending) return;
    if (!this.threadResponseId && !this.contextLoaded) await (this.contextLoading ?? this.loadContext(book));
    if (this.book !== book) return;
    const history = this.messages;
    const asked: ChatMessage = { id: this.newId(), role: 'user', content: question };
    const messages = manuscriptChatMessages(question, { threadResponseId: this.threadResponseId, evidence: this.evidence, chatResponseStored: this.chatStored, history });
    this.messages = [...history, asked];
    this.question = '';
    this.chatStatus = '';
    this.sending = true;
    const run = ++this.askRun;
    const operationId = `manuscript-chat-${Date.now().toString(36)}-${run}`;
    this.pendingAsk = { run, id: asked.id, question, operationId };
    const live = () => run === this.askRun && this.book === book;
    const failed = (text: string) => {
      this.chatStatus = text;
      this.messages = this.messages.map((m) => (m.id === asked.id ? { ...m, failed: true } : m));
      this.question = question;
    };
    try {
      const reply = await invokeCommand<ChatReply>('generate_ai_chat_response', {
        request: {
          projectPath: book,
          provider: 'openai',
          mode: 'chat',
          model: this.ports.modelFor('manuscript_chat'),
          ollamaBaseUrl: this.ports.ollamaBaseUrl(),
          messages,
          previousResponseId: this.threadResponseId || null,
          responseFormat: 'text',
          maxOutputTokens: 1800,
          ...this.ports.effort(),
          sourceDocumentId: 'manuscript/prose',
          clientOperationId: operationId,
          ...(this.currentHash ? { sourceSelectionHash: this.currentHash } : {}),
          ...(await managedAICommandFields())
        }
      });
      if (!live()) return;
      if (!reply.ok) return failed(reply.message);
      const answer: ChatMessage = {
        id: this.newId(),
        role: 'assistant',
        content: reply.content ?? '',
        provider: reply.provider,
        model: reply.model,
        provenanceId: reply.provenanceId ?? undefined,
        evidenceTrace: reply.evidenceTrace
      };
      this.messages = [...this.messages, answer];
      if (reply.responseId) this.acceptResponseId(reply.responseId);
      this.chatStatus = reply.provenanceId ? `Saved local provenance ${reply.provenanceId}` : reply.message;
      await this.saveSession(book);
    } catch (e) {
      if (live()) failed(errorText(e));
    } finally {
      if (live()) {
        this.sending = false;
        this.pendingAsk = null;
      }
    }
  }

  private async saveSession(book: string) {
    try {
      const stored = this.messages.map((m) => ({
        role: m.role,
        content: m.content,
        ...(m.provider ? { provider: m.provider } : {}),
        ...(m.model ? { model: m.model } : {}),
        ...(m.provenanceId ? { provenanceId: m.provenanceId } : {}),
        ...(m.failed ? { status: 'failed' } : {}),
        ...(m.evidenceTrace ? { evidenceTrace: m.evidenceTrace } : {})
      }));
      const session = await invokeCommand<StoredSession>('save_ai_chat_session', {
        request: { ...this.thread, previousResponseId: this.threadResponseId || null, messages: stored, sourceSelectionHash: this.currentHash || null }
      });
      if (this.book === book && session?.sessionId) this.sessionId = session.sessionId;
    } catch (e) {
      if (this.book === book) this.chatStatus = errorText(e);
    }
  }

  async newChat() {
    const book = this.book;
    if (!this.canStartNewChat) return;
    this.question = '';
    const forget = () => {
      this.discoveryThread = null;
      this.chatThread = null;
      this.chatStored = false;
      this.messages = [];
      this.chatStatus = '';
    };
    if (!book) return forget();
    this.loadingChat = true;
    try {
      const session = await invokeCommand<StoredSession>('clear_ai_chat_session', { request: this.thread });
      if (this.book !== book) return;
      this.sessionId = session?.sessionId ?? '';
      forget();
    } catch (e) {
      if (this.book === book) this.chatStatus = errorText(e);
    } finally {
      if (this.book === book) this.loadingChat = false;
    }
  }
}

interface StoredSession {
  sessionId: string;
  previousResponseId?: string | null;
  sourceSelectionHash?: string | null;
  messages: { role: string; content: string; provider?: string; model?: string; provenanceId?: string; status?: string; evidenceTrace?: unknown }[];
}

interface ChatReply {
  ok: boolean;
  message: string;
  provider: string;
  model: string;
  content?: string | null;
  responseId?: string | null;
  provenanceId?: string | null;
  evidenceTrace?: unknown;
}

export { KINDS, PLURAL, SINGULAR };
