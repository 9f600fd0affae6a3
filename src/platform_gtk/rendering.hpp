#pragma once

#include "platform/rendering_path.hpp"

namespace qen::platform::gtk {

// Reads what the display offers and what the user set, chooses the rendering path and applies it
// to the process's environment, which every web process the engine spawns inherits. Must run
// before the engine starts its first web process and before any other thread exists (it may set
// an environment variable). With QEN_DEBUG_RENDERING set, says on stderr which path it took.
RenderingDecision apply_rendering_path();

}  // namespace qen::platform::gtk
