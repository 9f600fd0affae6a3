#pragma once
// The command dispatcher: receives every call the toolkit lets through, checks its arguments
// against the command's declaration and runs it on the thread the declaration names.

#include <map>
#include <string>
#include <string_view>

#include "platform/command_declaration.hpp"

namespace qen::shell {

class Dispatcher {
 public:
  // Names must be unique; a later declaration of a name already taken is a programming error and
  // ends the process, so two areas can never silently shadow each other.
  explicit Dispatcher(platform::CommandDeclarations commands = {});

  const platform::CommandDeclarations& commands() const { return commands_; }
  const platform::CommandDeclaration* find(std::string_view name) const;

  // False when no command has this exact name; the toolkit then answers with its not-found
  // error. Otherwise `reply` is answered exactly once, at once for loop commands and argument
  // errors, from a task for task commands. Called on the event-loop thread.
  bool dispatch(platform::Toolkit& toolkit, platform::CommandCall call, platform::Reply reply) const;

 private:
  platform::CommandDeclarations commands_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

}  // namespace qen::shell
