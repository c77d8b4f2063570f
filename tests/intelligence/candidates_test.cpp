// Candidate records, their normalisation and the cache files.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "ai/intelligence/candidates.hpp"
#include "core/json.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::intelligence {
namespace {

using folionest::testing::read_file;
using folionest::testing::TempDir;
using folionest::testing::write_file;

// Follows candidate records from JSON text through normalisation to the cache file of their
// domain. The plain tests feed small records, built by named with just a name and an id, to the
// readers, writers and normalisers. The cache tests share a temporary book, write or damage its
// cache files, and load them again. Loading normalises what it reads, so a record has to be
// normalised before it is written if it is to come back unchanged.
ManuscriptCharacterCandidate named(std::string name, std::string id = "") {
    ManuscriptCharacterCandidate c;
    c.name = std::move(name);
    c.id = std::move(id);
    return c;
}

TEST(CandidateRecords, ReadStrictly) {
    struct Case { const char* text; bool ok; };
    // Unknown fields, surrounding whitespace, missing fields and a null existingCodexPath are
    // accepted. A repeated key, null for a plain string or list, a negative or fractional count,
    // text after the object and a root that is not an object are refused.
    for (const auto& c : {Case{"{}", true}, Case{" \n{\"candidates\":[{\"name\":\"A\",\"x\":{\"y\":1}}]}\t", true},
                          Case{"{\"candidates\":[{\"name\":\"A\",\"existingCodexPath\":null,\"evidence\":[{}]}]}", true},
                          Case{"{\"candidates\":[{\"confidence\":1}]}", true},

                          Case{"{\"summary\":\"a\",\"summary\":\"b\"}", false},
                          Case{"{\"candidates\":[{\"firstSeen\":null}]}", false},
                          Case{"{\"candidates\":[{\"chapters\":null}]}", false},
                          Case{"{\"evidenceCount\":-1}", false}, Case{"{\"evidenceCount\":2.5}", false},
                          Case{"{} x", false}, Case{"\"text\"", false}}) {
        auto r = read_candidates_response(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text << (r ? "" : " -> " + r.error());
    }
    // The whole number 1 must be accepted for a float field. The empty evidence object survives
    // reading; dropping such entries is left to normalisation.
    auto one = read_candidates_response("{\"candidates\":[{\"name\":\"A\",\"confidence\":1,\"evidence\":[{}]}]}");
    ASSERT_TRUE(one);
    EXPECT_EQ(one->candidates[0].confidence, 1.0F);
    EXPECT_FALSE(one->candidates[0].existingCodexPath);
    EXPECT_EQ(one->candidates[0].evidence.size(), 1U);
}

TEST(CandidateRecords, WrittenInBothForms) {
    ManuscriptCharacterCandidatesResponse empty;
    // Fixes the key order and shows that unset optional fields are written as null instead of
    // being left out.
    EXPECT_EQ(core::to_compact_json(OrderedJson(empty)),
              "{\"summary\":\"\",\"contextSummary\":\"\",\"evidenceCount\":0,\"generatedAt\":\"\",\"responseId\":null,"
              "\"provenanceId\":null,\"sourceSelectionHash\":null,\"candidates\":[]}");
    ManuscriptCharacterCandidatesResponse r;
    r.candidates.push_back(named("A"));
    r.candidates[0].confidence = 0.35F;
    const std::string indented = write_candidates_response_indented(r);
    EXPECT_NE(indented.find("\n  \"candidates\": [\n    {\n      \"id\": \"\""), std::string::npos);
    // Widened to double, 0.35F would print as 0.3499999940395355. The writer has to give the short
    // form, which still reads back as the same float.
    EXPECT_NE(indented.find("\"confidence\": 0.35,"), std::string::npos);
    auto back = read_candidates_response(indented);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->candidates[0].confidence, 0.35F);
}

TEST(CandidateNormalisation, KindsAndCoverage) {
    struct Case { CandidateDomain domain; const char* kind; const char* result; };
    // Kinds are trimmed, lowercased and given hyphens for underscores, then mapped by domain:
    // "ship" becomes "vehicle" for an item but stays "ship" for a location. A kind that the domain
    // does not know becomes "other".
    for (const auto& c : {Case{CandidateDomain::item, "Tech", "technology"}, Case{CandidateDomain::item, " Item ", "object"},
                          Case{CandidateDomain::item, "ship", "vehicle"}, Case{CandidateDomain::item, "artefact", "other"},
                          Case{CandidateDomain::location, "ship", "ship"}, Case{CandidateDomain::location, "Moon", "planet"},
                          Case{CandidateDomain::character, "Companion_AI", "companion-ai"},
                          Case{CandidateDomain::character, "AI", "companion-ai"},
                          Case{CandidateDomain::character, "protagonist", "other"}})
        EXPECT_EQ(normalize_candidate_kind(c.kind, c.domain), c.result) << c.kind;
    // Spaces and underscores both turn into hyphens, and values outside the known set, here
    // "duplicate" and "unknown", are dropped without an error.
    EXPECT_EQ(normalize_candidate_coverage({"Well_Grounded", "duplicate", "possibly-duplicate", "unknown", "timeline unclear"}),
              (std::vector<std::string>{"well-grounded", "possibly-duplicate", "timeline-unclear"}));
    // Entries are trimmed before duplicates are removed, but the comparison respects case, so
    // "chapter 1" stays beside "Chapter 1".
    EXPECT_EQ(clean_text_list({" Chapter 1", "Chapter 1", "", "chapter 1"}),
              (std::vector<std::string>{"Chapter 1", "chapter 1"}));
}

TEST(CandidateNormalisation, CandidatesLimitsIdsAndClamping) {
    std::vector<ManuscriptCharacterCandidate> many;
    // The blank name at index 2 is dropped before the limit of 24 is applied. From there on the
    // names run one ahead of the positions, so the last one kept, at index 23, is N24.
    for (int i = 0; i < 30; ++i) many.push_back(named(i == 2 ? "  " : "N" + std::to_string(i)));
    auto kept = normalize_candidates(many, CandidateDomain::character);
    ASSERT_EQ(kept.size(), 24U);
    EXPECT_EQ(kept[1].name, "N1");
    EXPECT_EQ(kept[2].name, "N3");
    EXPECT_EQ(kept[23].name, "N24");

    auto c = named("  Captain Ada Vale ");
    c.confidence = 1.7F;
    c.description = " Pilot. ";
    for (int i = 0; i < 30; ++i) c.chapters.push_back("C" + std::to_string(i));
    // Entry 1 is empty and is removed first, which leaves nine; the limit then keeps eight. That
    // is why position 1 holds the quote "2" below.
    for (int i = 0; i < 10; ++i) c.evidence.push_back(i == 1 ? ManuscriptCharacterEvidence{} : ManuscriptCharacterEvidence{"p", " c ", std::to_string(i)});
    for (int i = 0; i < 10; ++i) c.warnings.push_back("w" + std::to_string(i));
    c.existingCodexPath = "  ";
    // A supplied id goes through the same slug rules as a name: "Ship #7!" becomes "ship-7", with
    // one hyphen for the run of other characters and none at the end.
    auto d = named("Ship", "Ship #7!");
    d.confidence = -0.2F;
    // The slug keeps ASCII letters and digits, so the first letter is lost and "mit" remains. The
    // next name has none at all and ends up with an empty id.
    auto e = named("Ümit");
    auto f = named("日本");
    f.confidence = 0.35F;
    // The last candidate repeats the second. Both are kept with the same id, so callers can't rely
    // on ids being unique within a list.
    auto out = normalize_candidates({c, d, e, f, named("Ship", "Ship #7!")}, CandidateDomain::item);
    ASSERT_EQ(out.size(), 5U);
    EXPECT_EQ(out[0].name, "Captain Ada Vale");
    EXPECT_EQ(out[0].id, "captain-ada-vale");
    EXPECT_EQ(out[0].confidence, 1.0F);
    EXPECT_EQ(out[0].chapters.size(), 24U);
    ASSERT_EQ(out[0].evidence.size(), 8U);
    EXPECT_EQ(out[0].evidence[1].quote, "2");
    EXPECT_EQ(out[0].evidence[0].chapter, "c");
    EXPECT_EQ(out[0].warnings.size(), 8U);
    // No proposed text was given, so the trimmed description fills it.
    EXPECT_EQ(out[0].proposedCodexDescription, "Pilot.");
    EXPECT_FALSE(out[0].existingCodexPath);
    EXPECT_EQ(out[0].kind, "other");
    EXPECT_EQ(out[1].id, "ship-7");
    EXPECT_EQ(out[1].confidence, 0.0F);
    EXPECT_EQ(out[2].id, "mit");
    EXPECT_EQ(out[3].id, "");
    EXPECT_EQ(out[3].confidence, 0.35F);
    EXPECT_EQ(out[4].id, out[1].id);
}

TEST(CandidateNormalisation, ResponseRefreshAndDefaults) {
    ManuscriptCharacterCandidatesResponse stored;
    stored.evidenceCount = 7;
    stored.generatedAt = " 2025-01-01T00:00:00Z ";
    stored.responseId = " resp ";
    stored.provenanceId = " ";
    stored.sourceSelectionHash = "";
    stored.candidates.push_back(named("Dock"));
    // With no count and no refresh, the stored count and time are kept. Text is still trimmed, and
    // optional values that turn out blank become unset.
    auto loaded = normalize_candidates_response(stored, std::nullopt, false, CandidateDomain::location);
    EXPECT_EQ(loaded.evidenceCount, 7U);
    EXPECT_EQ(loaded.generatedAt, "2025-01-01T00:00:00Z");
    EXPECT_EQ(loaded.responseId, "resp");
    EXPECT_FALSE(loaded.provenanceId);
    EXPECT_FALSE(loaded.sourceSelectionHash);
    // An empty summary is replaced by a sentence built from the domain and the number of
    // candidates, with the singular for one and the plural for zero.
    EXPECT_EQ(loaded.summary, "Found 1 location candidate.");
    EXPECT_EQ(loaded.contextSummary, "Analyzed manuscript-page evidence.");

    // A refresh takes the given count, 3 instead of 7, sets a new time and drops the stored
    // response id.
    auto fresh = normalize_candidates_response(stored, 3, true, CandidateDomain::item);
    EXPECT_EQ(fresh.evidenceCount, 3U);
    // The new time comes from the clock, so the test can check only that it differs.
    EXPECT_NE(fresh.generatedAt, "2025-01-01T00:00:00Z");
    EXPECT_FALSE(fresh.responseId);
    auto none = normalize_candidates_response({}, std::nullopt, false, CandidateDomain::item);
    EXPECT_EQ(none.summary, "Found 0 item candidates.");
}

struct Cache : ::testing::Test {
    TempDir book;
    // Cache lookups start from a book project, and book.md is what marks the folder as one.
    void SetUp() override { write_file(book.path() / "book.md", "---\ntitle: B\n---\n"); }
    std::filesystem::path file(CandidateDomain d) { return candidates_cache_path(book.path(), d); }
};

TEST_F(Cache, MissingBlankEmptyObjectAndChapterPath) {
    auto missing = load_manuscript_character_candidates((book.path()).string());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->summary, "");
    // Loading must not create the cache folder as a side effect.
    EXPECT_FALSE(std::filesystem::exists(book.path() / ".folionest/manuscript-intelligence"));

