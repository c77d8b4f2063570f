// The two image prompts the page writes for a cover: the flat wraparound artwork and the desk
// view of the printed book, plus the values they were made from.
import { AUDIENCE_AGE_LABELS, AUDIENCE_LENS_LABELS, POINT_OF_VIEW_LABELS, type BookSummaryForm } from '../book/summary';
import { findLook } from '../images/looks';
import { coverGeometry, text, type Cover } from './cover';
import { CAMERA_DISTANCES } from './options';

export type BookInfo = Pick<
  BookSummaryForm,
  | 'title'
  | 'subtitleOrSeriesLine'
  | 'authorName'
  | 'bookNumber'
  | 'seriesName'
  | 'genre'
  | 'bookType'
  | 'audienceAgeGroup'
  | 'audienceSexGender'
  | 'pointOfView'
  | 'backCoverTagline'
  | 'backCoverBlurb'
  | 'publisherOrImprint'
  | 'isbnPlaceholder'
>;

/** "Fiction, Fantasy, Adult, Third person": the empty, "Not set" and "Any lens" parts left out. */
export function audienceMarketFeel(book: BookInfo): string {
  return [
    book.bookType === 'nonfiction' ? 'Nonfiction' : 'Fiction',
    book.genre.trim(),
    AUDIENCE_AGE_LABELS[book.audienceAgeGroup] ?? '',
    AUDIENCE_LENS_LABELS[book.audienceSexGender] ?? '',
    POINT_OF_VIEW_LABELS[book.pointOfView] ?? ''
  ]
    .filter((p) => p && p !== 'Not set' && p !== 'Any lens')
    .join(', ');
}

const section = (name: string, body: string) => (body.trim() ? `---\n\n## ${name}\n\n${body.trim()}` : '');
const line = (label: string, value: string) => (value.trim() ? `${label}: ${value.trim()}` : '');
const joined = (parts: string[], sep: string) => parts.filter(Boolean).join(sep);

const OPENING = [
  'Create a single flat wraparound book cover artwork image for a printed book.',
  '',
  'This must be the complete cover spread laid flat, as the printer receives it, not a 3D mock-up. The layout from left to right is:',
  '- Left: back cover',
  '- Center: spine',
  '- Right: front cover',
  '',
  'Do not show a physical book or a product mock-up.',
  'Do not show a desk, table, room or any surface under the cover.',
  'Do not show the book standing upright or at an angle.',
  'Do not show pages, page edges or book thickness.',
  'Do not use camera perspective, tilt or foreshortening on the cover itself.',
  'Illustrated depth inside the artwork is allowed, as in any painted or photographed scene.'
].join('\n');

const LAYOUT_RULES = [
  'Keep these proportions exactly, with a narrow but clearly present spine between the back and front covers.',
  'Do not draw guide lines, fold lines, trim lines, crop marks, registration marks or any layout marks.',
  'Integrate the transitions between back cover, spine and front cover so the artwork reads as one continuous image.',
  'Keep important content inside safe margins, and keep faces, title text and major details away from the spine folds.'
];

const COMPOSITION_RULES = [
  'The front cover is the dominant, most striking area of the spread.',
  'The back cover is quieter and supports the front cover.',
  'The spine clearly separates the back and front covers while staying part of the same artwork.',
  'Balance the whole spread so it works both flat and folded around a book.',
  'Avoid clutter, busy patterns and tiny visual noise.',
  'Do not crop key subjects at the trim edges.',
  'Do not place key details on the spine folds.',
  'Leave clean, readable space for the title, author name, tagline and blurb.',
  'Make the spread one continuous horizontal image.',
  'Do not apply camera perspective to the cover as an object.',
  'Normal depth and perspective inside the illustrated panels are fine.',
  'Keep the hierarchy of the front, spine and back clear at thumbnail size.',
  'The result should look professional and ready for a publisher to refine.'
];

const TEXT_RULES = [
  'Generate any included title, author and tagline text cleanly and legibly, spelled exactly as given.',
  'Prioritise good typography placement and hierarchy over decorative lettering.',
  'Text may be refined or replaced later in layout software, so clear placement matters more than perfect lettering.'
];

