// Strict parsing against nlohmann's own parser on the same texts: the duplicate-key check and the
// direct member insertion must keep it linear in the size of the text.
#include <benchmark/benchmark.h>

#include <string>

#include "base/json.hpp"

namespace {

// For two members the text is {"key0":0,"key1":1}. The keys are all distinct, so the strict parser
// accepts the text and has to check every key.
std::string wide_object(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":" + std::to_string(i);
  }
  return text + "}";
}

// The same three keys recur in each record but never twice within one object, so this measures
// many small duplicate checks rather than one large one.
std::string many_small_records(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    text += (i ? "," : "") +
            std::string(R"({"version":"1.2.3","start":"index.html","files":["a.js","b/c.css"]})");
  }
  return text + "]";
}

void parse_strict_text(benchmark::State& state, const std::string& text) {
  // The text is built by the caller before the loop, so only parsing is timed. DoNotOptimize keeps
  // the unused result from being optimised away.
  for (auto _ : state) benchmark::DoNotOptimize(qen::json::parse_strict(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void parse_library_text(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(qen::Json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_StrictWideObject(benchmark::State& state) {
  parse_strict_text(state, wide_object(static_cast<int>(state.range(0))));
}
void BM_LibraryWideObject(benchmark::State& state) {
  parse_library_text(state, wide_object(static_cast<int>(state.range(0))));
}
void BM_StrictSmallRecords(benchmark::State& state) {
  parse_strict_text(state, many_small_records(static_cast<int>(state.range(0))));
}
void BM_LibrarySmallRecords(benchmark::State& state) {
  parse_library_text(state, many_small_records(static_cast<int>(state.range(0))));
}

// The arguments are member counts. With linear parsing the bytes per second stay roughly level as
// the count grows; a quadratic key check would make them fall steeply.
BENCHMARK(BM_StrictWideObject)->Arg(100)->Arg(10000)->Arg(100000);
BENCHMARK(BM_LibraryWideObject)->Arg(100)->Arg(10000);
BENCHMARK(BM_StrictSmallRecords)->Arg(10000);
BENCHMARK(BM_LibrarySmallRecords)->Arg(10000);

}  // namespace
