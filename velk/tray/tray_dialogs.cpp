/*
 * Asks the setup questions through blocking GTK 3 dialogs that share one top-level window as their
 * parent. The constructor creates that window without showing it, so the user sees just the
 * dialogs. Each question builds a dialog, runs it in a nested main loop until it is answered,
 * reads the result and destroys the dialog. finish() tears down the parent and can be called
 * again, as the destructor does.
 */
#include "velk/tray/tray_dialogs.h"

namespace velk::tray {

GtkSetupDialogs::GtkSetupDialogs() {
    root_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(root_), "VELK Node");
}

GtkSetupDialogs::~GtkSetupDialogs() { finish(); }

void GtkSetupDialogs::finish() {
    // The null check keeps the destructor from destroying the window twice after an explicit
    // finish(). The loop below drains pending events, so closed windows leave the screen even if
    // no main loop runs next.
    if (root_) {
        gtk_widget_destroy(root_);
        root_ = nullptr;
    }
    while (gtk_events_pending()) gtk_main_iteration();
}

bool GtkSetupDialogs::ask_yes_no(const std::string& title, const std::string& question) {
    // The question goes in as an argument of "%s", so a percent sign in it is shown as text and
    // not read as a format.
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(root_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_YES_NO, "%s", question.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    const int answer = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    // Closing the dialog without choosing gives another response code and so counts as no.
    return answer == GTK_RESPONSE_YES;
}

std::optional<std::string> GtkSetupDialogs::ask_text(const std::string& title, const std::string& prompt) {
    GtkWidget* d = gtk_dialog_new_with_buttons(title.c_str(), GTK_WINDOW(root_), GTK_DIALOG_MODAL, "_Cancel",
                                               GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_OK, nullptr);
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(d));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    GtkWidget* label = gtk_label_new(prompt.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(entry), 48);
    // Enter in the entry triggers the default response, which was set to OK above.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 4);
    gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 4);
    gtk_widget_show_all(d);
    gtk_widget_grab_focus(entry);
    const int answer = gtk_dialog_run(GTK_DIALOG(d));
    std::optional<std::string> text;
    // The entry owns its text, so it is copied before the dialog is destroyed. OK on an empty
    // field gives an empty string, while cancelling or closing gives nothing.
    if (answer == GTK_RESPONSE_OK) text = gtk_entry_get_text(GTK_ENTRY(entry));
    gtk_widget_destroy(d);
    return text;
}

void GtkSetupDialogs::message(const std::string& title, const std::string& text) {
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(root_), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                          "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

}  // namespace velk::tray
