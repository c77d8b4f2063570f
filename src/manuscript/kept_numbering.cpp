#include "manuscript/kept_numbering.hpp"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/system_text.hpp"
#include "core/text.hpp"
#include "manuscript/unit_files.hpp"
#include "manuscript/unit_kinds.hpp"
#include "project/folders.hpp"
#include "project/paths.hpp"

namespace folionest::manuscript {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBooksKept = 4;
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events that leave the kept picture of the folders themselves in doubt.
constexpr std::uint32_t kWholeBookEvents = IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

bool numbered_path(std::string_view path) {
    return project::is_manuscript_path(path) && !is_non_unit_manuscript_file(path);
}

// A unit's facts; `whole` once its title and words are known too.
struct KeptUnit {
    UnitFacts facts;
    bool whole = false;
};

// A change made on another machine raises no event here: on such disks
// nothing is kept.
bool events_cover_disk(const fs::path& folder) {
    struct statfs fs_info {};
    if (::statfs(folder.c_str(), &fs_info) != 0) return false;
    switch (static_cast<unsigned long>(fs_info.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE
        case 0x01021997:  // 9P
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
        case 0x564C:      // NCP
        case 0x0BD00BD0:  // Lustre
        case 0x47504653:  // GPFS
            return false;
        default:
            return true;
    }
}

struct KeptBook {
    fs::path project;
    int fd = -1;
    std::unordered_map<int, std::string> folders;  // watch → folder relative to the project ("" for itself)
    std::map<std::string, KeptUnit> units;         // every manuscript file, by path in byte order as the walks sort
    std::unordered_map<std::string, std::int64_t> numbers;
    bool numbered = false;
    std::uint64_t used = 0;
    // Files changed since a tree listing last took them; `listed` once one has.
    std::set<std::string> listing_changes;
    bool listed = false;
    // Every Markdown file changed since the Notes listing last took them.
    std::set<std::string> markdown_changes;
    bool notes_listed = false;

    KeptBook() = default;
    KeptBook(const KeptBook&) = delete;
    KeptBook& operator=(const KeptBook&) = delete;
    ~KeptBook() {
        if (fd >= 0) ::close(fd);
    }
};

struct Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<KeptBook>> books;
    std::uint64_t clock = 0;
    KeptNumberingWork work;
};

Kept& kept() {
    static Kept* state = [] {
        auto* made = new Kept;
        // A forked child shares the event queues: it must never read them,
        // or the parent would miss what they said.
        pthread_atfork([] { kept().mutex.lock(); }, [] { kept().mutex.unlock(); },
                       [] {
                           auto& k = kept();
                           k.books.clear();  // each closes its own copy of the queue
                           k.mutex.unlock();
                       });
        return made;
    }();
    return *state;
}

std::string join(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

std::string entry_name(const fs::path& path) {
    std::string name = path.filename().native();
    return core::is_valid_utf8(name) ? name : core::path_text(path.filename());
}

// Watches every folder the walks would enter, then takes each wanted
// file's facts: a change made while it walks raises an event read later.
bool walk_book(KeptBook& book, bool whole, KeptNumberingWork& work) {
    book.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (book.fd < 0) return false;
    ++work.books_walked;
    std::vector<project::StampedPath> files;
    std::vector<std::pair<fs::path, std::string>> pending{{book.project, std::string()}};
    while (!pending.empty()) {
        auto [dir, relative] = std::move(pending.back());
        pending.pop_back();
        if (!events_cover_disk(dir)) return false;
        const int wd = ::inotify_add_watch(book.fd, dir.c_str(), kWatchMask);
        if (wd < 0) {
            // Gone or unreadable since it was listed: the walks pass it over
            // too. Out of watches, a folder would go unseen: nothing is kept.
            if (relative.empty() || (errno != ENOENT && errno != EACCES && errno != ENOTDIR)) return false;
            continue;
        }
        book.folders[wd] = relative;
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) {
            if (relative.empty()) return false;
            continue;
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            if (project::is_skipped_walk_entry(entry.path(), book.project)) continue;
            std::error_code tec;
            const auto type = project::entry_type(entry, tec);
            if (tec) return false;
            const std::string path = join(relative, entry_name(entry.path()));
            if (type == fs::file_type::directory) {
                pending.emplace_back(entry.path(), path);
            } else if (type == fs::file_type::regular && project::is_markdown_file(entry.path()) &&
                       project::is_manuscript_path(path)) {
                files.push_back({path, project::file_stamp(entry.path()).value_or(project::FileStamp{})});
            }
        }
        if (ec && relative.empty()) return false;
    }
    UnitFactsReader reader(book.project);
    for (const auto& file : files)
        book.units.insert_or_assign(file.relative_path, KeptUnit{reader.facts(file.relative_path, file.stamp, whole), whole});
    return true;
}

bool same_place(const UnitFacts& a, const UnitFacts& b) {
    return a.kind == b.kind && a.order == b.order && a.included == b.included;
}

// Reads the queued events; false when the book must be walked afresh.
bool take_events(KeptBook& book, std::set<std::string>& changed) {
    alignas(inotify_event) char buffer[64 * 1024];
    while (true) {
        const ssize_t n = ::read(book.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN;
        if (n == 0) return true;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & kWholeBookEvents) return false;
            const auto folder = book.folders.find(event->wd);
            if (folder == book.folders.end()) return false;
            if (event->len == 0) {
                if (event->mask & IN_ATTRIB) return false;  // a folder's own rights changed
                continue;
            }
            const std::string_view name(event->name);
            if (!core::is_valid_utf8(name)) return false;
            const std::string path = join(folder->second, name);
            if (project::is_skipped_walk_entry(book.project / path, book.project)) {
                // The kept facts pass it over; the tree lists what it holds.
                if (project::is_manuscript_path(path) &&
                    ((event->mask & IN_ISDIR) || project::is_markdown_file(fs::path(std::string(name)))))
                    book.listing_changes.insert(path);
                continue;
            }
            if (event->mask & IN_ISDIR) return false;
            if (project::is_markdown_file(fs::path(std::string(name)))) book.markdown_changes.insert(path);
            if (project::is_markdown_file(fs::path(std::string(name))) && project::is_manuscript_path(path))
                changed.insert(path);
        }
    }
}

