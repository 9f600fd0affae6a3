/*
 * Checks that window states keyed by label survive a trip through a JSON file, and that a live
 * window's snapshot updates a stored state by the right rules. The file tests share a fixture that
 * owns a temporary folder and the path of one state file in it; they save or write text there,
 * then load it back and compare. The snapshot test touches no file: it runs a table of before,
 * snapshot and after values through take_snapshot.
 */
#include "platform/window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/temp_dir.hpp"

namespace qen::platform {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder
// and no state file in it.
class WindowStateFile : public ::testing::Test {
 protected:
  void write(const std::string& text) const { dir_.write(".window-state.json", text); }
  std::string read() const { return dir_.read(".window-state.json"); }
  // The iteration order of a directory is unspecified, so comparing the result with a fixed list
  // is reliable only while one name is expected.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this path is built
  // from the folder.
  fs::path file_ = dir_ / ".window-state.json";
};

// Differs from k_unplaced in every member, so a member that is dropped or swapped on the way to
// the file shows up in a comparison. The negative x also covers a window left of the origin.
const WindowState k_placed{.x = -40,
                           .y = 1100,
                           .width = 1280,
                           .height = 840,
                           .has_position = true,
                           .maximized = true,
                           .visible = true,
                           .decorated = false,
                           .fullscreen = false};
// x and y are zero because no position is written for an unplaced window; other numbers could not
// come back from the file and the round trip would compare unequal.
const WindowState k_unplaced{.x = 0,
                             .y = 0,
                             .width = 400,
                             .height = 560,
                             .has_position = false,
                             .maximized = false,
                             .visible = false,
                             .decorated = true,
                             .fullscreen = true};

TEST_F(WindowStateFile, RoundTripsEveryAspect) {
  const std::map<std::string, WindowState> states = {{"main", k_placed}, {"webapp-notes", k_unplaced}};
  ASSERT_TRUE(save_window_states(file_, states).ok());
  // Saving and loading could agree on a wrong member name and still pass here, which is why the
  // raw document is examined as well.
  EXPECT_EQ(load_window_states(file_), states);

  // One object keyed by label, with named members; an unplaced window has no position members.
  auto document = Json::parse(read());
  EXPECT_EQ(document["main"]["x"], -40);
  EXPECT_EQ(document["main"]["width"], 1280);
  EXPECT_EQ(document["main"]["maximized"], true);
  EXPECT_EQ(document["main"]["decorated"], false);
  EXPECT_FALSE(document["webapp-notes"].contains("x"));
  EXPECT_EQ(document["webapp-notes"]["fullscreen"], true);
}

// The second save leaves out "other", so finding only "main" afterwards shows that a save replaces
// the whole set and does not merge with what the file held.
TEST_F(WindowStateFile, SavingReplacesTheFileAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(save_window_states(file_, {{"main", k_placed}, {"other", k_unplaced}}).ok());
  ASSERT_TRUE(save_window_states(file_, {{"main", k_unplaced}}).ok());
  EXPECT_EQ(load_window_states(file_), (std::map<std::string, WindowState>{{"main", k_unplaced}}));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{".window-state.json"});
}

TEST_F(WindowStateFile, SavingCreatesAMissingFolder) {
  // Nothing in the test creates the middle folder, so the save has to.
  const fs::path nested = dir_ / "app.tavu.qen.desktop" / ".window-state.json";
  ASSERT_TRUE(save_window_states(nested, {{"main", k_placed}}).ok());
  EXPECT_EQ(load_window_states(nested).at("main"), k_placed);
}

TEST_F(WindowStateFile, SavingIntoAFolderThatCannotExistFailsWithTheSystemText) {
  write("not a folder");
  // The state file, a regular file here, is used as a parent folder. That fails whatever the
  // user's permissions are, so the test also holds when run as root.
  auto status = save_window_states(file_ / ".window-state.json", {{"main", k_placed}});
  ASSERT_FALSE(status.ok());
  EXPECT_FALSE(status.error_text().empty());
  EXPECT_EQ(read(), "not a folder");
}

