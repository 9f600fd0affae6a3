#include "shell/dispatcher.hpp"

#include <exception>
#include <utility>

#include "server/server_switching.hpp"

namespace qen::shell {

namespace {

using platform::CommandCall;
using platform::CommandResult;
using platform::Toolkit;

CommandResult null_or_error(const Status& status) {
  if (!status) return status.error();
  return Json(nullptr);
}

bool is_bounds_value(const Json& value) {
  if (value.is_null() || value.is_object()) return true;
  if (!value.is_array() || value.size() != 4) return false;
  for (const auto& element : value) {
    if (!element.is_number()) return false;
  }
  return true;
}

CommandResult run_guarded(const CommandFn& handler, Toolkit& toolkit, const CommandCall& call) {
  // Handlers return errors as values; this only keeps a stray library exception from ending the
  // process when it happens inside a task.
  try {
    return handler(toolkit, call);
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"server_info", {}, Runs::ui},
      {"set_server", {{"url", ArgType::string}}, Runs::ui},
      {"reset_server", {}, Runs::ui},
      {"choose_server", {}, Runs::ui},
      {"sign_in_in_browser", {{"start", ArgType::string}}, Runs::ui},
      {"open_url", {{"url", ArgType::string}}, Runs::ui},
      {"web_apps_kept", {}, Runs::ui},
      {"web_app_files", {{"id", ArgType::string}}, Runs::ui},
      {"install_web_app", {{"id", ArgType::string}, {"url", ArgType::string}}, Runs::task},
      {"web_app_place",
       {{"id", ArgType::string}, {"url", ArgType::string}, {"bounds", ArgType::optional_bounds}},
       Runs::ui},
      {"web_app_close", {{"id", ArgType::string}}, Runs::ui},
      {"forget_web_app", {{"id", ArgType::string}}, Runs::task},
      {"open_document", {}, Runs::task, true},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

HandlerTable builtin_handlers() {
  // One entry per command; a command joins here with the code that implements it.
  return {
      {"server_info", [](Toolkit& t, const CommandCall&) { return CommandResult(server::server_info(t)); }},
      {"set_server",
       [](Toolkit& t, const CommandCall& c) {
         return null_or_error(server::set_server(t, c.view_label, string_arg(c, "url")));
       }},
      {"reset_server",
       [](Toolkit& t, const CommandCall& c) { return null_or_error(server::reset_server(t, c.view_label)); }},
      {"choose_server",
       [](Toolkit& t, const CommandCall& c) {
         return null_or_error(server::choose_server(t, c.view_label));
       }},
  };
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view problem) {
  std::string text = "invalid args for command ";
  text += command;
  text += ": key ";
  text += key;
  text += ' ';
  text += problem;
  return text;
}

std::optional<std::string> check_arguments(const CommandSpec& spec, const CommandCall& call) {
  if (spec.raw_body) {
    if (call.arguments) return std::string("expected the file's bytes");
    return std::nullopt;
  }
  // A payload that is no object names no arguments: a command that reads none may still run.
  static const Json no_arguments = Json::object();
  const Json& arguments = call.arguments && call.arguments->is_object() ? *call.arguments : no_arguments;
  for (const auto& arg : spec.args) {
    auto it = arguments.find(arg.key);
    switch (arg.type) {
      case ArgType::string:
        if (it == arguments.end()) return argument_error(spec.name, arg.key, "is missing");
        if (!it->is_string()) return argument_error(spec.name, arg.key, "must be a string");
        break;
      case ArgType::optional_bounds:
        if (it != arguments.end() && !is_bounds_value(*it)) {
          return argument_error(spec.name, arg.key, "must be an object, an array of four numbers or null");
        }
        break;
    }
  }
  return std::nullopt;
}

std::string string_arg(const CommandCall& call, std::string_view key) {
  return call.arguments->find(key)->get<std::string>();
}

Dispatcher::Dispatcher(HandlerTable handlers) {
  // Only names of the table can be reached, so a handler under any other name is dropped.
  for (auto& [name, handler] : handlers) {
    if (find_command(name) != nullptr && handler) handlers_.emplace(name, std::move(handler));
  }
}

bool Dispatcher::dispatch(Toolkit& toolkit, CommandCall call, platform::Reply reply) const {
  const CommandSpec* spec = find_command(call.name);
  if (spec == nullptr) return false;
  auto it = handlers_.find(call.name);
  if (it == handlers_.end()) return false;

  if (auto error = check_arguments(*spec, call)) {
    reply.error(std::move(*error));
    return true;
  }
  if (spec->runs == Runs::ui) {
    reply.send(run_guarded(it->second, toolkit, call));
    return true;
  }
  // The task owns its copy of the call and of the reply channel; the handler is copied too, so
  // the task does not depend on this dispatcher's lifetime.
  toolkit.spawn([&toolkit, handler = it->second, call = std::move(call), reply = std::move(reply)] {
    reply.send(run_guarded(handler, toolkit, call));
  });
  return true;
}

platform::CommandHandler command_handler(platform::Application& app) {
  auto dispatcher = std::make_shared<const Dispatcher>();
  return [&app, dispatcher](platform::CommandCall call, platform::Reply reply) {
    return dispatcher->dispatch(app.toolkit(), std::move(call), std::move(reply));
  };
}

}  // namespace qen::shell
