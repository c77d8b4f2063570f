// The Book Covers tab: the book's covers read from the book file's section, the one being
// designed, its generations, uploads and downloads, and the two AI helpers.
import { fileSourceUrl, invokeCommand, openPathDialog, revealInFileManager } from '../common/bridge';
import { errorText } from '../common/text';
import type { BookSummaryForm } from '../book/summary';
import { findLook } from '../images/looks';
import {
  coverImagePaths,
  coverGeometry,
  defaultCover,
  deletableAssets,
  differsFromDefault,
  filledIn,
  selectedVersion,
  text,
  withDeskImage,
  withFlatImage,
  withSelectedImages,
  type Cover,
  type CoverText
} from './cover';
import { allowedChoiceFields, withStyleDefaults, type StyleDefaults } from './helpers';
import { audienceMarketFeel, deskCoverPrompt, deskOptionsSnapshot, flatCoverPrompt, flatPromptSnapshot } from './prompts';
import { readCovers, writeCovers } from './section';

export type CoverView = 'flat' | 'desk';
export type CoverJob = 'flat' | 'desk' | 'upload' | 'download' | 'style' | 'front' | 'delete';

/** What the tab asks of the book panel and the AI routing. */
export interface CoverPorts {
  form(): BookSummaryForm | null;
  projectPath(): string;
  setCoversText(text: string | null): void;
  /** The book panel's save of the whole book file; true when it was written. */
  save(): Promise<boolean>;
  /** The address a picture of the book file loads from, when the book file's lookup knows it. */
  knownUrl(ref: string): string;
  model(feature: string): string;
  commandFields(): Promise<{ aiGatewayUrl: string; aiAccessToken: string }>;
  now(): string;
}

interface CoverImageAnswer {
  relativePath: string;
  resolvedPath: string;
  prompt?: string;
  size?: string;
  provenanceId?: string;
}

export const COVER_IMAGE_FILTERS = [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }];

export const COVER_JOB_CANCELED = 'Canceled. The cover is as it was.';

export class BookCovers {
  covers = $state<Cover[]>([defaultCover(1)]);
  index = $state(0);
  view = $state<CoverView>('flat');
  running = $state<Partial<Record<CoverJob, boolean>>>({});
  message = $state('');
  error = $state('');
  urls = $state.raw<Record<string, string>>({});
  reviewOpen = $state(false);
  deleting = $state<number | null>(null);
  showGuides = $state(false);
  private readText: string | null = null;
  private book = '';

  constructor(private readonly ports: CoverPorts) {}

  get cover(): Cover {
    return this.covers[Math.min(this.index, this.covers.length - 1)] ?? defaultCover(1);
  }

  busy(job: CoverJob): boolean {
    return !!this.running[job];
  }

  /** The covers of a freshly shown book file; the selected one kept where it still exists. */
  load(projectPath: string, coversText: string | null) {
    const sameBook = projectPath === this.book;
    this.book = projectPath;
    this.readText = coversText;
    // The tab's own save comes back as the text it wrote: the covers stay as they are.
    if (!sameBook || (coversText ?? '') !== writeCovers(this.covers)) this.covers = readCovers(coversText);
    this.index = sameBook ? Math.min(this.index, this.covers.length - 1) : 0;
    if (!sameBook) {
      this.view = 'flat';
      this.urls = {};
      this.message = '';
      this.error = '';
    }
    if (!this.cover.generatedCover) this.view = 'flat';
    void this.resolveImages();
  }

  /** Looks up where the covers' pictures live that the page has no address for yet. */
  private async resolveImages() {
    const book = this.book;
    const refs = [...new Set(this.covers.flatMap(coverImagePaths))].filter((r) => !this.urls[r] && !this.ports.knownUrl(r));
    if (!book || refs.length === 0) return;
    const answers = await Promise.allSettled(
      refs.map((assetRef) => invokeCommand<{ resolvedPath?: string | null }>('resolve_asset', { projectPath: book, documentPath: 'book.md', assetRef }))
    );
    if (!this.current(book)) return;
    const found: Record<string, string> = {};
    answers.forEach((a, i) => {
      if (a.status === 'fulfilled' && a.value?.resolvedPath) found[refs[i]] = fileSourceUrl(a.value.resolvedPath);
    });
    if (Object.keys(found).length) this.urls = { ...this.urls, ...found };
  }

