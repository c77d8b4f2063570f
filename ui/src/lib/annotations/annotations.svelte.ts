// The open document's prose annotations and the pop-over that edits one of them.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { errorText } from '../common/text';
import type { Documents } from '../document/documents.svelte';
import type { Frame } from '../frame/frame.svelte';
import type { Manuscript } from '../manuscript/manuscript.svelte';
import type { AnnotationDraft, ProseAnnotation } from './codes';

export interface AnnotationPopover {
  annotation: ProseAnnotation;
  x: number;
  y: number;
  note: string;
  status: string;
  saving: boolean;
}

/** The pop-over's box at a point, kept 12 px inside the window. */
export function popoverPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  const w = Math.min(456, width - 24);
  const h = Math.min(520, height - 24);
  return { x: Math.max(12, Math.min(x, width - 12 - w)), y: Math.max(12, Math.min(y, height - 12 - h)) };
}

const windowSize = () => (typeof window === 'undefined' ? { width: 1280, height: 820 } : { width: window.innerWidth, height: window.innerHeight });

export class Annotations {
  /** The annotations of the open document. */
  list = $state.raw<ProseAnnotation[]>([]);
  popover = $state<AnnotationPopover | null>(null);

  constructor(
    private readonly frame: Frame,
    private readonly manuscript: Manuscript,
    private readonly documents: Documents
  ) {}

  clear() {
    this.list = [];
    this.popover = null;
  }

  async load(book: string, doc: MarkdownDocument) {
    const key = this.documents.documentKey(doc);
    try {
      const list = await invokeCommand<ProseAnnotation[]>('list_prose_annotations', { request: { projectPath: book, documentPath: doc.relativePath } });
      if (this.documents.documentKey() === key) this.list = Array.isArray(list) ? list : [];
    } catch {
      // Without the list the text shows no highlights; the badge still counts them.
    }
  }

  /** The composer's annotation: stored against the saved text, put into the list. The failure's sentence, or null. */
  async create(draft: AnnotationDraft): Promise<string | null> {
    const doc = this.documents.openDocument;
    if (!doc) return 'Open a document first.';
    const key = this.documents.documentKey(doc);
    // The anchors count in the text on screen: the file gets it first.
    if (!(await this.documents.flushPendingSave())) return this.frame.statusMessage || 'The document could not be saved.';
    try {
      const created = await invokeCommand<ProseAnnotation>('create_prose_annotation', {
        request: { projectPath: doc.projectPath, documentPath: doc.relativePath, ...draft }
      });
      if (this.documents.documentKey() === key) this.list = [...this.list.filter((a) => a.id !== created.id), created];
      void this.manuscript.refreshAnnotationCounts(doc.projectPath);
      return null;
    } catch (e) {
      return errorText(e);
    }
  }

  // ---- the pop-over ----------------------------------------------------------

  /** Opens (or moves) the pop-over for an annotation of the open document. */
  openPopover(id: string, x: number, y: number, pointed = false) {
    const annotation = this.list.find((a) => a.id === id);
    if (!annotation) return;
    const current = this.popover;
    // Pointing at another highlight does not throw away a note being written.
    if (pointed && current && current.annotation.id !== id && (current.saving || current.note !== current.annotation.comment)) return;
    if (pointed && current?.annotation.id === id) return;
    const at = popoverPlace(x, y, windowSize().width, windowSize().height);
    if (current && current.annotation.id === id) {
      current.x = at.x;
      current.y = at.y;
      return;
    }
    this.popover = { annotation, ...at, note: annotation.comment ?? '', status: '', saving: false };
  }

  closePopover(): boolean {
    if (!this.popover) return false;
    this.popover = null;
    return true;
  }

  moveTo(x: number, y: number) {
    if (!this.popover) return;
    const at = popoverPlace(x, y, windowSize().width, windowSize().height);
    this.popover.x = at.x;
    this.popover.y = at.y;
  }

  setNote(note: string) {
    if (this.popover) this.popover.note = note;
  }

  async save() {
    const pop = this.popover;
    const doc = this.documents.openDocument;
    if (!pop || !doc || pop.saving || pop.note === pop.annotation.comment) return;
    pop.saving = true;
    pop.status = '';
    try {
      const saved = await invokeCommand<ProseAnnotation>('update_prose_annotation', {
        request: { projectPath: doc.projectPath, annotationId: pop.annotation.id, comment: pop.note }
      });
      this.list = this.list.map((a) => (a.id === saved.id ? saved : a));
      if (this.popover === pop) {
        pop.annotation = saved;
        pop.note = saved.comment ?? '';
        pop.status = 'Saved';
      }
      void this.manuscript.refreshAnnotationCounts(doc.projectPath);
    } catch (e) {
      if (this.popover === pop) pop.status = errorText(e);
    } finally {
      pop.saving = false;
    }
  }

  async remove() {
    const pop = this.popover;
    const doc = this.documents.openDocument;
    if (!pop || !doc) return;
    try {
      await invokeCommand('delete_prose_annotation', { request: { projectPath: doc.projectPath, annotationId: pop.annotation.id } });
      this.list = this.list.filter((a) => a.id !== pop.annotation.id);
      if (this.popover === pop) this.popover = null;
      void this.manuscript.refreshAnnotationCounts(doc.projectPath);
    } catch (e) {
      this.frame.setStatus(errorText(e));
    }
  }
}
