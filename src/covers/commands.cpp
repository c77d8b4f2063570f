/*
 * Asks a language model for front-cover concepts, for style choices or for a cover description,
 * based on the book's own text. The three generate functions share one path: open the book file,
 * build the context from it, ask the model, then parse the reply; concepts and style choices are
 * also finalized. The first step that fails ends the run, and its message goes back to the caller.
 * The prompt builders only assemble text, and no state is kept between calls.
 */
#include "covers/commands.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "ai/providers/gateway.hpp"
#include "ai/providers/loop.hpp"
#include "ai/providers/requests.hpp"
#include "ai/providers/settings.hpp"
#include "core/application.hpp"
#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "covers/context.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::covers {

namespace fs = std::filesystem;

// Sent as the system message. The JSON shape it refers to stands in the user message, written by
// cover_concepts_lead_text.
const std::string_view kCoverConceptsInstructions =
    "You are Folionest's front-cover art director. Create front-cover concepts from the supplied manuscript "
    "evidence first, using supporting book and Codex context only to clarify names, visual anchors, and tone. Do "
    "not invent canon. Prefer spoiler-safe imagery unless the author explicitly asks for spoilers. Return JSON only.";

// The six field names here are also the JSON keys in the output format of
// style_defaults_user_text, so a renamed field has to change in both places.
const std::string_view kStyleDefaultsInstructions =
    "You are helping an author configure style and mood options for a book-cover generator.\n\n"
    "Your task is to choose the best dropdown values for these fields: art_style, rendering_style, color_palette, "
    "lighting_description, mood_description, and genre_visual_language.\n\n"
    "Choose only from the allowed dropdown choices provided by the user. Do not create new choices. Do not rewrite "
    "the manuscript. Do not generate the final image prompt. Do not describe the cover. Do not explain your "
    "reasoning. Do not return Markdown. Return valid JSON only.";

namespace {

// Goes between prompt sections. The blank line before the dashes matters in Markdown: placed
// directly under a paragraph, they would turn that paragraph into a heading.
constexpr std::string_view kRule = "\n\n---\n\n";
// A style or an image prompt: an answer longer than this is refused whole.
constexpr std::size_t kMaxCoverAnswerChars = 50'000;

// What open_book_file hands on once its checks have passed. It owns its data, so it does not
// depend on the views it was made from.
struct BookFile {
    fs::path root;
    std::string relative;  // '/' separators
    std::string text;
};

// The book folder, then the book file inside it; `refusal` when that is no
// Markdown file. Everything here comes before the sign-in test.
std::expected<BookFile, std::string> open_book_file(std::string_view projectPath, std::string_view bookPath,
                                                    std::string_view refusal) {
    auto root = project::resolve_book_root(projectPath);
    if (!root) return std::unexpected(root.error());
    auto relative = relative_path_or_default(bookPath, "book.md");
    if (!relative) return std::unexpected(relative.error());
    const fs::path file = project::join_relative(*root, *relative);
    std::error_code ec;
    // With the error code, a missing file simply counts as not regular, so the user gets the
    // caller's `refusal` and not a system error.
    if (!fs::is_regular_file(file, ec) || !project::is_markdown_file(file)) return std::unexpected(std::string(refusal));
    // Has to stay ahead of the read: when this check fails, nothing of the file has been loaded
    // yet.
    if (auto inside = project::check_target_inside(*root, file, "Path"); !inside)
        return std::unexpected(std::move(inside.error()));
    auto text = core::read_utf8_file(file);
    if (!text) return std::unexpected(text.error());
    return BookFile{*root, project::forward_slashes(*relative), std::move(*text)};
}

// The settings in which the three model calls differ. It is filled by position, and several
// neighbouring fields are strings, so two swapped values would still compile; keep the field order
// and the calls in step.
struct ModelCall {
    std::string mode;
    std::string instructions;
    std::string user;
    std::string responseFormat;
    std::uint32_t maxOutputTokens = 0;
    std::string reasoningEffort;
    std::string verbosity;
    // These three are references into the caller's request, so a ModelCall must not outlive it.
    // Each one here is a temporary, used up while the request is still alive.
    const std::optional<std::string>& model;
    const std::optional<std::string>& aiGatewayUrl;
    const std::optional<std::string>& aiAccessToken;
};

// Takes `call` by value so that its strings can be moved into the request; the three referenced
// settings are const and get copied.
std::expected<std::string, std::string> ask_model(const core::ApplicationHandle& app, const BookFile& book,
                                                  ModelCall call) {
    // An unset model becomes "gpt-5.5" before it is resolved. The result is used twice, in the
    // request and as an argument of its own, so it is copied below and not moved.
    const std::string model = providers::resolve_openai_model(call.model.value_or("gpt-5.5"));
    providers::GenerateAIResponseRequest request;
    request.projectPath = book.root.string();
    request.provider = "openai";
    request.mode = std::move(call.mode);
    request.model = model;
    // The fixed task goes in as the system message and the book's data as the user message, in
    // that order.
    request.messages = {{"system", std::move(call.instructions)}, {"user", std::move(call.user)}};
    request.responseFormat = std::move(call.responseFormat);
    request.maxOutputTokens = call.maxOutputTokens;
    request.reasoningEffort = std::move(call.reasoningEffort);
    request.verbosity = std::move(call.verbosity);
    // Names the book by its path inside the book folder; the folder itself travels separately in
    // projectPath.
    request.sourceDocumentId = book.relative;
    request.aiGatewayUrl = call.aiGatewayUrl;
    request.aiAccessToken = call.aiAccessToken;
    auto text = providers::generate_managed_text(app, request, model);
    if (!text) return text;
    // A value here is the refusal message. So a call that succeeded can still end as an error,
    // before a parser sees the reply.
    if (auto tooLong = providers::refuse_long_answer("The answer", *text, kMaxCoverAnswerChars))
        return std::unexpected(std::move(*tooLong));
    return text;
}

std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        // The line feed goes in only once there is some text: "a", "", "b" give "a", a blank line
        // and "b", but an empty first part would vanish. There is no line feed at the end, so
        // callers add what they need.
        if (!out.empty()) out += '\n';
        out += part;
    }
    return out;
}

