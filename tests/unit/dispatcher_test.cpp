/*
 * Tests the path of a command call through the dispatcher: the name is looked up, the arguments
 * are checked against the declaration, and the handler then runs on the calling thread or as a
 * task, with its result sent through the reply. The DispatcherTest fixture supplies handlers that
 * record and echo calls, a fake toolkit that holds tasks back until run_tasks(), and a recorder
 * for the answers. Tests about failing handlers, the stop token and threads build a dispatcher of
 * their own with handlers made for the case.
 */
#include "shell/dispatcher.hpp"
#include "support/result_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/fake_toolkit.hpp"

namespace qen::shell {
namespace {

using platform::ArgSpec;
using platform::ArgType;
using platform::CommandCall;
using platform::CommandDeclarations;
using platform::CommandResult;
using platform::GrantedTo;
using platform::TaskServices;
using platform::Toolkit;

// A dispatcher over declarations of every shape a command can have (no arguments, strings,
// optional bounds, raw body; loop and task), each recording the call and echoing its arguments,
// so the dispatcher's checks are seen apart from what the real commands do.
class DispatcherTest : public ::testing::Test {
 protected:
  // recording_commands() runs while the fixture is still being built. That works because its
  // lambdas only capture this and touch the members later, when a call is dispatched.
  DispatcherTest() : dispatcher(recording_commands()) {}

  CommandDeclarations recording_commands() {
    // The two lambdas differ only in their first parameter: a handler on the calling thread gets
    // the whole Toolkit, a task only the TaskServices.
    auto on_loop = [this](Toolkit&, const CommandCall& call) { return echo(call); };
    auto as_task = [this](const TaskServices&, const CommandCall& call) { return echo(call); };
    const ArgSpec id{.key = "id", .type = ArgType::string};
    const ArgSpec url{.key = "url", .type = ArgType::string};
    return {
        {.name = "server_info", .granted_to = GrantedTo::builtin_pages, .run = on_loop},
        {.name = "set_server", .args = {url}, .granted_to = GrantedTo::builtin_pages, .run = on_loop},
        {.name = "sign_in_in_browser",
         .args = {{.key = "start", .type = ArgType::string}},
         .granted_to = GrantedTo::server_pages,
         .run = on_loop},
        {.name = "web_app_files", .args = {id}, .granted_to = GrantedTo::server_pages, .run = on_loop},
        {.name = "install_web_app", .args = {id, url}, .granted_to = GrantedTo::server_pages, .run = as_task},
        {.name = "web_app_place",
         .args = {id, url, {.key = "bounds", .type = ArgType::optional_bounds}},
         .granted_to = GrantedTo::server_pages,
         .run = on_loop},
        {.name = "forget_web_app", .args = {id}, .granted_to = GrantedTo::server_pages, .run = as_task},
        {.name = "open_document", .granted_to = GrantedTo::server_pages, .raw_body = true, .run = as_task},
    };
  }

  // Shared by all handlers of the fixture. It takes the lock because a task command need not run
  // on the test's thread. A call with arguments gets them back unchanged; a call with a raw body
  // gets its bytes back as a JSON string, so "%PDF-1.7" returns as that text.
  CommandResult echo(const CommandCall& call) {
    std::lock_guard lock(mutex);
    ran.push_back(call.name);
    if (call.arguments) return *call.arguments;
    return Json(call.body);
  }

  // Dispatches one call; the reply channel is kept alive so "not handled" is not mistaken for an
  // unanswered call.
  bool dispatch(CommandCall call) {
    // The reply is stored first and then handed over from the vector, so the fixture still holds a
    // copy after the call was dispatched and can ask it whether it was sent.
    kept.push_back(recorder.reply());
    return dispatcher.dispatch(fake, std::move(call), kept.back());
  }

