// Pictures of the text: Markdown images and "![[...]]" embeds, drawn as figures that try each
// address in turn and take their size, alignment and caption from the document's stored layouts.
import type { Node as PMNode } from 'prosemirror-model';
import type { NodeView } from 'prosemirror-view';
import { pictureAlignment, pictureCandidates, pictureLayout, pictureWidth, type ImageLayout } from '../document/pictures';
import { fileSourceUrl } from '../common/bridge';

/** What a figure reads of the surface, each time it is drawn. */
export interface PictureHost {
  projectPath(): string;
  documentPath(): string;
  assetUrls(): Record<string, string>;
  imageLayouts(): ImageLayout[];
  /** A primary press on the figure of the node at `pos`. */
  press(pos: number, node: PMNode, figure: HTMLElement): void;
}

/** The surface's figures: `redraw` draws them all again (new addresses or layouts). */
export class Pictures {
  private readonly draws = new Set<() => void>();
  constructor(private readonly host: PictureHost) {}

  redraw() {
    for (const draw of this.draws) draw();
  }

  view(node: PMNode, getPos: () => number | undefined): NodeView {
    const host = this.host;
    const embed = node.type.name === 'embed';
    const source = String(embed ? node.attrs.target : node.attrs.src ?? '');
    const alt = embed ? '' : String(node.attrs.alt ?? '');
    const figure = document.createElement('span');
    figure.className = 'surface-figure';
    figure.contentEditable = 'false';
    figure.setAttribute('role', 'figure');
    const caption = document.createElement('span');
    caption.className = 'surface-caption';
    let loaded = '';

    const missing = () => {
      const note = document.createElement('span');
      note.className = 'surface-missing';
      note.textContent = `Missing image asset: ${source.trim() || alt || 'unknown image'}`;
      figure.replaceChildren(note);
    };
    const load = (candidates: string[]) => {
      figure.replaceChildren();
      if (candidates.length === 0) return missing();
      const img = document.createElement('img');
      img.alt = alt;
      if (!embed && node.attrs.title) img.title = node.attrs.title;
      let next = 0;
      img.onerror = () => {
        if (next < candidates.length) img.src = candidates[next++];
        else missing();
      };
      img.src = candidates[next++];
      figure.append(img, caption);
    };
    const draw = () => {
      const candidates = pictureCandidates(source, host.projectPath(), host.documentPath(), host.assetUrls(), fileSourceUrl);
      // New layouts alone restyle the figure; the picture is loaded again only for new addresses.
      const key = candidates.join('\n');
      if (key !== loaded) {
        loaded = key;
        load(candidates);
      }
      const layout = pictureLayout(host.imageLayouts(), host.documentPath(), source);
      const width = Math.min(100, pictureWidth(layout));
      const align = pictureAlignment(layout);
      figure.dataset.size = layout.sizePreset;
      figure.dataset.align = align;
      // An inline box placed by its left margin: the editor's caret line after it stays on its row.
      figure.style.width = `${width}%`;
      figure.style.marginLeft = `${align === 'left' ? 0 : align === 'right' ? 100 - width : (100 - width) / 2}%`;
      const text = String(layout.caption ?? '').trim();
      caption.textContent = text;
      caption.hidden = !text;
    };
    draw();
    this.draws.add(draw);
    // A primary press selects the picture and opens its layout controls.
    figure.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      const pos = getPos();
      if (pos === undefined) return;
      e.preventDefault();
      host.press(pos, node, figure);
    });
    return {
      dom: figure,
      ignoreMutation: () => true,
      stopEvent: () => false,
      destroy: () => this.draws.delete(draw)
    };
  }
}
