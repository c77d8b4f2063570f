// Chat sessions loaded, saved, cleared and migrated in a real ai-chat.sqlite,
// read back with the sqlite3 program.
#include <gtest/gtest.h>

#include <regex>

#include "chat/sqlite_cli.hpp"
#include "core/hashing.hpp"
#include "core/json.hpp"
#include "project/library_fixture.hpp"
#include "support/temp_dir.hpp"

namespace folionest::ai::chat {
namespace {

using namespace folionest::testing;

// Runs the load, save and clear commands of the chat store on a temporary project and compares
// their answers with what the sqlite3 program reads from the same file. Requests start from one
// scope of persona and document, and the tests then change single fields. Old sessions are written
// straight into the tables, so they need a store that a command has already created. Triggers that
// refuse a chosen insert stand for a failure in the middle of a write and show what is rolled
// back. An empty session may take over an old one on load, which is why several tests care about
// the order of saving, clearing and inserting.
struct ChatSessions : ::testing::Test {
    TempDir project;
    std::filesystem::path store() const { return project / ".folionest/ai-chat.sqlite"; }
    // Goes past the app's own code and sees what was committed to the file. A failed statement
    // answers "ERROR", so set-up statements are compared with that word.
    std::string sql(const std::string& statement) const { return run_sqlite(store(), statement); }
    // The empty model and the null hash make the command choose its defaults. A null document
    // means the persona's advisor thread, which belongs to no document.
    Json scope(const std::string& persona, const Json& document = nullptr) const {
        return Json{{"projectPath", project.path().string()}, {"personaId", persona}, {"provider", "openai"},
                    {"model", ""}, {"personaConfigHash", nullptr}, {"sourceDocumentId", document}};
    }
    Answer load(const Json& r) const { return call_command("load_ai_chat_session", {{"request", r}}); }
    Answer clear(const Json& r) const { return call_command("clear_ai_chat_session", {{"request", r}}); }
    // The request is taken by value, so the messages added here do not stay in the caller's copy,
    // which the tests use again for load and clear.
    Answer save(Json r, const Json& messages, const Json& previous = nullptr) const {
        r["messages"] = messages;
        r["previousResponseId"] = previous;
        return call_command("save_ai_chat_session", {{"request", r}});
    }
    // A session written the way an older build left it: its own key, messages and update time.
    void legacy(const std::string& key, const std::string& persona, const std::string& document,
                const std::string& updated, const std::vector<std::string>& contents) const {
        // Values are joined into the SQL unescaped, so they must hold no single quote. The
        // document goes in as SQL text: callers pass NULL or bring their own quotes.
        std::string statement = "INSERT INTO ai_chat_sessions (session_key, session_id, persona_id, provider, model, "
                                "previous_response_id, source_document_id, source_selection_hash, created_at, "
                                "updated_at) VALUES ('" + key + "', 'old-" + key + "', '" + persona +
                                "', 'openai', 'gpt-4', 'resp-" + key + "', " + document + ", 'sel-" + key +
                                "', '2019-01-01T00:00:00Z', '" + updated + "');";
        // Rows are inserted in the order given, and their growing ids keep it. The capture context
        // is broken JSON on purpose, to show that a takeover reads it as null instead of failing.
        for (const auto& content : contents)
            statement += "INSERT INTO ai_chat_messages (session_key, role, content, capture_context, created_at) "
                         "VALUES ('" + key + "', 'user', '" + content + "', '{not json', '2019-01-02T00:00:00Z');";
        // A fatal assertion in a helper leaves only the helper; the calling test runs on.
        ASSERT_NE(sql(statement), "ERROR");
    }
};

TEST_F(ChatSessions, AFirstLoadCreatesTheStoreAndTheRowAndALaterLoadFindsIt) {
    // Blanks around the path and the backslash are cleaned before the key is made, so this is the
    // same document as "manuscript/ch1.md" below.
    Json r = scope("writing-coach", " manuscript\\ch1.md ");
    r["personaConfigHash"] = "   ";
    // The provider is trimmed but its case counts: "Ollama" is not "ollama" and is stored as
    // openai with that provider's default model.
    r["provider"] = "Ollama";
    Answer first = load(r);
    ASSERT_TRUE(first.ok) << first.text;
    // The digest is taken from the cleaned path, not from the text that was sent.
    const std::string digest = core::fnv1a_hex("manuscript/ch1.md");
    EXPECT_EQ(sql("SELECT name FROM sqlite_master WHERE name LIKE 'ai_chat%' ORDER BY name"),
              "ai_chat_messages\nai_chat_messages_session_idx\nai_chat_sessions\n");
    // sqlite3 prints NULL and an empty string alike, so the two nullable columns are tested with
    // IS NULL, which prints 1.
    EXPECT_EQ(sql("SELECT session_key, persona_id, provider, model, persona_config_hash, source_document_id, "
                  "previous_response_id IS NULL, migrated_legacy_session_key IS NULL FROM ai_chat_sessions"),
              "writing-coach:advisor-thread:doc-" + digest + "|writing-coach|openai|gpt-5.5|default|manuscript/ch1.md|1|1\n");
    Json session = first.json();
    EXPECT_TRUE(std::regex_match(session["sessionId"].get<std::string>(),
                                 std::regex("chat-writing-coach-doc-" + digest + "-[0-9]{13}")));
    // Compares the raw text from personaId to the end, which fixes the field order and the
    // explicit nulls. A new session has the same creation and update time.
    EXPECT_EQ(first.text.substr(first.text.find("\"personaId\"")),
              R"("personaId":"writing-coach","provider":"openai","model":"gpt-5.5","personaConfigHash":"default",)"
              R"("previousResponseId":null,"sourceDocumentId":"manuscript/ch1.md","sourceSelectionHash":null,)"
              R"("messages":[],"createdAt":")" + session["createdAt"].get<std::string>() +
                  R"(","updatedAt":")" + session["createdAt"].get<std::string>() + "\"}");

