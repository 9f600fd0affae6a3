#pragma once

#include <string>

namespace qen::platform {

// A view's place relative to the top-left corner of its window's content area: in logical pixels,
// or in the CSS pixels of the page that placed it (ViewOptions::bounds_in).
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
