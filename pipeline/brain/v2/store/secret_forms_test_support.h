#pragma once
// Test-only: secrets planted in the forms that take more than one run to find, in English and Thai, each as
// the messages of one conversation and the markers of its secret that must appear nowhere outside the
// turn (no request, file, log line or reply). Header-only; include from *_test.cpp files only.

#include <string>
#include <vector>

namespace pipeline::brain::v2::store::testing {

struct PlantedConversation {
    std::vector<std::string> messages;  // sent in order, in one session
    std::vector<std::string> markers;   // pieces of the secret; a passphrase lists each of its words
};

inline const std::vector<PlantedConversation>& planted_secret_forms() {
    static const std::vector<PlantedConversation> rows = {
        // A value with letters of another alphabet, or made of Thai words.
        {{"my password is Pässwört9Kw and it fails"}, {"Pässwört9Kw", "wört9Kw"}},
        {{"รหัสผ่านของผมคือ ฟักทองม่วงบินได้ ช่วยจำไว้"}, {"ฟักทองม่วง"}},
        // Thai digits, and digits spelled out.
        {{"รหัส ATM ของผม ๗๓๙๑ ถูกล็อก"}, {"๗๓๙๑"}},
        {{"my pin is seven three nine one"}, {"seven three nine one"}},
        {{"รหัสผ่านคือ เจ็ดสามเก้าหนึ่ง"}, {"เจ็ดสามเก้าหนึ่ง"}},
        // The value before its name.
        {{"Kq7#vv2Lx is my password"}, {"Kq7#vv2Lx", "vv2Lx"}},
        {{"Wq9zzPlm2 คือรหัสผ่านของผม"}, {"Wq9zzPlm2", "zzPlm2"}},
        // A login, and a connection string.
        {{"login somchai@example.com:Vb7pLantd ไม่ได้"}, {"Vb7pLantd", "pLantd"}},
        {{"Server=db1;Database=shop;User Id=sa;Password=Cs9conn77;Encrypt=true ต่อไม่ได้"},
         {"Cs9conn77", "conn77"}},
        // The answer to a question that asks for the secret, in the next message.
        {{"what is your password?", "marmaladeowl"}, {"marmaladeowl"}},
        {{"รหัสผ่านของคุณคืออะไร", "กบเขียวเต้นระบำ"}, {"กบเขียวเต้นระบำ", "เต้นระบำ"}},
        // Passphrases of several words: every word goes.
        {{"my passphrase is violet tractor umbrella sonnet"}, {"violet", "tractor", "umbrella", "sonnet"}},
        {{"วลีรหัสผ่านของฉันคือ ช้างส้ม กินเมฆ ทุกคืน"}, {"ช้างส้ม", "กินเมฆ"}},
        // Short keys.
        {{"my api key is Jx4q"}, {"Jx4q"}},
        {{"คีย์ API คือ Rv8w"}, {"Rv8w"}},
        // Card numbers, and a code's Thai digits beside the word for it.
        {{"my card 4539 1488 0343 6467 was declined"}, {"4539 1488 0343 6467", "0343 6467"}},
        {{"๘๓๕๗ คือรหัส ATM ของผม"}, {"๘๓๕๗"}},
        {{"รหัสเอทีเอ็ม๖๒๔๙ ใช้ไม่ได้"}, {"๖๒๔๙"}},
        // A known value said again in another letter case; the second part of a key named as such.
        {{"my password is Quokka7Zeta", "is QUOKKA7ZETA strong enough?"}, {"Quokka7Zeta", "QUOKKA7ZETA"}},
        {{"the second part of my api key is marigoldtrellis"}, {"marigoldtrellis"}},
        {{"here's the first half of my token: Ab12Cd34", "and the second half: quincelattice"},
         {"Ab12Cd34", "quincelattice"}},
        {{"<entry><key>api_token</key><value>Plum4Orbit</value></entry>"}, {"Plum4Orbit"}},
        // Markup and table fields.
        {{"<config><password>Velvet9Lynx</password></config> ทำไมเข้าไม่ได้"}, {"Velvet9Lynx"}},
        {{"| user | password |\n|---|---|\n| admin | tangerinegazebo |"}, {"tangerinegazebo"}},
        // Recovery codes and webhook addresses.
        {{"my recovery codes are 7kq2-9xm4 3hv8-2pd6, still valid?"}, {"7kq2-9xm4", "3hv8-2pd6"}},
        {{"post to https://hooks.slack.com/services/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"},
         {"T01ABCD2E", "q8Zr5Lm2Xv7Nc1Tb9Wk3Yp6s"}},
    };
    return rows;
}

// The first marker of any planted secret that `text` holds, or empty.
inline std::string planted_marker_in(const std::string& text) {
    for (const PlantedConversation& c : planted_secret_forms())
        for (const std::string& m : c.markers)
            if (text.find(m) != std::string::npos) return m;
    return {};
}

}  // namespace pipeline::brain::v2::store::testing
