/*
 * Turns the program's command declarations into the generated stretches of three script files and
 * splices each stretch between its marker lines. The declarations are first sorted by name and
 * checked for shapes the kit cannot express, then rendered to text in memory; nothing here reads
 * or writes a file. The caller passes each file's current text with its part to the splicing
 * function and compares the result with what it had, so equal declarations must give
 * byte-identical text. A last check looks in the kit's text outside the markers for the commands
 * that get no generated function.
 */
#include "page_side.hpp"

#include <algorithm>

namespace qen::page_side {

namespace {

using platform::ArgType;
using platform::CommandDeclaration;
using platform::GrantedTo;

constexpr std::string_view k_bytes = "ArrayBuffer | ArrayBufferView | Blob";

// Each part opens with this line because splicing replaces the old begin line too; without it the
// next run would find no begin marker.
std::string begin_line() {
  return std::string(k_begin_marker) + ": `" + std::string(k_generate_command) +
         "` writes it from the program's command declarations.\n";
}

// Sorted by name, so the files do not change with the order in which the shell collects the areas.
std::vector<const CommandDeclaration*> by_name(const platform::CommandDeclarations& commands) {
  // The pointers refer into `commands`, which must outlive the returned vector.
  std::vector<const CommandDeclaration*> sorted;
  for (const auto& command : commands) sorted.push_back(&command);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return sorted;
}

// A function of the kit is generated for a server page's command with named arguments; a raw
// body needs to say how its bytes and headers are made, which the kit writes by hand.
bool kit_generates(const CommandDeclaration& command) {
  return command.granted_to == GrantedTo::server_pages && !command.raw_body;
}

// A raw body wins over named arguments, which are then not looked at. A string `url` followed by
// optional bounds `area` gives `{ url: string; area?: QenBounds | null }`.
std::string args_type(const CommandDeclaration& command) {
  if (command.raw_body) return std::string(k_bytes);
  if (command.args.empty()) return "Record<string, never>";
  std::string type = "{ ";
  for (std::size_t i = 0; i < command.args.size(); ++i) {
    const auto& arg = command.args[i];
    if (i > 0) type += "; ";
    switch (arg.type) {
      case ArgType::string:
        type += arg.key + ": string";
        break;
      case ArgType::optional_bounds:
        type += arg.key + "?: QenBounds | null";
        break;
    }
  }
  return type + " }";
}

// The text follows directly after an `=`, so both forms bring their own leading space or newline.
// With no command for `who` the type is `never`, since a union without members would not parse.
std::string union_of(const std::vector<const CommandDeclaration*>& commands, GrantedTo who) {
  std::string names;
  for (const auto* command : commands) {
    if (command->granted_to == who) names += "\n  | \"" + command->name + "\"";
  }
  return names.empty() ? " never;\n" : names + ";\n";
}

// The codes of the program's error kinds, which the bridge sends beside a failure's text.
std::string error_codes() {
  // Unlike union_of, this leaves the closing semicolon to the caller.
  std::string codes;
  for (const ErrorKind kind : k_error_kinds) codes += "\n  | \"" + std::string(error_code(kind)) + "\"";
  return codes;
}

std::string declarations_part(const std::vector<const CommandDeclaration*>& commands) {
  std::string out = begin_line();
  out +=
      "/** Each command's arguments (`args` of `invoke`) and the value its call resolves with (`reply`;\n"
      " * what the command does and its error texts are in `QenReplies`). */\n"
      "export interface QenCommands {\n";
  for (const auto* command : commands) {
    std::string doc;
    if (command->granted_to == GrantedTo::builtin_pages) doc += "Built-in pages only. ";
    if (command->raw_body) doc += "Its argument is the call's raw body. ";
    out += "  /** " + doc + "{@link QenReplies." + command->name + "} */\n";
    out += "  " + command->name + ": { args: " + args_type(*command) + "; reply: QenReplies[\"" +
           command->name + "\"] };\n";
  }
  out += "}\n\n";
  out += "/** The commands the current server's pages in the main window may call. */\n";
  out += "export type QenServerPageCommand =" + union_of(commands, GrantedTo::server_pages);
  out += "\n/** The commands only the built-in pages (the setup page and the error page) may call. */\n";
  out += "export type QenBuiltinPageCommand =" + union_of(commands, GrantedTo::builtin_pages);
  out += "\n/** The code of each kind of failure, as `QenError` explains them. */\n";
  out += "export type QenErrorCode =" + error_codes() + ";\n";
  return out;
}

// A trailing optional argument becomes an optional parameter; one before a required argument
// could not be left out, so the kit has no form for it.
Status check_kit_shape(const CommandDeclaration& command) {
  // Once an optional argument is seen, every later one must be optional as well: string, bounds
  // passes, while bounds, string fails at the string.
  bool optional_seen = false;
  for (const auto& arg : command.args) {
    const bool optional = arg.type == ArgType::optional_bounds;
    if (optional_seen && !optional) {
      return fail("command " + command.name + ": an optional argument before the required argument " +
                  arg.key + " has no place in the kit's functions");
    }
    optional_seen = optional_seen || optional;
  }
  return {};
}

// The parameter names double as the keys of the object passed on, by shorthand. A command
// `open_page` with a string `url` and optional bounds `area` becomes `openPage(url, area = null)`,
// calling `qen.invoke('open_page', { url, area })`. commands_missing_from_kit searches
// hand-written code for this same call form.
std::string kit_part(const std::vector<const CommandDeclaration*>& commands) {
  std::string out = begin_line();
  bool first = true;
  for (const auto* command : commands) {
    if (!kit_generates(*command)) continue;
    std::string parameters;
    std::string args;
    for (const auto& arg : command->args) {
      if (!parameters.empty()) {
        parameters += ", ";
        args += ", ";
      }
      parameters += arg.key;
      if (arg.type == ArgType::optional_bounds) parameters += " = null";
      args += arg.key;
    }
    out += first ? "" : "\n";
    first = false;
    out += "export function " + function_name(command->name) + "(" + parameters + ") {\n";
    out += "  return call((qen) => qen.invoke('" + command->name + "', " +
           (args.empty() ? "{}" : "{ " + args + " }") + "));\n";
    out += "}\n";
  }
  return out;
}

std::string kit_declarations_part(const std::vector<const CommandDeclaration*>& commands) {
  // Set while the functions are built and read only afterwards: the import line comes first in the
  // output but names QenBounds only if some signature uses it.
  bool bounds = false;
  std::string functions;
  for (const auto* command : commands) {
    if (!kit_generates(*command)) continue;
    std::string parameters;
    for (const auto& arg : command->args) {
      if (!parameters.empty()) parameters += ", ";
      switch (arg.type) {
        case ArgType::string:
          parameters += arg.key + ": string";
          break;
        case ArgType::optional_bounds:
          parameters += arg.key + "?: QenBounds | null";
          bounds = true;
          break;
      }
    }
    functions += "/** Calls `" + command->name + "`: {@link QenReplies." + command->name + "} */\n";
    functions += "export function " + function_name(command->name) + "(" + parameters +
                 "): Promise<QenReplies['" + command->name + "']>;\n";
  }
  return begin_line() + "import type { " + (bounds ? "QenBounds, " : "") +
         "QenReplies } from './qen-desktop';\n\n" + functions;
}

}  // namespace

// Drops underscores and capitalises a lower-case ASCII letter that follows: `open_main_page`
// becomes `openMainPage`. Other characters pass unchanged, so `page_2x` becomes `page2x`.
std::string function_name(std::string_view command) {
  std::string name;
  bool upper = false;
  for (char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return name;
}

Result<std::vector<GeneratedPart>> generated_parts(const platform::CommandDeclarations& commands) {
  const auto sorted = by_name(commands);
  // Runs before any text is made, so one unsuitable command fails the whole set and the caller
  // gets no partial result.
  for (const auto* command : sorted) {
    if (kit_generates(*command)) QEN_TRY(check_kit_shape(*command));
  }
  return std::vector<GeneratedPart>{
      {"js/qen-desktop.d.ts", declarations_part(sorted)},
      {"js/qen.mjs", kit_part(sorted)},
      {"js/qen.d.mts", kit_declarations_part(sorted)},
  };
}

// Replaces everything from the begin marker up to, but not including, the end marker's line.
// `part` must therefore end in a newline, or the end marker would no longer start a line and the
// next run would not find it.
Result<std::string> with_generated_part(std::string_view file_text, std::string_view part) {
  // Markers count only at the start of a line.
  const auto find_line = [&](std::string_view marker, std::size_t from) {
    for (std::size_t at = file_text.find(marker, from); at != std::string_view::npos;
         at = file_text.find(marker, at + 1)) {
      if (at == 0 || file_text[at - 1] == '\n') return at;
    }
    return std::string_view::npos;
  };
  const std::size_t begin = find_line(k_begin_marker, 0);
  if (begin == std::string_view::npos)
    return fail("no line starting with \"" + std::string(k_begin_marker) + "\"");
  if (find_line(k_begin_marker, begin + 1) != std::string_view::npos) {
    return fail("more than one line starting with \"" + std::string(k_begin_marker) + "\"");
  }
  const std::size_t end = find_line(k_end_marker, begin);
  if (end == std::string_view::npos) {
    return fail("no line starting with \"" + std::string(k_end_marker) + "\" after the begin marker");
  }
  // The second search starts at the top of the file to catch an end line that stands before the
  // begin marker, which the search from `begin` passes over.
  if (find_line(k_end_marker, end + 1) != std::string_view::npos || find_line(k_end_marker, 0) != end) {
    return fail("more than one line starting with \"" + std::string(k_end_marker) + "\"");
  }
  std::string text(file_text.substr(0, begin));
  text += part;
  text += file_text.substr(end);
  return text;
}

std::vector<std::string> commands_missing_from_kit(const platform::CommandDeclarations& commands,
                                                   std::string_view kit_text) {
  // Only the hand-written text counts: a generated part left over from an older declaration must
  // not stand in for a hand-written function.
  std::string hand_written(kit_text);
  // Splicing in an empty part cuts the generated stretch out. If the markers are not in order, the
  // whole text is searched instead.
  if (auto without = with_generated_part(kit_text, "")) hand_written = std::move(*without);
  std::vector<std::string> missing;
  for (const auto* command : by_name(commands)) {
    // What remains are the server pages' commands with a raw body.
    if (command->granted_to != GrantedTo::server_pages || kit_generates(*command)) continue;
    // The closing quote is part of the search, so a call of `save_as` does not count for `save`.
    // The match is literal: a call with double quotes or other spacing is not found.
    if (hand_written.find("qen.invoke('" + command->name + "'") == std::string::npos)
      missing.push_back(command->name);
  }
  return missing;
}

}  // namespace qen::page_side
