// The velmari window: one GTK window hosting a WebKit view. Closing the window ends the main
// loop and the process.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kPlaceholderPage =
    "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>velmari</title>"
    "<body style=\"font-family:sans-serif;display:grid;place-items:center;height:100vh;margin:0\">"
    "<h1>velmari</h1></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velmari");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPlaceholderPage, "about:blank");
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
