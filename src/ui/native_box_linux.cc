#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "ui/gtk_call_linux.h"
#include "ui/native_box.h"

namespace zelk::ui {

namespace {

bool onPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + std::string(program)).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A text this long is shown in a scrolled box, not a label.
constexpr size_t kLongText = 600;

// MessageBoxW's styles in GTK: Yes/No or OK, the icon, and the answer as MessageBoxW numbers it.
int gtkBox(const std::string& title, const std::string& message, unsigned style) {
  const bool yesNo = (style & 0x0F) == 0x04;
  const GtkMessageType type = (style & 0xF0) == 0x30 ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
  const bool longText = message.size() > kLongText;
  // The text goes in as an argument, never as a format: it is the user's text to show.
  GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                        longText ? "" : message.c_str());
  gtk_window_set_title(GTK_WINDOW(d), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  // Wide enough for its title and a readable line.
  gtk_widget_set_size_request(d, 420, -1);
  if (longText) {
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), message.c_str(), -1);
    GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_size_request(scroll, 520, 360);
    gtk_container_add(GTK_CONTAINER(scroll), view);
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(d))), scroll, TRUE, TRUE,
                       0);
    gtk_widget_show_all(scroll);
  }
  if (yesNo) {
    gtk_dialog_add_buttons(GTK_DIALOG(d), "_Yes", kIDYes, "_No", kIDNo, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(d), kIDNo);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(d), "_OK", kIDOK);
    gtk_dialog_set_default_response(GTK_DIALOG(d), kIDOK);
  }
  int r = gtk_dialog_run(GTK_DIALOG(d));
  gtk_widget_destroy(d);
  return r == kIDYes || r == kIDNo || r == kIDOK ? r : 0;
}

}  // namespace

std::string nativeBoxText(const std::string& message) {
  if (onPath("wish")) return message;
  return message + "\n\n" + kNeedTk;
}

int nativeBox(const std::string& title, const std::string& message, unsigned style) {
  const std::string text = nativeBoxText(message);
  base::DefaultLogger().Info("message box", {{"title", title}, {"text", text}, {"style", style}});
  int answer = 0;
  if (callWithGtk([&] { answer = gtkBox(title, text, style); })) return answer;
  // Nothing can be shown: no answer, which no caller takes as agreement.
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  base::DefaultLogger().Error("no window can be shown", {{"title", title}});
  return 0;
}

}  // namespace zelk::ui
