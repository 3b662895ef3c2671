/*
 * Builds the records that say where a reply came from and converts them to and from JSON. A
 * factory for each kind except Unknown fills only the fields that kind uses and leaves the others
 * at their defaults. to_dict leaves out what is empty, and from_dict reads leniently, skipping
 * fields of the wrong type instead of failing. Both translate the kind through one name table, and
 * both recurse into the sources of a composed record.
 */
#include "pipeline/brain/v2/store/reply_provenance.h"

#include <array>
#include <utility>

namespace pipeline::brain::v2::store {
namespace {

// Both directions of the name conversion read this table, so a new kind needs a row here and a
// larger array size. A kind without a row would be written as "unknown" and read back as Unknown.
constexpr std::array<std::pair<ProvenanceKind, std::string_view>, 7> KIND_NAMES{{
    {ProvenanceKind::Unknown, "unknown"},
    {ProvenanceKind::Computed, "computed"},
    {ProvenanceKind::Knowledge, "knowledge"},
    {ProvenanceKind::Conversational, "conversational"},
    {ProvenanceKind::Creative, "creative"},
    {ProvenanceKind::Clock, "clock"},
    {ProvenanceKind::Composed, "composed"},
}};

}  // namespace

std::string_view provenance_kind_name(ProvenanceKind kind) {
    for (const auto& [k, name] : KIND_NAMES) {
        if (k == kind) return name;
    }
    return "unknown";
}

// Matches the exact spelling. An empty result is distinct from Unknown: from_dict goes on to read
// the fields of a record whose kind is "unknown", but gives up on a name that has no row.
std::optional<ProvenanceKind> provenance_kind_from_name(std::string_view name) {
    for (const auto& [k, n] : KIND_NAMES) {
        if (n == name) return k;
    }
    return std::nullopt;
}

// Leaves operand_places, set_aside and formula untouched, so a caller that has them sets them on
// the returned record. Places must match the operands in number, or from_dict drops them.
ReplyProvenance ReplyProvenance::computed(std::vector<std::string> operands, std::vector<std::string> operations,
                                          std::string value, std::string value_kind) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Computed;
    p.operands = std::move(operands);
    p.operations = std::move(operations);
    p.value = std::move(value);
    p.value_kind = std::move(value_kind);
    return p;
}

// The four arguments are all strings, so the compiler does not notice two of them swapped.
ReplyProvenance ReplyProvenance::knowledge(std::string entry_id, std::string subject, std::string attribute,
                                           std::string scope) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Knowledge;
    p.entry_id = std::move(entry_id);
    p.subject = std::move(subject);
    p.attribute = std::move(attribute);
    p.scope = std::move(scope);
    return p;
}

// Keeps `what` in the subject field, so it appears under "subject" in the JSON form.
ReplyProvenance ReplyProvenance::conversational(std::string what) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Conversational;
    p.subject = std::move(what);
    return p;
}

ReplyProvenance ReplyProvenance::creative(std::string subject) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Creative;
    p.subject = std::move(subject);
    return p;
}

ReplyProvenance ReplyProvenance::clock() {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Clock;
    return p;
}

// Takes the sources by value and keeps their order; a source may itself be composed, which makes
// the record a tree.
ReplyProvenance ReplyProvenance::composed(std::vector<ReplyProvenance> sources) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Composed;
    p.sources = std::move(sources);
    return p;
}

// Only "kind" is written unconditionally, so an empty field and an absent one look the same to a
// reader. Operands "2" and "3", operation "add" and value "5" give just kind, operands, operations
// and value, while a clock record gives {"kind": "clock"}.
common::Json ReplyProvenance::to_dict() const {
    common::Json j = common::Json::object();
    j["kind"] = std::string(provenance_kind_name(kind));
    if (!operands.empty()) j["operands"] = operands;
    if (!operand_places.empty()) j["operand_places"] = operand_places;
    if (!operations.empty()) j["operations"] = operations;
    if (!set_aside.empty()) {
        common::Json arr = common::Json::array();
        for (const auto& s : set_aside) arr.push_back({{"text", s.text}, {"reason", s.reason}});
        j["set_aside"] = std::move(arr);
    }
    if (!value.empty()) j["value"] = value;
    if (!value_kind.empty()) j["value_kind"] = value_kind;
    if (!entry_id.empty()) j["entry_id"] = entry_id;
    if (!subject.empty()) j["subject"] = subject;
    if (!attribute.empty()) j["attribute"] = attribute;
    if (!sources.empty()) {
        common::Json arr = common::Json::array();
        for (const auto& s : sources) arr.push_back(s.to_dict());
        j["sources"] = std::move(arr);
    }
    if (!scope.empty()) j["scope"] = scope;
    // A false flag leaves no key at all.
    if (generic) j["generic"] = true;
    if (!formula.empty()) j["formula"] = formula;
    return j;
}