// One entry of the strategy list in the image prompt: the name is printed in bold and the guidance
// completes the sentence after it.
struct Strategy {
    std::string_view name;
    std::string_view guidance;
};

// The size is fixed: an entry too many fails to compile, but one too few leaves an empty strategy
// that would still be printed as a line of the prompt.
constexpr std::array<Strategy, 12> kStrategies = {{
    {"Character-Centered",
     "prioritize the protagonist or central figure, their visible traits, emotional posture, and relationship to the "
     "setting."},
    {"Setting-Centered", "prioritize the main location, landscape, city, house, ship, academy, battlefield, or world."},
    {"Object-Centered",
     "prioritize one symbolic object, artifact, clue, weapon, book, photograph, telescope, ring, key, or other visual "
     "anchor."},
    {"Moment-Centered", "prioritize one memorable scene or turning point from the provided book context."},
    {"Relationship-Centered", "prioritize two or more characters and the emotional dynamic between them."},
    {"Mystery-Centered", "prioritize what is hidden, missing, forbidden, unknown, or unresolved."},
    {"Worldbuilding-Centered",
     "prioritize the larger society, technology, magic system, political order, civilization, or invented world."},
    {"Symbolic / Literary", "prioritize metaphor, restraint, mood, and implication rather than literal plot depiction."},
    {"Action-Centered", "prioritize motion, danger, chase, battle, escape, confrontation, or survival."},
    {"Atmosphere-Centered", "prioritize mood, weather, light, landscape, interior space, or emotional environment."},
    {"Ensemble-Centered", "prioritize a group of characters, crew, family, team, or faction."},
    {"High-Concept Premise", "prioritize the core \"what if\" idea of the book in a visually clear way."},
}};

}  // namespace

std::string cover_concepts_lead_text() {
    // The number of concepts is stated in the first line and again under the rules, so a change
    // has to touch both or the model gets conflicting orders. The keys must match what
    // parse_book_cover_concepts reads. The blank line added at the end separates this text from
    // the context that the caller appends directly.
    return lines({
               "Suggest exactly 3 front-cover concepts.",
               "",
               "Return this exact JSON shape:",
               "{",
               "  \"brief\": \"one short front-cover creative brief\",",
               "  \"contextSummary\": \"one short sentence naming the manuscript evidence and supporting context "
               "used\",",
               "  \"concepts\": [",
               "    {",
               "      \"id\": \"short-kebab-id\",",
               "      \"title\": \"concept title\",",
               "      \"visualPremise\": \"one or two sentences focused on the front cover image\",",
               "      \"tone\": \"tone words\",",
               "      \"palette\": \"palette words\",",
               "      \"keyImagery\": \"comma-separated front-cover visual anchors\",",
               "      \"spoilerRisk\": \"low, medium, or high plus a short reason\",",
               "      \"frontPrompt\": \"image-generation prompt for the front cover; leave clean negative space for "
               "typography and do not render title text\",",
               "      \"backPrompt\": \"\",",
               "      \"spinePrompt\": \"\"",
               "    }",
               "  ]",
               "}",
               "",
               "Rules:",
               "- Create exactly 3 concepts.",
               "- Focus only on the front cover.",
               "- Use the manuscript evidence as primary evidence.",
               "- Use book overview and Codex summaries only as supporting visual context.",
               "- Keep concepts distinct from each other.",
               "- Keep prompts concrete, visual, and usable with a separate style/look picker.",
           }) +
           "\n\n";
}