const NEGATIVE_RULES = [
  'Do not create a 3D book mock-up.',
  'Do not place the cover on a desk, table or any surface.',
  'Do not show the book standing upright.',
  'Do not render the cover as a physical object.',
  'Do not use camera perspective on the cover.',
  'Do not show an open book or its pages.',
  'Do not split the spread into separate images or panels with gaps.',
  'Do not change the given proportions of the spread.',
  'Do not make the spine too wide.',
  'Do not make the back cover and front cover different widths.',
  'Do not place the barcode on the front cover.',
  'Do not put the title only on the back cover.',
  'Do not invent an author name.',
  'Do not draw separator lines between the panels.',
  'Do not draw spine lines.',
  'Do not draw fold lines.',
  'Do not draw trim lines.',
  'Do not draw crop marks.',
  'Do not draw registration marks.',
  'Do not draw layout marks.',
  'Do not include printer template guides.'
];

/** The look's label and guidance line of the art direction; empty without a look. */
function artStyleLine(cover: Cover): string {
  if (!cover.artStyle) return '';
  const look = findLook(cover.artStyle);
  return `Art style: ${look.label}. ${look.guidance}`;
}

export function flatCoverPrompt(book: BookInfo, cover: Cover): string {
  const g = coverGeometry(cover);
  const inches = (label: string, n: number | null) => (n === null ? '' : `- ${label}: ${text(n)} inches`);
  const metadata = joined(
    [
      line('Title', book.title),
      line('Subtitle or series line', book.subtitleOrSeriesLine),
      line('Author name', book.authorName),
      line('Book number', book.bookNumber),
      line('Series name', book.seriesName),
      line('Genre', book.genre),
      line('Back cover tagline', book.backCoverTagline),
      line('Back cover blurb', book.backCoverBlurb),
      line('Publisher or imprint', book.publisherOrImprint),
      line('ISBN or barcode placeholder', book.isbnPlaceholder)
    ],
    '\n\n'
  );
  const layout = joined(
    [
      joined(['Book trim size:', inches('Front cover width', g.trimWidth), inches('Front cover height', g.trimHeight)], '\n'),
      g.spineWidth === null ? '' : `Spine width: ${text(g.spineWidth)} inches`,
      joined(
        [
          'The complete flat cover spread should use these proportions:',
          inches('Back cover width', g.trimWidth),
          inches('Spine width', g.spineWidth),
          inches('Front cover width', g.trimWidth),
          inches('Total cover width', g.fullWidth),
          inches('Total cover height', g.fullHeight),
          g.aspectRatio ? `- Aspect ratio: ${g.aspectRatio}` : '',
          g.aspectRatioDecimal === null ? '' : `- Aspect ratio decimal: ${text(g.aspectRatioDecimal)}`
        ],
        '\n'
      ),
      LAYOUT_RULES.join('\n')
    ],
    '\n\n'
  );
  const structure = joined(
    (
      [
        ['Front Cover Concept Strategy', cover.frontCoverConceptStrategy],
        ['Front Cover Visual Description', cover.frontCoverVisualDescription],
        ['Back Cover Visual Description', cover.backCoverVisualDescription],
        ['Spine Visual Description', cover.spineVisualDescription],
        ['Front Cover Focal Elements', cover.frontCoverFocalElements],
        ['Back Cover Focal Elements', cover.backCoverFocalElements],
        ['Spine Icon or Emblem', cover.spineIconOrEmblem]
      ] as const
    ).map(([name, value]) => (value.trim() ? `### ${name}\n\n${value.trim()}` : '')),
    '\n\n'
  );
  const present = (label: string, value: string) => (value.trim() ? `- ${label}: ${value.trim()}` : '');
  const front = joined(
    [
      'The front cover is the strongest visual area of the spread.',
      joined(
        [
          'Include:',
          `- Large readable title: ${book.title.trim()}`,
          present('Subtitle or series line if provided', book.subtitleOrSeriesLine),
          present('Author name near the bottom', book.authorName),
          '- Strong focal image',
          '- Clear genre signal',
          '- Room for the artwork to breathe'
        ],
        '\n'
      ),
      "The front cover must communicate the book's central promise at a glance."
    ],
    '\n\n'
  );
  const spine = joined(
    [
      joined(
        [
          'The spine should include:',
          `- Title: ${book.title.trim()}`,
          present('Author name', book.authorName),
          '- Book number if provided' + (book.bookNumber.trim() ? `: ${book.bookNumber.trim()}` : ''),
          cover.spineIconOrEmblem.trim() ? '- Optional icon or emblem' : ''
        ],
        '\n'
      ),
      'The spine should be readable, elegant, and uncluttered.'
    ],
    '\n\n'
  );
  const back = joined(
    [
      "The back cover should be visually connected to the front cover's world.",
      joined(
        [
          'Include space for:',
          present('Tagline', book.backCoverTagline),
          present('Short blurb', book.backCoverBlurb),
          '- Optional review quote area',
          present('Publisher or imprint mark', book.publisherOrImprint),
          book.isbnPlaceholder.trim() ? `- Barcode / ISBN placeholder: ${book.isbnPlaceholder.trim()}` : ''
        ],
        '\n'
      ),
      'The back cover supports the front cover without competing with it.'
    ],
    '\n\n'
  );
  const art = joined(
    [
      artStyleLine(cover),
      line('Rendering style', cover.renderingStyle),
      line('Genre visual language', cover.genreVisualLanguage),
      line('Color palette', cover.colorPalette),
      line('Lighting description', cover.lightingDescription),
      line('Mood description', cover.moodDescription),
      line('Audience or market feel', audienceMarketFeel(book))
    ],
    '\n'
  );
  return joined(
    [
      OPENING,
      section('Book Metadata', metadata),
      section('Physical Layout', layout),
      section('Cover Structure', structure),
      section('Front Cover Requirements', front),
      section('Spine Requirements', spine),
      section('Back Cover Requirements', back),
      section('Art Direction', art),
      section('Composition Rules', COMPOSITION_RULES.map((r) => `- ${r}`).join('\n')),
      section('Text Accuracy Guidance', joined([cover.textAccuracyGuidance.trim(), TEXT_RULES.join('\n')], '\n\n')),
      section('Negative Instructions', joined([cover.negativePromptRules.trim(), NEGATIVE_RULES.join('\n')], '\n\n')),
      section(
        'Final Image Goal',
        joined([cover.finalImageGoal.trim(), 'Create a polished, professional flat wraparound book cover concept that can later be refined into a publisher-ready PDF.'], '\n\n')
      )
    ],
    '\n\n'
  );
}