    // A file with nothing but whitespace counts as missing, so the summary stays empty and the
    // default sentence is not filled in.
    write_file(file(CandidateDomain::item), "\n  \n");
    auto blank = load_manuscript_item_candidates(book.path().string());
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->summary, "");

    write_file(file(CandidateDomain::item), "{}");
    std::filesystem::create_directories(book.path() / "manuscript/act-1");
    // The path given is a folder deep inside the book. The default sentence proves that the loader
    // went up to the book root and read the "{}" there, because a missing cache would give an
    // empty summary.
    auto object = load_manuscript_item_candidates((book.path() / "manuscript/act-1").string());
    ASSERT_TRUE(object);
    EXPECT_EQ(object->summary, "Found 0 item candidates.");
}

TEST_F(Cache, UnreadableFilesAndFolders) {
    // The first object is complete, but the extra brace makes the whole file unreadable.
    write_file(file(CandidateDomain::character), "{} }");
    auto stray = load_candidates_cache(book.path(), CandidateDomain::character);
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error().rfind("Saved manuscript character analysis is unreadable: ", 0), 0U);

    // A folder in the place of the file makes the read itself fail. That must surface as a system
    // error and not as damaged analysis data.
    std::filesystem::create_directories(file(CandidateDomain::location));
    auto folder = load_candidates_cache(book.path(), CandidateDomain::location);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().find("Saved manuscript"), std::string::npos);
    EXPECT_NE(folder.error().find("os error"), std::string::npos);
}