// Builds the user message in a fixed order: metadata, cover description, book context, allowed
// choices, guidance, and the output format last.
std::string style_defaults_user_text(const GenerateBookCoverStyleDefaultsRequest& r, std::string_view context) {
    // A std::string copy, because a string_view cannot be joined to other text with +.
    const std::string rule(kRule);
    std::string text =
        "Use the book metadata, manuscript context, and front cover visual description to choose the most "
        "appropriate defaults.\n\nPrioritize choices that work together as a coherent visual direction.";
    // Each label is written whether or not its value was given, so the section keeps the same
    // shape for every book.
    text += rule + "## Book Metadata\n\nTitle: " + text_or_not_provided(r.bookTitle) +
            "\n\nGenre: " + text_or_not_provided(r.genre) +
            "\n\nAudience or market feel: " + text_or_not_provided(r.audienceMarketFeel) +
            "\n\nBack cover tagline: " + text_or_not_provided(r.backCoverTagline) +
            "\n\nBack cover blurb: " + text_or_not_provided(r.backCoverBlurb);
    // This description reaches the model by two ways: here under its own heading, and as the third
    // argument with which the caller builds `context`.
    text += rule + "## Front Cover Visual Description\n\n" + text_or_not_provided(r.frontCoverVisualDescription);
    // The begin and end marks fence off the book's text, which may hold headings and rules of its
    // own that would otherwise look like sections of the prompt.
    text += rule +
            "## Book Context\n\nUse this context to understand the book's tone, setting, characters, and visual "
            "promise.\n\n---BEGIN BOOK CONTEXT---\n" +
            std::string(context) + "\n---END BOOK CONTEXT---";
    // Pointers avoid copying the lists and stay valid as long as `r` does. The order is that of
    // the fields in kStyleDefaultsInstructions.
    const std::pair<std::string_view, const std::string*> choices[] = {
        {"## Allowed Art Style Choices", &r.allowedArtStyleChoices},
        {"## Allowed Rendering Style Choices", &r.allowedRenderingStyleChoices},
        {"## Allowed Color Palette Choices", &r.allowedColorPaletteChoices},
        {"## Allowed Lighting Description Choices", &r.allowedLightingDescriptionChoices},
        {"## Allowed Mood Description Choices", &r.allowedMoodDescriptionChoices},
        {"## Allowed Genre Visual Language Choices", &r.allowedGenreVisualLanguageChoices},
    };
    // Trimming keeps stray blank lines around a list from widening the gaps between sections. An
    // empty list still gets its heading, with nothing below it.
    for (const auto& [heading, value] : choices)
        text += rule + std::string(heading) + "\n\n" + std::string(core::trim(*value));
    text += rule + "## Selection Guidance\n\n" +
            lines({"Choose values that reinforce the book's genre, emotional tone, and front cover concept.", "",
                   "If the book is quiet, literary, reflective, or character-driven, avoid overly explosive or "
                   "action-heavy choices.",
                   "",
                   "If the book is commercial, adventurous, or high-stakes, choose more dramatic and readable choices.",
                   "",
                   "If the front cover description already has a strong visual direction, support it rather than "
                   "replacing it.",
                   "",
                   "If the genre-specific visual language list includes multiple good options, choose the one that "
                   "best matches the manuscript and front cover description."});
    // The sample is itself valid JSON, with no comma after the last entry. Its keys have to agree
    // with the ones parse_book_cover_style_defaults looks for.
    text += rule + "## Output Format\n\nReturn JSON in exactly this shape:\n\n" +
            lines({"{", "  \"art_style\": \"Exact dropdown choice label\",",
                   "  \"rendering_style\": \"Exact dropdown choice label\",",
                   "  \"color_palette\": \"Exact dropdown choice label\",",
                   "  \"lighting_description\": \"Exact dropdown choice label\",",
                   "  \"mood_description\": \"Exact dropdown choice label\",",
                   "  \"genre_visual_language\": \"Exact dropdown choice label\"", "}"});
    return text;
}

