/*
 * Checks how the web engine's rendering path is chosen from facts about the display. The tests
 * fill a DisplayFacts by hand and probe no hardware, so each combination runs on any machine. The
 * user's environment variables come first, then the render node, then the name of the GL renderer.
 * Beside the choice itself, the tests check whether that name matters at all, which tells a caller
 * if probing for it is worthwhile, and the reason given for the choice.
 */
#include "platform/rendering_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qen::platform {
namespace {

constexpr auto k_default = RenderingPath::engine_default;
constexpr auto k_off = RenderingPath::dmabuf_renderer_off;

const std::string k_llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
const std::string k_intel = "Mesa Intel(R) UHD Graphics 620 (KBL GT2)";

using Text = std::optional<std::string>;
// Unset is not the same as empty: a variable set to "" still counts as the user's choice.
const Text k_unset;

// Whatever is left out stays unset. The driver's name is no parameter; the test that needs it sets
// it afterwards.
DisplayFacts facts(bool render_node, Text renderer = k_unset, Text dmabuf = k_unset,
                   Text compositing = k_unset, Text software = k_unset) {
  DisplayFacts f;
  f.render_node = render_node;
  f.gl_renderer = std::move(renderer);
  f.disable_dmabuf_renderer = std::move(dmabuf);
  f.disable_compositing_mode = std::move(compositing);
  f.libgl_always_software = std::move(software);
  return f;
}

std::string describe(const DisplayFacts& f) {
  auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("unset"); };
  return std::string("render node ") + (f.render_node ? "yes" : "no") + ", renderer " + opt(f.gl_renderer) +
         ", WEBKIT_DISABLE_DMABUF_RENDERER " + opt(f.disable_dmabuf_renderer) +
         ", WEBKIT_DISABLE_COMPOSITING_MODE " + opt(f.disable_compositing_mode) + ", LIBGL_ALWAYS_SOFTWARE " +
         opt(f.libgl_always_software);
}

TEST(RenderingPath, ChoosesByDisplayAndLeavesTheUsersChoiceAlone) {
  struct Case {
    DisplayFacts facts;
    RenderingPath path;
    // False where the name could not change the outcome: without a render node, or once the user
    // has set one of the variables.
    bool renderer_decides;
  };
  // The AMD name contains "LLVM" and is still hardware, so that word alone must not count as
  // software. The virgl case is a virtual GPU backed by a real one.
  const std::vector<Case> cases = {
      // No hardware renderer: the DMA-BUF renderer goes off.
      {facts(false), k_off, false},
      {facts(false, k_llvmpipe), k_off, false},
      {facts(true, k_llvmpipe), k_off, true},
      {facts(true, "softpipe"), k_off, true},
      {facts(true, "Software Rasterizer"), k_off, true},
      {facts(true, "Google SwiftShader"), k_off, true},
      // A GPU, or a render node whose renderer could not be probed: the engine's default.
      {facts(true, k_intel), k_default, true},
      {facts(true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)"), k_default, true},
      {facts(true, "virgl (Mesa Intel(R) Xe Graphics (TGL GT2))"), k_default, true},
      {facts(true), k_default, true},
      // Any of the user's variables, whatever its value, wins over the display.
      {facts(false, k_unset, "0"), k_default, false},
      {facts(false, k_unset, "1"), k_default, false},
      {facts(false, k_unset, ""), k_default, false},
      {facts(false, k_unset, k_unset, "1"), k_default, false},
      {facts(true, k_llvmpipe, k_unset, "0"), k_default, false},
      {facts(true, k_llvmpipe, k_unset, k_unset, "1"), k_default, false},
      {facts(false, k_unset, k_unset, k_unset, "0"), k_default, false},
      {facts(true, k_intel, "1"), k_default, false},
  };
  for (const auto& c : cases) {
    const RenderingDecision decision = choose_rendering_path(c.facts);
    EXPECT_EQ(decision.path, c.path) << describe(c.facts) << " -> " << decision.reason;
    EXPECT_FALSE(decision.reason.empty()) << describe(c.facts);
    EXPECT_EQ(renderer_decides(c.facts), c.renderer_decides) << describe(c.facts);
  }
}

TEST(RenderingPath, ProbesTheRendererOnlyWhereTheDriverLeavesItOpen) {
  struct Case {
    std::string driver;
    bool renderer_decides;
  };
  // The drivers of real GPUs settle the question by themselves. Virtual ones and an unknown driver
  // (the empty name) may have either kind of renderer behind them, so the name has to be probed.
  const std::vector<Case> cases = {
      {"i915", false},      {"amdgpu", false}, {"nouveau", false}, {"nvidia-drm", false},
      {"virtio_gpu", true}, {"vmwgfx", true},  {"vgem", true},     {"", true},
  };
  for (const auto& c : cases) {
    DisplayFacts f = facts(true);
    f.render_node_driver = c.driver;
    EXPECT_EQ(renderer_decides(f), c.renderer_decides) << c.driver;
    // Known hardware without a probed name keeps the engine's default.
    if (!c.renderer_decides) {
      EXPECT_EQ(choose_rendering_path(f).path, k_default) << c.driver;
    }
    // The same facts with one user variable added: even a driver that left the question open now
    // needs no probe.
    f.disable_compositing_mode = "1";
    EXPECT_FALSE(renderer_decides(f)) << c.driver;
  }
}

TEST(RenderingPath, NamesTheUsersVariableAndTheRendererInTheReason) {
  // The reason names the variable that decided, so the whole text is compared.
  EXPECT_EQ(choose_rendering_path(facts(true, k_unset, k_unset, k_unset, "1")).reason,
            "the user set LIBGL_ALWAYS_SOFTWARE");
  EXPECT_EQ(choose_rendering_path(facts(true, k_llvmpipe)).reason, "software GL renderer: " + k_llvmpipe);
}

TEST(RenderingPath, SoftwareRendererNames) {
  // A name counts wherever it stands in the string and in any case: "LLVMPIPE" matches as well as
  // "Mesa Software Rasterizer".
  for (const std::string name : {"llvmpipe (LLVM 15.0.6, 128 bits)", "LLVMPIPE", "softpipe", "swrast",
                                 "Mesa Software Rasterizer", "Google SwiftShader"}) {
    EXPECT_TRUE(is_software_renderer(name)) << name;
  }
  // An empty name is not taken for software, so a failed probe alone does not switch the renderer
  // off.
  for (const std::string name :
       {"", "Mesa Intel(R) HD Graphics 4000 (IVB GT2)", "NVIDIA GeForce RTX 3060/PCIe/SSE2",
        "AMD Radeon Graphics (renoir, LLVM 15.0.6)", "virgl", "SVGA3D; build: RELEASE"}) {
    EXPECT_FALSE(is_software_renderer(name)) << name;
  }
}

}  // namespace
}  // namespace qen::platform
