// The ASS parser on one cue whose text is all line breaks ("\N"), against the same cue of plain text, at
// growing sizes: both grow linearly (the fitted complexity is printed), and the breaks cost a constant
// factor over plain text. The text is random letters with the breaks spread through it.
#include "media/runtime/Subtitles.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string cue(std::size_t bytes, bool breaks) {
    std::mt19937 rng(7);
    std::string text = "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,";
    text.reserve(text.size() + bytes + 2);
    while (text.size() < bytes) {
        if (breaks && rng() % 2 == 0) {
            text += "\\N";
        } else {
            text += static_cast<char>('a' + rng() % 26);
            text += static_cast<char>('a' + rng() % 26);
        }
    }
    return text + "\n";
}

void run(benchmark::State& state, bool breaks) {
    const std::string text = cue(static_cast<std::size_t>(state.range(0)), breaks);
    for (auto _ : state) benchmark::DoNotOptimize(PNSubtitleParser::parseWithString(text, 1));
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_AssCueOfLineBreaks(benchmark::State& state) { run(state, true); }
void BM_AssCueOfPlainTextBaseline(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_AssCueOfLineBreaks)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_AssCueOfPlainTextBaseline)->RangeMultiplier(4)->Range(1 << 16, 1 << 22)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