    // Same persona and document, but another provider and hash. The row is found again because its
    // key is made of persona and document; the answer then carries the new provider's default
    // model and the new hash.
    Json again = scope("writing-coach", "manuscript/ch1.md");
    again["provider"] = " ollama ";
    again["personaConfigHash"] = "h1";
    Answer second = load(again);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.json()["sessionId"], session["sessionId"]);
    EXPECT_EQ(second.json()["model"], "llama3.2");
    EXPECT_EQ(second.json()["personaConfigHash"], "h1");

    // The advisor thread; a blank document is no document; an unknown persona is the developmental editor.
    Json thread = scope("Writing-Coach", "   ");
    // Without a document the session id carries the configuration hash where the document digest
    // stood before.
    thread["personaConfigHash"] = "h2";
    ASSERT_TRUE(load(thread).ok);
    EXPECT_TRUE(std::regex_match(sql("SELECT session_id FROM ai_chat_sessions WHERE session_key = "
                                     "'developmental-editor:advisor-thread' AND source_document_id IS NULL"),
                                 std::regex("chat-developmental-editor-h2-[0-9]+\n")));
}

TEST_F(ChatSessions, ASaveStoresTheConversationByTheWriteRules) {
    Json r = scope("continuity-editor", "manuscript/ch1.md");
    ASSERT_TRUE(load(r).ok);
    // The creation time is noted before the save, to show later that saving keeps it.
    const std::string created = load(r).json()["createdAt"];
    // The four messages each test a rule: role and content are trimmed, "Assistant" with a capital
    // is no known role and becomes user, a blank model becomes null, and a message of blanks is
    // dropped.
    const Json messages = Json::array({
        {{"role", " system "}, {"content", " Be brief. "}},
        {{"role", "Assistant"}, {"content", "Answer"}, {"provider", "openai"}, {"model", "  "},
         {"provenanceId", "ai_1"}, {"status", "done"}, {"captureContext", {{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}}},
         {"evidenceTrace", {{"toolCalls", Json::array()}}}},
        {{"role", "user"}, {"content", "  \n "}},
        {{"role", "assistant"}, {"content", "Second"}},
    });
    r["sourceSelectionHash"] = "sel-1";
    Answer saved = save(r, messages, "   ");
    ASSERT_TRUE(saved.ok) << saved.text;
    // Three of the four messages are stored, in their order. The capture context is written with
    // sorted keys at both levels, so z sent before a comes back after it.
    EXPECT_EQ(sql("SELECT role, content, provider IS NULL, model IS NULL, provenance_id, status, capture_context, "
                  "evidence_trace FROM ai_chat_messages ORDER BY id"),
              "system|Be brief.|1|1||||\n"
              "user|Answer|0|1|ai_1|done|{\"a\":{\"b\":3,\"y\":2},\"z\":1}|{\"toolCalls\":[]}\n"
              "assistant|Second|1|1||||\n");
    // A previous response id of blanks is stored as NULL, not as text.
    EXPECT_EQ(sql("SELECT previous_response_id IS NULL, source_selection_hash FROM ai_chat_sessions"), "1|sel-1\n");
    Json session = saved.json();
    EXPECT_EQ(session["createdAt"], created);
    EXPECT_EQ(session["previousResponseId"], nullptr);
    EXPECT_EQ(session["sourceSelectionHash"], "sel-1");
    ASSERT_EQ(session["messages"].size(), 3u);
    // The parsed message shows its values with keys sorted by Json. The search in the raw text
    // below checks the order in which the command itself writes the fields.
    EXPECT_EQ(core::to_compact_json(session["messages"][1]),
              R"({"captureContext":{"a":{"b":3,"y":2},"z":1},"content":"Answer","evidenceTrace":{"toolCalls":[]},)"
              R"("model":null,"provenanceId":"ai_1","provider":"openai","role":"user","status":"done"})");
    EXPECT_NE(saved.text.find(R"({"role":"system","content":"Be brief.","provider":null,"model":null,)"
                              R"("provenanceId":null,"status":null,"captureContext":null,"evidenceTrace":null})"),
              std::string::npos);

    // A second save replaces the messages and keeps the session's id and creation time.
    Answer resaved = save(r, Json::array({{{"role", "user"}, {"content", "Only"}}}), "resp_9");
    ASSERT_TRUE(resaved.ok);
    EXPECT_EQ(resaved.json()["sessionId"], session["sessionId"]);
    EXPECT_EQ(resaved.json()["previousResponseId"], "resp_9");
    // One row in the whole table means the three earlier messages were deleted, not added to.
    EXPECT_EQ(sql("SELECT count(*) FROM ai_chat_messages"), "1\n");
}

