// The Research Desk feature: the desk in the centre and its section in the book sidebar.
import type { Documents } from '../document/documents.svelte';
import type { Frame } from '../frame/frame.svelte';
import type { Library } from '../library/library.svelte';
import type { Manuscript } from '../manuscript/manuscript.svelte';
import { ResearchDesk, type DeskTarget } from './desk.svelte';
import { ResearchSidebar } from './sidebar.svelte';

export const RESEARCH_SECTION = 'Research Desk';

export class Research {
  readonly desk: ResearchDesk;
  readonly sidebar: ResearchSidebar;

  constructor(
    private readonly frame: Frame,
    private readonly library: Library,
    private readonly manuscript: Manuscript,
    private readonly documents: Documents
  ) {
    // Every change the desk makes shows in the section's list too.
    this.desk = new ResearchDesk((book) => void this.sidebar.load(book));
    this.sidebar = new ResearchSidebar({
      native: frame.native,
      setStatus: (message) => frame.setStatus(message),
      openDesk: (book, target) => {
        // The row the writer made or chose shows in the section.
        manuscript.expandSection(RESEARCH_SECTION);
        return this.showDesk(book, target);
      }
    });
  }

  /** The section's list, when it unfolds; its length for the timing record. */
  async loadSection(book: string): Promise<number> {
    return (await this.sidebar.load(book))?.length ?? 0;
  }

  /** The desk in the centre; the open document (not the book file) is what "Current document" links. */
  async showDesk(book: string, target: DeskTarget = {}) {
    if (!(await this.documents.flushPendingSave())) return;
    this.library.activateBook(book);
    this.manuscript.selectSection(RESEARCH_SECTION);
    this.frame.showPanel('research-desk');
    const doc = this.documents.openDocument;
    const selectedDocument =
      doc && doc.projectPath === book && doc.relativePath !== 'book.md' ? { relativePath: doc.relativePath, title: doc.title } : null;
    this.desk.open({ projectPath: book, projectId: book, selectedDocument, browserMode: !this.frame.native }, target);
  }
}
