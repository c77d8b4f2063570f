/*
 * Reads, checks, builds and rewrites the project's manifest. Text becomes a tree of JSON nodes,
 * read_record walks that tree with one table of keys and readers for each record type, and
 * validate_project_manifest then judges the values. The other way, format walks a manifest through
 * Writer, which keeps track of commas and indentation, and the pretty text replaces the file
 * atomically. build_project_manifest assembles a manifest in memory from the folder's contents,
 * while record_manifest_document and update_manifest_document_paths change the one on disk. Those
 * two take the BookLock before they read and treat a project without a manifest as nothing to do.
 */
#include "project/manifest.hpp"

#include <functional>
#include <map>

#include "core/atomic_file.hpp"
#include "core/identifiers.hpp"
#include "core/saturating.hpp"
#include "core/strict_json.hpp"
#include "core/text.hpp"
#include "project/asset_files.hpp"
#include "project/book_lock.hpp"
#include "project/folders.hpp"
#include "project/front_matter.hpp"
#include "project/markdown_files.hpp"
#include "project/ordering.hpp"
#include "project/paths.hpp"
#include "project/titles.hpp"
#include "project/unit_kinds.hpp"

namespace folionest::project {

namespace {

// ---------------------------------------------------------------- reading

using core::strict_json::Failure;
using core::strict_json::Node;
using core::strict_json::type_error;

using DecodeResult = std::optional<Failure>;

// The readers share one convention: an empty result means success and `out` is set, a Failure
// carries the message and the offset in the text where it applies. On failure `out` keeps its old
// value. JSON null is refused like any other wrong kind, so no field can be left blank that way.
DecodeResult read_string(const Node& n, std::string& out) {
    if (n.kind != Node::Kind::string) return type_error(n, "a string");
    out = n.text;
    return std::nullopt;
}

DecodeResult read_bool(const Node& n, bool& out) {
    if (n.kind != Node::Kind::boolean) return type_error(n, "a boolean");
    out = n.boolean;
    return std::nullopt;
}

// Judges the number by its spelling, not its value: 1.0 and 1e3 are whole numbers but count as
// non-integers here, so the integer readers below refuse them as a wrong type.
bool is_integer_text(const std::string& t) { return t.find_first_of(".eE") == std::string::npos; }

// Works on the digits as written, never through a double, so large values stay exact. There are
// three separate refusals: 1.5 is a wrong type, -1 is an invalid value, and 18446744073709551616,
// one past the largest u64, is out of range.
DecodeResult read_u64(const Node& n, std::uint64_t& out) {
    if (n.kind != Node::Kind::number || !is_integer_text(n.text)) return type_error(n, "u64");
    if (n.text.starts_with('-'))
        return Failure{"invalid value: integer `" + n.text + "`, expected u64", n.offset};
    auto v = core::parse_u64_digits(n.text);
    if (!v) return Failure{"number out of range", n.offset};
    out = *v;
    return std::nullopt;
}

DecodeResult read_i64(const Node& n, std::int64_t& out) {
    if (n.kind != Node::Kind::number || !is_integer_text(n.text)) return type_error(n, "i64");
    auto v = core::parse_i64(n.text);
    if (!v) return Failure{"number out of range", n.offset};
    out = *v;
    return std::nullopt;
}

// One row of a record's table: the JSON key, matched exactly, and the function that decodes its
// value into the right member of T. read_record knows nothing of the members themselves, so a new
// member needs a row here and a matching line in the writer.
template <class T>
struct Field {
    const char* key;
    std::function<DecodeResult(const Node&, T&)> read;
};

template <class T>
DecodeResult read_record(const Node& n, std::string_view name, const std::vector<Field<T>>& fields, T& out) {
    const std::string expected = "struct " + std::string(name) + " with " + std::to_string(fields.size()) + " elements";
    // The array form has no keys, so values are matched to fields purely by position and the count
    // must be exact. Two items for the settings give "invalid length 2, expected struct
    // FolionestProjectSettings with 3 elements". The error points at the first surplus item, or at
    // the end of the array when it is too short.
    if (n.kind == Node::Kind::array) {
        if (n.items.size() != fields.size())
            return Failure{"invalid length " + std::to_string(n.items.size()) + ", expected " + expected,
                           n.items.size() > fields.size() ? n.items[fields.size()].offset : n.end};
        for (std::size_t k = 0; k < fields.size(); ++k)
            if (auto f = fields[k].read(n.items[k], out)) return f;
        return std::nullopt;
    }
    if (n.kind != Node::Kind::object) return type_error(n, "struct " + std::string(name));
    // One flag per table row, serving two checks: a second occurrence of a key is refused while
    // walking the members, and rows still unset after the walk are missing fields.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : n.members) {
        // A key that matches no row simply runs off the end of this loop. Its value is never
        // decoded, so whatever shape it has cannot fail the read.
        for (std::size_t k = 0; k < fields.size(); ++k) {
            if (key != fields[k].key) continue;
            if (seen[k]) return Failure{"duplicate field `" + key + "`", value.offset};
            seen[k] = true;
            if (auto f = fields[k].read(value, out)) return f;
            break;
        }
    }
    // Every row of a table is required; there are no optional fields. When several are missing,
    // the first in table order is reported, at the end of the object.
    for (std::size_t k = 0; k < fields.size(); ++k)
        if (!seen[k]) return Failure{"missing field `" + std::string(fields[k].key) + "`", n.end};
    return std::nullopt;
}

// The member's name doubles as the JSON key through #member, so renaming a string member in the
// struct also renames its key in the file. The writer spells its keys out by hand and has to be
// changed along with it.
#define STRING_FIELD(T, member) Field<T>{#member, [](const Node& n, T& r) { return read_string(n, r.member); }}

const std::vector<Field<FolionestDocumentManifestEntry>>& document_fields() {
    using T = FolionestDocumentManifestEntry;
    // The order of rows is part of the format, because the array form is read by position.
    // Documents put type before path. The table is built on the first call and shared from then
    // on.
    static const std::vector<Field<T>> fields = {
        STRING_FIELD(T, id),    STRING_FIELD(T, type),   STRING_FIELD(T, path), STRING_FIELD(T, title),
        STRING_FIELD(T, status),
        Field<T>{"sortOrder", [](const Node& n, T& r) { return read_i64(n, r.sortOrder); }},
        STRING_FIELD(T, createdAt), STRING_FIELD(T, updatedAt)};
    return fields;
}

const std::vector<Field<FolionestAssetManifestEntry>>& asset_fields() {
    using T = FolionestAssetManifestEntry;
    // Here path comes before type, the reverse of the documents' table. Swapping the two would
    // still read objects correctly but would mix up the values of the array form.
    static const std::vector<Field<T>> fields = {STRING_FIELD(T, id), STRING_FIELD(T, path), STRING_FIELD(T, type),
                                                 STRING_FIELD(T, createdAt), STRING_FIELD(T, updatedAt)};
    return fields;
}

const std::vector<Field<FolionestProjectSettings>>& settings_fields() {
    using T = FolionestProjectSettings;
    static const std::vector<Field<T>> fields = {
        STRING_FIELD(T, defaultDocumentType),
        Field<T>{"enableSnapshots", [](const Node& n, T& r) { return read_bool(n, r.enableSnapshots); }},
        Field<T>{"enableGitIntegration", [](const Node& n, T& r) { return read_bool(n, r.enableGitIntegration); }}};
    return fields;
}

template <class E>
DecodeResult read_list(const Node& n, std::string_view name, const std::vector<Field<E>>& fields,
                       std::vector<E>& out) {
    if (n.kind != Node::Kind::array) return type_error(n, "a sequence");
    // Starts from an empty list, so decoding replaces what `out` held instead of adding to it. The
    // first bad item stops the read and leaves the items before it in `out`;
    // parse_project_manifest drops the whole manifest in that case.
    out.clear();
    out.reserve(n.items.size());
    for (const Node& item : n.items) {
        E e;
        if (auto f = read_record(item, name, fields, e)) return f;
        out.push_back(std::move(e));
    }
    return std::nullopt;
}

const std::vector<Field<FolionestProjectManifest>>& manifest_fields() {
    using T = FolionestProjectManifest;
    // The top-level table. The last three rows nest the other tables through read_list and
    // read_record, so one call on the root decodes the whole manifest and a failure deep inside
    // comes back up with its own offset. format writes the keys in this same order.
    static const std::vector<Field<T>> fields = {
        Field<T>{"schemaVersion", [](const Node& n, T& r) { return read_u64(n, r.schemaVersion); }},
        STRING_FIELD(T, app),
        STRING_FIELD(T, projectId),
        STRING_FIELD(T, title),
        STRING_FIELD(T, createdAt),
        STRING_FIELD(T, updatedAt),
        STRING_FIELD(T, manuscriptRoot),
        STRING_FIELD(T, codexRoot),
        STRING_FIELD(T, assetsRoot),
        STRING_FIELD(T, exportsRoot),
        STRING_FIELD(T, internalRoot),
        Field<T>{"documents",
                 [](const Node& n, T& r) {
                     return read_list(n, "FolionestDocumentManifestEntry", document_fields(), r.documents);
                 }},
        Field<T>{"assets",
                 [](const Node& n, T& r) {
                     return read_list(n, "FolionestAssetManifestEntry", asset_fields(), r.assets);
                 }},
        Field<T>{"settings", [](const Node& n, T& r) {
                     return read_record(n, "FolionestProjectSettings", settings_fields(), r.settings);
                 }}};
    return fields;
}

#undef STRING_FIELD

using core::strict_json::located;

// ---------------------------------------------------------------- writing

class Writer {
public:
    // Appends JSON to `out` as it is called, without building a tree. The caller keeps the calls
    // in order: begin, then for each member key followed by one value, or for each array item
    // element followed by one value, then end. Nothing checks that brackets match or that a key
    // has its value.
    explicit Writer(bool pretty) : pretty_(pretty) {}
    std::string out;

