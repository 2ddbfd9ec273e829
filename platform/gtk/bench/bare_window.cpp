// The anchor of the window benchmarks: a bare WebKitGTK window that shows the same page from the
// same kind of custom scheme, with no bridge, no policy, no single instance and no embedded table
// (it reads the page's files from a folder). Prints the page's "velmari-test:painted:" title.
//   bare-window <folder>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string folder;

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::ifstream in(folder + path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string body = s.str();
  std::string type = path.ends_with(".js") ? "text/javascript" : path.ends_with(".css") ? "text/css" : "text/html";
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), type.c_str());
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  folder = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "app");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer) {
                     const char* t = webkit_web_view_get_title(v);
                     if (t && std::string(t).rfind("velmari-test:", 0) == 0) {
                       std::printf("%s\n", t);
                       std::fflush(stdout);
                     }
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html?paint-only");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
