// The command line of the real program: --help and --version are answered by the process itself
// and end it, with or without a running instance and without a display; anything else goes to the
// running instance, which drops it.

#include <gtest/gtest.h>

#include "e2e_harness.hpp"

namespace qen::e2e {
namespace {

struct OptionCase {
  std::string option;
  std::string output_start;  // what stdout starts with
  std::string output_has;    // and holds somewhere
};

const OptionCase k_options[] = {
    {"--version", "QEN 1.0.0\n", "QEN 1.0.0\n"},
    {"--help", "Usage:\n  qen [OPTION", "--version"},
    {"-h", "Usage:\n  qen [OPTION", "--help"},
};

class CommandLineTest : public ProgramTest {
 protected:
  Output run_qen(const std::vector<std::string>& args, Environment env) {
    std::vector<std::string> argv{(build_dir() / "qen").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, env);
  }

  void expect_answered(const OptionCase& c, const Output& out) {
    EXPECT_EQ(out.status, 0) << c.option << ": " << out.out;
    EXPECT_TRUE(out.out.starts_with(c.output_start)) << c.option << ": " << out.out;
    EXPECT_NE(out.out.find(c.output_has), std::string::npos) << c.option << ": " << out.out;
  }
};

// Without a display and a session bus GTK could not even start: an answer proves it never did,
// and so no window and no hand-over.
TEST_F(CommandLineTest, HelpAndVersionNeedNoDisplayAndNoBus) {
  Environment env = session().env();
  env.erase("DISPLAY");
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent";
  for (const auto& c : k_options) expect_answered(c, run_qen({c.option}, env));
  EXPECT_TRUE(x().windows_titled("QEN").empty());
}

TEST_F(CommandLineTest, WithARunningInstanceOptionsAreAnsweredAndOtherArgumentsDropped) {
  FixtureServer server;
  server.page("/", page_with_script("await report('loaded', {href: location.href});"));
  session().write_server_json(server.origin());
  Window w = start_and_wait_window();
  ASSERT_NE(w, 0u);
  ASSERT_TRUE(server.wait_report("loaded"));
  for (const auto& c : k_options) expect_answered(c, run_qen({c.option}, session().env()));
  // A file, an address and an option of no meaning here: handed over and dropped.
  Output other =
      run_qen({"/tmp/document.pdf", "https://elsewhere.example/", "--no-such-option"}, session().env());
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(x().windows_titled("QEN").size(), 1u);
  EXPECT_EQ(server.loads("/"), 1u) << "a later start reloaded the running window";
  EXPECT_TRUE(program().running());
  EXPECT_EQ(close_and_wait(w), 0);
}

}  // namespace
}  // namespace qen::e2e