const WIDE_DESK_SHOT = CAMERA_DISTANCES.find((d) => d.label === 'Wide Desk Shot')!.description;

export function deskCoverPrompt(cover: Cover): string {
  const g = coverGeometry(cover);
  const ratio =
    g.trimWidth !== null && g.trimHeight !== null
      ? `- Preserve the front cover's trim aspect ratio: ${text(g.trimWidth)}:${text(g.trimHeight)}.`
      : "- Preserve the front cover's trim aspect ratio.";
  const heading = (name: string, body: string) => (body.trim() ? `## ${name}\n\n${body.trim()}` : '');
  const mapping = [
    'Reference image 1 is the front cover crop; it is the artwork printed on the front board of the book.',
    'Reference image 2 is the spine crop; it appears only on the visible spine.',
    'Reference image 3 is the full flat wraparound spread, for layout context only.',
    '',
    '- Use reference 1 as the visible front cover artwork.',
    '- Use reference 2 only on the narrow spine.',
    '- Use reference 3 only as layout context.',
    '- Do not paste the full wraparound spread onto the front board.',
    '- Do not stretch the spread to fit the front cover.',
    '- Do not show spine artwork on the front face.',
    '- Do not show back cover artwork on the front face.',
    ratio,
    '- The front of the book must look like a normal printed front cover.'
  ].join('\n');
  const composition = [
    '- The book is the focal point of the image.',
    '- The book is a real physical object with believable material, thickness, spine, page block, edges and shadows.',
    '- Follow the chosen camera angle; a lying-flat book rests naturally on the surface.',
    '- The image looks like professional product photography.',
    '- Keep the desk uncluttered so the book stays the subject.',
    '- The title and author name on the cover stay unobscured.',
    '- Do not crop the book tightly unless a close-up was chosen.',
    '- Do not print the full flat spread on the front board.',
    '- Do not show the back panel on the front board.',
    '- Do not use the spine crop on the front board.',
    '- Do not make the front cover wider than the trim ratio.',
    "- Do not size the front cover by the flat spread's ratio."
  ].join('\n');
  return joined(
    [
      'Create a realistic promotional mock-up scene of the printed book, using the provided front-cover reference as the printed cover artwork. Do not redesign the cover or invent a new one. Do not change the title, author name, imagery, color palette or composition of the cover.',
      heading('Reference Image Mapping', mapping),
      heading('Book Pose', cover.deskBookPose),
      heading('Camera Angle', cover.deskCameraAngle),
      heading('Camera Distance', cover.deskCameraDistance),
      heading('Desk or Surface', cover.deskType),
      heading('Room or Environment', cover.deskRoomAmbiance),
      heading('Lighting', cover.deskLighting),
      heading('Ambiance and Mood', cover.deskMockupMoodDescription.trim() || cover.moodDescription),
      heading('Surrounding Objects', cover.deskSurroundingObjects),
      cover.deskCameraDistance.trim() === WIDE_DESK_SHOT
        ? heading(
            'Wide Desk Shot Requirements',
            'Show full desk context. The book should occupy roughly 35-50% of the image width. Include visible desk surface, nearby props, and part of the room or window. Do not frame this as a tight product close-up.'
          )
        : '',
      heading('Composition Requirements', composition),
      heading('Final Goal', 'Create a polished promotional image of the physical book using the provided front-cover and spine reference artwork.')
    ],
    '\n\n'
  );
}

