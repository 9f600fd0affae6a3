#pragma once
// How the command endpoint answers a call, whichever toolkit serves it. The body is what pages have
// always read: the reply's JSON value, or its error text as a JSON string. A failure's code goes
// beside it in a header of its own, so a page that reads only the text reads on unchanged.

#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "platform/command.hpp"
#include "platform/scheme.hpp"

namespace qen::platform {

inline constexpr std::string_view k_error_code_header = "x-qen-error-code";

SchemeResponse json_answer(int status, const Json& value);
// A failed call: `error`'s text as the body and its code in the header, which a cross-origin
// page's fetch may read only when the answer names it as exposed.
SchemeResponse error_answer(int status, const Error& error);
// A command's reply: 200 and its value, or 400 and its error.
SchemeResponse reply_answer(const CommandResult& result);

// The refusal of a call the caller has no right to: "not allowed: <command>".
Error refused_error(std::string_view command);
// The one error for a name that no command answers to: "command not found: <command>".
Error unknown_command_error(std::string_view command);

}  // namespace qen::platform
