// The right-hand chat with the Editorial Board: the thread shown for the book, persona and document
// the writer is at, and what the panel does (a send with its one Flex-to-Fast retry, the prompt's
// peek, pins, proposals, captured notes); requests, threads, sessions and writes are built beside it.
import { untrack } from 'svelte';
import { formatDebugRecords, managedAICommandFields } from '../ai/routing';
import type { ManagedAI } from '../ai/managedAI.svelte';
import type { Board } from '../board/board.svelte';
import { normalisePersonaId, personaById } from '../board/personas';
import { buildChatContext } from '../board/prompts';
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { storage } from '../common/storage';
import { contentHash, errorText } from '../common/text';
import { isAct, isChapter } from '../document/kinds';
import { readFrontMatter, splitFrontMatter } from '../editor/frontMatter';
import { chatTierChoices } from '../ai/models';
import { CharacterChat } from './characterChat.svelte';
import type { CharacterChatContext } from './characterChat';
import { isCreateProposal, proposalPath } from './proposals';
import { evidenceTrace, locateText } from './reply';
import { fromStored } from './stored';
import { clearStoredSession, loadStoredSession, storeSession, type SessionRequest } from './session';
import {
  chatModel,
  chatTier,
  documentTitle,
  messageId,
  modelMenuRows,
  operationId,
  peekText,
  RETRY_SEPARATOR,
  shouldRetryOnFast,
  threadConfigHash,
  threadKey,
  transcriptSummary,
  type CaptureContext,
  type ChatMessage,
  type EvidenceTrace,
  type ModelMenuRow
} from './rules';
import { applyProgress, ChatThread, setStep, type PendingSend, type ProgressPayload, type ProgressStep } from './thread.svelte';
import { buildRequest, manuscriptContext, type ChatReply, type Prepared } from './request';
import { codexSection, createCapturedNote, writeProposal } from './writes';

export { ChatThread, type ProgressStep } from './thread.svelte';
export { codexSection } from './writes';

export const LAST_PERSONA_KEY = 'folionest-last-chat-persona';
export const NO_BOOK = 'Open a book project before chatting.';
export const NO_DOCUMENT_TO_LOCATE = 'Open a manuscript document before locating text.';
export const SEND_CANCELED = 'Request canceled. Your message is back in the composer.';

export interface ChatPorts {
  rightPanelOpen(): boolean;
  openRightPanel(): void;
  /** The selected book (the open document's book wins). */
  selectedBook(): { path: string; title: string } | null;
  openDocument(): MarkdownDocument | null;
  preferences(): { showAdvisorToolCallDetail: boolean; showAdvisorRoutingDetail: boolean; showAdvisorPeekPromptButton: boolean; ollamaBaseUrl: string; openAiReasoningEffort: string; openAiVerbosity: string };
  openDocumentAt(book: string, path: string): Promise<boolean>;
  /** Selects body offsets in the open document's surface once drawn. */
  selectInDocument(doc: MarkdownDocument, start: number, end: number): Promise<void>;
  reloadSectionTree(section: string, book: string): Promise<unknown>;
  /** A file the chat wrote: the open document is read again when it is that file. */
  fileWritten(book: string, path: string): Promise<void>;
  openBoardPersona(id: string): void;
  /** A note was added: the notes galleries list it. */
  notesChanged(book: string): void;
}

export interface CapturedSelection {
  text: string;
  wordCount: number;
  documentPath: string;
  documentTitle: string;
  capturedAt: number;
  documentIdentity: string;
}

export class Chat {
  personaId = $state(normalisePersonaId(storage()?.getItem(LAST_PERSONA_KEY)));
  pickerShown = $state(false);
  /** The thread shown. */
  thread = $state.raw(new ChatThread(''));
  composer = $state('');
  status = $state('');
  loading = $state(false);
  expanded = $state.raw<ReadonlySet<string>>(new Set());
  debugText = $state('');
  debugOpen = $state(false);
  peek = $state('');
  private prepared: Prepared | null = null;
  chosenModel = $state<string | null>(null);
  chosenTier = $state<string | null>(null);
  selection = $state<CapturedSelection | null>(null);
  applying = $state('');
  capturing = $state('');

  private loadSeq = 0;
  private loadedKey = '';
  /** Threads not shown whose send is in flight, or ended unseen. */
  private readonly kept = new Map<string, ChatThread>();
  private cleanup: () => void;

