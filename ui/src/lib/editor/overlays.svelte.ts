// The surface's two pop-overs and what they change in the text: the annotation composer (opened
// by "@" over a selection) and the image pop-over (opened by pressing a picture).
import { NodeSelection, Selection, type Transaction } from 'prosemirror-state';
import type { EditorView } from 'prosemirror-view';
import type { Node as PMNode } from 'prosemirror-model';
import { normalisePictureRef, pictureAlignment, pictureLayout, type ImageLayout } from '../document/pictures';
import type { AnnotationDraft, ImageLayoutInput, LayoutFields, ProseAnnotationType } from '../annotations/codes';
import { selectionAnchors, type SelectionAnchors } from '../annotations/anchors';
import { plainTextOf, posToPlain } from './offsets';

export interface OverlayHost {
  view(): EditorView | null;
  body(): string;
  documentPath(): string;
  imageLayouts(): ImageLayout[];
  onCreateAnnotation?: (draft: AnnotationDraft) => Promise<string | null>;
  onUpdateImageLayout?: (layout: ImageLayoutInput) => Promise<string | null>;
  onReplaceImage?: (src: string, alt: string) => void;
  onDeleteImageLayout?: (src: string) => Promise<string | null>;
}

export interface ComposerState {
  x: number;
  y: number;
  anchors: SelectionAnchors;
  /** Keys that reached the text before the composer's field took the focus: the field starts with them. */
  typed: string;
}

export class Overlays {
  composer = $state<ComposerState | null>(null);
  imagePopover = $state<{ x: number; y: number; fields: LayoutFields; src: string; key: number } | null>(null);
  // The picture the pop-over was opened on; kept after it closes for a replace through the picker.
  private picture: { pos: number; src: string } | null = null;
  private popoverKey = 0;
  private removing = false;
  // The composer's field, once mounted, takes keys sent its way directly.
  private composerInput: ((text: string) => void) | null = null;

  constructor(private readonly host: OverlayHost) {}

  // ---- the annotation composer ----------------------------------------------

  /** Opens the composer for the selection; false when its anchors cannot be found. */
  openComposer(): boolean {
    const view = this.host.view();
    if (!view) return false;
    const { from, to } = view.state.selection;
    const snapshot = view.state.doc.textBetween(from, to, '\n');
    const pt = plainTextOf(view.state.doc);
    const anchors = selectionAnchors(this.host.body(), pt.text, posToPlain(pt, from), snapshot);
    if (!anchors) return false;
    // The end of the selection's last character (a place after it may lie on the next line).
    const end = view.coordsAtPos(to, -1);
    this.imagePopover = null;
    this.composer = {
      x: Math.min(window.innerWidth - 280, Math.max(12, end.right + 8)),
      y: Math.min(window.innerHeight - 132, Math.max(12, end.top - 8)),
      anchors,
      typed: ''
    };
    return true;
  }

  /** A key typed while the composer is open but its field does not have the focus yet. */
  typeIntoComposer(text: string) {
    if (!this.composer) return;
    if (this.composerInput) this.composerInput(text);
    else this.composer.typed += text;
  }

  /** The mounted composer's field: keys sent to the composer go there from now on. */
  bindComposerInput(input: ((text: string) => void) | null) {
    this.composerInput = input;
  }

  closeComposer(refocus: boolean) {
    this.composer = null;
    this.composerInput = null;
    if (refocus) this.host.view()?.focus();
  }

  async saveComposer(type: ProseAnnotationType, comment: string): Promise<string | null> {
    const open = this.composer;
    if (!open || !this.host.onCreateAnnotation) return null;
    const failure = await this.host.onCreateAnnotation({ mark: type.code, label: type.meaning, comment, ...open.anchors });
    if (!failure && this.composer === open) {
      this.closeComposer(true);
      // The caret after the annotated words: the new highlight shows instead of the selection.
      const view = this.host.view();
      if (view && !view.state.selection.empty) view.dispatch(view.state.tr.setSelection(Selection.near(view.state.selection.$to)));
    }
    return failure;
  }

  // ---- the image pop-over -----------------------------------------------------

