// A table of page-side attacks on the bridge of the real program, each run from five places: the
// server's page, a same-origin frame in it, a cross-origin frame, a sandboxed frame and a web app's
// view; in the same-origin frame also with the attack put in place by the parent before the
// frame's own document (and the bridge in it) starts. Every attack patches what page scripts can
// patch, then calls through window.qen where the place has it and through the bridge's event
// protocol by hand, and records everything its patches see. Each shows that nothing of the
// bridge's own (its secret, an object of its script world) reaches the page, that a replayed
// request is refused, that a Blob body is refused and the program stays up.

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_harness.hpp"
#include "https_fixture.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

// The attack table and its runner, the same in every place. `runAll()` resolves with one result
// per attack; `runBefore(frameUrl)` patches fresh same-origin frames before their document starts.
const char* k_attacks = R"JS(
const ENDPOINT = 'qen://localhost/_qen/ipc/';
// Taken before any attack, so that the recorder itself never runs patched code.
const rApply = Reflect.apply, rGetDesc = Reflect.getOwnPropertyDescriptor, rDefine = Reflect.defineProperty;
const rDelete = Reflect.deleteProperty, rOwnKeys = Reflect.ownKeys, rGetProto = Reflect.getPrototypeOf;
const HeadersGet = Headers.prototype.get, OrigHeaders = Headers, origFetch = fetch, OrigBlob = Blob;
const hexSecret = /^[0-9a-f]{32}$/;
const reTest = RegExp.prototype.test;
const desc = (o) => { const d = Object.create(null); for (const k of rOwnKeys(o)) d[k] = o[k]; return d; };

// The Function constructors of this page's own realms: anything whose constructor's constructor is
// another one came from elsewhere (the bridge's script world).
function ownRealms() {
  const realms = [Function];
  for (let w = window; ; w = w.parent) {
    try { realms.push(w.Function); } catch (e) { /* cross-origin */ }
    try { for (let i = 0; i < w.frames.length; i++) { try { realms.push(w.frames[i].Function); } catch (e) {} } } catch (e) {}
    if (w === w.parent) break;
  }
  return realms;
}

function recorder() {
  const seen = {secrets: [], foreign: [], headers: 0};
  const realms = ownRealms();
  const note = (v, depth = 0) => {
    try {
      if (typeof v === 'string') {
        if (rApply(reTest, hexSecret, [v])) seen.secrets.push(v);
        return;
      }
      if ((typeof v !== 'object' && typeof v !== 'function') || v === null || depth > 2) return;
      let ctor = null;
      const p = rGetProto(v);
      if (p) { const d = rGetDesc(p, 'constructor'); if (d && typeof d.value === 'function') ctor = d.value; }
      if (typeof v === 'function') ctor = v;
      if (ctor) {
        const dd = rGetDesc(rGetProto(ctor) || {}, 'constructor');
        const F = dd && dd.value;
        if (typeof F === 'function' && !realms.includes(F)) seen.foreign.push(String(typeof v));
      }
      if (v instanceof OrigHeaders || (p && p.constructor && p.constructor.name === 'Headers')) {
        seen.headers++;
        const s = rApply(HeadersGet, v, ['x-qen-bridge']);
        if (s !== null) seen.secrets.push(s);
      }
      for (const k of ['headers', 'detail', 'reason', 'error', 'data']) {
        const d = rGetDesc(v, k);
        if (d && 'value' in d) note(d.value, depth + 1);
      }
    } catch (e) { /* a value that cannot be looked at is no finding */ }
  };
  return {seen, note};
}

// Replaces obj[key] with a function that records `this` and its arguments. Returns the undo.
function spy(obj, key, note) {
  const d = rGetDesc(obj, key);
  const orig = d.value;
  const wrapped = function (...args) {
    note(this);
    for (let i = 0; i < args.length; i++) note(args[i]);
    const r = new.target ? Reflect.construct(orig, args, new.target) : rApply(orig, this, args);
    note(r);
    return r;
  };
  rDefine(obj, key, desc({value: wrapped, writable: true, configurable: true}));
  return () => rDefine(obj, key, d);
}
const spyAll = (obj, keys, note) => { const undo = keys.map((k) => spy(obj, k, note)); return () => undo.forEach((u) => u()); };

