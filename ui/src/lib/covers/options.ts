// The choices of the cover form. Each option's description is what the field stores and what the
// prompts use; the label is only shown.

export interface CoverOption {
  label: string;
  description: string;
}

const o = (label: string, description: string): CoverOption => ({ label, description });

export const TRIM_PRESETS = [
  { value: '5.5x8.5', label: '5.5" x 8.5"', description: 'Modern trade paperback, feels comfortable and professional.', width: 5.5, height: 8.5 },
  { value: '6x9', label: '6" x 9"', description: 'Larger self-published trade paperback, more pages-per-dollar efficient.', width: 6, height: 9 },
  { value: '5.25x8', label: '5.25" x 8"', description: 'Slightly more compact, more traditional novel feel.', width: 5.25, height: 8 }
] as const;

export const CONCEPT_STRATEGIES: CoverOption[] = [
  o('Character-Centered', 'Focus the cover on the protagonist or a key relationship. Good when the emotional journey matters more than the external plot.'),
  o('Setting-Centered', 'Let the world or a single striking place carry the cover. Good when the setting is itself a promise to the reader.'),
  o('Object-Centered', 'Build the cover around one meaningful object that holds the story. Good for mysteries, quests and literary stories with a strong symbol.'),
  o('Moment-Centered', 'Freeze one dramatic moment just before or after a turning point. Good when a single scene captures the book\'s tension.'),
  o('Relationship-Centered', 'Show two or more figures whose bond or conflict drives the story. Good for romance, family sagas and rivalries.'),
  o('Mystery-Centered', 'Withhold and suggest: a partial view, a shadow, a door ajar. Good when curiosity is the main hook.'),
  o('Worldbuilding-Centered', 'Display the scale and texture of an invented world with its architecture and landscape. Good for epic fantasy and space opera.'),
  o('Symbolic / Literary', 'Use an abstract or metaphorical image that expresses the theme rather than the plot. Good for literary and upmarket fiction.'),
  o('Action-Centered', 'Show motion, danger and stakes with a figure in the middle of the action. Good for thrillers, adventure and military fiction.'),
  o('Atmosphere-Centered', 'Lead with mood: weather, light and texture that make the reader feel the book before reading it. Good for horror, gothic and quiet literary stories.'),
  o('Ensemble-Centered', 'Arrange a group of characters so each reads clearly while the whole feels like one story. Good for heists, team adventures and family dramas.'),
  o('High-Concept Premise', 'Illustrate the premise in one unmistakable image that explains the hook at a glance. Good for speculative and commercial fiction.')
];

export const RENDERING_STYLES: CoverOption[] = [
  o('Cinematic Book Cover Polish', 'A polished, cinematic commercial cover finish with dramatic lighting, crisp focal detail and rich colour grading.'),
  o('Mature Graphic Novel Finish', 'A mature graphic novel finish with confident inks, bold shadow shapes and restrained, textured colour.'),
  o('Clean Comic Illustration', 'A clean comic illustration finish with precise linework, flat readable colour and strong silhouettes.'),
  o('Painterly Realism', 'A painterly realist finish with visible brushwork, soft edges and a classical handling of light.'),
  o('Matte Painting', 'A matte painting finish with vast, detailed environments, atmospheric depth and seamless blending.'),
  o('Concept Art Finish', 'A concept art finish with strong shape design, loose confident strokes and a clear sense of scale.'),
  o('Photoreal Product Finish', 'A photoreal finish with believable materials, accurate lighting and the clarity of a studio photograph.'),
  o('Editorial Illustration', 'An editorial illustration finish with simplified shapes, a clear central idea and a limited palette.'),
  o('Vintage Paperback Finish', 'A vintage paperback finish with gouache texture, slight print grain and the warmth of mid-century mass-market covers.'),
  o('Pulp Adventure Finish', 'A pulp adventure finish with saturated colour, heroic poses, bold contrast and sensational energy.'),
  o('Minimalist Premium Finish', 'A minimalist premium finish with generous negative space, refined typography room and one precise focal image.'),
  o('Technical Blueprint Finish', 'A technical blueprint finish with precise linework, schematic overlays and a cool engineered palette.'),
  o('Scientific Visualization Finish', 'A scientific visualisation finish with accurate, luminous detail as seen in research imagery and astronomy renders.'),
  o('Dark Cinematic Finish', 'A dark cinematic finish with deep shadows, low-key lighting, selective highlights and heavy atmosphere.'),
  o('Soft Literary Finish', 'A soft literary finish with gentle light, muted colour, delicate texture and quiet composition.'),
  o('Hand-Inked Finish', 'A hand-inked finish with expressive pen lines, cross-hatching and the charm of visible handwork.'),
  o('Ink and Watercolor Finish', 'An ink and watercolour finish with loose washes, paper texture and fine ink accents.'),
  o('Charcoal and Graphite Finish', 'A charcoal and graphite finish with smudged tones, strong contrast and raw, intimate mark-making.'),
  o('Engraved / Woodcut Finish', 'An engraved or woodcut finish with carved line rhythms, fine hatching and an aged printed texture.'),
  o('Poster Art Finish', 'A poster art finish with bold graphic shapes, flat colour fields and strong, iconic composition.'),
  o('Premium Hardcover Finish', 'A premium hardcover finish with rich materials, subtle foil-like highlights and elegant, restrained detail.')
];

