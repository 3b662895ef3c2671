// The desktop tray application, built as a module the node program loads at run time: first-run wallet
// setup, the node on background threads, and the "velk-node" icon with its menu on the main thread.

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "common/log.h"
#include "common/node_port.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/thread.h"
#include "velk/tray/icon.h"
#include "velk/tray/refresh.h"
#include "velk/tray/status_poll.h"
#include "velk/tray/tray_config.h"
#include "velk/tray/tray_dialogs.h"
#include "velk/tray/tray_host.h"
#include "velk/tray/tray_model.h"
#include "velk/tray/wallet_setup.h"

namespace velk::tray {

namespace {

void print_line(const std::string& line) {
    std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

constexpr const char* INSTALL_HINT =
    "VELK Node needs GTK 3 and the ayatana-appindicator library for its tray icon.\n"
    "Install them with:  sudo apt-get install libgtk-3-0 libayatana-appindicator3-1\n"
    "or run the node headless:  container=1 velk_node";

// The indicator library is loaded here, not linked, so a desktop without it gets the installation hint
// instead of a module that will not load.
struct Indicator {
    decltype(&app_indicator_new_with_path) new_with_path = nullptr;
    decltype(&app_indicator_set_status) set_status = nullptr;
    decltype(&app_indicator_set_menu) set_menu = nullptr;
    decltype(&app_indicator_set_title) set_title = nullptr;

    bool load() {
        const std::string lib = common::setting("VELK_TRAY_INDICATOR_LIB");
        void* h = ::dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
        if (!h) return false;
        new_with_path = reinterpret_cast<decltype(new_with_path)>(::dlsym(h, "app_indicator_new_with_path"));
        set_status = reinterpret_cast<decltype(set_status)>(::dlsym(h, "app_indicator_set_status"));
        set_menu = reinterpret_cast<decltype(set_menu)>(::dlsym(h, "app_indicator_set_menu"));
        set_title = reinterpret_cast<decltype(set_title)>(::dlsym(h, "app_indicator_set_title"));
        return new_with_path && set_status && set_menu && set_title;
    }
};

void open_in_browser(const std::string& url) {
    std::string error;
    common::DetachOptions detach;
    detach.pass_env = common::desktop_session_names();
    if (!common::start_detached(common::Sandbox::own, {"xdg-open", url}, &error, detach)) {
        common::logger("velk.tray").debug("cannot open {}: {}", url, error);
    }
}

class TrayApp {
  public:
    TrayApp(TrayHost& host, Indicator& ind, TrayNode& node) : host_(host), ind_(ind), node_(node) {}

    void run() {
        notify_init("VELK Node");
        icon_dir_ = std::filesystem::temp_directory_path() / ("velk-tray-" + std::to_string(::getpid()));
        std::error_code ec;
        std::filesystem::create_directories(icon_dir_, ec);
        try {
            write_icon_png(icon_dir_ / "velk-node.png");
        } catch (const std::exception& e) {
            common::logger("velk.tray").warn("{}", e.what());
        }
        indicator_ = ind_.new_with_path("velk-node", "velk-node", APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                        icon_dir_.c_str());
        ind_.set_title(indicator_, "VELK Node");
        ind_.set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
        rebuild();
        if (common::setting_flag("VELK_TRAY_SHOW_MENU")) {
            // For screenshots on a bare X server, which has no panel to click on.
            g_timeout_add(300, &TrayApp::popup_cb, this);
        }
        common::start_thread("velk-tray-draw", [this] { refresh_loop(); }).detach();
        gtk_main();
        visible_ = false;
        std::filesystem::remove_all(icon_dir_, ec);
    }

  private:
    struct Click {
        TrayApp* app;
        MenuAction action;
    };

    TrayState state() const {
        TrayState s;
        s.version = host_.version();
        s.running = node_.running();
        s.wallet = node_.wallet();
        s.status = node_.status();
        UpdateState::View u = update_.view();
        s.update_available = u.available;
        s.updating = u.updating;
        s.latest_version = u.latest;
        return s;
    }

    // Main thread: a fresh menu from the current state.
    void rebuild() {
        GtkWidget* menu = gtk_menu_new();
        for (const MenuItem& m : build_menu(state())) {
            GtkWidget* w = m.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(m.label.c_str());
            gtk_widget_set_sensitive(w, m.separator ? FALSE : m.enabled);
            if (!m.separator && m.action != MenuAction::None) {
                auto* click = new Click{this, m.action};
                g_signal_connect_data(w, "activate", G_CALLBACK(&TrayApp::activate_cb), click,
                                      [](gpointer p, GClosure*) { delete static_cast<Click*>(p); },
                                      GConnectFlags(0));
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        }
        gtk_widget_show_all(menu);
        ind_.set_menu(indicator_, GTK_MENU(menu));
        menu_ = menu;
    }

    static void activate_cb(GtkMenuItem*, gpointer p) {
        auto* c = static_cast<Click*>(p);
        // The handler may replace the menu that holds this item: act after the signal returns.
        auto* copy = new Click(*c);
        g_idle_add(
            [](gpointer q) -> gboolean {
                std::unique_ptr<Click> k(static_cast<Click*>(q));
                k->app->act(k->action);
                return G_SOURCE_REMOVE;
            },
            copy);
    }

    static gboolean popup_cb(gpointer p) {
        auto* app = static_cast<TrayApp*>(p);
        if (app->menu_) gtk_menu_popup_at_pointer(GTK_MENU(app->menu_), nullptr);
        return G_SOURCE_REMOVE;
    }

    void act(MenuAction a) {
        switch (a) {
            case MenuAction::Start:
                if (!node_.running()) {
                    node_.start();
                    notify("Node started");
                }
                break;
            case MenuAction::Stop:
                if (node_.running()) {
                    node_.stop();
                    notify("Node stopped");
                }
                break;
            case MenuAction::CopyWallet:
                copy_wallet();
                break;
            case MenuAction::OpenDashboard:
                open_in_browser("http://localhost:" + std::to_string(node_.port()));
                break;
            case MenuAction::Update:
                start_update();
                break;
            case MenuAction::Quit:
                node_.stop();
                gtk_main_quit();
                return;
            case MenuAction::None:
                break;
        }
        rebuild();
    }

    void copy_wallet() {
        const std::string wallet = node_.wallet();
        if (wallet.empty()) return;
        common::start_thread("velk-tray-copy", [this, wallet] {
            common::ProcessOptions o;
            o.timeout_s = 5.0;
            o.stdin_data = wallet;
            // xclip stays behind to own the selection; its output is not waited for.
            o.max_output = 0;
            o.pass_env = common::desktop_session_names();
            common::ProcessResult r = common::run(common::Sandbox::own, {"xclip", "-selection", "clipboard"}, o);
            if (r.ok() || r.timed_out) notify_from_thread("Wallet copied");
        }).detach();
    }

    void start_update() {
        if (!update_.begin_update()) return;
        common::start_thread("velk-tray-updat", [this] {
            UpdateHooks h;
            h.perform = [this] { return host_.perform_update(); };
            h.sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
            h.stop_node = [this] { node_.stop(); };
            h.restart = [this] { host_.restart_node(); };
            h.notify = [this](const std::string& text) { notify_from_thread(text); };
            run_update(update_, h);
            redraw_from_thread();
        }).detach();
    }

    void refresh_loop() {
        RefreshHooks h;
        h.wait = [this](double s) {
            std::this_thread::sleep_for(std::chrono::duration<double>(s));
            return visible_.load();
        };
        h.check = [this] { return host_.check_update(); };
        h.notify = [this](const std::string& text) { notify_from_thread(text); };
        h.redraw = [this] { redraw_from_thread(); };
        run_refresh_loop(update_, h);
    }

    void redraw_from_thread() {
        g_idle_add(
            [](gpointer p) -> gboolean {
                static_cast<TrayApp*>(p)->rebuild();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void notify_from_thread(const std::string& text) {
        g_idle_add(
            [](gpointer p) -> gboolean {
                std::unique_ptr<std::string> t(static_cast<std::string*>(p));
                notify(*t);
                return G_SOURCE_REMOVE;
            },
            new std::string(text));
    }

    // Desktop notices are best effort: without a notification service nothing is shown.
    static void notify(const std::string& text) {
        NotifyNotification* n = notify_notification_new("VELK Node", text.c_str(), nullptr);
        GError* err = nullptr;
        if (!notify_notification_show(n, &err) && err) g_error_free(err);
        g_object_unref(n);
    }

    TrayHost& host_;
    Indicator& ind_;
    TrayNode& node_;
    UpdateState update_;
    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::filesystem::path icon_dir_;
    std::atomic<bool> visible_{true};
};

int tray_main(TrayHost& host) {
    static Indicator indicator;
    if (!indicator.load()) {
        print_line(INSTALL_HINT);
        return 1;
    }
    print_line("VELK Node v" + host.version());
    try {
        host.cleanup_old_files();
    } catch (const std::exception&) {
    }
    const bool display = gtk_init_check(nullptr, nullptr);
    // GTK has just set the program's locale from the environment, for its own texts and dialogs. Numbers
    // stay in the C locale: under a locale with a decimal comma the C library would write the menu's
    // balance as "0,0" and read a number sent as "30.5" as 30, and what the node sends its peers would
    // change.
    std::setlocale(LC_NUMERIC, "C");
    SetupEnv env;
    env.create_wallet = [] { return create_wallet(tray_bootstrap_url(), config_dir()); };
    env.open_url = open_in_browser;
    env.config_file = config_file();
    std::unique_ptr<GtkSetupDialogs> dialogs;
    if (display) {
        dialogs = std::make_unique<GtkSetupDialogs>();
        env.dialogs = dialogs.get();
    } else {
        env.in = &std::cin;
        env.out = &std::cout;
    }
    TrayConfig config = wallet_setup(load_config(env.config_file), env);
    dialogs.reset();
    if (config.wallet.empty()) {
        print_line("No wallet configured. Exiting.");
        return 0;
    }
    print_line("Wallet: " + config.wallet);
    host.set_wallet(config.wallet);
    if (!display) return TRAY_RUN_HEADLESS;

    // Lives until the process ends: its daemon threads may still be running after Quit.
    // VELK_PORT where the operator set it, as for the headless node; else the port config.json keeps.
    const int port = common::configured_port_or(config.port);
    static TrayNode* node = new TrayNode(host, config.wallet, port);
    node->start();
    // A node without its API is no node: say so (the serve thread printed why) and end as the headless
    // node does, so a supervisor or a test sees the failure instead of a tray that serves nothing.
    if (node->wait_started()) return 1;
    print_line("Node running on port " + std::to_string(port));
    print_line("Tray icon active — right-click to control");
    static TrayApp* app = new TrayApp(host, indicator, *node);
    app->run();
    return 0;
}

}  // namespace

}  // namespace velk::tray

extern "C" __attribute__((visibility("default"))) int velk_tray_main(velk::tray::TrayHost* host, int abi_version) {
    if (!host || abi_version != velk::tray::TRAY_ABI_VERSION) return velk::tray::TRAY_NOT_AVAILABLE;
    return velk::tray::tray_main(*host);
}
