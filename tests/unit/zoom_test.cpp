/*
 * Checks the zoom ladder and its small JSON file. The first test steps up and down from levels on,
 * between and beyond the steps; the others save a level, read it back, and feed the loader damaged
 * or blocked paths, expecting the default level or an error.
 */
#include "platform/zoom.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qen::platform {
namespace {

TEST(ZoomSteps, StepUpAndDownAndStopAtTheEnds) {
  struct Case {
    double from, in, out;
  };
  // From 1.05 the next step up is 1.1 and down is 1.0, while 10.0 gives 3.0 in both directions.
  // 1.0000001 counts as 1.0, so stepping down gives 0.9 and not 1.0.
  const Case cases[] = {
      {1.0, 1.1, 0.9},
      {1.1, 1.25, 1.0},
      {0.9, 1.0, 0.8},
      {0.5, 0.67, 0.5},
      {3.0, 3.0, 2.5},
      // Between steps: the neighbours; beyond the ends: the end steps.
      {1.05, 1.1, 1.0},
      {10.0, 3.0, 3.0},
      {0.1, 0.5, 0.5},
      // A level read back with rounding is still its step.
      {1.0000001, 1.1, 0.9},
  };

  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(zoom_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(zoom_out(c.from), c.out) << c.from;
  }
}

TEST(ZoomFile, KeepsAStepAndReadsAnythingElseAsTheDefault) {
  test::TempDir dir;
  const auto file = dir / "data" / ".zoom.json";
  EXPECT_DOUBLE_EQ(load_zoom(file), k_default_zoom) << "a missing file";

  ASSERT_TRUE(save_zoom(file, 1.25)) << "the folder is created when missing";
  // Compares the exact bytes, so added whitespace or a final newline would fail the test.
  EXPECT_EQ(dir.read("data/.zoom.json"), "{\"zoom\":1.25}");
  EXPECT_DOUBLE_EQ(load_zoom(file), 1.25);
  ASSERT_TRUE(save_zoom(file, 0.9));
  EXPECT_DOUBLE_EQ(load_zoom(file), 0.9);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "data"))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".zoom.json"}) << "a temporary file was left behind";

  // 40 and 1.3 are numbers but not steps, and neither is rounded to the nearest one. A repeated
  // key is refused even though its first value is a valid step.
  const char* damaged[] = {"",
                           "{",
                           "[1.25]",
                           "{\"zoom\":\"1.25\"}",
                           "{\"zoom\":40}",
                           "{\"zoom\":1.3}",
                           "{\"zoom\":-1}",
                           "{\"zoom\":1.25,\"zoom\":2}",
                           "{\"size\":1.25}"};
  for (const char* text : damaged) {
    dir.write("data/.zoom.json", text);
    EXPECT_DOUBLE_EQ(load_zoom(file), k_default_zoom) << text;
  }
}

TEST(ZoomFile, AFailedWriteSaysWhyAndLeavesTheFileAsItWas) {
  test::TempDir dir;
  dir.write(".zoom.json", "{\"zoom\":1.5}");
  // A file where the folder belongs.
  auto blocked = save_zoom(dir / ".zoom.json" / ".zoom.json", 2.0);
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error_text().empty());
  // A folder where the file belongs cannot be written over.
  std::filesystem::create_directories(dir / "folder" / ".zoom.json");
  // The target is an existing folder, so the save must fail and leave it a folder.
  EXPECT_FALSE(save_zoom(dir / "folder" / ".zoom.json", 2.0));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder" / ".zoom.json"));
  // This file stood in the way of the first save, and its 1.5 must have survived.
  EXPECT_DOUBLE_EQ(load_zoom(dir / ".zoom.json"), 1.5);
}

}  // namespace
}  // namespace qen::platform