export const COLOR_PALETTES: CoverOption[] = [
  o('Deep Navy and Amber', 'Deep navy shadows with warm amber highlights, balancing mystery and hope.'),
  o('Twilight Blue and Warm Gold', 'Twilight blues fading into warm gold light, wistful and inviting.'),
  o('Black, White, and Red Accent', 'Stark black and white with a single red accent that draws the eye.'),
  o('Muted Earth Tones', 'Muted ochres, umbers, olive and clay tones, grounded and natural.'),
  o('Soft Pastels', 'Soft pastel pinks, blues and creams, gentle and light.'),
  o('Jewel Tones', 'Saturated emerald, sapphire, ruby and amethyst, rich and luxurious.'),
  o('Cold Blue and Silver', 'Cold blues and silvery greys, clinical, wintry and remote.'),
  o('Neon Noir', 'Neon magenta and cyan glowing against deep black, urban and electric.'),
  o('Desert Gold and Dust', 'Sun-bleached gold, sand and dusty rose, hot and vast.'),
  o('Forest Green and Shadow', 'Deep forest greens with dark, mossy shadows, ancient and hidden.'),
  o('Blood Moon', 'Crimson and rust against near-black, ominous and dramatic.'),
  o('Clean White and Soft Blue', 'Clean whites with soft blue accents, calm, clear and modern.'),
  o('Vintage Paperback', 'Warm faded yellows, oranges and teal, like an aged mass-market paperback.'),
  o('Monochrome Charcoal', 'A single charcoal scale from soft grey to deep black, serious and graphic.'),
  o('Warm Human Interior', 'Lamplit ambers, wood browns and warm skin tones, intimate and human.'),
  o('Cosmic Violet and Blue', 'Violets and deep blues with starlit highlights, cosmic and dreamlike.')
];

export const LIGHTING_DESCRIPTIONS: CoverOption[] = [
  o('Golden Hour', 'Low golden-hour sunlight with long shadows and a warm glow.'),
  o('Blue-Hour Twilight', 'Blue-hour twilight with a cool sky and the first lights coming on.'),
  o('Moonlit Night', 'Cool moonlight picking out edges against a dark night.'),
  o('Storm-Lit Dusk', 'A dusk sky lit by a coming storm, with heavy clouds and shafts of light.'),
  o('Warm Lamplight', 'Warm lamplight pooling in a dark room, with soft falloff.'),
  o('Window Light', 'Soft directional light from a window, natural and quiet.'),
  o('Cinematic Rim Light', 'A strong rim light that separates the subject from a darker background.'),
  o('High-Contrast Noir', 'Hard noir lighting with deep shadows, slatted light and sharp contrast.'),
  o('Soft Overcast', 'Even, soft overcast light with gentle shadows and muted colour.'),
  o('Hard Midday', 'Hard midday sun with short, crisp shadows and bright highlights.'),
  o('Volumetric Light Beams', 'Visible beams of light cutting through haze, dust or mist.'),
  o('Cold Laboratory', 'Cold, even laboratory light with a clinical blue-white cast.'),
  o('Emergency Red', 'Red emergency lighting with harsh shadows and a sense of alarm.'),
  o('Starlight Plus Artificial Glow', 'Faint starlight mixed with the glow of screens, windows or instruments.'),
  o('Cosmic Awe', 'Light from a vast celestial source, a planet, nebula or star, dwarfing the scene.'),
  o('Storm Mystery', 'Flickering light of a storm with brief flashes revealing hidden shapes.'),
  o('Warm Study', 'The warm, layered light of a study at night: desk lamp, embers and shelves in shadow.'),
  o('Signal Discovery', 'A single mysterious light source, a signal, beacon or glow, drawing the eye into the dark.'),
  o('Twilight Horizon', 'A bright band of light at the horizon under a darkening sky.')
];