  /** A press on a picture: it is selected and its layout controls open beside it. */
  pressPicture(pos: number, node: PMNode, figure: HTMLElement) {
    const view = this.host.view();
    if (!view) return;
    view.dispatch(view.state.tr.setSelection(NodeSelection.create(view.state.doc, pos)));
    const embed = node.type.name === 'embed';
    const src = normalisePictureRef(String(embed ? node.attrs.target : node.attrs.src ?? ''));
    const layout = pictureLayout(this.host.imageLayouts(), this.host.documentPath(), src) as Partial<ImageLayout>;
    const box = figure.getBoundingClientRect();
    const w = Math.min(324, window.innerWidth - 24);
    const h = Math.min(420, window.innerHeight - 24);
    this.picture = { pos, src };
    this.composer = null;
    this.imagePopover = {
      x: Math.max(12, Math.min(box.right + 10, window.innerWidth - 12 - w)),
      y: Math.max(12, Math.min(box.top - 8, window.innerHeight - 12 - h)),
      src,
      key: ++this.popoverKey,
      fields: {
        sizePreset: layout.sizePreset ?? 'full',
        alignment: pictureAlignment(layout as ImageLayout),
        caption: String(layout.caption ?? ''),
        imageAlt: layout.imageAlt || (embed ? '' : String(node.attrs.alt ?? ''))
      }
    };
  }

  /** Closes the image pop-over; the text takes the focus back once the key that closed it is done. */
  closeImagePopover(refocus: boolean) {
    this.imagePopover = null;
    if (!refocus) return;
    // Escape's keypress (WebKitGTK sends one) still lands on the field, not on the picture.
    setTimeout(() => this.host.view()?.focus(), 0);
  }

  /** The picture's place follows the edits (its own alt text rewrites it in place); a deleted picture closes its pop-over. */
  mapPicture(tr: Transaction) {
    if (!this.picture) return;
    const pos = tr.mapping.map(this.picture.pos, -1);
    const node = tr.doc.nodeAt(pos);
    if (node && (node.type.name === 'image' || node.type.name === 'embed')) this.picture = { ...this.picture, pos };
    else {
      this.picture = null;
      // A removal from the pop-over closes it once its layout is gone too.
      if (!this.removing) this.imagePopover = null;
    }
  }

  pictureNode(): PMNode | null {
    const view = this.host.view();
    if (!view || !this.picture) return null;
    const node = view.state.doc.nodeAt(this.picture.pos);
    return node && (node.type.name === 'image' || node.type.name === 'embed') ? node : null;
  }

  writeAlt(alt: string) {
    const node = this.pictureNode();
    const view = this.host.view();
    if (!node || node.type.name !== 'image' || !view || !this.picture) return;
    view.dispatch(view.state.tr.setNodeMarkup(this.picture.pos, undefined, { ...node.attrs, alt: alt || null }));
  }

  async saveImageLayout(fields: LayoutFields): Promise<string | null> {
    const src = this.imagePopover?.src ?? this.picture?.src;
    if (!src || !this.host.onUpdateImageLayout) return null;
    return this.host.onUpdateImageLayout({ imageSrc: src, imageAlt: fields.imageAlt, sizePreset: fields.sizePreset, alignment: fields.alignment, caption: fields.caption });
  }

  replaceImage() {
    const src = this.imagePopover?.src ?? '';
    const alt = this.pictureNode()?.attrs.alt ?? '';
    this.imagePopover = null;
    this.host.onReplaceImage?.(src, String(alt ?? ''));
  }

  async removeImage(): Promise<string | null> {
    const src = this.imagePopover?.src ?? this.picture?.src ?? '';
    this.removing = true;
    try {
      if (!this.removeSelectedImage()) return 'The image could not be removed.';
    } finally {
      this.removing = false;
    }
    const failure = (await this.host.onDeleteImageLayout?.(src)) ?? null;
    if (!failure) this.imagePopover = null;
    return failure;
  }

  /** Sets the picture chosen through the image pop-over to a new source and alt text. */
  replaceSelectedImage(src: string, alt: string): boolean {
    const node = this.pictureNode();
    const view = this.host.view();
    if (!node || !view || !this.picture) return false;
    const attrs = node.type.name === 'embed' ? { ...node.attrs, target: src } : { ...node.attrs, src, alt: alt || null };
    view.dispatch(view.state.tr.setNodeMarkup(this.picture.pos, undefined, attrs));
    this.picture = { ...this.picture, src: normalisePictureRef(src) };
    return true;
  }

  /** Deletes the picture chosen through the image pop-over from the text. */
  removeSelectedImage(): boolean {
    const node = this.pictureNode();
    const view = this.host.view();
    if (!node || !view || !this.picture) return false;
    const at = this.picture.pos;
    const place = view.state.doc.resolve(at);
    // A picture alone in its paragraph takes the paragraph with it.
    const whole = place.depth > 0 && place.parent.type.name === 'paragraph' && place.parent.childCount === 1;
    view.dispatch(whole ? view.state.tr.delete(place.before(), place.after()) : view.state.tr.delete(at, at + node.nodeSize));
    this.picture = null;
    return true;
  }

  /** Any click outside a picture and the pop-overs closes them. */
  closeAll() {
    if (this.composer) this.closeComposer(false);
    this.imagePopover = null;
  }
}
