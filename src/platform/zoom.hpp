#pragma once
// The reader's zoom: its steps and its file. No toolkit here, so both are tested without a display.

#include <filesystem>

#include "base/result.hpp"

namespace qen::platform {

inline constexpr double k_default_zoom = 1.0;

// The next step up or down from `level` (a level between steps goes to the neighbouring step in
// that direction); the end steps stay where they are.
double zoom_in(double level);
double zoom_out(double level);

// The level kept in `file` ({"zoom":1.25}); a missing or damaged file, or a level outside the
// steps, reads as the default.
double load_zoom(const std::filesystem::path& file);
// Writes it atomically, creating the file's folder when it is missing.
Status save_zoom(const std::filesystem::path& file, double level);

}  // namespace qen::platform
