/*
 * Keeps each persona's configuration as a Markdown file inside the book and converts between that
 * text and PersonaConfig. The front matter holds three reader settings, and the longer texts stand
 * under fixed headings that the renderer writes and the parser looks up. Text lines that look like
 * headings are escaped on the way out and restored on the way in, so that they cannot split a
 * section. Loading tries the current folder, then the older one, then the built-in defaults;
 * saving writes to the current folder, or deletes the files when the configuration is blank.
 */
#include "preferences/persona_file.hpp"

#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/hashing.hpp"
#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/tree.hpp"
#include "preferences/personas.hpp"
#include "project/front_matter.hpp"
#include "project/paths.hpp"

namespace folionest::preferences {

namespace fs = std::filesystem;

namespace {

// Saves go to this folder only. The older one is still read when this one has no file for the
// persona, and it is cleared by a blank save.
constexpr std::string_view kPersonaFolder = "editorial-board";
constexpr std::string_view kOlderPersonaFolder = "personas";

// Whether a line, past its leading white space and `backslashes` or more
// backslashes, reads as a heading: number signs and then white space.
bool heading_like(std::string_view line, std::size_t backslashes) {
    std::string_view t = core::trim_start(line);
    std::size_t i = 0;
    while (i < t.size() && t[i] == '\\') ++i;
    // All leading backslashes have been counted by now. Escaping asks for at least 0 of them and
    // unescaping for at least 1, so a plain heading line is never shortened when read.
    if (i < backslashes) return false;
    std::size_t hashes = 0;
    while (i + hashes < t.size() && t[i + hashes] == '#') ++hashes;
    // White space must follow the number signs, so "##Title" and a line that ends right after its
    // signs are ordinary text.
    return hashes > 0 && i + hashes < t.size() &&
           core::is_white_space(static_cast<unsigned char>(t[i + hashes]));
}

// A field line that would read as a heading (and so end its section, or
// start another) is written with one more backslash before its number
// signs; reading takes exactly that one away, so any text comes back.
std::string escape_field_text(std::string_view text) {
    std::vector<std::string> lines;
    for (auto line : core::split_on(text, '\n')) {
        std::string out(line);
        // The insert position is the length of the leading white space: "  # x" has 5 characters
        // and 3 after trimming, so the backslash goes in at 2, just before the number sign.
        if (heading_like(line, 0)) out.insert(line.size() - core::trim_start(line).size(), 1, '\\');
        lines.push_back(std::move(out));
    }
    return core::join(lines, "\n");
}

std::string unescape_field_text(std::string_view text) {
    std::vector<std::string> lines;
    for (auto line : core::split_on(text, '\n')) {
        std::string out(line);
        if (heading_like(line, 1)) out.erase(line.size() - core::trim_start(line).size(), 1);
        lines.push_back(std::move(out));
    }
    return core::join(lines, "\n");
}

// Writes the heading, a blank line, the trimmed text and another blank line. Empty text still
// leaves its heading in the file, and white space around the text is not kept.
void add_block(std::vector<std::string>& lines, std::string_view marks, std::string_view heading,
               std::string_view text) {
    lines.push_back(std::string(marks) + " " + std::string(heading));
    lines.emplace_back();
    const std::string_view body = core::trim(text);
    if (!body.empty()) lines.push_back(escape_field_text(body));
    lines.emplace_back();
}

// Passes over entries whose value is empty, so a later repeat of the key can still supply one.
// With none, the caller's normaliser receives an empty string.
std::string first_non_empty(const project::FrontMatterEntries& entries, std::string_view key) {
    for (const auto& [k, v] : entries)
        if (k == key && !v.empty()) return v;
    return {};
}

// "### " headings under "## Prompt Sections"; text before the first is dropped.
std::map<std::string, std::string> read_prompt_sections(std::string_view body) {
    std::map<std::string, std::string> sections;
    const std::string block = manuscript::markdown_section_body(body, "Prompt Sections", 2);
    std::optional<std::string> title;
    std::vector<std::string> lines;
    // Files the lines gathered so far under the current title. It does nothing before the first
    // heading, and a title that occurs twice keeps its last text.
    auto store = [&] {
        if (title)
            sections.insert_or_assign(*title,
                                      unescape_field_text(core::normalize_newlines(core::join(lines, "\n"))));
    };
    for (auto line : core::split_on(block, '\n')) {
        // Takes off the carriage return of a CRLF line, since the split is at line feeds only.
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::string_view trimmed = core::trim(line);
        // Runs on the still escaped line, so a text line that merely looks like a heading starts
        // with a backslash and does not match. Unescaping any earlier would turn it into a new
        // section.
        if (trimmed.starts_with("### ")) {
            store();
            title = std::string(core::trim_start(trimmed.substr(4)));
            lines.clear();
        } else if (title) {
            lines.emplace_back(line);
        }
    }
    // The last section has no heading after it to trigger the store.
    store();
    return sections;
}

// The hash is taken first because the markdown is moved into the result afterwards. The true marks
// a result backed by a file, where default_result passes false.
PersonaConfigResult stored_result(PersonaConfig config, std::string markdown, std::string relativePath) {
    std::string hash = persona_config_hash(markdown);
    return PersonaConfigResult{std::move(config), std::move(markdown), true, std::move(relativePath),
                               std::move(hash)};
}

// Renders the text such a file would have but writes nothing. The word "default" stands in place
// of a hash.
PersonaConfigResult default_result(PersonaConfig config, std::string relativePath) {
    std::string markdown = render_persona_config_markdown(config);
    return PersonaConfigResult{std::move(config), std::move(markdown), false, std::move(relativePath), "default"};
}

// An error while looking counts as no file, so the callers simply pass over that path.
bool is_regular(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

std::string relative_name(std::string_view folder, const std::string& id) {
    return std::string(folder) + "/" + id + ".md";
}

}  // namespace

// The headings written here must stay equal to the names that parse_persona_config_markdown looks
// up; a heading renamed on one side only would no longer be found.
std::string render_persona_config_markdown(const PersonaConfig& config) {
    std::vector<std::string> lines = {
        "---",
        "type: " + project::quote_front_matter_value("persona_config"),
        "persona_id: " + project::quote_front_matter_value(config.personaId),
        "age_group: " + project::quote_front_matter_value(config.reader.ageGroup),
        "sex_gender: " + project::quote_front_matter_value(config.reader.sexGender),
        "knowledge_mode: " + project::quote_front_matter_value(config.reader.knowledgeMode),
        "---",
        "",
        "# " + persona_display_name(config.personaId),
        "",
    };
    if (!config.promptSections.empty()) {
        lines.emplace_back("## Prompt Sections");
        lines.emplace_back();
        // std::map keeps the keys in ascending byte order.
        for (const auto& [key, text] : config.promptSections) add_block(lines, "###", key, text);
    }
    add_block(lines, "##", "Priorities", config.priorities);
    add_block(lines, "##", "Avoid", config.avoid);
    add_block(lines, "##", "Feedback Style", config.feedbackStyle);
    add_block(lines, "##", "Output Format Notes", config.outputFormatNotes);
    add_block(lines, "##", "Extra Instructions", config.extraInstructions);
    // Only this persona gets the six reader texts in its file; for other ids they are left out.
    if (normalize_persona_id(config.personaId) == "first-time-reader") {
        lines.emplace_back("## Reader Variant");
        lines.emplace_back();
        const PersonaReaderConfig& r = config.reader;
        add_block(lines, "###", "Age Description", r.ageDescription);
        add_block(lines, "###", "Sex/Gender Description", r.sexGenderDescription);
        add_block(lines, "###", "Reading Habits", r.readingHabits);
        add_block(lines, "###", "Domain Literacy", r.domainLiteracy);
        add_block(lines, "###", "Patience Level", r.patienceLevel);
        add_block(lines, "###", "Emotional Sensitivity", r.emotionalSensitivity);
    }
    return core::join(lines, "\n") + "\n";
}

// The id comes from the caller, and the persona_id in the front matter is not consulted. Defaults
// for the id are the starting point, but each field assigned below is replaced by what the text
// gives, and the result is normalised as a whole at the end.
PersonaConfig parse_persona_config_markdown(std::string_view id, std::string_view text) {
    const project::FrontMatter split = project::parse_front_matter(text);
    const std::string_view body = split.body;
    PersonaConfig config = default_persona_config(id);
    config.reader.ageGroup = normalize_reader_age_group(first_non_empty(split.entries, "age_group"));
    config.reader.sexGender = normalize_reader_sex_gender(first_non_empty(split.entries, "sex_gender"));
    config.reader.knowledgeMode = normalize_reader_knowledge_mode(first_non_empty(split.entries, "knowledge_mode"));
    config.promptSections = read_prompt_sections(body);
    auto section = [&](std::string_view heading, std::size_t level) {
        return unescape_field_text(manuscript::markdown_section_body(body, heading, level));
    };
    config.priorities = section("Priorities", 2);
    config.avoid = section("Avoid", 2);
    config.feedbackStyle = section("Feedback Style", 2);
    config.outputFormatNotes = section("Output Format Notes", 2);
    config.extraInstructions = section("Extra Instructions", 2);
    config.reader.ageDescription = section("Age Description", 3);
    config.reader.sexGenderDescription = section("Sex/Gender Description", 3);
    config.reader.readingHabits = section("Reading Habits", 3);
    config.reader.domainLiteracy = section("Domain Literacy", 3);
    config.reader.patienceLevel = section("Patience Level", 3);
    config.reader.emotionalSensitivity = section("Emotional Sensitivity", 3);
    return normalize_persona_config(id, config);
}

// Covers the whole markdown text, so a change of white space alone changes the input too. FNV-1a
// is a quick hash without cryptographic strength.
std::string persona_config_hash(std::string_view text) { return core::fnv1a_hex(text); }

// White space counts as blank in the text fields, but a prompt section counts as content even when
// its text is empty. The three reader settings must have the values named at the end; the persona
// id plays no part.
bool is_blank_persona_config(const PersonaConfig& config) {
    auto blank = [](const std::string& text) { return core::trim(text).empty(); };
    const PersonaReaderConfig& r = config.reader;
    return config.promptSections.empty() && blank(config.priorities) && blank(config.avoid) &&
           blank(config.feedbackStyle) && blank(config.extraInstructions) && blank(config.outputFormatNotes) &&
           blank(r.ageDescription) && blank(r.sexGenderDescription) && blank(r.readingHabits) &&
           blank(r.domainLiteracy) && blank(r.patienceLevel) && blank(r.emotionalSensitivity) &&
           r.ageGroup == "unspecified" && r.sexGender == "unspecified" && r.knowledgeMode == "blind";
}

std::expected<PersonaConfigResult, std::string> load_persona_config(PersonaConfigRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    const std::string id = normalize_persona_id(request.personaId);
    const std::string fileName = id + ".md";
    // The order gives the current folder priority. The first regular file found settles the
    // result: if it cannot be read, the call fails and does not go on to the older folder.
    for (std::string_view folder : {kPersonaFolder, kOlderPersonaFolder}) {
        const fs::path path = *root / std::string(folder) / fileName;
        if (!is_regular(path)) continue;
        auto text = core::read_utf8_file(path);
        if (!text) return std::unexpected(text.error());
        PersonaConfig config = parse_persona_config_markdown(id, *text);
        // The markdown is returned as read from the file, while the config beside it is
        // normalised. The text is moved only after it has been parsed.
        return stored_result(std::move(config), std::move(*text), relative_name(folder, id));
    }
    // No file exists yet, so the path names the place where a save would put it.
    return default_result(default_persona_config(id), relative_name(kPersonaFolder, id));
}

std::expected<PersonaConfigResult, std::string> save_persona_config(SavePersonaConfigRequest request) {
    auto root = project::resolve_book_root(request.projectPath);
    if (!root) return std::unexpected(root.error());
    const std::string id = normalize_persona_id(request.config.personaId);
    PersonaConfig config = normalize_persona_config(id, request.config);
    const fs::path folder = *root / std::string(kPersonaFolder);
    const fs::path file = folder / (id + ".md");
    // Done before anything is removed, created or written, so a refused path leaves the book
    // unchanged.
    if (auto inside = project::check_target_inside(*root, file, "Persona file"); !inside)
        return std::unexpected(inside.error());
    if (is_blank_persona_config(config)) {
        // Both folders are cleared, because a file left in the older one would be found by the
        // next load and bring the former settings back.
        for (const fs::path& path : {file, *root / std::string(kOlderPersonaFolder) / (id + ".md")}) {
            if (!is_regular(path)) continue;
            std::error_code ec;
            // remove also returns false when the file has gone in the meantime; only a set error
            // code counts as a failure.
            if (!fs::remove(path, ec) && ec) return std::unexpected(core::io_error_text(ec));
        }
        return default_result(std::move(config), relative_name(kPersonaFolder, id));
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(core::io_error_text(ec));
    std::string markdown = render_persona_config_markdown(config);
    if (auto written = core::replace_file_atomically(file, markdown); !written)
        return std::unexpected(written.error());
    // Returns the same text that was written, so its hash matches that of a later load as long as
    // the file is unchanged. A file in the older folder stays, but load_persona_config finds this
    // one first.
    return stored_result(std::move(config), std::move(markdown), relative_name(kPersonaFolder, id));
}

}  // namespace folionest::preferences