TEST_F(ChatSessions, AFailingMessageInsertLeavesTheOldConversation) {
    Json r = scope("writing-coach");
    ASSERT_TRUE(save(r, Json::array({{{"role", "user"}, {"content", "Kept"}}}), "resp_1").ok);
    // Both tables are dumped whole, so a changed time or response id would show as well as a lost
    // message.
    const std::string before = sql("SELECT * FROM ai_chat_sessions; SELECT * FROM ai_chat_messages;");
    // The trigger lets messages through until one reads "boom", which places the failure after the
    // first insert of the save.
    ASSERT_NE(sql("CREATE TRIGGER refuse BEFORE INSERT ON ai_chat_messages WHEN NEW.content = 'boom' "
                  "BEGIN SELECT RAISE(ABORT, 'message refused'); END;"),
              "ERROR");
    // "New" goes in before "boom" is refused. The save must therefore undo that insert, the
    // removal of "Kept" and the change to resp_2 together.
    Answer failed = save(r, Json::array({{{"role", "user"}, {"content", "New"}}, {{"role", "user"}, {"content", "boom"}}}),
                         "resp_2");
    EXPECT_EQ(failed.error(), "message refused");
    EXPECT_EQ(sql("SELECT * FROM ai_chat_sessions; SELECT * FROM ai_chat_messages;"), before);
}

