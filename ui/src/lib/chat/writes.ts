// What the chat writes into the book: a proposal's codex file (created, never over another, or
// merged into the file as it is now) and an editorial note captured from a reply.
import { invokeCommand } from '../common/bridge';
import type { MarkdownDocument } from '../common/records';
import { alreadyExists, isCreateProposal, mergeProposal, NO_MARKDOWN, proposalMarkdown, proposalPath, proposalSoul } from './proposals';
import type { CanonProposal, CaptureContext, ChatMessage } from './rules';

/** Writes a proposal's files; the sentence that says why not, or null once written. */
export async function writeProposal(book: string, proposal: CanonProposal): Promise<string | null> {
  const path = proposalPath(proposal);
  const markdown = proposalMarkdown(proposal);
  if (!markdown) return NO_MARKDOWN;
  if (isCreateProposal(proposal)) {
    const soul = proposalSoul(proposal);
    // Free when proposed, perhaps taken since: a create never overwrites.
    for (const target of [path, soul?.path].filter((p): p is string => !!p)) {
      if (await exists(book, target)) return alreadyExists(target);
    }
    await write(book, path, markdown);
    if (soul) await write(book, soul.path, soul.markdown);
  } else {
    const file = await invokeCommand<MarkdownDocument>('read_tree_entry', { projectPath: book, relativePath: path });
    const merged = mergeProposal(file.markdown, proposal);
    if ('error' in merged) return merged.error;
    await write(book, path, merged.markdown);
  }
  return null;
}

async function exists(book: string, path: string): Promise<boolean> {
  try {
    await invokeCommand('read_tree_entry', { projectPath: book, relativePath: path });
    return true;
  } catch {
    return false;
  }
}

function write(book: string, path: string, markdown: string) {
  return invokeCommand('save_markdown_document', { request: { projectPath: book, relativePath: path, markdown } });
}

/** The codex section a codex file is listed in, or "". */
export function codexSection(path: string): string {
  const m = /^codex\/([^/]+)\//.exec(path);
  return m ? m[1].charAt(0).toUpperCase() + m[1].slice(1) : '';
}

/** Files a reply as a chapter note (or a manuscript note) with where it came from. */
export function createCapturedNote(book: string, ctx: CaptureContext, m: ChatMessage) {
  return invokeCommand<{ entry: { title: string; relativePath: string } }>('create_captured_ai_chapter_note', {
    request: {
      projectPath: book,
      chapterPath: ctx.scope === 'chapter' ? ctx.chapterPath : null,
      title: 'Captured editorial note',
      boardMemberId: ctx.personaId,
      boardMemberName: ctx.personaName,
      assistantContent: m.content,
      aiProvider: m.provider ?? null,
      aiModel: m.model ?? null,
      aiProvenanceId: m.provenanceId ?? null
    }
  });
}