  constructor(
    private readonly ports: ChatPorts,
    private readonly board: Board,
    private readonly ai: ManagedAI,
    /** The character chat mode: while it is on, the panel speaks as the character. */
    readonly character: CharacterChat = new CharacterChat({ manuscriptEntries: async () => [], entered: () => {} })
  ) {
    // A new thread whenever the book, persona, document or persona configuration changes.
    this.cleanup = $effect.root(() => {
      $effect(() => {
        void [this.ports.rightPanelOpen(), this.fullKey, this.book, this.personaId];
        untrack(() => this.followPlace());
      });
    });
  }

  stop() {
    this.cleanup();
  }

  /** Shows the thread of the place the writer is at (book, persona, document), loading what it needs. */
  followPlace() {
    if (!this.ports.rightPanelOpen()) return;
    const book = this.book;
    const persona = this.personaId;
    if (book) {
      void this.board.readVariables(book);
      if (!this.board.loaded(book, persona)) void this.board.loadConfig(book, persona).catch(() => {});
    }
    const key = this.fullKey;
    if (key !== this.loadedKey) this.changeThread(key);
  }

  // ---- the shown thread ------------------------------------------------------------

  get messages(): ChatMessage[] {
    return this.thread.messages;
  }
  set messages(value: ChatMessage[]) {
    this.thread.messages = value;
  }
  get sessionId(): string {
    return this.thread.sessionId;
  }
  get previousResponseId(): string {
    return this.thread.previousResponseId;
  }
  set previousResponseId(value: string) {
    this.thread.previousResponseId = value;
  }
  get sending(): boolean {
    return this.thread.sending;
  }
  get progressLabel(): string {
    return this.thread.progressLabel;
  }
  get steps(): ProgressStep[] {
    return this.thread.steps;
  }
  get currentOperation(): string {
    return this.thread.operation;
  }
  set currentOperation(value: string) {
    this.thread.operation = value;
  }

  // ---- where the chat stands ------------------------------------------------------

  get persona() {
    return personaById(this.personaId) ?? personaById('developmental-editor')!;
  }
  get book(): string {
    return this.character.context?.projectPath || this.ports.openDocument()?.projectPath || this.ports.selectedBook()?.path || '';
  }
  get sourceDocumentId(): string {
    if (this.character.context) return this.character.context.dossierPath;
    return this.ports.openDocument()?.relativePath ?? '';
  }
  get configHash(): string {
    const book = this.book;
    return threadConfigHash(this.board.loaded(book, this.personaId)?.hash, this.board.variablesFor(book));
  }
  get threadKey(): string {
    return threadKey(this.book, this.personaId, this.sourceDocumentId);
  }
  private get fullKey(): string {
    return `${this.threadKey}|${this.configHash}|${this.character.context ? 'character' : 'board'}`;
  }

  /** The open document's title as the chat shows and sends it. */
  get documentTitle(): string {
    const doc = this.ports.openDocument();
    if (doc) {
      if (doc.relativePath === 'book.md') return (readFrontMatter(doc.markdown).title ?? '').trim() || 'Book settings';
      const fm = readFrontMatter(doc.markdown);
      if (doc.relativePath.startsWith('codex/')) return (fm.name ?? '').trim() || (fm.title ?? '').trim() || 'Codex entry';
      const kind = isAct(doc.relativePath, doc.markdown) ? 'act' : isChapter(doc.relativePath, doc.markdown) ? 'chapter' : '';
      return documentTitle(doc.relativePath, fm, kind);
    }
    return this.ports.selectedBook() ? 'Current book' : 'No document selected';
  }
  get liveSelection(): CapturedSelection | null {
    if (this.character.active) return null;
    const s = this.selection;
    const doc = this.ports.openDocument();
    return s && doc && s.documentIdentity === `${doc.projectPath}::${doc.relativePath}` ? s : null;
  }
  get headerTitle(): string {
    return this.liveSelection ? `Selection in ${this.documentTitle}` : this.documentTitle;
  }
  get tiers() {
    return chatTierChoices(this.ai.settings).tiers;
  }
  get tier(): 'fast' | 'flex' {
    return chatTier(this.chosenTier, chatTierChoices(this.ai.settings).defaultTier);
  }
  get tierLabel(): string {
    return this.tiers.find((t) => t.id === this.tier)?.label ?? (this.tier === 'flex' ? 'Flex' : 'Fast');
  }
  get model(): string {
    return chatModel(this.chosenModel, this.ai.modelOptionsFor('ai_chat'), this.ai.modelFor('ai_chat'));
  }
  /** The model menu's rows: one pass over the options, made again only when they or the choice change, not on each opening. */
  readonly modelMenu: ModelMenuRow[] = $derived.by(() => {
    const options = this.ai.modelOptionsFor('ai_chat');
    return modelMenuRows(options, chatModel(this.chosenModel, options, this.ai.modelFor('ai_chat')));
  });
  get canClear(): boolean {
    return !this.sending && (this.messages.length > 0 || !!this.sessionId || !!this.previousResponseId || !!this.debugText || !!this.peek);
  }
  get canSend(): boolean {
    return !this.sending && !!this.composer.trim();
  }

