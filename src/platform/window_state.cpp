#include "platform/window_state.hpp"

#include <cstdint>
#include <optional>

#include "base/files.hpp"
#include "base/json.hpp"

namespace qen::platform {
namespace {

// Wider than any desktop yet small enough that a damaged file cannot ask for an absurd window.
constexpr std::int64_t k_max_extent = 100000;

std::optional<int> read_int(const Json& object, const char* name, std::int64_t min, std::int64_t max) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(max))
    return std::nullopt;
  const auto value = it->get<std::int64_t>();
  if (value < min || value > max) return std::nullopt;
  return static_cast<int>(value);
}

std::optional<bool> read_bool(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<WindowState> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  WindowState state;
  auto width = read_int(entry, "width", 1, k_max_extent);
  auto height = read_int(entry, "height", 1, k_max_extent);
  auto maximized = read_bool(entry, "maximized");
  auto visible = read_bool(entry, "visible");
  auto decorated = read_bool(entry, "decorated");
  auto fullscreen = read_bool(entry, "fullscreen");
  if (!width || !height || !maximized || !visible || !decorated || !fullscreen) return std::nullopt;
  state.width = *width;
  state.height = *height;
  state.maximized = *maximized;
  state.visible = *visible;
  state.decorated = *decorated;
  state.fullscreen = *fullscreen;
  const bool has_x = entry.contains("x"), has_y = entry.contains("y");
  if (has_x || has_y) {
    auto x = read_int(entry, "x", -k_max_extent, k_max_extent);
    auto y = read_int(entry, "y", -k_max_extent, k_max_extent);
    if (!x || !y) return std::nullopt;
    state.x = *x;
    state.y = *y;
    state.has_position = true;
  }
  return state;
}

Json write_entry(const WindowState& state) {
  Json entry = Json::object();
  if (state.has_position) {
    entry["x"] = state.x;
    entry["y"] = state.y;
  }
  entry["width"] = state.width;
  entry["height"] = state.height;
  entry["maximized"] = state.maximized;
  entry["visible"] = state.visible;
  entry["decorated"] = state.decorated;
  entry["fullscreen"] = state.fullscreen;
  return entry;
}

}  // namespace

void take_snapshot(WindowState& state, const WindowSnapshot& snapshot) {
  state.visible = snapshot.visible;
  state.decorated = snapshot.decorated;
  if (!snapshot.on_screen) {
    // Not shown yet (or any more): the size it will be shown at, unless a better one is known.
    if (state.width <= 0 || state.height <= 0) {
      state.width = snapshot.width;
      state.height = snapshot.height;
    }
    return;
  }
  // Full screen entered during a run is the reader's passing view of a page: the state kept is
  // the one from before it. A window that was restored full screen stays so.
  if (snapshot.fullscreen && !state.fullscreen) return;
  state.maximized = snapshot.maximized;
  state.fullscreen = snapshot.fullscreen;
  if (snapshot.maximized || snapshot.fullscreen || snapshot.tiled || snapshot.minimized) return;
  state.width = snapshot.width;
  state.height = snapshot.height;
  state.has_position = snapshot.has_position;
  state.x = snapshot.has_position ? snapshot.x : 0;
  state.y = snapshot.has_position ? snapshot.y : 0;
}

std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file) {
  std::map<std::string, WindowState> states;
  auto text = files::read_whole_file(file);
  if (!text.ok()) return states;
  const Json document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return states;
  for (const auto& [label, entry] : document.items()) {
    if (auto state = read_entry(entry)) states[label] = *state;
  }
  return states;
}

Status save_window_states(const std::filesystem::path& file,
                          const std::map<std::string, WindowState>& states) {
  Json document = Json::object();
  for (const auto& [label, state] : states) document[label] = write_entry(state);
  std::string text;
  try {
    // Labels are the program's own, but a label that is not UTF-8 must fail here, not throw.
    text = document.dump(2) + "\n";
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (!file.parent_path().empty()) {
    QEN_TRY(files::create_directories(file.parent_path()));
  }
  return files::write_file_atomic(file, text);
}

}  // namespace qen::platform
