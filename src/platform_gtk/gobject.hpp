#pragma once
// Owning pointers for the C objects of GLib, GTK and WebKit.

#include <glib-object.h>

#include <memory>
#include <string>

namespace qen::platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
// Holds one reference to a GObject; adopt() takes over a reference the caller was given.
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GPtr<T> adopt(T* object) {
  return GPtr<T>(object);
}
template <typename T>
GPtr<T> retain(T* object) {
  if (object) g_object_ref(object);
  return GPtr<T>(object);
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

inline std::string take_string(gchar* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

}  // namespace qen::platform::gtk
