// The page side made from declarations of every shape: what each file's part says about a
// command, and how a part replaces the lines between its markers.
#include "page_side.hpp"

#include <gtest/gtest.h>

namespace qen::page_side {
namespace {

using platform::ArgType;
using platform::CommandDeclarations;
using platform::GrantedTo;

// Declared out of name order, so the parts' order by name is seen.
CommandDeclarations shapes() {
  // The four declarations cover the shapes that are written differently: required arguments with
  // an optional one last, no arguments at all, a command for the built-in pages only, and a raw
  // body in place of named arguments.
  const platform::ArgSpec id{.key = "id", .type = ArgType::string};
  return {
      {.name = "web_app_place",
       .args = {id,
                {.key = "url", .type = ArgType::string},
                {.key = "bounds", .type = ArgType::optional_bounds}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand()},
      {.name = "choose_server", .granted_to = GrantedTo::server_pages, .run = platform::LoopCommand()},
      {.name = "set_server",
       .args = {{.key = "url", .type = ArgType::string}},
       .granted_to = GrantedTo::builtin_pages,
       .run = platform::LoopCommand()},
      {.name = "open_document",
       .granted_to = GrantedTo::server_pages,
       .raw_body = true,
       .run = platform::TaskCommand()},
  };
}

// Generates the parts for all files and returns the text of one. The ASSERT macros need a function
// returning void, so failures are recorded with EXPECT_TRUE and ADD_FAILURE and an empty string is
// returned. A later check that some text is absent may then pass, but the test has already failed.
std::string part_of(const std::string& file, const CommandDeclarations& commands = shapes()) {
  auto parts = generated_parts(commands);
  EXPECT_TRUE(parts) << parts.error_text();
  if (!parts) return {};
  for (const auto& part : *parts) {
    if (part.file == file) return part.text;
  }
  ADD_FAILURE() << "no part for " << file;
  return {};
}

// Each row is a fragment looked up in the part, so other commands may come and go around it. One
// optional argument takes three forms: "bounds?: QenBounds | null" in both declaration files and
// "bounds = null" in the script. A command without arguments has the type Record<string, never>,
// yet its function still sends an empty object.
TEST(PageSide, EachFileSaysWhatTheDeclarationsSay) {
  struct Case {
    std::string file;
    std::string expected;  // a line the part must hold
  };
  const Case cases[] = {
      {"js/qen-desktop.d.ts",
       "  web_app_place: { args: { id: string; url: string; bounds?: QenBounds | null }; reply: "
       "QenReplies[\"web_app_place\"] };\n"},
      {"js/qen-desktop.d.ts",
       "  choose_server: { args: Record<string, never>; reply: QenReplies[\"choose_server\"] };\n"},
      {"js/qen-desktop.d.ts",
       "  open_document: { args: ArrayBuffer | ArrayBufferView | Blob; reply: QenReplies[\"open_document\"] "
       "};\n"},
      {"js/qen-desktop.d.ts", "  /** Built-in pages only. {@link QenReplies.set_server} */\n"},
      {"js/qen-desktop.d.ts",
       "export type QenServerPageCommand =\n  | \"choose_server\"\n  | \"open_document\"\n  | "
       "\"web_app_place\";\n"},
      {"js/qen-desktop.d.ts", "export type QenBuiltinPageCommand =\n  | \"set_server\";\n"},
      {"js/qen.mjs",
       "export function webAppPlace(id, url, bounds = null) {\n"
       "  return call((qen) => qen.invoke('web_app_place', { id, url, bounds }));\n}\n"},
      {"js/qen.mjs",
       "export function chooseServer() {\n  return call((qen) => qen.invoke('choose_server', {}));\n}\n"},
      {"js/qen.d.mts", "import type { QenBounds, QenReplies } from './qen-desktop';\n"},
      {"js/qen.d.mts",
       "export function webAppPlace(id: string, url: string, bounds?: QenBounds | null): "
       "Promise<QenReplies['web_app_place']>;\n"},
      {"js/qen.d.mts", "export function chooseServer(): Promise<QenReplies['choose_server']>;\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(part_of(c.file).find(c.expected), std::string::npos) << c.file << " lacks:\n"
                                                                   << c.expected << "in:\n"
                                                                   << part_of(c.file);
  }
  // In order of the names, whatever the order of the declarations.
  const std::string declarations = part_of("js/qen-desktop.d.ts");
  // The declarations start with web_app_place and have choose_server second, so output in
  // declaration order would fail these comparisons.
  EXPECT_LT(declarations.find("  choose_server:"), declarations.find("  open_document:"));
  EXPECT_LT(declarations.find("  set_server:"), declarations.find("  web_app_place:"));
  // The kit has no function for the built-in pages' commands or for a raw body.
  for (const std::string file : {"js/qen.mjs", "js/qen.d.mts"}) {
    // The command name would appear in the script's invoke call or in the reply type, and the
    // camel-case name below in the function's own line, so both spellings are looked for.
    EXPECT_EQ(part_of(file).find("set_server"), std::string::npos) << file;
    EXPECT_EQ(part_of(file).find("open_document"), std::string::npos) << file;
    EXPECT_EQ(part_of(file).find("setServer"), std::string::npos) << file;
  }
  // Without bounds in any function, the kit's declarations import no QenBounds.
  const CommandDeclarations plain = {{.name = "open_url",
                                      .args = {{.key = "url", .type = ArgType::string}},
                                      .granted_to = GrantedTo::server_pages,
                                      .run = platform::LoopCommand()}};
  EXPECT_NE(part_of("js/qen.d.mts", plain).find("import type { QenReplies } from './qen-desktop';\n"),
            std::string::npos);
  // A union needs at least one member, so with no command for the built-in pages the type is
  // written as never, TypeScript's empty type.
  EXPECT_NE(part_of("js/qen-desktop.d.ts", plain).find("export type QenBuiltinPageCommand = never;\n"),
            std::string::npos);
}

// Pages switch on the codes the bridge sends: the declarations list every one of them.
TEST(PageSide, TheDeclarationsListEveryErrorCode) {
  const std::string declarations = part_of("js/qen-desktop.d.ts");
  const std::size_t list = declarations.find("export type QenErrorCode =");
  // Without this stop a missing list would pass npos to substr, which throws.
  ASSERT_NE(list, std::string::npos) << declarations;
  // Cut at the first semicolon, so the entries of the command unions, which have the same layout,
  // are not counted as error codes.
  const std::string codes = declarations.substr(list, declarations.find(';', list) - list);
  std::size_t listed = 0;
  for (const ErrorKind kind : k_error_kinds) {
    // The line break, the bar and both quotes belong to the search text, so a code that is merely
    // the beginning of a longer one does not count as found.
    EXPECT_NE(codes.find("\n  | \"" + std::string(error_code(kind)) + "\""), std::string::npos)
        << error_code(kind) << " is not in:\n"
        << codes;
    ++listed;
  }
  // The loop above shows that no code is missing; this count shows the reverse. An additional or
  // repeated entry makes entries larger than listed.
  std::size_t entries = 0;
  for (std::size_t at = codes.find("\n  | "); at != std::string::npos; at = codes.find("\n  | ", at + 1))
    ++entries;
  EXPECT_EQ(entries, listed) << codes;
}

// The arguments become positional parameters, and TypeScript does not allow a required parameter
// after an optional one. The whole generation fails instead of leaving the command out, and the
// error names the command to be corrected.
TEST(PageSide, RefusesAnOptionalArgumentBeforeARequiredOne) {
  const CommandDeclarations commands = {
      {.name = "web_app_place",
       .args = {{.key = "bounds", .type = ArgType::optional_bounds}, {.key = "id", .type = ArgType::string}},
       .granted_to = GrantedTo::server_pages,
       .run = platform::LoopCommand()}};
  auto parts = generated_parts(commands);
  ASSERT_FALSE(parts);
  EXPECT_NE(parts.error_text().find("web_app_place"), std::string::npos) << parts.error_text();
}

// Each underscore goes and the letter after it becomes a capital: sign_in_in_browser gives
// signInInBrowser. A name without underscores is unchanged.
TEST(PageSide, FunctionNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"choose_server", "chooseServer"},
      {"sign_in_in_browser", "signInInBrowser"},
      {"web_apps_kept", "webAppsKept"},
      {"open_url", "openUrl"},
      {"x", "x"},
  };
  for (const auto& [command, function] : cases) EXPECT_EQ(function_name(command), function) << command;
}

TEST(PageSide, ReplacesOnlyTheLinesBetweenTheMarkers) {
  // Words after the marker on its line show that a marker is recognised by the start of the line,
  // not by the whole line.
  const std::string begin = std::string(k_begin_marker) + ": old words\n";
  const std::string end = std::string(k_end_marker) + "\n";
  const std::string file = "// head\n" + begin + "old line\n" + end + "tail\n";
  // The new part brings its own begin line, which replaces the old one, while the end line is kept
  // from the file. A part without a begin line would leave the file without that marker for the
  // next run.
  auto replaced = with_generated_part(file, begin + "new line\n");
  ASSERT_TRUE(replaced) << replaced.error_text();
  EXPECT_EQ(*replaced, "// head\n" + begin + "new line\n" + end + "tail\n");
  // Written twice, the same file.
  EXPECT_EQ(*with_generated_part(*replaced, begin + "new line\n"), *replaced);

  // The third row has an end marker, but ahead of the begin marker, where it does not count. The
  // last one has its begin marker indented by two spaces, so no line starts with it. Doubled
  // markers are refused, since it would be unclear which lines to replace.
  const std::pair<std::string, std::string> broken[] = {
      {"no markers\n", "no line starting with"},
      {begin + "x\n", "no line starting with \"" + std::string(k_end_marker)},
      {end + begin + "x\n", "no line starting with \"" + std::string(k_end_marker)},
      {begin + end + begin + end, "more than one"},
      {begin + end + end, "more than one"},
      {"  " + begin + end, "no line starting with"},
  };
  for (const auto& [text, error] : broken) {
    auto result = with_generated_part(text, "part\n");
    ASSERT_FALSE(result) << text;
    EXPECT_NE(result.error_text().find(error), std::string::npos) << text << ": " << result.error_text();
  }
}

// The same invoke call counts only outside the markers: between them it leaves open_document
// reported, after the end marker it clears it. The text never mentions choose_server or
// web_app_place, and they are not reported either, because their functions are generated. The same
// goes for set_server, which is not for server pages.
TEST(PageSide, AServerPagesRawBodyCommandNeedsItsFunctionByHand) {
  const std::string generated = std::string(k_begin_marker) + "\n" +
                                "export function x() { return qen.invoke('open_document', {}); }\n" +
                                std::string(k_end_marker) + "\n";
  EXPECT_EQ(commands_missing_from_kit(shapes(), generated), std::vector<std::string>{"open_document"});
  EXPECT_EQ(commands_missing_from_kit(shapes(), generated + "qen.invoke('open_document', bytes)\n"),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace qen::page_side