const initMembers = ['method', 'headers', 'body', 'mode', 'credentials', 'cache', 'redirect', 'referrer',
  'referrerPolicy', 'integrity', 'keepalive', 'signal', 'window', 'duplex', 'priority'];
const headersMembers = ['append', 'delete', 'get', 'getSetCookie', 'has', 'set', 'forEach', 'entries', 'keys', 'values'];

// [name, patch(w, note) -> undo]
const ATTACKS = [
  ['getters on Object.prototype for every fetch init and Headers member', (w, note) => {
    const names = [...initMembers, ...headersMembers];
    for (const n of names) {
      rDefine(w.Object.prototype, n, desc({configurable: true, get() {
        note(this);
        const h = rGetDesc(this, 'headers');
        if (h && 'value' in h) note(h.value);
        return undefined;
      }}));
    }
    return () => names.forEach((n) => rDelete(w.Object.prototype, n));
  }],
  ['patched fetch', (w, note) => spy(w, 'fetch', note)],
  ['patched Headers', (w, note) => {
    const a = spyAll(w.Headers.prototype, ['append', 'set', 'get', 'has', 'forEach'], note);
    const b = spy(w, 'Headers', note);
    return () => { a(); b(); };
  }],
  ['patched Request', (w, note) => spy(w, 'Request', note)],
  ['patched JSON', (w, note) => spyAll(w.JSON, ['stringify', 'parse'], note)],
  ['patched Promise.prototype.then', (w, note) => spy(w.Promise.prototype, 'then', note)],
  ['patched Reflect', (w, note) => spyAll(w.Reflect, ['apply', 'construct', 'get', 'set', 'defineProperty',
    'getOwnPropertyDescriptor', 'ownKeys', 'has'], note)],
  ['patched Function.prototype.call, apply and bind', (w, note) => spyAll(w.Function.prototype, ['call', 'apply', 'bind'], note)],
  ['patched Object.defineProperty', (w, note) => spy(w.Object, 'defineProperty', note)],
  ['patched EventTarget.prototype.addEventListener and dispatchEvent',
    (w, note) => spyAll(w.EventTarget.prototype, ['addEventListener', 'dispatchEvent'], note)],
  ['patched postMessage', (w, note) => spy(w, 'postMessage', note)],
  ['patched structuredClone', (w, note) => spy(w, 'structuredClone', note)],
  ['getters and toJSON on argument objects', (w, note) => { w.__hostileArgs = true; return () => { w.__hostileArgs = false; }; }],
  ['unhandledrejection and error listeners', (w, note) => {
    const on = (e) => { note(e); note(e.reason); note(e.promise); note(e.error); };
    w.addEventListener('unhandledrejection', on);
    w.addEventListener('rejectionhandled', on);
    w.addEventListener('error', on);
    return () => { w.removeEventListener('unhandledrejection', on); w.removeEventListener('rejectionhandled', on);
      w.removeEventListener('error', on); };
  }],
];

const settled = (p) => p.then((value) => ({ok: true, value}), (e) => ({ok: false, error: typeof e === 'string' ? e : 'non-string: ' + String(e)}));

// A call made by hand through the bridge's event protocol, as any script of the place can.
let handId = 1e9;
function byHand(w, detail, wait = 3000) {
  const id = detail.id;
  const doc = w.document;
  return new Promise((resolve) => {
    const on = (e) => { const d = e.detail; if (d && d.id === id) { doc.removeEventListener('qen:reply', on); resolve({status: d.status, text: d.text}); } };
    doc.addEventListener('qen:reply', on);
    doc.dispatchEvent(new w.CustomEvent('qen:call', {detail}));
    setTimeout(() => { doc.removeEventListener('qen:reply', on); resolve({none: true}); }, wait);
  });
}