TEST_F(ChatSessions, AnEmptySessionTakesOverTheNewestLegacySessionOnce) {
    ASSERT_TRUE(load(scope("writing-coach")).ok);  // the store exists
    // For ch1.md and this persona, old-a has to win: old-b was updated earlier, and old-c is newer
    // but has no messages. old-d belongs to another persona, old-e to another document, and old-f,
    // with a blank document, to the advisor thread.
    legacy("old-a", "continuity-editor", "'manuscript/ch1.md'", "2021-05-01T00:00:00Z", {"first", "second"});
    legacy("old-b", "continuity-editor", "'manuscript/ch1.md'", "2020-01-01T00:00:00Z", {"older"});
    legacy("old-c", "continuity-editor", "'manuscript/ch1.md'", "2023-01-01T00:00:00Z", {});
    legacy("old-d", "writing-coach", "'manuscript/ch1.md'", "2024-01-01T00:00:00Z", {"other persona"});
    legacy("old-e", "continuity-editor", "'manuscript/ch2.md'", "2024-01-01T00:00:00Z", {"other document"});
    legacy("old-f", "continuity-editor", "'  '", "2022-01-01T00:00:00Z", {"thread"});

    Answer loaded = load(scope("continuity-editor", "manuscript/ch1.md"));
    ASSERT_TRUE(loaded.ok) << loaded.text;
    Json session = loaded.json();
    ASSERT_EQ(session["messages"].size(), 2u);
    EXPECT_EQ(session["messages"][0]["content"], "first");
    EXPECT_EQ(session["messages"][1]["content"], "second");
    // The broken capture context of the old row reads as null and does not stop the load.
    EXPECT_EQ(session["messages"][0]["captureContext"], nullptr);
    // The response id, the selection hash and the update time come over with the messages; the
    // time is that of the old session, not of this load.
    EXPECT_EQ(session["previousResponseId"], "resp-old-a");
    EXPECT_EQ(session["sourceSelectionHash"], "sel-old-a");
    EXPECT_EQ(session["updatedAt"], "2021-05-01T00:00:00Z");
    const std::string key = "continuity-editor:advisor-thread:doc-" + core::fnv1a_hex("manuscript/ch1.md");
    // The row records which session it took over. The model remains the default for this request,
    // not the gpt-4 of the old row.
    EXPECT_EQ(sql("SELECT migrated_legacy_session_key, model FROM ai_chat_sessions WHERE session_key = '" + key + "'"),
              "old-a|gpt-5.5\n");
    // The messages are copied, so the old session still has both of its own.
    EXPECT_EQ(sql("SELECT count(*) FROM ai_chat_messages WHERE session_key = 'old-a'"), "2\n");
    ASSERT_TRUE(load(scope("continuity-editor", "manuscript/ch1.md")).ok);
    // A second load must not copy again: the session has messages now, and the count stays at 2.
    EXPECT_EQ(sql("SELECT count(*) FROM ai_chat_messages WHERE session_key = '" + key + "'"), "2\n");

    // The advisor thread takes over sessions whose document is blank.
    Json thread = load(scope("continuity-editor")).json();
    ASSERT_EQ(thread["messages"].size(), 1u);
    EXPECT_EQ(thread["messages"][0]["content"], "thread");
}

