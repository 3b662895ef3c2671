#pragma once
// The first-run dialogs with GTK 3: a hidden main window, a yes/no question, a text entry and a message
// box. Main thread only, after gtk_init.

#include <gtk/gtk.h>

#include "velk/tray/wallet_setup.h"

namespace velk::tray {

class GtkSetupDialogs : public SetupDialogs {
  public:
    GtkSetupDialogs();
    ~GtkSetupDialogs() override;
    bool ask_yes_no(const std::string& title, const std::string& question) override;
    std::optional<std::string> ask_text(const std::string& title, const std::string& prompt) override;
    void message(const std::string& title, const std::string& text) override;
    void finish() override;

  private:
    GtkWidget* root_ = nullptr;  // the hidden main window the dialogs belong to
};

}  // namespace velk::tray
