// The web view's file dialog in a real window (under Xvfb): a click on a page's file input opens
// it; Ctrl+L, the file's path in the location field and Return at once choose the file as a user
// does who types fast.
// The page gets the file, and no GTK critical message is written (with WebKit's own dialog the
// releases of the Ctrl+L keys wrote "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT
// (widget, event)' failed" twice). Escape closes it without a file, and the page can ask again.
#include "platform/gtk/file_chooser.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/gtk/tests/gdk_input.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace velmari::platform {
namespace {

std::vector<std::string>& criticals() {
  static std::vector<std::string> list;
  return list;
}

GLogWriterOutput record(GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
  if (level & G_LOG_LEVEL_CRITICAL) {
    std::string text;
    for (gsize i = 0; i < n; ++i) {
      if (std::string(fields[i].key) == "MESSAGE") text = static_cast<const char*>(fields[i].value);
    }
    criticals().push_back(text);
  }
  return g_log_writer_default(level, fields, n, nullptr);
}

// Runs the main loop until `done` or `seconds` have passed; answers `done()`.
bool spin_until(const std::function<bool()>& done, int seconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return done();
}

void spin_for(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, 60);
}

using gdk_input::send_key_event;

void click(GtkWidget* widget, double x, double y) {
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    gdk_input::send_pointer_event(widget, type, x, y);
    spin_for(50);
  }
}

void key(GtkWidget* window, guint keyval) {
  if (send_key_event(window, GDK_KEY_PRESS, keyval, 0)) send_key_event(window, GDK_KEY_RELEASE, keyval, 0);
}

// Ctrl+L as a hand presses it: Ctrl down, L down, then both up at once, before the location
// field it opens has been drawn.
void control_l(GtkWidget* window) {
  send_key_event(window, GDK_KEY_PRESS, GDK_KEY_Control_L, 0);
  send_key_event(window, GDK_KEY_PRESS, GDK_KEY_l, GDK_CONTROL_MASK);
  send_key_event(window, GDK_KEY_RELEASE, GDK_KEY_l, GDK_CONTROL_MASK);
  send_key_event(window, GDK_KEY_RELEASE, GDK_KEY_Control_L, GDK_CONTROL_MASK);
}

GtkWidget* shown_dialog() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = all; w && !found; w = w->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) found = GTK_WIDGET(w->data);
  }
  g_list_free(all);
  return found;
}

class FileChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_log_set_writer_func(record, nullptr, nullptr);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void SetUp() override {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    use_file_chooser(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(window_);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer p) {
                       if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(p) = true;
                     }), &loaded_);
    load_page();
    ASSERT_TRUE(spin_until([&] { return loaded_; })) << "the page did not load";
    spin_for(300);
    criticals().clear();
  }
  void TearDown() override {
    // A dialog a failed case left open would answer for the next one.
    while (GtkWidget* left = shown_dialog()) gtk_widget_destroy(left);
    gtk_widget_destroy(window_);
  }

  void load_page() {
    loaded_ = false;
    webkit_web_view_load_html(view_,
                              "<body style='margin:0'><input id=f type=file style='position:absolute;left:0;top:0;"
                              "width:600px;height:300px'><script>f.onchange=()=>{document.title='chosen:'+"
                              "[...f.files].map(x=>x.name).join(',')};f.oncancel=()=>{document.title='cancelled'}"
                              "</script></body>",
                              "http://localhost/");
  }

  GtkWidget* open_dialog() {
    click(GTK_WIDGET(view_), 100, 100);
    spin_until([] { return shown_dialog() != nullptr; });
    return shown_dialog();
  }
  std::string title() { return webkit_web_view_get_title(view_) ? webkit_web_view_get_title(view_) : ""; }

  // Ctrl+L and the path in the location field, which then has the focus; the text set at once
  // (typed by hand, its completion would race the keys). Answers the field.
  GtkWidget* type_location(GtkWidget* dialog, const std::string& path) {
    control_l(dialog);
    spin_for(300);
    GtkWidget* field = gtk_window_get_focus(GTK_WINDOW(dialog));
    if (field == nullptr || !GTK_IS_ENTRY(field)) return nullptr;
    gtk_entry_set_text(GTK_ENTRY(field), path.c_str());
    return field;
  }

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool loaded_ = false;
};

