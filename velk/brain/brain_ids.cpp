#include "velk/brain/brain_ids.h"

#include "common/hash.h"
#include "common/random.h"

namespace velk::brain {

std::string uuid4_text() {
    std::string b = common::random_bytes(16);
    b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
    b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
    const std::string h = common::to_hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::string short_id() { return uuid4_text().substr(0, 16); }

}  // namespace velk::brain