    // Opening a container marks the next entry as the first, which is what suppresses a comma
    // right after the bracket.
    void begin(char bracket) {
        out.push_back(bracket);
        ++depth_;
        first_ = true;
    }
    // The depth drops before the line break, so the closing bracket lines up with the line that
    // opened its container. An empty container gets no line break at all. Clearing first_
    // afterwards tells the parent that it already holds an entry, so the next sibling gets its
    // comma.
    void end(char bracket) {
        --depth_;
        if (!first_) newline();
        out.push_back(bracket);
        first_ = false;
    }
    void key(std::string_view k) {
        separator();
        quoted(k);
        out += pretty_ ? ": " : ":";
    }
    void element() { separator(); }
    void string(std::string_view v) { quoted(v); }
    void number(const std::string& v) { out += v; }
    void boolean(bool v) { out += v ? "true" : "false"; }
    // Writes both brackets at once and leaves depth_ and first_ alone; the key before it has
    // already cleared first_.
    void empty_array() { out += "[]"; }

private:
    bool pretty_;
    int depth_ = 0;
    bool first_ = true;

    void newline() {
        if (!pretty_) return;
        out.push_back('\n');
        out.append(static_cast<std::size_t>(depth_) * 2, ' ');
    }
    // Runs before each key and each array item. With two members a and b the pretty form is `{`, a
    // line break and two spaces, a, a comma, a line break and two spaces, b, a line break, `}`. In
    // the compact form newline does nothing and only the comma remains.
    void separator() {
        if (!first_) out.push_back(',');
        first_ = false;
        newline();
    }
    void quoted(std::string_view raw) {
        // Holds the repaired copy when the input is not valid UTF-8. It is declared outside the
        // branch because `raw` goes on pointing into it through the loop below.
        std::string valid;
        if (!core::is_valid_utf8(raw)) {
            valid = core::utf8_lossy(raw);
            raw = valid;
        }
        out.push_back('"');
        for (char ch : raw) {
            // The cast matters where char is signed: a byte such as 0xC3 would be negative, pass
            // the test for being below 0x20 and be escaped as a control character. As unsigned,
            // bytes from 0x80 up go out unchanged and multi-byte characters stay whole.
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\f': out += "\\f"; break;
                case '\r': out += "\\r"; break;
                default:
                    if (c < 0x20) {
                        static constexpr char hex[] = "0123456789abcdef";
                        out += "\\u00";
                        out.push_back(hex[c >> 4]);
                        out.push_back(hex[c & 0xF]);
                    } else {
                        out.push_back(ch);
                    }
            }
        }
        out.push_back('"');
    }
};