// Reads each changed file again, as the walk would have found it.
void read_changed(KeptBook& book, const std::set<std::string>& changed, KeptNumberingWork& work) {
    for (const auto& path : changed) {
        const fs::path full = project::join_relative(book.project, path);
        struct stat st {};
        const auto old = book.units.find(path);
        if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            if (old != book.units.end()) {
                book.units.erase(old);
                book.numbered = false;
            }
            continue;
        }
        ++work.files_read;
        UnitFacts facts;
        if (auto file = project::read_markdown_file(full, path, true)) {
            facts = unit_facts_of_text(path, file->text, false);
        } else {
            facts = unit_facts_of_text(path, "", false);
            facts.readable = false;
        }
        if (old == book.units.end() || !same_place(old->second.facts, facts)) book.numbered = false;
        book.units.insert_or_assign(path, KeptUnit{std::move(facts), false});
    }
}

void renumber(KeptBook& book, KeptNumberingWork& work) {
    ++work.renumbered;
    std::vector<UnitPlace> places;
    places.reserve(book.units.size());
    for (const auto& [path, kept_unit] : book.units) {
        const UnitFacts& unit = kept_unit.facts;
        if (!numbered_path(path) || !is_manuscript_unit_kind(unit.kind)) continue;
        places.push_back({path, unit.order, is_numbered_chapter(path, unit.kind, unit.included), true});
    }
    book.numbers.clear();
    std::int64_t number = 0;
    for (std::size_t i : book_order(places))
        if (places[i].numbered) book.numbers.emplace(places[i].path, ++number);
    book.numbered = true;
}

