#pragma once
// How an area declares a command, once: its name, its arguments, who may call it, where it runs
// and what it does. The dispatcher's table, the permission identifiers and the permission sets
// are all derived from these declarations.

#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/command.hpp"
#include "platform/toolkit.hpp"

namespace qen::platform {

enum class ArgType {
  string,
  // Missing or null (no bounds), an object, or an array of four numbers. The handler judges the
  // members themselves.
  optional_bounds,
};

struct ArgSpec {
  std::string key;
  ArgType type;
};

// Which pages are granted a command: the current server's pages in the main window, or the
// built-in pages there. Nobody else is granted anything.
enum class GrantedTo { server_pages, builtin_pages };

enum class Runs {
  loop,  // to completion on the event-loop thread, which delivers the call
  task,  // on the task runtime; the reply is sent when the task ends
};

// A command run on the event-loop thread gets the whole toolkit; one run as a task gets only the
// services that are safe from any thread.
using LoopCommand = std::function<CommandResult(Toolkit&, const CommandCall&)>;
// One on the loop that answers through `reply` itself, exactly once, possibly on a later turn of the
// loop (once a view it asked for has come up).
using ReplyingLoopCommand = std::function<void(Toolkit&, const CommandCall&, Reply)>;
using TaskCommand = std::function<CommandResult(const TaskServices&, const CommandCall&)>;
// A task that answers through `reply` itself, exactly once, possibly after it has returned (from a
// timer of the runtime or a later task), so that a wait in the middle of it holds no thread.
using ReplyingTaskCommand = std::function<void(const TaskServices&, const CommandCall&, Reply)>;

struct CommandDeclaration {
  std::string name;
  std::vector<ArgSpec> args = {};
  GrantedTo granted_to = GrantedTo::server_pages;
  bool raw_body = false;  // the payload is the call's body, not named arguments
  std::variant<LoopCommand, TaskCommand, ReplyingTaskCommand, ReplyingLoopCommand> run;

  Runs runs() const {
    return std::holds_alternative<LoopCommand>(run) || std::holds_alternative<ReplyingLoopCommand>(run)
               ? Runs::loop
               : Runs::task;
  }
};

using CommandDeclarations = std::vector<CommandDeclaration>;

// The argument error: "invalid args for command <name>: key <key> <problem>".
std::string argument_error(std::string_view command, std::string_view key, std::string_view problem);

// The argument check of a declaration: an error text, or nothing when the call may run.
std::optional<std::string> check_arguments(const CommandDeclaration& command, const CommandCall& call);

// The string argument `key` of a call that passed the check.
std::string string_arg(const CommandCall& call, std::string_view key);

// A handler's outcome as a reply value: null for success.
CommandResult null_or_error(const Status& status);

}  // namespace qen::platform
