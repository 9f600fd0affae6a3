// The yardstick for QEN's start-up, memory, painting and command round trip: one GTK window
// holding one WebKitWebView on the engine's default context, and nothing else.
//
//   qen-bench-minimal [options] <url>   the window on <url>
//     --scheme               the private scheme "bench" answering every request with the
//                            constant JSON text "null" from memory
//     --acceleration never   the view's hardware-acceleration policy set to never (an
//                            alternative rendering path; the default keeps the engine's policy)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char k_answer[] = "null";

void answer_bench(WebKitURISchemeRequest* request, gpointer) {
  // A fetch that sets its own content type is preflighted: allow it as a bridge would.
  const bool preflight = g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "OPTIONS") == 0;
  const gsize length = preflight ? 0 : sizeof k_answer - 1;
  GInputStream* stream = g_memory_input_stream_new_from_data(k_answer, static_cast<gssize>(length), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page lives on an http origin, so its fetch is a cross-origin request.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  if (preflight) {
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
    SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
    const char* wanted =
        asked ? soup_message_headers_get_one(asked, "Access-Control-Request-Headers") : nullptr;
    if (wanted) soup_message_headers_append(headers, "Access-Control-Allow-Headers", wanted);
    soup_message_headers_append(headers, "Access-Control-Max-Age", "600");
  } else {
    webkit_uri_scheme_response_set_content_type(response, "application/json");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  bool scheme = false;
  bool never_accelerate = false;
  const char* url = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scheme") == 0) {
      scheme = true;
    } else if (std::strcmp(argv[i], "--acceleration") == 0 && i + 1 < argc &&
               std::strcmp(argv[i + 1], "never") == 0) {
      never_accelerate = true;
      ++i;
    } else if (!url && argv[i][0] != '-') {
      url = argv[i];
    } else {
      url = nullptr;
      break;
    }
  }
  if (!url) {
    std::fprintf(stderr, "usage: %s [--scheme] [--acceleration never] <url>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  if (scheme) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", answer_bench, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
  gtk_window_set_title(GTK_WINDOW(window), "minimal");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  if (never_accelerate) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