void write_string_member(Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
}

void write_document(Writer& w, const FolionestDocumentManifestEntry& d) {
    w.begin('{');
    write_string_member(w, "id", d.id);
    write_string_member(w, "type", d.type);
    write_string_member(w, "path", d.path);
    write_string_member(w, "title", d.title);
    write_string_member(w, "status", d.status);
    w.key("sortOrder");
    w.number(std::to_string(d.sortOrder));
    write_string_member(w, "createdAt", d.createdAt);
    write_string_member(w, "updatedAt", d.updatedAt);
    w.end('}');
}

void write_asset(Writer& w, const FolionestAssetManifestEntry& a) {
    w.begin('{');
    write_string_member(w, "id", a.id);
    write_string_member(w, "path", a.path);
    write_string_member(w, "type", a.type);
    write_string_member(w, "createdAt", a.createdAt);
    write_string_member(w, "updatedAt", a.updatedAt);
    w.end('}');
}

template <class E, class Fn>
void write_list(Writer& w, std::string_view key, const std::vector<E>& items, Fn write_item) {
    w.key(key);
    // An empty list is written as [] on the key's own line. Each item otherwise needs the element
    // call first, since that call places the comma and indentation.
    if (items.empty()) {
        w.empty_array();
        return;
    }
    w.begin('[');
    for (const E& item : items) {
        w.element();
        write_item(w, item);
    }
    w.end(']');
}

