// Files dragged from another program onto the server's page, as a user drags them from a file
// manager: a drop zone of the page gets the file, and a drop anywhere else does nothing (the page
// stays; the engine would otherwise show the local file in its place).

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "e2e_harness.hpp"
#include "poll.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

// The zone at a fixed place of the page, so the test drops where a user would; the page says who
// it is (a number of its own load), so a later report shows whether it is still the same page.
constexpr int k_zone_x = 190, k_zone_y = 140;  // the zone's middle, in the window
constexpr int k_beside_x = 700, k_beside_y = 500;
const char* k_page_body = R"(
  <div id="zone" style="position:absolute;left:40px;top:40px;width:300px;height:200px;border:2px dashed">
    Drop files here</div>)";
const char* k_page_script = R"JS(
  const page = Math.random();
  const zone = document.getElementById('zone');
  zone.addEventListener('dragover', (e) => e.preventDefault());
  // Where the pointer drags over, each time it changes: the test lets go once the page has seen
  // the pointer where the drop is to be.
  let where = '';
  document.addEventListener('dragover', (e) => {
    const now = zone.contains(e.target) ? 'over-zone' : 'over-page';
    if (now !== where) report(where = now, {});
  });
  zone.addEventListener('drop', async (e) => {
    e.preventDefault();
    const file = e.dataTransfer.files[0];
    await report('zone-drop', {page, name: file ? file.name : '', text: file ? await file.text() : '',
                               href: location.href, types: [...e.dataTransfer.types]});
  });
  await report('loaded', {page});
)JS";

class DropsTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    session().write_server_json(server_.origin());
    server_.page("/", page_with_script(k_page_script, k_page_body));
    file_ = session().root() / "report.txt";
    std::ofstream(file_) << "the dropped file's text";
  }

  void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_EQ(run_command(argv, session().env()).status, 0) << "xdotool " << args.front();
  }

  // What the drag source has said so far, one line each.
  std::vector<std::string> said() {
    std::vector<std::string> lines;
    std::istringstream in(read_file_if_exists(source_log()).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool source_says(const std::function<bool(const std::string&)>& pred, std::size_t from) {
    return test::poll_until(
        [&] {
          const auto lines = said();
          for (std::size_t i = from; i < lines.size(); ++i)
            if (pred(lines[i])) return true;
          return false;
        },
        k_deadline);
  }
  fs::path source_log() { return session().root() / "drag-source.txt"; }

  // Drags the file from the other program's window to a point of the window `w`, the button held
  // all the way as a user's hand would, and lets go once the page has seen the pointer over the
  // part it was dragged to (`over`: "over-zone" or "over-page"), so the drop lands there.
  void drag_file_to(Window w, int x, int y, const std::string& over) {
    const std::size_t from = said().size();
    std::size_t seen = 0;
    for (const auto& r : server_.reports()) seen += r.value("label", "") == over;
    const Geometry to = this->x().geometry(w);
    const Geometry start = this->x().geometry(source_window_);
    const int sx = start.x + start.width / 2, sy = start.y + start.height / 2;
    const int tx = to.x + x, ty = to.y + y;
    xdotool({"mousemove", "--sync", std::to_string(sx), std::to_string(sy)});
    xdotool({"mousedown", "1"});
    // Past the drag threshold, then across to the target in a few steps.
    for (int step = 1; step <= 4; ++step) {
      xdotool({"mousemove", std::to_string(sx + (tx - sx) * step / 4),
               std::to_string(sy + (ty - sy) * step / 4)});
    }
    // The source sends the pointer's place only once the target has answered the last one, so
    // a move made meanwhile may never be sent: nudge the pointer until the page has seen it there.
    bool there = false;
    for (auto end = Clock::now() + k_deadline; !there && Clock::now() < end;) {
      there = server_.wait_report_count(over, seen + 1, std::chrono::milliseconds(200));
      if (!there) xdotool({"mousemove_relative", "--", "1", "0"});
    }
    EXPECT_TRUE(there) << "the page never saw the drag " << over;
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(source_says([](const std::string& l) { return l.starts_with("ended "); }, from))
        << "the drag did not end";
    const auto lines = said();
    drops_taken_.push_back(std::find(lines.begin() + static_cast<long>(from), lines.end(), "ended 1") !=
                           lines.end());
  }

  Window start() {
    Window w = start_and_wait_window();
    if (w == 0) return 0;
    auto loaded = server_.wait_report("loaded");
    if (!loaded) return 0;
    page_ = (*loaded)["page"];
    source_ = Process::start(
        {(build_dir() / "tests" / "e2e" / "qen-e2e-drag").string(), file_.string(), "1500", "200"},
        session().env(), source_log());
    if (!source_says([](const std::string& l) { return l == "shown"; }, 0)) return 0;
    auto shown = x().shown_window("drag source");
    if (!shown) return 0;
    source_window_ = *shown;
    return w;
  }

  FixtureServer server_;
  fs::path file_;
  Json page_;
  Process source_;
  Window source_window_ = 0;
  std::vector<bool> drops_taken_;  // whether the view took each drop, as the source was told
};

// A stray drop beside the zone first, then one on the zone: the zone's page, the one that loaded
// at the start, gets the drop, so the stray drop replaced nothing; and the page was loaded once.
// The engine (2.50.6) hands a page's drop event no File of a drag from another program, only the
// types of its data (the same in a minimal program of its own): where it does, the zone reads it.
TEST_F(DropsTest, AFileDroppedOnTheZoneReachesThePageAndOneDroppedBesideItDoesNothing) {
  Window w = start();
  ASSERT_NE(w, 0u);

  drag_file_to(w, k_beside_x, k_beside_y, "over-page");
  drag_file_to(w, k_zone_x, k_zone_y, "over-zone");
  auto dropped = server_.wait_report("zone-drop");
  ASSERT_TRUE(dropped) << "the zone got no drop";
  EXPECT_EQ((*dropped)["page"], page_) << "the page was replaced before the zone's drop";
  EXPECT_EQ(dropped->value("href", ""), server_.origin() + "/");
  EXPECT_NE((*dropped)["types"].dump().find("text/uri-list"), std::string::npos) << dropped->dump();
  if (!dropped->value("name", "").empty()) {
    EXPECT_EQ(dropped->value("name", ""), "report.txt");
    EXPECT_EQ(dropped->value("text", ""), "the dropped file's text");
  }
  EXPECT_EQ(server_.loads("/"), 1u);
  EXPECT_TRUE(program().running());
  // Both drops were made, and taken by the view: the engine's answer to the source says so.
  EXPECT_EQ(drops_taken_, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace qen::e2e
