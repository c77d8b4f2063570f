import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import {
  annotationCode,
  cleanAnnotationTypes,
  defaultAnnotationTypes,
  defaultPreferences,
  fontStack,
  preferencesToSave,
  readPreferences,
  typedHex,
  withAnnotationType,
  type EditorPreferences,
  type ProseAnnotationType
} from './preferences';

/**
 * The editor preferences record: loaded at start, saved whole after every change. Only the
 * answer to the latest save is applied, and only while nothing changed since it was sent, so a
 * quick second change is neither shown back as before nor lost.
 */
export class Preferences {
  record = $state<EditorPreferences>(defaultPreferences());
  private changes = 0;
  private saves = 0;
  /** The start's load while it runs: a save waits for it, so it never sends defaults over stored fields. */
  private loading: Promise<void> | null = null;
  /** Fields changed while the load ran; they stand over what it brings. */
  private changedWhileLoading = new Set<keyof EditorPreferences>();

  /** `report` receives every failure's sentence (the status line). */
  constructor(private readonly report: (message: string) => void) {}

  get fontStack() {
    return fontStack(this.record.documentFontFamily);
  }

  load(): Promise<void> {
    this.changedWhileLoading.clear();
    const loading = this.read().finally(() => {
      if (this.loading === loading) this.loading = null;
    });
    this.loading = loading;
    return loading;
  }

  private async read() {
    try {
      const loaded = readPreferences(await invokeCommand('get_editor_preferences', {}));
      for (const field of this.changedWhileLoading) (loaded as unknown as Record<string, unknown>)[field] = this.record[field];
      this.record = loaded;
    } catch (e) {
      this.report(errorText(e));
    } finally {
      this.changedWhileLoading.clear();
    }
  }

  /** Changes fields and saves the record; answers whether the save went through. */
  update(patch: Partial<EditorPreferences>): Promise<boolean> {
    this.change(patch);
    return this.save();
  }

  // ---- annotation codes ---------------------------------------------------

  /** A cell as it is typed: codes and hex values are normalised, other texts kept. Not saved yet. */
  editAnnotation(index: number, field: keyof ProseAnnotationType, value: string) {
    const rows = this.record.proseAnnotationTypes.slice();
    if (!rows[index]) return;
    const kept = field === 'code' ? annotationCode(value) : field === 'hex' ? typedHex(value) : value;
    rows[index] = { ...rows[index], [field]: kept };
    this.change({ proseAnnotationTypes: rows });
  }

  /** A cell was left: the whole list is cleaned and saved. */
  commitAnnotations(): Promise<boolean> {
    return this.update({ proseAnnotationTypes: cleanAnnotationTypes(this.record.proseAnnotationTypes) });
  }

  /** Answers false, changing nothing, when the row would be dropped. */
  async addAnnotation(row: ProseAnnotationType): Promise<boolean> {
    const list = withAnnotationType(this.record.proseAnnotationTypes, row);
    if (!list) return false;
    await this.update({ proseAnnotationTypes: list });
    return true;
  }

  removeAnnotation(index: number): Promise<boolean> {
    const rows = this.record.proseAnnotationTypes.filter((_, i) => i !== index);
    return this.update({ proseAnnotationTypes: cleanAnnotationTypes(rows) });
  }

  resetAnnotations(): Promise<boolean> {
    return this.update({ proseAnnotationTypes: defaultAnnotationTypes() });
  }

  // ---- saving -------------------------------------------------------------

  private change(patch: Partial<EditorPreferences>) {
    this.changes++;
    if (this.loading) for (const field of Object.keys(patch)) this.changedWhileLoading.add(field as keyof EditorPreferences);
    this.record = { ...this.record, ...patch };
  }

  private async save(): Promise<boolean> {
    const save = ++this.saves;
    if (this.loading) await this.loading;
    const changes = this.changes;
    const sent = preferencesToSave($state.snapshot(this.record) as EditorPreferences);
    try {
      const answer = await invokeCommand('save_editor_preferences', { preferences: sent });
      if (save === this.saves && changes === this.changes) this.record = readPreferences(answer);
      return true;
    } catch (e) {
      this.report(errorText(e));
      return false;
    }
  }
}
