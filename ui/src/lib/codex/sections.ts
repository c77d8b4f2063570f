// The body of a codex file as the text before its first "## " heading and its level-2 sections.
import { normalisePictureRef } from '../document/pictures';

export interface BodySection {
  heading: string;
  content: string;
}

export interface SplitBody {
  /** The text before the first section, trimmed. */
  leadIn: string;
  sections: BodySection[];
}

const SECTION_LINE = /^##[ \t]+(\S.*?)\s*$/;

/** Splits at the lines made of "##", white space and a heading; each section's text is trimmed. */
export function splitSections(body: string): SplitBody {
  const lines = body.replace(/\r\n?/g, '\n').trim().split('\n');
  const sections: BodySection[] = [];
  const lead: string[] = [];
  let current: { heading: string; lines: string[] } | null = null;
  for (const line of lines) {
    const m = SECTION_LINE.exec(line);
    if (m) {
      if (current) sections.push({ heading: current.heading, content: current.lines.join('\n').trim() });
      current = { heading: m[1], lines: [] };
    } else if (current) current.lines.push(line);
    else lead.push(line);
  }
  if (current) sections.push({ heading: current.heading, content: current.lines.join('\n').trim() });
  return { leadIn: lead.join('\n').trim(), sections };
}

export const sameHeading = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** The first picture of a body: an embed "![[...]]" or a Markdown image, normalised. */
export function firstBodyPicture(body: string): string {
  const m = /!\[\[([^\]\n]+)\]\]|!\[[^\]\n]*\]\(([^)\n]+)\)/.exec(body);
  if (!m) return '';
  const ref = m[1] ?? (m[2] ?? '').replace(/\s+"[^"]*"\s*$/, '');
  return normalisePictureRef(ref);
}