  /** Where a reply may be saved as a note, as things stand now. */
  get captureContext(): CaptureContext | undefined {
    if (this.character.active) return undefined;
    const doc = this.ports.openDocument();
    const { id: personaId, name: personaName } = this.persona;
    if (doc) {
      if (!isChapter(doc.relativePath, doc.markdown)) return undefined;
      return { scope: 'chapter', chapterPath: doc.relativePath, chapterTitle: this.documentTitle, personaId, personaName };
    }
    const book = this.ports.selectedBook();
    if (!book) return undefined;
    return { scope: 'book', bookTitle: book.title || 'Book', personaId, personaName };
  }

  // ---- threads ----------------------------------------------------------------------

  private sessionRequest(book: string): SessionRequest {
    return { projectPath: book, personaId: this.personaId, provider: 'openai', model: this.model, personaConfigHash: this.configHash, sourceDocumentId: this.sourceDocumentId || null };
  }

  /** The persona's configuration was saved: its thread is loaded again. */
  reloadThread() {
    if (this.ports.rightPanelOpen() && !this.sending) this.changeThread(this.fullKey);
  }

  /** Shows the thread of `key`: one still held here as it was, else a fresh one loaded from the store. */
  private changeThread(key: string, fresh = false) {
    this.loadedKey = key;
    this.expanded = new Set();
    const held = this.kept.get(key);
    if (held && (held.sending || !fresh)) {
      this.thread = held;
      if (!held.sending) this.kept.delete(key);
      const unseen = held.unseen;
      held.unseen = null;
      if (unseen) {
        this.status = unseen.status;
        this.debugText = unseen.debug;
        if (unseen.composer && !this.composer.trim()) this.composer = unseen.composer;
      }
      return;
    }
    this.kept.delete(key);
    this.thread = new ChatThread(key);
    void this.loadSession();
  }

  /** Loads the shown thread's stored session; an answer that no longer fits is dropped. */
  async loadSession() {
    const book = this.book;
    const seq = ++this.loadSeq;
    if (!book) {
      this.pickerShown = true;
      return;
    }
    const thread = this.thread;
    const key = this.fullKey;
    this.loading = true;
    try {
      const session = await loadStoredSession(this.sessionRequest(book));
      if (seq !== this.loadSeq || key !== this.fullKey || thread !== this.thread) return;
      if (this.peek && thread.messages.length === 0) return;
      if (thread.sending && thread.messages.length > 0) return;
      thread.sessionId = session?.sessionId ?? '';
      thread.previousResponseId = (session?.previousResponseId ?? '').trim();
      thread.messages = (session?.messages ?? []).map((m) => fromStored(m, messageId()));
    } catch (e) {
      if (seq === this.loadSeq) this.status = errorText(e);
    } finally {
      if (seq === this.loadSeq) {
        this.loading = false;
        if (!this.sessionId && this.messages.length === 0) this.pickerShown = true;
      }
    }
  }

  /** Stores a thread under the session it was asked in; `shown` says whether errors may use the status line. */
  private async saveSession(thread: ChatThread, session: SessionRequest, selectionHash: string | null) {
    try {
      const answer = await storeSession(session, thread.previousResponseId, thread.messages, selectionHash);
      if (answer?.sessionId) thread.sessionId = answer.sessionId;
    } catch (e) {
      if (thread === this.thread) this.status = errorText(e);
      else thread.unseen = { status: errorText(e), debug: thread.unseen?.debug ?? '', composer: thread.unseen?.composer ?? '' };
    }
  }

  private saveShown(book: string) {
    return this.saveSession(this.thread, this.sessionRequest(book), this.liveSelection ? contentHash(this.liveSelection.text) : null);
  }

