// "Draft description from manuscript" on an item's form: the manuscript's evidence about the item
// becomes a proposed short description, kept in the form until the writer saves it.
import { managedAICommandFields } from '../ai/routing';
import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';

export interface ItemDescriptionPorts {
  /** The item open in the form, if the form holds one. */
  item(): { projectPath: string; relativePath: string; name: string; isItem: boolean } | null;
  setDescription(text: string): void;
  setStatus(message: string): void;
  modelFor(feature: string): string;
  /** The writer's reasoning effort and verbosity from the editor preferences. */
  effort(): { reasoningEffort: string; verbosity: string };
}

export const NAME_FIRST = 'Name the item before asking AI for a description.';
export const EMPTY_DESCRIPTION = 'The AI did not return a usable item description.';
export const DESCRIPTION_CANCELED = 'Canceled. The description is as it was.';

export class ItemDescription {
  running = $state(false);
  /** The request in flight; a canceled one's answer no longer counts. */
  private run = 0;

  constructor(private readonly ports: ItemDescriptionPorts) {}

  /** Stops waiting for the description; a late answer is dropped. */
  cancel() {
    if (!this.running) return;
    this.run += 1;
    this.running = false;
    this.ports.setStatus(DESCRIPTION_CANCELED);
  }

  async draft() {
    const item = this.ports.item();
    if (!item?.isItem || this.running) return;
    const name = item.name.trim();
    if (!name) {
      this.ports.setStatus(NAME_FIRST);
      return;
    }
    this.running = true;
    const run = ++this.run;
    const live = () => run === this.run;
    try {
      const answer = await invokeCommand<{ description: string; contextSource: string }>('generate_codex_item_description', {
        request: {
          projectPath: item.projectPath,
          itemName: name,
          ...(item.relativePath ? { itemPath: item.relativePath } : {}),
          model: this.ports.modelFor('codex_item_description'),
          ...this.ports.effort(),
          ...(await managedAICommandFields())
        }
      });
      if (!live()) return;
      // The form may have moved on to another entry meanwhile.
      const now = this.ports.item();
      if (!now || now.projectPath !== item.projectPath || now.relativePath !== item.relativePath) return;
      // An empty answer is a failure: the form keeps what the writer had.
      if (!answer?.description?.trim()) {
        this.ports.setStatus(EMPTY_DESCRIPTION);
        return;
      }
      this.ports.setDescription(answer.description);
      this.ports.setStatus(`Drafted item description from ${answer.contextSource}.`);
    } catch (e) {
      if (live()) this.ports.setStatus(errorText(e));
    } finally {
      if (live()) this.running = false;
    }
  }
}