// Both public formats come from here and differ only in whitespace. The keys are written by hand
// in the order of manifest_fields; a key left out here would make the reader refuse the file as
// missing a field.
std::string format(const FolionestProjectManifest& m, bool pretty) {
    Writer w(pretty);
    w.begin('{');
    w.key("schemaVersion");
    w.number(std::to_string(m.schemaVersion));
    write_string_member(w, "app", m.app);
    write_string_member(w, "projectId", m.projectId);
    write_string_member(w, "title", m.title);
    write_string_member(w, "createdAt", m.createdAt);
    write_string_member(w, "updatedAt", m.updatedAt);
    write_string_member(w, "manuscriptRoot", m.manuscriptRoot);
    write_string_member(w, "codexRoot", m.codexRoot);
    write_string_member(w, "assetsRoot", m.assetsRoot);
    write_string_member(w, "exportsRoot", m.exportsRoot);
    write_string_member(w, "internalRoot", m.internalRoot);
    write_list(w, "documents", m.documents, write_document);
    write_list(w, "assets", m.assets, write_asset);
    w.key("settings");
    w.begin('{');
    write_string_member(w, "defaultDocumentType", m.settings.defaultDocumentType);
    w.key("enableSnapshots");
    w.boolean(m.settings.enableSnapshots);
    w.key("enableGitIntegration");
    w.boolean(m.settings.enableGitIntegration);
    w.end('}');
    w.end('}');
    if (pretty) w.out.push_back('\n');
    // A member of a local object is not moved by a plain return, so the explicit move saves
    // copying the whole text.
    return std::move(w.out);
}