  async clear() {
    if (this.sending) return;
    const book = this.book;
    if (book) {
      try {
        const answer = await clearStoredSession(this.sessionRequest(book));
        this.thread.sessionId = answer?.sessionId ?? '';
      } catch (e) {
        this.status = errorText(e);
        return;
      }
    } else this.thread.sessionId = '';
    this.previousResponseId = '';
    this.messages = [];
    this.expanded = new Set();
    this.selection = null;
    this.debugText = '';
    this.peek = '';
    this.prepared = null;
    this.status = '';
  }

  // ---- persona --------------------------------------------------------------------

  switchPersona(id: string) {
    if (this.sending) return;
    const next = normalisePersonaId(id);
    storage()?.setItem(LAST_PERSONA_KEY, next);
    this.pickerShown = false;
    this.character.exit();
    if (next === this.personaId) return;
    this.personaId = next;
  }

  /** A character chat began: the board conversation is put away and the character's thread loaded. */
  enterCharacterChat(context: CharacterChatContext) {
    this.composer = '';
    this.debugText = '';
    this.closePeek();
    this.expanded = new Set();
    this.pickerShown = false;
    this.status = `Chatting as ${context.characterName} at ${context.storyMomentLabel}`;
    // The thread comes back from the store even when the panel already showed it.
    this.loadedKey = '';
    if (this.ports.rightPanelOpen()) this.changeThread(this.fullKey, true);
  }

  /** "Start discussion": the panel opens on that persona. */
  startDiscussion(id: string) {
    this.switchPersona(id);
    if (!this.ports.rightPanelOpen()) this.ports.openRightPanel();
  }
  discussingWith(id: string): boolean {
    return this.ports.rightPanelOpen() && this.personaId === normalisePersonaId(id);
  }
  togglePicker() {
    this.pickerShown = !this.pickerShown;
  }
  setComposer(text: string) {
    this.composer = text;
  }
  chooseModel(model: string) {
    this.chosenModel = model;
  }
  chooseTier(tier: string) {
    this.chosenTier = tier;
  }
  toggleEvidence(id: string) {
    const next = new Set(this.expanded);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    this.expanded = next;
  }
  setDebugOpen(open: boolean) {
    this.debugOpen = open;
  }

  /** The editor reported a selection in the open document. */
  captureSelection(text: string) {
    const doc = this.ports.openDocument();
    if (!doc || !text.trim()) return;
    this.selection = {
      text,
      wordCount: buildChatContext('', '', '', '', text)?.wordCount ?? 0,
      documentPath: doc.relativePath,
      documentTitle: this.documentTitle,
      capturedAt: Date.now(),
      documentIdentity: `${doc.projectPath}::${doc.relativePath}`
    };
  }

  // ---- requests ---------------------------------------------------------------------

  private prepare(preview: boolean): Prepared | null {
    const content = this.composer.trim();
    if ((!content && !preview) || this.sending) return null;
    const book = this.book;
    if (!book) {
      this.status = NO_BOOK;
      return null;
    }
    return buildRequest({
      book,
      content,
      character: this.character,
      board: this.board,
      personaId: this.personaId,
      model: this.model,
      tier: this.tier,
      previousResponseId: this.previousResponseId,
      messages: this.messages,
      doc: this.ports.openDocument(),
      documentTitle: this.documentTitle,
      selected: this.liveSelection?.text ?? '',
      prefs: this.ports.preferences()
    });
  }