// Turns the requested cover part into the field name used in the prompt. It cannot fail: anything
// other than "back" or "spine", including an empty text, is taken as the front.
std::string cover_part_field_name(std::string_view coverPart) {
    // Trimmed and lower-cased before comparing, so " Spine " gives "spine_visual_description".
    const std::string part = core::unicode_lower(core::trim(coverPart));
    if (part == "back") return "back_cover_visual_description";
    if (part == "spine") return "spine_visual_description";
    return "front_cover_visual_description";
}

std::string image_prompt_instructions(std::string_view field) {
    // Only the field name varies. The quoted name is a temporary string that `lines` sees through
    // a view; it lives until the whole return expression is done, by which time its text has been
    // copied.
    return lines({"You are helping an author fill in one field in a book-cover generator.", "",
                  "Your task is to generate only the text for this field:", "", "`" + std::string(field) + "`", "",
                  "Do not generate the full book-cover prompt.", "Do not describe the back cover.",
                  "Do not describe the spine.",
                  "Do not mention trim size, barcode, ISBN, bleed, safe margins, or publisher-ready layout.",
                  "Do not include title, subtitle, author name, or typography instructions.", "Do not return JSON.",
                  "Do not return Markdown headings.", "Do not explain your reasoning.", "",
                  "Write a clear visual description that can be inserted directly into an image-generation prompt."});
}

std::string image_prompt_user_text(const GenerateBookCoverImagePromptRequest& r, std::string_view context,
                                   std::string_view field) {
    const std::string rule(kRule);
    // The first section writes its own "---", because kRule would start the message with blank
    // lines.
    std::string text = "---\n\n## Book Metadata\n\nTitle: " + text_or_not_provided(r.bookTitle) +
                       "\n\nGenre: " + text_or_not_provided(r.genre) +
                       "\n\nSubgenre or genre visual language: " + text_or_not_provided(r.genreVisualLanguage) +
                       "\n\nAudience or market feel: " + text_or_not_provided(r.audienceMarketFeel);
    text += rule + "## Selected Art Direction\n\nArt style: " + text_or_not_provided(r.artStyle) +
            "\n\nRendering style: " + text_or_not_provided(r.renderingStyle) +
            "\n\nColor palette: " + text_or_not_provided(r.colorPalette) +
            "\n\nLighting: " + text_or_not_provided(r.lightingDescription) +
            "\n\nMood: " + text_or_not_provided(r.moodDescription);
    // The author's chosen strategy comes first, then the guidance for all twelve, so the model has
    // to find the entry that matches the choice.
    text += rule + "## Front Cover Concept Strategy\n\nUse this strategy when generating the description:\n\n" +
            text_or_not_provided(r.frontCoverConceptStrategy) + "\n\nStrategy guidance:\n";
    // Each item brings its own line feed in front. Together with the one that ends "Strategy
    // guidance:" it leaves a blank line before the list.
    for (const auto& s : kStrategies)
        text += "\n- If the strategy is **" + std::string(s.name) + "**, " + std::string(s.guidance);
    text += rule +
            "## User Visual Preferences\n\nPreserve these preferences unless they clearly conflict with the book "
            "context:\n\n" +
            text_or_not_provided(std::nullopt);
    // The current text is given here as something to improve, and the caller also passes it to the
    // context builder.
    text += rule +
            "## Existing Field Value\n\nIf this field already contains text, improve or replace it while preserving "
            "any useful intent:\n\n" +
            text_or_not_provided(r.currentPrompt);
    text += rule +
            "## Book Context\n\nUse only the provided book context. Do not invent unsupported characters, locations, "
            "technology, magic, creatures, objects, or plot events.\n\n---BEGIN BOOK CONTEXT---\n" +
            std::string(context) + "\n---END BOOK CONTEXT---";
    // The length is asked for in words, while the caller separately caps the reply at 900 output
    // tokens; raising one means checking the other. The closing sentence repeats the field name
    // from the system message.
    text += rule + "## Output Requirements\n\nReturn one paragraph only, 120 to 220 words.\n\n" +
            lines({"The paragraph should describe:", "", "- The central front-cover image",
                   "- The main character, creature, object, location, or symbolic subject",
                   "- The strongest visual hook from the book", "- The emotional tone",
                   "- Genre-appropriate visual signals", "- Important visible details supported by the book context",
                   "- Enough open visual space for cover text, without giving typography instructions"}) +
            "\n\nThe result must be usable as the direct value of `" + std::string(field) + "`.";
    return text;
}

