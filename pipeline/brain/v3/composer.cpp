/*
 * Turns a list of signals into one answer text. compose looks up words related to the topic, plans
 * named sections for the intent, lets every profile build a candidate from the signal texts,
 * scores the candidates and polishes the best one; when none is long enough it falls back to the
 * strongest signal. The related words come from a vector file that is read once, on the first
 * composition with a topic, so the data directory has to be set before that. Connectors counted
 * earlier by the pattern reader join the parts, with the linker as the fallback. A single composer
 * serves the whole process and keeps these counts between calls.
 */
#include "pipeline/brain/v3/composer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <unordered_set>

#include "common/json.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v3/composer_tables.h"
#include "pipeline/brain/v3/text_generator.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& composer_log() { return common::logger("pipeline.brain.v3.composer"); }

// The text must already be in lower case; only the needle is lowered here. An empty needle is
// found in every text, so callers check for that where it matters.
bool contains_ci(const std::string& lower_text, std::string_view needle) {
    return lower_text.find(common::lower(needle)) != std::string::npos;
}

// The result is the key under which connectors are looked up in the reader and the linker, so it
// has to match the relation names in the marker table. Any other intent, such as "define" or
// "list", falls to "addition".
std::string relation_of(const std::string& intent) {
    if (intent == "explain") return "cause";
    if (intent == "compare") return "contrast";
    if (intent == "howto") return "sequence";
    return "addition";
}

// Compiles the patterns on first use and keeps them until the process ends. The list has the same
// order as RELATION_MARKERS, and PatternReader::read relies on that by using one index for both.
const std::vector<std::pair<std::string, std::unique_ptr<common::Regex>>>& markers() {
    static const auto* list = [] {
        auto* out = new std::vector<std::pair<std::string, std::unique_ptr<common::Regex>>>();
        for (const auto& m : tables::RELATION_MARKERS) {
            out->emplace_back(std::string(m.connector),
                              std::make_unique<common::Regex>(m.pattern, common::RE_IGNORECASE));
        }
        return out;
    }();
    return *list;
}

// Streams {vectors: {word: [..]}} or {word: [..]} into (word, floats) pairs.
class VectorSax : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit VectorSax(ConceptExpander& out) : out_(out) {}
    // Returning true means "go on": values that aren't numbers are skipped without ending the
    // parse.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t v) override { return num(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return num(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) override { return num(v); }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Tested before the depth grows, so depth 1 means directly inside the root object. A
        // "vectors" key whose value isn't an object doesn't switch the layout.
        if (depth_ == 1 && key_ == "vectors") wrapped_ = true;
        ++depth_;
        return true;
    }
    bool key(string_t& k) override {
        key_ = k;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == word_depth()) {
            // The word is copied now because key_ changes with every later key.
            word_ = key_;
            cur_.clear();
            in_vec_ = true;
        }
        return true;
    }
    bool end_array() override {
        // Compared before the depth is lowered, so that only the bracket closing the word's own
        // array stores it; a nested array closes one level deeper.
        if (in_vec_ && depth_ == word_depth()) {
            out_.add(word_, std::move(cur_));
            cur_ = {};
            in_vec_ = false;
        }
        --depth_;
        return true;
    }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& e) override {
        // load() puts this text in its warning. Returning false ends the parse and makes sax_parse
        // report failure.
        error = "not valid JSON at byte " + std::to_string(pos) + " (" + e.what() + ")";
        return false;
    }
    std::string error;

  private:
    // Depth of a word's array, counting the root object as 1. In {"cat": [1, 2]} the array is at
    // depth 2; in {"vectors": {"cat": [1, 2]}} it is at depth 3.
    int word_depth() const { return wrapped_ ? 3 : 2; }
    bool num(double v) {
        if (in_vec_ && depth_ == word_depth()) cur_.push_back(static_cast<float>(v));
        return true;
    }
    ConceptExpander& out_;
    int depth_ = 0;
    bool wrapped_ = false, in_vec_ = false;
    std::string key_, word_;
    std::vector<float> cur_;
};

}  // namespace

