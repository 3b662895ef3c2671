#include "pipeline/brain/v2/store/reply_provenance.h"

#include <array>
#include <utility>

namespace pipeline::brain::v2::store {
namespace {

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

std::optional<ProvenanceKind> provenance_kind_from_name(std::string_view name) {
    for (const auto& [k, n] : KIND_NAMES) {
        if (n == name) return k;
    }
    return std::nullopt;
}

ReplyProvenance ReplyProvenance::computed(std::vector<std::string> operands) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Computed;
    p.operands = std::move(operands);
    return p;
}

ReplyProvenance ReplyProvenance::knowledge(std::string entry_id, std::string subject) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Knowledge;
    p.entry_id = std::move(entry_id);
    p.subject = std::move(subject);
    return p;
}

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

ReplyProvenance ReplyProvenance::composed(std::vector<ReplyProvenance> sources) {
    ReplyProvenance p;
    p.kind = ProvenanceKind::Composed;
    p.sources = std::move(sources);
    return p;
}

common::Json ReplyProvenance::to_dict() const {
    common::Json j = common::Json::object();
    j["kind"] = std::string(provenance_kind_name(kind));
    if (!operands.empty()) j["operands"] = operands;
    if (!entry_id.empty()) j["entry_id"] = entry_id;
    if (!subject.empty()) j["subject"] = subject;
    if (!sources.empty()) {
        common::Json arr = common::Json::array();
        for (const auto& s : sources) arr.push_back(s.to_dict());
        j["sources"] = std::move(arr);
    }
    return j;
}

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
            if (o.is_string()) p.operands.push_back(o.get<std::string>());
        }
    }
    if (auto it = j.find("entry_id"); it != j.end() && it->is_string()) p.entry_id = it->get<std::string>();
    if (auto it = j.find("subject"); it != j.end() && it->is_string()) p.subject = it->get<std::string>();
    if (auto it = j.find("sources"); it != j.end() && it->is_array()) {
        for (const auto& s : *it) p.sources.push_back(from_dict(s));
    }
    return p;
}

}  // namespace pipeline::brain::v2::store
