#pragma once
// Test-only: an engine wired to the loopback fakes, with a clock the test moves, and hit builders.

#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/fake_web_services.h"
#include "tools/web_research.h"

namespace tools::testing {

using Fake = tests::fakes::FakeWebServices;

struct Rig {
    Fake fake;
    double now = 1'800'000'000.0;

    WebResearchOptions options(int extract_top_n = 0, double timeout = 5.0) {
        WebResearchOptions o;
        o.memory_url = fake.memory_url();
        o.search_url = fake.search_url();
        o.wikipedia_url = fake.wikipedia_url();
        o.wikipedia_contact = "ops@velk.test";
        o.extract_top_n = extract_top_n;
        o.timeout = timeout;
        o.clock = [this] { return now; };
        return o;
    }
    std::unique_ptr<WebResearchEngine> engine(int extract_top_n = 0, double timeout = 5.0) {
        return std::make_unique<WebResearchEngine>(options(extract_top_n, timeout));
    }
    std::size_t outside_calls() const {
        return fake.count(Fake::Service::Search) + fake.count(Fake::Service::Wikipedia) +
               fake.count(Fake::Service::Page);
    }
};

// `n` hits on n distinct made-up domains ("<prefix>0.example" ...), each snippet `text` plus its number.
inline std::vector<Fake::Hit> hits_on(int n, const std::string& text, const std::string& prefix = "site") {
    std::vector<Fake::Hit> hits;
    for (int i = 0; i < n; ++i) {
        const std::string host = prefix + std::to_string(i) + ".example";
        hits.push_back({"Title " + std::to_string(i), "https://" + host + "/page", text + " (" + host + ")"});
    }
    return hits;
}

}  // namespace tools::testing
