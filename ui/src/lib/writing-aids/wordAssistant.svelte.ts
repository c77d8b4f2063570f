// The Word Assistant pop-over: where it floats, the selection it was opened on, the editor's
// operations on that selection, and the result of its last action.
import { requestTextResponse } from '../ai/routing';
import { errorText } from '../common/text';
import { popoverPlace, type WordAssistantContext } from './context';
import { ACTION_FEATURES, aiResult, copyText, localResult, type WordAction, type WordEntry, type WordResult } from './results';

/** What the editor hands over with the context: its operations on the selection. */
export interface SelectionOperations {
  /** Replaces the selection; false when its text changed since the pop-over opened. */
  replaceSelection?: (text: string) => boolean;
  /** Runs a format command on the selection; false when it does not apply. */
  formatSelection?: (command: string) => boolean;
  /** The selection's end as a body offset. */
  insertOffset: number;
}

/** What the pop-over needs of the rest of the page. */
export interface WordAssistantPorts {
  /** Opened on a new selection: the sections start again from it. */
  opened(context: WordAssistantContext): void;
  /** The open book's folder ('' without one). */
  book(): string;
  copy(text: string): Promise<void>;
}

export const NO_EDITOR_FORMAT = 'The editor is not ready yet. Try the format command again.';
export const FORMAT_REFUSED = 'That format command is not available for the current selection.';
export const NO_SELECTION = 'Select a word or phrase in the editor first.';
export const NO_BOOK = 'AI needs an open book, so local results are shown.';
export const SELECTION_CHANGED = 'Selection changed. Please re-run the word assistant.';
export const WORD_CANCELED = 'Canceled. Choose an action to try again.';
/** Suggestions for one word fit in far less; a longer answer is not shown. */
export const MAX_WORD_ANSWER_CHARS = 50_000;
export const WORD_ANSWER_TOO_LONG = 'The answer that came back was far longer than any list of suggestions, so it is not shown. Showing local results.';

export class WordAssistant {
  context = $state<WordAssistantContext | null>(null);
  x = $state(0);
  y = $state(0);
  result = $state.raw<WordResult | null>(null);
  message = $state('');
  running = $state<WordAction | null>(null);
  private operations: SelectionOperations = { insertOffset: 0 };
  private sequence = 0;
  private controller: AbortController | null = null;

  constructor(private readonly ports: WordAssistantPorts) {}

  get open() {
    return this.context !== null;
  }
  get hasSelection() {
    return !!this.context?.selectedText.trim();
  }
  get insertOffset() {
    return this.operations.insertOffset;
  }

  show(context: WordAssistantContext, operations: SelectionOperations, pointer: { x: number; y: number }, windowSize: { width: number; height: number }) {
    const at = popoverPlace(pointer.x, pointer.y, windowSize.width, windowSize.height);
    this.sequence += 1;
    this.context = context;
    this.operations = operations;
    this.result = null;
    this.message = '';
    this.running = null;
    this.x = at.x;
    this.y = at.y;
    this.ports.opened(context);
  }

  moveTo(x: number, y: number) {
    this.x = x;
    this.y = y;
  }

  /** Stops waiting for the AI: the menu comes back, a late answer is dropped. */
  cancel() {
    if (!this.running) return;
    this.sequence += 1;
    this.controller?.abort();
    this.controller = null;
    this.running = null;
    this.message = WORD_CANCELED;
  }

  close() {
    this.controller?.abort();
    this.controller = null;
    this.sequence += 1;
    this.context = null;
    this.result = null;
    this.running = null;
    this.operations = { insertOffset: 0 };
  }

  /** Back from a result to the menu. */
  back() {
    this.result = null;
    this.message = '';
  }

  format(command: string) {
    const run = this.operations.formatSelection;
    if (!run) this.message = NO_EDITOR_FORMAT;
    else if (!run(command)) this.message = FORMAT_REFUSED;
    else this.close();
  }

  async run(action: WordAction) {
    const context = this.context;
    if (!context || this.running) return;
    const selected = context.selectedText;
    if (!selected.trim()) {
      this.message = NO_SELECTION;
      return;
    }
    const book = this.ports.book();
    if (!book) {
      this.result = localResult(action, selected);
      this.message = NO_BOOK;
      return;
    }
    const seq = ++this.sequence;
    const controller = new AbortController();
    this.controller = controller;
    this.running = action;
    this.message = '';
    try {
      const reply = await requestTextResponse({
        feature: ACTION_FEATURES[action],
        projectId: book,
        ...(context.documentPath ? { documentId: context.documentPath } : {}),
        input: {
          action,
          selectedText: selected,
          documentTitle: context.documentTitle,
          documentPath: context.documentPath,
          sentenceText: context.sentenceText,
          paragraphText: context.paragraphText,
          surroundingText: context.surroundingText
        }
      }, controller.signal);
      if (seq !== this.sequence) return;
      if (reply.markdown.length > MAX_WORD_ANSWER_CHARS) {
        this.result = localResult(action, selected);
        this.message = WORD_ANSWER_TOO_LONG;
        return;
      }
      this.result = aiResult(action, selected, reply.markdown);
    } catch (e) {
      if (seq !== this.sequence) return;
      this.result = localResult(action, selected);
      this.message = `Managed AI was unavailable. Showing local results. ${errorText(e)}`;
    } finally {
      if (seq === this.sequence) {
        this.running = null;
        this.controller = null;
      }
    }
  }

  apply(entry: WordEntry) {
    const replace = this.operations.replaceSelection;
    if (!entry.replacementText) return;
    if (!replace || !replace(entry.replacementText)) this.message = SELECTION_CHANGED;
    else this.close();
  }

  async copy(entry: WordEntry) {
    try {
      await this.ports.copy(copyText(entry));
      this.message = 'Suggestion copied';
    } catch (e) {
      this.message = errorText(e);
    }
  }
}
