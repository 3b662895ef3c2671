/*
 * Finds stored procedures whose sequence of step types resembles a wanted one, and copies a
 * procedure into another domain under new names. A keyword search first turns the keywords into a
 * reference fingerprint, then ranks procedures by their similarity to it, and last pairs their
 * parameters with the keywords. Such a pairing can be handed to transfer, which rewrites
 * parameters and step arguments with it and adds the copy to the same store, where later searches
 * can find it. The engine also keeps running totals of searches and matches.
 */
#include "pipeline/brain/v2/generate/metaphor_engine.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/py_repr.h"
#include "common/text.h"

namespace pipeline::brain::v2::generate {

using common::Json;

namespace {

// Order and repeats are kept, since the similarity compares sequences. The names have to agree
// with the pieces of a fingerprint split at the hyphen, because find_by_structure compares the two
// lists directly.
std::vector<std::string> step_types(const store::Procedure& p) {
    std::vector<std::string> out;
    out.reserve(p.steps.size());
    for (const auto& s : p.steps) out.emplace_back(store::name_of(s.step_type));
    return out;
}

Json mapping_json(const NameMapping& m) {
    Json out = Json::object();
    for (const auto& [k, v] : m) out[k] = v;
    return out;
}

// The first pair with the name wins. The pointer leads into the mapping itself, so it is good only
// while the mapping lives unchanged; null means the name is not mapped.
const std::string* mapped(const NameMapping& m, const std::string& name) {
    for (const auto& [k, v] : m)
        if (k == name) return &v;
    return nullptr;
}

// Only a whole text is replaced, with or without a leading $. With x mapped to n, "x" becomes "n"
// and "$x" becomes "$n", while "x + 1" stays as it is.
Json remap_text(const std::string& text, const NameMapping& mapping) {
    if (text.size() > 1 && text[0] == '$') {
        if (const std::string* to = mapped(mapping, text.substr(1))) return "$" + *to;
    }
    if (const std::string* to = mapped(mapping, text)) return *to;
    return text;
}

// Declared ahead because maps and values call each other to follow nested objects.
Json remap_value(const Json& value, const NameMapping& mapping);

// Keys are kept and only the values are remapped, so argument names inside a step never change.
Json remap_map(const Json& map, const NameMapping& mapping) {
    Json out = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it) out[it.key()] = remap_value(it.value(), mapping);
    return out;
}

// Lists are remapped one level deep: their maps and texts change, nested lists are kept as they are.
Json remap_value(const Json& value, const NameMapping& mapping) {
    if (value.is_string()) return remap_text(value.get<std::string>(), mapping);
    if (value.is_object()) return remap_map(value, mapping);
    if (value.is_array()) {
        // Depth is limited only for a list directly inside a list. With x mapped to n, [["x"],
        // {"k": ["x"]}] becomes [["x"], {"k": ["n"]}], because the map starts again with a value
        // of its own.
        Json out = Json::array();
        for (const auto& item : value) {
            if (item.is_object())
                out.push_back(remap_map(item, mapping));
            else if (item.is_string())
                out.push_back(remap_text(item.get<std::string>(), mapping));
            else
                out.push_back(item);
        }
        return out;
    }
    return value;
}

}  // namespace

Json MetaphorMatch::to_dict() const {
    // The similarity is rounded to three decimals for output only, so 2/3 is written as 0.667
    // while ranking uses the full value.
    return {{"source", source_procedure},
            {"target_domain", target_domain},
            {"similarity", std::round(similarity * 1000.0) / 1000.0},
            {"structure_match", structure_match},
            {"role_mapping", mapping_json(role_mapping)},
            {"reasoning", reasoning}};
}

Json TransferResult::to_dict() const {
    return {{"success", success},
            {"new_procedure", new_procedure_name},
            {"source", source},
            {"adaptations", adaptations}};
}

// Longest common subsequence divided by the longer length, so steps that one side lacks lower the
// score. LOOP, TRANSFORM, RETURN against TRANSFORM, RETURN shares 2 of 3 and scores 0.667. An
// empty side scores 0, which also avoids dividing zero by zero.
double sequence_similarity(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    if (a.empty() || b.empty()) return 0.0;
    // Cell [i][j] holds the result for the first i items of a and the first j of b. Row and column
    // 0 stay at zero as the base that the loops build on.
    std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j)
            lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
    return static_cast<double>(lcs[a.size()][b.size()]) / static_cast<double>(std::max(a.size(), b.size()));
}

