// Keyboard and mouse events made as the display sends them and handed to GTK's own dispatch, so
// that a window's widgets (a web view among them) get them as from a person's hands. For tests
// and test programs only; main thread.
#pragma once

#include <gtk/gtk.h>

namespace velmari::platform::gdk_input {

inline GdkDevice* default_pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }
inline GdkDevice* default_keyboard() { return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())); }

// One key event to the toplevel `window` (GTK hands it to its focus widget); false when the
// window is gone.
inline bool send_key_event(GtkWidget* window, GdkEventType type, guint keyval, guint state) {
  GdkWindow* target = gtk_widget_get_window(window);
  if (target == nullptr) return false;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count);
  GdkEvent* e = gdk_event_new(type);
  e->key.window = GDK_WINDOW(g_object_ref(target));
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = keyval;
  e->key.state = state;
  e->key.hardware_keycode = count > 0 ? keys[0].keycode : 0;
  e->key.group = count > 0 ? keys[0].group : 0;
  gdk_event_set_device(e, default_keyboard());
  gtk_main_do_event(e);
  gdk_event_free(e);
  g_free(keys);
  return true;
}

// One event of the mouse (GDK_MOTION_NOTIFY, or a press or release of its first button) at (x, y)
// of `widget`'s own window.
inline void send_pointer_event(GtkWidget* widget, GdkEventType type, double x, double y) {
  GdkEvent* e = gdk_event_new(type);
  if (type == GDK_MOTION_NOTIFY) {
    e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    e->motion.time = GDK_CURRENT_TIME;
    e->motion.x = x;
    e->motion.y = y;
  } else {
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    e->button.time = GDK_CURRENT_TIME;
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  }
  gdk_event_set_device(e, default_pointer());
  gtk_main_do_event(e);
  gdk_event_free(e);
}

}  // namespace velmari::platform::gdk_input
