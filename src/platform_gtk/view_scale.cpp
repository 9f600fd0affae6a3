// The scale of a page whose CSS pixels other views are placed in: logical pixels per CSS pixel.
//
// It is the page's zoom level times the text scale the engine applies as zoom (GNOME's large-text
// setting and GDK_DPI_SCALE reach it as a font DPI, which WebKitGTK turns into page zoom), so it
// is measured rather than computed: the view's logical width over the page's own width in CSS
// pixels, read in the bridge's world, where the page cannot replace innerWidth. It is measured
// again whenever an input can have changed (the zoom, the view's size, a new page, the font DPI),
// and the views placed in it are laid out again when it changes.

#include <cmath>

#include "platform_gtk/gtk_toolkit.hpp"
#include "platform_gtk/page_bridge.hpp"

namespace qen::platform::gtk {
namespace {

// What the toolkit keeps while a page is asked for its width.
struct ScaleMeasure {
  GtkToolkit* toolkit;
  std::string label;
  GtkWidget* widget;
  int width;  // the view's logical width when it was asked
};

// The font DPI is a setting of the whole display, whose change the engine hears of on the same
// signal: the view is laid out again, and measured on its allocation, after the engine has had the
// change.
void on_font_dpi(GObject*, GParamSpec*, gpointer widget) { gtk_widget_queue_resize(GTK_WIDGET(widget)); }

}  // namespace

void GtkToolkit::watch_css_scale(View& view) {
  if (!view.css_scale_watched) {
    view.css_scale_watched = true;
    g_signal_connect_swapped(view.widget, "notify::zoom-level", G_CALLBACK(on_css_scale_changed), &view);
    g_signal_connect_swapped(view.widget, "size-allocate", G_CALLBACK(on_css_scale_changed), &view);
    g_signal_connect(view.widget, "load-changed", G_CALLBACK(on_css_scale_load), &view);
    // Disconnected when the widget goes.
    g_signal_connect_object(gtk_settings_get_default(), "notify::gtk-xft-dpi", G_CALLBACK(on_font_dpi),
                            view.widget, static_cast<GConnectFlags>(0));
  }
  measure_css_scale(view);
}

void GtkToolkit::on_css_scale_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) on_css_scale_changed(data);
}

void GtkToolkit::on_css_scale_changed(gpointer data) {
  auto& view = *static_cast<View*>(data);
  view.toolkit->measure_css_scale(view);
}

void GtkToolkit::measure_css_scale(View& view) {
  const int width = gtk_widget_get_allocated_width(view.widget);
  auto* measure = new ScaleMeasure{this, view.label, view.widget, width};
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view.widget), "innerWidth", -1, k_bridge_world, nullptr,
                                      nullptr, on_css_scale_measured, measure);
}

void GtkToolkit::on_css_scale_measured(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScaleMeasure> measure(static_cast<ScaleMeasure*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  double css_width = 0;
  if (value) {
    if (jsc_value_is_number(value)) css_width = jsc_value_to_double(value);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  // The view may have closed meanwhile, or a page without a width (none yet) answered.
  auto it = measure->toolkit->views_.find(measure->label);
  if (it == measure->toolkit->views_.end() || it->second->widget != measure->widget) return;
  if (!(css_width >= 1) || measure->width <= 1) return;
  View& view = *it->second;
  const double scale = measure->width / css_width;
  if (std::abs(scale - view.css_scale) < 1e-6) return;
  view.css_scale = scale;
  for (auto& [label, placed] : measure->toolkit->views_) {
    if (placed->bounds_in == view.label) gtk_widget_queue_resize(placed->widget);
  }
}

double GtkToolkit::css_scale_of(const std::string& view_label) const {
  auto it = views_.find(view_label);
  if (it == views_.end()) return 1.0;
  if (it->second->css_scale > 0) return it->second->css_scale;
  // Until the page has answered: its zoom, the one part known here.
  return webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(it->second->widget));
}

}  // namespace qen::platform::gtk