Json remap_args(const Json& value, const NameMapping& mapping) { return remap_value(value, mapping); }

MetaphorEngine::MetaphorEngine(store::ConnectionGraph* graph, store::ProcedureStore* procedures,
                               store::ContrastMemory* contrasts, store::CompressionEngine* compression) {
    // A store is created only for an argument that is null, and the engine then owns it. A store
    // passed in is borrowed and must outlive the engine.
    if (!graph) own_graph_ = std::make_unique<store::ConnectionGraph>();
    if (!procedures) own_procedures_ = std::make_unique<store::ProcedureStore>();
    if (!contrasts) own_contrasts_ = std::make_unique<store::ContrastMemory>();
    if (!compression) own_compression_ = std::make_unique<store::CompressionEngine>();
    graph_ = graph ? graph : own_graph_.get();
    procedures_ = procedures ? procedures : own_procedures_.get();
    contrasts_ = contrasts ? contrasts : own_contrasts_.get();
    compression_ = compression ? compression : own_compression_.get();
}

std::vector<MetaphorMatch> MetaphorEngine::find_by_structure(std::string_view target_fingerprint,
                                                             const std::optional<std::string>& exclude_domain,
                                                             std::size_t top_n) {
    ++total_searches_;
    std::vector<std::string> target;
    // An empty fingerprint leaves the target without steps, so each similarity is 0 and the search
    // returns nothing.
    if (!target_fingerprint.empty()) target = common::split(target_fingerprint, "-");
    const std::set<std::string> target_set(target.begin(), target.end());
    std::vector<MetaphorMatch> matches;
    for (const auto& proc : procedures_->procedures()) {
        // Procedures without steps have no structure to compare and are passed over, as are those
        // of the excluded domain.
        if (proc.steps.empty() || (exclude_domain && proc.domain == *exclude_domain)) continue;
        const auto types = step_types(proc);
        const double sim = sequence_similarity(target, types);
        // Procedures with no step type in common are dropped rather than ranked last, so the
        // result can be shorter than top_n.
        if (sim <= 0.0) continue;
        Json shared = Json::array();
        // Going through a set lists each shared type once and in alphabetical order, however often
        // the procedure uses it.
        for (const auto& t : std::set<std::string>(types.begin(), types.end()))
            if (target_set.count(t)) shared.push_back(t);
        const std::string fingerprint = proc.structure_fingerprint();
        matches.push_back({proc.name,
                           proc.domain,
                           sim,
                           fingerprint,
                           {},
                           "shared step types: " + common::py_repr(shared) +
                               "; source domain=" + proc.domain + ", fingerprint=" + fingerprint});
    }
    // The stable sort keeps procedures of equal similarity in store order, so the cut to top_n
    // below gives the same choice for the same store.
    std::stable_sort(matches.begin(), matches.end(), [](const MetaphorMatch& a, const MetaphorMatch& b) {
        return a.similarity > b.similarity;
    });
    if (matches.size() > top_n) matches.resize(top_n);
    // Counted after the cut, so the total covers the matches handed out and not those trimmed
    // away.
    metaphors_found_ += matches.size();
    return matches;
}

std::string MetaphorEngine::reference_fingerprint(const std::vector<std::string>& keywords,
                                                  const std::optional<std::string>& domain) const {
    // Lower-casing and the set make the comparison blind to case and count a repeated keyword
    // once.
    std::set<std::string> wanted;
    for (const auto& k : keywords) wanted.insert(common::lower(k));
    const store::Procedure* best = nullptr;
    std::size_t best_shared = 0;
    for (const auto& proc : procedures_->procedures()) {
        if (domain && proc.domain != *domain) continue;
        std::set<std::string> words;
        // Name parts and tags go into one set. A procedure named sum_list with the tag Math has
        // the words sum, list and math, so the keywords List and math share two with it.
        for (const auto& w : common::split(common::lower(proc.name), "_")) words.insert(w);
        for (const auto& t : proc.tags) words.insert(common::lower(t));
        std::size_t shared = 0;
        for (const auto& w : wanted) shared += words.count(w);
        // Strictly greater, so the earliest procedure wins a tie and best stays null when nothing
        // is shared.
        if (shared > best_shared) {
            best_shared = shared;
            best = &proc;
        }
    }
    // A best procedure without steps has no usable fingerprint, so it falls through to the fixed
    // ones, where more than two keywords select the variant with a loop.
    if (best && !best->steps.empty()) return best->structure_fingerprint();
    return keywords.size() > 2 ? "LOOP-TRANSFORM-RETURN" : "TRANSFORM-RETURN";
}

