#pragma once

#include <string>

namespace qen::platform {

// A view's place in logical pixels, relative to the top-left corner of its window's content area.
struct Bounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

enum class MessageKind { info, warning, error };

}  // namespace qen::platform