// --- ConceptExpander ---

void ConceptExpander::add(const std::string& word, std::vector<float> vec) {
    // The first vector that isn't empty fixes the dimension; later ones are padded with zeros or
    // cut to it, so word i always starts at i * dim_ in the flat data_. With dim_ 3, [3, 4]
    // becomes [3, 4, 0] and, divided by its length 5, is stored as [0.6, 0.8, 0].
    if (vec.empty()) return;
    if (dim_ == 0) dim_ = vec.size();
    vec.resize(dim_, 0.0f);
    double sq = 0.0;
    for (float x : vec) sq += static_cast<double>(x) * x;
    const double norm = std::sqrt(sq);
    // Unit length makes the plain dot product in expand() a cosine similarity. An all-zero vector
    // stays zero, which avoids dividing by zero, and never reaches the similarity limit there.
    for (float& x : vec) x = norm > 0 ? static_cast<float>(x / norm) : 0.0f;
    auto it = index_.find(word);
    // A repeated word overwrites its own row, so the last vector wins and no position shifts.
    if (it != index_.end()) {
        std::copy(vec.begin(), vec.end(), data_.begin() + static_cast<std::ptrdiff_t>(it->second * dim_));
        return;
    }
    // Taken before the push, when the size is still the new word's position. words_, lengths_,
    // data_ and index_ must grow together.
    index_[word] = words_.size();
    words_.push_back(word);
    lengths_.push_back(common::cp_length(word));
    data_.insert(data_.end(), vec.begin(), vec.end());
}

void ConceptExpander::load(const std::filesystem::path& dir) {
    const auto path = dir / PPMI_FILE;
    // A missing file is not an error: the table stays empty and expand() returns nothing.
    if (!std::filesystem::exists(path)) return;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    VectorSax sax(*this);
    // The check on f comes first so that the parser isn't handed a null file; the warning below
    // tells the two failures apart the same way.
    const bool ok = f && nlohmann::json::sax_parse(f.get(), &sax);
    if (!ok) {
        composer_log().warn("ConceptExpander: failed to load PPMI: {}", f ? sax.error : "cannot be opened");
        // Words read before the error are already stored by add(), so everything is dropped, the
        // dimension included, rather than working with half a table.
        words_.clear();
        lengths_.clear();
        index_.clear();
        data_.clear();
        dim_ = 0;
        return;
    }
    loaded_ = true;
    composer_log().info("ConceptExpander: loaded {} PPMI vectors", words_.size());
}