std::vector<MetaphorMatch> MetaphorEngine::find_metaphor(const std::vector<std::string>& problem_keywords,
                                                         const std::optional<std::string>& target_domain,
                                                         std::size_t top_n) {
    ++total_searches_;
    // The target domain is used in two opposite ways: the reference comes from inside it, while
    // the search leaves it out, so matches come from other domains. Without a target domain both
    // steps cover the whole store, and the procedure that gave the reference can itself be a
    // match.
    auto matches =
        find_by_structure(reference_fingerprint(problem_keywords, target_domain), target_domain, top_n);
    for (auto& m : matches)
        if (const store::Procedure* p = procedures_->get(m.source_procedure))
            m.role_mapping = map_roles(*p, problem_keywords);
    return matches;
}

NameMapping MetaphorEngine::map_roles(const store::Procedure& source,
                                      const std::vector<std::string>& problem_params) const {
    // Pairing is by position alone and stops at the shorter list: parameters a, b, c with keywords
    // x, y give a to x and b to y. The unpaired c keeps its name if the mapping is passed to
    // transfer.
    NameMapping out;
    for (std::size_t i = 0; i < source.params.size() && i < problem_params.size(); ++i)
        out.emplace_back(source.params[i], problem_params[i]);
    return out;
}

TransferResult MetaphorEngine::transfer(const std::string& source_name, const std::string& new_name,
                                        const std::string& new_domain, const NameMapping& param_mapping,
                                        const std::optional<std::vector<std::string>>& new_tags) {
    TransferResult result;
    result.new_procedure_name = new_name;
    result.source = source_name;
    const store::Procedure* src = procedures_->get(source_name);
    // An unknown source returns before the store is touched, with the reason recorded in
    // adaptations.
    if (!src) {
        result.adaptations.push_back("error: source '" + source_name + "' not found");
        return result;
    }
    Json steps = Json::array();
    for (const auto& s : src->steps)
        steps.push_back({{"type", std::string(store::name_of(s.step_type))},
                         {"args", remap_args(s.args, param_mapping)}});
    result.adaptations.push_back("copied " + std::to_string(src->steps.size()) + " steps from '" +
                                 source_name + "'");
    std::vector<std::string> params;
    // Positions are kept and a parameter without a mapping keeps its name, in step with the
    // arguments remapped above, where unmapped names stay as well.
    for (const auto& p : src->params) {
        const std::string* to = mapped(param_mapping, p);
        params.push_back(to ? *to : p);
    }
    if (!param_mapping.empty())
        result.adaptations.push_back("remapped params: " + common::py_repr(mapping_json(param_mapping)));
    // Given tags replace those of the source instead of adding to them, but the two marks of
    // origin are appended in either case. They take part in later keyword matching like other
    // tags.
    std::vector<std::string> tags = new_tags ? *new_tags : src->tags;
    tags.emplace_back("metaphor");
    tags.push_back("from:" + source_name);
    const std::string description =
        "Transferred from " + source_name + " (" + src->domain + " -> " + new_domain + ")";
    store::Procedure made =
        store::make_procedure(new_name, description, params, steps, Json::array(), {}, tags, new_domain);
    // src points into the store that this call changes, so all that is needed from it has been
    // copied by now and it must not be read after this line.
    procedures_->add(std::move(made));
    result.success = true;
    result.adaptations.push_back("created '" + new_name + "' in domain '" + new_domain + "'");
    return result;
}

Json MetaphorEngine::stats() const {
    return {{"total_searches", total_searches_}, {"metaphors_found", metaphors_found_}};
}

}  // namespace pipeline::brain::v2::generate
