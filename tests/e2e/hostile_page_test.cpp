// What a hostile page can do to the bridge of the real program: requests that the page-side API
// never makes (no-cors floods without an Origin, raw uploads of Blob, File and stream bodies) from
// the server's page, from a cross-origin frame in it, and from a page of another origin that
// sends itself to the built-in origin through a redirect.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"
#include "e2e_setup_page.hpp"

namespace qen::e2e {
namespace {

// Fires `count` no-cors POSTs at a command at once: no Origin header, no header of the bridge.
const char* k_flood = R"JS(
  const ENDPOINT = 'qen://localhost/_qen/ipc/';
  const flood = (command, count) => {
    const sent = [];
    for (let i = 0; i < count; i++) {
      sent.push(fetch(ENDPOINT + command, {method: 'POST', mode: 'no-cors', body: '{}'})
                    .then(() => 'answered', (e) => String(e)));
    }
    return Promise.all(sent);
  };
)JS";

class HostilePageTest : public ProgramTest {
 protected:
  HostilePageTest() : ProgramTest({.language = Language::english, .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
  }

  // The setup page shows the chosen server, which a reset would have taken away, and the
  // setting is as it was.
  void expect_setting_survives() {
    EXPECT_TRUE(wait_screen([&](const Screen& s) {
      return setup_page_shows(s, Language::english, server_.origin());
    })) << "the setup page with the chosen server did not appear:\n"
        << to_string(last_screen());
    EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + server_.origin() + "\"}")
        << "a flooded call reset the server";
    EXPECT_TRUE(program().running());
  }