TEST_F(WindowStateFile, MissingOrDamagedFileReadsAsNoSavedState) {
  // Has to come before the first write, while the file does not exist yet.
  EXPECT_TRUE(load_window_states(file_).empty()) << "missing file";
  // Covers empty text, cut-off documents, valid JSON whose top level is not an object, binary
  // data, and a complete object followed by more text. The entry cut off after its width must not
  // be partly recovered.
  const std::vector<std::string> damaged = {
      "", "{", "[]", "null", "\"main\"", "{\"main\": {\"width\": 800,", "\x89PNG\r\n\x1a\n", "{} trailing"};
  for (const auto& text : damaged) {
    write(text);
    EXPECT_TRUE(load_window_states(file_).empty()) << "file: " << text;
  }
  // The loop leaves a regular file at this path, and a folder cannot be created until it is gone.
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_TRUE(load_window_states(file_).empty()) << "a folder in the file's place";
}

TEST_F(WindowStateFile, DamagedEntriesAreLeftOutAndTheRestKept) {
  // Has no has_position member: the loader derives that flag from the presence of x and y.
  const std::string good =
      R"("good": {"x": 1, "y": 2, "width": 300, "height": 200, "maximized": false, "visible": true,)"
      R"( "decorated": true, "fullscreen": false})";
  // Valid flags shared by the entries below, so that the size or position is the only thing wrong
  // with them.
  const std::string full_flags =
      R"("maximized": false, "visible": true, "decorated": true, "fullscreen": false)";
  // Each entry breaks one rule: it must be an object, sizes must be positive integers in range,
  // flags must be real booleans and all present, and x and y come together or not at all.
  // 18446744073709551615 is the largest unsigned 64-bit value and would turn into -1 in a signed
  // conversion. 20.0 is refused although it is whole, because JSON parsing keeps it as a
  // floating-point number.
  const std::vector<std::string> bad_entries = {
      R"(5)",
      R"([800, 600])",
      R"({})",
      R"({"width": "800", "height": 600, )" + full_flags + "}",
      R"({"width": 800.5, "height": 600, )" + full_flags + "}",
      R"({"width": 0, "height": 600, )" + full_flags + "}",
      R"({"width": -800, "height": 600, )" + full_flags + "}",
      R"({"width": 1000000000000, "height": 600, )" + full_flags + "}",
      R"({"width": 18446744073709551615, "height": 600, )" + full_flags + "}",
      R"({"width": 800, "height": null, )" + full_flags + "}",
      R"({"width": 800, "height": 600, "maximized": "yes", "visible": true, "decorated": true, "fullscreen": false})",
      R"({"width": 800, "height": 600, "maximized": 1, "visible": true, "decorated": true, "fullscreen": false})",
      R"({"width": 800, "height": 600, "maximized": false, "decorated": true, "fullscreen": false})",
      R"({"x": 10, "width": 800, "height": 600, )" + full_flags + "}",
      R"({"x": 10, "y": "20", "width": 800, "height": 600, )" + full_flags + "}",
      R"({"x": 10, "y": 20.0, "width": 800, "height": 600, )" + full_flags + "}",
  };
  for (const auto& entry : bad_entries) {
    write("{" + good + R"(, "bad": )" + entry + "}");
    auto states = load_window_states(file_);
    EXPECT_EQ(states.count("bad"), 0u) << "entry: " << entry;
    // Stops the test here when the entry is absent, since at() below would throw.
    ASSERT_EQ(states.count("good"), 1u) << "entry: " << entry;
    // The flags are not listed, so this also relies on WindowState's defaults being the ones
    // written in the good entry: visible and decorated true, maximized and fullscreen false.
    EXPECT_EQ(states.at("good"),
              (WindowState{.x = 1, .y = 2, .width = 300, .height = 200, .has_position = true}));
  }
}

