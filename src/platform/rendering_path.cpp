#include "platform/rendering_path.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/text.hpp"

namespace qen::platform {
namespace {

const char* user_variable(const DisplayFacts& facts) {
  if (facts.disable_dmabuf_renderer) return "WEBKIT_DISABLE_DMABUF_RENDERER";
  if (facts.disable_compositing_mode) return "WEBKIT_DISABLE_COMPOSITING_MODE";
  if (facts.libgl_always_software) return "LIBGL_ALWAYS_SOFTWARE";
  return nullptr;
}

}  // namespace

bool is_software_renderer(const std::string& gl_renderer) {
  // Mesa's software drivers name themselves in GL_RENDERER ("llvmpipe (LLVM 15.0.6, 256 bits)",
  // "softpipe", "Software Rasterizer" of classic swrast); SwiftShader is the other one seen on
  // Linux desktops.
  static constexpr std::array<std::string_view, 5> k_names = {"llvmpipe", "softpipe", "swrast",
                                                              "software rasterizer", "swiftshader"};
  const std::string name = text::ascii_lowercase(gl_renderer);
  return std::any_of(k_names.begin(), k_names.end(),
                     [&](std::string_view n) { return name.find(n) != std::string::npos; });
}

bool renderer_decides(const DisplayFacts& facts) {
  if (user_variable(facts) || !facts.render_node) return false;
  // Drivers of GPUs that always render in hardware. A virtual machine's driver (virtio_gpu,
  // vmwgfx) may or may not have 3D behind it, and vgem has none: only the GL renderer tells.
  static constexpr std::array<std::string_view, 14> k_gpu_drivers = {
      "i915",     "xe",   "amdgpu", "radeon",  "nouveau", "nvidia-drm", "nvidia",
      "panfrost", "lima", "msm",    "etnaviv", "vc4",     "v3d",        "asahi"};
  if (facts.render_node_driver && std::find(k_gpu_drivers.begin(), k_gpu_drivers.end(),
                                            *facts.render_node_driver) != k_gpu_drivers.end()) {
    return false;
  }
  return true;
}

RenderingDecision choose_rendering_path(const DisplayFacts& facts) {
  if (const char* variable = user_variable(facts)) {
    return {RenderingPath::engine_default, std::string("the user set ") + variable};
  }
  if (!facts.render_node) return {RenderingPath::dmabuf_renderer_off, "no DRM render node"};
  if (!facts.gl_renderer) return {RenderingPath::engine_default, "a render node, GL renderer unknown"};
  if (is_software_renderer(*facts.gl_renderer)) {
    return {RenderingPath::dmabuf_renderer_off, "software GL renderer: " + *facts.gl_renderer};
  }
  return {RenderingPath::engine_default, "hardware GL renderer: " + *facts.gl_renderer};
}

const char* rendering_path_name(RenderingPath path) {
  switch (path) {
    case RenderingPath::engine_default:
      return "the engine's default";
    case RenderingPath::dmabuf_renderer_off:
      return "DMA-BUF renderer off";
  }
  return "?";
}

}  // namespace qen::platform
