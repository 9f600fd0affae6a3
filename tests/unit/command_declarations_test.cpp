// The program's command declarations against the page-side API's TypeScript declarations, so the
// two cannot drift apart: the same commands, each with the same argument keys, raw bodies where
// the declarations take bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "shell/shell.hpp"

namespace qen::shell {
namespace {

struct DeclaredArgs {
  bool raw_body = false;
  std::set<std::string> keys;
  friend bool operator==(const DeclaredArgs&, const DeclaredArgs&) = default;
};

std::ostream& operator<<(std::ostream& out, const DeclaredArgs& args) {
  out << (args.raw_body ? "bytes" : "{");
  for (const auto& key : args.keys) out << ' ' << key;
  return out << (args.raw_body ? "" : " }");
}

// The members of `interface QenCommands`, one line each: `name: { args: ...; reply: ... };`.
std::map<std::string, DeclaredArgs> typescript_commands() {
  std::ifstream file(std::string(QEN_SOURCE_DIR) + "/js/qen-desktop.d.ts");
  std::stringstream text;
  text << file.rdbuf();
  const std::string all = text.str();
  const auto start = all.find("export interface QenCommands {");
  EXPECT_NE(start, std::string::npos);
  const std::string block = all.substr(start, all.find("\n}\n", start) - start);

  // Read by hand rather than with <regex>, which GCC 12 warns about in sanitizer builds.
  std::map<std::string, DeclaredArgs> commands;
  const std::string member_start = "\n  ";
  const std::string args_start = ": { args: ";
  const std::string args_end = "; reply: ";
  for (std::size_t at = block.find(member_start); at != std::string::npos;
       at = block.find(member_start, at + 1)) {
    const std::size_t name_start = at + member_start.size();
    const std::size_t colon = block.find(args_start, name_start);
    const std::size_t line_end = block.find('\n', name_start);
    if (colon == std::string::npos || colon > line_end) continue;
    const std::string name = block.substr(name_start, colon - name_start);
    if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos) continue;
    const std::size_t type_start = colon + args_start.size();
    const std::string type = block.substr(type_start, block.find(args_end, type_start) - type_start);
    DeclaredArgs args;
    if (type.starts_with("{")) {
      // "{ id: string; url: string; bounds?: QenBounds | null }": each key ends at ':' or '?:'.
      std::size_t key_start = 1;
      while (key_start < type.size()) {
        const std::size_t key_end = type.find(':', key_start);
        if (key_end == std::string::npos) break;
        std::string key = type.substr(key_start, key_end - key_start);
        key.erase(0, key.find_first_not_of(' '));
        if (key.ends_with('?')) key.pop_back();
        args.keys.insert(key);
        const std::size_t next = type.find(';', key_end);
        if (next == std::string::npos) break;
        key_start = next + 1;
      }
    } else if (type != "Record<string, never>") {
      args.raw_body = true;
    }
    EXPECT_TRUE(commands.emplace(name, args).second) << "declared twice: " << name;
  }
  return commands;
}

TEST(CommandDeclarations, MatchThePageSideDeclarations) {
  std::map<std::string, DeclaredArgs> native;
  const Shell shell;
  for (const auto& command : shell.dispatcher().commands()) {
    DeclaredArgs args;
    args.raw_body = command.raw_body;
    for (const auto& arg : command.args) args.keys.insert(arg.key);
    native.emplace(command.name, args);
  }
  const auto page_side = typescript_commands();
  ASSERT_FALSE(page_side.empty()) << "no commands found in js/qen-desktop.d.ts";
  EXPECT_EQ(native, page_side);
}

}  // namespace
}  // namespace qen::shell
