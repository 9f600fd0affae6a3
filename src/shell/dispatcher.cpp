#include "shell/dispatcher.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include "base/report.hpp"

namespace qen::shell {

namespace {

using platform::CommandCall;
using platform::CommandResult;

// An exception no handler expected: said once on the error output with the command's name, since
// the reply alone would leave no trace of where it came from.
void log_unexpected(const std::string& command, const char* what) {
  report_problem("the command " + command + " ended with an exception: " + what);
}

// Handlers return errors as values; this only keeps a stray library exception from ending the
// process, and answers the call with its text.
template <typename Run, typename... Args>
CommandResult run_guarded(const std::string& command, const Run& run, Args&&... args) {
  try {
    return run(std::forward<Args>(args)...);
  } catch (const std::exception& e) {
    log_unexpected(command, e.what());
    return Error{e.what()};
  } catch (...) {
    log_unexpected(command, "of unknown type");
    return Error{"no reply", ErrorKind::no_reply};
  }
}

}  // namespace

Dispatcher::Dispatcher(platform::CommandDeclarations commands) : commands_(std::move(commands)) {
  for (std::size_t i = 0; i < commands_.size(); ++i) {
    if (!by_name_.emplace(commands_[i].name, i).second) {
      report_problem("the command " + commands_[i].name + " is declared twice");
      std::abort();
    }
  }
}

const platform::CommandDeclaration* Dispatcher::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &commands_[it->second];
}

bool Dispatcher::dispatch(platform::Toolkit& toolkit, CommandCall call, platform::Reply reply) const {
  const platform::CommandDeclaration* command = find(call.name);
  if (command == nullptr) return false;

  if (auto error = platform::check_arguments(*command, call)) {
    reply.error(std::move(*error), ErrorKind::invalid_argument);
    return true;
  }
  if (const auto* on_loop = std::get_if<platform::LoopCommand>(&command->run)) {
    reply.send(run_guarded(call.name, *on_loop, toolkit, call));
    return true;
  }
  if (const auto* replying = std::get_if<platform::ReplyingLoopCommand>(&command->run)) {
    try {
      (*replying)(toolkit, call, reply);
    } catch (const std::exception& e) {
      log_unexpected(call.name, e.what());
      reply.error(e.what());
    } catch (...) {
      log_unexpected(call.name, "of unknown type");
      reply.error("no reply");
    }
    return true;
  }
  // The task owns its copies of the call, the reply channel and the handler, so it depends on
  // neither this dispatcher nor the toolkit's loop-only part.
  if (const auto* replying = std::get_if<platform::ReplyingTaskCommand>(&command->run)) {
    toolkit.spawn([services = toolkit.task_services(), run = *replying, call = std::move(call),
                   reply = std::move(reply)] {
      try {
        run(services, call, reply);
      } catch (const std::exception& e) {
        log_unexpected(call.name, e.what());
        reply.error(e.what());
      } catch (...) {
        log_unexpected(call.name, "of unknown type");
      }
    });
    return true;
  }
  toolkit.spawn([services = toolkit.task_services(), run = std::get<platform::TaskCommand>(command->run),
                 call = std::move(call),
                 reply = std::move(reply)] { reply.send(run_guarded(call.name, run, services, call)); });
  return true;
}

}  // namespace qen::shell
