// The program's command declarations against the page-side API's TypeScript declarations, so the
// two cannot drift apart: the same commands, each with the same argument keys, raw bodies where
// the declarations take bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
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

  std::map<std::string, DeclaredArgs> commands;
  const std::regex member(R"(\n  ([a-z_]+): \{ args: (.*?); reply: )");
  const std::regex key(R"(([a-zA-Z_]+)\??:)");
  for (std::sregex_iterator it(block.begin(), block.end(), member), end; it != end; ++it) {
    DeclaredArgs args;
    const std::string type = (*it)[2];
    if (type.starts_with("{")) {
      for (std::sregex_iterator k(type.begin(), type.end(), key); k != end; ++k) args.keys.insert((*k)[1]);
    } else if (type != "Record<string, never>") {
      args.raw_body = true;
    }
    EXPECT_TRUE(commands.emplace((*it)[1], args).second) << "declared twice: " << (*it)[1];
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