TEST_F(ChatSessions, AMigrationThatFailsHalfWayChangesNothing) {
    ASSERT_TRUE(load(scope("writing-coach")).ok);
    legacy("old-a", "continuity-editor", "NULL", "2021-05-01T00:00:00Z", {"first", "second"});
    // Refuses messages for any key but old-a. The old rows can stay as they are while copying them
    // under the new key fails.
    ASSERT_NE(sql("CREATE TRIGGER refuse BEFORE INSERT ON ai_chat_messages WHEN NEW.session_key <> 'old-a' "
                  "BEGIN SELECT RAISE(ABORT, 'copy refused'); END;"),
              "ERROR");
    EXPECT_EQ(load(scope("continuity-editor")).error(), "copy refused");
    // The new session's row is there, but with no takeover recorded and no response id. If the
    // mark had stayed without the messages, a later load could take the work as done.
    EXPECT_EQ(sql("SELECT migrated_legacy_session_key IS NULL, previous_response_id IS NULL FROM ai_chat_sessions "
                  "WHERE session_key = 'continuity-editor:advisor-thread'"),
              "1|1\n");
    ASSERT_NE(sql("DROP TRIGGER refuse;"), "ERROR");
    // With the trigger gone the same load tries again and brings both messages over.
    EXPECT_EQ(load(scope("continuity-editor")).json()["messages"].size(), 2u);
}

TEST_F(ChatSessions, ClearingMarksTheSessionSoNoLegacySessionReturnsUntilASave) {
    Json r = scope("continuity-editor");
    // A save needs no load before it: it creates the store and the row itself.
    ASSERT_TRUE(save(r, Json::array({{{"role", "user"}, {"content", "Mine"}}})).ok);
    const std::string oldId = load(r).json()["sessionId"];
    // The old session is added while the current one has a message. It can only come into play
    // once the current one is empty.
    legacy("old-a", "continuity-editor", "NULL", "2021-05-01T00:00:00Z", {"legacy"});

    Answer cleared = clear(r);
    ASSERT_TRUE(cleared.ok) << cleared.text;
    Json session = cleared.json();
    EXPECT_NE(session["sessionId"], oldId);
    EXPECT_EQ(session["messages"], Json::array());
    EXPECT_EQ(session["createdAt"], session["updatedAt"]);
    // The mark sits in the column that otherwise names the session taken over. It tells an empty
    // session that was cleared from one that is merely new.
    EXPECT_EQ(sql("SELECT migrated_legacy_session_key FROM ai_chat_sessions WHERE session_key = "
                  "'continuity-editor:advisor-thread'"),
              "__cleared__\n");
    // Without the mark this load would bring back "legacy", since the session is empty and a
    // matching old one exists.
    EXPECT_EQ(load(r).json()["messages"], Json::array());

    // Saving an empty conversation drops the marker; the reload then takes over the legacy session.
    Answer saved = save(r, Json::array());
    ASSERT_TRUE(saved.ok);
    ASSERT_EQ(saved.json()["messages"].size(), 1u);
    // The save sent no messages, yet its answer has one: the answer is read back through the same
    // takeover as a load.
    EXPECT_EQ(saved.json()["messages"][0]["content"], "legacy");

    // A clear whose new row is refused keeps the session as it was.
    ASSERT_TRUE(save(r, Json::array({{{"role", "user"}, {"content", "Mine again"}}})).ok);
    ASSERT_NE(sql("CREATE TRIGGER refuse BEFORE INSERT ON ai_chat_sessions WHEN NEW.migrated_legacy_session_key = "
                  "'__cleared__' BEGIN SELECT RAISE(ABORT, 'clear refused'); END;"),
              "ERROR");
    EXPECT_EQ(clear(r).error(), "clear refused");
    // The old row and its message are still there, so the removal was undone with the refused
    // insert.
    EXPECT_EQ(load(r).json()["messages"][0]["content"], "Mine again");

    // A session never stored is cleared into a marked row.
    ASSERT_NE(sql("DROP TRIGGER refuse;"), "ERROR");
    // The trigger had to go first, since it would refuse this marked row too.
    EXPECT_TRUE(clear(scope("first-time-reader", "manuscript/x.md")).ok);
}

