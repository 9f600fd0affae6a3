// Printing in the real program: Ctrl+P and a page's window.print() open the system's print dialog
// for the page; printing to a file there makes a PDF of the page's text.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

class PrintTest : public ProgramTest, public ::testing::WithParamInterface<bool> {
 protected:
  PrintTest() : ProgramTest({.language = Language::english, .accessibility = true}) {}
  void SetUp() override {
    ProgramTest::SetUp();
    server_.page("/", page_with_script(R"JS(
      document.addEventListener('keydown', (e) => { if (e.key === 'q') window.print(); });
      await report('loaded', {});
    )JS",
                                       "<h1>Quarterly numbers</h1><p>Printed by the reader zebra7.</p>"));
    session().write_server_json(server_.origin());
  }
  FixtureServer server_;
};

// The dialog offers the printers it finds; printing to a file is always among them.
TEST_P(PrintTest, PrintingToAFileMakesAPdfOfThePage) {
  const bool by_page = GetParam();
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server_.wait_report("loaded"));
  key(w, by_page ? "q" : "ctrl+p");
  ASSERT_TRUE(wait_screen([](const Screen& s) { return find(s, "table cell", "Print to File") != nullptr; }))
      << "no print dialog with printing to a file:\n"
      << to_string(last_screen());
  const Accessible cell = *find(last_screen(), "table cell", "Print to File");
  click(cell);
  // The file the dialog offers: named after the page's title in the home folder (the test's has no
  // documents folder of its own); "page" while the engine has not yet handed the title over.
  std::string offered;
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    for (const auto& a : s)
      if (a.role == "push button" && (a.name == "~/fixture.pdf" || a.name == "~/page.pdf"))
        offered = a.name.substr(2);
    return !offered.empty();
  })) << to_string(last_screen());
  ASSERT_TRUE(wait_screen([](const Screen& s) {
    const Accessible* print = find(s, "push button", "Print");
    return print && print->has_state("sensitive");
  })) << to_string(last_screen());
  ASSERT_TRUE(press("Print")) << to_string(screen());
  const auto out = session().root() / "home";
  std::optional<std::string> text;
  EXPECT_TRUE(x().wait_until([&] {
    {
      auto result = run_command({"/usr/bin/pdftotext", (out / offered).string(), "-"}, session().env());
      if (result.status == 0 && result.out.find("zebra7") != std::string::npos) {
        text = result.out;
        return true;
      }
    }
    return false;
  })) << "no PDF with the page's text under "
      << out << "\n"
      << to_string(screen());
  if (text) {
    EXPECT_NE(text->find("Quarterly numbers"), std::string::npos) << *text;
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, PrintTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "WindowPrint" : "CtrlP"; });

}  // namespace
}  // namespace qen::e2e
