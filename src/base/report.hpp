#pragma once
// The program's one way of telling its user of a problem on the error output.

#include <string_view>

namespace qen {

// Writes "qen: <text>\n".
void report_problem(std::string_view text);
// Writes "<line>\n", for a line whose form is fixed elsewhere (a usage error in the form of the
// system's own programs, the end of a failed start).
void report_line(std::string_view line);

}  // namespace qen