// Decides on the spelling alone, without touching the disk. Blank text goes first, which also
// makes front() valid below.
bool is_relative_root(std::string_view root) {
    if (core::trim(root).empty()) return false;
    // is_absolute follows the rules of the platform it runs on, so a leading slash or backslash
    // and a drive prefix such as C: are refused by hand as well. A manifest then gets the same
    // answer on every system.
    if (fs::path(std::string(root)).is_absolute()) return false;
    if (root.front() == '/' || root.front() == '\\') return false;
    if (root.size() >= 2 && ((root[0] >= 'a' && root[0] <= 'z') || (root[0] >= 'A' && root[0] <= 'Z')) &&
        root[1] == ':')
        return false;
    // Two dots are refused anywhere in the text, not just as a path component, so a folder named
    // a..b is turned down too.
    return root.find("..") == std::string_view::npos;
}

fs::path manifest_path(const fs::path& project) { return project / kManifestFile; }

// With the error code form, a path that cannot be examined counts as no manifest instead of
// throwing.
bool manifest_exists(const fs::path& project) {
    std::error_code ec;
    return fs::is_regular_file(manifest_path(project), ec);
}

}  // namespace

// Fails in two stages, first on text that is not JSON and then on JSON of the wrong shape, and
// both messages get their position from the same text. The values are not judged here: a
// schemaVersion of 7 parses, and only validate_project_manifest refuses it.
std::expected<FolionestProjectManifest, std::string> parse_project_manifest(std::string_view text) {
    auto root = core::strict_json::parse(text);
    if (!root) return std::unexpected(located(text, root.error()));
    FolionestProjectManifest manifest;
    if (auto f = read_record(*root, "FolionestProjectManifest", manifest_fields(), manifest))
        return std::unexpected(located(text, *f));
    return manifest;
}

// Runs the first stage only, so well-formed JSON that lacks manifest fields gives nothing here.
std::optional<std::string> json_syntax_error(std::string_view text) {
    auto root = core::strict_json::parse(text);
    if (!root) return located(text, root.error());
    return std::nullopt;
}

// A missing manifest passes, since there is nothing to refuse over. An existing one goes through
// the full read, so failed validation blocks the command just as bad syntax does.
std::expected<void, std::string> check_project_manifest_readable(const fs::path& project) {
    if (!manifest_exists(project)) return {};
    if (auto manifest = read_project_manifest(project); !manifest) return std::unexpected(manifest.error());
    return {};
}

std::string format_project_manifest(const FolionestProjectManifest& manifest) { return format(manifest, true); }

std::string format_project_manifest_compact(const FolionestProjectManifest& manifest) {
    return format(manifest, false);
}

// The version is tested first, so a manifest of another version gets that message even when its
// other values would fail too. Only the header values and the five roots are looked at; the paths
// of documents and assets are not.
std::expected<void, std::string> validate_project_manifest(const FolionestProjectManifest& manifest) {
    if (manifest.schemaVersion != 1)
        return std::unexpected(std::string(
            "This project was created by a newer version of Folionest. Please update Folionest before opening it here."));
    if (manifest.app != "Folionest") return std::unexpected(std::string("Manifest app must be Folionest."));
    for (const std::string* root : {&manifest.manuscriptRoot, &manifest.codexRoot, &manifest.assetsRoot,
                                    &manifest.exportsRoot, &manifest.internalRoot})
        if (!is_relative_root(*root))
            return std::unexpected(std::string("Manifest roots must be relative project paths."));
    return {};
}

// The error tells which stage failed: file errors and validation messages pass through as they
// are, and only parse errors get the file's name in front.
std::expected<FolionestProjectManifest, std::string> read_project_manifest(const fs::path& project) {
    auto text = core::read_utf8_file(manifest_path(project));
    if (!text) return std::unexpected(text.error());
    auto manifest = parse_project_manifest(*text);
    if (!manifest) return std::unexpected("Could not parse folionest.project.json: " + manifest.error());
    if (auto valid = validate_project_manifest(*manifest); !valid) return std::unexpected(valid.error());
    return manifest;
}

// Takes no lock and does not validate. A caller that changes an existing manifest has to hold the
// BookLock from its read to this call, or a change made in between is overwritten.
std::expected<void, std::string> write_project_manifest(const fs::path& project,
                                                        const FolionestProjectManifest& manifest) {
    return core::replace_file_atomically(manifest_path(project), format_project_manifest(manifest));
}

