// The update check of the real program: a copy of the program built with a test key runs from a
// folder of the test's own against an HTTPS fixture whose feed offers a newer version, so that
// accepting replaces the copy (never the build's program) and restarts into the new one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "e2e_harness.hpp"
#include "https_fixture.hpp"

namespace qen::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path k_update_dir = QEN_E2E_UPDATE_DIR;
constexpr const char* k_offer = "QEN 1.0.1 is available. Update now? QEN restarts afterwards.";
constexpr const char* k_failure = "The update could not be installed. QEN will try again at the next start.";

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

class UpdateTest : public ProgramTest {
 protected:
  UpdateTest() : ProgramTest({.accessibility = true}) {}

  void SetUp() override {
    ProgramTest::SetUp();
    fs::create_directories(session().root() / "pki");
    pki_ = test::TestPki::create(session().root() / "pki");
    // The program trusts the CA file compiled into it; this test's authority is put there.
    fs::copy_file(pki_.ca_file, k_update_dir / "ca.pem", fs::copy_options::overwrite_existing);
    server_ = std::make_unique<test::HttpsFixture>(pki_.server_cert, pki_.server_key);
    server_->file("/", "<!doctype html><title>docs</title><p>docs</p>", "text/html");

    fs::create_directories(program_dir());
    fs::copy_file(build_dir() / "qen-e2e-update", program_file(), fs::copy_options::overwrite_existing);
    old_program_ = read_file(program_file());

    // The new program announces itself with a marker and ends.
    publish("#!/bin/sh\nprintf 'restarted as %s' \"$0\" > '" + marker().string() + "'\n");
    session().write_server_json(server_->url(""));
  }

  // Serves `program` as version 1.0.1, signed with the build's test key (the signature is made
  // over `signed_bytes` when given, so that it does not match).
  void publish(const std::string& program, std::optional<std::string> signed_bytes = std::nullopt) {
    new_program_ = program;
    write_bytes(session().root() / "new-program", signed_bytes.value_or(new_program_));
    const auto signature = session().root() / "new-program.minisig";
    const auto signed_ =
        run_command({QEN_MINISIGN, "-S", "-s", (k_update_dir / "test-key.sec").string(), "-m",
                     (session().root() / "new-program").string(), "-x", signature.string()},
                    session().env());
    ASSERT_EQ(signed_.status, 0) << "minisign could not sign the package";
    const auto encoded = run_command({QEN_BASE64, "-w0", signature.string()}, session().env());
    ASSERT_EQ(encoded.status, 0);
    server_->file("/downloads/qen-1.0.1", new_program_);
    server_->file(
        "/api/desktop/update.json",
        R"({"version":"1.0.1","pub_date":"2026-12-01T10:00:00Z","platforms":{"linux-x86_64":{"url":")" +
            server_->url("/downloads/qen-1.0.1") + R"(","signature":")" + encoded.out + R"("}}})",
        "application/json");
  }

  fs::path program_dir() { return session().root() / "bin"; }
  fs::path program_file() { return program_dir() / "qen"; }
  fs::path marker() { return session().root() / "restarted"; }

  std::vector<Window> shown_qen_windows() {
    std::vector<Window> shown;
    for (Window w : x().windows_titled("QEN"))
      if (x().mapped(w)) shown.push_back(w);
    return shown;
  }

  // The offer box comes about 10 seconds after start: a second window titled QEN, with the text
  // and both buttons.
  void wait_for_offer() {
    ASSERT_TRUE(x().wait_until([&] { return shown_qen_windows().size() == 2; }, std::chrono::seconds(60)))
        << "no second window titled QEN (the offer) appeared";
    ASSERT_TRUE(wait_screen([&](const Screen& s) {
      return shows(s, k_offer) && find(s, "push button", "Update") && find(s, "push button", "Later");
    })) << "the offer box does not show the offer:\n"
        << to_string(last_screen());
  }

  test::TestPki pki_;
  std::unique_ptr<test::HttpsFixture> server_;
  std::string old_program_, new_program_;
};

TEST_F(UpdateTest, AcceptingTheOfferInstallsTheNewProgramAndRestartsIntoIt) {
  Window w = start_and_wait_window(program_file().string());
  ASSERT_NE(w, 0u);
  wait_for_offer();
  EXPECT_EQ(server_->requests("/api/desktop/update.json"), 1u);
  EXPECT_EQ(server_->requests("/downloads/qen-1.0.1"), 0u) << "downloaded before the user agreed";
  ASSERT_TRUE(press("Update"));
  // The new program runs in the same process: it writes its marker and ends with status 0.
  const auto status = program().wait();
  ASSERT_TRUE(status) << "the program did not end after accepting";
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(read_file_if_exists(marker()), "restarted as " + program_file().string());
  EXPECT_EQ(read_file(program_file()), new_program_);
  EXPECT_EQ(fs::status(program_file()).permissions(),
            fs::status(build_dir() / "qen-e2e-update").permissions());
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir()), {}), 1) << "a download was left";
  EXPECT_EQ(server_->requests("/downloads/qen-1.0.1"), 1u);
}