// The facts of every unit as a one-off reader finds them.
std::expected<std::optional<std::int64_t>, std::string> walked_number(const fs::path& project,
                                                                      std::string_view relative) {
    auto files = project::collect_markdown_stamps(project, numbered_path);
    if (!files) return std::unexpected(files.error());
    UnitFactsReader reader(project);
    std::vector<UnitFacts> units;
    units.reserve(files->size());
    for (const auto& file : *files) units.push_back(reader.facts(file.relative_path, file.stamp, false));
    return chapter_number_among(units, relative);
}

}  // namespace

namespace {

// The book's kept facts brought up to date with its events; none when
// nothing can be kept for it. Called with the lock held.
KeptBook* current_book(Kept& k, const fs::path& project, bool whole) {
    auto found = std::find_if(k.books.begin(), k.books.end(), [&](const auto& b) { return b->project == project; });
    KeptBook* book = found == k.books.end() ? nullptr : found->get();
    std::set<std::string> changed;
    if (book && !take_events(*book, changed)) {
        k.books.erase(found);
        book = nullptr;
        changed.clear();
    }
    if (!book) {
        auto made = std::make_unique<KeptBook>();
        made->project = project;
        if (!walk_book(*made, whole, k.work)) return nullptr;
        if (k.books.size() >= kBooksKept)
            k.books.erase(std::min_element(k.books.begin(), k.books.end(),
                                           [](const auto& a, const auto& b) { return a->used < b->used; }));
        k.books.push_back(std::move(made));
        book = k.books.back().get();
    }
    book->used = ++k.clock;
    read_changed(*book, changed, k.work);
    book->listing_changes.insert(changed.begin(), changed.end());
    return book;
}

class BookFacts final : public KeptUnitFacts {
public:
    BookFacts(KeptBook* book, KeptNumberingWork& work) : book_(book), work_(work) {}
    const UnitFacts* find(std::string_view relative) const override {
        if (!book_) return nullptr;
        const auto it = book_->units.find(std::string(relative));
        if (it == book_->units.end() || !it->second.whole) return nullptr;
        return &it->second.facts;
    }
    void keep(std::string_view relative, const UnitFacts& whole) override {
        ++work_.listed_reads;
        if (!book_) return;
        // Only a file the walk found and the events watch is kept.
        const auto it = book_->units.find(std::string(relative));
        if (it == book_->units.end()) return;
        if (!same_place(it->second.facts, whole)) book_->numbered = false;
        it->second = KeptUnit{whole, true};
    }
    std::optional<std::set<std::string>> take_listing_changes() override {
        if (!book_) return std::nullopt;
        const bool listed = std::exchange(book_->listed, true);
        auto changes = std::exchange(book_->listing_changes, {});
        if (!listed) return std::nullopt;
        return changes;
    }

private:
    KeptBook* book_;
    KeptNumberingWork& work_;
};

}  // namespace

std::expected<std::optional<std::int64_t>, std::string> kept_chapter_number(const fs::path& project,
                                                                            std::string_view relative) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    KeptBook* book = current_book(k, project, false);  // numbers need only the front matter
    if (!book) return walked_number(project, relative);
    if (!book->numbered) renumber(*book, k.work);
    const auto number = book->numbers.find(std::string(relative));
    if (number == book->numbers.end()) return std::optional<std::int64_t>();
    return std::optional<std::int64_t>(number->second);
}

void with_kept_unit_facts(const fs::path& project, const std::function<void(KeptUnitFacts&)>& use) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    BookFacts facts(current_book(k, project, true), k.work);
    use(facts);
}

std::optional<std::set<std::string>> take_markdown_changes(const fs::path& project) {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    if (std::none_of(k.books.begin(), k.books.end(), [&](const auto& b) { return b->project == project; }))
        return std::nullopt;
    KeptBook* book = current_book(k, project, false);
    if (!book) return std::nullopt;
    const bool listed = std::exchange(book->notes_listed, true);
    auto changes = std::exchange(book->markdown_changes, {});
    if (!listed) return std::nullopt;
    return changes;
}

void forget_kept_books() {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    k.books.clear();
}

KeptNumberingWork kept_numbering_work() {
    auto& k = kept();
    std::lock_guard lock(k.mutex);
    return k.work;
}

}  // namespace folionest::manuscript