// The file is opened and the context built before the model is asked, so a bad path or an unusable
// book costs no model call.
std::expected<BookCoverConceptsResponse, std::string> generate_book_cover_concepts(
    const core::ApplicationHandle& app, GenerateBookCoverConceptsRequest request) {
    auto book =
        open_book_file(request.projectPath, request.bookPath, "Open the book file before suggesting cover concepts.");
    if (!book) return std::unexpected(book.error());
    // The author's direction is optional; without one, the context is built with an empty text in
    // its place.
    auto context = build_cover_concepts_prompt(book->root, book->text, request.authorDirection.value_or(""));
    if (!context) return std::unexpected(context.error());
    // Three full concepts need the most room of the three calls: 3200 output tokens against 900.
    // The default effort and verbosity are a step higher as well.
    auto reply = ask_model(app, *book,
                           ModelCall{"cover-concepts", std::string(kCoverConceptsInstructions),
                                     cover_concepts_lead_text() + *context, "json", 3200,
                                     providers::text_or_high(request.reasoningEffort),
                                     providers::text_or_medium(request.verbosity), request.model,
                                     request.aiGatewayUrl, request.aiAccessToken});
    if (!reply) return std::unexpected(reply.error());
    // The reply is still plain text at this point. Asking for "json" does not replace the parser,
    // whose error is returned like that of any earlier step.
    auto parsed = parse_book_cover_concepts(*reply);
    if (!parsed) return std::unexpected(parsed.error());
    return finalize_book_cover_concepts(std::move(*parsed));
}

std::expected<BookCoverStyleDefaults, std::string> generate_book_cover_style_defaults(
    const core::ApplicationHandle& app, GenerateBookCoverStyleDefaultsRequest request) {
    auto book = open_book_file(request.projectPath, request.bookPath,
                               "Open the book file before suggesting style and mood defaults.");
    if (!book) return std::unexpected(book.error());
    // The cover description fills the place that the author's direction has in the concepts call.
    auto context =
        build_cover_concepts_prompt(book->root, book->text, request.frontCoverVisualDescription.value_or(""));
    if (!context) return std::unexpected(context.error());
    // The answer is six short labels, hence the lower token limit. Nothing may be moved out of
    // `request` while these arguments are built, because the ModelCall refers to its model,
    // gateway address and access token.
    auto reply = ask_model(app, *book,
                           ModelCall{"cover-style-defaults", std::string(kStyleDefaultsInstructions),
                                     style_defaults_user_text(request, *context), "json", 900,
                                     providers::text_or_medium(request.reasoningEffort),
                                     providers::text_or_low(request.verbosity), request.model, request.aiGatewayUrl,
                                     request.aiAccessToken});
    if (!reply) return std::unexpected(reply.error());
    auto parsed = parse_book_cover_style_defaults(*reply);
    if (!parsed) return std::unexpected(parsed.error());
    return finalize_book_cover_style_defaults(std::move(*parsed));
}

std::expected<BookCoverImagePromptResponse, std::string> generate_book_cover_image_prompt(
    const core::ApplicationHandle& app, GenerateBookCoverImagePromptRequest request) {
    auto book = open_book_file(request.projectPath, request.bookPath,
                               "Open the book file before suggesting a cover description.");
    if (!book) return std::unexpected(book.error());
    auto context = build_cover_concepts_prompt(book->root, book->text, request.currentPrompt.value_or(""));
    if (!context) return std::unexpected(context.error());
    // Worked out once and passed to both builders, so the system and user messages name the same
    // field.
    const std::string field = cover_part_field_name(request.coverPart);
    // Asks for "text" and not "json", since the answer is a single paragraph that goes into the
    // field as it stands.
    auto reply = ask_model(app, *book,
                           ModelCall{"cover-image-prompt", image_prompt_instructions(field),
                                     image_prompt_user_text(request, *context, field), "text", 900,
                                     providers::text_or_medium(request.reasoningEffort),
                                     providers::text_or_low(request.verbosity), request.model, request.aiGatewayUrl,
                                     request.aiAccessToken});
    if (!reply) return std::unexpected(reply.error());
    // The parser's result already has this function's return type, error included, so it is passed
    // straight on with no finalize step.
    return parse_book_cover_image_prompt(*reply);
}

}  // namespace folionest::covers