TEST_F(Cache, WrittenAndLoadedBackAndFailedWriteKeepsLastResult) {
    ManuscriptCharacterCandidatesResponse r;
    r.summary = "One.";
    r.contextSummary = "Ctx.";
    r.evidenceCount = 2;
    r.generatedAt = "2025-01-31T09:05:00Z";
    r.provenanceId = "ai_1";
    r.candidates.push_back(named("Ada", "ada"));
    // The loader normalises too, so without this step the comparison below could fail on values
    // that loading changes.
    r = normalize_candidates_response(r, std::nullopt, false, CandidateDomain::character);
    ASSERT_TRUE(write_candidates_cache(book.path(), CandidateDomain::character, r));
    const std::string text = read_file(file(CandidateDomain::character));
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.rfind("{\n  \"summary\": \"One.\",\n", 0), 0U);
    auto back = load_candidates_cache(book.path(), CandidateDomain::character);
    ASSERT_TRUE(back);
    EXPECT_EQ(core::to_compact_json(OrderedJson(*back)), core::to_compact_json(OrderedJson(r)));

    // A folder that cannot take a new file: the old cache stays whole.
    const auto folder = file(CandidateDomain::character).parent_path();
    ::chmod(folder.c_str(), 0500);
    // Root ignores the permission bits and could still write, so this part is skipped when access
    // reports the folder as writable.
    if (::access(folder.c_str(), W_OK) != 0) {
        auto failed = write_candidates_cache(book.path(), CandidateDomain::character, {});
        EXPECT_FALSE(failed);
        EXPECT_EQ(read_file(file(CandidateDomain::character)), text);
    }
    ::chmod(folder.c_str(), 0700);

    // A write cut short by the file-size limit (root cannot bypass it): the
    // old cache stays whole instead of a cut file.
    ManuscriptCharacterCandidatesResponse large;
    // At 20,000 characters the file can't fit under the limit of 4096 bytes set below, so the
    // write has to fail partway.
    large.summary = std::string(20000, 's');
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default this signal ends the process. Once it is ignored, the write returns an error that
    // the code can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Just the soft limit is lowered; an ordinary process could not raise the hard limit again
    // afterwards.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto cut = write_candidates_cache(book.path(), CandidateDomain::character, large);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and the signal handler apply to the whole process, so both are put back before the
    // checks run.
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(cut);
    EXPECT_EQ(read_file(file(CandidateDomain::character)), text);
    auto kept = load_candidates_cache(book.path(), CandidateDomain::character);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->summary, "One.");
}

}  // namespace
}  // namespace folionest::ai::intelligence
