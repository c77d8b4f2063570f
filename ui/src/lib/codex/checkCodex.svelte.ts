// The Check Codex section of the Word Assistant: its query, its search and its matches.
import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import { cleanSelection, createButtons, guessType, isExactMatch, orderMatches, type CodexEntrySummary } from './checkCodex';

export class CheckCodex {
  unfolded = $state(false);
  query = $state('');
  results = $state.raw<CodexEntrySummary[]>([]);
  loading = $state(false);
  searched = $state(false);
  /** The pop-over's status line. */
  status = $state('');
  /** The cleaned selection and the sentence around it: what the create buttons offer. */
  selection = $state('');
  private sentence = '';
  private sequence = 0;

  /** A new selection: folded, its cleaned text as the query, nothing found yet. */
  reset(selectedText: string, sentence: string) {
    this.sequence += 1;
    this.selection = cleanSelection(selectedText);
    this.sentence = sentence;
    this.query = this.selection;
    this.results = [];
    this.loading = false;
    this.searched = false;
    this.status = '';
    this.unfolded = false;
  }

  toggle(book: string) {
    this.unfolded = !this.unfolded;
    if (this.unfolded && !this.searched) void this.search(book);
  }

  setQuery(query: string, book: string) {
    this.query = query;
    void this.search(book);
  }

  async search(book: string) {
    const sequence = ++this.sequence;
    const query = cleanSelection(this.query);
    this.status = '';
    if (!query) {
      this.results = [];
      this.loading = false;
      this.searched = true;
      return;
    }
    this.loading = true;
    try {
      const found = (await invokeCommand<CodexEntrySummary[]>('list_codex_entries', { request: { projectPath: book, query } })) ?? [];
      if (sequence !== this.sequence) return;
      this.results = found;
    } catch (e) {
      if (sequence !== this.sequence) return;
      this.results = [];
      this.status = errorText(e);
    } finally {
      if (sequence === this.sequence) {
        this.loading = false;
        this.searched = true;
      }
    }
  }

  get shown(): CodexEntrySummary[] {
    return orderMatches(this.results, this.query);
  }
  get noMatch(): boolean {
    return !!cleanSelection(this.query) && !this.loading && this.searched && this.results.length === 0;
  }
  get buttons() {
    if (!this.selection || this.results.some((r) => isExactMatch(r, this.query))) return [];
    return createButtons(guessType(this.selection, this.sentence));
  }
}
