// Printing: the reader's key and a page's window.print(), both offering a file named after the
// page in the user's documents folder.

#include <filesystem>

#include "base/report.hpp"
#include "platform_gtk/gtk_toolkit.hpp"

namespace qen::platform::gtk {

// Printing to a file offers the user's documents folder (else the home folder) and the page's
// title, not GTK's default of output.pdf in whatever folder the program was started from.
void GtkToolkit::offer_print_file(WebKitWebView* web_view, WebKitPrintOperation* operation) {
  GPtr<GtkPrintSettings> settings = adopt(gtk_print_settings_new());
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  const std::string folder = documents && *documents ? documents : g_get_home_dir();
  std::string name = take_string(g_strdup(webkit_web_view_get_title(web_view)));
  // A title is the page's to choose: it names a file in that folder and nothing else.
  for (char& c : name) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "page";
  // GTK 3's file printer reads only the whole address of the file.
  const std::string file = (std::filesystem::path(folder) / (name + ".pdf")).string();
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI,
                         take_string(g_filename_to_uri(file.c_str(), nullptr, nullptr)).c_str());
  webkit_print_operation_set_print_settings(operation, settings.get());
}

void GtkToolkit::print(View& view) {
  GPtr<WebKitPrintOperation> operation = adopt(webkit_print_operation_new(WEBKIT_WEB_VIEW(view.widget)));
  g_signal_connect(operation.get(), "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     report_problem(std::string("printing failed: ") + (error ? error->message : ""));
                   }),
                   nullptr);
  offer_print_file(WEBKIT_WEB_VIEW(view.widget), operation.get());
  GtkWidget* toplevel = gtk_widget_get_toplevel(view.widget);
  // Runs the dialog to its end; the engine keeps the operation while the pages are printed.
  webkit_print_operation_run_dialog(operation.get(),
                                    GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
}
}  // namespace qen::platform::gtk
