#include <benchmark/benchmark.h>

#include "ai/chat/character_context.hpp"
#include "corpus_book.hpp"

using folionest::bench::war_and_peace_book;
namespace chat = folionest::ai::chat;

// The character chat context at the end of the last chapter: every file of
// the book read, every chapter excerpted.
static void BM_CharacterChatContextEndOfLastChapter(benchmark::State& state) {
    const auto& book = war_and_peace_book();
    const chat::CharacterChatBoundaryRequest request{book.root().string(), "end-of-unit",
                                                     book.chapters().back().relative_path};
    std::size_t sections = 0;
    for (auto _ : state) {
        auto context = chat::get_character_chat_manuscript_context(request);
        if (!context) state.SkipWithError(context.error().c_str());
        else sections = context->sourcePaths.size();
        benchmark::DoNotOptimize(context);
    }
    state.counters["sections"] = static_cast<double>(sections);
}
BENCHMARK(BM_CharacterChatContextEndOfLastChapter)->Unit(benchmark::kMillisecond);
