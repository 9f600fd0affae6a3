#include "platform/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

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

Error system_error(int code) { return fail(std::strerror(code)); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closing reports write-back errors of some file systems, so the result matters.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A temporary file in the target's folder, flushed to disk and renamed over the target: a crash
// leaves either the old file or the new one, never a torn one.
Status write_file_atomic(const std::filesystem::path& file, std::string_view content) {
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return system_error(errno);
  auto abandon = [&](int code) -> Status {
    ::unlink(temp.c_str());
    return system_error(code);
  };
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t written = ::write(fd.get(), data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.close() != 0) return abandon(errno);
  if (::rename(temp.c_str(), file.c_str()) != 0) return abandon(errno);
  // The rename itself lives in the folder; without this a power loss may forget it.
  FileDescriptor folder(::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                               O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return {};
}

}  // namespace

std::map<std::string, WindowState> load_window_states(const std::filesystem::path& file) {
  std::map<std::string, WindowState> states;
  std::ifstream in(file, std::ios::binary);
  if (!in) return states;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return states;
  const Json document = Json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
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
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return fail(error.message());
  }
  return write_file_atomic(file, text);
}

}  // namespace qen::platform
