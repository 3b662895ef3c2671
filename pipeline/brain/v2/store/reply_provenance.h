#pragma once
// Where a reply came from, said by the code that makes it, at the moment it makes it. Every producer of a
// reply (an engine, a handler, a store that serves a kept answer) hands its text out with one of these; the
// answer gate admits a reply by its provenance and refuses "unknown", so a fixed text nobody described is
// refused by default. Stores keep the provenance beside every entry and read it back with the entry.
//
// Plain values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::store {

enum class ProvenanceKind {
    Unknown,         // the producer said nothing: refused everywhere
    Computed,        // a value worked out for this message from `operands`
    Knowledge,       // a knowledge entry: `entry_id`, about `subject`
    Conversational,  // a reply to a greeting, thanks or a question about the system itself (`subject`)
    Creative,        // a creative work asked for, about `subject`
    Clock,           // a reading of the local clock or calendar: true only when computed, never kept
    Composed,        // put together from `sources`
};

// The names used in stored files: "unknown", "computed", "knowledge", "conversational", "creative", "clock",
// "composed".
std::string_view provenance_kind_name(ProvenanceKind kind);
std::optional<ProvenanceKind> provenance_kind_from_name(std::string_view name);

struct ReplyProvenance {
    ProvenanceKind kind = ProvenanceKind::Unknown;
    std::vector<std::string> operands;      // Computed: every operand the value used, as the message writes it
    std::string entry_id;                   // Knowledge: the entry's id in its store
    std::string subject;                    // Knowledge: what the entry is about; Creative: the asked subject;
                                            // Conversational: "greeting", "thanks" or "self"
    std::vector<ReplyProvenance> sources;   // Composed: what it was composed from

    static ReplyProvenance computed(std::vector<std::string> operands);
    static ReplyProvenance knowledge(std::string entry_id, std::string subject);
    static ReplyProvenance conversational(std::string what);
    static ReplyProvenance creative(std::string subject);
    static ReplyProvenance clock();
    static ReplyProvenance composed(std::vector<ReplyProvenance> sources);

    bool known() const { return kind != ProvenanceKind::Unknown; }
    // {"kind": ..., "operands": [...], "entry_id": ..., "subject": ..., "sources": [...]}, empty fields left out.
    common::Json to_dict() const;
    // A missing, damaged or unknown provenance reads as Unknown (which the gate refuses), never as an error.
    static ReplyProvenance from_dict(const common::Json& j);
};

// A reply with where it came from: what producers hand on.
struct SourcedReply {
    std::string text;
    ReplyProvenance provenance;
};

}  // namespace pipeline::brain::v2::store