std::vector<std::pair<std::string, double>> ConceptExpander::expand(const std::string& word, int depth,
                                                                    std::size_t max_results) const {
    if (words_.empty()) return {};
    // -1 marks a word not scored yet; real scores are always positive because of the similarity
    // limit below.
    std::vector<double> score(words_.size(), -1.0);
    std::vector<std::size_t> found;  // in order of first scoring
    std::unordered_set<std::string> visited;
    // Scores all words against w, then repeats this from the best three with one step less. The
    // visited set keeps words that point at each other from being expanded again.
    std::function<void(const std::string&, int)> visit = [&](const std::string& w, int d) {
        if (d == 0 || !visited.insert(w).second) return;
        auto it = index_.find(w);
        if (it != index_.end()) {
            const float* q = data_.data() + it->second * dim_;
            // 1 for d = 2 and 0.7 for d = 1. A word with similarity 0.5 to a neighbour of the
            // topic thus scores 0.35, below one equally close to the topic itself.
            const double factor = std::pow(0.7, 2 - d);
            for (std::size_t i = 0; i < words_.size(); ++i) {
                if (i == it->second || lengths_[i] < 2 || visited.count(words_[i])) continue;
                const float* v = data_.data() + i * dim_;
                double dot = 0.0;
                for (std::size_t k = 0; k < dim_; ++k) dot += static_cast<double>(q[k]) * v[k];
                // The limit applies before the factor, so words from the second step can score as
                // low as just above 0.28.
                if (dot <= 0.4) continue;
                const double s = dot * factor;
                // Must run before the score is set, since a negative score is the only sign that
                // the word isn't in found yet.
                if (score[i] < 0) found.push_back(i);
                score[i] = std::max(score[i], s);
            }
        }
        if (d > 1) {
            // A copy, because the recursive visits below append to found while this list is being
            // walked.
            std::vector<std::size_t> best(found);
            std::stable_sort(best.begin(), best.end(),
                             [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
            if (best.size() > 3) best.resize(3);
            for (std::size_t i : best) visit(words_[i], d - 1);
        }
    };
    visit(word, depth);
    std::vector<std::pair<std::string, double>> out;
    for (std::size_t i : found) {
        if (words_[i] != word) out.emplace_back(words_[i], score[i]);
    }
    // Equal scores keep the order in which the words were first found, which makes the result
    // repeatable.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > max_results) out.resize(max_results);
    return out;
}

// --- PatternReader ---

std::size_t PatternReader::read(std::string_view text) {
    std::size_t total = 0;
    const auto& ms = markers();
    for (std::size_t i = 0; i < ms.size(); ++i) {
        std::size_t n = 0;
        try {
            n = ms[i].second->finditer(text).size();
        } catch (const std::exception&) {
            n = 0;  // a match limit hit on hostile text counts nothing
        }
        // Leaves before any entry is made, so relations_ lists only relations that really
        // occurred.
        if (n == 0) continue;
        const std::string relation(tables::RELATION_MARKERS[i].relation);
        auto [it, fresh] = connectors_.try_emplace(relation);
        // Records the order in which relations first appeared, which stats() follows.
        if (fresh) relations_.push_back(relation);
        auto& list = it->second;
        auto c =
            std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == ms[i].first; });
        // Counts add up over calls, and over patterns that share a connector within one relation.
        if (c == list.end()) {
            list.emplace_back(ms[i].first, static_cast<int>(n));
        } else {
            c->second += static_cast<int>(n);
        }
        total += n;
    }
    return total;
}

std::vector<std::string> PatternReader::top(const std::string& relation, std::size_t n) const {
    auto it = connectors_.find(relation);
    if (it == connectors_.end()) return {};
    // Sorted as a copy, so the stored first-seen order survives and settles ties between equal
    // counts. An unknown relation gives an empty list, which join_parts takes as the cue to use
    // the linker.
    auto list = it->second;
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i].first);
    return out;
}

common::Json PatternReader::stats() const {
    common::Json j = common::Json::object();
    for (const auto& r : relations_) {
        common::Json m = common::Json::object();
        for (const auto& [c, n] : connectors_.at(r)) m[c] = n;
        j[r] = m;
    }
    return j;
}

// --- PLOVEXComposer ---

PLOVEXComposer::PLOVEXComposer(std::filesystem::path data_dir, GeneratorLoader loader)
    : data_dir_(std::move(data_dir)), loader_(std::move(loader)) {
    // The table's order is kept and matters: compose() gives a tie in quality to the earlier
    // profile.
    for (const auto& p : tables::COMPOSER_PROFILES) {
        profiles_.push_back(ComposerProfile{std::string(p.name), p.expand_depth,
                                            static_cast<std::size_t>(p.max_fragments),
                                            std::string(p.connector_style), p.include_examples, p.verbosity});
    }
}

PLOVEXComposer::~PLOVEXComposer() = default;

void PLOVEXComposer::set_data_dir(std::filesystem::path dir) {
    // Once either load has been attempted a new directory is ignored, since the data already read
    // would not follow it.
    if (!expander_tried_ && !generator_tried_) data_dir_ = std::move(dir);
}

