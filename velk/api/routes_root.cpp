#include "velk/api/routes_root.h"

#include <cstdio>
#include <map>

#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/api/api_settings.h"
#include "velk/api/respond.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

extern const unsigned char DASHBOARD_HTML[];
extern const std::size_t DASHBOARD_HTML_SIZE;

namespace {

using common::Json;

const std::string DASH = "—";

std::string escape_html(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

// JSON that may stand inside a <script> element: no "</script>", no "<!--", no line separators.
std::string script_json(const Json& j) {
    std::string s = j.dump(-1, ' ', false, Json::error_handler_t::replace);
    s = common::replace_all(s, "<", "\\u003c");
    s = common::replace_all(s, ">", "\\u003e");
    s = common::replace_all(s, "&", "\\u0026");
    return s;
}

const Json* at(const Json& j, std::initializer_list<const char*> keys) {
    const Json* cur = &j;
    for (const char* k : keys) {
        if (!cur->is_object() || !cur->contains(k)) return nullptr;
        cur = &(*cur)[k];
    }
    return cur;
}

// The figure as the page shows it: "—" for a missing or zero value.
std::string figure(const Json* v) {
    if (!v || v->is_null()) return DASH;
    if (v->is_number()) {
        if (v->get<double>() == 0.0) return DASH;
        return v->is_number_float() ? v->dump() : std::to_string(v->get<long long>());
    }
    if (v->is_string()) return v->get<std::string>().empty() ? DASH : v->get<std::string>();
    return v->dump();
}

std::string thousands(long long whole) {
    std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return (whole < 0 ? "-" : "") + out;
}

// The supply in Kerit: the ledger reports micro-kerit.
std::string supply_text(const Json* v) {
    if (!v || !v->is_number()) return DASH;
    const long long ukerit = v->get<long long>();
    std::string s = thousands(ukerit / 1000000);
    const long long frac = (ukerit < 0 ? -ukerit : ukerit) % 1000000;
    if (frac != 0) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%06lld", frac);
        std::string f(buf);
        while (!f.empty() && f.back() == '0') f.pop_back();
        s += "." + f;
    }
    return s;
}

// One pass over the page: an inserted value is never searched again, so a wallet or peer text that looks
// like a placeholder stays text.
std::string fill(std::string_view page, const std::map<std::string, std::string, std::less<>>& values) {
    std::string out;
    out.reserve(page.size() + 1024);
    std::size_t pos = 0;
    while (pos < page.size()) {
        const std::size_t open = page.find("{{", pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = page.find("}}", open + 2);
        if (close == std::string_view::npos) break;
        auto it = values.find(page.substr(open + 2, close - open - 2));
        if (it == values.end()) {
            out.append(page.substr(pos, open + 2 - pos));
            pos = open + 2;
            continue;
        }
        out.append(page.substr(pos, open - pos));
        out += it->second;
        pos = close + 2;
    }
    out.append(page.substr(pos));
    return out;
}

bool nav_shown(const DashboardValues& v) { return v.web_site_set && v.web_site.rfind("https://", 0) == 0; }

}  // namespace

std::string dashboard_policy(const DashboardValues& v) {
    // The frame's document inherits this policy; its navigation script comes in by the nonce, and its
    // pictures and styles from the site.
    const std::string site = nav_shown(v) ? " " + v.web_site : "";
    return "default-src 'none'; script-src 'nonce-" + v.nonce + "'; style-src 'unsafe-inline'" + site +
           "; img-src 'self' data:" + site + "; connect-src 'self'; base-uri 'none'; form-action 'none'; "
           "frame-ancestors 'none'";
}

std::string render_dashboard(const DashboardValues& v) {
    const std::string_view page(reinterpret_cast<const char*>(DASHBOARD_HTML), DASHBOARD_HTML_SIZE);
    const Json& h = v.health;
    // A node id is no wallet the user holds: without a real one the page offers its empty-wallet form.
    const bool own_wallet = !v.node_wallet.empty() && !v.node_wallet_is_node_id;
    std::string wallet = own_wallet ? v.node_wallet : (!v.lookup_wallet.empty() ? v.lookup_wallet : DASH);
    const std::string mod = v.node_wallet.empty() ? "EMPTY" : common::cp_prefix(v.node_wallet, 8);
    const std::string env = v.env_wallet.empty() ? "NONE" : common::cp_prefix(v.env_wallet, 8);

    std::string nodes = DASH;
    if (const Json* total = at(h, {"nodes", "total_nodes"}); total && total->is_number() && total->get<double>() != 0) {
        const Json* active = at(h, {"nodes", "active_nodes"});
        nodes = (active && active->is_number() ? std::to_string(active->get<long long>()) : "0") + "/" +
                std::to_string(total->get<long long>());
    }
    const Json* check = at(h, {"chain", "supply_check"});
    const bool started = h.is_object() && !h.empty();
    const bool supply_ok = check && check->is_boolean() && check->get<bool>();

    // The site's navigation runs in a sandboxed frame without an origin of its own: no script of another
    // site ever runs beside the wallet's key in this page's storage. Shown only where the operator set an
    // https address; by default the page fetches nothing from outside.
    std::string nav;
    if (nav_shown(v)) {
        const std::string inner =
            "<script nonce=\"" + v.nonce + "\" src=\"" + escape_html(v.web_site + "/js/nav.js") + "\"></script>";
        nav = "<iframe id=\"site-nav\" title=\"Site navigation\" sandbox=\"allow-scripts allow-popups "
              "allow-top-navigation-by-user-activation\" srcdoc=\"" + escape_html(inner) + "\"></iframe>";
    }
    return fill(page, {
                          {"NAV_FRAME", nav},
                          {"NONCE", escape_html(v.nonce)},
                          {"TITLE", escape_html("VELK Node [mod:" + mod + "][env:" + env + "]")},
                          {"WALLET", escape_html(wallet)},
                          // The number of blocks, as /chain/stats counts them (the height is the last index).
                          {"BLOCKS", escape_html(figure(at(h, {"chain", "total_blocks"})))},
                          {"TRANSACTIONS", escape_html(figure(at(h, {"chain", "total_transactions"})))},
                          {"NODES", escape_html(nodes)},
                          {"VALIDATORS", escape_html(figure(at(h, {"consensus", "validators"})))},
                          {"SUPPLY", escape_html(supply_text(at(h, {"chain", "total_supply"})))},
                          {"SUPPLY_MARK", started ? (supply_ok ? "✔" : "✘") : ""},
                          {"SUPPLY_CLASS", supply_ok ? "ok" : "bad"},
                          {"INITIAL_JSON", script_json(Json{{"wallet", wallet}})},
                      });
}

void bind_root_route(Api& api, std::shared_ptr<NodeState> state) {
    api.bind("GET", "/", [&api, state](Request&) {
        DashboardValues v;
        if (auto o = api.orchestrator()) {
            try {
                v.health = o->health();
            } catch (const std::exception&) {
                v.health = Json::object();
            }
        }
        v.node_wallet = api.node_wallet();
        v.node_wallet_is_node_id = api.node_wallet_is_node_id();
        v.lookup_wallet = state->node_wallet();
        v.env_wallet = common::setting("WALLET");
        v.web_site = web_site_url();
        v.web_site_set = common::setting_given("VELK_WEB_SITE_URL");
        v.nonce = common::random_hex(16);
        Response r = html_response(render_dashboard(v));
        r.set_header("Cache-Control", "no-store");
        r.set_header("Content-Security-Policy", dashboard_policy(v));
        return r;
    });
}

}  // namespace velk::api