// Input that is not an object, has no text "kind" or names a kind without a row yields a default
// record, with its other fields ignored. Past that point each field is judged alone, and one of
// the wrong type is passed over: a "value" of 5 instead of "5" leaves the value empty.
ReplyProvenance ReplyProvenance::from_dict(const common::Json& j) {
    ReplyProvenance p;
    if (!j.is_object()) return p;
    auto kind_it = j.find("kind");
    if (kind_it == j.end() || !kind_it->is_string()) return p;
    auto kind = provenance_kind_from_name(kind_it->get<std::string>());
    if (!kind) return p;
    p.kind = *kind;
    if (auto it = j.find("operands"); it != j.end() && it->is_array()) {
        for (const auto& o : *it) {
            // Drops single elements that are not text, so ["2", 7, "3"] leaves two operands.
            if (o.is_string()) p.operands.push_back(o.get<std::string>());
        }
    }
    // Has to come after the operands, because the number of places is checked against the operands
    // actually kept.
    if (auto it = j.find("operand_places"); it != j.end() && it->is_array()) {
        for (const auto& o : *it) {
            // A negative or fractional place is skipped. For two operands, [0, -1] therefore
            // leaves one place, the counts differ and the list is cleared.
            if (o.is_number_unsigned()) p.operand_places.push_back(o.get<std::size_t>());
        }
        // Places that do not pair with the operands say nothing reliable: the gate then reads none.
        if (p.operand_places.size() != p.operands.size()) p.operand_places.clear();
    }
    if (auto it = j.find("operations"); it != j.end() && it->is_array()) {
        for (const auto& o : *it) {
            if (o.is_string()) p.operations.push_back(o.get<std::string>());
        }
    }
    if (auto it = j.find("set_aside"); it != j.end() && it->is_array()) {
        for (const auto& s : *it) {
            if (!s.is_object()) continue;
            SetAside a{common::json_text(s, "text"), common::json_text(s, "reason")};
            // An entry counts only with both its text and its reason; half of the pair is dropped.
            if (!a.text.empty() && !a.reason.empty()) p.set_aside.push_back(std::move(a));
        }
    }
    if (auto it = j.find("value"); it != j.end() && it->is_string()) p.value = it->get<std::string>();
    if (auto it = j.find("value_kind"); it != j.end() && it->is_string()) p.value_kind = it->get<std::string>();
    if (auto it = j.find("entry_id"); it != j.end() && it->is_string()) p.entry_id = it->get<std::string>();
    if (auto it = j.find("subject"); it != j.end() && it->is_string()) p.subject = it->get<std::string>();
    if (auto it = j.find("attribute"); it != j.end() && it->is_string()) p.attribute = it->get<std::string>();
    if (auto it = j.find("sources"); it != j.end() && it->is_array()) {
        // A malformed source is not dropped but becomes a default record, so the number and order
        // of the sources stay as in the input.
        for (const auto& s : *it) p.sources.push_back(from_dict(s));
    }
    if (auto it = j.find("scope"); it != j.end() && it->is_string()) p.scope = it->get<std::string>();
    // Only a true flag marks a text generic; anything else in the field says nothing.
    if (auto it = j.find("generic"); it != j.end() && it->is_boolean()) p.generic = it->get<bool>();
    if (auto it = j.find("formula"); it != j.end() && it->is_string()) p.formula = it->get<std::string>();
    return p;
}

}  // namespace pipeline::brain::v2::store