ConceptExpander& PLOVEXComposer::expander() {
    if (!expander_tried_) {
        // Set before loading, so a missing or broken file is tried once and not again on every
        // question.
        expander_tried_ = true;
        expander_.load(data_dir_.empty() ? common::brain_data_dir() / "roreze3" : data_dir_);
    }
    return expander_;
}

CompositionPlan PLOVEXComposer::plan(const std::string& intent, std::size_t c, std::size_t s) const {
    // Here c is the number of related words and s the number of signals. The sections serve as
    // slots, each filled with at most one fragment by build_candidate, so their number also limits
    // how many parts an answer has.
    CompositionPlan p;
    auto numbered = [&](const char* prefix, std::size_t n) {
        for (std::size_t i = 1; i <= n; ++i) p.sections.push_back(prefix + std::to_string(i));
    };
    if (intent == "define") {
        p.sections = {"definition"};
        if (c > 1) p.sections.push_back("properties");
        if (s > 2) p.sections.push_back("example");
    } else if (intent == "explain") {
        p.sections = {"phenomenon", "cause"};
        if (c > 2) p.sections.push_back("mechanism");
        if (s > 3) p.sections.push_back("detail");
    } else if (intent == "compare") {
        p.sections = {"subject_a", "subject_b", "difference"};
        if (c > 2) p.sections.push_back("similarity");
    } else if (intent == "howto") {
        // Between 2 and 5 steps: one signal still plans 2, nine signals plan 5. Slots left without
        // a fragment are passed over later.
        numbered("step_", std::max<std::size_t>(2, std::min<std::size_t>(s, 5)));
    } else if (intent == "list") {
        numbered("item_", std::max<std::size_t>(2, std::min<std::size_t>(s, 6)));
    } else {
        p.sections = {"main"};
        if (c > 1) p.sections.push_back("detail");
    }
    // One concept and one signal give "short"; three concepts give "medium" whatever the number of
    // signals; six give "long" for "explain" but "medium" for "define".
    p.estimated_length = (c <= 1 && s <= 1)                                      ? "short"
                         : (c <= 3 || intent == "define" || intent == "factual") ? "medium"
                                                                                 : "long";
    p.concepts = c;
    p.signals = s;
    p.intent = intent;
    return p;
}

std::string PLOVEXComposer::join_parts(const std::vector<std::string>& parts, const std::string& relation,
                                       const std::string& style) const {
    // The caller passes at least one part. A single part is returned untouched, without looking up
    // a connector.
    if (parts.size() == 1) return parts.front();
    const std::vector<std::string> learned = reader.top(relation, 5);
    if (learned.empty()) return linker.connect(parts, relation);
    std::string out = common::rstrip(parts.front());
    std::vector<bool> used(learned.size(), false);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string part = common::strip(parts[i]);
        // Skipped before a connector is chosen, so a blank part doesn't use one up.
        if (part.empty()) continue;
        // Takes the most frequent connector not used yet and starts over when all are spent. With
        // two learned connectors a and b, four parts become P1 a P2 b P3 a P4.
        auto next = std::find(used.begin(), used.end(), false);
        if (next == used.end()) {
            std::fill(used.begin(), used.end(), false);
            next = used.begin();
        }
        *next = true;
        out += " " + learned[static_cast<std::size_t>(next - used.begin())] +
               (style == "narrative" ? " " : "") + part;
    }
    return out;
}

