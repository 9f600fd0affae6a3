// The command line of the real program: --help and --version are answered by the process itself
// and end it, with or without a running instance and without a display; an unknown option ends it
// with status 1 and a word on stderr, as GNU programs do; a plain argument goes to the running
// instance, which drops it.

#include <gtest/gtest.h>

#include <algorithm>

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

// Options the program does not know, alone or among plain arguments and known options.
const std::vector<std::vector<std::string>> k_unknown = {
    {"--bogus"}, {"-x"}, {"--help-all"}, {"/tmp/document.pdf", "--no-such-option"}, {"--version", "--bogus"},
};

class CommandLineTest : public ProgramTest {
 protected:
  Output run_qen(const std::vector<std::string>& args, Environment env) {
    std::vector<std::string> argv{(build_dir() / "qen").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_command(argv, env);
  }

  // Status 1, nothing on stdout, and stderr names the option and the way to help, in one place.
  void expect_refused(const std::vector<std::string>& args, const Environment& env) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // stderr apart from stdout: the shell sends it to a file of its own.
    const auto err_file = session().root() / "stderr.txt";
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" 2>'" + err_file.string() + "'", "sh",
                                  (build_dir() / "qen").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Output out = run_command(argv, env);
    const std::string stderr_ = read_file_if_exists(err_file).value_or("");
    EXPECT_EQ(out.status, 1) << shown << out.out << stderr_;
    EXPECT_EQ(out.out, "") << shown;
    const std::string& option = *std::find_if(args.begin(), args.end(), [](const std::string& a) {
      return a.starts_with("-") && a != "--version";
    });
    EXPECT_TRUE(stderr_.starts_with("qen: ")) << shown << stderr_;
    EXPECT_NE(stderr_.find(option), std::string::npos) << shown << stderr_;
    EXPECT_NE(stderr_.find("Try 'qen --help' for more information."), std::string::npos) << shown << stderr_;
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
  for (const auto& args : k_unknown) expect_refused(args, env);
  EXPECT_TRUE(x().windows_titled("QEN").empty());
}

// Without a running instance an unknown option is refused before anything starts: no window.
TEST_F(CommandLineTest, AnUnknownOptionEndsWithStatusOneAndOpensNothing) {
  for (const auto& args : k_unknown) expect_refused(args, session().env());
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
  // A file and an address: handed over and dropped.
  Output other = run_qen({"/tmp/document.pdf", "https://elsewhere.example/", "-"}, session().env());
  EXPECT_EQ(other.status, 0) << other.out;
  EXPECT_EQ(other.out, "");
  for (const auto& args : k_unknown) expect_refused(args, session().env());
  EXPECT_EQ(x().windows_titled("QEN").size(), 1u);
  EXPECT_EQ(server.loads("/"), 1u) << "a later start reloaded the running window";
  EXPECT_TRUE(program().running());
  EXPECT_EQ(close_and_wait(w), 0);
}

}  // namespace
}  // namespace qen::e2e
