// qen-page-side: writes, or checks, the parts of the page-side API's files that follow from the
// command declarations the dispatcher holds (the shell's own, collected without a window).
//   qen-page-side write <source tree>
//   qen-page-side check <source tree>   (exit status 1 when a file differs, naming the command to run)

#include <filesystem>
#include <iostream>
#include <string_view>

#include "base/files.hpp"
#include "page_side.hpp"
#include "shell/shell.hpp"

namespace {

int usage() {
  std::cerr << "usage: qen-page-side write|check <source tree>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string_view mode = argv[1];
  if (mode != "write" && mode != "check") return usage();
  const bool write = mode == "write";
  const std::filesystem::path tree = qen::files::path_from_utf8(argv[2]);

  const qen::shell::Shell shell;
  const auto& commands = shell.dispatcher().commands();
  auto parts = qen::page_side::generated_parts(commands);
  if (!parts) {
    std::cerr << "qen-page-side: " << parts.error_text() << "\n";
    return 1;
  }

  int status = 0;
  for (const auto& part : *parts) {
    const auto path = tree / qen::files::path_from_utf8(part.file);
    auto text = qen::files::read_whole_file(path);
    if (!text) {
      std::cerr << part.file << ": " << text.error_text() << "\n";
      return 1;
    }
    auto updated = qen::page_side::with_generated_part(*text, part.text);
    if (!updated) {
      std::cerr << part.file << ": " << updated.error_text() << "\n";
      return 1;
    }
    if (part.file == "js/qen.mjs") {
      for (const auto& name : qen::page_side::commands_missing_from_kit(commands, *updated)) {
        std::cerr << part.file << ": no function of the kit calls the server pages' command " << name
                  << " (a raw body's function is written by hand)\n";
        status = 1;
      }
    }
    if (*updated == *text) continue;
    if (!write) {
      std::cerr << part.file << ": the generated part differs from the command declarations; run `"
                << qen::page_side::k_generate_command << "`\n";
      status = 1;
      continue;
    }
    if (auto written = qen::files::write_file_atomic(path, *updated); !written) {
      std::cerr << part.file << ": " << written.error_text() << "\n";
      return 1;
    }
    std::cout << "wrote " << part.file << "\n";
  }
  return status;
}
