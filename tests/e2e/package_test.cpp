// The Debian package as a user gets it: built by CPack from the install rules, clean under lintian,
// its desktop entry and AppStream data valid, and the program unpacked from it starting on a
// server like the one built in the tree.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::minutes k_packing{3};

// The package, built once per process into a folder of its own, so a build tree's own
// `make package` output is never touched. Each test checks the outcome itself: a failure in a
// suite-wide set-up would only show as skipped tests.
struct Packed {
  fs::path root;
  fs::path deb;
  std::string problem;  // empty when the package was built and unpacked
  fs::path unpacked(const std::string& path) const { return root / "unpacked" / path; }
};

const Packed& packed() {
  static const Packed result = [] {
    Packed p;
    char pattern[] = "/tmp/qen-package-XXXXXX";
    if (!mkdtemp(pattern)) {
      p.problem = "no temporary folder";
      return p;
    }
    p.root = pattern;
    const Environment env{{"PATH", "/usr/bin:/bin"}, {"HOME", p.root.string()}};
    const auto built = run_command({QEN_CPACK, "-G", "DEB", "--config",
                                    (build_dir() / "CPackConfig.cmake").string(), "-B", p.root.string()},
                                   env, k_packing);
    if (built.status != 0) {
      p.problem = "cpack failed: " + built.out;
      return p;
    }
    for (const auto& entry : fs::directory_iterator(p.root)) {
      if (entry.path().extension() == ".deb") p.deb = entry.path();
    }
    if (p.deb.empty()) {
      p.problem = "no .deb in " + p.root.string() + ": " + built.out;
      return p;
    }
    const auto unpacked =
        run_command({"/usr/bin/dpkg-deb", "-x", p.deb.string(), (p.root / "unpacked").string()}, env);
    if (unpacked.status != 0) p.problem = "dpkg-deb failed: " + unpacked.out;
    return p;
  }();
  return result;
}

class PackageTest : public ProgramTest {
 protected:
  void TearDown() override {
    ProgramTest::TearDown();
    std::error_code ignored;
    if (!packed().root.empty()) fs::remove_all(packed().root, ignored);
  }
};

TEST_F(PackageTest, IsCleanAndItsDesktopFilesAreValid) {
  const Packed& p = packed();
  ASSERT_EQ(p.problem, "");
  const Environment env{{"PATH", "/usr/bin:/bin"}, {"HOME", p.root.string()}, {"LC_ALL", "C.UTF-8"}};
  const auto lintian =
      run_command({"/usr/bin/lintian", "--fail-on", "error", p.deb.string()}, env, k_packing);
  EXPECT_EQ(lintian.status, 0) << lintian.out;
  const auto desktop = run_command(
      {"/usr/bin/desktop-file-validate", p.unpacked("usr/share/applications/app.tavu.qen.desktop.desktop")},
      env);
  EXPECT_EQ(desktop.status, 0) << desktop.out;
  // Spell checking in German and English needs the dictionaries, which the package recommends.
  const auto recommends = run_command({"/usr/bin/dpkg-deb", "-f", p.deb.string(), "Recommends"}, env);
  EXPECT_EQ(recommends.out, "hunspell-de-de, hunspell-en-us\n") << recommends.out;
  // The engine's sandbox cannot start without them.
  const auto depends = run_command({"/usr/bin/dpkg-deb", "-f", p.deb.string(), "Depends"}, env);
  EXPECT_NE(depends.out.find("bubblewrap"), std::string::npos) << depends.out;
  EXPECT_NE(depends.out.find("xdg-dbus-proxy"), std::string::npos) << depends.out;
  EXPECT_EQ(desktop.out, "") << "desktop-file-validate has remarks";
  const auto appstream = run_command({"/usr/bin/appstreamcli", "validate", "--no-net",
                                      p.unpacked("usr/share/metainfo/app.tavu.qen.desktop.metainfo.xml")},
                                     env);
  EXPECT_EQ(appstream.status, 0) << appstream.out;
  for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
    EXPECT_TRUE(fs::exists(
        p.unpacked(std::string("usr/share/icons/hicolor/") + size + "/apps/app.tavu.qen.desktop.png")))
        << size;
  }
  EXPECT_TRUE(fs::exists(p.unpacked("usr/share/icons/hicolor/scalable/apps/app.tavu.qen.desktop.svg")));
  // The program in /usr/bin is apt's to replace: the marker makes the update check say so instead
  // of offering an update that could only fail. The pacman marker is the PKGBUILD's alone.
  EXPECT_TRUE(fs::is_regular_file(p.unpacked("usr/share/qen-desktop/apt"))) << "no apt marker in the .deb";
  EXPECT_FALSE(fs::exists(p.unpacked("usr/share/qen-desktop/pacman"))) << "the .deb says pacman updates it";
  const auto listed = run_command({"/usr/bin/dpkg-deb", "-c", p.deb.string()}, env);
  EXPECT_NE(listed.out.find("./usr/share/qen-desktop/apt"), std::string::npos) << listed.out;
  // Stripped: the debug information alone is many times the program's size.
  const auto symbols = run_command({"/usr/bin/readelf", "-S", p.unpacked("usr/bin/qen")}, env);
  EXPECT_EQ(symbols.out.find(".debug_info"), std::string::npos)
      << "the packaged program has debug information";
}

TEST_F(PackageTest, TheUnpackedProgramOpensOnTheChosenServer) {
  const Packed& p = packed();
  ASSERT_EQ(p.problem, "");
  FixtureServer server;
  server.page("/", page_with_script("await report('loaded', {href: location.href});"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window(p.unpacked("usr/bin/qen").string());
  ASSERT_NE(w, 0u);
  auto loaded = server.wait_report("loaded");
  ASSERT_TRUE(loaded) << "the server's page never loaded in the unpacked program";
  EXPECT_EQ(loaded->value("href", ""), server.origin() + "/");
  auto status = close_and_wait(w);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace qen::e2e
