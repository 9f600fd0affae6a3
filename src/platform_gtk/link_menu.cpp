// A view's context menu for links: the reader's own items instead of the engine's that would
// load the link in the view whatever its site.

#include "platform/reader_texts.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {

namespace {

// The engine's items that the reader's replace: "Open Link" loads the link in the view whatever its
// site (a plain navigation of the view, with no click the page saw), the "in New Window" ones go
// down the new-window path under a label that promises a window, and "Copy Link Location" comes
// back under the reader's own label.
bool is_replaced(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      return true;
    default:
      return false;
  }
}

// What the menu's "Open Link in Browser" needs when the user picks it, if its view is still there.
struct LinkOutside {
  GtkToolkit* toolkit;
  std::string label;
  GtkWidget* widget;
  std::string url;
};

// Separators left at either end or doubled once items are gone.
void tidy_separators(WebKitContextMenu* menu) {
  bool after_item = false;
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && !after_item) {
      webkit_context_menu_remove(menu, item);
    } else {
      after_item = !separator;
    }
  }
  g_list_free(items);
  if (WebKitContextMenuItem* last = webkit_context_menu_last(menu);
      last && webkit_context_menu_item_is_separator(last))
    webkit_context_menu_remove(menu, last);
}

}  // namespace

// A link's menu says where the link goes and never loads another site in the view: the engine's
// items that open a target are replaced by the reader's, which the view's policy chooses.
gboolean GtkToolkit::on_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu, GdkEvent*,
                                     WebKitHitTestResult* hit, gpointer data) {
  auto* view = static_cast<View*>(data);
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (is_replaced(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  tidy_separators(menu);
  const char* link =
      webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
  if (!link || !*link) return FALSE;
  const char* shown = webkit_web_view_get_uri(web_view);
  const LinkMenuOffer offer = view->link_menu.offer(LinkClick{link, shown ? shown : ""});
  const ReaderTexts& texts = reader_texts(view->toolkit->languages_);
  std::vector<WebKitContextMenuItem*> added;
  if (offer.open_in_view)
    added.push_back(webkit_context_menu_item_new_from_stock_action_with_label(
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, texts.open_link.c_str()));
  if (offer.open_outside) {
    GSimpleAction* action = g_simple_action_new("open-link-outside", nullptr);
    g_signal_connect_data(
        action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer user) {
          auto* target = static_cast<LinkOutside*>(user);
          auto found = target->toolkit->views_.find(target->label);
          if (found == target->toolkit->views_.end() || found->second->widget != target->widget) return;
          // The policy may close the view: it runs from a copy.
          LinkMenuPolicy policy = found->second->link_menu;
          if (policy) policy.open_outside(target->url);
        }),
        new LinkOutside{view->toolkit, view->label, view->widget, link},
        [](gpointer user, GClosure*) { delete static_cast<LinkOutside*>(user); },
        static_cast<GConnectFlags>(0));
    const std::string& label = offer.mail ? texts.open_link_in_mail : texts.open_link_in_browser;
    added.push_back(webkit_context_menu_item_new_from_gaction(G_ACTION(action), label.c_str(), nullptr));
    g_object_unref(action);
  }
  added.push_back(webkit_context_menu_item_new_from_stock_action_with_label(
      WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, texts.copy_link.c_str()));
  if (webkit_context_menu_get_n_items(menu) > 0)
    webkit_context_menu_prepend(menu, webkit_context_menu_item_new_separator());
  for (auto it = added.rbegin(); it != added.rend(); ++it) webkit_context_menu_prepend(menu, *it);
  return FALSE;
}

}  // namespace qen::platform::gtk
