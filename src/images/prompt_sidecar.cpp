/*
 * Builds the Markdown record kept beside a picture, front matter first and the prompt in a fenced
 * block after it, and reads it back. Each text builder opens the front matter with "---", adds its
 * keys, and ends in body(), which closes the front matter and appends the prompt. Writers and
 * reader derive the path with the same function, so a picture path is enough to find its record.
 * The reader depends on the layout the builders produce: the key names, the hyphen list and the
 * "text" fence have to change on both sides together.
 */
#include "images/prompt_sidecar.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/atomic_file.hpp"
#include "core/text.hpp"
#include "project/front_matter.hpp"

namespace folionest::images {

std::filesystem::path image_prompt_sidecar_name(const std::filesystem::path& image) {
    // Only the last extension goes: "art/front.v2.png" becomes "art/front.v2.prompt.md". Pictures
    // that differ only in that extension, such as front.png and front.jpg, share one sidecar.
    std::string stem = image.has_filename() ? image.stem().native() : std::string();
    if (stem.empty() || !core::is_valid_utf8(stem)) stem = "generated-image";
    return image.parent_path() / (stem + ".prompt.md");
}

std::string make_prompt_summary(std::string_view text) {
    std::string joined;
    std::size_t pos = 0;
    bool pending_space = false;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // decode_utf8 moves pos past the character it reads, which is what advances the loop;
        // start keeps the first byte so the character can be copied unchanged.
        const char32_t cp = core::decode_utf8(text, pos);
        if (core::is_white_space(cp)) {
            // Stays false until something has been written, so leading white space leaves no
            // blank.
            pending_space = !joined.empty();
            continue;
        }
        // The blank is written only when another character follows, so trailing white space never
        // reaches the result: " a \n b " becomes "a b".
        if (pending_space) joined.push_back(' ');
        pending_space = false;
        joined.append(text.substr(start, pos - start));
    }
    // Counted in characters rather than bytes, so accented text is not cut early and no multi-byte
    // sequence is split. A text of 140 passes untouched; one of 141 becomes at most 139 plus the
    // three dots.
    if (core::utf8_length(joined) <= 140) return joined;
    std::string out(core::trim_end(core::utf8_prefix(joined, 139)));
    return out + "...";
}

