#pragma once
// Where a reply came from, said by the code that makes it, at the moment it makes it. Every producer of a
// reply (an engine, a handler, a store that serves a kept answer) hands its text out with one of these; the
// answer gate admits a reply by its provenance and refuses "unknown", so a fixed text nobody described is
// refused by default. Stores keep the provenance beside every entry and read it back with the entry.
//
// Plain values; any thread.

#include <cstddef>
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

// A number of the message a computation read and left out on purpose, with the role it plays there
// ("year", "ordinal", "worked example"): the gate admits a value that leaves a number out only when its
// solver says so and the message shows that role at the number.
struct SetAside {
    std::string text;    // the number as the message writes it
    std::string reason;  // the role; never empty
};

struct ReplyProvenance {
    ProvenanceKind kind = ProvenanceKind::Unknown;
    std::vector<std::string> operands;      // Computed: every operand the value used, as the message writes it
    std::vector<std::size_t> operand_places;  // Computed: where each operand stands in the message (code
                                              // points), one per operand; empty when the solver gave none
    std::vector<std::string> operations;    // Computed: what was done with the operands ("+", "×", a rule's name)
    std::vector<SetAside> set_aside;        // Computed: numbers of the message read and deliberately not used
    std::string value;                      // Computed: the value worked out, as the solver states it
    std::string value_kind;                 // Computed: "number", or "word" (a weekday, a comparison's winner)
    std::string entry_id;                   // Knowledge: the entry's id in its store
    std::string subject;                    // Knowledge: what the entry is about; Creative: the asked subject;
                                            // Conversational: "greeting", "thanks" or "self"
    std::string attribute;                  // Knowledge: which attribute of the subject the entry states
                                            // ("capital", "population", "definition"); written by the
                                            // entry's maker, empty for an entry that says nothing of it
    std::vector<ReplyProvenance> sources;   // Composed: what it was composed from

    // What the maker declares of the text it made, beside the fields above.
    std::string scope;     // Knowledge: the place, set or kind the fact holds within ("โลก|world",
                           // "ประเทศ|country"), "|"-separated names a question may write; empty for none
    bool generic = false;  // any kind: a template or stock text that answers nothing, whatever is filled in
    // Computed, worked out again by the gate: the value's working over the operands, "#k" standing for
    // operands[k] ("#0 × #1", "(#1 - #0 + 1) × (#0 + #1) / 2", "#0!"), written by the code that computed it.
    // Empty when its solver wrote none.
    std::string formula;

    // A value worked out from `operands` by `operations`; `value_kind` is "number" unless said.
    static ReplyProvenance computed(std::vector<std::string> operands, std::vector<std::string> operations,
                                    std::string value, std::string value_kind = "number");
    static ReplyProvenance knowledge(std::string entry_id, std::string subject, std::string attribute = "",
                                     std::string scope = "");
    static ReplyProvenance conversational(std::string what);
    static ReplyProvenance creative(std::string subject);
    static ReplyProvenance clock();
    static ReplyProvenance composed(std::vector<ReplyProvenance> sources);

    bool known() const { return kind != ProvenanceKind::Unknown; }
    // {"kind": ..., "operands": [...], "operand_places": [...], "operations": [...], "set_aside": [{"text",
    // "reason"}], "value": ..., "value_kind": ..., "entry_id": ..., "subject": ..., "attribute": ...,
    // "sources": [...], "formula": ..., "scope": ..., "generic": true}, empty fields (and a false "generic") left out.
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