// A real program restarts as a new instance of itself: the bus name of the one it replaces is gone
// with the old process image, so it does not hand over to it and end.
TEST_F(UpdateTest, ARealProgramRestartsAsANewInstanceAndChecksAgain) {
  server_ = std::make_unique<test::HttpsFixture>(pki_.server_cert, pki_.server_key);
  server_->file("/", "<!doctype html><title>docs</title><p>docs</p>", "text/html");
  publish(old_program_);
  session().write_server_json(server_->url(""));
  Window w = start_and_wait_window(program_file().string());
  ASSERT_NE(w, 0u);
  wait_for_offer();
  ASSERT_TRUE(press("Update"));
  // The same program again, so it checks again 10 seconds after its start and offers again. (The X
  // server may give its new window the old one's id, so the window alone tells nothing.)
  ASSERT_TRUE(server_->wait_requests("/api/desktop/update.json", 2, std::chrono::seconds(60)))
      << "the restarted program never checked for updates";
  wait_for_offer();
  EXPECT_TRUE(program().running()) << "the restarted program ended";
  EXPECT_EQ(server_->requests("/downloads/qen-1.0.1"), 1u);
  ASSERT_TRUE(press("Later"));
  ASSERT_TRUE(x().wait_until([&] { return shown_qen_windows().size() == 1; })) << "the offer box stayed";
  const auto status = close_and_wait(shown_qen_windows().at(0));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// A package whose signature does not match is never installed, and the box says why below the
// failure text.
TEST_F(UpdateTest, ATamperedPackageEndsInTheFailureBoxWithTheReason) {
  server_ = std::make_unique<test::HttpsFixture>(pki_.server_cert, pki_.server_key);
  server_->file("/", "<!doctype html><title>docs</title><p>docs</p>", "text/html");
  publish("#!/bin/sh\necho tampered\n", "#!/bin/sh\necho signed\n");
  session().write_server_json(server_->url(""));
  Window w = start_and_wait_window(program_file().string());
  ASSERT_NE(w, 0u);
  wait_for_offer();
  ASSERT_TRUE(press("Update"));
  // The reason stands two lines below the text; the screen reader's text has a space per line break.
  const std::string text = std::string(k_failure) + "  Reason: signature mismatch";
  EXPECT_TRUE(wait_screen([&](const Screen& s) { return shows(s, text) && find(s, "push button", "OK"); }))
      << "the failure box does not say why:\n"
      << to_string(last_screen());
  EXPECT_EQ(server_->requests("/downloads/qen-1.0.1"), 1u);
  EXPECT_TRUE(read_file(program_file()) == old_program_) << "the program was replaced";
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir()), {}), 1) << "the download was left";
  ASSERT_TRUE(press("OK"));
  ASSERT_TRUE(x().wait_until([&] { return shown_qen_windows().size() == 1; })) << "the box stayed";
  EXPECT_TRUE(program().running());
  const auto status = close_and_wait(w);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

// Installed in a folder the user cannot write (as `cmake --install` to /usr/local leaves it for an
// ordinary user): the update is not offered, since installing it could only fail; a notice says
// that it exists and names the folder, and nothing is downloaded. Root writes to any folder, so
// this runs in the suite's unprivileged run.
TEST_F(UpdateTest, AnUpdateTheUserCannotInstallIsNotOfferedButNoticed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root can write to any folder";
  fs::permissions(program_dir(), fs::perms(0555));
  // So that the session can remove the folder, whatever happens below.
  struct Writable {
    fs::path dir;
    ~Writable() {
      std::error_code ignored;
      fs::permissions(dir, fs::perms::owner_all, ignored);
    }
  } writable_again{program_dir()};
  Window w = start_and_wait_window(program_file().string());
  ASSERT_NE(w, 0u);
  const std::string notice =
      "QEN 1.0.1 is available. Install it the way QEN was installed: QEN cannot replace "
      "itself in the folder " +
      program_dir().string() + ".";
  ASSERT_TRUE(x().wait_until([&] { return shown_qen_windows().size() == 2; }, std::chrono::seconds(60)))
      << "no notice appeared";
  EXPECT_TRUE(wait_screen([&](const Screen& s) {
    return shows(s, notice) && find(s, "push button", "OK") && !find(s, "push button", "Update");
  })) << "the notice does not name the folder:\n"
      << to_string(last_screen());
  ASSERT_TRUE(press("OK"));
  ASSERT_TRUE(x().wait_until([&] { return shown_qen_windows().size() == 1; })) << "the notice stayed";
  EXPECT_EQ(server_->requests("/downloads/qen-1.0.1"), 0u) << "downloaded an update it cannot install";
  EXPECT_EQ(read_file(program_file()), old_program_);
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir()), {}), 1) << "a file was left in the folder";
  EXPECT_TRUE(program().running());
  EXPECT_EQ(close_and_wait(w), 0);
}

TEST_F(UpdateTest, LaterLeavesEverythingAsItWas) {
  Window w = start_and_wait_window(program_file().string());
  ASSERT_NE(w, 0u);
  wait_for_offer();
  ASSERT_TRUE(press("Later"));
  ASSERT_TRUE(x().wait_until([&] { return shown_qen_windows().size() == 1; })) << "the offer box stayed";
  EXPECT_TRUE(program().running());
  EXPECT_EQ(read_file(program_file()), old_program_);
  EXPECT_FALSE(read_file_if_exists(marker()));
  EXPECT_EQ(server_->requests("/downloads/qen-1.0.1"), 0u);
  EXPECT_EQ(std::distance(fs::directory_iterator(program_dir()), {}), 1);
  const auto status = close_and_wait(w);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace qen::e2e
