#pragma once
// The page side of the command declarations: the parts of the page-side API's files that follow
// from them (each command's name, argument keys and types, who may call it, raw body or not). Each
// part sits between two marker lines of a hand-written file, so that what only a person can say
// (reply types, what a command does, its error texts, the kit's events and documents) stays there.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/command_declaration.hpp"

namespace qen::page_side {

inline constexpr std::string_view k_begin_marker = "// BEGIN GENERATED PART";
inline constexpr std::string_view k_end_marker = "// END GENERATED PART";
inline constexpr std::string_view k_generate_command = "make generate-page-side";

struct GeneratedPart {
  std::string file;  // relative to the source tree
  std::string text;  // the lines between the markers
};

// The page-side API's declarations, the developer kit's functions and their declarations; an error
// names a command whose shape the kit cannot take.
Result<std::vector<GeneratedPart>> generated_parts(const platform::CommandDeclarations& commands);

// `file_text` with the lines between its markers replaced by `part`; an error when the file has not
// exactly one begin marker followed by one end marker.
Result<std::string> with_generated_part(std::string_view file_text, std::string_view part);

// The current server's commands that the kit gets no generated function for (a raw body's) and
// whose name no `qen.invoke('<name>'` outside the generated part of `kit_text` calls.
std::vector<std::string> commands_missing_from_kit(const platform::CommandDeclarations& commands,
                                                   std::string_view kit_text);

// The kit's function for a command: "web_app_place" is webAppPlace.
std::string function_name(std::string_view command);

}  // namespace qen::page_side
