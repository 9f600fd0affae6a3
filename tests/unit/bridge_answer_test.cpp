// The command endpoint's answers: the body pages have always read, and a failure's code beside it
// where a cross-origin page's fetch may read it.
#include "platform/bridge_answer.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qen::platform {
namespace {

// An absent header comes back as nullopt, so AValueHasNoCode can tell a code that was not sent
// from one sent empty.
std::optional<std::string> header(const SchemeResponse& response, std::string_view name) {
  return find_header(response.headers, name);
}

// reply_answer picks the status from the result, 400 for a failure, while error_answer takes it
// from its caller, as for 403 and 404. A fail() given no kind, like "boom", still gets a code,
// "failed".
TEST(BridgeAnswer, AFailureKeepsItsTextAsTheBodyAndSendsItsCodeBeside) {
  struct Case {
    SchemeResponse answer;
    int status;
    std::string body;
    std::string code;
  } cases[] = {
      {reply_answer(CommandResult(fail("invalid url", ErrorKind::invalid_url))), 400, "\"invalid url\"",
       "invalid-url"},
      {reply_answer(CommandResult(fail("no-app: Operation not supported", ErrorKind::no_app))), 400,
       "\"no-app: Operation not supported\"", "no-app"},
      {reply_answer(CommandResult(fail("larger than 50 MB", ErrorKind::too_large))), 400,
       "\"larger than 50 MB\"", "too-large"},
      {reply_answer(CommandResult(fail("boom"))), 400, "\"boom\"", "failed"},
      {error_answer(403, refused_error("server_info")), 403, "\"not allowed: server_info\"", "not-allowed"},
      {error_answer(404, unknown_command_error("Server_Info")), 404, "\"command not found: Server_Info\"",
       "unknown-command"},
      {error_answer(400, fail("quote \" and ü", ErrorKind::invalid_argument)), 400, "\"quote \\\" and ü\"",
       "invalid-args"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(c.answer.status, c.status);
    EXPECT_EQ(c.answer.content_type, "application/json");
    // The body is the text as a JSON string, so its outer quotes belong to it: a quote inside
    // becomes \" and ü stays as plain UTF-8.
    EXPECT_EQ(c.answer.body, c.body);
    EXPECT_EQ(header(c.answer, k_error_code_header), c.code);
    EXPECT_EQ(header(c.answer, "access-control-expose-headers"), std::string(k_error_code_header));
    // no-store keeps HTTP caches from holding an answer and giving it to a later call.
    EXPECT_EQ(header(c.answer, "cache-control"), "no-store");
  }
}

TEST(BridgeAnswer, AValueHasNoCode) {
  const auto answer = reply_answer(CommandResult(Json{{"origin", "https://docs.example.org"}}));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"origin":"https://docs.example.org"})");
  EXPECT_EQ(header(answer, k_error_code_header), std::nullopt);
  // A null value is sent as the four characters null, not as an empty body, so it still parses as
  // JSON.
  EXPECT_EQ(reply_answer(CommandResult(Json(nullptr))).body, "null");
}

// Pages switch on the codes: one per kind, each of the form pages read (lower case words joined
// by '-'), and the one an unanswered reply gets.
TEST(ErrorCodes, OneCodeOfItsOwnForEveryKind) {
  std::set<std::string_view> seen;
  for (const ErrorKind kind : k_error_kinds) {
    const std::string_view code = error_code(kind);
    EXPECT_TRUE(seen.insert(code).second) << code << " twice";
    EXPECT_FALSE(code.empty());
    for (char c : code) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << code;
  }
  // The sum holds only while no_reply is the last enumerator and the values run from 0 without
  // gaps: were it 9, ten different codes would be needed.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(ErrorKind::no_reply) + 1) << "a kind missing from the list";

  // Starting from a value means the ASSERT_FALSE below can pass only if the callback ran and
  // replaced it.
  CommandResult unanswered = Json(nullptr);
  {
    // The end of the block destroys the one Reply with nothing sent, which must run the callback
    // with the no_reply error before the checks.
    Reply dropped([&](CommandResult result) { unanswered = std::move(result); });
  }
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error(), (Error{"no reply", ErrorKind::no_reply}));
}

}  // namespace
}  // namespace qen::platform
