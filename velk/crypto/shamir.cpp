/*
 * Splits a byte string into shares and rebuilds it by polynomial arithmetic in GF(2^8), where
 * addition and subtraction are both XOR and products go through log tables. Splitting hides each
 * secret byte as the constant term of a random polynomial and gives share i that polynomial's
 * value at x = i. Rebuilding interpolates the value at x = 0 from the first threshold shares and
 * compares the result with the SHA-256 checksum the first share carries, if there is one. Shares
 * travel as a JSON map or a compact byte form, and both readers go through the constructor, which
 * fills in a missing id. The AES key functions are thin wrappers that add a default threshold and
 * a length check.
 */
#include "velk/crypto/shamir.h"

#include <stdexcept>

#include "common/hash.h"
#include "common/random.h"

namespace velk::crypto {

namespace gf256 {
namespace {

struct Tables {
    std::array<uint8_t, 512> exp{};
    std::array<uint8_t, 256> log{};
    Tables() {
        // Walks the powers of 3, which reach each of the 255 nonzero bytes once. The loop stops
        // before the power returns to 1, so log[1] stays 0.
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = static_cast<uint8_t>(x);
            log[x] = static_cast<uint8_t>(i);
            unsigned doubled = x << 1;
            // A doubled value that reaches bit 8 is brought back into a byte by the field
            // polynomial. For x = 0xFF, 0x1FE becomes 0xE5, and XOR with 0xFF gives the next
            // power, 0x1A.
            if (doubled & 0x100) doubled ^= 0x11B;
            x = doubled ^ x;  // x * 3
        }
        // Must run upwards: entries 510 and 511 copy 255 and 256, which this loop itself has
        // filled.
        for (int i = 255; i < 512; ++i) exp[i] = exp[i - 255];
    }
};

const Tables& tables() {
    // Built on the first call; the language makes this initialization happen once even when
    // threads race for it.
    static const Tables t;
    return t;
}

}  // namespace

const std::array<uint8_t, 512>& exp_table() { return tables().exp; }
const std::array<uint8_t, 256>& log_table() { return tables().log; }

uint8_t mul(uint8_t a, uint8_t b) {
    // Zero has no logarithm, so it must be handled before the tables. For other values the sum of
    // logs is at most 508, inside the 512 entries.
    if (a == 0 || b == 0) return 0;
    const auto& t = tables();
    return t.exp[t.log[a] + t.log[b]];
}

uint8_t div(uint8_t a, uint8_t b) {
    if (b == 0) throw std::domain_error("Division by zero in GF(256)");
    if (a == 0) return 0;
    const auto& t = tables();
    // Adding 255 keeps the difference of logs from going negative before the remainder is taken;
    // logs 10 and 20 give 245.
    return t.exp[(static_cast<int>(t.log[a]) - static_cast<int>(t.log[b]) + 255) % 255];
}

uint8_t inv(uint8_t a) {
    if (a == 0) throw std::domain_error("Zero has no inverse in GF(256)");
    const auto& t = tables();
    // The logs of a value and its inverse add up to 255. For a = 1 this reads entry 255, which is
    // 1 again.
    return t.exp[255 - t.log[a]];
}

}  // namespace gf256

namespace {

// Built from the index and at most the first 8 data bytes, so it is a short label and says nothing
// about the rest of the data. Changing this recipe changes the ids computed for stored shares that
// carry none.
std::string compute_share_id(int index, std::string_view data) {
    return common::sha256_hex(std::to_string(index) + ":" + common::to_hex(data.substr(0, 8))).substr(0, 12);
}

}  // namespace

ShamirShare::ShamirShare(int index, std::string data_, int threshold_, int total, std::string checksum_,
                         std::string share_id_)
    : share_index(index),
      data(std::move(data_)),
      threshold(threshold_),
      total_shares(total),
      checksum(std::move(checksum_)),
      share_id(std::move(share_id_)) {
    if (share_id.empty()) share_id = compute_share_id(share_index, data);
}

common::Json ShamirShare::to_dict() const {
    common::Json d = common::Json::object();
    d["share_index"] = share_index;
    d["data"] = common::base64_encode(data);
    d["threshold"] = threshold;
    d["total_shares"] = total_shares;
    d["checksum"] = checksum;
    d["share_id"] = share_id;
    return d;
}