double PLOVEXComposer::quality(const std::string& text, const std::string& topic,
                               const std::vector<std::pair<std::string, double>>& concepts) const {
    const std::size_t len = common::cp_length(text);
    // Fewer than five characters score nothing. Otherwise the base of 0.5 can gain 0.15 for the
    // topic, 0.1 for length, 0.1 for varied connectors and 0.15 for related words, which adds up
    // to exactly 1.
    if (len < 5) return 0.0;
    const std::string lower = common::lower(text);
    double q = 0.5;
    if (!topic.empty() && contains_ci(lower, topic)) q += 0.15;
    if (len >= 20 && len <= 500) {
        q += 0.1;
    } else if (len > 500) {
        q += 0.05;
    }
    std::size_t total = 0, distinct = 0;
    for (const auto& c : tables::QUALITY_CONNECTORS) {
        const std::size_t n = common::count_of(text, c);
        total += n;
        distinct += n > 0;
    }
    // Rewards variety over repetition: one connector used twice and another once give 2 / 3 of
    // 0.1, about 0.067.
    if (total > 0) q += 0.1 * static_cast<double>(distinct) / static_cast<double>(total);
    if (!concepts.empty()) {
        std::size_t present = 0;
        for (const auto& [w, _] : concepts) present += contains_ci(lower, w);
        q += 0.15 * static_cast<double>(present) / static_cast<double>(concepts.size());
    }
    return std::min(1.0, q);
}

// Fills the planned sections greedily: in plan order, each takes the best fragment still free, and
// the picks are joined in that order. A fragment taken early is therefore gone for later sections,
// even if it would fit them better.
std::string PLOVEXComposer::build_candidate(
    const ComposerProfile& profile, const std::string& intent, const CompositionPlan& plan,
    const std::vector<Signal>& signals, const std::vector<std::pair<std::string, double>>& concepts) const {
    std::vector<std::string> fragments;
    // The limit counts signals looked at, not fragments kept. With a limit of 3 and one text of
    // five characters or fewer among the first three, only two fragments remain.
    for (std::size_t i = 0; i < signals.size() && i < profile.max_fragments; ++i) {
        if (common::cp_length(signals[i].text) > 5) fragments.push_back(signals[i].text);
    }
    if (fragments.empty()) return "";
    std::unordered_set<std::string> used;
    std::vector<std::string> parts;
    for (const auto& section : plan.sections) {
        int best = -1;
        double best_score = -1.0;
        for (std::size_t i = 0; i < fragments.size(); ++i) {
            // Fragments are told apart by their first 30 characters, so two with the same opening
            // count as one and the second isn't used.
            if (used.count(common::cp_prefix(fragments[i], 30))) continue;
            const std::string lower = common::lower(fragments[i]);
            double s = 0.0;
            for (const auto& [w, weight] : concepts) {
                if (contains_ci(lower, w)) s += weight;
            }
            auto any = [&](std::initializer_list<std::string_view> words) {
                return std::any_of(words.begin(), words.end(),
                                   [&](std::string_view w) { return contains_ci(lower, w); });
            };
            // Three section names have cue words; the others are filled by concept weight and
            // length alone. For "cause", a 40-character fragment with "because" and one concept of
            // weight 0.6 scores 0.6 + 0.5 + 0.2 = 1.3.
            if ((section == "definition" && any({"คือ", "เป็น", "หมายถึง", "is"})) ||
                (section == "cause" && any({"เพราะ", "เนื่องจาก", "because"})) ||
                (section == "example" && any({"เช่น", "ตัวอย่าง", "such as"}))) {
                s += 0.5;
            }
            const std::size_t len = common::cp_length(fragments[i]);
            if (len >= 20 && len <= 200) s += 0.2;
            // The start value of -1 lets even a fragment scoring 0 fill a section, and the strict
            // comparison gives ties to the earlier signal.
            if (s > best_score) {
                best_score = s;
                best = static_cast<int>(i);
            }
        }
        // No free fragment is left, as when five steps are planned for three fragments.
        if (best < 0) continue;
        parts.push_back(fragments[static_cast<std::size_t>(best)]);
        used.insert(common::cp_prefix(parts.back(), 30));
    }
    if (parts.empty()) return fragments.front();
    return join_parts(parts, relation_of(intent), profile.connector_style);
}