  /** The address a cover picture shows from: one just made, else the book file's lookup. */
  url(ref: string): string {
    const r = ref.trim();
    if (!r) return '';
    if (/^(https?:|data:|blob:|asset:)/i.test(r)) return r;
    return this.urls[r] ?? this.ports.knownUrl(r);
  }

  // ---- edits ---------------------------------------------------------------------------

  /** The covers changed: the book file's section is written anew (and saved with the panel). */
  private commit(covers: Cover[]) {
    this.covers = covers;
    const untouched = this.readText === null && covers.length === 1 && !differsFromDefault(covers[0]);
    this.ports.setCoversText(untouched ? null : writeCovers(covers));
  }

  private replace(cover: Cover, at = this.index) {
    this.commit(this.covers.map((c, i) => (i === at ? cover : c)));
  }

  setField(field: CoverText, value: string) {
    this.replace({ ...this.cover, [field]: value });
  }

  setTrimPreset(width: number, height: number) {
    this.replace({ ...this.cover, trimWidthIn: text(width), trimHeightIn: text(height) });
  }

  select(index: number) {
    if (index < 0 || index >= this.covers.length) return;
    this.index = index;
    this.view = 'flat';
  }

  setView(view: CoverView) {
    if (view === 'desk' && !this.cover.generatedCover) return;
    this.view = view;
  }

  selectVersion(id: string) {
    this.replace(withSelectedImages({ ...this.cover, selectedGeneratedCoverVersionId: id }));
    void this.save();
  }

  toggleGuides() {
    this.showGuides = !this.showGuides;
  }

  async newCover() {
    const covers = [...this.covers, defaultCover(this.covers.length + 1)];
    this.index = covers.length - 1;
    this.view = 'flat';
    this.commit(covers);
    await this.save();
  }

  // ---- running jobs ----------------------------------------------------------------------

  /** Each job's current run: a canceled run's late answer no longer counts. */
  private runs: Partial<Record<CoverJob, number>> = {};

  /** `work` gets `live`, false once the run was canceled: it then changes nothing. */
  private async run(job: CoverJob, work: (live: () => boolean) => Promise<void>) {
    if (this.running[job]) return;
    const run = (this.runs[job] ?? 0) + 1;
    this.runs[job] = run;
    const live = () => this.runs[job] === run;
    this.running = { ...this.running, [job]: true };
    this.error = '';
    this.message = '';
    try {
      await work(live);
    } catch (e) {
      if (live()) this.error = errorText(e);
    } finally {
      if (live()) this.running = { ...this.running, [job]: false };
    }
  }

  /** Runs `job` on the shown book's form and cover; nothing without a form. */
  private runOnCover(job: CoverJob, work: (form: BookSummaryForm, book: string, at: number, cover: Cover, live: () => boolean) => Promise<void>) {
    return this.run(job, async (live) => {
      const form = this.ports.form();
      const book = this.ports.projectPath();
      if (form && book) await work(form, book, this.index, this.cover, live);
    });
  }

  /** The back end's name for each picture generation in flight, which its Cancel names. */
  private pictureOperations: Partial<Record<'flat' | 'desk', string>> = {};

  /** Stops waiting for an AI job: the cover stays as it is and a late answer is dropped. */
  cancel(job: 'flat' | 'desk' | 'style' | 'front') {
    if (!this.running[job]) return;
    const operationId = job === 'flat' || job === 'desk' ? this.pictureOperations[job] : undefined;
    // The picture may still arrive: the back end then writes none of it.
    if (operationId) void invokeCommand('cancel_openai_image', { request: { operationId } }).catch(() => {});
    this.runs[job] = (this.runs[job] ?? 0) + 1;
    this.running = { ...this.running, [job]: false };
    this.error = '';
    this.message = COVER_JOB_CANCELED;
  }

  /** What both picture generations send about the book and the cover's measures. */
  private async pictureRequest(job: 'flat' | 'desk', form: BookSummaryForm, book: string, cover: Cover, prompt: string, feature: string) {
    const operationId = `cover-${job}-${Date.now().toString(36)}-${this.runs[job] ?? 0}`;
    this.pictureOperations[job] = operationId;
    return {
      operationId,
      projectPath: book,
      bookPath: 'book.md',
      bookTitle: form.title,
      authorName: form.authorName,
      finalPrompt: prompt,
      ...this.measures(cover),
      model: this.ports.model(feature),
      ...(await this.ports.commandFields())
    };
  }

