#pragma once
// Whether the browser-engine runtime the views need (Microsoft Edge WebView2) is installed, and
// what the program tells a user whose machine lacks it.

#include <optional>
#include <string>
#include <vector>

namespace qen::platform::win32 {

// The installed runtime's version ("120.0.2210.91"), or none. Read where its installers register
// it, for the machine (both registry views) and for the user; a version of "0.0.0.0" is what an
// uninstall leaves behind.
std::optional<std::string> installed_engine_version();

struct MissingEngineText {
  std::string title;
  std::string text;
};
// The message box's title and text for a machine without the runtime: German when the user's
// first language is, English otherwise.
MissingEngineText missing_engine_text(const std::vector<std::string>& languages);

// The same text stands in the main window in place of the pages until the views' engine is built
// into the program.
std::string engine_notice_text(const std::vector<std::string>& languages);

}  // namespace qen::platform::win32
