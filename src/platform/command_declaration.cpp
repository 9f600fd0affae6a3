/*
 * Checks a call's payload against its declaration, so that a handler can read its arguments
 * without testing them again. check_arguments walks the declared arguments in order and stops at
 * the first problem, which argument_error puts into words. Keys that are not declared are ignored.
 * After a passed check string_arg reads the values, and null_or_error turns a handler's status
 * into the reply.
 */
#include "platform/command_declaration.hpp"

namespace qen::platform {

namespace {

// For example, [0, 0, 800, 600] passes, while [0, 0, 800] fails on its size and [0, 0, 800, "600"]
// on its last element.
bool is_bounds_value(const Json& value) {
  if (value.is_null() || value.is_object()) return true;
  if (!value.is_array() || value.size() != 4) return false;
  for (const auto& element : value) {
    if (!element.is_number()) return false;
  }
  return true;
}

}  // namespace

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  std::string text = "invalid args for command ";
  text += command;
  text += ": key ";
  text += key;
  text += ' ';
  text += problem;
  return text;
}

std::optional<std::string> check_arguments(const CommandDeclaration& command, const CommandCall& call) {
  if (command.raw_body) {
    if (call.arguments) return std::string("expected the file's bytes");
    return std::nullopt;
  }
  // A payload that is no object names no arguments: a command that reads none may still run.
  static const Json no_arguments = Json::object();
  const Json& arguments = call.arguments && call.arguments->is_object() ? *call.arguments : no_arguments;
  for (const auto& arg : command.args) {
    auto it = arguments.find(arg.key);
    switch (arg.type) {
      case ArgType::string:
        if (it == arguments.end()) return argument_error(command.name, arg.key, "is missing");
        if (!it->is_string()) return argument_error(command.name, arg.key, "must be a string");
        break;
      case ArgType::optional_bounds:
        if (it != arguments.end() && !is_bounds_value(*it)) {
          return argument_error(command.name, arg.key, "must be an object, an array of four numbers or null");
        }
        break;
    }
  }
  return std::nullopt;
}

std::string string_arg(const CommandCall& call, std::string_view key) {
  // Both dereferences are unchecked: the key must be declared as ArgType::string and the call must
  // have passed check_arguments.
  return call.arguments->find(key)->get<std::string>();
}

CommandResult null_or_error(const Status& status) {
  if (!status) return status.error();
  return Json(nullptr);
}

}  // namespace qen::platform
