// Codex changes the advisor proposed, merged into their files. A merge that cannot be made
// safely is refused rather than guessed.
import type { CanonProposal } from './rules';

export const CANNOT_APPLY = 'Folionest could not apply this proposal safely. Open the dossier and apply the proposed Markdown manually.';
export const NO_MARKDOWN = 'The proposal did not include Markdown to apply.';
export const alreadyExists = (path: string) => `A codex entry already exists at ${path}.`;

export const isCreateProposal = (p: CanonProposal) => p.action === 'create' || p.type === 'codex_create_proposal';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** Proposed Markdown without a code fence around it. */
export function unfenced(markdown: string): string {
  const m = /^\s*(`{3,}|~{3,})[^\n]*\n([\s\S]*?)\n\s*\1\s*$/.exec(markdown);
  return (m ? m[2] : markdown).trim();
}

export function proposalPath(p: CanonProposal): string {
  return text(p.path) || text(p.relativePath);
}
export function proposalMarkdown(p: CanonProposal): string {
  return unfenced(text(p.proposedMarkdown) || text(p.markdown));
}
export function proposalSoul(p: CanonProposal): { path: string; markdown: string } | null {
  const path = text(p.soulPath);
  const markdown = unfenced(text(p.proposedSoulMarkdown) || text(p.soulMarkdown));
  return path && markdown ? { path, markdown } : null;
}

export const CHARACTER_ROLES = [
  'protagonist',
  'co-protagonist',
  'deuteragonist',
  'antagonist',
  'secondary antagonist',
  'foil',
  'mentor',
  'ally',
  'confidant',
  'love interest',
  'rival',
  'catalyst',
  'threshold guardian',
  'comic relief',
  'supporting character',
  'minor character',
  'background character',
  'viewpoint character',
  'narrator'
];

const ROLE_LINE = /^\s*(?:[-*+]\s+)?(?:narrative\s+)?role\s*:\s*(.+?)\s*$/im;
const BODY_ROLE_LINE = /^\s*[-*+]\s+(?:\*\*)?(?:narrative\s+)?role(?:\*\*)?\s*:/i;

/** The role a character proposal sets, or "" when its Markdown names none. */
export function proposedRole(markdown: string): string {
  const m = ROLE_LINE.exec(markdown);
  if (!m) return '';
  const value = m[1].replace(/[*_`]/g, '').trim();
  if (!value) return '';
  return CHARACTER_ROLES.find((r) => r === value.toLowerCase()) ?? value.toLowerCase();
}

const titleWords = (s: string) => s.replace(/\b\p{L}/gu, (c) => c.toUpperCase());

function splitFront(file: string): { front: string[] | null; body: string } {
  const m = /^---\r?\n([\s\S]*?)\r?\n---[ \t]*(?:\r?\n|$)/.exec(file);
  if (!m) return { front: null, body: file };
  return { front: m[1] === '' ? [] : m[1].split(/\r?\n/), body: file.slice(m[0].length) };
}

const LABEL = /^\s*[-*+]\s+(?:\*\*)?([^:*]+?)(?:\*\*)?\s*:/;
const AFTER_LABELS = ['citizenship', 'birth / age', 'birth', 'birth (csd)', 'name'];

function setRole(file: string, role: string): string {
  const { front, body } = splitFront(file);
  const roleLine = `role: "${role}"`;
  const lines = front ?? [];
  const at = lines.findIndex((l) => /^role\s*:/.test(l));
  if (at >= 0) lines[at] = roleLine;
  else lines.push(roleLine);

  const bodyLines = body.split('\n');
  const listLine = `- Role: ${titleWords(role)}`;
  let heading = bodyLines.findIndex((l) => /^##\s+Identity & Admin\s*$/.test(l));
  if (heading < 0) {
    // At the top of the body, after any leading blank lines.
    let top = 0;
    while (top < bodyLines.length && !bodyLines[top].trim()) top++;
    bodyLines.splice(top, 0, '## Identity & Admin', '', listLine, '');
  } else {
    let end = heading + 1;
    while (end < bodyLines.length && !/^#{1,2}\s/.test(bodyLines[end])) end++;
    const section = bodyLines.slice(heading + 1, end);
    const existing = section.findIndex((l) => BODY_ROLE_LINE.test(l));
    if (existing >= 0) bodyLines[heading + 1 + existing] = listLine;
    else {
      let after = -1;
      for (const label of AFTER_LABELS) {
        after = section.findIndex((l) => LABEL.exec(l)?.[1].trim().toLowerCase() === label);
        if (after >= 0) break;
      }
      if (after >= 0) bodyLines.splice(heading + 2 + after, 0, listLine);
      else {
        heading = heading + 1;
        bodyLines.splice(heading, 0, listLine);
      }
    }
  }
  return `---\n${lines.join('\n')}\n---\n${bodyLines.join('\n')}`;
}

const HEADING = /^(#{1,6})\s+(.*?)\s*#*\s*$/;

function replaceSection(file: string, title: string, markdown: string): string | null {
  const lines = file.split('\n');
  const want = title.trim().toLowerCase().replace(/^#+\s*/, '');
  const start = lines.findIndex((l) => HEADING.exec(l)?.[2].trim().toLowerCase() === want);
  if (start < 0) return null;
  const level = HEADING.exec(lines[start])![1].length;
  let end = start + 1;
  while (end < lines.length) {
    const h = HEADING.exec(lines[end]);
    if (h && h[1].length <= level) break;
    end++;
  }
  const tail = lines.slice(end);
  return [...lines.slice(0, start), ...markdown.split('\n'), ...(tail.length ? ['', ...tail] : [''])].join('\n');
}

/** The file after a change proposal, or the sentence why it cannot be applied. */
export function mergeProposal(file: string, p: CanonProposal): { markdown: string } | { error: string } {
  const markdown = proposalMarkdown(p);
  if (!markdown) return { error: NO_MARKDOWN };
  if (text(p.entryType).toLowerCase() === 'character') {
    const role = proposedRole(markdown);
    if (role) return { markdown: setRole(file, role) };
  }
  const excerpt = text(p.originalExcerpt);
  if (excerpt && file.includes(excerpt)) {
    const at = file.indexOf(excerpt);
    return { markdown: file.slice(0, at) + markdown + file.slice(at + excerpt.length) };
  }
  const section = text(p.targetSection);
  if (section && markdown.startsWith('#')) {
    const merged = replaceSection(file, section, markdown);
    if (merged !== null) return { markdown: merged };
  }
  return { error: CANNOT_APPLY };
}