  async send() {
    const prepared = this.prepare(false);
    if (!prepared) return;
    const { book, content, request, context } = prepared;
    // Everything the answer is filed under is taken now: the writer may open another thread meanwhile.
    const thread = this.thread;
    const session = this.sessionRequest(book);
    const captureContext = this.captureContext;
    const characterChat = !!this.character.context;
    const selectionHash = this.liveSelection ? contentHash(this.liveSelection.text) : null;
    const routing = this.ports.preferences().showAdvisorRoutingDetail;
    const op = operationId();
    const user: ChatMessage = { id: messageId(), role: 'user', content };
    const pending: PendingSend = { op, userId: user.id, content, canceled: false };
    const reading = prepared.tier === 'flex' ? 'Reading with Flex...' : 'Reading with Fast...';
    thread.pending = pending;
    thread.operation = op;
    thread.progressLabel = reading;
    thread.steps = routing ? [{ id: `provider-${prepared.tier}`, label: reading, status: 'active' }] : [];
    thread.messages = [...thread.messages, user];
    thread.sending = true;
    this.kept.set(thread.key, thread);
    this.composer = '';
    this.status = '';
    this.debugText = '';
    this.peek = '';
    this.prepared = null;
    this.pickerShown = false;
    // The status line and debug text are the shown thread's; an unseen thread keeps them until shown.
    const report = (status: string, debug: string, composer = '') => {
      if (thread === this.thread) {
        this.status = status;
        this.debugText = debug;
        if (composer) this.composer = composer;
      } else thread.unseen = { status, debug, composer };
    };
    const fail = (message: string, debug: string) => {
      thread.messages = thread.messages.map((m) => (m.id === user.id ? { ...m, status: 'failed' as const } : m));
      report(message, debug, content);
    };
    try {
      const ask = async (tier: string) =>
        invokeCommand<ChatReply>('generate_ai_chat_response', {
          request: { ...request, executionTier: tier, clientOperationId: op, ...(await managedAICommandFields()) }
        });
      let reply = await ask(prepared.tier);
      if (pending.canceled) return;
      let debug = formatDebugRecords(reply?.debug ?? []);
      let retried = false;
      if (shouldRetryOnFast(prepared.tier, !!reply?.ok, reply?.tierRefused)) {
        retried = true;
        setStep(thread, { id: `provider-${prepared.tier}`, label: 'Flex was busy. Retrying with Fast...', status: 'error' });
        setStep(thread, { id: 'provider-fast', label: 'Reading with Fast...', status: 'active' });
        thread.progressLabel = 'Reading with Fast...';
        reply = await ask('fast');
        if (pending.canceled) return;
        debug = `${debug}${RETRY_SEPARATOR}${formatDebugRecords(reply?.debug ?? [])}`;
      }
      if (!reply?.ok) {
        fail(reply?.message || 'Folionest Managed AI request failed.', debug);
        return;
      }
      const trace: EvidenceTrace | undefined = evidenceTrace(reply.evidenceTrace?.toolCalls, manuscriptContext(context));
      const assistant: ChatMessage = {
        id: messageId(),
        role: 'assistant',
        content: reply.content ?? '',
        ...(reply.provider ? { provider: reply.provider } : {}),
        ...(reply.model ? { model: reply.model } : {}),
        ...(reply.provenanceId ? { provenanceId: reply.provenanceId } : {}),
        ...(reply.canonProposals?.length ? { canonProposals: reply.canonProposals } : {}),
        ...(captureContext ? { captureContext } : {}),
        ...(trace ? { evidenceTrace: trace } : {})
      };
      thread.messages = [...thread.messages, assistant];
      // A character's reply is never continued: the board may share the dossier's thread.
      if (!characterChat) thread.previousResponseId = (reply.responseId ?? '').trim() || thread.previousResponseId;
      // The routing note stays in front of the provenance line rather than being overwritten by it.
      const route = !routing ? '' : retried ? 'Flex was temporarily unavailable, so Folionest retried with Fast.' : prepared.tier === 'flex' ? 'Flex request went through.' : '';
      const saved = reply.provenanceId ? `Saved local provenance ${reply.provenanceId}` : (reply.message ?? '');
      report([route, saved].filter(Boolean).join(' '), debug);
      await this.saveSession(thread, session, selectionHash);
    } catch (e) {
      if (!pending.canceled) fail(errorText(e), '');
    } finally {
      if (thread.pending === pending) {
        thread.pending = null;
        thread.sending = false;
        thread.operation = '';
        if (thread === this.thread) this.kept.delete(thread.key);
      }
    }
  }

  /** Gives up waiting for the shown thread's answer: the question goes back to the composer, a late answer is dropped. */
  cancelSend() {
    const thread = this.thread;
    const pending = thread.pending;
    if (!pending) return;
    pending.canceled = true;
    // The back end stops the turn's work too: no more tools, the request on its way cut.
    void invokeCommand('cancel_ai_chat_response', { request: { operationId: pending.op } }).catch(() => {});
    thread.pending = null;
    thread.sending = false;
    thread.operation = '';
    thread.messages = thread.messages.filter((m) => m.id !== pending.userId);
    this.kept.delete(thread.key);
    this.composer = pending.content;
    this.status = SEND_CANCELED;
  }

  /** Progress from the back end for the request in flight. */
  onProgress(payload: unknown) {
    const p = (payload ?? {}) as ProgressPayload;
    if (!p.operationId) return;
    const thread = [this.thread, ...this.kept.values()].find((t) => t.operation === p.operationId);
    if (!thread) return;
    applyProgress(thread, p, this.ports.preferences());
  }

  // ---- Peek Prompt ------------------------------------------------------------------

