/*
 * Turns N data blocks into N + M fragments and rebuilds the data from N or more of them. Encoding
 * multiplies the zero-filled blocks by an identity matrix with parity rows below it, so the first
 * N fragments are the data itself. Decoding hands those back directly when all are present;
 * otherwise it takes the matrix rows of the first N fragments given, inverts them and multiplies.
 * Both directions must build the same matrix, so changing its rows makes fragments encoded earlier
 * unreadable.
 */
#include "velk/brain/erasure_coding.h"

#include <algorithm>
#include <stdexcept>

#include "common/hash.h"
#include "common/log.h"
#include "common/report_text.h"
#include "velk/crypto/shamir.h"

namespace velk::brain {

namespace gf = velk::crypto::gf256;

namespace {

spdlog::logger& erasure_coding_log() { return common::logger("velk.brain.erasure"); }

using Matrix = std::vector<std::vector<uint8_t>>;

uint8_t gf_pow(uint8_t x, int j) {
    if (j == 0) return 1;
    if (x == 0) return 0;
    // Nonzero elements are powers of one generator, so x^j is found at exponent log(x) * j,
    // wrapped at 255. Zero has no logarithm, hence the check above.
    return gf::exp_table()[(static_cast<int>(gf::log_table()[x]) * j) % 255];
}

// N + M rows of N entries: identity, then for parity row i (x = i + 1) entry j = x^j.
Matrix encoding_matrix(int n, int m) {
    Matrix rows(n + m, std::vector<uint8_t>(n, 0));
    for (int r = 0; r < n; ++r) rows[r][r] = 1;
    for (int i = 0; i < m; ++i) {
        const uint8_t x = static_cast<uint8_t>(i + 1);
        // For n = 3 and m = 2 the parity rows come out as 1 1 1 and 1 2 4.
        for (int j = 0; j < n; ++j) rows[n + i][j] = j == 0 ? 1 : gf_pow(x, j);
    }
    return rows;
}

// Gauss-Jordan elimination: each row step on a is repeated on inv, which starts as the identity
// and holds the inverse once a has become the identity. Throws when a column has no nonzero pivot
// left, meaning the rows are dependent.
Matrix invert(Matrix a) {
    const std::size_t n = a.size();
    Matrix inv(n, std::vector<uint8_t>(n, 0));
    for (std::size_t i = 0; i < n; ++i) inv[i][i] = 1;
    for (std::size_t col = 0; col < n; ++col) {
        std::size_t pivot = col;
        while (pivot < n && a[pivot][col] == 0) ++pivot;
        if (pivot == n) throw std::runtime_error("Matrix is singular in GF(256)");
        std::swap(a[pivot], a[col]);
        std::swap(inv[pivot], inv[col]);
        const uint8_t scale = gf::inv(a[col][col]);
        for (std::size_t j = 0; j < n; ++j) {
            a[col][j] = gf::mul(a[col][j], scale);
            inv[col][j] = gf::mul(inv[col][j], scale);
        }
        for (std::size_t r = 0; r < n; ++r) {
            if (r == col || a[r][col] == 0) continue;
            // Copied because the loop sets a[r][col] to zero when j reaches col, while later
            // columns still need the factor.
            const uint8_t f = a[r][col];
            for (std::size_t j = 0; j < n; ++j) {
                a[r][j] ^= gf::mul(f, a[col][j]);
                inv[r][j] ^= gf::mul(f, inv[col][j]);
            }
        }
    }
    return inv;
}

}  // namespace

EncodedFragment::EncodedFragment(int index_, std::string data_, bool is_parity_, int original_count_,
                                 int total_count_, std::string checksum_)
    : index(index_),
      data(std::move(data_)),
      is_parity(is_parity_),
      original_count(original_count_),
      total_count(total_count_),
      checksum(std::move(checksum_)) {
    // Hashes the member, as data_ has already been moved from.
    if (checksum.empty()) checksum = common::sha256_hex(data).substr(0, 16);
}

ErasureCoder::ErasureCoder(int n_parity) : n_parity_(n_parity) {}

std::vector<EncodedFragment> ErasureCoder::encode(const std::vector<std::string>& blocks) {
    const int n = static_cast<int>(blocks.size());
    const int m = n_parity_;
    if (n == 0) throw std::invalid_argument("Need at least 1 data fragment");
    // Parity row i keeps x = i + 1 in one byte; the limit holds these values nonzero and distinct.
    if (n + m > 255) throw std::invalid_argument("Too many fragments for GF(256)");
    std::size_t length = 0;
    // Shorter blocks are filled with zero bytes up to the longest. Their own lengths are not kept,
    // so a caller that needs them must store them.
    for (const auto& b : blocks) length = std::max(length, b.size());
    std::vector<std::string> padded = blocks;
    for (auto& b : padded) b.resize(length, '\0');

    const Matrix matrix = encoding_matrix(n, m);
    std::vector<EncodedFragment> out;
    out.reserve(n + m);
    for (int r = 0; r < n + m; ++r) {
        std::string data(length, '\0');
        if (r < n) {
            data = padded[r];
        } else {
            for (std::size_t p = 0; p < length; ++p) {
                uint8_t v = 0;
                // One output byte is a row-by-column product with XOR as the sum: bytes 02, 05, 00
                // under row 1 2 4 give 02 ^ 0a ^ 00 = 08 in hex.
                for (int k = 0; k < n; ++k) v ^= gf::mul(matrix[r][k], static_cast<uint8_t>(padded[k][p]));
                data[p] = static_cast<char>(v);
            }
        }
        out.emplace_back(r, std::move(data), r >= n, n, n + m);
    }
    {
        std::lock_guard lock(mu_);
        ++total_encoded_;
    }
    erasure_coding_log().debug("Encoded {} → {} fragments ({} parity)", n, n + m, m);
    return out;
}

std::vector<std::string> ErasureCoder::decode(const std::vector<EncodedFragment>& fragments) {
    if (fragments.empty()) throw std::invalid_argument("No fragments to decode");
    const int n = fragments.front().original_count;
    if (static_cast<int>(fragments.size()) < n) {
        throw std::invalid_argument("Need at least " + std::to_string(n) + " fragments, got " +
                                    std::to_string(fragments.size()));
    }
    if (n <= 0) throw std::invalid_argument("Need at least 1 data fragment");

    std::vector<const EncodedFragment*> data_blocks(n, nullptr);
    for (const auto& f : fragments) {
        // A repeated index keeps the last fragment seen.
        if (!f.is_parity && f.index >= 0 && f.index < n) data_blocks[f.index] = &f;
    }
    if (std::all_of(data_blocks.begin(), data_blocks.end(), [](auto* p) { return p != nullptr; })) {
        std::vector<std::string> out;
        for (auto* p : data_blocks) out.push_back(p->data);
        return out;
    }
    {
        std::lock_guard lock(mu_);
        // Counted before the inversion, so a singular matrix raises this counter but not
        // total_decoded_.
        ++total_recoveries_;
    }
    erasure_coding_log().info("Recovering {} data fragments from {} available", n, fragments.size());

    const int total = fragments.front().total_count;
    const Matrix matrix = encoding_matrix(n, std::max(0, total - n));
    std::size_t length = 0;
    Matrix sub;
    // Only the first n fragments are used, in the order given. Row k of sub belongs to
    // fragments[k], and the multiplication below relies on that pairing. A fragment repeated among
    // them gives two equal rows and a singular matrix.
    for (int i = 0; i < n; ++i) {
        const auto& f = fragments[i];
        if (f.index < 0 || f.index >= static_cast<int>(matrix.size())) {
            throw std::invalid_argument("Fragment index " + std::to_string(f.index) + " out of range");
        }
        sub.push_back(matrix[f.index]);
        length = std::max(length, f.data.size());
    }
    const Matrix inv = invert(sub);
    std::vector<std::string> out(n, std::string(length, '\0'));
    for (std::size_t p = 0; p < length; ++p) {
        for (int r = 0; r < n; ++r) {
            uint8_t v = 0;
            for (int k = 0; k < n; ++k) {
                const std::string& d = fragments[k].data;
                // Bytes past the end of a shorter fragment read as zero, matching the fill in
                // encode.
                const uint8_t byte = p < d.size() ? static_cast<uint8_t>(d[p]) : 0;
                v ^= gf::mul(inv[r][k], byte);
            }
            out[r][p] = static_cast<char>(v);
        }
    }
    {
        std::lock_guard lock(mu_);
        ++total_decoded_;
    }
    return out;
}

common::Json ErasureCoder::stats() const {
    // One lock covers all the counters, so the figures belong to the same moment.
    std::lock_guard lock(mu_);
    common::Json d = common::Json::object();
    d["n_parity"] = n_parity_;
    d["total_encoded"] = total_encoded_;
    d["total_decoded"] = total_decoded_;
    d["total_recoveries"] = total_recoveries_;
    return d;
}

void ErasureCoder::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    o.field("n_parity", n_parity_)
        .field("total_encoded", total_encoded_)
        .field("total_decoded", total_decoded_)
        .field("total_recoveries", total_recoveries_);
}

}  // namespace velk::brain