// Only gathers and returns; nothing is written to disk. A file without an id in its front matter
// gets a new random one, and the project id is new on each call, so two builds of the same folder
// can differ in both. A failure to list the Markdown files or to classify the assets fails the
// whole build.
std::expected<FolionestProjectManifest, std::string> build_project_manifest(const fs::path& project) {
    auto files = collect_markdown_files(project);
    if (!files) return std::unexpected(files.error());
    // Taken once, so the project's own stamps and those of documents without dates all agree.
    const std::string now = core::utc_timestamp_now();

    FolionestProjectManifest m;
    // The index counts the skipped files as well, so a document's position for sorting is its
    // place in the full list and not among the entries kept.
    for (std::size_t index = 0; index < files->size(); ++index) {
        const MarkdownFile& file = (*files)[index];
        // A file that cannot be read has no id to list it by yet.
        if (is_support_file(file.relative_path) || file.read_error) continue;
        const FrontMatter fm = parse_front_matter(file.text);
        const auto& e = fm.entries;
        FolionestDocumentManifestEntry d;
        d.id = front_matter_value(e, "id").value_or(core::new_uuid_v4());
        d.type = front_matter_unit_type(file.relative_path, e);
        d.path = file.relative_path;
        // The first name found wins: front matter title, then name, then a title derived from path
        // and text, then the file's stem, then a fixed word. The stem is used only when it is
        // valid UTF-8, because it ends up in JSON text.
        if (auto t = front_matter_value(e, "title")) d.title = *t;
        else if (auto n = front_matter_value(e, "name")) d.title = *n;
        else if (auto derived = derive_document_title(file.relative_path, file.text); !derived.empty())
            d.title = derived;
        else if (auto stem = fs::path(file.relative_path).stem().native(); core::is_valid_utf8(stem)) d.title = stem;
        else d.title = "Untitled";
        auto status = front_matter_value(e, "status");
        // The optional holds a view into `status`, so that variable has to outlive the call; the
        // same goes for `order` below.
        d.status = normalize_document_status(status ? std::optional<std::string_view>(*status)
                                                                : std::nullopt);
        auto order = front_matter_value(e, "order");
        d.sortOrder = document_sort_order(file.relative_path, index,
                                          order ? std::optional<std::string_view>(*order) : std::nullopt);
        // Accepts both spellings of the key, the camel case one first, and falls back to the time
        // of the build.
        d.createdAt = front_matter_value(e, "createdAt").value_or(front_matter_value(e, "created_at").value_or(now));
        d.updatedAt = front_matter_value(e, "updatedAt").value_or(front_matter_value(e, "updated_at").value_or(now));
        m.documents.push_back(std::move(d));
    }

    if (auto title = read_project_title(project, kBookFile, "Untitled Book")) {
        m.title = *title;
    } else {
        // The folder's name stands in when no title can be read. It is empty for a path that ends
        // in a slash, which leads to the fixed title.
        const std::string name = project.filename().native();
        m.title = !name.empty() && core::is_valid_utf8(name) ? name : "Untitled Book";
    }

    auto assets = classify_migration_files(project);
    if (!assets) return std::unexpected(assets.error());
    m.assets = std::move(*assets);

    std::error_code ec;
    m.settings.defaultDocumentType = "chapter";
    m.settings.enableSnapshots = true;
    // True only when .git is a directory. A linked worktree has a file of that name instead, and
    // the setting stays false there.
    m.settings.enableGitIntegration = fs::is_directory(project / ".git", ec);

    m.schemaVersion = 1;
    m.app = "Folionest";
    m.projectId = core::new_uuid_v4();
    m.createdAt = now;
    m.updatedAt = now;
    // The four names are taken by position: manuscript, codex, assets, exports. A change in the
    // order project_root_names returns them would swap roots without any error. The internal root
    // comes from its own constant.
    const auto roots = project_root_names();
    m.manuscriptRoot = roots[0];
    m.codexRoot = roots[1];
    m.assetsRoot = roots[2];
    m.exportsRoot = roots[3];
    m.internalRoot = kMetadataFolder;
    return m;
}

