// The program's own commands answer each failure with the kind whose code pages switch on, beside
// the text they have always had: every command, through the shell's real declarations.
#include <gtest/gtest.h>

#include "shell/shell.hpp"
#include "support/document_calls.hpp"
#include "support/fake_toolkit.hpp"
#include "support/result_text.hpp"

namespace qen::shell {
namespace {

// One call and the failure it must give. The text and the code are kept apart because several
// texts share a code: "invalid url" and "invalid start" are both invalid-url.
struct Case {
  platform::CommandCall call;
  std::string text;
  std::string code;
};

// Names the failing row in the test's output. A call without JSON arguments shows its raw body in
// angle brackets instead.
std::string describe(const platform::CommandCall& call) {
  return call.name + " " + (call.arguments ? call.arguments->dump() : "<" + call.body + ">");
}

TEST(CommandCodes, EachFailureHasTheCodeOfItsKind) {
  // Well-formed bounds let the web_app_place rows get as far as the address and the installed
  // check. The row with only x in its bounds stops earlier, at the missing y.
  const Json bounds = Json::array({0, 0, 10, 10});
  // Version and bytes are the same for each hand-over, so only the identifier or the file name can
  // be the reason for a refusal.
  const auto document = [](std::string id, std::string name) {
    return test::body_call("open_document", "%PDF-1.7",
                           test::hand_over_headers(std::move(id), "1", std::move(name)));
  };
  // Each row is otherwise valid up to the fault it tests, because a command answers with the first
  // fault it meets. An address that does not parse is invalid-url, while one that parses but has a
  // scheme or host the command does not take is unsupported-url.
  const Case cases[] = {
      {test::json_call("open_url", {{"url", "not an address"}}), "invalid url", "invalid-url"},
      {test::json_call("open_url", {{"url", "ftp://example.org/"}}), "only web and mail links",
       "unsupported-url"},
      {test::json_call("sign_in_in_browser", {{"start", "not an address"}}), "invalid start", "invalid-url"},
      {test::json_call("set_server", {{"url", "http://example.org"}}), "insecure", "unsupported-url"},
      {test::json_call("set_server", {{"url", "https://a b"}}), "invalid", "invalid-url"},
      {test::json_call("install_web_app", {{"id", "No Such Id!"}, {"url", "https://example.org/"}}),
       "invalid id", "invalid-id"},
      {test::json_call("install_web_app", {{"id", "viewer"}, {"url", "http://example.org/"}}), "only https",
       "unsupported-url"},
      {test::json_call("install_web_app", {{"id", "viewer"}, {"url", "not an address"}}), "invalid url",
       "invalid-url"},
      {test::json_call("web_app_place", {{"id", "viewer"}, {"url", "dezara://other/"}, {"bounds", bounds}}),
       "not this app's address", "unsupported-url"},
      {test::json_call("web_app_place", {{"id", "viewer"}, {"url", "dezara://viewer/"}, {"bounds", bounds}}),
       "not installed", "not-found"},
      {test::json_call("web_app_place",
                       {{"id", "viewer"}, {"url", "dezara://viewer/"}, {"bounds", {{"x", 1}}}}),
       "invalid args for command web_app_place: key bounds needs the number y", "invalid-args"},
      {test::json_call("forget_web_app", {{"id", "No Such Id!"}}), "invalid id", "invalid-id"},
      {test::json_call("web_app_files", Json::object()),
       "invalid args for command web_app_files: key id is missing", "invalid-args"},
      {test::json_call("open_document", Json::object()), "expected the file's bytes", "invalid-args"},
      {test::body_call("open_document", "%PDF-1.7"), "missing x-qen-document", "invalid-args"},
      {document("No Such Id!", "a.pdf"), "invalid id", "invalid-id"},
      {document("d-1", "%FF.pdf"), "invalid file name", "invalid-args"},
      {document("d-1", "a.exe"), "not-a-document", "not-a-document"},
      {test::json_call("open_kept_document", {{"id", "d-1"}, {"version", "1"}, {"name", "a/b.pdf"}}),
       "invalid file name", "invalid-args"},
      {test::json_call("open_kept_document", {{"id", "d-1"}, {"version", "1"}, {"name", "a.pdf"}}),
       "no such copy", "not-found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(describe(c.call));
    // A new toolkit and a new Shell for each row keep state from passing between rows: "not
    // installed" and "no such copy" both depend on nothing having been stored before.
    test::FakeToolkit fake;
    // The reply is read straight after dispatch returns, so commands that run as tasks have to
    // finish inside that call.
    fake.run_tasks_at_once = true;
    Shell shell;
    test::ReplyRecorder replies;
    // True here means only that the dispatcher took the call. The failure itself arrives through
    // the reply, so even calls with bad arguments return true.
    ASSERT_TRUE(shell.dispatcher().dispatch(fake, c.call, replies.reply()));
    const auto result = replies.only();
    EXPECT_EQ(test::error_text(result), c.text);
    // If a command succeeds by mistake, the text check above reports it, and this condition keeps
    // error_kind() from being asked of a result that has no error.
    if (!result) {
      EXPECT_EQ(error_code(result.error_kind()), c.code);
    }
  }
}

// The system's refusal to open a kept document is passed on as its text, under the code that
// says no application took it.
TEST(CommandCodes, ADocumentNoApplicationOpensIsNoApp) {
  test::FakeToolkit fake;
  fake.run_tasks_at_once = true;
  // The system's text is set without a prefix. The "no-app: " in the expected answer is added on
  // the way, and pages need only the code, not the text, to recognise the case.
  fake.fail_open_uri = "Operation not supported";
  Shell shell;
  test::ReplyRecorder replies;
  ASSERT_TRUE(shell.dispatcher().dispatch(
      fake, test::body_call("open_document", "%PDF-1.7", test::hand_over_headers("d-1", "1", "a.pdf")),
      replies.reply()));
  const auto result = replies.only();
  // Stops the test on a success, since the two lines below read the error.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), "no-app: Operation not supported");
  EXPECT_EQ(error_code(result.error_kind()), "no-app");
}

}  // namespace
}  // namespace qen::shell
