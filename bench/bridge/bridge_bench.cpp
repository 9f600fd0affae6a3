// The page bridge's round trip as a page sees it: a batch of `invoke` calls, timed in the page
// with performance.now(), for a small JSON call and for raw bodies of growing size. Opens a real
// window (on a private X display when DISPLAY is unset).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform_gtk/application.hpp"
#include "support/xvfb.hpp"

namespace {

using namespace qen;
using namespace qen::platform;

// The page receives this count in the event, and count_calls multiplies by it, so the loop in the
// page and the division behind `per_call` stay in step.
constexpr int k_batch = 100;
Toolkit* toolkit = nullptr;
// Doubles as the state shared with the page: -1 while a batch runs, -2 once the page is listening,
// and zero or more for a finished batch's milliseconds.
double batch_ms = -1;

// Runs the main loop in place until the condition holds, blocking between events. It takes a plain
// function pointer, so a condition can capture nothing and has to read globals.
void wait_until(bool (*done)()) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

double run_batch(int bytes) {
  // Must come before the emit: the previous batch's time would otherwise satisfy the wait at once.
  batch_ms = -1;
  toolkit->emit("bench", Json{{"count", k_batch}, {"bytes", bytes}});
  wait_until([] { return batch_ms >= 0; });
  return batch_ms;
}

// Each iteration is one batch; `per_call` is the time of one call.
void count_calls(benchmark::State& state) {
  // Rate and invert together give time divided by calls: 10 iterations taking 0.5 s in all are
  // 1,000 calls, so 0.5 ms each.
  state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * k_batch,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InvokeJson(benchmark::State& state) {
  // Zero bytes makes the page send the small JSON object. The page reports milliseconds and
  // SetIterationTime takes seconds.
  for (auto _ : state) state.SetIterationTime(run_batch(0) / 1000.0);
  count_calls(state);
}
BENCHMARK(BM_InvokeJson)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InvokeRawBody(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(run_batch(static_cast<int>(state.range(0))) / 1000.0);
  count_calls(state);
  state.SetBytesProcessed(state.iterations() * k_batch * state.range(0));
}
BENCHMARK(BM_InvokeRawBody)
    ->Arg(1 << 10)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The listener is registered before -2 is reported. The body is allocated before the clock starts,
// each call is awaited before the next, and the elapsed time is taken before `done` is sent.
constexpr const char* k_page = R"(<!doctype html><script>
  (async () => {
    await qen.listen('bench', async ({count, bytes}) => {
      const body = bytes ? new Uint8Array(bytes) : null;
      const start = performance.now();
      for (let i = 0; i < count; i++) await qen.invoke('echo', body || {n: i});
      await qen.invoke('done', {ms: performance.now() - start});
    });
    await qen.invoke('done', {ms: -2});
  })();
</script>)";

}  // namespace

int main(int argc, char** argv) {
  qen::test::PrivateDisplay display;
  // The final 0 keeps a value already set in the environment.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  benchmark::Initialize(&argc, argv);
  auto app = gtk::create_application({"qen"});
  app->register_scheme("bench", [](SchemeRequest, SchemeResponder respond) {
    respond(SchemeResponse{200, "text/html", {}, k_page});
  });
  // Every command gets the same empty answer, so `echo` returns nothing of its body; only `done`
  // has an effect.
  app->set_command_handler([](CommandCall call, Reply reply) {
    if (call.name == "done") batch_ms = call.arguments->value("ms", 0.0);
    reply.ok();
    return true;
  });
  app->set_setup([](Toolkit& tk, SetupDone done) {
    toolkit = &tk;
    if (auto made = tk.create_window({"main", "bench", {400, 300}, {}}); !made) return done(made);
    ViewOptions view;
    view.label = "main";
    view.url = "bench://page/";
    tk.create_view("main", view, [done](Status made) {
      if (!made) return done(made);
      // An event emitted before the page listens could go unheard, and run_batch would then wait
      // without end.
      wait_until([] { return batch_ms == -2; });
      // Runs inside this callback; wait_until keeps the main loop turning meanwhile.
      benchmark::RunSpecifiedBenchmarks();
      // Deleting each link returns the next one, so the walk also frees the list.
      for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
        if (gtk_window_get_application(GTK_WINDOW(l->data))) gtk_widget_destroy(GTK_WIDGET(l->data));
      }
      done({});
    });
  });
  AppConfig config;
  // The process id keeps simultaneous runs apart; the `p` is there because no part of an
  // application id may start with a digit.
  config.application_id = "app.tavu.qen.bench.p" + std::to_string(getpid());
  config.window_state_file = ".window-state.json";
  config.permission_sets = {PermissionSet{
      "bench", "", false, {"bench://page/*"}, {"main"}, {"allow-echo", "allow-done", "allow-listen"}}};
  if (auto built = app->build(config); !built) return 1;
  return app->run();
}
