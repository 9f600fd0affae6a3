#include "platform/zoom.hpp"

#include <array>
#include <cmath>

#include "base/files.hpp"
#include "base/json.hpp"

namespace qen::platform {
namespace {

// The steps a browser offers; a level read from the file must be one of them (within rounding),
// so a hand-edited 40 cannot make the window unreadable.
constexpr std::array<double, 13> k_steps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
constexpr double k_same = 0.001;

}  // namespace

double zoom_in(double level) {
  for (double step : k_steps) {
    if (step > level + k_same) return step;
  }
  return k_steps.back();
}

double zoom_out(double level) {
  for (auto it = k_steps.rbegin(); it != k_steps.rend(); ++it) {
    if (*it < level - k_same) return *it;
  }
  return k_steps.front();
}

double load_zoom(const std::filesystem::path& file) {
  auto text = files::read_whole_file(file);
  if (!text) return k_default_zoom;
  auto value = json::parse_strict(*text);
  if (!value || !value->is_object()) return k_default_zoom;
  auto it = value->find("zoom");
  if (it == value->end() || !it->is_number()) return k_default_zoom;
  const double level = it->get<double>();
  for (double step : k_steps) {
    if (std::fabs(step - level) < k_same) return step;
  }
  return k_default_zoom;
}

Status save_zoom(const std::filesystem::path& file, double level) {
  QEN_TRY(files::create_directories(file.parent_path()));
  Json record = Json::object();
  record["zoom"] = level;
  return files::write_file_atomic(file, json::write_compact(record));
}

}  // namespace qen::platform
