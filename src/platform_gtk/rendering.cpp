#include "platform_gtk/rendering.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

#include "base/report.hpp"

namespace qen::platform::gtk {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = g_getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The first render node the engine could open, and its kernel driver's name when sysfs tells.
// One it cannot open counts as none: the engine would fall back to software too.
void read_render_node(DisplayFacts& facts) {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return;
  while (const char* name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, "renderD")) continue;
    std::string path = std::string("/dev/dri/") + name;
    if (access(path.c_str(), R_OK | W_OK) != 0) continue;
    facts.render_node = true;
    std::string link = std::string("/sys/class/drm/") + name + "/device/driver";
    if (gchar* target = g_file_read_link(link.c_str(), nullptr)) {
      gchar* driver = g_path_get_basename(target);
      facts.render_node_driver = driver;
      g_free(driver);
      g_free(target);
    }
    break;
  }
  g_dir_close(dir);
}

bool has_extension(const char* list, const char* name) {
  if (!list) return false;
  const size_t length = std::strlen(name);
  for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
    const bool starts = at == list || at[-1] == ' ';
    const bool ends = at[length] == '\0' || at[length] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// GL_RENDERER of a context on Mesa's surfaceless platform, which picks the first render node
// with a working driver and otherwise its software rasterizer, as the engine's web process does.
// A virtual machine's render node often has no 3D driver behind it: only the context tells.
// Returns nothing where the platform, a context or the name is unavailable.
std::optional<std::string> probe_gl_renderer() {
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!has_extension(client, "EGL_MESA_platform_surfaceless")) return std::nullopt;
  auto get_display =
      reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  if (!get_display) return std::nullopt;
  EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> renderer;
  const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
  if (has_extension(extensions, "EGL_KHR_surfaceless_context") &&
      has_extension(extensions, "EGL_KHR_no_config_context") && eglBindAPI(EGL_OPENGL_ES_API)) {
    const EGLint attributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context != EGL_NO_CONTEXT) {
      if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        // GL_RENDERER; looked up through EGL so that the program needs no GL library of its own.
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int k_gl_renderer = 0x1F01;
        auto get_string = reinterpret_cast<GetString>(eglGetProcAddress("glGetString"));
        const unsigned char* name = get_string ? get_string(k_gl_renderer) : nullptr;
        if (name && *name) renderer = reinterpret_cast<const char*>(name);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      }
      eglDestroyContext(display, context);
    }
  }
  eglTerminate(display);
  eglReleaseThread();
  return renderer;
}

}  // namespace

RenderingDecision apply_rendering_path() {
  DisplayFacts facts;
  read_render_node(facts);
  facts.disable_dmabuf_renderer = variable("WEBKIT_DISABLE_DMABUF_RENDERER");
  facts.disable_compositing_mode = variable("WEBKIT_DISABLE_COMPOSITING_MODE");
  facts.libgl_always_software = variable("LIBGL_ALWAYS_SOFTWARE");
  if (renderer_decides(facts)) facts.gl_renderer = probe_gl_renderer();

  RenderingDecision decision = choose_rendering_path(facts);
  if (decision.path == RenderingPath::dmabuf_renderer_off) {
    // The engine reads it in the UI process when it makes its first view and again in every web
    // process, which inherits it; the user's own value was checked for above and never replaced.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  }
  const char* debug = g_getenv("QEN_DEBUG_RENDERING");
  if (debug && *debug) {
    report_problem(std::string("rendering path: ") + rendering_path_name(decision.path) + " (" +
                   decision.reason + ")");
  }
  return decision;
}

}  // namespace qen::platform::gtk