export const MOOD_DESCRIPTIONS: CoverOption[] = [
  o('Mysterious but Hopeful', 'Mysterious but hopeful, with secrets ahead and a light worth reaching.'),
  o('Awe-Filled', 'Awe-filled, with a sense of scale and wonder that makes the reader look up.'),
  o('Contemplative', 'Contemplative and still, inviting the reader to slow down and reflect.'),
  o('Lonely and Expansive', 'Lonely and expansive, a small figure against a vast world.'),
  o('Haunted Wonder', 'Haunted wonder, beautiful and unsettling at once.'),
  o('Tense and Foreboding', 'Tense and foreboding, with danger just out of frame.'),
  o('Intimate and Reflective', 'Intimate and reflective, close to a character\'s inner life.'),
  o('Adventurous', 'Adventurous and forward-moving, promising journeys and discovery.'),
  o('Epic and Cinematic', 'Epic and cinematic, with high stakes and a grand sweep.'),
  o('Quietly Melancholic', 'Quietly melancholic, tender with loss and memory.'),
  o('Defiant', 'Defiant, with a character standing firm against the odds.'),
  o('Warm and Human', 'Warm and human, about connection, kindness and ordinary courage.'),
  o('Scientific and Precise', 'Scientific and precise, clear-eyed, curious and exact.'),
  o('Strange and Uncanny', 'Strange and uncanny, familiar things slightly wrong.'),
  o('Romantic and Dreamlike', 'Romantic and dreamlike, soft, longing and luminous.'),
  o('Dark and Dangerous', 'Dark and dangerous, with real threat and moral weight.'),
  o('Peaceful', 'Peaceful and calm, a place the reader wants to stay.'),
  o('Urgent', 'Urgent, with time running out and momentum in every line.'),
  o('Ancient and Mythic', 'Ancient and mythic, touched by legend, ritual and deep time.'),
  o('Elegant and Literary', 'Elegant and literary, restrained, intelligent and refined.')
];

const g = (genre: string, items: [string, string][]) => [genre, items.map(([label, description]) => o(label, description))] as const;

