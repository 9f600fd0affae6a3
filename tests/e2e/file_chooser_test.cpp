// File uploads in the real program: a page's <input type=file> opens the system's file chooser,
// and the file chosen there reaches the page, name and content.

#include <gtest/gtest.h>

#include <fstream>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

const char* k_input = R"HTML(<input id="file" type="file"
  style="position:fixed;left:0;top:0;width:300px;height:80px">)HTML";
const char* k_upload_page = R"JS(
  document.getElementById('file').addEventListener('change', async (e) => {
    const file = e.target.files[0];
    await report('chosen', {name: file.name, text: await file.text()});
  });
  await report('loaded', {});
)JS";

class FileChooserTest : public ProgramTest {
 protected:
  FileChooserTest() : ProgramTest({.language = Language::english, .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script(k_upload_page, k_input));
    session().write_server_json(server_.origin());
  }
  FixtureServer server_;
};

TEST_F(FileChooserTest, TheChosenFileReachesThePage) {
  const std::filesystem::path chosen = session().root() / "home" / "notes for upload.txt";
  { std::ofstream(chosen) << "seven lines of notes"; }
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  // GTK's chooser, asked for a typed path while it still reads a folder, now and then ignores Open
  // or closes on it with nothing chosen (the page's field still says so), as it may for a user, who
  // then presses again or chooses again: so does the test, a few times.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE("choice " + std::to_string(attempt));
    click(w, 150, 40);
    ASSERT_TRUE(wait_screen([](const Screen& s) {
      for (const auto& a : s)
        if (a.role == "file chooser" && a.has_state("showing")) return true;
      return false;
    })) << "no file chooser:\n"
        << to_string(last_screen());
    // The chooser is a window of its own; typing a path there opens its location field.
    std::optional<Window> dialog;
    ASSERT_TRUE(x().wait_until([&] {
      for (Window candidate : x().windows_titled("Select File")) {
        if (x().mapped(candidate)) dialog = candidate;
      }
      return dialog.has_value();
    })) << to_string(screen());
    // Its location field, opened with Ctrl+L, takes the whole path; Open chooses the file once the
    // field shows all of it (Enter may go to the field's completion instead).
    auto location = [&](const Screen& s) -> const Accessible* {
      for (const auto& a : s)
        if (a.role == "text" && a.has_state("focused") && a.has_state("showing")) return &a;
      return nullptr;
    };
    key(*dialog, "ctrl+l");
    ASSERT_TRUE(wait_screen([&](const Screen& s) { return location(s) != nullptr; }))
        << to_string(last_screen());
    type(*dialog, chosen.string());
    ASSERT_TRUE(wait_screen([&](const Screen& s) {
      const Accessible* field = location(s);
      return field && field->text == chosen.string();
    })) << to_string(last_screen());
    // Either the page has the file, or the chooser has gone and the page's field still has none.
    bool none_chosen = false;
    auto ended = [&](const Screen& s) {
      for (const auto& r : server_.reports())
        if (r.value("label", "") == "chosen") return true;
      bool chooser = false, empty_field = false;
      for (const auto& a : s) {
        if (a.role == "file chooser") chooser = true;
        if (a.role == "push button" && a.text == "no file selected") empty_field = true;
      }
      none_chosen = !chooser && empty_field;
      return none_chosen;
    };
    // An Open the chooser ignores (it was still looking the path up) is pressed again, as a user
    // would after a moment.
    bool closed = false;
    for (int pressed = 0; pressed < 5 && !closed; ++pressed) {
      ASSERT_TRUE(press("Open")) << to_string(screen());
      closed = wait_screen(ended, std::chrono::seconds(5));
    }
    ASSERT_TRUE(closed) << "neither the file nor the closed chooser:\n" << to_string(last_screen());
    if (!none_chosen) break;
  }
  auto report = server_.wait_report("chosen");
  ASSERT_TRUE(report) << "the page got no file:\n" << to_string(screen());
  EXPECT_EQ(report->value("name", ""), "notes for upload.txt");
  EXPECT_EQ(report->value("text", ""), "seven lines of notes");
}

}  // namespace
}  // namespace qen::e2e