  private async save(): Promise<boolean> {
    return this.ports.save();
  }

  private current(book: string) {
    return this.book === book;
  }

  private measures(cover: Cover) {
    const g = coverGeometry(cover);
    return {
      trimWidthIn: text(g.trimWidth),
      trimHeightIn: text(g.trimHeight),
      spineWidthIn: text(g.spineWidth),
      fullCoverWidthIn: text(g.fullWidth),
      fullCoverHeightIn: text(g.fullHeight),
      aspectRatioDecimal: text(g.aspectRatioDecimal)
    };
  }

  private remember(answer: CoverImageAnswer) {
    if (answer.resolvedPath) this.urls = { ...this.urls, [answer.relativePath]: fileSourceUrl(answer.resolvedPath) };
  }

  /** The flat prompt the next generation would send. */
  flatPrompt(): string {
    const form = this.ports.form();
    return form ? flatCoverPrompt(form, this.cover) : '';
  }

  /** The prompt Review Prompt shows: the stored one of the current view, else one built now. */
  reviewPrompt(): string {
    const v = selectedVersion(this.cover);
    if (this.view === 'desk') return v?.deskPrompt || this.cover.generatedDeskCoverPrompt || deskCoverPrompt(this.cover);
    return v?.flatPrompt || this.cover.generatedCoverPrompt || this.flatPrompt();
  }

  openReview() {
    this.reviewOpen = true;
  }
  closeReview() {
    this.reviewOpen = false;
  }

  generateCover() {
    return this.runOnCover('flat', async (form, book, at, cover, live) => {
      const prompt = flatCoverPrompt(form, cover);
      const snapshot = flatPromptSnapshot(form, cover);
      const answer = await invokeCommand<CoverImageAnswer>('generate_book_cover_image', {
        request: await this.pictureRequest('flat', form, book, cover, prompt, 'book_cover_generation')
      });
      if (!live() || !this.current(book)) return;
      this.remember(answer);
      const latest = this.covers[at] ?? cover;
      this.replace(withFlatImage(latest, answer.relativePath, answer.prompt || prompt, snapshot, answer.provenanceId ?? '', this.ports.now()), at);
      this.view = 'flat';
      this.message = `Generated wraparound cover at ${answer.size ?? ''}.`.replace(' at .', '.');
      await this.save();
    });
  }

  generateDeskView() {
    return this.runOnCover('desk', async (form, book, at, cover, live) => {
      const flat = selectedVersion(cover)?.flatImage || cover.generatedCover;
      if (!flat) {
        this.error = 'Generate the flat cover before creating the desk view.';
        return;
      }
      const prompt = deskCoverPrompt(cover);
      const snapshot = deskOptionsSnapshot(cover);
      const answer = await invokeCommand<CoverImageAnswer>('generate_book_cover_desk_mockup_image', {
        request: { ...(await this.pictureRequest('desk', form, book, cover, prompt, 'book_cover_desk_mockup_generation')), referenceCoverPath: flat }
      });
      if (!live() || !this.current(book)) return;
      this.remember(answer);
      const latest = this.covers[at] ?? cover;
      this.replace(withDeskImage(latest, answer.relativePath, answer.prompt || prompt, snapshot, answer.provenanceId ?? ''), at);
      if (at === this.index) this.view = 'desk';
      this.message = `Generated desk view at ${answer.size ?? ''}.`.replace(' at .', '.');
      await this.save();
    });
  }

  uploadFlat() {
    return this.run('upload', async (live) => {
      const book = this.ports.projectPath();
      if (!book) return;
      const chosen = await openPathDialog({ title: 'Choose a flat wraparound cover image', multiple: false, directory: false, filters: COVER_IMAGE_FILTERS });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return;
      const at = this.index;
      const answer = await invokeCommand<CoverImageAnswer>('import_book_cover_asset', {
        request: { projectPath: book, bookPath: 'book.md', coverIndex: at, coverPart: 'generated', sourcePath: path }
      });
      if (!live() || !this.current(book)) return;
      this.remember(answer);
      const latest = this.covers[at] ?? this.cover;
      this.replace(withFlatImage(latest, answer.relativePath, '', {}, '', this.ports.now(), true), at);
      this.view = 'flat';
      this.message = 'Imported flat cover image.';
      await this.save();
    });
  }