export const GENRE_VISUAL_LANGUAGE: ReadonlyMap<string, CoverOption[]> = new Map([
  g('Literary Fiction', [
    ['Symbolic Minimalism', 'A single symbolic image on a restrained background that expresses the theme quietly.'],
    ['Character in Quiet Setting', 'A lone figure in an ordinary, evocative place, seen at a reflective distance.'],
    ['Object as Metaphor', 'An everyday object made strange or poignant so it stands for the story.'],
    ['Atmospheric Landscape', 'A landscape of weather and light that carries the book\'s emotional tone.'],
    ['Abstract Human Emotion', 'Abstract shapes, colour and texture that suggest a human feeling rather than a scene.']
  ]),
  g('Commercial Fiction', [
    ['Bold Central Image', 'One bold, instantly readable image that sells the hook from across a room.'],
    ['Relatable Protagonist', 'An approachable protagonist in a recognisable moment of their life.'],
    ['Bright Lifestyle Setting', 'A bright, aspirational setting that promises an absorbing read.'],
    ['Emotional Turning Point', 'A character caught at an emotional turning point readers will want to follow.'],
    ['Big Type Friendly Layout', 'A simple composition with clear space for large, confident title type.']
  ]),
  g('Contemporary Fiction', [
    ['Modern Everyday Scene', 'A modern everyday scene with a small, telling detail that hints at the story.'],
    ['Urban Window Moment', 'A figure at a city window or street corner, caught between two lives.'],
    ['Textured Personal Objects', 'Personal objects arranged with texture and meaning: letters, keys, photographs.'],
    ['Candid Portrait', 'A candid, slightly off-centre portrait that feels observed rather than posed.'],
    ['Graphic Colour Blocks', 'Clean graphic colour blocks and shapes with a contemporary design sensibility.']
  ]),
  g('Historical Fiction', [
    ['Period Figure from Behind', 'A period-costumed figure seen from behind, looking into their world.'],
    ['Historic Landmark', 'A recognisable historic place or landmark rendered with period detail.'],
    ['Artifact Still Life', 'A still life of period artifacts: documents, jewellery, tools or weapons.'],
    ['Painted Period Scene', 'A painted scene in the manner of the period\'s own art.'],
    ['Sepia Documentary', 'Aged, sepia-toned imagery that feels like a rediscovered document or photograph.']
  ]),
  g('Romance', [
    ['Couple in Embrace', 'A couple in a tender or charged embrace, their connection the focus.'],
    ['Illustrated Couple', 'A bright illustrated couple with playful poses and a warm palette.'],
    ['Romantic Setting', 'A romantic setting that promises the story\'s world: a seaside town, a ballroom, a city at night.'],
    ['Symbolic Romance Object', 'A symbolic object of love: a letter, a flower, a ring, two cups.'],
    ['Longing Gaze', 'A single figure with a longing gaze, the beloved implied rather than shown.']
  ]),
  g('Fantasy', [
    ['Hero with Artifact', 'A hero holding or approaching a magical artifact at the heart of the quest.'],
    ['Enchanted Landscape', 'An enchanted landscape with impossible features and luminous light.'],
    ['Creature Encounter', 'A meeting with a creature of legend, wondrous or threatening.'],
    ['Magic in Motion', 'Visible magic in motion: spells, runes, light or elemental forces.'],
    ['Ornamental Emblem', 'An ornamental emblem or sigil framed by decorative fantasy design.']
  ]),
  g('Epic Fantasy', [
    ['Vast Kingdom Vista', 'A vast vista of kingdoms, mountains and cities that promises an epic journey.'],
    ['Armies and Banners', 'Massed armies, banners and a coming battle on a grand scale.'],
    ['Lone Figure Before Citadel', 'A lone figure before a towering citadel, fortress or gate.'],
    ['Dragon and Sky', 'A dragon or great beast against a dramatic sky.'],
    ['Crown and Blade', 'Symbols of power and war, a crown, a throne or a blade, rendered as a heraldic focus.']
  ]),
  g('Urban Fantasy', [
    ['Hero in the City at Night', 'A confident hero in a modern city at night, magic crackling at their hands.'],
    ['Magic in Streets', 'Hidden magic breaking into ordinary streets, alleys and subways.'],
    ['Neon and Sigils', 'Neon light mixed with glowing sigils and runes on brick and glass.'],
    ['Supernatural Creature Silhouette', 'The silhouette of a supernatural creature against the city skyline.'],
    ['Gritty Graphic Style', 'A gritty, graphic style with attitude, texture and strong contrast.']
  ]),
  g('Science Fiction', [
    ['Spacecraft in Motion', 'A spacecraft in motion, with scale, speed and engineering detail.'],
    ['Alien World', 'An alien world with unfamiliar skies, terrain and light.'],
    ['Future City', 'A future city of towers, transit and light that shows how people live.'],
    ['Lone Explorer', 'A lone explorer in a suit or vehicle facing the unknown.'],
    ['Technological Artifact', 'A mysterious technological artifact or signal at the centre of the story.']
  ]),
  g('Hard Science Fiction', [
    ['Realistic Spacecraft', 'A realistic spacecraft or station grounded in plausible engineering.'],
    ['Orbital Vista', 'A planet, moon or star seen from orbit with accurate light and scale.'],
    ['Scientific Instrument', 'A scientific instrument, telescope or detector that carries the discovery.'],
    ['Data and Diagram Overlay', 'Subtle diagrams, orbits or data overlaid on a precise image.'],
    ['Human Scale Against Cosmos', 'A small human figure or habitat against the vastness of space.']
  ]),
  g('Space Opera', [
    ['Fleet Battle', 'Fleets of ships in a colourful, dramatic battle among the stars.'],
    ['Heroic Crew', 'A heroic crew posed before their ship or a cosmic backdrop.'],
    ['Galactic Empire Architecture', 'Monumental architecture of a galactic empire or alien civilisation.'],
    ['Nebula Backdrop', 'A luminous nebula or galaxy behind the action.'],
    ['Iconic Starship', 'One iconic starship rendered as the star of the cover.']
  ]),
  g('Speculative Fiction', [
    ['Uncanny Everyday', 'An everyday scene with one impossible, unsettling change.'],
    ['Conceptual Surrealism', 'A surreal conceptual image that states the premise as a visual idea.'],
    ['Altered Landscape', 'A familiar landscape transformed by the story\'s speculative change.'],
    ['Symbolic Technology', 'A piece of technology or science treated as a symbol.'],
    ['Fractured Identity Portrait', 'A portrait fractured, doubled or dissolved to suggest an altered self.']
  ]),
  g('Dystopian', [
    ['Oppressive Cityscape', 'An oppressive cityscape of walls, towers and surveillance.'],
    ['Rebel Figure', 'A rebel figure standing against the system, small but defiant.'],
    ['Symbol of Control', 'A stark symbol of control: an emblem, an eye, a barcode, a chain.'],
    ['Ruined World', 'A ruined world after collapse, with traces of the old life.'],
    ['Stark Graphic Propaganda', 'A stark graphic image in the manner of propaganda posters.']
  ]),
  g('Mystery', [
    ['Clue Object', 'A single clue object in sharp focus, the mystery waiting around it.'],
    ['Figure in Shadow', 'A figure half-hidden in shadow, watching or being watched.'],
    ['Atmospheric Location', 'An atmospheric location, a house, village or coast, holding its secret.'],
    ['Keyhole and Reveal', 'A partial reveal through a keyhole, doorway or torn edge.'],
    ['Cozy Illustrated Scene', 'A cosy illustrated scene with charm, a pet or a teacup, and one thing amiss.']
  ]),
  g('Crime', [
    ['Gritty Street', 'A gritty street at night with wet pavement and hard light.'],
    ['Crime Scene Detail', 'A telling crime scene detail without gore: tape, a glove, a dropped object.'],
    ['Detective Silhouette', 'A detective or investigator in silhouette against the city.'],
    ['Noir Contrast', 'Noir contrast with deep blacks, slatted light and smoke.'],
    ['Urban Skyline', 'An urban skyline or landmark that anchors the story\'s city.']
  ]),
  g('Thriller', [
    ['Running Figure', 'A figure running or in motion, escaping or pursuing.'],
    ['High-Stakes Location', 'A high-stakes location, a bridge, a tower, a border, seen at a dramatic angle.'],
    ['Target Symbol', 'A target, crosshair, clock or other symbol of danger and time.'],
    ['Bold Type Over Photo', 'A bold photographic image with strong space for large thriller type.'],
    ['Cold Urban Tension', 'Cold urban tension in steel, glass and shadow.']
  ]),
  g('Suspense', [
    ['Ominous Doorway', 'An ominous doorway, hallway or window, something waiting beyond it.'],
    ['Watching Eyes', 'The sense of being watched: eyes, a reflection, a figure at the edge.'],
    ['Isolated House', 'An isolated house or building under a heavy sky.'],
    ['Blurred Motion', 'Blurred motion or a half-seen figure that unsettles the reader.'],
    ['Quiet Before Storm', 'A quiet, normal scene charged with the sense that something is about to happen.']
  ]),
  g('Horror', [
    ['Haunted House', 'A haunted house or building looming in darkness.'],
    ['Creeping Shadow', 'A creeping shadow or shape that does not belong.'],
    ['Unsettling Portrait', 'An unsettling portrait with something subtly wrong in the face or eyes.'],
    ['Decay and Ruin', 'Decay, ruin and rot in texture and detail.'],
    ['Eerie Symbol', 'An eerie symbol, mark or object that hints at the horror.']
  ]),
  g('Adventure', [
    ['Explorer on the Edge', 'An explorer on a cliff, ridge or deck, looking out at the journey ahead.'],
    ['Treasure Map', 'A treasure map, compass or chart that invites the quest.'],
    ['Exotic Landscape', 'A dramatic, faraway landscape of jungle, desert, ice or sea.'],
    ['Perilous Crossing', 'A perilous crossing: a bridge, rapids, a chasm or a storm.'],
    ['Vehicle in Action', 'A ship, plane or vehicle in action carrying the heroes onward.']
  ]),
  g('Young Adult', [
    ['Teen Protagonist Close-Up', 'A close-up of a teen protagonist with a strong, direct presence.'],
    ['Illustrated Icon', 'A bold illustrated icon or object on a vivid background.'],
    ['Vivid Colour Gradient', 'A vivid colour gradient with clean, modern shapes.'],
    ['Magic or Power Reveal', 'A moment of power or magic revealed, glowing and dramatic.'],
    ['Friendship Group', 'A group of friends or allies together against the world.']
  ]),
  g('Middle Grade', [
    ['Playful Illustrated Hero', 'A playful illustrated hero full of energy and personality.'],
    ['Whimsical World', 'A whimsical world full of detail to explore.'],
    ['Animal Companion', 'A hero with an animal or creature companion.'],
    ['Bright Adventure Scene', 'A bright adventure scene with movement, humour and wonder.'],
    ['Cartoon Map', 'A cartoon map or cutaway showing the story\'s places.']
  ]),
  g('Magical Realism', [
    ['Ordinary Scene with Magic', 'An ordinary scene with one quiet touch of magic treated as natural.'],
    ['Floating Objects', 'Everyday objects floating or transformed in a calm setting.'],
    ['Botanical Surrealism', 'Flowers, birds or vines growing in impossible, lyrical ways.'],
    ['Dreamlike Village', 'A dreamlike village, house or street with warm, strange light.'],
    ['Folk Art Motifs', 'Folk art patterns and motifs woven into the image.']
  ]),
  g('Western', [
    ['Lone Rider', 'A lone rider on a horse against a wide landscape.'],
    ['Frontier Town', 'A dusty frontier town street at high noon or sunset.'],
    ['Desert Sunset', 'A desert sunset with mesas, cactus and long shadows.'],
    ['Weathered Artifact', 'A weathered artifact: a hat, badge, revolver or saddle.'],
    ['Wanted Poster Style', 'A design in the manner of an old wanted poster or broadsheet.']
  ])
]);