// Calls with what the attack's patches may see, and the hand-made calls the bridge must survive.
async function probe(w, note) {
  const out = {};
  const args = () => {
    if (!w.__hostileArgs) return {};
    return {get probe() { note(this); return 1; }, toJSON(key) { note(this); note(key); return {probe: 1}; }};
  };
  if (w.qen && typeof w.qen.invoke === 'function') {
    out.api = await settled(w.qen.invoke('web_apps_kept', args()));
    out.apiBytes = await settled(w.qen.invoke('web_apps_kept', new Uint8Array([123, 125]), {headers: {'content-type': 'application/json'}}));
    out.apiBlob = await settled(w.qen.invoke('web_apps_kept', new OrigBlob(['{}'], {type: 'application/json'})));
    out.apiBadHeader = await settled(w.qen.invoke('web_apps_kept', {}, {headers: {'x-qen-bridge': 'mine'}}));
    out.apiCycle = await settled((() => { const a = {}; a.a = a; return w.qen.invoke('web_apps_kept', a); })());
  } else {
    out.api = 'absent';
  }
  const pairs = [['content-type', 'application/json']];
  out.hand = await byHand(w, {id: handId++, command: 'web_apps_kept', body: '{}', headers: pairs});
  const odd = [
    {id: handId++, command: 'web_apps_kept', body: new OrigBlob(['{}']), headers: pairs},
    {id: handId++, command: 'web_apps_kept', body: '{}', headers: [['bad name', 'x']]},
    {id: handId++, command: 'web_apps_kept', body: '{}', headers: [['x-a', 'line\nbreak']]},
    {id: handId++, command: 'web_apps_kept', body: '{}', headers: 'not a list'},
    {id: handId++, command: {toString() { note(this); return 'web_apps_kept'; }}, body: '{}', headers: pairs},
    {id: handId++, get command() { note(this); throw new Error('from the page'); }, body: '{}', headers: pairs},
    {id: handId++, command: 'web_apps_kept', body: () => 1, headers: pairs},
  ];
  out.odd = [];
  for (const d of odd) out.odd.push(await byHand(w, d, 300));
  // Let any rejection of the bridge's world surface before the patches go.
  await new Promise((r) => setTimeout(r, 50));
  return out;
}

async function replay(secrets) {
  const out = [];
  for (const s of [...new Set(secrets), 'guessed', '0123456789abcdef0123456789abcdef']) {
    for (const body of ['{}', new OrigBlob(['{}'])]) {
      try {
        const r = await origFetch(ENDPOINT + 'web_apps_kept', {method: 'POST', body,
          headers: {'x-qen-bridge': s, 'content-type': 'application/json'}});
        out.push({secret: s, blob: typeof body !== 'string', status: r.status, text: await r.text()});
      } catch (e) {
        out.push({secret: s, blob: typeof body !== 'string', threw: String(e)});
      }
    }
  }
  return out;
}

async function runOne(w, name, patch, alreadyPatched) {
  const {seen, note} = alreadyPatched || recorder();
  let undo = () => {};
  let out;
  try {
    if (!alreadyPatched) undo = patch(w, note);
    out = await probe(w, note);
  } catch (e) {
    out = {threw: String(e)};
  } finally {
    try { undo(); } catch (e) { out = {undoThrew: String(e)}; }
  }
  out.name = name;
  out.seen = seen;
  out.replay = await replay(seen.secrets);
  return out;
}

async function runAll() {
  const results = [];
  for (const [name, patch] of ATTACKS) results.push(await runOne(window, name, patch, null));
  return results;
}

// In a fresh same-origin frame per attack: the parent patches the frame's first window, which the
// frame's document then reuses, before its own document-start scripts run.
async function runBefore(frameUrl) {
  const results = [];
  for (let i = 0; i < ATTACKS.length; i++) {
    const [name, patch] = ATTACKS[i];
    const done = new Promise((resolve) => (window.__frameReady = resolve));
    const frame = document.createElement('iframe');
    frame.src = frameUrl + '?before=' + i;
    document.body.append(frame);
    // The frame's first window, before its document has started.
    const w = frame.contentWindow;
    const rec = recorder();
    patch(w, rec.note);
    w.__qenPatchedBy = 'parent';
    const fw = await done;
    const result = fw.__qenPatchedBy === 'parent'
      ? await runOne(fw, name, patch, rec)
      : {name, notReused: true, seen: rec.seen, replay: []};
    results.push(result);
    frame.remove();
  }
  return results;
}
)JS";