  download(view: CoverView) {
    return this.run('download', async () => {
      const book = this.ports.projectPath();
      const v = selectedVersion(this.cover);
      const ref = view === 'desk' ? v?.deskImage || this.cover.generatedDeskCover : v?.flatImage || this.cover.generatedCover;
      if (!ref) {
        this.error = view === 'desk' ? 'Generate a desk view before downloading.' : 'Generate or upload a flat cover image before downloading.';
        return;
      }
      const answer = await invokeCommand<{ desktopPath: string }>('export_project_asset_to_desktop', { request: { projectPath: book, assetRef: ref } });
      this.message = `Downloaded to ${answer.desktopPath}`;
      await revealInFileManager(answer.desktopPath).catch(() => {});
    });
  }

  setStyleDefaults() {
    return this.runOnCover('style', async (form, book, at, cover, live) => {
      const fields = await this.ports.commandFields();
      const reply = await invokeCommand<StyleDefaults>('generate_book_cover_style_defaults', {
        request: {
          projectPath: book,
          bookPath: 'book.md',
          bookTitle: form.title,
          genre: form.genre,
          audienceMarketFeel: audienceMarketFeel(form),
          backCoverTagline: form.backCoverTagline,
          backCoverBlurb: form.backCoverBlurb,
          frontCoverVisualDescription: filledIn(cover, 'frontCoverVisualDescription'),
          ...allowedChoiceFields(form.genre),
          model: this.ports.model('book_cover_style_defaults'),
          reasoningEffort: 'low',
          verbosity: 'low',
          ...fields
        }
      });
      if (!live() || !this.current(book)) return;
      this.replace(withStyleDefaults(this.covers[at] ?? cover, reply ?? {}, form.genre), at);
      this.message = 'Set style and mood defaults from the current book context.';
    });
  }

  draftFrontDescription() {
    return this.runOnCover('front', async (form, book, at, cover, live) => {
      const fields = await this.ports.commandFields();
      const reply = await invokeCommand<{ prompt?: string; contextSummary?: string }>('generate_book_cover_image_prompt', {
        request: {
          projectPath: book,
          bookPath: 'book.md',
          coverPart: 'front',
          currentPrompt: filledIn(cover, 'frontCoverVisualDescription'),
          bookTitle: form.title,
          genre: form.genre,
          genreVisualLanguage: cover.genreVisualLanguage,
          audienceMarketFeel: audienceMarketFeel(form),
          frontCoverConceptStrategy: cover.frontCoverConceptStrategy,
          artStyle: cover.artStyle ? findLook(cover.artStyle).label : '',
          renderingStyle: cover.renderingStyle,
          colorPalette: cover.colorPalette,
          lightingDescription: cover.lightingDescription,
          moodDescription: cover.moodDescription,
          model: this.ports.model('book_cover_image_prompt'),
          reasoningEffort: 'low',
          verbosity: 'medium',
          ...fields
        }
      });
      if (!live() || !this.current(book)) return;
      if (reply?.prompt?.trim()) this.replace({ ...(this.covers[at] ?? cover), frontCoverVisualDescription: reply.prompt.trim() }, at);
      this.message = reply?.contextSummary?.trim() || 'Drafted front cover visual description from the current book context.';
    });
  }

  // ---- deleting ----------------------------------------------------------------------------

  askDelete() {
    this.deleting = this.index;
  }
  cancelDelete() {
    if (!this.running.delete) this.deleting = null;
  }

  confirmDelete() {
    return this.run('delete', async () => {
      const at = this.deleting;
      const book = this.ports.projectPath();
      if (at === null || !book) return;
      const cover = this.covers[at];
      const title = cover.title.trim() || `Cover ${at + 1}`;
      const files = deletableAssets(this.covers, at);
      let removed = 0;
      try {
        for (const ref of files) {
          await invokeCommand('delete_project_asset', { request: { projectPath: book, assetRef: ref } });
          removed += 1;
        }
      } finally {
        // The pictures already gone leave the cover with it, even when a later one failed.
        if (removed === files.length) {
          const rest = this.covers.filter((_, i) => i !== at);
          const covers = rest.length ? rest : [defaultCover(1)];
          this.index = Math.min(at, covers.length - 1);
          this.view = 'flat';
          this.deleting = null;
          this.commit(covers);
        }
      }
      this.message = removed ? `Deleted ${title} and ${removed} asset${removed === 1 ? '' : 's'}.` : `Deleted ${title}.`;
      await this.save();
    });
  }
}