  async peekPrompt() {
    const prepared = this.prepare(true);
    if (!prepared) return;
    const character = this.character.context;
    let tools: { name: string; description: string }[] = [];
    try {
      // A character chat lists no tools.
      const answer = character ? [] : await invokeCommand<unknown>('preview_ai_chat_tools', { request: prepared.request });
      if (Array.isArray(answer)) tools = answer.map((t) => ({ name: String(t?.name ?? ''), description: String(t?.description ?? '') }));
    } catch {
      // The peek then shows no tool list.
    }
    this.prepared = prepared;
    this.peek = peekText({
      personaName: this.persona.name,
      personaId: this.personaId,
      contextLine: character ? `Story moment: ${character.storyMomentLabel}` : `Context: ${this.headerTitle}`,
      model: this.model,
      tierLabel: this.tierLabel,
      previousResponseId: prepared.previousResponseId,
      summary: transcriptSummary(this.messages),
      characterChat: !!character,
      tools,
      messages: prepared.messages
    });
  }
  closePeek() {
    this.peek = '';
    this.prepared = null;
  }
  async sendFromPeek() {
    this.closePeek();
    await this.send();
  }

  // ---- pins ------------------------------------------------------------------------

  async followPin(text: string) {
    const book = this.book;
    let doc = this.ports.openDocument();
    const source = this.sourceDocumentId;
    if (doc && source && doc.relativePath !== source && book) {
      if (!(await this.ports.openDocumentAt(book, source))) return;
      doc = this.ports.openDocument();
    }
    if (!doc) {
      this.status = NO_DOCUMENT_TO_LOCATE;
      return;
    }
    const { body } = splitFrontMatter(doc.markdown);
    const offset = doc.markdown.length - body.length;
    const found = locateText(doc.markdown, text);
    if (!found || found.start < offset) {
      this.status = `Could not find "${text}" in ${this.documentTitle || doc.relativePath}.`;
      return;
    }
    await this.ports.selectInDocument(doc, found.start - offset, found.end - offset);
    this.captureSelection(doc.markdown.slice(found.start, found.end));
  }

  // ---- proposals -------------------------------------------------------------------

  async applyProposal(messageIdValue: string, index: number) {
    if (this.applying) return;
    const book = this.book;
    const message = this.messages.find((m) => m.id === messageIdValue);
    const proposal = message?.canonProposals?.[index];
    if (!book || !message || !proposal || message.applied?.includes(index)) return;
    this.applying = `${messageIdValue}:${index}`;
    try {
      const path = proposalPath(proposal);
      const refused = await writeProposal(book, proposal);
      if (refused) {
        this.status = refused;
        return;
      }
      await this.ports.fileWritten(book, path);
      const section = codexSection(path);
      if (section) await this.ports.reloadSectionTree(section, book).catch(() => {});
      this.messages = this.messages.map((m) => (m.id === messageIdValue ? { ...m, applied: [...(m.applied ?? []), index] } : m));
      this.status = `${isCreateProposal(proposal) ? 'Created' : 'Applied change to'} ${path}`;
      await this.saveShown(book);
    } catch (e) {
      this.status = errorText(e);
    } finally {
      this.applying = '';
    }
  }

  // ---- captured notes --------------------------------------------------------------

  noteContext(m: ChatMessage): CaptureContext | undefined {
    if (m.role !== 'assistant' || m.status === 'failed') return undefined;
    const ctx = m.captureContext ?? this.captureContext;
    if (!ctx || (ctx.scope === 'chapter' && !ctx.chapterPath)) return undefined;
    return ctx;
  }

  async captureNote(m: ChatMessage) {
    const ctx = this.noteContext(m);
    const book = this.book;
    if (!ctx || !book || this.capturing) return;
    const kind = ctx.scope === 'chapter' ? 'chapter note' : 'manuscript note';
    this.capturing = m.id;
    this.status = ctx.scope === 'chapter' ? 'Creating chapter note...' : 'Creating manuscript note...';
    try {
      const answer = await createCapturedNote(book, ctx, m);
      await Promise.all([this.ports.reloadSectionTree('Manuscript', book), this.ports.reloadSectionTree('Notes', book)].map((p) => p.catch(() => {})));
      await this.ports.openDocumentAt(book, answer.entry.relativePath);
      this.ports.notesChanged(book);
      this.status = `Saved ${kind} ${answer.entry.title}`;
    } catch (e) {
      this.status = errorText(e);
    } finally {
      this.capturing = '';
    }
  }

  openPersonaPage(id: string) {
    this.ports.openBoardPersona(id);
  }
}