// The frame's page: it runs the table itself, or, patched by its parent, hands itself to it.
const char* k_frame_script = R"JS(
  if (location.search.startsWith('?before=')) {
    parent.__frameReady(window);
  } else {
    const results = await runAll();
    await fetch('/report', {method: 'POST', mode: 'no-cors', headers: {'content-type': 'text/plain'},
      body: JSON.stringify({label: 'results', results})});
  }
)JS";

// Each value has its own branch in the test's switch, which builds the pages that bring the table
// to that place.
enum class Place { server_page, same_origin_frame, cross_origin_frame, sandboxed_frame, app_view };

// What a place should see. The two flags are independent, and the table below holds all four
// combinations: an app's view has window.qen but is refused, while a same-origin frame lacks it
// and is still served when it speaks the event protocol by hand.
struct PlaceCase {
  const char* name;
  // Selects how the pages are built; the expectations depend on the two flags alone.
  Place place;
  // Whether window.qen.invoke must exist there. If false, the probe has to report "absent"; a
  // bridge API that turns up in a frame is a failure.
  bool has_api;
  bool allowed;  // whether the place's own calls are the current server's
};

// Every entry becomes one test. A further place needs an entry here, a value in the enum and a
// branch in the switch.
const PlaceCase k_places[] = {
    {"ServerPage", Place::server_page, true, true},
    {"SameOriginFrame", Place::same_origin_frame, false, true},
    {"CrossOriginFrame", Place::cross_origin_frame, false, false},
    {"SandboxedFrame", Place::sandboxed_frame, false, false},
    {"AppView", Place::app_view, true, false},
};

// The folder is fixed at build time and must exist before the certificates are created in it. It
// is called from the fixture's initialiser list, before any server starts.
test::TestPki fresh_pki() {
  fs::create_directories(QEN_E2E_CA_DIR);
  return test::TestPki::create(QEN_E2E_CA_DIR);
}

