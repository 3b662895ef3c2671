#pragma once
// The tray menu as a pure model: the state the tray shows (node running, wallet, status figures, update)
// turned into the 18 menu entries with their labels, enablement and actions, plus the text formats the
// menu uses. No toolkit here, so the menu is tested without a display. Plain functions; any thread.

#include <string>
#include <vector>

namespace velk::tray {

// The status figures the poll keeps (all 0 at start).
struct StatusFields {
    long long peers = 0;
    double balance = 0.0;
    long long blocks = 0;
    long long brain_queries = 0;
    long long brain_nodes = 0;
    double brain_consensus = 0.0;
    long long brain_attested = 0;
    long long brain_regions = 0;
    bool operator==(const StatusFields&) const = default;
};

struct TrayState {
    std::string version;
    bool running = false;
    std::string wallet;
    StatusFields status;
    bool update_available = false;
    bool updating = false;
    std::string latest_version;
};

enum class MenuAction { None, Update, CopyWallet, Start, Stop, OpenDashboard, Quit };

struct MenuItem {
    bool separator = false;
    std::string label;
    bool enabled = true;
    MenuAction action = MenuAction::None;
};

// The wallet as the menu shows it: the first 10 characters, "..." and the last 6 when it is longer than
// 20 characters, else the whole (characters are code points).
std::string short_wallet(const std::string& wallet);
// 1234.5 -> "1,234.5" (thousands separators, one decimal).
std::string format_balance(double kerit);
// 0.875 -> "88%" (no decimals, halves to even as the reference rounding does).
std::string format_percent(double rate);
std::vector<MenuItem> build_menu(const TrayState& state);

}  // namespace velk::tray
