// The web view's file dialog (a page's file input): GTK's file chooser, modal to the window, with
// the input's types and one file or several, as WebKit shows it, and two things more. GTK's
// chooser moves the focus to widgets it has not realized yet (its location field, which Ctrl+L
// or a typed "/" opens), and a key event that reaches such a widget printed "gtk_widget_event:
// assertion 'WIDGET_REALIZED_FOR_EVENT (widget, event)' failed" (twice for each Ctrl+L: the
// releases of L and Ctrl) and was lost. This dialog realizes its focus widget before a key
// event is handed on to it. And GTK makes the Open button sensitive for a name typed into the
// location field only a moment after the field's last change, so an Enter pressed at once
// activated nothing; this dialog lets that Enter reach the button, and GTK decides on the name
// as it does for a click (a folder opens in the dialog). When the view's content process ends
// while the dialog is open, the dialog is cancelled and closed.
#pragma once

#include <webkit2/webkit2.h>

namespace velmari::platform {

// Shows this dialog for every file input of `view` in place of WebKit's own.
void use_file_chooser(WebKitWebView* view);

}  // namespace velmari::platform
