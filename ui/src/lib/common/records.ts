// Records the back end hands to more than one feature.

/** A document of a book as the back end reads and saves it. */
export interface MarkdownDocument {
  projectPath: string;
  relativePath: string;
  title: string;
  markdown: string;
}