// Adds one entry for a file that is already on disk, reading its front matter for the details. A
// project without a manifest, a support file and a document already listed all count as success
// with nothing written.
std::expected<void, std::string> record_manifest_document(const fs::path& project, std::string_view relative) {
    if (!manifest_exists(project)) return {};
    if (is_support_file(relative)) return {};
    // Read, change, write as one step: two programs adding documents at once
    // keep both.
    auto lock = BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    auto manifest = read_project_manifest(project);
    if (!manifest) return std::unexpected(manifest.error());
    // The path is checked before it is joined to the project folder and opened.
    if (auto checked = validate_relative_path(relative, "Manifest path"); !checked)
        return std::unexpected(checked.error());
    auto text = core::read_utf8_file(join_relative(project, relative));
    if (!text) return std::unexpected(text.error());
    const FrontMatter fm = parse_front_matter(*text);
    const auto& e = fm.entries;

    FolionestDocumentManifestEntry d;
    d.id = front_matter_value(e, "id").value_or(core::new_uuid_v4());
    d.type = front_matter_unit_type(relative, e);
    // Stored with forward slashes, so the comparison with existing entries does not depend on how
    // the caller spelled the path.
    d.path = forward_slashes(relative);
    if (auto t = front_matter_value(e, "title")) d.title = *t;
    else if (auto n = front_matter_value(e, "name")) d.title = *n;
    else if (auto derived = derive_document_title(d.path, *text); !derived.empty()) d.title = derived;
    else d.title = "Untitled";
    auto status = front_matter_value(e, "status");
    d.status = normalize_document_status(status ? std::optional<std::string_view>(*status) : std::nullopt);
    // New documents go to the end in steps of 1000, which leaves room between neighbours: with
    // three entries the next gets 3 * 1000 + 1000 = 4000. The clamp and the saturating arithmetic
    // keep the result from overflowing into a negative order.
    const auto count = static_cast<std::int64_t>(std::min<std::size_t>(manifest->documents.size(), INT64_MAX));
    d.sortOrder = core::saturating_add(core::saturating_mul(count, 1000), 1000);
    d.createdAt = core::utc_timestamp_now();
    d.updatedAt = d.createdAt;

    // A match on either path or id is enough to leave the manifest untouched, its updatedAt
    // included. The test comes this late because the id is known only once the front matter has
    // been read.
    for (const auto& existing : manifest->documents)
        if (existing.path == d.path || existing.id == d.id) return {};
    manifest->documents.push_back(std::move(d));
    manifest->updatedAt = core::utc_timestamp_now();
    return write_project_manifest(project, *manifest);
}

std::expected<void, std::string> update_manifest_document_paths(
    const fs::path& project, const std::vector<std::pair<std::string, std::string>>& moves) {
    if (!manifest_exists(project)) return {};
    auto lock = BookLock::take(project);
    if (!lock) return std::unexpected(lock.error());
    auto manifest = read_project_manifest(project);
    if (!manifest) return std::unexpected(manifest.error());
    // Keyed by old path, which has to match the manifest's spelling exactly. If the same old path
    // appears twice, the later pair wins.
    std::map<std::string, std::string> lookup;
    for (const auto& [from, to] : moves) lookup[from] = to;
    bool changed = false;
    // Each entry is looked up once, by the path it had before the call. Chained or swapped moves
    // therefore work: with a to b and b to a, the two entries trade paths and neither is moved
    // twice.
    for (auto& d : manifest->documents) {
        auto it = lookup.find(d.path);
        if (it == lookup.end()) continue;
        d.path = it->second;
        d.updatedAt = core::utc_timestamp_now();
        changed = true;
    }
    // Without a match the file is not rewritten, so its content and stamp stay as they were.
    if (!changed) return {};
    manifest->updatedAt = core::utc_timestamp_now();
    return write_project_manifest(project, *manifest);
}

}  // namespace folionest::project
