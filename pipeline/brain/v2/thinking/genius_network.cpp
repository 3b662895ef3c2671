/*
 * Loads the personas, ranks them for a question, keeps their running scores and breeds new ones
 * from pairs. Recorded results feed back in two places: they raise a persona's rank in matching,
 * and they decide which parent passes on its output type. The roster and the scores share one
 * lock, which is not recursive, so a method that already holds it must not call another that takes
 * it. The roster only grows after construction, so a persona name, once present, can still be
 * found later.
 */
#include "pipeline/brain/v2/thinking/genius_network.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::v2::thinking {
namespace {

spdlog::logger& network_log() {
    static spdlog::logger& l = common::logger("cognara.v2.genius_network");
    return l;
}

// Null counts as an empty list, which is how an absent field arrives here. Any other non-list, or
// an item that is not a text, throws, and load_roster then drops the whole file.
std::vector<std::string> text_list(const common::Json& v, const char* field) {
    std::vector<std::string> out;
    if (v.is_null()) return out;
    if (!v.is_array()) throw std::runtime_error(std::string(field) + " is not a list");
    for (const auto& item : v) {
        if (!item.is_string()) throw std::runtime_error(std::string(field) + " holds a value that is not a text");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// The fallback covers an absent field only; a field that is present but null or of another type
// throws.
std::string text_or(const common::Json& entry, const char* field, const std::string& fallback) {
    if (!entry.contains(field)) return fallback;
    if (!entry[field].is_string()) throw std::runtime_error(std::string(field) + " is not a text");
    return entry[field].get<std::string>();
}

// Builds one persona from a roster entry. The entry's key becomes its name, which scores, breeding
// and the fallback personas look up, and also its display name if none is given. The lists may be
// left out, but a wrong type in a field read here throws.
CognitiveDNA persona_of(const std::string& key, const common::Json& entry) {
    if (!entry.is_object()) throw std::runtime_error("entry " + key + " is not an object");
    CognitiveDNA dna;
    dna.name = key;
    dna.display_name = text_or(entry, "display_name", key);
    if (entry.contains("strengths")) {
        const auto& s = entry["strengths"];
        if (!s.is_object()) throw std::runtime_error("strengths of " + key + " is not a map");
        for (const auto& [dim, weight] : s.items()) {
            if (!weight.is_number()) throw std::runtime_error("strength " + dim + " of " + key + " is not a number");
            dna.strengths.emplace_back(dim, weight.get<double>());
        }
    }
    // An absent field becomes a null value, which text_list turns into an empty list.
    auto list = [&](const char* field) { return text_list(entry.value(field, common::Json()), field); };
    dna.triggers = list("triggers");
    dna.anti_patterns = list("anti_patterns");
    dna.protocol_steps = list("protocol_steps");
    dna.output_type = text_or(entry, "output_type", "answer");
    dna.domain_affinity = list("domain_affinity");
    return dna;
}

// Loading is all or nothing: one malformed entry throws, and the built-in personas replace the
// complete file rather than just that entry. An empty JSON object is valid, however, and gives an
// empty roster.
std::vector<CognitiveDNA> load_roster(const std::filesystem::path& path) {
    // With an error code, a failed lookup counts as "not found" instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        network_log().warn("genius_roster.json not found — using built-in defaults");
        return builtin_geniuses();
    }
    try {
        auto text = common::read_text(path);
        if (!text) throw std::runtime_error("cannot read the file");
        auto doc = common::Json::parse(*text);
        if (!doc.is_object()) throw std::runtime_error("the roster is not a JSON object");
        std::vector<CognitiveDNA> roster;
        for (const auto& [key, entry] : doc.items()) roster.push_back(persona_of(key, entry));
        network_log().info("Loaded {} geniuses from roster", roster.size());
        return roster;
    } catch (const std::exception& e) {
        network_log().error("Failed to load genius_roster.json: {}", e.what());
        return builtin_geniuses();
    }
}

// Returns a reference to static data, so callers may keep it; an intent outside the table gets the
// empty list and adds nothing to a score.
const std::vector<std::string>& intent_domains(const std::string& intent) {
    static const std::map<std::string, std::vector<std::string>> table{
        {"explain", {"education", "science", "philosophy"}},
        {"compare", {"logic", "analysis", "philosophy"}},
        {"how_to", {"engineering", "practical", "business"}},
        {"define", {"philosophy", "science", "education"}},
        {"search", {"research", "knowledge"}},
    };
    static const std::vector<std::string> none;
    auto it = table.find(intent);
    return it == table.end() ? none : it->second;
}

// An empty needle is found in every text, so an empty trigger would match each question.
bool has(const std::string& haystack, const std::string& needle) { return haystack.find(needle) != std::string::npos; }

// Keeps the order of `into` and appends what it lacks. Repeats inside `from` are dropped too,
// because `into` is searched again after each append.
template <typename T>
void add_unique(std::vector<T>& into, const std::vector<T>& from) {
    for (const auto& x : from)
        if (std::find(into.begin(), into.end(), x) == into.end()) into.push_back(x);
}

}  // namespace

double CognitiveDNA::strength(std::string_view dimension) const {
    for (const auto& [dim, w] : strengths)
        if (dim == dimension) return w;
    return 0.0;
}

// `protocols_` is built from `c_`, which works because the class declares `c_` first; members are
// initialised in declaration order.
GeniusNetwork::GeniusNetwork(ProtocolCollaborators collaborators, std::optional<std::filesystem::path> roster_path,
                             Clock clock)
    : c_(std::move(collaborators)), protocols_(c_), clock_(std::move(clock)) {
    if (!clock_)
        clock_ = [] {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    // Needs no lock, since no other thread can hold the object during construction.
    roster_ = load_roster(roster_path.value_or(common::brain_data_dir() / "genius_roster.json"));
}

std::vector<CognitiveDNA> GeniusNetwork::roster() const {
    std::lock_guard lock(mu_);
    return roster_;
}

// Scores each persona and returns the best, at most `max_geniuses` before the fallbacks. One
// trigger (0.3), one keyword and domain pair (0.2) and one intent domain (0.15) give 0.65; a
// matching anti-pattern takes 0.5 off and leaves 0.15, still enough to be ranked.
std::vector<CognitiveDNA> GeniusNetwork::match_geniuses(const std::string& question,
                                                        const std::vector<std::string>& keywords,
                                                        const std::string& intent_type,
                                                        std::size_t max_geniuses) const {
    std::vector<CognitiveDNA> roster;
    std::map<std::string, std::map<std::string, double>> scores;
    {
        // Both copies are made under one lock, so they belong to the same moment, and the scoring
        // below runs without blocking writers.
        std::lock_guard lock(mu_);
        roster = roster_;
        scores = scores_;
    }
    // The question and keywords are lowered but the persona's words are not, so a trigger written
    // with capitals finds no match.
    const std::string q = common::lower(question);
    const auto& domains = intent_domains(intent_type);
    std::vector<std::pair<double, std::size_t>> ranked;
    for (std::size_t i = 0; i < roster.size(); ++i) {
        const auto& g = roster[i];
        double s = 0.0;
        for (const auto& t : g.triggers)
            if (has(q, t)) s += 0.3;
        for (const auto& kw : keywords) {
            std::string k = common::lower(kw);
            // Substrings count in both directions: "data science" meets the domain "science", and
            // "eng" meets "engineering". Each matching pair adds its own 0.2.
            for (const auto& d : g.domain_affinity)
                if (has(k, d) || has(d, k)) s += 0.2;
        }
        for (const auto& d : domains)
            if (std::find(g.domain_affinity.begin(), g.domain_affinity.end(), d) != g.domain_affinity.end()) s += 0.15;
        for (const auto& a : g.anti_patterns)
            if (has(q, a)) s -= 0.5;
        // Uses the mean over all recorded categories, whatever the question is about. A single
        // score of 0.65 adds 0.13; a persona without records gets nothing.
        if (auto it = scores.find(g.name); it != scores.end() && !it->second.empty()) {
            double sum = 0.0;
            for (const auto& [cat, v] : it->second) sum += v;
            s += 0.2 * sum / static_cast<double>(it->second.size());
        }
        if (s > 0.0) ranked.emplace_back(s, i);
    }
    // A stable sort keeps roster order between equal scores, so the choice is repeatable.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<CognitiveDNA> chosen;
    for (std::size_t i = 0; i < ranked.size() && chosen.size() < max_geniuses; ++i)
        chosen.push_back(roster[ranked[i].second]);
    // Tops the group up towards two personas, because the challenge round needs at least two
    // thoughts. A fallback that is already chosen or not in the roster is skipped.
    for (const char* fallback : {"questioner", "simplifier"}) {
        if (chosen.size() >= 2) break;
        bool taken = std::any_of(chosen.begin(), chosen.end(), [&](const auto& g) { return g.name == fallback; });
        auto it = std::find_if(roster.begin(), roster.end(), [&](const auto& g) { return g.name == fallback; });
        if (!taken && it != roster.end()) chosen.push_back(*it);
    }
    return chosen;
}

// Moving average in which the newest result weighs 0.3. From 0.5 a correct answer gives 0.65 and a
// wrong one after it 0.455, so scores stay between 0 and 1. The name is not checked against the
// roster.
void GeniusNetwork::record_result(const std::string& genius_name, const std::string& category, bool was_correct) {
    std::lock_guard lock(mu_);
    auto& cats = scores_[genius_name];
    auto [it, fresh] = cats.try_emplace(category, 0.5);
    (void)fresh;
    it->second = it->second * 0.7 + (was_correct ? 1.0 : 0.0) * 0.3;
}

double GeniusNetwork::score(const std::string& genius_name, const std::string& category) const {
    std::lock_guard lock(mu_);
    // Lookups use find, as indexing the map would insert an entry and is not possible in a const
    // method.
    auto g = scores_.find(genius_name);
    if (g == scores_.end()) return 0.5;
    auto c = g->second.find(category);
    return c == g->second.end() ? 0.5 : c->second;
}

// The caller must hold `mu_`; locking it here again would deadlock. The result is a sum, not a
// mean, so scores of 0.65 and 0.35 in two categories give 1.0.
double GeniusNetwork::category_sum_locked(const std::string& name) const {
    auto g = scores_.find(name);
    if (g == scores_.end() || g->second.empty()) return 0.5;
    double sum = 0.0;
    for (const auto& [cat, v] : g->second) sum += v;
    return sum;
}

std::optional<CognitiveDNA> GeniusNetwork::breed(const std::string& parent_a, const std::string& parent_b,
                                                 const std::string& name) {
    // Held to the end, so looking for the child's name and adding it are one step, and two threads
    // breeding the same pair cannot add it twice.
    std::lock_guard lock(mu_);
    auto find = [&](const std::string& n) {
        return std::find_if(roster_.begin(), roster_.end(), [&](const auto& g) { return g.name == n; });
    };
    auto ia = find(parent_a);
    auto ib = find(parent_b);
    if (ia == roster_.end() || ib == roster_.end()) return std::nullopt;
    const std::string child_name = name.empty() ? parent_a + "_" + parent_b + "_hybrid" : name;
    // Breeding under a name already in the roster returns that persona unchanged. The default name
    // follows parent order, so swapping the parents makes a different child.
    if (auto existing = find(child_name); existing != roster_.end()) return *existing;
    const CognitiveDNA a = *ia;
    const CognitiveDNA b = *ib;

    CognitiveDNA child;
    child.name = child_name;
    child.display_name = a.display_name + " × " + b.display_name;
    std::vector<std::string> dims;
    for (const auto& [d, w] : a.strengths) dims.push_back(d);
    for (const auto& [d, w] : b.strengths)
        if (std::find(dims.begin(), dims.end(), d) == dims.end()) dims.push_back(d);
    for (const auto& d : dims) {
        double wa = a.strength(d), wb = b.strength(d);
        // The stronger parent dominates: 0.9 and 0.4 give 0.72 + 0.08 = 0.8. A dimension that one
        // parent lacks counts as 0.0 there, so 0.9 alone becomes 0.72.
        double mixed = std::max(wa, wb) * 0.8 + std::min(wa, wb) * 0.2;
        child.strengths.emplace_back(d, std::round(mixed * 1000.0) / 1000.0);
    }
    // Sorting has to come before the cut, so that the six strongest dimensions survive.
    std::stable_sort(child.strengths.begin(), child.strengths.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    if (child.strengths.size() > 6) child.strengths.resize(6);
    child.triggers = a.triggers;
    add_unique(child.triggers, b.triggers);
    child.anti_patterns = a.anti_patterns;
    add_unique(child.anti_patterns, b.anti_patterns);
    child.domain_affinity = a.domain_affinity;
    add_unique(child.domain_affinity, b.domain_affinity);
    // Interleaves the parents' steps, `a` first, skipping repeats, up to six. Steps x, y and y, z,
    // w become x, y, z, w.
    for (std::size_t i = 0; i < std::max(a.protocol_steps.size(), b.protocol_steps.size()); ++i) {
        for (const auto* steps : {&a.protocol_steps, &b.protocol_steps}) {
            if (i >= steps->size() || child.protocol_steps.size() >= 6) continue;
            const auto& s = (*steps)[i];
            if (std::find(child.protocol_steps.begin(), child.protocol_steps.end(), s) == child.protocol_steps.end())
                child.protocol_steps.push_back(s);
        }
    }
    // On a tie the first parent's output type wins.
    child.output_type = category_sum_locked(b.name) > category_sum_locked(a.name) ? b.output_type : a.output_type;
    roster_.push_back(child);
    std::string strengths;
    for (const auto& [d, w] : child.strengths) strengths += (strengths.empty() ? "" : ", ") + d + "=" + std::to_string(w);
    network_log().info("Genius Breeding: {} × {} → {} (strengths={})", parent_a, parent_b, child_name, strengths);
    return child;
}

// Ranks personas by their score in one category, 0.5 if they have none, and breeds neighbours in
// that ranking. A count of 2 keeps the top three, A, B and C, and breeds A with B and B with C.
std::vector<CognitiveDNA> GeniusNetwork::auto_breed_top(const std::string& category, std::size_t count) {
    std::vector<std::pair<double, std::string>> ranked;
    {
        // The lock must be released before breed is called, since breed takes it itself.
        std::lock_guard lock(mu_);
        for (const auto& g : roster_) {
            double s = 0.5;
            if (auto it = scores_.find(g.name); it != scores_.end())
                if (auto c = it->second.find(category); c != it->second.end()) s = c->second;
            ranked.emplace_back(s, g.name);
        }
    }
    // Equal scores are ordered by name, descending, which makes the ranking independent of roster
    // order.
    std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) {
        return x.first != y.first ? x.first > y.first : x.second > y.second;
    });
    if (ranked.size() > count + 1) ranked.resize(count + 1);
    std::vector<CognitiveDNA> children;
    // Writing the bound as `i + 1 < size` keeps an empty ranking from wrapping below zero.
    for (std::size_t i = 0; i + 1 < ranked.size() && children.size() < count; ++i)
        if (auto child = breed(ranked[i].second, ranked[i + 1].second)) children.push_back(std::move(*child));
    return children;
}

}  // namespace pipeline::brain::v2::thinking