ShamirShare ShamirShare::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("share must be an object");
    // Presence is checked before the types so that the lookups below find their keys. The checksum
    // and id are not in the list because they may be absent.
    for (const char* key : {"share_index", "data", "threshold", "total_shares"}) {
        if (!d.contains(key)) throw std::invalid_argument(std::string("share is missing ") + key);
    }
    if (!d["data"].is_string() || !d["share_index"].is_number_integer() || !d["threshold"].is_number_integer() ||
        !d["total_shares"].is_number_integer()) {
        throw std::invalid_argument("share fields have the wrong type");
    }
    return ShamirShare(d["share_index"].get<int>(), common::base64_decode(d["data"].get<std::string>()),
                       d["threshold"].get<int>(), d["total_shares"].get<int>(), common::json_text(d, "checksum"),
                       common::json_text(d, "share_id"));
}

std::string ShamirShare::to_bytes() const {
    if (data.size() > static_cast<std::size_t>(SHAMIR_MAX_SHARE_BYTES)) {
        throw std::invalid_argument("Share data of " + std::to_string(data.size()) +
                                    " bytes is too long for the byte form (at most 32767)");
    }
    // Each of these fields is written as one byte; without this check a larger value would be cut
    // silently.
    for (int v : {share_index, threshold, total_shares}) {
        if (v < 0 || v > 255) throw std::invalid_argument("Share field out of byte range: " + std::to_string(v));
    }
    std::string out;
    out.reserve(5 + data.size() + 32);
    out.push_back(static_cast<char>(share_index));
    out.push_back(static_cast<char>(threshold));
    out.push_back(static_cast<char>(total_shares));
    out.push_back(static_cast<char>((data.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(data.size() & 0xFF));
    out += data;
    // 32 zero bytes stand for "no checksum", which keeps the layout at 5 + length + 32 bytes;
    // from_bytes turns them back into an empty string. The share id is not written, as it can be
    // computed again.
    if (checksum.empty()) {
        out.append(32, '\0');
    } else {
        std::string raw = common::from_hex(checksum);
        if (raw.size() != 32) throw std::invalid_argument("Share checksum is not a SHA-256 hex digest");
        out += raw;
    }
    return out;
}

ShamirShare ShamirShare::from_bytes(std::string_view raw) {
    if (raw.size() < 5) throw std::invalid_argument("Share bytes truncated");
    // The cast to unsigned keeps bytes from 0x80 up from turning negative where char is signed.
    auto byte = [&](std::size_t i) { return static_cast<uint8_t>(raw[i]); };
    const int16_t length = static_cast<int16_t>((byte(3) << 8) | byte(4));
    if (length < 0) throw std::invalid_argument("Share bytes carry a negative data length");
    const std::size_t len = static_cast<std::size_t>(length);
    // The size must match exactly, so trailing bytes are refused as well as missing ones. This
    // also keeps both substr calls below in range.
    if (raw.size() != 5 + len + 32) throw std::invalid_argument("Share bytes truncated or oversized");
    std::string data(raw.substr(5, len));
    std::string_view sum = raw.substr(5 + len, 32);
    std::string checksum;
    if (sum.find_first_not_of('\0') != std::string_view::npos) checksum = common::to_hex(sum);
    return ShamirShare(byte(0), std::move(data), byte(1), byte(2), std::move(checksum));
}

std::vector<ShamirShare> split_secret(std::string_view secret, int threshold, int num_shares) {
    if (threshold < 2) throw std::invalid_argument("Threshold must be >= 2");
    if (num_shares < threshold) {
        throw std::invalid_argument("num_shares (" + std::to_string(num_shares) + ") must be >= threshold (" +
                                    std::to_string(threshold) + ")");
    }
    // Each share needs its own nonzero x in a byte, and there are 255 of those.
    if (num_shares > 255) throw std::invalid_argument("Maximum 255 shares (GF(256) constraint)");
    if (secret.empty()) throw std::invalid_argument("Secret must not be empty");

    const std::string checksum = common::sha256_hex(secret);
    std::vector<std::string> values(num_shares);
    for (auto& v : values) v.reserve(secret.size());
    std::string coeffs(threshold, '\0');
    for (char secret_byte : secret) {
        coeffs[0] = secret_byte;
        // Fresh coefficients for every secret byte; reusing them would let a single share reveal
        // the XOR of two secret bytes.
        const std::string rnd = common::random_bytes(threshold - 1);
        for (int c = 1; c < threshold; ++c) coeffs[c] = rnd[c - 1];
        for (int i = 0; i < num_shares; ++i) {
            // Starts at 1 because the value at x = 0 is the secret byte itself.
            const uint8_t x = static_cast<uint8_t>(i + 1);
            uint8_t y = 0;
            // Horner's rule from the highest coefficient down. With threshold 2, secret byte 5 and
            // random coefficient 3, share 1 gets 3 ^ 5 = 6 and share 2 gets (3 * 2) ^ 5 = 3.
            for (int c = threshold - 1; c >= 0; --c) y = gf256::mul(y, x) ^ static_cast<uint8_t>(coeffs[c]);
            values[i].push_back(static_cast<char>(y));
        }
    }
    std::fill(coeffs.begin(), coeffs.end(), '\0');

    std::vector<ShamirShare> shares;
    shares.reserve(num_shares);
    for (int i = 0; i < num_shares; ++i) {
        shares.emplace_back(i + 1, std::move(values[i]), threshold, num_shares, checksum);
    }
    return shares;
}

std::string reconstruct_secret(const std::vector<ShamirShare>& shares) {
    if (shares.empty()) throw std::invalid_argument("No shares provided");
    const int k = shares.front().threshold;
    if (static_cast<int>(shares.size()) < k) {
        throw std::invalid_argument("Need at least " + std::to_string(k) + " shares, got " +
                                    std::to_string(shares.size()));
    }
    const std::size_t length = shares.front().data.size();
    // Shares beyond the threshold must pass these checks too, although their data is not used
    // afterwards.
    for (const auto& s : shares) {
        if (s.threshold != k) throw std::invalid_argument("Inconsistent threshold across shares");
        if (s.data.size() != length) throw std::invalid_argument("Inconsistent data length across shares");
    }
    // The count check above and the refusal of an empty list keep this within the number of
    // shares.
    const std::size_t used = static_cast<std::size_t>(std::max(k, 1));

    // The Lagrange basis at x = 0 depends only on the x coordinates, so it is computed once.
    std::vector<uint8_t> basis(used);
    for (std::size_t i = 0; i < used; ++i) {
        const uint8_t xi = static_cast<uint8_t>(shares[i].share_index);
        uint8_t b = 1;
        for (std::size_t j = 0; j < used; ++j) {
            if (j == i) continue;
            const uint8_t xj = static_cast<uint8_t>(shares[j].share_index);
            // Multiplies in xj / (xj - xi), with XOR as the subtraction. Two shares with the same
            // index make the divisor 0, so div throws std::domain_error.
            b = gf256::mul(b, gf256::div(xj, static_cast<uint8_t>(xj ^ xi)));
        }
        basis[i] = b;
    }
    std::string secret(length, '\0');
    for (std::size_t p = 0; p < length; ++p) {
        uint8_t v = 0;
        // Continuing the example, shares 6 and 3 at x = 1 and 2 have weights 2/3 and 1/3; the
        // products are 4 and 1, and 4 ^ 1 gives back 5.
        for (std::size_t i = 0; i < used; ++i) v ^= gf256::mul(static_cast<uint8_t>(shares[i].data[p]), basis[i]);
        secret[p] = static_cast<char>(v);
    }
    const std::string& checksum = shares.front().checksum;
    if (!checksum.empty() && common::sha256_hex(secret) != checksum) {
        throw std::runtime_error("Checksum mismatch — reconstruction failed or shares corrupted");
    }
    return secret;
}

bool verify_share(const ShamirShare& share, std::string_view original_checksum) {
    // Compares the checksum text the share carries, including letter case; the share's data is not
    // read.
    return share.checksum == original_checksum;
}

// Two thirds of the nodes, rounded up: 4 nodes give 10 / 3 = 3 and 5 give 4. The lower bound
// matches the minimum split_secret accepts, so a single node gives 2 and split_secret refuses the
// split.
int default_key_threshold(int num_nodes) { return std::max(2, (2 * num_nodes + 2) / 3); }

std::vector<ShamirShare> split_aes_key(std::string_view key, int num_nodes, int threshold) {
    if (threshold == 0) threshold = default_key_threshold(num_nodes);
    return split_secret(key, threshold, num_nodes);
}

std::string reconstruct_aes_key(const std::vector<ShamirShare>& shares) {
    std::string key = reconstruct_secret(shares);
    if (key.size() != 32) {
        throw std::runtime_error("Reconstructed key is " + std::to_string(key.size()) + " bytes, expected 32");
    }
    return key;
}

}  // namespace velk::crypto
