// Rules, composing and learning of the creative composer.

#include "pipeline/brain/v2/generate/creative_engine.h"

#include <unicode/uchar.h>

#include <stdexcept>

#include "common/random.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/creative_engine_tables.h"

namespace pipeline::brain::v2::generate {

namespace ct = creative_tables;

namespace {

template <std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& list, std::size_t index) {
    return list[index % N];
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string with_topic(std::string_view tpl, const std::string& topic,
                       std::string_view placeholder = "{topic}") {
    return common::replace_all(tpl, placeholder, topic);
}

// A count in a principle: a run of decimal digits (any script), then optional blanks, then a unit.
struct Count {
    std::optional<long> value;  // nothing when the run is too long to mean anything here
    std::string unit;
};

// Finds digit runs and keeps those followed by a known unit: "4 วรรค 8 คำ" gives (4, วรรค) and (8,
// คำ), while a number with no unit after it gives nothing. The text is decoded to UTF-32 first so
// that digits and units are compared by whole characters.
std::vector<Count> counts_in(std::string_view text) {
    static const std::array<std::u32string_view, 4> UNITS = {U"บท", U"วรรค", U"คำ", U"พยางค์"};
    const std::u32string t = common::to_u32(text);
    std::vector<Count> out;
    std::size_t i = 0;
    while (i < t.size()) {
        if (!common::is_digit(t[i])) {
            ++i;
            continue;
        }
        long value = 0;
        bool too_long = false;
        std::size_t digits = 0;
        for (; i < t.size() && common::is_digit(t[i]); ++i, ++digits) {
            // Nine digits give at most 999,999,999, which fits a 32-bit long. Later digits are
            // consumed but not added, so the tail of a long run is not read as a number of its
            // own.
            if (digits >= 9) {
                too_long = true;
                continue;
            }
            // ICU gives the value of a digit in its own script, so ๑๒ becomes 1 * 10 + 2 = 12; its
            // -1 for a non-digit is raised to 0.
            value = value * 10 + std::max(0, u_charDigitValue(static_cast<UChar32>(t[i])));
        }
        std::size_t j = i;
        while (j < t.size() && common::is_space(t[j])) ++j;
        for (auto unit : UNITS) {
            if (t.compare(j, unit.size(), unit) == 0) {
                out.push_back({too_long ? std::nullopt : std::optional<long>(value), common::from_u32(unit)});
                break;
            }
        }
    }
    return out;
}

}  // namespace

// Members are built in declaration order, so bank_ and rng_ exist before rhymes_ takes references
// to them. The mutex makes the composer neither copyable nor movable, which keeps those references
// valid.
CreativeComposer::CreativeComposer(std::optional<ThaiWordBank> bank, std::optional<uint64_t> seed)
    : bank_(bank ? std::move(*bank) : ThaiWordBank::with_defaults()),
      rng_(seed ? *seed : common::random_u64()),
      rhymes_(bank_, rng_) {
    std::unordered_map<std::string, std::shared_ptr<CreativeRule>> by_name;
    for (const auto& row : ct::DEFAULT_RULES) {
        std::shared_ptr<CreativeRule> rule;
        if (!row.alias_of.empty()) {
            // An alias shares the rule object itself, so a change learned under one name shows
            // under the others. at() throws when the row it names has not come earlier in the
            // table.
            rule = by_name.at(std::string(row.alias_of));
        } else {
            rule = std::make_shared<CreativeRule>();
            rule->creative_type = std::string(row.name);
            rule->stanzas = row.stanzas;
            rule->lines_per_stanza = row.lines_per_stanza;
            rule->syllables_per_line = row.syllables_per_line;
            rule->rhyme_scheme = std::string(row.rhyme_scheme);
            for (auto s : row.structure) {
                if (!s.empty()) rule->structure.emplace_back(s);
            }
        }
        by_name[std::string(row.name)] = rule;
        rules_.emplace_back(std::string(row.name), rule);
    }
}

// Uniform index from 0 to n - 1; n must be at least 1, since 0 - 1 wraps around.
std::size_t CreativeComposer::draw(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
}

// An exact name wins; otherwise the first registered name that contains the form or is contained
// in it. An empty form is contained in every name and so gets the first rule. The caller holds
// mu_.
std::shared_ptr<CreativeRule> CreativeComposer::find_rule(const std::string& form) const {
    for (const auto& [name, rule] : rules_) {
        if (name == form) return rule;
    }
    for (const auto& [name, rule] : rules_) {
        if (contains(form, name) || contains(name, form)) return rule;
    }
    return nullptr;
}

std::string CreativeComposer::compose(const std::string& form, const std::string& topic, int stanzas) {
    if (stanzas > MAX_STANZAS) {
        throw std::invalid_argument("stanza count " + std::to_string(stanzas) + " is above the limit of " +
                                    std::to_string(MAX_STANZAS));
    }
    std::lock_guard lock(mu_);
    const std::shared_ptr<CreativeRule> found = find_rule(form);
    if (!found) return essay(topic.empty() ? form : topic);
    // Works on a copy, so the stanza count of this call does not reach the shared rule.
    CreativeRule rule = *found;
    if (stanzas > 0) rule.stanzas = stanzas;
    // The kind of text follows from words in the form's name, not from the rule found, so a rule
    // registered under a name with none of these words gives an essay.
    if (contains(form, "กลอน") || contains(form, "โคลง")) return poem(rule, topic);
    if (contains(form, "เรียงความ") || contains(form, "บทความ")) return essay(topic);
    if (contains(form, "นิทาน") || contains(form, "เรื่อง")) return tale(topic);
    // Unlike the essay branch above, an empty topic becomes the form's name here, not the essay's
    // default subject.
    return essay(topic.empty() ? form : topic);
}

std::string CreativeComposer::poem(const CreativeRule& rule, const std::string& topic_in) {
    const std::string topic = topic_in.empty() ? "ธรรมชาติ" : topic_in;
    // Puts the topic in first, then fills the first category placeholder found with a random word
    // of that category, one occurrence only. A category without words leaves nothing in its place
    // and uses no draw.
    auto line = [&](std::string_view tpl) {
        std::string text = common::strip(with_topic(tpl, topic));
        for (auto category : ct::CATEGORY_PLACEHOLDERS) {
            const std::string ph = "{" + std::string(category) + "}";
            const auto at = text.find(ph);
            if (at == std::string::npos) continue;
            const auto words = bank_.get_by_category(std::string(category));
            text.replace(at, ph.size(), words.empty() ? "" : words[draw(words.size())]);
            break;
        }
        return text;
    };
    std::vector<std::string> stanzas;
    const int count = std::max(rule.stanzas, 0);
    for (int s = 0; s < count; ++s) {
        std::vector<std::string> lines;
        if (s == 0) {
            // The first stanza is tested before the last, so a poem of one stanza gets opening
            // lines. A braced list is evaluated from left to right, which fixes the order of the
            // draws and lets a seed reproduce the poem.
            lines = {line(pick(ct::FIRST_LINE_1, draw(ct::FIRST_LINE_1.size()))),
                     line(pick(ct::FIRST_LINE_2, draw(ct::FIRST_LINE_2.size()))),
                     line(pick(ct::FIRST_LINE_3, draw(ct::FIRST_LINE_3.size()))),
                     line(pick(ct::FIRST_LINE_4, draw(ct::FIRST_LINE_4.size())))};
        } else if (s == count - 1) {
            lines = {line(pick(ct::LAST_LINE_1, draw(ct::LAST_LINE_1.size()))),
                     line(pick(ct::MIDDLE_LINE_2, draw(ct::MIDDLE_LINE_2.size()))),
                     line(pick(ct::MIDDLE_LINE_3, draw(ct::MIDDLE_LINE_3.size()))),
                     line(pick(ct::LAST_LINE_4, draw(ct::LAST_LINE_4.size())))};
        } else {
            lines = {line(pick(ct::MIDDLE_LINE_1, draw(ct::MIDDLE_LINE_1.size()))),
                     line(pick(ct::MIDDLE_LINE_2, draw(ct::MIDDLE_LINE_2.size()))),
                     line(pick(ct::MIDDLE_LINE_3, draw(ct::MIDDLE_LINE_3.size()))),
                     line(pick(ct::MIDDLE_LINE_4, draw(ct::MIDDLE_LINE_4.size())))};
        }
        // Two blanks before the newline make a hard line break in Markdown.
        stanzas.push_back(common::join(lines, "  \n"));
    }
    return common::join(stanzas, "\n\n");
}

std::string CreativeComposer::essay(const std::string& topic_in) {
    const std::string topic = topic_in.empty() ? "สิ่งที่สำคัญในชีวิต" : topic_in;
    std::vector<std::string> parts;
    parts.push_back("### " + topic + "\n\n" +
                    with_topic(pick(ct::ESSAY_INTRODUCTIONS, draw(ct::ESSAY_INTRODUCTIONS.size())), topic));
    // draw(2) is 0 or 1, so two or three bodies are taken from the front of the three in the
    // table.
    const std::size_t bodies = 2 + draw(2);
    for (std::size_t i = 0; i < bodies; ++i) parts.push_back(with_topic(ct::ESSAY_BODIES[i], topic));
    parts.push_back(with_topic(pick(ct::ESSAY_CONCLUSIONS, draw(ct::ESSAY_CONCLUSIONS.size())), topic));
    return common::join(parts, "\n\n");
}

// The topic fills {char_name} in each paragraph as well as the bold title. Only the opening and
// the ending are drawn; the two middle paragraphs are fixed.
std::string CreativeComposer::tale(const std::string& topic_in) {
    const std::string topic = topic_in.empty() ? "การผจญภัย" : topic_in;
    const std::string_view ph = "{char_name}";
    std::vector<std::string> parts = {
        with_topic(pick(ct::TALE_OPENINGS, draw(ct::TALE_OPENINGS.size())), topic, ph),
        with_topic(ct::TALE_MIDDLES[0], topic, ph),
        with_topic(ct::TALE_MIDDLES[1], topic, ph),
        with_topic(pick(ct::TALE_ENDINGS, draw(ct::TALE_ENDINGS.size())), topic, ph),
    };
    return "**" + topic + "**\n\n" + common::join(parts, "\n\n");
}

int CreativeComposer::learn_from_example(const std::string& form, std::string_view example) {
    std::lock_guard lock(mu_);
    return bank_.learn_words_from_text(example, {form, "ตัวอย่าง"});
}

void CreativeComposer::learn_from_principle(const std::string& form, std::string_view principle) {
    std::lock_guard lock(mu_);
    std::shared_ptr<CreativeRule> rule;
    // Only an exact name will do here, without the looser match of find_rule(), so teaching an
    // unknown form cannot alter a similar one.
    for (const auto& [name, r] : rules_) {
        if (name == form) rule = r;
    }
    if (rule) {
        for (const Count& c : counts_in(principle)) {
            if (!c.value) continue;
            // Counts outside the range leave the old value, and of several valid ones the last
            // wins.
            if (c.unit == "วรรค" && *c.value >= 2 && *c.value <= 8)
                rule->lines_per_stanza = static_cast<int>(*c.value);
            if ((c.unit == "คำ" || c.unit == "พยางค์") && *c.value >= 4 && *c.value <= 12) {
                rule->syllables_per_line = static_cast<int>(*c.value);
            }
        }
    }
    bank_.learn_words_from_text(principle, {form, "หลักการ"});
}

void CreativeComposer::register_rule(const std::string& form, const CreativeRule& rule) {
    std::lock_guard lock(mu_);
    // The entry gets a new object in place of the shared one, so aliases of a replaced name keep
    // the former rule.
    auto fresh = std::make_shared<CreativeRule>(rule);
    for (auto& [name, r] : rules_) {
        if (name == form) {
            r = fresh;
            return;
        }
    }
    rules_.emplace_back(form, fresh);
}

std::vector<std::string> CreativeComposer::known_types() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [name, r] : rules_) out.push_back(name);
    return out;
}

std::optional<CreativeRule> CreativeComposer::rule(const std::string& form) const {
    std::lock_guard lock(mu_);
    for (const auto& [name, r] : rules_) {
        if (name == form) return *r;
    }
    return std::nullopt;
}

common::Json CreativeComposer::stats() const {
    std::lock_guard lock(mu_);
    common::Json types = common::Json::array();
    // The names are gathered here rather than through known_types(), which would lock the same
    // non-recursive mutex again.
    for (const auto& [name, r] : rules_) types.push_back(name);
    return {{"known_types", types},
            {"word_bank_size", bank_.total_words()},
            {"categories", bank_.categories()},
            {"rules_count", rules_.size()}};
}

}  // namespace pipeline::brain::v2::generate