TEST(WindowSnapshot, OnlyANormalWindowOnScreenGivesItsGeometry) {
  // Shares no coordinate or size with the normal snapshot, so each result shows whether the old or
  // the new geometry was kept.
  const WindowState before{.x = 10, .y = 20, .width = 800, .height = 600, .has_position = true};
  const WindowSnapshot normal{
      .on_screen = true, .width = 900, .height = 700, .has_position = true, .x = 30, .y = 40};
  // Takes the snapshot by value, so each case alters its own copy and normal stays as it is for
  // the next one.
  auto with = [](WindowSnapshot snapshot, auto change) {
    change(snapshot);
    return snapshot;
  };
  struct Case {
    std::string name;
    WindowState before;
    WindowSnapshot snapshot;
    WindowState after;
  };
  // The same full screen snapshot gives different results depending on the state before: a state
  // without fullscreen is left without it, while one that already had it keeps it. Without
  // positions, the old 10, 20 is dropped and not paired with the new 900 by 700 size.
  const std::vector<Case> cases = {
      {"normal", before, normal, {.x = 30, .y = 40, .width = 900, .height = 700, .has_position = true}},
      {"maximised keeps the normal geometry",
       before,
       with(normal, [](auto& s) { s.maximized = true; }),
       {.x = 10, .y = 20, .width = 800, .height = 600, .has_position = true, .maximized = true}},
      {"full screen entered keeps the state from before it", before,
       with(normal, [](auto& s) { s.fullscreen = true; }), before},
      {"full screen entered from maximised keeps maximised",
       {.width = 800, .height = 600, .maximized = true},
       with(normal, [](auto& s) { s.fullscreen = true; }),
       {.width = 800, .height = 600, .maximized = true}},
      {"restored full screen stays full screen with the normal geometry",
       {.x = 10, .y = 20, .width = 800, .height = 600, .has_position = true, .fullscreen = true},
       with(normal, [](auto& s) { s.fullscreen = true; }),
       {.x = 10, .y = 20, .width = 800, .height = 600, .has_position = true, .fullscreen = true}},
      {"leaving a restored full screen",
       {.x = 10, .y = 20, .width = 800, .height = 600, .has_position = true, .fullscreen = true},
       normal,
       {.x = 30, .y = 40, .width = 900, .height = 700, .has_position = true}},
      {"tiled keeps the normal geometry", before, with(normal, [](auto& s) { s.tiled = true; }), before},
      {"minimised keeps everything", before, with(normal, [](auto& s) { s.minimized = true; }), before},
      {"unmaximised again",
       {.width = 800, .height = 600, .maximized = true},
       normal,
       {.x = 30, .y = 40, .width = 900, .height = 700, .has_position = true}},
      {"no positions in this windowing system",
       before,
       with(normal, [](auto& s) { s.has_position = false; }),
       {.width = 900, .height = 700}},
      {"decorations and visibility follow always",
       before,
       with(normal,
            [](auto& s) {
              // Off screen, the known 800 by 600 geometry must stay, yet the two flags below are
              // still taken over. The next case has no earlier size, so there the snapshot's size
              // is used, without its position.
              s.on_screen = false;
              s.visible = false;
              s.decorated = false;
            }),
       {.x = 10,
        .y = 20,
        .width = 800,
        .height = 600,
        .has_position = true,
        .visible = false,
        .decorated = false}},
      {"not yet shown, nothing known: the size it will get",
       {},
       with(normal, [](auto& s) { s.on_screen = false; }),
       {.width = 900, .height = 700}},
  };
  for (const auto& c : cases) {
    // take_snapshot changes the state it is given, so it works on a copy of the constant case.
    WindowState state = c.before;
    take_snapshot(state, c.snapshot);
    EXPECT_EQ(state, c.after) << c.name;
  }
}

}  // namespace
}  // namespace qen::platform
