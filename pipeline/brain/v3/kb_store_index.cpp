// The knowledge store's word cutting and its inverted index.

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/kb_store_tables.h"

namespace pipeline::brain::v3 {

namespace {

// Words become code points so that sizes and offsets count characters: a Thai letter takes three
// bytes in UTF-8 but one element here. Table order is kept, since the particle split takes the
// first match.
template <std::size_t N>
std::vector<std::u32string> to_u32_all(const std::array<std::string_view, N>& words) {
    std::vector<std::u32string> out;
    for (std::string_view w : words) out.push_back(common::to_u32(w));
    return out;
}

bool starts_with(const std::u32string& s, const std::u32string& p) { return s.compare(0, p.size(), p) == 0; }

// Splits a Thai run at the particles, which stay pieces of their own.
std::vector<std::u32string> split_at_particles(const std::u32string& run) {
    static const auto particles = to_u32_all(tables::KB_SPLIT_PARTICLES);
    std::vector<std::u32string> pieces;
    std::u32string current;
    std::size_t i = 0;
    while (i < run.size()) {
        const std::u32string* hit = nullptr;
        for (const auto& p : particles) {
            // compare clamps at the end of the run, so a particle longer than what is left simply
            // fails to match. A particle that begins with another one is found only if it stands
            // earlier in the table.
            if (run.compare(i, p.size(), p) == 0) {
                hit = &p;
                break;
            }
        }
        if (hit == nullptr) {
            current.push_back(run[i++]);
            continue;
        }
        if (!current.empty()) pieces.push_back(std::move(current));
        // A moved-from string has no promised content, so it is emptied before it collects the
        // next piece.
        current.clear();
        pieces.push_back(*hit);
        // Jumps past the whole particle. Particles must not be empty: one would match everywhere
        // and `i` would stop moving.
        i += hit->size();
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace

// Latin and digit runs come first, then the Thai pieces, whatever their order in the text.
// Duplicates stay, so a repeated question word weighs in twice.
std::vector<std::string> kb_fallback_words(std::string_view text) {
    static const common::Regex latin_runs("[a-z]+|[0-9]+");
    static const common::Regex thai_runs("[\\u0e00-\\u0e7f]+");
    static const auto stop_pieces = to_u32_all(tables::KB_STOP_PIECES);
    static const auto prefixes = to_u32_all(tables::KB_COMPOUND_PREFIXES);

    const std::string low = common::lower(text);
    std::vector<std::string> words = latin_runs.findall(low);
    for (const auto& run : thai_runs.findall(low)) {
        for (const auto& raw : split_at_particles(common::to_u32(run))) {
            const std::u32string piece = common::to_u32(common::strip(common::from_u32(raw)));
            if (piece.size() <= 1) continue;
            // Particles arrive here as pieces too, and count as words unless they are one
            // character long or on the stop list.
            if (std::find(stop_pieces.begin(), stop_pieces.end(), piece) != stop_pieces.end()) continue;
            words.push_back(common::from_u32(piece));
            if (piece.size() <= 4) continue;
            for (const auto& prefix : prefixes) {
                // The rest must have two characters: ภาษาไทย (7) passes with ภาษา (4) and gives
                // ภาษาไทย, ภาษา and ไทย. The loop runs on after a match, so each fitting prefix
                // adds its own pair.
                if (!starts_with(piece, prefix) || piece.size() < prefix.size() + 2) continue;
                words.push_back(common::from_u32(prefix));
                const std::u32string rest = piece.substr(prefix.size());
                if (rest.size() > 1) words.push_back(common::from_u32(rest));
            }
        }
    }
    return words;
}

v2::store::ThaiWordCutter* KBStore::cutter() {
    if (cutter_state_ == CutterState::untried) {
        // Set before the attempt, so a disabled or throwing cutter is not tried again and callers
        // get null from then on.
        cutter_state_ = CutterState::unavailable;
        if (use_word_cutter_) {
            try {
                cutter_ = std::make_unique<v2::store::ThaiWordCutter>(data_dir_);
                cutter_state_ = CutterState::ready;
            } catch (const std::exception& e) {
                common::logger("pipeline.brain.v3.kb_store")
                    .warn("KBStore: word cutter unavailable: {}", e.what());
            }
        }
    }
    return cutter_.get();
}

// Documents and questions both pass through here, which is what makes their words comparable. A
// throw from the cutter sends this one text to the fallback rules; the next text tries the cutter
// again.
std::vector<std::string> KBStore::tokenize(std::string_view text) {
    if (v2::store::ThaiWordCutter* c = cutter()) {
        try {
            std::vector<std::string> words;
            for (const auto& token : c->cut(common::lower(text))) {
                std::string w = common::strip(token);
                if (common::cp_length(w) > 1) words.push_back(std::move(w));
            }
            return words;
        } catch (const std::exception&) {
            // fall through to the store's own rules for this text
        }
    }
    return kb_fallback_words(text);
}

// The number offered is the next free position in `doc_ids_`, used only for a new id, so
// `doc_ids_[number]` leads back to the id.
uint32_t KBStore::doc_number(const std::string& id) {
    auto [it, fresh] = doc_numbers_.emplace(id, static_cast<uint32_t>(doc_ids_.size()));
    if (fresh) doc_ids_.push_back(id);
    return it->second;
}

void KBStore::build_index() {
    doc_ids_.clear();
    doc_numbers_.clear();
    inverted_.clear();
    idf_.clear();
    const double documents = static_cast<double>(entries_.size() + core_facts_.size());
    std::unordered_map<std::string, uint32_t> counts;
    auto index = [&](const std::string& id, const std::string& text) {
        std::vector<std::string> words = tokenize(text);
        // unique drops only neighbouring equals, hence the sort. With one copy per document,
        // `counts` holds document frequencies and no document adds itself twice to a list.
        std::sort(words.begin(), words.end());
        words.erase(std::unique(words.begin(), words.end()), words.end());
        const uint32_t doc = doc_number(id);
        for (auto& w : words) {
            if (common::cp_length(w) <= 1) continue;
            // Counted before the next line moves the word away.
            ++counts[w];
            inverted_[std::move(w)].push_back(doc);
        }
    };
    for (const auto& id : entries_.ids()) index(id, entries_.find(id)->text);
    for (const auto& id : core_facts_.ids()) index(id, core_facts_.find(id)->text);
    // With 5 documents, a word in one weighs log(5/2), about 0.92, a word in four weighs 0 and a
    // word in all five falls below zero; the search replaces weights of zero or less with a small
    // fixed one.
    for (const auto& [word, count] : counts) idf_[word] = std::log(documents / (count + 1.0));
}

}  // namespace pipeline::brain::v3
