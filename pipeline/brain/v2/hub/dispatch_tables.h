#pragma once
// The fixed word lists, replies and patterns of the message dispatch. Patterns compile once on first use.

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "common/regex.h"

namespace pipeline::brain::v2::hub::dispatch {

extern const std::vector<std::string_view> NOVELTY_WORDS;
extern const std::vector<std::string_view> ASKER_IDENTITY;
extern const std::string_view ASKER_REPLY;
extern const std::vector<std::string_view> IDENTITY_PHRASES;
// Words by which a message addresses the system: Thai ones are matched against the word cutter's words.
extern const std::vector<std::string_view> SYSTEM_ADDRESS_THAI;
// English ones (and "ai นี้") as whole-word patterns.
const std::vector<std::unique_ptr<common::Regex>>& system_address_english();
extern const std::string_view SYSTEM_REPLY;
extern const std::vector<std::string_view> LONG_FORM_WORDS;
extern const std::vector<std::string_view> CREATIVE_VERBS;
extern const std::vector<std::string_view> CREATIVE_NOUNS;
extern const std::vector<std::string_view> SUMMARY_PREFIXES;

const common::Regex& ce_to_be();        // on L
const common::Regex& ce_to_be_typed();  // on R
const common::Regex& be_to_ce();
const common::Regex& compare_form();
const common::Regex& pros_cons_form();
const common::Regex& differ_form();
const common::Regex& explain_form();
const common::Regex& sentence_breaks();

}  // namespace pipeline::brain::v2::hub::dispatch