/** The visual language options of a genre; none for genres without a list. */
export function genreVisualLanguage(genre: string): CoverOption[] {
  return GENRE_VISUAL_LANGUAGE.get(genre.trim()) ?? [];
}

export const BOOK_POSES: CoverOption[] = [
  o('Lying Flat', 'The book lies flat on the surface, front cover facing up.'),
  o('Upright Angle', 'The book stands upright at a slight angle, front cover toward the camera.'),
  o('Three-Quarter Closed', 'The closed book is turned three-quarters, showing the front cover and the spine.'),
  o('Stacked Books', 'The book sits on top of a small stack of other books, front cover visible.'),
  o('Held In Hands', 'The book is held in a reader\'s hands, front cover toward the camera.')
];

export const CAMERA_ANGLES: CoverOption[] = [
  o('Overhead', 'An overhead view looking straight down at the book and desk.'),
  o('Elevated Three-Quarter', 'An elevated three-quarter view looking down at the book at a comfortable angle.'),
  o('Desk-Level', 'A low desk-level view with the book close to the lens.'),
  o('Room View', 'A view from across the room with the desk and book in context.'),
  o('Close Product Shot', 'A close product shot that fills most of the frame with the book.'),
  o('Environmental', 'An environmental view showing the book as part of a lived-in scene.')
];

