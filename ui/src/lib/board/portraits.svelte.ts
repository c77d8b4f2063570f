// Which portrait of a persona to show: the first address that has not failed to load while
// the page runs, for the First-Time Reader the one of the book's audience.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { readFrontMatter } from '../editor/frontMatter';
import { portraitCandidates, withoutQuery, type Audience } from './personas';

export class Portraits {
  /** Addresses, without their query, that failed to load. */
  private failed = $state.raw<ReadonlySet<string>>(new Set());
  /** Book path to its audience, read once from its book file. */
  private audiences = $state.raw<Record<string, Audience>>({});
  private reading = new Set<string>();

  /** The portrait to show, or "" when none is left. */
  src(personaId: string, book = ''): string {
    const audience = this.audiences[book] ?? {};
    return portraitCandidates(personaId, audience).find((url) => !this.failed.has(withoutQuery(url))) ?? '';
  }

  /** The First-Time Reader's picture for an audience as typed (the Summary's choice, before a save). */
  readerFor(audience: Audience): string {
    return portraitCandidates('first-time-reader', audience).find((url) => !this.failed.has(withoutQuery(url))) ?? '';
  }

  failedToLoad(url: string) {
    const key = withoutQuery(url);
    if (this.failed.has(key)) return;
    this.failed = new Set([...this.failed, key]);
  }

  /** The book file was read or saved elsewhere: its audience as it now stands. */
  audienceChanged(book: string, audience: { audienceAgeGroup: string; audienceSexGender: string }) {
    this.reading.add(book);
    this.audiences = { ...this.audiences, [book]: { ageGroup: audience.audienceAgeGroup, sexGender: audience.audienceSexGender } };
  }

  /** The book's audience, for the First-Time Reader's picture; asked once per book. */
  async loadAudience(book: string) {
    if (!book || this.reading.has(book)) return;
    this.reading.add(book);
    try {
      const doc = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: 'book.md' });
      const fm = readFrontMatter(doc?.markdown ?? '');
      this.audiences = { ...this.audiences, [book]: { ageGroup: fm.audience_age_group ?? '', sexGender: fm.audience_sex_gender ?? '' } };
    } catch {
      // Without it the general picture is shown.
    }
  }
}
