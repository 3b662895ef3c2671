#pragma once
// Canned Thai replies of the answer engine: greetings, thanks, farewells, laughter, agreement, small
// talk, opinions, the date and time, and a request to say more. Replies come from fixed texts and
// never touch the knowledge store. Every reply is Thai whatever language is asked for.
//
// Pure apart from the clock and the random choice among equal texts; any thread may call them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/clock.h"
#include "common/mt19937.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

// Picks an index in [0, n) for a reply with several texts; n is never 0.
using ReplyPicker = std::function<std::size_t(std::size_t n)>;

// The reply for `intent` ("greeting", "gratitude", "farewell", "laugh", "opinion", "affirm",
// "chitchat", "datetime", "unclear"), or "" for an intent it does not know. `language` is accepted
// and ignored. Date and time come from the local wall clock; where several texts are listed, one is
// chosen at random with equal chances.
std::string quick_reply(const std::string& intent, const std::string& text = "",
                        const std::string& language = "th");

// The same with the clock and the choice injected (tests, and callers with a clock of their own); an
// empty picker chooses at random.
std::string quick_reply(const std::string& intent, const std::string& text, const std::string& language,
                        const common::Clock& clock, const ReplyPicker& pick);

// The reply with where it came from, for the cascade: a greeting, farewell, laugh or agreement answers a
// message of that kind (conversational "greeting"), thanks answer thanks ("thanks"), the persona and small
// talk only a question about the system itself ("self"), an opinion only a request for advice ("advice"),
// the date and time are the clock, and the request to say more answers only a message too short to read
// ("unclear"). A reply the message does not call for comes back empty, with an unknown source.
StageReply sourced_quick_reply(const std::string& intent, const std::string& text, const std::string& language,
                               const common::Clock& clock, const ReplyPicker& pick);

// While an instance lives, quick replies made on this thread choose among equal texts with MT19937 seeded
// by `seed` instead of at random, so a compute task's answer is the same on every node that runs it.
// Scopes nest; the innermost wins. Not shared between threads.
class SeededReplyChoices {
  public:
    explicit SeededReplyChoices(uint64_t seed);
    ~SeededReplyChoices();
    SeededReplyChoices(const SeededReplyChoices&) = delete;
    SeededReplyChoices& operator=(const SeededReplyChoices&) = delete;

  private:
    common::MT19937* previous_;
    std::unique_ptr<common::MT19937> rng_;
};

// True when `text` asks what to eat ("กินอะไรดี", "what should I eat"): the opinion reply is then a meal.
bool asks_what_to_eat(const std::string& text);

// The small-talk reply for `text`: the first rule whose words occur in its lower-cased form.
std::string chitchat_reply(const std::string& text);

// The date or time reply for `text` at `epoch_seconds`, in local time with the Buddhist-era year.
std::string datetime_reply(const std::string& text, double epoch_seconds);

}  // namespace pipeline::brain::v3
