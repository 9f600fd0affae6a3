// Parses the mixed corpus in corpus.txt (one URL a line; a tab separates a base URL) and reports
// URLs per second. bench/url/run puts the figure beside Node's URL on the same corpus.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

struct Entry {
  std::string input;
  std::string base;
  bool has_base = false;
};

const std::vector<Entry>& corpus() {
  static const std::vector<Entry> entries = [] {
    std::vector<Entry> out;
    std::ifstream in(QEN_URL_CORPUS);
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      Entry e;
      const std::size_t tab = line.find('\t', 1);
      if (tab != std::string::npos && line.find("://", tab) != std::string::npos) {
        e.input = line.substr(0, tab);
        e.base = line.substr(tab + 1);
        e.has_base = true;
      } else {
        e.input = line;
      }
      out.push_back(std::move(e));
    }
    return out;
  }();
  return entries;
}

void BM_ParseCorpus(benchmark::State& state) {
  const std::vector<Entry>& entries = corpus();
  // Bases are parsed once, as a caller resolving many references against one base would.
  std::vector<std::optional<qen::url::Url>> bases;
  for (const Entry& e : entries) bases.push_back(e.has_base ? qen::url::Url::parse(e.base) : std::nullopt);
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto url = qen::url::Url::parse(entries[i].input, bases[i] ? &*bases[i] : nullptr);
      benchmark::DoNotOptimize(url);
      ++parsed;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
}
BENCHMARK(BM_ParseCorpus);

void BM_ParseAndReadOrigin(benchmark::State& state) {
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const Entry& e : corpus()) {
      if (e.has_base) continue;
      auto url = qen::url::Url::parse(e.input);
      if (url) {
        auto origin = url->origin();
        benchmark::DoNotOptimize(origin);
      }
      ++parsed;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(parsed));
}
BENCHMARK(BM_ParseAndReadOrigin);

}  // namespace

BENCHMARK_MAIN();
