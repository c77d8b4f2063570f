import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import type { Documents } from '../document/documents.svelte';
import type { Frame } from '../frame/frame.svelte';
import type { Library } from '../library/library.svelte';
import { unlistedMessage, type UnlistedCounts } from './unlisted';

export const SEARCH_MS = 180;

import type { DocumentSearchResult } from '../common/records';
export type { DocumentSearchResult };

/** The search dialog over the active book's documents. */
export class Search {
  searchOpen = $state(false);
  searchQuery = $state('');
  searchResults = $state<DocumentSearchResult[]>([]);
  searchLoading = $state(false);
  searchMessage = $state('');
  private searchTimer: ReturnType<typeof setTimeout> | undefined;
  private searchSequence = 0;

  constructor(
    private readonly frame: Frame,
    private readonly library: Library,
    private readonly documents: Documents
  ) {}

  openSearch() {
    this.frame.clearStatus();
    this.searchMessage = '';
    this.searchOpen = true;
    void this.documents.flushPendingSave();
  }
  closeSearch() {
    clearTimeout(this.searchTimer);
    this.searchOpen = false;
    this.searchLoading = false;
    this.searchMessage = '';
  }
  setSearchQuery(query: string) {
    this.searchQuery = query;
    if (!this.searchOpen) return;
    clearTimeout(this.searchTimer);
    // An answer for an earlier text is no answer for this one.
    this.searchSequence += 1;
    if (!query.trim() || !this.library.activeBookPath) {
      this.searchResults = [];
      this.searchLoading = false;
      this.searchMessage = '';
      return;
    }
    // Searching from the first key: "No matches found." only once the answer for this text says so.
    this.searchLoading = true;
    this.searchTimer = setTimeout(() => void this.runSearch(), SEARCH_MS);
  }
  private async runSearch() {
    const sequence = ++this.searchSequence;
    this.searchLoading = true;
    this.searchMessage = '';
    try {
      const answer = await invokeCommand<{ results: DocumentSearchResult[] } & UnlistedCounts>('search_project_documents', {
        request: { projectPath: this.library.activeBookPath, query: this.searchQuery.trim(), limit: 100 }
      });
      if (sequence !== this.searchSequence) return;
      this.searchResults = answer?.results ?? [];
      this.searchMessage = unlistedMessage(this.searchResults.length, answer);
    } catch (e) {
      if (sequence !== this.searchSequence) return;
      this.searchResults = [];
      this.searchMessage = errorText(e);
    } finally {
      if (sequence === this.searchSequence) this.searchLoading = false;
    }
  }
  async chooseSearchResult(result: DocumentSearchResult) {
    this.frame.clearStatus();
    if (!(await this.documents.flushPendingSave())) return;
    this.closeSearch();
    const book = this.library.activeBookPath;
    const opened = await this.documents.openDocumentAt(book, result.relativePath);
    const doc = this.documents.openDocument;
    if (!opened || !doc || doc.relativePath !== result.relativePath) return;
    this.frame.showPanel('editor');
    await this.documents.showMatch(doc, result.matchStart, result.matchEnd);
  }
}