// Return right after the path is in the field, before the dialog took it as its selection (GTK
// makes the Open button sensitive only then, a moment after the field's last change; an Enter
// before that was lost, under load even after a pause).
TEST_F(FileChooserTest, ControlLPathAndReturnAtOnceGiveThePageTheFileWithoutCriticals) {
  const velmari::testing::TempDir dir("velmari-file-chooser");
  const std::filesystem::path file = dir / "velmari-file-chooser-test.txt";
  velmari::testing::write_file(file, "velmari");
  GtkWidget* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no file dialog opened";
  spin_for(300);
  ASSERT_NE(type_location(dialog, file.string()), nullptr) << "the location field has no focus";
  key(dialog, GDK_KEY_Return);
  ASSERT_TRUE(spin_until([&] { return title().rfind("chosen:", 0) == 0; })) << "title: " << title();
  spin_for(500);
  EXPECT_EQ(title(), "chosen:velmari-file-chooser-test.txt");
  EXPECT_EQ(shown_dialog(), nullptr);
  EXPECT_EQ(criticals(), std::vector<std::string>{});
}

// Return at once on a folder's path: GTK still decides on the name, and opens the folder in the
// dialog instead of giving the page a folder.
TEST_F(FileChooserTest, ReturnAtOnceOnAFolderOpensItInTheDialog) {
  const velmari::testing::TempDir dir("velmari-file-chooser");
  const std::filesystem::path folder = dir / "folder";
  std::filesystem::create_directories(folder);
  GtkWidget* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no file dialog opened";
  spin_for(300);
  ASSERT_NE(type_location(dialog, folder.string()), nullptr) << "the location field has no focus";
  key(dialog, GDK_KEY_Return);
  const auto current = [&] {
    gchar* f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    const std::string out = f ? f : "";
    g_free(f);
    return out;
  };
  EXPECT_TRUE(spin_until([&] { return current() == folder.string(); })) << current();
  spin_for(500);
  EXPECT_EQ(shown_dialog(), dialog);
  EXPECT_NE(title().rfind("chosen:", 0), 0u) << title();
  EXPECT_EQ(criticals(), std::vector<std::string>{});
  key(dialog, GDK_KEY_Escape);
  ASSERT_TRUE(spin_until([] { return shown_dialog() == nullptr; }));
}

TEST_F(FileChooserTest, EscapeClosesWithoutAFile) {
  GtkWidget* dialog = open_dialog();
  ASSERT_NE(dialog, nullptr) << "no file dialog opened";
  key(dialog, GDK_KEY_Escape);
  ASSERT_TRUE(spin_until([] { return shown_dialog() == nullptr; }));
  spin_for(500);
  EXPECT_NE(title().rfind("chosen:", 0), 0u) << title();
  EXPECT_EQ(criticals(), std::vector<std::string>{});
  // The page can ask again.
  EXPECT_NE(open_dialog(), nullptr);
  key(shown_dialog(), GDK_KEY_Escape);
  spin_until([] { return shown_dialog() == nullptr; });
}

// The page that asked is gone with its process: the open dialog closes, and the page loaded
// next starts without a dialog over it and can ask for one of its own.
TEST_F(FileChooserTest, ClosesWhenThePagesProcessEnds) {
  ASSERT_NE(open_dialog(), nullptr) << "no file dialog opened";
  webkit_web_view_terminate_web_process(view_);
  ASSERT_TRUE(spin_until([] { return shown_dialog() == nullptr; }, 20)) << "the dialog stayed open";
  load_page();
  ASSERT_TRUE(spin_until([&] { return loaded_; })) << "the page did not load again";
  spin_for(300);
  EXPECT_NE(open_dialog(), nullptr);
  key(shown_dialog(), GDK_KEY_Escape);
  spin_until([] { return shown_dialog() == nullptr; });
  EXPECT_EQ(criticals(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velmari::platform