  test::FakeToolkit fake;
  std::mutex mutex;
  // Names in the order in which the handlers ran; echo() adds to it under the mutex. An empty list
  // proves that a call was stopped before its handler.
  std::vector<std::string> ran;
  Dispatcher dispatcher;
  test::ReplyRecorder recorder;
  std::vector<platform::Reply> kept;
};

// An unknown name gives false and leaves the reply unsent, so answering it is up to whoever called
// dispatch. Letter case, a dash for an underscore, a trailing space or newline, and a mere
// beginning such as "open" all make a name unknown.
TEST_F(DispatcherTest, NamesAreComparedExactly) {
  for (const char* name : {"server-info", "Server_Info", "SET_SERVER", "open", "", "server_info ", "listen",
                           "open_document\n"}) {
    EXPECT_FALSE(dispatch(test::json_call(name))) << name;
  }
  for (const auto& reply : kept) EXPECT_FALSE(reply.sent());
  EXPECT_EQ(recorder.count(), 0u);
  EXPECT_TRUE(ran.empty());
}

// Each row breaks one rule and pins the exact message. Keys are compared with their letter case,
// so "URL" leaves url missing, and an array payload has no keys at all. Null is a wrong type for a
// string but allowed for bounds, as the next test shows. open_document takes a raw body and
// refuses JSON of any shape with a message of its own.
TEST_F(DispatcherTest, ArgumentErrorsNameTheCommandAndTheKey) {
  const struct {
    const char* name;
    Json arguments;
    const char* error;
  } cases[] = {
      {"set_server", Json::object(), "invalid args for command set_server: key url is missing"},
      {"set_server", {{"url", 42}}, "invalid args for command set_server: key url must be a string"},
      {"set_server", {{"url", nullptr}}, "invalid args for command set_server: key url must be a string"},
      {"set_server", {{"URL", "x"}}, "invalid args for command set_server: key url is missing"},
      {"set_server", Json::array({"https://x"}), "invalid args for command set_server: key url is missing"},
      {"sign_in_in_browser",
       {{"start", true}},
       "invalid args for command sign_in_in_browser: key start must be a string"},
      {"web_app_files",
       {{"id", Json::array()}},
       "invalid args for command web_app_files: key id must be a string"},
      {"install_web_app", {{"id", "notes"}}, "invalid args for command install_web_app: key url is missing"},
      {"install_web_app",
       {{"url", "https://x/"}},
       "invalid args for command install_web_app: key id is missing"},
      {"web_app_place", {{"id", "notes"}}, "invalid args for command web_app_place: key url is missing"},
      {"web_app_place",
       {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", "0,0,1,1"}},
       "invalid args for command web_app_place: key bounds must be an object, an array of four numbers or "
       "null"},
      {"web_app_place",
       {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", {1, 2, 3}}},
       "invalid args for command web_app_place: key bounds must be an object, an array of four numbers or "
       "null"},
      {"web_app_place",
       {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", {1, 2, 3, "4"}}},
       "invalid args for command web_app_place: key bounds must be an object, an array of four numbers or "
       "null"},
      {"web_app_place",
       {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", 5}},
       "invalid args for command web_app_place: key bounds must be an object, an array of four numbers or "
       "null"},
      {"forget_web_app", {{"id", 1.5}}, "invalid args for command forget_web_app: key id must be a string"},
      {"open_document", Json::object(), "expected the file's bytes"},
      {"open_document", {{"bytes", "abc"}}, "expected the file's bytes"},
  };
  for (const auto& c : cases) {
    test::ReplyRecorder replies;
    // True although the arguments are bad: the result says that the name is known and the call was
    // answered, not that it succeeded.
    EXPECT_TRUE(dispatcher.dispatch(fake, test::json_call(c.name, c.arguments), replies.reply()))
        << c.name << " " << c.arguments.dump();
    ASSERT_EQ(replies.count(), 1u) << c.name << " " << c.arguments.dump();
    const auto result = replies.only();
    ASSERT_FALSE(result.ok()) << c.name << " " << c.arguments.dump();
    EXPECT_EQ(qen::test::error_text(result), c.error) << c.name << " " << c.arguments.dump();
  }
  EXPECT_TRUE(ran.empty()) << "a handler ran despite an argument error";
  // The arguments are checked before a task is started, so even install_web_app and
  // forget_web_app, which run as tasks, have their answer by now.
  EXPECT_EQ(fake.spawn_count(), 0) << "task commands with bad arguments are answered at once";
}

TEST_F(DispatcherTest, AcceptedArgumentsReachTheHandler) {
  // In these initialiser lists the JSON library makes an object of pairs that start with a string
  // and an array of anything else: {{"x", 1}} is an object, {0, 0.5, 100, -1} an array of four
  // numbers. The members of a bounds object are not checked here, as {"x": 1} passes, and a
  // command that declares no arguments accepts null or an array as well.
  const struct {
    const char* name;
    Json arguments;
  } cases[] = {
      {"server_info", Json::object()},
      {"server_info", nullptr},
      {"server_info", Json::array({1})},
      {"set_server", {{"url", "docs.example.org"}, {"extra", 1}}},
      {"set_server", {{"url", ""}}},
      {"web_app_place", {{"id", "notes"}, {"url", "dezara://notes/"}}},
      {"web_app_place", {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", nullptr}}},
      {"web_app_place", {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", {{"x", 1}}}}},
      {"web_app_place", {{"id", "notes"}, {"url", "dezara://notes/"}, {"bounds", {0, 0.5, 100, -1}}}},
  };
  for (const auto& c : cases) {
    test::ReplyRecorder replies;
    EXPECT_TRUE(dispatcher.dispatch(fake, test::json_call(c.name, c.arguments), replies.reply()))
        << c.name << " " << c.arguments.dump();
    // The answer can be read at once because all commands in this table run inside dispatch.
    const auto result = replies.only();
    ASSERT_TRUE(result.ok()) << c.name << " " << c.arguments.dump() << ": " << result.error_text();
    EXPECT_EQ(*result, c.arguments) << "the handler sees the payload as sent, extra keys included";
  }
  // Each row must have reached a handler exactly once; a call answered without its handler would
  // leave the count short.
  EXPECT_EQ(ran.size(), std::size(cases));
  EXPECT_EQ(fake.spawn_count(), 0) << "loop commands run on the calling thread";
}

TEST_F(DispatcherTest, TaskCommandsRunAsTasksAndAnswerOnce) {
  ASSERT_TRUE(dispatch(test::json_call("install_web_app", {{"id", "a"}, {"url", "https://x/"}})));
  ASSERT_TRUE(dispatch(test::json_call("install_web_app", {{"id", "b"}, {"url", "https://x/"}})));
  ASSERT_TRUE(dispatch(test::json_call("forget_web_app", {{"id", "c"}})));
  // The only call here with a raw body; its headers travel beside the bytes, and the echo returns
  // the bytes alone.
  ASSERT_TRUE(dispatch(test::body_call("open_document", "%PDF-1.7", {{"x-qen-document", "d1"}})));
  EXPECT_EQ(fake.spawn_count(), 4) << "each call is a task of its own";
  EXPECT_TRUE(ran.empty()) << "nothing runs before the tasks do";
  EXPECT_EQ(recorder.count(), 0u);

  // Had the dispatcher kept just a reference to the reply instead of a copy, the answers could not
  // arrive after this.
  kept.clear();  // the tasks hold the only channels now
  // The fake runs the four waiting tasks now and returns how many it ran; the order checked below
  // is the order of dispatch.
  EXPECT_EQ(fake.run_tasks(), 4);
  EXPECT_EQ(ran, (std::vector<std::string>{"install_web_app", "install_web_app", "forget_web_app",
                                           "open_document"}));
  const auto results = recorder.results();
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(*results[0], (Json{{"id", "a"}, {"url", "https://x/"}}));
  EXPECT_EQ(*results[3], Json("%PDF-1.7"));
}

TEST_F(DispatcherTest, HandlerErrorsAndExceptionsBecomeOneErrorReply) {
  // Four ways for a handler to fail: returning an Error, throwing on the calling thread, throwing
  // in a task, and throwing in a task that was given the reply to answer itself. The fields are
  // given by position here: name, arguments, who may call, raw body, handler.
  const Dispatcher custom({
      {"reset_server",
       {},
       GrantedTo::builtin_pages,
       false,
       platform::LoopCommand(
           [](Toolkit&, const CommandCall&) -> CommandResult { return Error{"disk full"}; })},
      {"web_apps_kept",
       {},
       GrantedTo::server_pages,
       false,
       platform::LoopCommand([](Toolkit&, const CommandCall&) -> CommandResult {
         throw std::runtime_error("stray exception");
       })},
      {"forget_web_app",
       {{"id", ArgType::string}},
       GrantedTo::server_pages,
       false,
       platform::TaskCommand([](const TaskServices&, const CommandCall&) -> CommandResult {
         // The text of this exception belongs to the JSON library, so the row for this command
         // leaves the error null and only the start of the log line is compared.
         return Json::parse("{");  // throws
       })},
      {"install_web_app",
       {},
       GrantedTo::server_pages,
       false,
       platform::ReplyingTaskCommand([](const TaskServices&, const CommandCall&, platform::Reply) {
         // Leaves without using its Reply, so the dispatcher has to send the error in its place or
         // the page would wait for an answer.
         throw std::length_error("too long");
       })},
  });
  // Makes tasks run during dispatch, so that for task commands too the answer and the log line are
  // there when dispatch returns.
  fake.run_tasks_at_once = true;

  const struct {
    const char* name;
    Json arguments;
    const char* error;
    const char* logged;  // the start of the one line on the error output, if any
  } cases[] = {
      {"reset_server", Json::object(), "disk full", nullptr},
      {"web_apps_kept", Json::object(), "stray exception",
       "qen: the command web_apps_kept ended with an exception: stray exception\n"},
      {"forget_web_app", {{"id", "x"}}, nullptr, "qen: the command forget_web_app ended with an exception: "},
      {"install_web_app", Json::object(), "too long",
       "qen: the command install_web_app ended with an exception: too long\n"},
  };
  for (const auto& c : cases) {
    test::ReplyRecorder replies;
    // The capture ends before the first ASSERT below. An ASSERT leaves the test on failure, and a
    // capture still open then would swallow later output and break the next one.
    testing::internal::CaptureStderr();
    const bool handled = custom.dispatch(fake, test::json_call(c.name, c.arguments), replies.reply());
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(handled) << c.name;
    if (c.logged) {
      // Searching backwards from position 0 can only match at the start, so this tests for a
      // prefix.
      EXPECT_EQ(logged.rfind(c.logged, 0), 0u) << c.name << ": " << logged;
      EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << c.name << ": " << logged;
    } else {
      // An error that a handler returns is a normal answer and is not logged; only exceptions
      // leave a line.
      EXPECT_EQ(logged, "") << c.name;
    }
    const auto result = replies.only();
    ASSERT_FALSE(result.ok()) << c.name;
    if (c.error) {
      EXPECT_EQ(qen::test::error_text(result), c.error) << c.name;
    }
  }
  // server_info is declared in the fixture's dispatcher but not in this one, which shows that each
  // dispatcher knows only its own declarations.
  platform::Reply unanswered = recorder.reply();
  EXPECT_FALSE(custom.dispatch(fake, test::json_call("server_info"), unanswered))
      << "not declared, not handled";
  EXPECT_FALSE(unanswered.sent());
}

TEST_F(DispatcherTest, ATaskGetsTheProgramsStopToken) {
  // A default stop_token has no stop state and stop_possible() is false for it, so the check below
  // proves that the task was given a real token.
  std::stop_token seen;
  const Dispatcher custom({
      {"install_web_app",
       {},
       GrantedTo::server_pages,
       false,
       platform::TaskCommand([&seen](const TaskServices& services, const CommandCall&) -> CommandResult {
         // Copied out of the task, since the services need not outlive it; the token stays tied to
         // the same stop source.
         seen = services.stop;
         return Json(nullptr);
       })},
  });
  test::ReplyRecorder replies;
  ASSERT_TRUE(custom.dispatch(fake, test::json_call("install_web_app"), replies.reply()));
  EXPECT_EQ(fake.run_tasks(), 1);
  ASSERT_TRUE(seen.stop_possible());
  EXPECT_FALSE(seen.stop_requested());
  // Asked for after the task has ended: the copy must still see it, so it follows the toolkit's
  // own stop source and is not a snapshot from when the task began.
  fake.stop.request_stop();
  EXPECT_TRUE(seen.stop_requested());
}

TEST_F(DispatcherTest, ATaskGetsOnlyTheServicesSafeFromAnyThread) {
  // A task that reaches for a view through a toolkit it kept from elsewhere is a threading bug:
  // the fake toolkit fails it the way the real one ends the process.
  const Dispatcher custom({
      {"install_web_app",
       {},
       GrantedTo::server_pages,
       false,
       platform::TaskCommand([this](const TaskServices& services, const CommandCall&) -> CommandResult {
         // The permitted way for a task to reach a view: the lambda is handed to the event loop,
         // where has_view may be called.
         services.tasks.run_on_loop([this] { (void)fake.has_view("main"); });
         // The same call made directly from the task must end the process with a message that
         // contains "event-loop thread". The death test makes it in a child process, so this one
         // goes on; where death tests are not supported, the check is left out.
         EXPECT_DEATH_IF_SUPPORTED((void)fake.has_view("main"), "event-loop thread");
         return Json(nullptr);
       })},
  });
  test::ReplyRecorder replies;
  ASSERT_TRUE(custom.dispatch(fake, test::json_call("install_web_app"), replies.reply()));
  EXPECT_EQ(fake.run_tasks(), 1);
  // The forbidden call ended only the child process, so the handler here still reaches its return
  // and the page gets a normal answer.
  EXPECT_TRUE(replies.only().ok());
}

}  // namespace
}  // namespace qen::shell
