/*
 * Turns a snapshot of the tray state into an ordered list of menu entries, with the text helpers
 * formatting the wallet, the balance and the consensus rate. build_menu reads the state and
 * changes nothing, so a changed state needs a new call. Positions after the first separator depend
 * on whether an update is offered.
 */
#include "velk/tray/tray_model.h"

#include <cmath>
#include <cstdio>

#include "common/text.h"

namespace velk::tray {

std::string short_wallet(const std::string& wallet) {
    // Lengths are counted in code points, so a shortened wallet has 10 + 3 + 6 = 19 characters and
    // no multi-byte character is cut.
    if (common::cp_length(wallet) <= 20) return wallet;
    return common::cp_prefix(wallet, 10) + "..." + common::cp_suffix(wallet, 6);
}

std::string format_balance(double kerit) {
    if (!std::isfinite(kerit)) return "0.0";
    char buf[64];
    // The magnitude is formatted without its sign, so the grouping below counts digits only.
    // Rounding comes first: 999.96 becomes "1000.0" and then gets its comma.
    std::snprintf(buf, sizeof buf, "%.1f", std::fabs(kerit));
    std::string digits(buf);
    const std::size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string out;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: for "1234567" that is
        // before i = 1 (6 left) and i = 4 (3 left), giving "1,234,567".
        if (i > 0 && (whole.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(whole[i]);
    }
    out += digits.substr(dot);
    // "-0.0" only when the value really is negative after rounding.
    if (kerit < 0 && out != "0.0") out.insert(out.begin(), '-');
    return out;
}

std::string format_percent(double rate) {
    if (!std::isfinite(rate)) return "0%";
    // %.0f rounds the binary value half to even, as the percentage format of the original does.
    char buf[64];
    // A tie goes to the even digit: 0.125 gives 12.5 and prints "12%", while 0.875 gives 87.5 and
    // prints "88%".
    std::snprintf(buf, sizeof buf, "%.0f%%", rate * 100.0);
    return buf;
}

std::vector<MenuItem> build_menu(const TrayState& s) {
    const StatusFields& f = s.status;
    std::vector<MenuItem> m;
    auto item = [&m](std::string label, bool enabled = true, MenuAction action = MenuAction::None) {
        m.push_back(MenuItem{false, std::move(label), enabled, action});
    };
    auto separator = [&m] { m.push_back(MenuItem{true, "", false, MenuAction::None}); };
    item("VELK Node v" + s.version, false);
    separator();
    // This entry exists only while an update is available, making 18 entries instead of 17;
    // updating alone does not add it. During the update it stays visible but disabled, so it
    // cannot be chosen twice.
    if (s.update_available) {
        if (s.updating)
            item("Updating to v" + s.latest_version + "...", false, MenuAction::Update);
        else
            item("Update to v" + s.latest_version, true, MenuAction::Update);
    }
    item(s.running ? "Status: Online" : "Status: Offline");
    // A long wallet is shortened in the label, so the copy action has to take the full address
    // from the state.
    item("Wallet: " + short_wallet(s.wallet), true, MenuAction::CopyWallet);
    item("Balance: " + format_balance(f.balance) + " Kerit");
    item("Peers: " + std::to_string(f.peers) + " | Blocks: " + std::to_string(f.blocks));
    separator();
    item("Brain Network");
    item("  Nodes: " + std::to_string(f.brain_nodes) + " | Attested: " + std::to_string(f.brain_attested));
    item("  Queries: " + std::to_string(f.brain_queries) + " | Consensus: " + format_percent(f.brain_consensus));
    item("  Regions: " + std::to_string(f.brain_regions));
    separator();
    // Start and Stop take opposite values of running, so exactly one of them is enabled.
    item("Start Node", !s.running, MenuAction::Start);
    item("Stop Node", s.running, MenuAction::Stop);
    item("Open Dashboard", true, MenuAction::OpenDashboard);
    separator();
    item("Quit", true, MenuAction::Quit);
    return m;
}

}  // namespace velk::tray