std::string PLOVEXComposer::compose(const std::string& question, const std::string& intent,
                                    const std::string& topic, const std::vector<Signal>& signals,
                                    const std::string& language) {
    (void)question;
    if (signals.empty()) return "";
    // Without a topic nothing is expanded and the vector file isn't even loaded. Otherwise at most
    // 8 words come back, and their number steers the plan.
    const auto concepts =
        topic.empty() ? std::vector<std::pair<std::string, double>>{} : expander().expand(topic, 2, 8);
    const CompositionPlan p = plan(intent, concepts.size(), signals.size());
    std::string best;
    double best_score = -1.0;
    for (const auto& profile : profiles_) {
        std::string c = build_candidate(profile, intent, p, signals, concepts);
        // Also drops the empty string a profile returns when it has no usable fragment.
        if (common::cp_length(c) <= 10) continue;
        const double q = quality(c, topic, concepts);
        if (q > best_score) {
            best_score = q;
            best = std::move(c);
        }
    }
    // A candidate that passed the length check scores at least 0.5, so a negative value means that
    // no profile produced one. The strongest signal is then used alone, the earliest on a tie, and
    // the counters stay as they are.
    if (best_score < 0) {
        const Signal* strongest = &signals.front();
        for (const auto& s : signals) {
            if (s.strength > strongest->strength) strongest = &s;
        }
        return polish(strongest->text, language);
    }
    ++learning_events_;
    ++compositions_;
    composer_log().debug("Composed {} characters (quality {:.2f})", common::cp_length(best), best_score);
    return polish(best, language);
}

// Reads expander_ directly instead of through expander(), so asking for statistics never triggers
// the load; the vector count is 0 until then.
common::Json PLOVEXComposer::stats() const {
    return common::Json{{"compositions", compositions_},
                        {"learning_events", learning_events_},
                        {"connectors", reader.stats()},
                        {"patterns", bank.stats()},
                        {"concept_vectors", expander_.size()}};
}

std::string polish(std::string_view text, const std::string& language) {
    std::string out = common::strip(text);
    // Cutting is done on code points, so it can't split a multi-byte Thai letter.
    std::u32string cp = common::to_u32(out);
    if (cp.size() > 500) {
        bool cut = false;
        // The marks are tried by rank, not by position: a "ครับ" past character 100 is chosen even
        // if a full stop comes later in the text.
        for (std::u32string_view mark : {U"ครับ", U"ค่ะ", U".", U"。"}) {
            // The last start at which the mark still fits: for the four characters of "ครับ" it is
            // 496, so the text ends at 500 at most.
            const std::size_t limit = 500 - mark.size();
            const std::size_t at = cp.rfind(mark, limit);
            // An ending within the first 101 characters is refused, as cutting there would throw
            // away most of the text.
            if (at != std::u32string::npos && at > 100) {
                cp.resize(at + mark.size());
                cut = true;
                break;
            }
        }
        if (!cut) cp.resize(500);
        out = common::from_u32(cp);
    }
    if (language == "th") {
        const bool polite = std::any_of(tables::POLITE_ENDINGS.begin(), tables::POLITE_ENDINGS.end(),
                                        [&](std::string_view e) { return out.ends_with(e); }) ||
                            out.ends_with("!") || out.ends_with("?") || out.ends_with("。");
        // Added after the cut, so a Thai answer cut hard at 500 can end up with 504 characters.
        if (!polite) out += "ครับ";
    }
    return out;
}

PLOVEXComposer& get_composer() {
    // Never destroyed, so pointers from composer_slot() stay valid until the process ends.
    static PLOVEXComposer* composer = new PLOVEXComposer();
    return *composer;
}

std::shared_ptr<ComposerSlot> composer_slot() {
    // The deleter does nothing because the slot doesn't own the composer; a default one would
    // delete the shared object with the last copy.
    return std::shared_ptr<ComposerSlot>(&get_composer(), [](ComposerSlot*) {});
}

}  // namespace pipeline::brain::v3