/** The book's and the cover's values at generation time. */
export function flatPromptSnapshot(book: BookInfo, cover: Cover): Record<string, string> {
  const g = coverGeometry(cover);
  return {
    bookTitle: book.title,
    subtitleOrSeriesLine: book.subtitleOrSeriesLine,
    authorName: book.authorName,
    bookNumber: book.bookNumber,
    seriesName: book.seriesName,
    genre: book.genre,
    bookType: book.bookType,
    audienceAgeGroup: AUDIENCE_AGE_LABELS[book.audienceAgeGroup] ?? '',
    audienceSexGender: AUDIENCE_LENS_LABELS[book.audienceSexGender] ?? '',
    pointOfView: POINT_OF_VIEW_LABELS[book.pointOfView] ?? '',
    backCoverTagline: book.backCoverTagline,
    backCoverBlurb: book.backCoverBlurb,
    publisherOrImprint: book.publisherOrImprint,
    isbn: book.isbnPlaceholder,
    trimWidthIn: cover.trimWidthIn,
    trimHeightIn: cover.trimHeightIn,
    spineWidthIn: cover.spineWidthIn,
    fullCoverWidthIn: text(g.fullWidth),
    fullCoverHeightIn: text(g.fullHeight),
    aspectRatioDecimal: text(g.aspectRatioDecimal),
    aspectRatio: g.aspectRatio,
    bleedIn: cover.bleedIn,
    safeMarginIn: cover.safeMarginIn,
    frontCoverConceptStrategy: cover.frontCoverConceptStrategy,
    frontCoverVisualDescription: cover.frontCoverVisualDescription,
    backCoverVisualDescription: cover.backCoverVisualDescription,
    spineVisualDescription: cover.spineVisualDescription,
    frontCoverFocalElements: cover.frontCoverFocalElements,
    backCoverFocalElements: cover.backCoverFocalElements,
    spineIconOrEmblem: cover.spineIconOrEmblem,
    artStyle: cover.artStyle ? findLook(cover.artStyle).label : '',
    renderingStyle: cover.renderingStyle,
    colorPalette: cover.colorPalette,
    lightingDescription: cover.lightingDescription,
    moodDescription: cover.moodDescription,
    genreVisualLanguage: cover.genreVisualLanguage,
    textAccuracyGuidance: cover.textAccuracyGuidance,
    negativePromptRules: cover.negativePromptRules,
    finalImageGoal: cover.finalImageGoal
  };
}

export function deskOptionsSnapshot(cover: Cover): Record<string, string> {
  return {
    bookPose: cover.deskBookPose,
    cameraAngle: cover.deskCameraAngle,
    cameraDistance: cover.deskCameraDistance,
    deskOrSurface: cover.deskType,
    roomOrEnvironment: cover.deskRoomAmbiance,
    lightingDescription: cover.deskLighting,
    mockupMoodDescription: cover.deskMockupMoodDescription.trim() || cover.moodDescription,
    surroundingObjects: cover.deskSurroundingObjects
  };
}

