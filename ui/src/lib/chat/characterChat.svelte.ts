// Character chat: the dossier's story-moment dialog, the context through the chosen unit, and the
// mode the chat panel is in while it speaks as that character.
import { invokeCommand } from '../common/bridge';
import { errorText } from '../common/text';
import {
  buildCharacterChatMessages,
  chatUnits,
  storyMomentLabel,
  type CharacterChatContext,
  type ChatTurn,
  type ChatUnit,
  type MomentType
} from './characterChat';

export const CHOOSE_UNIT = 'Choose a chapter or scene for the chat boundary.';

/** The character a chat is asked for, as the dossier stands. */
export interface CharacterChatSubject {
  projectPath: string;
  dossierPath: string;
  name: string;
  age: string;
  birth: string;
  timelineAnchor: string;
  markdown: string;
}

export interface CharacterChatPorts {
  /** The book's Manuscript section, loaded when not yet. */
  manuscriptEntries(book: string): Promise<{ title: string; relativePath: string; kind: string; isDocument: boolean }[]>;
  /** The mode began: the chat panel forgets its conversation and opens. */
  entered(context: CharacterChatContext): void;
}

export class CharacterChat {
  /** The dossier the story-moment dialog is open for. */
  subject = $state.raw<CharacterChatSubject | null>(null);
  units = $state.raw<ChatUnit[]>([]);
  loadingUnits = $state(false);
  momentType = $state<MomentType>('current');
  unitPath = $state('');
  starting = $state(false);
  /** The dialog's error line. */
  message = $state('');
  /** Set while the chat panel speaks as the character. */
  context = $state.raw<CharacterChatContext | null>(null);
  private seq = 0;

  constructor(private readonly ports: CharacterChatPorts) {}

  get active(): boolean {
    return !!this.context;
  }
  get dialogOpen(): boolean {
    return !!this.subject;
  }
  get canStart(): boolean {
    return !!this.subject && !this.starting && !(this.momentType === 'end-of-unit' && !this.unitPath);
  }

  async openDialog(subject: CharacterChatSubject) {
    const seq = ++this.seq;
    this.subject = subject;
    this.momentType = 'current';
    this.unitPath = '';
    this.units = [];
    this.message = '';
    this.starting = false;
    this.loadingUnits = true;
    try {
      const units = chatUnits(await this.ports.manuscriptEntries(subject.projectPath));
      if (seq !== this.seq) return;
      this.units = units;
      this.unitPath = units[0]?.path ?? '';
    } catch (e) {
      if (seq === this.seq) this.message = errorText(e);
    } finally {
      if (seq === this.seq) this.loadingUnits = false;
    }
  }

  chooseMoment(type: MomentType) {
    this.momentType = type;
  }
  chooseUnit(path: string) {
    this.unitPath = path;
  }
  cancel() {
    this.seq++;
    this.subject = null;
    this.starting = false;
  }

  /** "Start Chat": asks for the manuscript through the unit when one is the boundary, then enters the mode. */
  async start() {
    const subject = this.subject;
    if (!subject || this.starting) return;
    const type = this.momentType;
    const unit = this.units.find((u) => u.path === this.unitPath);
    if (type === 'end-of-unit' && !this.unitPath) {
      this.message = CHOOSE_UNIT;
      return;
    }
    let given: { storyMomentLabel?: string; manuscriptContextMarkdown?: string } | null = null;
    if (type === 'end-of-unit') {
      const seq = this.seq;
      this.starting = true;
      this.message = '';
      try {
        given = await invokeCommand('get_character_chat_manuscript_context', {
          request: {
            projectPath: subject.projectPath,
            characterPath: subject.dossierPath,
            characterName: subject.name.trim() || 'Untitled Character',
            momentType: type,
            sourcePath: this.unitPath
          }
        });
      } catch (e) {
        // The dialog stays open and the mode as it was.
        if (seq === this.seq) this.message = errorText(e);
        return;
      } finally {
        if (seq === this.seq) this.starting = false;
      }
      if (seq !== this.seq) return;
    }
    const age = subject.age.trim() || subject.birth.trim();
    const manuscript = given?.manuscriptContextMarkdown ?? '';
    const context: CharacterChatContext = {
      projectPath: subject.projectPath,
      dossierPath: subject.dossierPath,
      characterName: subject.name.trim(),
      ...(age ? { characterAge: age } : {}),
      storyMomentLabel: storyMomentLabel(type, given?.storyMomentLabel, subject.timelineAnchor, unit),
      dossierMarkdown: subject.markdown,
      ...(manuscript ? { manuscriptContextMarkdown: manuscript } : {})
    };
    this.subject = null;
    this.context = context;
    this.ports.entered(context);
  }

  /** Leaves the mode: the next chat starts again from the dossier's current state. */
  exit() {
    this.context = null;
    this.momentType = 'current';
    this.unitPath = '';
  }

  /** The request messages in this mode. */
  messages(instruction: string, recentMessages: ChatTurn[]): ChatTurn[] {
    const c = this.context;
    return buildCharacterChatMessages({
      characterName: c?.characterName,
      characterAge: c?.characterAge,
      storyMomentLabel: c?.storyMomentLabel,
      dossierMarkdown: c?.dossierMarkdown,
      manuscriptContextMarkdown: c?.manuscriptContextMarkdown,
      instruction,
      recentMessages
    });
  }
}
