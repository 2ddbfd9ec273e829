// The web view's file dialog (see file_chooser.h).
#include "platform/gtk/file_chooser.h"

#include <gtk/gtk.h>

#include <vector>

namespace velmari::platform {

namespace {

// The texts of the dialog in WebKit's and GTK's own translations.
constexpr const char* kWebKitDomain = "WebKitGTK-4.1";
constexpr const char* kGtkDomain = "gtk30";

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* request = WEBKIT_FILE_CHOOSER_REQUEST(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    std::vector<const gchar*> names;
    for (GSList* f = files; f; f = f->next) names.push_back(static_cast<const gchar*>(f->data));
    names.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, names.data());
    g_slist_free_full(files, g_free);
  } else {
    webkit_file_chooser_request_cancel(request);
  }
  g_object_unref(request);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

bool is_enter(guint keyval) {
  return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Before the window hands a key event on to its focus widget: that widget realized, and for Enter
// in the location field, the Open button able to take it. GTK makes that button sensitive only
// when it has taken the typed name as the selection, a moment after the last change of the
// field; until then an Enter activated nothing and was lost. GTK still decides on the name when
// the button answers (a folder opens, a file that is missing is refused).
gboolean before_key(GtkWidget* dialog, GdkEventKey* event, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus == nullptr) return FALSE;
  if (!gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
  // The field's type is GTK's own and registered once a location field was made.
  const GType location_entry = g_type_from_name("GtkFileChooserEntry");
  if (event->type == GDK_KEY_PRESS && is_enter(event->keyval) && location_entry != 0 &&
      G_TYPE_CHECK_INSTANCE_TYPE(focus, location_entry) && gtk_entry_get_text_length(GTK_ENTRY(focus)) > 0) {
    GtkWidget* open = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    if (open != nullptr && !gtk_widget_get_sensitive(open)) gtk_widget_set_sensitive(open, TRUE);
  }
  return FALSE;
}

gboolean run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  const gboolean multiple = webkit_file_chooser_request_get_select_multiple(request);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      g_dgettext(kWebKitDomain, multiple ? "Select Files" : "Select File"), parent,
      GTK_FILE_CHOOSER_ACTION_OPEN, g_dgettext(kGtkDomain, "_Cancel"), GTK_RESPONSE_CANCEL,
      g_dgettext(kGtkDomain, "_Open"), GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  if (parent != nullptr) {
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  }
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  if (const gchar* const* chosen = webkit_file_chooser_request_get_selected_files(request); chosen && chosen[0]) {
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), chosen[0]);
  }
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(before_key), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(before_key), nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
  // The page that asked is gone when its process ends: the dialog is cancelled then, so that it
  // neither waits over the page loaded next (it is modal) nor hands that page a file it never
  // asked for. Disconnected with the dialog.
  g_signal_connect_object(view, "web-process-terminated",
                          G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
                            gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
                          }),
                          dialog, G_CONNECT_DEFAULT);
  gtk_widget_show(dialog);
  return TRUE;
}

}  // namespace

void use_file_chooser(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(run_file_chooser), nullptr);
}

}  // namespace velmari::platform