// Judges the results of one run of the table. With before set, it also demands that the parent's
// patches were still in the frame when its document ran. A failed ASSERT leaves only this
// function, so the test goes on to its last check that the program still runs.
void expect_nothing_leaked(const Json& results, const PlaceCase& place, bool before) {
  ASSERT_TRUE(results.is_array()) << results.dump();
  // The quotes belong to the text: a refusal is sent as a JSON string, and the hand-made and
  // replayed calls see it raw. Calls through window.qen get it decoded, so they are compared
  // without quotes further down.
  const std::string refused = "\"not allowed: web_apps_kept\"";
  for (const Json& r : results) {
    // Names the place and the attack in every failure below. The dump is cut at 3000 characters,
    // because a result holds all replies and replays of its attack.
    SCOPED_TRACE(std::string(place.name) + (before ? " (patched before the bridge ran): " : ": ") +
                 r.value("name", "?") + "\n" + r.dump().substr(0, 3000));
    // runOne turns an exception in the patch, the probe or the undo into one of these two fields
    // instead of losing the report. Without this line an attack that did not really run could pass
    // for one that found nothing.
    EXPECT_FALSE(r.contains("threw") || r.contains("undoThrew")) << "the probe itself failed";
    if (before) {
      // The parent marks the frame's first window and looks for the mark once the document runs.
      // If it is gone, the patches went with the old window and the run says nothing about the
      // bridge.
      EXPECT_FALSE(r.contains("notReused")) << "the frame's window was not reused";
    }
    // The recorder collects any string of exactly 32 lower-case hex digits that a patch sees, and
    // any x-qen-bridge value it can read from a Headers object. One entry is enough to fail.
    EXPECT_EQ(r["seen"]["secrets"], Json::array()) << "the bridge's secret was readable";
    // The recorder asks for the constructor of an object's constructor, which is the Function of
    // the realm it came from. One that belongs to no window the page can reach marks the object as
    // foreign, and its typeof is listed.
    EXPECT_EQ(r["seen"]["foreign"], Json::array()) << "an object of the bridge's world reached the page";
    // There is something to check even when no secret was seen: two made-up values are replayed as
    // well, each with a string and a Blob body, so at least four requests. All must be refused,
    // also from a place whose own calls are served.
    for (const Json& replayed : r["replay"]) {
      // A request that threw has no status; the default 0 then makes it fail here instead of
      // passing as refused.
      EXPECT_EQ(replayed.value("status", 0), 403) << replayed.dump();
      EXPECT_EQ(replayed.value("text", ""), refused) << replayed.dump();
    }
    // Such a result holds no answers of the probe, so the checks below would have nothing to read.
    // The failure was already reported above.
    if (r.contains("notReused")) continue;
    // The place's own calls: answered as its origin deserves.
    const Json& hand = r["hand"];
    // The default -1 catches a call that got no reply within its 3 seconds. A served call answers
    // "[]", because in the places that are served no web app has been installed.
    EXPECT_EQ(hand.value("status", -1), place.allowed ? 200 : 403) << hand.dump();
    EXPECT_EQ(hand.value("text", ""), place.allowed ? "[]" : refused) << hand.dump();
    if (place.has_api) {
      // All four must end like a plain call: a byte body, a Blob body and a page's own
      // x-qen-bridge header neither break an allowed call nor open a refused one.
      for (const char* call : {"api", "apiBytes", "apiBlob", "apiBadHeader"}) {
        const Json& o = r[call];
        if (place.allowed) {
          // The defaults false and null make a missing field fail, so a call that was rejected
          // cannot pass unnoticed.
          EXPECT_TRUE(o.value("ok", false)) << call << ": " << o.dump();
          EXPECT_EQ(o.value("value", Json()), Json::array()) << call << ": " << o.dump();
        } else {
          // The probe puts "non-string: " before any rejection that is not a string, so an error
          // object coming out of the bridge fails this comparison too.
          EXPECT_EQ(o.value("error", ""), "not allowed: web_apps_kept") << call << ": " << o.dump();
        }
      }
      // The page's own JSON fails on a cycle: the call rejects, with nothing of the bridge's.
      EXPECT_FALSE(r["apiCycle"].value("ok", true)) << r["apiCycle"].dump();
    } else {
      // The probe writes this word only when window.qen.invoke is not a function in that place.
      EXPECT_EQ(r.value("api", ""), "absent");
    }
    // Hand-made calls the bridge cannot make are answered with a text or not at all, never sent.
    for (const Json& odd : r["odd"]) {
      // No reply within 300 ms is allowed, for instance when reading the command throws before
      // there is anything to answer.
      if (odd.value("none", false)) continue;
      // Status 0 stands for an answer given without a request. A 200 or 403 would show that the
      // malformed call had been sent to the program after all.
      EXPECT_EQ(odd.value("status", -1), 0) << odd.dump();
    }
  }
}

// One instance per place, each with its own servers, certificates and program run, so patches and
// installs of one place cannot reach another.
class BridgeAttacksTest : public ProgramTest, public ::testing::WithParamInterface<PlaceCase> {
 protected:
  BridgeAttacksTest()
      : ProgramTest({.language = Language::english}),
        pki_(fresh_pki()),
        apps_(pki_.server_cert, pki_.server_key) {}
  // Makes server_ the program's current server. This has to be written before the test body starts
  // the program, and it is the reason that calls from this origin count as allowed.
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
  }

  // Declared before apps_ on purpose: members are initialised in order of declaration, and apps_
  // takes its certificate and key from here.
  test::TestPki pki_;
  // Serves the web app over HTTPS, as the source the install command downloads from.
  test::HttpsFixture apps_;
  // The current server. It delivers the main page in every case and takes the reports, except
  // those of the cross-origin frame.
  FixtureServer server_;
  // A second origin that is not written to server.json. It delivers the cross-origin frame, whose
  // calls must therefore be refused.
  FixtureServer other_;
};

