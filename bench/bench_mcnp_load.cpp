// Loading MCNP decks: the largest decks of the test corpus (time per deck
// and MB/s of deck text), and a synthetic deck of one repeated universe at
// 1x and 10x its size, whose times should grow linearly.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "vexo.h"

#ifndef VEXO_TESTDATA_DIR
#define VEXO_TESTDATA_DIR "../shared/testdata"
#endif

namespace {

size_t file_size(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
}

void load_file(benchmark::State& state, const std::string& path) {
  const size_t bytes = file_size(path);
  if (bytes == 0) {
    state.SkipWithError(("missing deck " + path).c_str());
    return;
  }
  vexo_log_set_level(VEXO_LOG_LEVEL_NONE);
  for (auto _ : state) {
    mcnp_model_t* model = mcnp_load(path.c_str());
    if (!model) {
      state.SkipWithError(vexo_get_error_detail());
      return;
    }
    benchmark::DoNotOptimize(model->sys->cells.count);
    mcnp_model_destroy(model);
  }
  state.SetBytesProcessed((int64_t)(state.iterations() * bytes));
  state.counters["deck_MB"] = (double)bytes / 1e6;
}

void BM_LoadCorpusDeck(benchmark::State& state, const char* name) {
  load_file(state, std::string(VEXO_TESTDATA_DIR) + "/mcnp/" + name);
}
BENCHMARK_CAPTURE(BM_LoadCorpusDeck, montepy_big_model, "montepy_big_model.imcnp")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCorpusDeck, hfir_core_v4, "hfir_core_v4.mcnp")->Unit(benchmark::kMillisecond);

// `copies` repetitions of one universe: a pin (fuel, gap, clad, water in a
// box, each with its own surfaces and material) placed in a container cell
// of its own, with a comment line per copy, as a deck writer produces them.
std::string repeated_universe_deck(int copies) {
  std::string cells, surfaces, materials;
  char line[256];
  for (int c = 0; c < copies; ++c) {
    const int s = 10 * c + 1, u = c + 1, m = 4 * c + 1;
    const double x = 2.0 * (c % 100), y = 2.0 * (c / 100);
    std::snprintf(line, sizeof line,
                  "c pin %d\n%d %d -10.4 -%d u=%d imp:n=1\n%d 0 %d -%d u=%d imp:n=1\n"
                  "%d %d -6.5 %d -%d u=%d imp:n=1\n%d %d -1.0 %d u=%d imp:n=1\n%d 0 -%d fill=%d imp:n=1\n",
                  c, 10 * c + 1, m, s, u, 10 * c + 2, s, s + 1, u, 10 * c + 3, m + 1, s + 1, s + 2, u, 10 * c + 4,
                  m + 2, s + 2, u, 10 * c + 5, s + 3, u);
    cells += line;
    std::snprintf(line, sizeof line,
                  "%d c/z %.1f %.1f 0.4096\n%d c/z %.1f %.1f 0.418\n%d c/z %.1f %.1f 0.475\n"
                  "%d rpp %.1f %.1f %.1f %.1f -100 100\n",
                  s, x, y, s + 1, x, y, s + 2, x, y, s + 3, x - 1, x + 1, y - 1, y + 1);
    surfaces += line;
    std::snprintf(line, sizeof line,
                  "m%d 92235.80c 0.04 92238.80c 0.96 8016.80c 2.0\nm%d 40090.80c 0.5 40091.80c 0.11 40092.80c 0.17\n"
                  "m%d 1001.80c 2 8016.80c 1\n",
                  m, m + 1, m + 2);
    materials += line;
  }
  const int outer = 10 * copies + 9;
  std::snprintf(line, sizeof line, "%d 0 ", outer);
  std::string graveyard = line;
  for (int c = 0; c < copies; ++c) graveyard += "#" + std::to_string(10 * c + 5) + (c % 10 == 9 ? "\n     " : " ");
  graveyard += "imp:n=0\n";
  return "repeated universe\n" + cells + graveyard + "\n" + surfaces + "\n" + materials;
}

void BM_LoadRepeatedUniverse(benchmark::State& state) {
  const int copies = (int)state.range(0);
  const std::string path = "/tmp/vexo_bench_repeated_" + std::to_string(copies) + ".i";
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    const std::string text = repeated_universe_deck(copies);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  load_file(state, path);
  state.counters["copies"] = copies;
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadRepeatedUniverse)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
