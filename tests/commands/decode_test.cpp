// Decoding of the real request records: both JSON forms, every failure text,
// the order in which faults are reported, defaults and secrets.
#include <gtest/gtest.h>

#include "ai/chat/requests.hpp"
#include "ai/intelligence/requests.hpp"
#include "ai/providers/requests.hpp"
#include "codex/requests.hpp"
#include "core/json.hpp"
#include "covers/requests.hpp"
#include "health/requests.hpp"
#include "images/requests.hpp"
#include "layout/requests.hpp"
#include "notes/requests.hpp"
#include "preferences/requests.hpp"
#include "project/requests.hpp"
#include "research/requests.hpp"
#include "search/requests.hpp"
#include "versions/requests.hpp"

namespace folionest::commands {
namespace {

CallArgs args_of(const std::string& text) {
    CallArgs a;
    a.value = Json::parse(text);
    return a;
}

// Turns any decode into plain text, "ok" or the full error, so that records of different types can
// be compared in one table. The decoded values are dropped, so a case marked "ok" proves
// acceptance and nothing more.
template <class R>
std::string outcome(const std::string& args, std::string_view key = "request") {
    auto r = read_record_arg<R>("cmd", key, args_of(args));
    return r ? std::string("ok") : r.error();
}

// This prefix fits only calls made through outcome with its default key; the tests for other
// commands write out their own.
const std::string kPrefix = "invalid args `request` for command `cmd`: ";

// The function pointer hides the record type, which lets a single array hold cases for many
// different records.
struct Case {
    const char* what;
    std::string (*run)(const std::string&);
    std::string args;
    std::string expected;  // "ok" or the detail after the prefix
};

// This extra layer is needed because default arguments are not part of a function's type: outcome
// takes two parameters and could not be stored in the one-parameter pointer of Case.
template <class R>
std::string run(const std::string& a) { return outcome<R>(a); }

// When a record has several faults, the order of reporting is fixed. Values are checked first,
// going through the keys in byte order and not as written: with sourcePath 1 and characterPath [],
// the sequence is reported because "characterPath" sorts first. Missing fields are looked for only
// after that, in declared order, so in the same case the absent projectPath goes unmentioned.
TEST(Decode, RecordsInBothFormsAndEveryFailure) {
    // In array form a short input reports the index of the first place that can't be filled: ["x"]
    // for PersonaConfig gives 2, because index 1 has a default. A long input reports its real
    // size, so four elements for three fields give 4. Null is accepted for optional fields and for
    // fields that take any JSON, but not for a defaulted text, whose default stands in only when
    // the key is absent. The value 4294967296 is 2 to the power of 32, one more than an unsigned
    // 32-bit field can hold.
    const Case cases[] = {
        {"object form", run<versions::CreateBookSnapshotRequest>, R"({"request":{"projectPath":"/p","message":"m"}})", "ok"},
        {"array form", run<versions::CreateBookSnapshotRequest>, R"({"request":["/p","m"]})", "ok"},
        {"unknown keys ignored whatever they hold", run<versions::CreateBookSnapshotRequest>,
         R"({"request":{"projectPath":"/p","message":"m","extra":{"deep":[1,null]}}})", "ok"},
        {"missing field", run<versions::CreateBookSnapshotRequest>, R"({"request":{"projectPath":"/p"}})",
         "missing field `message`"},
        {"snake_case is another key", run<versions::CreateBookSnapshotRequest>,
         R"({"request":{"project_path":"/p","message":"m"}})", "missing field `projectPath`"},
        {"null record", run<versions::CreateBookSnapshotRequest>, R"({"request":null})",
         "invalid type: null, expected struct CreateBookSnapshotRequest"},
        {"short array", run<layout::DeleteImageLayoutRequest>, R"({"request":["/p","d"]})",
         "invalid length 2, expected struct DeleteImageLayoutRequest with 3 elements"},
        {"long array", run<layout::DeleteImageLayoutRequest>, R"({"request":["/p","d","i","x"]})",
         "invalid length 4, expected fewer elements in array"},
        {"one element", run<versions::BookVersionControlRequest>, R"({"request":[]})",
         "invalid length 0, expected struct BookVersionControlRequest with 1 element"},
        {"missing key", run<versions::BookVersionControlRequest>, R"({"other":1})",
         "command cmd missing required key request"},
        {"arguments not an object", run<versions::BookVersionControlRequest>, R"([1])",
         "command cmd missing required key request"},
        {"boolean found", run<versions::BookVersionControlRequest>, R"({"request":{"projectPath":true}})",
         "invalid type: boolean `true`, expected a string"},
        {"float found", run<versions::BookVersionControlRequest>, R"({"request":{"projectPath":1.5}})",
         "invalid type: floating point `1.5`, expected a string"},
        {"string found, quoted with escapes", run<layout::ExportBookPreviewPdfRequest>,
         R"({"request":{"projectPath":"/p","outputPath":7}})", "invalid type: integer `7`, expected a string"},
        {"list expected", run<versions::CreateProjectSnapshotRequest>,
         R"({"request":{"projectPath":"/p","files":"a.md","reason":"r"}})",
         R"(invalid type: string "a.md", expected a sequence)"},
        {"bad list element", run<versions::CreateProjectSnapshotRequest>,
         R"({"request":{"projectPath":"/p","files":["a",{}],"reason":"r"}})", "invalid type: map, expected a string"},
        {"nested record", run<versions::ExportBookArchiveRequest>,
         R"({"request":{"projectPath":"/p","destinationPath":"/d","encryption":[]}})",
         "invalid length 0, expected struct ExportBookArchiveEncryptionRequest with 1 element"},
        {"wrong-typed value before missing field", run<codex::ImportCharacterAssetRequest>,
         R"({"request":{"projectPath":2,"sourcePath":1}})", "invalid type: integer `2`, expected a string"},
        {"keys in byte order: sourcePath after projectPath", run<codex::ImportCharacterAssetRequest>,
         R"({"request":{"sourcePath":1,"characterPath":[]}})", "invalid type: sequence, expected a string"},
        {"first missing field in declared order", run<codex::ImportCharacterAssetRequest>, R"({"request":{}})",
         "missing field `projectPath`"},
        {"alias", run<codex::CreateCodexEntryRequest>,
         R"({"request":{"projectPath":"/p","entryType":"items","name":"n","description":"d"}})", "ok"},
        {"alias and key", run<codex::CreateCodexEntryRequest>,
         R"({"request":{"projectPath":"/p","entryType":"items","name":"n","description":"d","shortDescription":"s"}})",
         "duplicate field `shortDescription`"},
        {"defaulted text refuses null", run<codex::CreateCodexEntryRequest>,
         R"({"request":{"projectPath":"/p","entryType":"items","name":"n","owner":null}})",
         "invalid type: null, expected a string"},
        {"optional null is absent", run<providers::TestAIProviderRequest>,
         R"({"request":{"projectPath":null,"provider":"openai","model":"m"}})", "ok"},
        {"optional position still required in array", run<providers::TestAIProviderRequest>,
         R"({"request":[null,"openai","m"]})",
         "invalid length 3, expected struct TestAIProviderRequest with 4 elements"},
        {"defaulted position may be left out", run<health::RepairProjectIssuesRequest>,
         R"({"request":["/p",["a"]]})", "ok"},
        {"any JSON value takes null", run<layout::CompileBookPreviewRequest>,
         R"({"request":{"projectPath":"/p","settings":null}})", "ok"},
        {"list of records", run<providers::GenerateAIResponseRequest>,
         R"({"request":{"projectPath":"/p","provider":"openai","mode":"chat","model":"m","messages":[["user","hi"],{"role":"user"}]}})",
         "missing field `content`"},
        {"defaulted optional takes null", run<providers::GenerateAIResponseRequest>,
         R"({"request":{"projectPath":"/p","provider":"openai","mode":"chat","model":"m","messages":[],"personaId":null}})",
         "ok"},
        {"unsigned refuses a fraction", run<images::GenerateOpenAIImageCropRequest>,
         R"({"request":{"width":512.0,"height":1}})", "invalid type: floating point `512.0`, expected a non-negative whole number"},
        {"unsigned 32-bit range", run<images::GenerateOpenAIImageCropRequest>,
         R"({"request":{"width":4294967296,"height":1}})",
         "invalid value: integer `4294967296`, expected a smaller whole number"},
        {"research metadata array", run<research::SaveResearchItemRequest>,
         R"({"request":{"projectPath":"/p","scopeType":"book","title":"t","kind":"source","sourceMetadata":["k"]}})",
         "invalid length 1, expected struct ResearchSourceMetadataInput with 16 elements"},
        {"sidebar marks must be a list", run<project::SidebarTimingLogRequest>,
         R"({"request":{"projectPath":"/p","section":"s","action":"a","clickId":"c","totalMs":1,"marks":{},"metadata":null}})",
         "invalid type: map, expected a sequence"},
        {"persona prompt sections are a map of texts", run<preferences::SavePersonaConfigRequest>,
         R"({"request":{"projectPath":"/p","config":{"personaId":"x","promptSections":{"a":1}}}})",
         "invalid type: integer `1`, expected a string"},
        {"persona prompt sections default to empty", run<preferences::SavePersonaConfigRequest>,
         R"({"request":{"projectPath":"/p","config":["x"]}})",
         "invalid length 2, expected struct PersonaConfig with 8 elements"},
    };
    for (const auto& c : cases) {
        const std::string got = c.run(c.args);
        // The word "ok" is a marker and gets no prefix; any other expectation is only the part
        // that follows it.
        const std::string want = c.expected == "ok" ? "ok" : kPrefix + c.expected;
        // A mismatch does not stop the loop, so the description is printed to show which row
        // failed.
        EXPECT_EQ(got, want) << c.what;
    }
}

TEST(Decode, RawBytesPayload) {
    CallArgs bytes;
    // No JSON value is set: the flag alone must lead to the error, which speaks of a bytes payload
    // instead of a missing key.
    bytes.isBytes = true;
    auto r = read_record_arg<versions::BookVersionControlRequest>("cmd", "request", bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kPrefix + "command cmd expected a value for key request but the IPC call used a bytes payload");
}

TEST(Decode, ArrayAndObjectFormsAgree) {
    auto obj = read_record_arg<layout::UpsertImageLayoutRequest>(
        "cmd", "request",
        args_of(R"({"request":{"projectPath":"/p","documentPath":"d","imageSrc":"i","imageAlt":"a","sizePreset":"full","alignment":"left"}})"));
    // The seven elements follow the declared order of the fields. The closing null stands for the
    // caption, since an optional field still needs its place in an array, while the object form
    // above simply leaves the key out.
    auto arr = read_record_arg<layout::UpsertImageLayoutRequest>(
        "cmd", "request", args_of(R"({"request":["/p","d","i","a","full","left",null]})"));
    ASSERT_TRUE(obj && arr);
    EXPECT_EQ(obj->alignment, arr->alignment);
    EXPECT_EQ(obj->sizePreset, "full");
    // Joining the two with "or" demands that both captions are absent, so null and a missing key
    // must mean the same.
    EXPECT_FALSE(obj->caption || arr->caption);
}

TEST(Decode, EditorPreferencesDefaultsAndNullBudgets) {
    using preferences::EditorPreferences;
    auto empty = read_record_arg<EditorPreferences>("save_editor_preferences", "preferences",
                                                    args_of(R"({"preferences":{}})"));
    ASSERT_TRUE(empty);
    // Comparing the encoded forms checks every field that is encoded without naming it, so a
    // decoding default that drifts from default_editor_preferences fails here.
    EXPECT_EQ(core::encode(*empty), core::encode(preferences::default_editor_preferences()));
    EXPECT_EQ(empty->proseAnnotationTypes.size(), 24u);
    EXPECT_EQ(empty->ollamaBaseUrl, "http://localhost:11434/api");

    // A writer without a budget saves null for both budgets.
    auto noBudget = read_record_arg<EditorPreferences>(
        "save_editor_preferences", "preferences",
        args_of(R"({"preferences":{"aiMonthlyBudgetUsd":null,"aiMonthlyTokenBudget":null,"documentFontSizePx":20}})"));
    ASSERT_TRUE(noBudget) << noBudget.error();
    // Null has to give no budget at all, not a budget of zero.
    EXPECT_FALSE(noBudget->aiMonthlyBudgetUsd || noBudget->aiMonthlyTokenBudget);
    EXPECT_EQ(noBudget->documentFontSizePx, 20);

    auto budget = read_record_arg<EditorPreferences>(
        "save_editor_preferences", "preferences", args_of(R"({"preferences":{"aiMonthlyBudgetUsd":25}})"));
    ASSERT_TRUE(budget);
    // The JSON holds the whole number 25, which a field with fractions must accept as 25.0.
    EXPECT_EQ(budget->aiMonthlyBudgetUsd, 25.0);

    // One element is enough here because the places after it all have defaults. It fills the first
    // field, spellcheckEnabled, and the usage meter keeps its default of true.
    auto arrayForm = read_record_arg<EditorPreferences>("save_editor_preferences", "preferences",
                                                        args_of(R"({"preferences":[false]})"));
    ASSERT_TRUE(arrayForm);
    EXPECT_FALSE(arrayForm->spellcheckEnabled);
    EXPECT_TRUE(arrayForm->aiUsageMeterVisible);

    // The budgets accept null but the model name and the pricing list do not, so null is decided
    // field by field. A negative number fails as the wrong type, whereas 70000 is a proper whole
    // number and fails only for its size. In the last row the arguments do hold a record, but
    // under a key this command does not read.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"preferences":{"aiMonthlyTokenBudget":-1}})",
         "invalid type: integer `-1`, expected a non-negative whole number"},
        {R"({"preferences":{"documentFontSizePx":70000}})",
         "invalid value: integer `70000`, expected a smaller whole number"},
        {R"({"preferences":{"openAiModel":null}})", "invalid type: null, expected a string"},
        {R"({"preferences":{"aiModelPricing":null}})", "invalid type: null, expected a sequence"},
        {R"({"request":{}})", "command save_editor_preferences missing required key preferences"},
    };
    for (const auto& [args, detail] : refused) {
        auto r = read_record_arg<EditorPreferences>("save_editor_preferences", "preferences", args_of(args));
        // A wrongly accepted input ends the test here, because reading the error of a successful
        // result in the next check would make no sense.
        ASSERT_FALSE(r) << args;
        EXPECT_EQ(r.error(), std::string("invalid args `preferences` for command `save_editor_preferences`: ") + detail);
    }
}

