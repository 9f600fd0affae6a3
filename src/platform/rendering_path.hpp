#pragma once

#include <optional>
#include <string>

namespace qen::platform {

// What the display offers and what the user asked for, as the engine would see it before it
// starts a web process.
struct DisplayFacts {
  // A DRM render node (/dev/dri/renderD*) exists.
  bool render_node = false;
  // The kernel driver behind the first usable render node ("i915", "virtio_gpu"), when known.
  std::optional<std::string> render_node_driver;
  // The GL renderer the engine would draw with (GL_RENDERER), when it was probed.
  std::optional<std::string> gl_renderer;
  // The user's own settings, each present when the variable is set, whatever its value.
  std::optional<std::string> disable_dmabuf_renderer;   // WEBKIT_DISABLE_DMABUF_RENDERER
  std::optional<std::string> disable_compositing_mode;  // WEBKIT_DISABLE_COMPOSITING_MODE
  std::optional<std::string> libgl_always_software;     // LIBGL_ALWAYS_SOFTWARE
};

enum class RenderingPath {
  // The engine's default: its DMA-BUF renderer, accelerated wherever the GL stack is.
  engine_default,
  // The engine's DMA-BUF renderer off (WEBKIT_DISABLE_DMABUF_RENDERER=1 for every web process).
  dmabuf_renderer_off,
};

struct RenderingDecision {
  RenderingPath path = RenderingPath::engine_default;
  // Why, in a few words, for the start-up diagnostic.
  std::string reason;
};

// The rendering path for the main view and the web-app views. Any of the user's variables keeps
// the engine's default untouched, so their choice wins; without them, the DMA-BUF renderer goes
// off where no hardware renderer exists (no render node, or a software GL renderer), and a GPU
// keeps the engine's default, as does a render node whose renderer is unknown.
RenderingDecision choose_rendering_path(const DisplayFacts& facts);

// Whether the GL renderer's name can change the decision, so that probing it (some 40 ms: a GL
// driver loaded and a context made) is worth its cost: not where the user chose, where no render
// node exists, or where the render node's kernel driver is one that only real GPUs have.
bool renderer_decides(const DisplayFacts& facts);

// Whether a GL renderer name is one of the software rasterizers (llvmpipe, softpipe, swrast, ...).
bool is_software_renderer(const std::string& gl_renderer);

// The path's name as the diagnostic and the README write it.
const char* rendering_path_name(RenderingPath path);

}  // namespace qen::platform
