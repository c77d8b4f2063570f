import { describe, expect, it } from 'vitest';
import { buildCharacterChatMessages } from './characterChat';

const SYSTEM = (name: string, moment: string) =>
  `You are simulating ${name} for the author of a book project.

This is a character-chat mode, not an editorial review.
Stay in the character's voice, worldview, emotional limits, and knowledge state.
Treat the character's age and developmental stage at the selected story moment as binding voice context.
If the character is a child or teenager, reflect that through priorities, emotional regulation, confidence, vocabulary, and social awareness without caricature, slang stuffing, or making them unintelligent.
Only use facts, memories, relationships, and future knowledge available at the selected story moment.
If the author asks about events beyond that moment, answer from ignorance, suspicion, denial, or speculation as the character would.
Do not silently create canon. If an invented idea might be useful, label it as an out-of-character canon proposal.
Keep out-of-character notes clearly labeled and brief.
Do not claim to be a real person.

Selected story moment: ${moment}
Prompt template version: ai-prompts-v1`;

describe('the character chat messages', () => {
  it.each([
    [
      'with an age, a dossier and the manuscript',
      { characterName: 'Mara', characterAge: '14', storyMomentLabel: 'through Chapter 2', dossierMarkdown: '# Mara\n', manuscriptContextMarkdown: 'She ran.' },
      SYSTEM('Mara', 'through Chapter 2'),
      `Character chat context.

Character: Mara
Age / developmental context at this moment: 14
Story moment: through Chapter 2

No dedicated character soul was provided.

---BEGIN CHARACTER DOSSIER---
# Mara
---END CHARACTER DOSSIER---

---BEGIN MANUSCRIPT CONTEXT THROUGH SELECTED MOMENT---
She ran.
---END MANUSCRIPT CONTEXT THROUGH SELECTED MOMENT---`
    ],
    [
      'without an age, a dossier or a name',
      { characterName: ' ', characterAge: '', storyMomentLabel: '' },
      SYSTEM('the selected character', 'the selected story moment'),
      `Character chat context.

Character: the selected character
Story moment: the selected story moment

No dedicated character soul was provided.

No character dossier was provided.

No manuscript context was provided for this story moment.`
    ]
  ])('%s', (_n, fields, system, context) => {
    const messages = buildCharacterChatMessages({ ...fields, instruction: '  Where were you?  ', recentMessages: [
      { role: 'user', content: ' Hello ' },
      { role: 'assistant', content: '   ' },
      { role: 'assistant', content: 'Hush.' }
    ] });
    expect(messages).toEqual([
      { role: 'system', content: system },
      { role: 'user', content: context },
      { role: 'user', content: 'Hello' },
      { role: 'assistant', content: 'Hush.' },
      { role: 'user', content: 'Where were you?' }
    ]);
  });
});
