// The codex entry form of every type except characters: its draft, whether it changed, its
// suggestions, and its saving.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import type { CodexEntrySummary } from './checkCodex';
import { createEntryRequest, emptyEntryDraft, entrySnapshot, readEntry, writeEntry, type EntryDraft } from './entry';
import type { Pictures } from './pictures';
import { codexType, type CodexFolder } from './types';

export interface Suggestions {
  categories: string[];
  tags: string[];
  locations: string[];
}

const NO_SUGGESTIONS: Suggestions = { categories: [], tags: [], locations: [] };

/** Trimmed, without empty values or repeats, in the locale's order. */
function tidy(values: string[]): string[] {
  const kept = [...new Set(values.map((v) => v.trim()).filter(Boolean))];
  return kept.sort(new Intl.Collator(undefined, { sensitivity: 'base' }).compare);
}

const hasValue = (list: string[], value: string) => list.some((v) => v.toLocaleLowerCase() === value.toLocaleLowerCase());

export type DraftText = 'name' | 'shortDescription' | 'aliases' | 'categoryInput' | 'tagInput' | 'leadingBody';

export class EntryForm {
  draft = $state<EntryDraft | null>(null);
  saving = $state(false);
  suggestions = $state.raw<Suggestions>(NO_SUGGESTIONS);
  private snapshot = $state('');
  private suggestionLoads = 0;

  get changed(): boolean {
    return !!this.draft && entrySnapshot(this.draft) !== this.snapshot;
  }
  get type() {
    return this.draft ? codexType(this.draft.type) : undefined;
  }

  private fill(draft: EntryDraft) {
    this.draft = draft;
    this.snapshot = entrySnapshot(draft);
  }

  openEmpty(folder: CodexFolder, book: string, name = '') {
    this.fill(emptyEntryDraft(folder, book, name));
  }
  openFrom(doc: MarkdownDocument, folder: CodexFolder) {
    this.fill(readEntry(doc, folder));
  }
  clear() {
    this.draft = null;
    this.snapshot = '';
    this.suggestions = NO_SUGGESTIONS;
  }

  // ---- edits ----------------------------------------------------------------------

  set(field: DraftText, value: string) {
    if (this.draft) this.draft[field] = value;
  }
  setAttribute(key: string, value: string | boolean) {
    if (this.draft) this.draft.attributes[key] = value;
  }
  setSection(index: number, content: string, extra = false) {
    const list = extra ? this.draft?.extraSections : this.draft?.sections;
    if (list?.[index]) list[index].content = content;
  }
  setPictures(pictures: Pictures) {
    if (!this.draft) return;
    this.draft.image = pictures.image;
    this.draft.gallery = pictures.gallery;
  }

  addCategory(value = this.draft?.categoryInput ?? '') {
    const v = value.trim();
    if (!this.draft || !v) return;
    if (!hasValue(this.draft.categories, v)) this.draft.categories.push(v);
    this.draft.categoryInput = '';
  }
  removeCategory(value: string) {
    if (this.draft) this.draft.categories = this.draft.categories.filter((c) => c !== value);
  }
  addTag(value = this.draft?.tagInput ?? '') {
    const v = value.trim();
    if (!this.draft || !v) return;
    if (!hasValue(this.draft.tags, v)) this.draft.tags.push(v);
    this.draft.tagInput = '';
  }
  removeTag(value: string) {
    if (this.draft) this.draft.tags = this.draft.tags.filter((t) => t !== value);
  }

  /** Up to eight of the book's values the entry does not have yet. */
  suggested(kind: 'categories' | 'tags'): string[] {
    const have = this.draft?.[kind] ?? [];
    return this.suggestions[kind].filter((v) => !hasValue(have, v)).slice(0, 8);
  }
  /** The parent choice: the book's location names, other than this entry's own. */
  get parentChoices(): string[] {
    const own = (this.draft?.name ?? '').trim().toLocaleLowerCase();
    return this.suggestions.locations.filter((n) => n.toLocaleLowerCase() !== own);
  }

  async loadSuggestions(book: string) {
    const load = ++this.suggestionLoads;
    this.suggestions = NO_SUGGESTIONS;
    try {
      const all = (await invokeCommand<CodexEntrySummary[]>('list_codex_entries', { request: { projectPath: book } })) ?? [];
      if (load !== this.suggestionLoads) return;
      this.suggestions = {
        categories: tidy(all.flatMap((e) => e.categories ?? [])),
        tags: tidy(all.flatMap((e) => e.tags ?? [])),
        locations: tidy(all.filter((e) => e.entryType === 'location').map((e) => e.name ?? ''))
      };
    } catch {
      // Without suggestions the fields still take typed values.
    }
  }

  // ---- saving -----------------------------------------------------------------------

  /**
   * Creates the entry when it is new, then writes the form's file. Once the back end has made
   * the file the draft edits it, so a failed write is retried on that file and never makes a
   * second entry.
   */
  async save(): Promise<MarkdownDocument> {
    const draft = this.draft!;
    this.saving = true;
    try {
      if (draft.mode === 'create') {
        const answer = await invokeCommand<{ entry: { relativePath: string } }>('create_codex_entry', { request: createEntryRequest(draft) });
        draft.mode = 'edit';
        draft.relativePath = answer.entry.relativePath;
      }
      const answer = await invokeCommand<{ document: MarkdownDocument }>('save_markdown_document', {
        request: { projectPath: draft.projectPath, relativePath: draft.relativePath, markdown: writeEntry(draft) }
      });
      return answer.document;
    } finally {
      this.saving = false;
    }
  }
}
