#pragma once
// The command dispatcher: receives every call the toolkit lets through, checks its arguments
// against the command table and runs the command's handler on the thread the table names.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/toolkit.hpp"

namespace qen::shell {

enum class Runs {
  ui,    // to completion on the event-loop thread, which delivers the call
  task,  // on the task runtime; the reply is sent when the task ends
};

enum class ArgType {
  string,
  // Missing or null (no bounds), an object, or an array of four numbers. The handler judges the
  // members themselves.
  optional_bounds,
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  Runs runs;
  bool raw_body = false;  // the payload is the call's body, not named arguments
};

// The thirteen commands.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Runs one call whose arguments have passed the table's checks.
using CommandFn = std::function<platform::CommandResult(platform::Toolkit&, const platform::CommandCall&)>;
using HandlerTable = std::map<std::string, CommandFn, std::less<>>;

// The handlers built so far, by command name. A command is reachable only once it is here.
HandlerTable builtin_handlers();

// The argument error: "invalid args for command <name>: key <key> <problem>".
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// The argument check of the table: an error text, or nothing when the call may run.
std::optional<std::string> check_arguments(const CommandSpec& spec, const platform::CommandCall& call);

// The string argument `key` of a call that passed the check.
std::string string_arg(const platform::CommandCall& call, std::string_view key);

class Dispatcher {
 public:
  explicit Dispatcher(HandlerTable handlers = builtin_handlers());

  // False when no command of the table with a handler has this exact name; the toolkit then
  // answers with its not-found error. Otherwise `reply` is answered exactly once, at once for UI
  // commands and argument errors, from a task for task commands. Called on the event-loop thread.
  bool dispatch(platform::Toolkit& toolkit, platform::CommandCall call, platform::Reply reply) const;

 private:
  HandlerTable handlers_;
};

// The toolkit's command hook for `app`, dispatching with the built-in handlers.
platform::CommandHandler command_handler(platform::Application& app);

}  // namespace qen::shell