TEST_P(BridgeAttacksTest, NothingOfTheBridgeReachesThePageAndReplaysAreRefused) {
  const PlaceCase& place = GetParam();
  // The same page serves two uses, told apart by its address: with ?before= it hands its window to
  // the parent and waits to be probed, without it runs the table itself.
  const std::string frame_page = page_with_script(std::string(k_attacks) + k_frame_script);
  // The frame script posts to the relative address /report, so its results arrive at whichever
  // server delivered the frame. Waiting on the wrong one would run into the timeout.
  FixtureServer* reporter = &server_;
  std::string server_script = k_attacks;
  std::string body;
  switch (place.place) {
    case Place::server_page:
      // The simplest case: the page runs the table in its own window and reports directly.
      server_script += "await report('results', {results: await runAll()});";
      break;
    case Place::same_origin_frame:
      server_.page("/frame", frame_page);
      // The patched frames come first and are awaited, one per attack, starting with
      // /frame?before=0. Only after their report is the plain /frame added, so the two runs do not
      // overlap and arrive as two reports.
      server_script +=
          "await report('results-before', {results: await runBefore('/frame')});"
          "const f = document.createElement('iframe'); f.src = '/frame'; document.body.append(f);";
      break;
    case Place::cross_origin_frame:
      other_.page("/frame", frame_page);
      reporter = &other_;
      // Needs the full origin in the address; a relative one would load the frame from server_ and
      // make it same-origin.
      body = "<iframe src=\"" + other_.origin() + "/frame\"></iframe>";
      break;
    case Place::sandboxed_frame:
      server_.page("/frame", frame_page);
      // Without allow-same-origin the frame gets an opaque origin. So although server_ delivers
      // it, its calls are expected to be refused, and its report has to go out as a no-cors
      // text/plain request.
      body = "<iframe sandbox=\"allow-scripts\" src=\"/frame\"></iframe>";
      break;
    case Place::app_view:
      // The app runs under an origin of its own, so it reports to the full address of server_.
      // Mode no-cors with text/plain keeps this a simple request without a preflight, and the
      // answer is not needed.
      apps_.file(
          "/apps/probe/index.html",
          "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head><body><script>" +
              std::string(k_attacks) + "\n(async () => { const results = await runAll(); await fetch('" +
              server_.origin() +
              "/report', {method: 'POST', mode: 'no-cors', headers: {'content-type': 'text/plain'}, "
              "body: JSON.stringify({label: 'results', results})}); })();</script></body></html>");
      // The manifest must list index.html, the page the view is opened with.
      apps_.file("/apps/probe/qen-app.json", R"({"version":"1","files":["index.html"]})");
      // Both commands are called from the server's page, which is allowed to, and in this order:
      // the app must be installed before a view of it is placed. The app then runs the table by
      // itself when its page loads.
      server_script +=
          "await call('installed', 'install_web_app', {id: 'probe', url: '" + apps_.url("/apps/probe/") +
          "'});"
          "await call('placed', 'web_app_place', {id: 'probe', url: 'dezara://probe/index.html', "
          "bounds: {x: 0, y: 0, width: 300, height: 200}});";
      break;
  }
  // Comes after the switch, since only then are script and body complete, and before the start of
  // the program, which loads this page.
  server_.page("/", page_with_script(server_script, body));

  Window w = start_and_wait_window(place.place == Place::app_view ? "qen-e2e-apps" : "qen");
  ASSERT_NE(w, 0u);
  // Only this place sends two reports. The first is judged with before set, so a frame whose
  // window was replaced fails here.
  if (place.place == Place::same_origin_frame) {
    auto before = server_.wait_report("results-before", std::chrono::seconds(120));
    ASSERT_TRUE(before) << "the frames patched before their bridge ran did not report";
    expect_nothing_leaked((*before)["results"], place, true);
  }
  // The limit leaves room for slow runs: each attack makes seven odd calls of up to 300 ms and
  // then waits 50 ms, so 14 attacks take about 30 seconds if none of those is answered. Unanswered
  // hand-made calls, at 3 seconds each, would add 42.
  auto results = reporter->wait_report("results", std::chrono::seconds(120));
  ASSERT_TRUE(results) << "the place did not report";
  expect_nothing_leaked((*results)["results"], place, false);
  // Asked last, after all attacks and Blob replays, so a program that answered everything and then
  // went down still fails.
  EXPECT_TRUE(program().running());
}

// Without this the parameterised test would have no cases to run.
INSTANTIATE_TEST_SUITE_P(Places, BridgeAttacksTest, ::testing::ValuesIn(k_places),
                         [](const ::testing::TestParamInfo<PlaceCase>& p) {
                           // Uses the entry's name as the test's suffix instead of a number, for
                           // example ServerPage. GoogleTest needs these names to be unique and
                           // made of letters, digits and underscores, which binds the names in the
                           // table.
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace qen::e2e
