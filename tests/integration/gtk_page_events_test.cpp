// Page events with a real engine: listeners get what the toolkit emits until they stop, and a next
// page's listeners start afresh.

#include <string>
#include <vector>

#include "gtk_fixture.hpp"

namespace qen::platform {
namespace {

using namespace gtk_test;

const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(GtkBridge, DeliversEventsToListenersUntilTheyStop) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    (async () => {
      let stop;
      stop = await qen.listen('browser-sign-in', async (payload) => {
        await qen.invoke('report', {kind: 'event', payload});
        await stop();
        await qen.invoke('report', {kind: 'stopped'});
      });
      await qen.listen('other', (payload) => qen.invoke('report', {kind: 'other', payload}));
      await qen.invoke('report', {kind: 'listening'});
    })();
  </script>)");
  server.page("/next", R"(<!doctype html><script>
    qen.listen('other', (payload) => qen.invoke('report', {kind: 'other-next', payload}))
        .then(() => qen.invoke('report', {kind: 'listening-next'}));
  </script>)");
  Calls calls;
  std::vector<PermissionSet> sets = {
      grant("client-0", {server.origin() + "/*"}, {"allow-report", "allow-listen", "allow-unlisten"})};
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    wait_until([&] { return calls.report("listening"); });
    toolkit.emit("browser-sign-in", Json{{"to", "https://a.example/"}, {"token", "t"}, {"error", nullptr}});
    wait_until([&] { return calls.report("stopped"); });
    toolkit.emit("browser-sign-in", Json{{"to", "second"}, {"token", nullptr}, {"error", nullptr}});
    toolkit.emit("other", 7);
    wait_until([&] { return calls.report("other"); });
    // The next page listens as its first act, while the engine may still be reporting the load.
    ASSERT_TRUE(toolkit.navigate("main", server.origin() + "/next"));
    wait_until([&] { return calls.report("listening-next"); });
    toolkit.emit("other", 8);
    wait_until([&] { return calls.report("other-next"); });
  });
  std::vector<std::string> kinds;
  for (const auto& r : calls.reports) kinds.push_back(r.value("kind", ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"listening", "event", "stopped", "other", "listening-next",
                                             "other-next"}));
  ASSERT_TRUE(calls.report("event"));
  EXPECT_EQ((*calls.report("event"))["payload"],
            Json::parse(R"({"to":"https://a.example/","token":"t","error":null})"));
  EXPECT_EQ((*calls.report("other"))["payload"], 7);
}

// Listening is judged again at every event: a page whose right to listen was taken away (the
// user switched servers) gets nothing, although its listener is still registered, and gets events
// again once the right is back.
TEST(GtkBridge, AnEventGoesOnlyToAPageThatMayStillListen) {
  PageServer server;
  server.page("/", R"(<!doctype html><script>
    qen.listen('other', (payload) => qen.invoke('report', {kind: 'event', payload}))
        .then(() => qen.invoke('report', {kind: 'listening'}));
  </script>)");
  Calls calls;
  const auto listening = grant("client-0", {server.origin() + "/*"}, {"allow-report", "allow-listen"});
  std::vector<PermissionSet> sets = {listening};
  run_scenario(server.origin() + "/", sets, calls, [&](Toolkit& toolkit) {
    wait_until([&] { return calls.report("listening"); });
    toolkit.permissions().replace("client-", grant("client-1", {server.origin() + "/*"}, {"allow-report"}));
    toolkit.emit("other", 1);
    // An event is sent from the loop in the order emitted: the right comes back only after the
    // first was judged, and once the second has arrived the first was dropped, or it would have
    // come before it.
    toolkit.run_on_loop([&] {
      toolkit.permissions().replace("client-", listening);
      toolkit.emit("other", 2);
    });
    wait_until([&] { return calls.report("event"); });
  });
  std::vector<Json> payloads;
  for (const auto& r : calls.reports) {
    if (r.value("kind", "") == "event") payloads.push_back(r["payload"]);
  }
  EXPECT_EQ(payloads, std::vector<Json>{Json(2)});
}

}  // namespace
}  // namespace qen::platform
