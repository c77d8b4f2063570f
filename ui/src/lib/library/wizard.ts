export type ProjectType = 'fiction' | 'nonfiction';
export type StartingStructure = 'blank' | 'novel' | 'three_act' | 'short_story' | 'import';
export type AIPreference = 'use_current' | 'configure_now' | 'skip';

export interface WizardValues {
  projectType: ProjectType;
  title: string;
  authorName: string;
  seriesName: string;
  bookNumber: string;
  description: string;
  startingStructure: StartingStructure;
  aiPreference: AIPreference;
}

export const DEFAULT_LOCATION = '~/Documents/Folionest';
export const BROWSER_LOCATION = 'browser://books';

export const PROJECT_TYPES: { value: ProjectType; label: string; description: string }[] = [
  { value: 'fiction', label: 'Fiction', description: 'Novels, novellas, and short stories.' },
  { value: 'nonfiction', label: 'Nonfiction', description: 'Essays, guides, memoirs, and information books.' }
];

export const STRUCTURES: { value: StartingStructure; label: string; description: string; disabled?: boolean }[] = [
  { value: 'blank', label: 'Blank Project', description: 'Start with an empty book.' },
  { value: 'novel', label: 'Novel Starter', description: 'Includes Act 1 and a blank chapter.' },
  { value: 'three_act', label: 'Three-Act Starter', description: 'A classic structure to build from.' },
  { value: 'short_story', label: 'Short Story Starter', description: 'Set up for a short story or novella.' },
  { value: 'import', label: 'Import Existing Manuscript', description: 'Coming soon.', disabled: true }
];

export const AI_PREFERENCES: { value: AIPreference; label: string }[] = [
  { value: 'use_current', label: 'Use my current AI settings' },
  { value: 'configure_now', label: 'Configure AI now' },
  { value: 'skip', label: 'Skip for now' }
];

export function slugify(text: string): string {
  const slug = text
    .trim()
    .toLowerCase()
    .replace(/['"]/g, '')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
  return slug || 'untitled-book';
}

export function projectFolder(location: string, title: string): string {
  return `${location.replace(/\/+$/, '')}/${slugify(title)}`;
}

export function startValues(hasAISettings: boolean): WizardValues {
  return {
    projectType: 'fiction',
    title: '',
    authorName: '',
    seriesName: '',
    bookNumber: '',
    description: '',
    startingStructure: 'blank',
    aiPreference: hasAISettings ? 'use_current' : 'skip'
  };
}

export function bookTitle(values: Pick<WizardValues, 'title' | 'projectType'>): string {
  const t = values.title.trim();
  if (t) return t;
  return values.projectType === 'nonfiction' ? 'Untitled Nonfiction Book' : 'Untitled Novel';
}

export function createBookRequest(values: WizardValues, location: string) {
  const title = bookTitle(values);
  return {
    request: {
      title,
      bookType: values.projectType === 'nonfiction' ? 'nonfiction' : 'fiction',
      projectFlavor: values.projectType,
      genre: '',
      authorName: values.authorName.trim(),
      seriesName: values.seriesName.trim(),
      bookNumber: values.bookNumber.trim(),
      description: values.description.trim(),
      audienceAgeGroup: '',
      audienceSexGender: 'any',
      pointOfView: 'third_person',
      structure: values.startingStructure,
      projectPath: projectFolder(location, title)
    }
  };
}

export type SeriesType = 'mixed' | 'fiction' | 'nonfiction';

/** The series request, or the sentence that stops it. */
export function createSeriesRequest(title: string, seriesType: SeriesType, location: string) {
  if (!title) return { error: 'Give the book a title first.' } as const;
  if (!location) return { error: 'Choose a project location.' } as const;
  return {
    args: { request: { title, seriesType, projectPath: projectFolder(location, title.trim() ? title : 'untitled-series') } }
  } as const;
}
