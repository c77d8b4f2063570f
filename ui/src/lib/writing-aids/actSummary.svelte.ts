// Drafting an act's summary: the act's chapters go to Managed AI and the answer goes into the act
// where the caret was, that place followed through whatever the writer types meanwhile.
import { requestTextResponse } from '../ai/routing';
import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import type { SurfaceApi } from '../document/documents.svelte';
import { draftedMessage, summaryMarkdown, summaryRefusal, withSeparators } from './actSummary';

export interface ActSummaryPorts {
  /** The open document's book and path, and the key that changes when another one opens. */
  openDocument(): { projectPath: string; relativePath: string } | null;
  documentKey(): string;
  surface(): SurfaceApi | null;
  setStatus(message: string): void;
}

interface ActInput {
  actTitle: string;
  chapterCount: number;
  chapterContext: string;
}

export const EDITOR_NOT_READY = 'The editor is not ready yet. Try Draft act summary again.';
export const DOCUMENT_CHANGED = 'The selected document changed before the act summary was ready. Nothing was inserted.';
export const NOT_INSERTED = 'The editor is not ready yet. Nothing was inserted.';
export const SUMMARY_CANCELED = 'Act summary canceled. Nothing was inserted.';

export class ActSummary {
  running = $state(false);
  private controller: AbortController | null = null;

  constructor(private readonly ports: ActSummaryPorts) {}

  /** Stops waiting for the answer; one that comes late is dropped. */
  cancel() {
    if (!this.controller) return;
    this.controller.abort();
    this.controller = null;
    this.running = false;
    this.ports.setStatus(SUMMARY_CANCELED);
  }

  async draft() {
    if (this.running) return;
    const doc = this.ports.openDocument();
    const surface = this.ports.surface();
    if (!doc) return;
    if (!surface) {
      this.ports.setStatus(EDITOR_NOT_READY);
      return;
    }
    const key = this.ports.documentKey();
    const place = surface.trackBodyOffset(surface.getPositionSnapshot().cursorOffset ?? 0);
    this.running = true;
    const controller = new AbortController();
    this.controller = controller;
    const canceled = () => controller.signal.aborted;
    try {
      const input = await invokeCommand<ActInput>('build_act_summary_input_for_manuscript_unit', {
        request: { projectPath: doc.projectPath, relativePath: doc.relativePath }
      });
      const reply = await requestTextResponse({
        feature: 'act_summary',
        projectId: doc.projectPath,
        documentId: doc.relativePath,
        input: { actTitle: input.actTitle, chapterCount: input.chapterCount, chapterContext: input.chapterContext }
      }, controller.signal);
      if (canceled()) return;
      const refusal = summaryRefusal(reply.markdown);
      if (refusal) {
        this.ports.setStatus(refusal);
        return;
      }
      const now = this.ports.surface();
      if (this.ports.documentKey() !== key || !now || now.currentDocumentPath() !== doc.relativePath) {
        this.ports.setStatus(DOCUMENT_CHANGED);
        return;
      }
      const at = place.bodyOffset();
      const text = withSeparators(now.currentBody(), at, summaryMarkdown(reply.markdown));
      if (!now.insertMarkdown(text, at)) {
        this.ports.setStatus(NOT_INSERTED);
        return;
      }
      this.ports.setStatus(draftedMessage(Number(input.chapterCount) || 0, reply.inputTokens, reply.outputTokens));
    } catch (e) {
      if (!canceled()) this.ports.setStatus(errorText(e));
    } finally {
      place.release();
      if (this.controller === controller) {
        this.controller = null;
        this.running = false;
      }
    }
  }
}