namespace {

std::string quoted(std::string_view key, std::string_view value) {
    return std::string(key) + ": \"" + project::escape_quoted_front_matter_value(value) + "\"\n";
}

// With no precision given, to_chars writes the fewest digits that read back as the same double,
// without an exponent: 6.0 gives "6" and 0.25 gives "0.25". A value too long for the buffer comes
// out as "0".
std::string shortest(double value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// Pads or rounds to the given number of decimals: 6.0 with 3 digits gives "6.000". The larger
// buffer holds the longest double, some 309 digits before the point, plus the few decimals asked
// for here.
std::string fixed(double value, int digits) {
    char buffer[512];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

// Longer than any run of backticks in the prompt, so no line of the prompt
// can close the block early.
std::string prompt_fence(std::string_view prompt) {
    std::size_t longest = 0, run = 0;
    for (char c : prompt) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    // A prompt with no run above two backticks gets the usual three; one that contains a run of
    // four gets five.
    return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// The leading "---" ends the front matter, so every key has to be written before this is called.
// The word "text" right after the fence is the mark fenced_prompt searches for.
std::string body(std::string_view prompt) {
    const std::string fence = prompt_fence(prompt);
    return "---\n\n# Image Prompt\n\n" + fence + "text\n" + std::string(prompt) + "\n" + fence + "\n";
}

// Treats a missing value and a blank one alike, so callers can leave out the key or use a default
// with a single test.
std::optional<std::string> non_blank_trimmed(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string t(core::trim(*value));
    if (t.empty()) return std::nullopt;
    return t;
}

std::string cover_head(const CoverSidecar& f) {
    std::string out = "---\ntype: generated_image_prompt\nprovider: openai-image\n";
    out += quoted("model", f.model);
    out += quoted("requested_image_model", f.requestedImageModel);
    out += quoted("api_path", f.apiPath);
    // The API path is stored a second time under this key because read_image_prompt_sidecar looks
    // up image_generation_mode and not api_path.
    out += quoted("image_generation_mode", f.apiPath);
    out += quoted("quality", f.quality);
    out += quoted("size", f.size);
    out += quoted("output_format", f.outputFormat);
    out += quoted("background", f.background);
    out += quoted("book_title", f.bookTitle);
    out += quoted("author_name", f.authorName);
    out += quoted("book_path", f.bookPath);
    // The front matter is still open here; the callers add more keys, and cover_tail closes it
    // through body().
    return out;
}

// One set of keys in two number styles: a trim width of 6 is "6" in the cover sidecar and "6.000"
// in the desk mock-up's. The aspect ratio gets six decimals in the second style, the lengths
// three.
std::string measures(const CoverSidecar& f, bool fixed_point) {
    const auto num = [&](double v, int digits) { return fixed_point ? fixed(v, digits) : shortest(v); };
    std::string out;
    out += "trim_width_in: " + num(f.trimWidthIn, 3) + "\n";
    out += "trim_height_in: " + num(f.trimHeightIn, 3) + "\n";
    out += "spine_width_in: " + num(f.spineWidthIn, 3) + "\n";
    out += "full_cover_width_in: " + num(f.fullCoverWidthIn, 3) + "\n";
    out += "full_cover_height_in: " + num(f.fullCoverHeightIn, 3) + "\n";
    out += "aspect_ratio_decimal: " + num(f.aspectRatioDecimal, 6) + "\n";
    return out;
}

std::string cover_tail(const CoverSidecar& f, std::string_view purpose) {
    std::string out;
    out += quoted("image", f.image);
    out += quoted("provenance_id", f.provenanceId);
    out += quoted("purpose", purpose);
    out += quoted("prompt_summary", f.promptSummary);
    out += quoted("created_at", f.createdAt);
    return out + body(f.prompt);
}

std::expected<void, std::string> write_sidecar(const std::filesystem::path& picture, const std::string& text) {
    return core::replace_file_atomically(image_prompt_sidecar_name(picture), text);
}

}  // namespace

std::string generated_image_sidecar_text(const GeneratedImageSidecar& f) {
    std::string out = "---\ntype: generated_image_prompt\nprovider: openai-image\n";
    out += quoted("model", f.model);
    out += quoted("image_generation_mode", f.imageGenerationMode);
    out += quoted("image_reasoning_effort", f.imageReasoningEffort);
    // The look keys are left out when blank, so the reader finds no value and can fall back to the
    // prompt and the look table.
    if (auto id = non_blank_trimmed(f.imageLookId)) out += quoted("image_look_id", *id);
    if (auto label = non_blank_trimmed(f.imageLookLabel)) out += quoted("image_look_label", *label);
    out += quoted("size", f.size);
    out += quoted("quality", f.quality);
    // An empty list is written inline because a bare key with no items below would not show that
    // the list is empty on purpose. The hyphen form puts each reference on its own line, which
    // reference_refs reads item by item.
    if (f.referenceImageRefs.empty()) {
        out += "reference_image_refs: []\n";
    } else {
        out += "reference_image_refs:\n";
        for (const auto& ref : f.referenceImageRefs)
            out += "  - \"" + project::escape_quoted_front_matter_value(ref) + "\"\n";
    }
    out += quoted("image", f.image);
    out += quoted("provenance_id", f.provenanceId);
    out += quoted("purpose", non_blank_trimmed(f.purpose).value_or("Generated image"));
    out += quoted("prompt_summary", f.promptSummary);
    return out + body(f.prompt);
}

std::string cover_sidecar_text(const CoverSidecar& f) {
    return cover_head(f) + measures(f, false) + cover_tail(f, "Flat wraparound book cover");
}

std::string desk_mockup_sidecar_text(const CoverSidecar& f, std::string_view referenceCoverPath) {
    std::string out = cover_head(f);
    out += quoted("reference_cover_path", referenceCoverPath);
    out += quoted("front_cover_reference", "derived_from_wraparound");
    out += quoted("spine_reference", "derived_from_wraparound");
    out += quoted("full_wraparound_reference", "context_only");
    return out + measures(f, true) + cover_tail(f, "Book cover desk mockup");
}

std::expected<void, std::string> write_image_prompt_sidecar(const std::filesystem::path& picture,
                                                            const GeneratedImageSidecar& fields) {
    return write_sidecar(picture, generated_image_sidecar_text(fields));
}

std::expected<void, std::string> write_cover_image_sidecar(const std::filesystem::path& picture,
                                                           const CoverSidecar& fields) {
    return write_sidecar(picture, cover_sidecar_text(fields));
}

std::expected<void, std::string> write_desk_mockup_sidecar(const std::filesystem::path& picture,
                                                           const CoverSidecar& fields,
                                                           std::string_view referenceCoverPath) {
    return write_sidecar(picture, desk_mockup_sidecar_text(fields, referenceCoverPath));
}

namespace {

struct Look {
    const char* id;
    const char* label;
    // The list does not own its strings' array; that array lives as long as the Look it was
    // brace-initialised in, here the whole program. A copy of a Look taken from a shorter-lived
    // one would point at a dead array.
    std::initializer_list<const char*> texts;
};

// The texts are compared with a lower-cased, trimmed line whose final full stops are gone, so each
// entry has to be lower case and without a closing full stop to match. The label is for display
// and plays no part in matching.
const Look kLooks[] = {
    {"photorealistic", "Photorealistic", {"photorealistic"}},
    {"cinematic-realism", "Cinematic realism", {"cinematic realism"}},
    {"concept-art", "Concept art", {"concept art"}},
    {"watercolor", "Watercolor", {"watercolor"}},
    {"oil-gouache", "Oil / gouache painting", {"oil / gouache painting", "oil/gouache painting", "oil or gouache painting"}},
    {"ink-drawing", "Ink drawing", {"ink drawing"}},
    {"pencil-sketch", "Pencil sketch", {"pencil sketch"}},
    {"graphic-novel", "Graphic novel", {"graphic novel"}},
    {"anime-inspired", "Anime-inspired", {"anime-inspired", "anime inspired"}},
    {"three-d-render", "3D render", {"3d render", "3d-render"}},
    {"isometric-diorama", "Isometric / diorama", {"isometric / diorama", "isometric/diorama", "isometric diorama"}},
    {"technical-blueprint", "Technical / blueprint", {"technical / blueprint", "technical/blueprint", "technical blueprint"}},
};

// Finds the id from the prompt's own wording: "Look: Oil / gouache painting." is reduced to "oil /
// gouache painting" and gives "oil-gouache".
std::optional<std::string> look_from_prompt(std::string_view prompt) {
    for (std::string_view line : core::split_on(prompt, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = core::trim(line);
        // The line is already trimmed, so a bare "Look:" with nothing after it fails this test and
        // the search goes on.
        if (!line.starts_with("Look: ")) continue;
        std::string_view rest = core::trim(line.substr(6));
        while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
        const std::string wanted = core::ascii_lower(core::trim(rest));
        for (const auto& look : kLooks)
            for (const char* text : look.texts)
                if (wanted == text) return std::string(look.id);
        // The first filled-in Look line decides; if its wording is not in the table, later lines
        // are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string unquote(std::string_view raw) {
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string_view inner = raw.substr(1, raw.size() - 2);
        std::string out;
        for (std::size_t i = 0; i < inner.size(); ++i) {
            // Skips the backslash only ahead of a quote or another backslash, so \" becomes a
            // quote while \n stays as two characters. The bound check keeps a backslash at the
            // very end as it is.
            if (inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\')) ++i;
            out.push_back(inner[i]);
        }
        return out;
    }
    while (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == '"' || raw.back() == '\'')) raw.remove_suffix(1);
    return std::string(raw);
}

// The hyphen items under the key, one reference each (a comma inside a name
// stays in it); the inline "[a, b]" form falls back to the list reader.
std::vector<std::string> reference_refs(std::string_view text, const project::FrontMatterEntries& entries) {
    std::vector<std::string> items;
    if (!text.starts_with("---\n")) return items;
    // The search starts after the opening line, so its own dashes are not taken for the closing
    // ones.
    const std::size_t close = text.find("\n---", 4);
    if (close == std::string_view::npos) return items;
    bool in_list = false, found = false;
    for (std::string_view line : core::split_lines(text.substr(4, close - 4))) {
        std::string_view start = core::trim_start(line);
        if (in_list && start.starts_with("- ")) {
            std::string item = unquote(core::trim(start.substr(2)));
            std::string trimmed(core::trim(item));
            if (!trimmed.empty()) items.push_back(std::move(trimmed));
            continue;
        }
        // The first line that is not an item ends the list, so hyphen items under a later key are
        // not picked up.
        if (in_list) break;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (core::trim(line.substr(0, colon)) != "reference_image_refs") continue;
        // A value on the key's own line, such as "[]" or "[a, b]", means the inline form; found
        // stays false and the list reader below handles it.
        if (!core::trim(line.substr(colon + 1)).empty()) break;
        in_list = found = true;
    }
    if (found && !items.empty()) return items;
    return project::front_matter_list(entries, "reference_image_refs");
}

std::size_t backtick_run(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == '`') ++n;
    return n;
}

// The text between the line of three or more backticks and "text" and the
// next line of at least as many backticks alone (or the end), trimmed.
std::optional<std::string> fenced_prompt(std::string_view text) {
    const auto lines = core::split_lines(text);
    std::size_t k = 0, fence = 0;
    for (; k < lines.size(); ++k) {
        const std::string_view line = core::trim_end(lines[k]);
        fence = backtick_run(line);
        // Leaving the loop here keeps the opening fence's length in fence, which the closing line
        // is measured against.
        if (fence >= 3 && line.substr(fence) == "text") break;
    }
    if (k == lines.size()) return std::nullopt;
    // The pointers are taken from the line views and from text itself, so this works only while
    // split_lines returns views into text and not copies.
    const char* start = lines[k].data() + lines[k].size();
    const char* end = text.data() + text.size();
    for (std::size_t j = k + 1; j < lines.size(); ++j) {
        const std::string_view line = core::trim(lines[j]);
        // A shorter run belongs to the prompt: after an opening fence of four, a line of three
        // backticks is passed over. With no closing line, the prompt runs to the end of the text.
        if (line.size() >= fence && backtick_run(line) == line.size()) {
            end = lines[j].data();
            break;
        }
    }
    // Trimming removes the line breaks next to the fences, and with them any blanks the prompt
    // itself began or ended with.
    std::string prompt(core::trim(std::string_view(start, static_cast<std::size_t>(end - start))));
    if (prompt.empty()) return std::nullopt;
    return prompt;
}

}  // namespace

ImagePromptSidecar read_image_prompt_sidecar(const std::filesystem::path& picture) {
    ImagePromptSidecar out;
    auto text = core::read_utf8_file(image_prompt_sidecar_name(picture));
    if (!text) return out;
    const auto entries = project::parse_front_matter(*text).entries;
    if (auto prompt = fenced_prompt(*text)) out.prompt = std::move(*prompt);
    out.imageLookId = project::front_matter_value(entries, "image_look_id");
    // Needs the prompt, so that has to be read first. A stored id wins over the wording of the
    // prompt.
    if (!out.imageLookId && out.prompt) out.imageLookId = look_from_prompt(*out.prompt);
    out.imageLookLabel = project::front_matter_value(entries, "image_look_label");
    // Runs after the id is settled, so an id inferred from the prompt gets a label too: "Look: 3D
    // render." yields "three-d-render" and then "3D render". An id outside the table leaves the
    // label unset.
    if (!out.imageLookLabel && out.imageLookId)
        for (const auto& look : kLooks)
            if (*out.imageLookId == look.id) out.imageLookLabel = look.label;
    out.size = project::front_matter_value(entries, "size");
    out.quality = project::front_matter_value(entries, "quality");
    out.imageGenerationMode = project::front_matter_value(entries, "image_generation_mode");
    out.referenceImageRefs = reference_refs(*text, entries);
    return out;
}

}  // namespace folionest::images