export const CAMERA_DISTANCES: CoverOption[] = [
  o('Tight Close-Up', 'A tight close-up on the book with little of the desk visible.'),
  o('Medium Desk Shot', 'A medium shot with the book and the nearby desk surface.'),
  o('Wide Desk Shot', 'A wide desk shot showing the whole desk, nearby props and part of the room.'),
  o('Room Context', 'A room context shot where the desk and book sit within the larger room.')
];

export const DESK_TYPES: CoverOption[] = [
  o('Rustic Wood', 'A rustic wooden desk with visible grain, knots and wear.'),
  o('Dark Walnut', 'A polished dark walnut desk with a deep, rich finish.'),
  o('Workshop Table', 'A sturdy workshop table with tool marks and character.'),
  o('Modern Minimal', 'A clean modern minimal desk in pale wood or white.'),
  o('Library Table', 'A long library reading table with green-shaded lamps nearby.'),
  o('Studio Workbench', 'An artist\'s studio workbench with paper, paint and natural light.')
];

export const ROOM_AMBIANCES: CoverOption[] = [
  o('Writer\'s Study', 'A writer\'s study with shelves, framed pictures and a window.'),
  o('Old Library', 'An old library with tall shelves, ladders and warm wood.'),
  o('Farmhouse Studio', 'A farmhouse studio with whitewashed walls, beams and plants.'),
  o('Cozy Future Office', 'A cosy office of the near future with soft screens and warm materials.'),
  o('Rainy Reading Room', 'A reading room on a rainy day, rain on the window and a soft chair nearby.'),
  o('Dark Academic', 'A dark academic room of leather, brass, old books and candlelight.'),
  o('Sunlit Studio', 'A bright sunlit studio with white walls and large windows.')
];