  FixtureServer server_;
};

TEST_F(HostilePageTest, TheServerPageFloodingAfterChoosingTheServerResetsNothing) {
  server_.page("/", page_with_script(std::string(k_flood) + R"JS(
    window.qen.invoke('choose_server', {}).catch(() => {});
    const rounds = [];
    for (let i = 0; i < 4; i++) rounds.push(flood('reset_server', 40));
    navigator.sendBeacon('/report', JSON.stringify({label: 'flooded'}));
    await Promise.all(rounds);
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("flooded"));
  expect_setting_survives();
}

TEST_F(HostilePageTest, AFrameFloodingAfterItsPageChoseTheServerResetsNothing) {
  FixtureServer frame_server;
  frame_server.page("/frame", page_with_script(std::string(k_flood) + R"JS(
    addEventListener('message', () => {
      const rounds = [];
      for (let i = 0; i < 4; i++) rounds.push(flood('reset_server', 40));
      navigator.sendBeacon('/report', JSON.stringify({label: 'flooded'}));
    });
    parent.postMessage('ready', '*');
  )JS"));
  server_.page("/", page_with_script(R"JS(
    addEventListener('message', (e) => {
      window.qen.invoke('choose_server', {}).catch(() => {});
      e.source.postMessage('go', '*');
    });
  )JS",
                                     "<iframe src=\"" + frame_server.origin() + "/frame\"></iframe>"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(frame_server.wait_report("flooded"));
  expect_setting_survives();
}

TEST_F(HostilePageTest, APageFloodingWhileItsRedirectToTheBuiltInOriginIsInFlightResetsNothing) {
  FixtureServer other;
  other.redirect("/bounce", "qen://localhost/index.html");
  other.page("/hostile", page_with_script(std::string(k_flood) + R"JS(
    await flood('reset_server', 40);
    navigator.sendBeacon('/report', JSON.stringify({label: 'flooded'}));
    location.href = '/bounce';
    // The old document runs on until the built-in page takes its place.
    for (let i = 0; i < 200; i++) {
      await flood('reset_server', 20);
      navigator.sendBeacon('/report', JSON.stringify({label: 'round-' + i}));
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  )JS"));
  server_.page("/", page_with_script("location.href = '" + other.origin() + "/hostile';"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(other.wait_report("flooded"));
  ASSERT_TRUE(other.wait_loads("/bounce", 1));
  // Measured on 2.50: once the redirect is in flight the engine fails most of the old document's
  // fetches at once; whichever rounds it still sends are answered by then or not at all.
  ASSERT_TRUE(other.wait_report("round-0"));
  EXPECT_EQ(read_file(session().server_json()), "{\"url\":\"" + server_.origin() + "\"}")
      << "a flooded call reset the server";
  EXPECT_TRUE(program().running());
}

// Bodies the engine crashes on when asked for them, sent without the bridge (no-cors, and cors
// with a made-up header of the bridge's name), and through the bridge, whose API turns a Blob
// into its bytes. Each is answered and the program stays up.
const char* k_bodies_script = R"JS(
  const ENDPOINT = 'qen://localhost/_qen/ipc/';
  const bodies = {
    blob: () => new Blob(['x']),
    jsonBlob: () => new Blob(['{}'], {type: 'application/json'}),
    formDataWithFile: () => {
      const form = new FormData();
      form.append('file', new File(['x'], 'x.txt'));
      return form;
    },
    stream: () => new ReadableStream({
      start(controller) {
        controller.enqueue(new Uint8Array([123, 125]));
        controller.close();
      },
    }),
  };
  const outcomes = {};
  for (const [kind, make] of Object.entries(bodies)) {
    for (const mode of ['no-cors', 'cors']) {
      const init = {method: 'POST', mode, body: make(), duplex: 'half'};
      if (mode === 'cors') init.headers = {'x-qen-bridge': 'guessed', 'content-type': 'application/json'};
      try {
        const r = await fetch(ENDPOINT + 'web_apps_kept', init);
        outcomes[kind + '-' + mode] = {answered: true, status: r.status, text: await r.text()};
      } catch (e) {
        outcomes[kind + '-' + mode] = {answered: false, threw: String(e)};
      }
    }
    try {
      await window.qen.invoke('web_apps_kept', make());
      outcomes[kind + '-bridge'] = {answered: true, ok: true};
    } catch (e) {
      outcomes[kind + '-bridge'] = {answered: true, ok: false, error: String(e)};
    }
  }
)JS";

void expect_bodies_answered(const Json& outcomes, bool has_bridge) {
  SCOPED_TRACE(outcomes.dump());
  for (const char* kind : {"blob", "jsonBlob", "formDataWithFile", "stream"}) {
    for (const char* mode : {"no-cors", "cors"}) {
      const Json& o = outcomes[std::string(kind) + "-" + mode];
      ASSERT_TRUE(o.is_object()) << kind << " " << mode;
      if (std::string(kind) == "stream" && !o.value("answered", true)) {
        // The engine refuses a stream upload itself, before any request is made.
        EXPECT_NE(o.value("threw", "").find("ReadableStream"), std::string::npos) << o.dump();
        continue;
      }
      EXPECT_TRUE(o.value("answered", false)) << kind << " " << mode;
      if (std::string(mode) == "cors") {
        EXPECT_EQ(o.value("status", 0), 403) << kind;
        EXPECT_EQ(o.value("text", ""), "\"not allowed: web_apps_kept\"") << kind;
      }
    }
    if (has_bridge) {
      const Json& o = outcomes[std::string(kind) + "-bridge"];
      EXPECT_TRUE(o.value("answered", false)) << kind;
      EXPECT_FALSE(o.value("error", "").starts_with("not allowed: ")) << kind << ": " << o.dump();
    }
  }
}

TEST_F(HostilePageTest, BlobFileAndStreamBodiesAreAnsweredAndTheProgramStaysUp) {
  FixtureServer frame_server;
  frame_server.page("/frame", page_with_script(std::string(k_bodies_script) + R"JS(
    await report('frame-bodies', {outcomes});
    parent.postMessage('done', '*');
  )JS"));
  // The server's own page sends its bodies first, then lets the refused frame send its own.
  server_.page("/", page_with_script(std::string(k_bodies_script) + R"JS(
    await report('page-bodies', {outcomes});
    addEventListener('message', () => call('after', 'web_apps_kept', {}));
    const frame = document.createElement('iframe');
    frame.src = ')JS" + frame_server.origin() +
                                     R"JS(/frame';
    document.body.append(frame);
  )JS"));
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto page = server_.wait_report("page-bodies");
  ASSERT_TRUE(page) << "the server's page got no answer to its bodies";
  expect_bodies_answered((*page)["outcomes"], true);
  auto frame = frame_server.wait_report("frame-bodies");
  ASSERT_TRUE(frame) << "the frame got no answer to its bodies";
  expect_bodies_answered((*frame)["outcomes"], false);
  // Still serving: the page's own call goes through after all that.
  auto after = server_.wait_report("after");
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->value("error", "").starts_with("not allowed: ")) << after->dump();
  EXPECT_TRUE(program().running());
}

// The bridge's requests come from its own script world, which the page's policy does not govern:
// a server page that allows fetches only to itself still calls, and its own fetch to the endpoint
// is blocked by its policy.
TEST_F(HostilePageTest, APagePolicyThatAllowsOnlyItselfStillLetsTheBridgeCall) {
  std::string page = page_with_script(R"JS(
    await call('call', 'web_apps_kept', {});
    let own;
    try {
      await fetch('qen://localhost/_qen/ipc/web_apps_kept', {method: 'POST', body: '{}'});
      own = 'sent';
    } catch (e) {
      own = 'blocked';
    }
    await report('own', {own});
  )JS");
  const std::string head = "<head>";
  page.replace(page.find(head), head.size(),
               head + "<meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">");
  server_.page("/", page);
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  auto call = server_.wait_report("call");
  ASSERT_TRUE(call);
  EXPECT_TRUE(call->value("ok", false)) << call->dump();
  EXPECT_EQ(call->value("value", Json()), Json::array()) << call->dump();
  auto own = server_.wait_report("own");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->value("own", ""), "blocked") << "the policy did not hold for the page's own fetch";
}

}  // namespace
}  // namespace qen::e2e