TEST_F(ChatSessions, AnOlderStoreGainsItsFourColumns) {
    // SQLite creates a missing file but not the folder it lies in.
    std::filesystem::create_directories(project / ".folionest");
    // These tables lack persona_config_hash and migrated_legacy_session_key for sessions, and
    // capture_context and evidence_trace for messages. The filled rows show that the upgrade keeps
    // data.
    ASSERT_NE(sql("CREATE TABLE ai_chat_sessions (session_key TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
                  "persona_id TEXT NOT NULL, provider TEXT NOT NULL, model TEXT NOT NULL, previous_response_id TEXT, "
                  "source_document_id TEXT, source_selection_hash TEXT, created_at TEXT NOT NULL, "
                  "updated_at TEXT NOT NULL);"
                  "CREATE TABLE ai_chat_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, session_key TEXT NOT NULL, "
                  "role TEXT NOT NULL, content TEXT NOT NULL, provider TEXT, model TEXT, provenance_id TEXT, "
                  "status TEXT, created_at TEXT NOT NULL);"
                  "INSERT INTO ai_chat_sessions VALUES ('writing-coach:advisor-thread', 'chat-old', 'writing-coach', "
                  "'openai', 'gpt-4', NULL, NULL, NULL, '2020-01-01T00:00:00Z', '2020-01-01T00:00:00Z');"
                  "INSERT INTO ai_chat_messages (session_key, role, content, created_at) VALUES "
                  "('writing-coach:advisor-thread', 'user', 'Old', '2020-01-01T00:00:00Z');"),
              "ERROR");
    Answer loaded = load(scope("writing-coach"));
    ASSERT_TRUE(loaded.ok) << loaded.text;
    EXPECT_EQ(loaded.json()["sessionId"], "chat-old");
    EXPECT_EQ(loaded.json()["messages"][0]["evidenceTrace"], nullptr);
    // Columns added to an existing table go to the end, so this order differs from that of a newly
    // made store.
    EXPECT_EQ(sql("SELECT group_concat(name, ',') FROM pragma_table_info('ai_chat_sessions')"),
              "session_key,session_id,persona_id,provider,model,previous_response_id,source_document_id,"
              "source_selection_hash,created_at,updated_at,persona_config_hash,migrated_legacy_session_key\n");
    EXPECT_EQ(sql("SELECT group_concat(name, ',') FROM pragma_table_info('ai_chat_messages')"),
              "id,session_key,role,content,provider,model,provenance_id,status,created_at,capture_context,"
              "evidence_trace\n");
    EXPECT_EQ(sql("SELECT persona_config_hash FROM ai_chat_sessions"), "default\n");
    // Opening again changes nothing.
    const std::string schema = sql(".schema");
    ASSERT_TRUE(load(scope("writing-coach")).ok);
    // The same schema text after another load shows that the columns are added once, not tried
    // again at each opening.
    EXPECT_EQ(sql(".schema"), schema);
}

TEST_F(ChatSessions, AValueThatIsNoTextFailsTheLoad) {
    ASSERT_TRUE(save(scope("writing-coach"), Json::array({{{"role", "user"}, {"content", "x"}}})).ok);
    // SQLite keeps a blob as a blob even in a TEXT column, and it passes NOT NULL. The role is
    // then no text, and the load fails instead of guessing one.
    ASSERT_NE(sql("UPDATE ai_chat_messages SET role = zeroblob(2);"), "ERROR");
    EXPECT_FALSE(load(scope("writing-coach")).ok);
    // The two optional fields are left out and the request still decodes, so the error comes from
    // the folder check. Only the first 31 characters are compared.
    EXPECT_EQ(call_command("load_ai_chat_session",
                           {{"request", Json{{"projectPath", (project / "missing").string()}, {"personaId", ""},
                                             {"provider", ""}, {"model", ""}}}})
                  .error()
                  .substr(0, 31),
              "Project path is not a directory");
}

}  // namespace
}  // namespace folionest::ai::chat