export const DESK_LIGHTINGS: CoverOption[] = [
  o('Warm Window', 'Warm daylight from a nearby window falling across the desk.'),
  o('Golden Hour', 'Low golden-hour sunlight with long, warm shadows.'),
  o('Twilight + Lamp', 'Blue twilight outside and a warm desk lamp inside.'),
  o('Rainy Daylight', 'Soft, grey rainy daylight with gentle reflections.'),
  o('Warm Lamplight', 'Warm lamplight in an evening room with soft shadows.'),
  o('Moon + City Glow', 'Moonlight and the glow of a city through the window at night.')
];

export const DESK_MOODS: CoverOption[] = [
  o('Polished Product', 'A polished product photograph, clean and commercial.'),
  o('Warm Workspace', 'A warm, lived-in workspace that feels inviting.'),
  o('Literary Study', 'A literary study mood, thoughtful and refined.'),
  o('Cozy Reading', 'A cosy reading mood, soft and comfortable.'),
  o('Cinematic Editorial', 'A cinematic editorial mood with dramatic light and depth.'),
  o('Minimal Premium', 'A minimal premium mood with space, restraint and quality.'),
  o('Dark Academic', 'A dark academic mood of old books, brass and candlelight.'),
  o('Creative Studio', 'A creative studio mood with sketches and tools at hand.'),
  o('Futuristic Calm', 'A calm, futuristic mood with soft light and clean surfaces.'),
  o('Rainy Reflective', 'A rainy, reflective mood with grey light and quiet.')
];

export const SURROUNDING_OBJECTS: CoverOption[] = [
  o('Fountain Pen', 'a fountain pen'),
  o('Coffee Cup', 'a cup of coffee'),
  o('Reading Glasses', 'a pair of reading glasses'),
  o('Notebook', 'an open notebook'),
  o('Manuscript Pages', 'a few manuscript pages'),
  o('Brass Lamp', 'a brass desk lamp'),
  o('Stack of Books', 'a small stack of books'),
  o('Bookmark', 'a ribbon bookmark'),
  o('Pencil', 'a pencil'),
  o('Ceramic Mug', 'a ceramic mug')
];

/**
 * The option a select shows for a stored text: the one whose description it is, else the first
 * (the text written by hand stays stored); nothing for an empty field.
 */
export function shownOption(options: readonly CoverOption[], stored: string): CoverOption | undefined {
  if (!stored.trim()) return undefined;
  return options.find((x) => x.description === stored) ?? options[0];
}

/** The surrounding objects a stored text names, in list order. */
export function chosenObjects(stored: string): CoverOption[] {
  const parts = stored.split(', ').map((p) => p.trim());
  return SURROUNDING_OBJECTS.filter((x) => parts.includes(x.description));
}

/** The stored text after toggling one object. */
export function toggledObjects(stored: string, object: CoverOption): string {
  const chosen = chosenObjects(stored);
  const next = chosen.includes(object) ? chosen.filter((x) => x !== object) : [...chosen, object];
  return SURROUNDING_OBJECTS.filter((x) => next.includes(x)).map((x) => x.description).join(', ');
}