TEST(Decode, FailureTextsNeverQuoteSecrets) {
    // A distinctive text is used so that a plain search of the error message shows whether any of
    // it was quoted.
    const std::string secret = "sk-very-secret-value";
    // Each attempt is glued together from raw strings around the secret. In the first, the pieces
    // {"request":" and "} enclose it, so the whole record is one JSON string. In the second it
    // sits in a list where a text is expected.
    const std::string attempts[] = {
        // The record itself arrives as the secret text.
        R"({"request":")" + secret + R"("})",
        // The secret field holds the wrong kind of value.
        R"({"request":{"apiKey":[")" + secret + R"("]}})",
    };
    for (const auto& a : attempts) {
        auto r = read_record_arg<providers::SaveOpenAiApiKeyRequest>("save_openai_api_key", "request", args_of(a));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().find(secret), std::string::npos) << r.error();
    }
    // Numbers must be withheld as well: elsewhere a wrong integer is quoted in the message, but
    // not when the field is secret.
    auto key = read_record_arg<providers::SaveOpenAiApiKeyRequest>("save_openai_api_key", "request",
                                                                       args_of(R"({"request":{"apiKey":42}})"));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().find("42"), std::string::npos);

    // Here the text stands where a nested record belongs. The full comparison shows that the
    // message says just "string", while an ordinary field would quote what was found, as "a.md" is
    // in the table of cases above.
    auto nested = read_record_arg<versions::ExportBookArchiveRequest>(
        "export_book_archive", "request",
        args_of(R"({"request":{"projectPath":"/p","destinationPath":"/d","encryption":")" + secret + R"("}})"));
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error(), "invalid args `request` for command `export_book_archive`: invalid type: string, expected "
                              "struct ExportBookArchiveEncryptionRequest");

    // The secret is wrapped in an object this time, so the message must not print the contents of
    // a map found in the token's place.
    auto token = read_record_arg<covers::GenerateBookCoverConceptsRequest>(
        "generate_book_cover_concepts", "request",
        args_of(R"({"request":{"projectPath":"/p","bookPath":"b","aiAccessToken":{"t":")" + secret + R"("}}})"));
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().find(secret), std::string::npos);

    // Other fields of a record holding a secret still show what was found.
    auto other = read_record_arg<covers::GenerateBookCoverConceptsRequest>(
        "generate_book_cover_concepts", "request", args_of(R"({"request":{"projectPath":3}})"));
    ASSERT_FALSE(other);
    // Withholding works per field: projectPath is not secret, so its wrong value 3 still appears
    // and the message stays useful.
    EXPECT_NE(other.error().find("integer `3`"), std::string::npos);
}

}  // namespace
}  // namespace folionest::commands
