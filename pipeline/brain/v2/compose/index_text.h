#pragma once
// What every retrieval index shares: the entry map it is built from, reading an entry's fields, cutting
// text into index words and the cosine of two sparse term vectors.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}

namespace pipeline::brain::v2::compose {

// Entry id -> entry (a JSON object), in map order. The fields read are "title", "question", "answer",
// "tags", "subject" and "grade"; a missing key reads as empty.
using EntryMap = common::Json;

// Term -> weight.
using TermWeights = std::unordered_map<std::string, double>;

// The field as text: a string as it is, null or missing as "", any other value as its JSON text.
std::string entry_field(const common::Json& entry, std::string_view key);
// The entry's tags as texts (a single string is one tag; anything else gives none).
std::vector<std::string> entry_tags(const common::Json& entry);
// Non-empty parts joined by one blank.
std::string join_nonempty(const std::vector<std::string>& parts);

// Index words of `text`: the cutter's tokenize_for_index when there is a cutter, otherwise the
// lower-cased text split on white space.
std::vector<std::string> tokenize_for_index(const store::ThaiWordCutter* cutter, std::string_view text);
// The cutter's cut when there is one, otherwise the text (case kept) split on white space.
std::vector<std::string> cut_words(const store::ThaiWordCutter* cutter, std::string_view text);

// ASCII lower-casing (Thai has no case).
std::string lower_ascii(std::string_view text);
// Split on ASCII white space.
std::vector<std::string> split_blanks(std::string_view text);
// Number of Unicode code points.
std::size_t code_points(std::string_view text);
// The first `n` code points.
std::string first_code_points(std::string_view text, std::size_t n);

// Dot product over the smaller vector's terms divided by both norms; 0.0 when either norm is zero.
double sparse_cosine(const TermWeights& a, double norm_a, const TermWeights& b, double norm_b);
double sparse_norm(const TermWeights& v);

}  // namespace pipeline::brain::v2::compose

#include <functional>

#include "pipeline/brain/v2/compose/metal_accelerator.h"

namespace pipeline::brain::v2::compose {

// The accelerator calls the heavy indexes make; by default the process-wide accelerator. A call that
// throws is replaced by the index's own loops.
struct SimilarityOps {
    std::function<NeighbourMap(const VectorSet&, int top_k, double threshold, int max_features)> pairwise_top_k;
    std::function<ScoredIds(const VectorSet&, const SparseVector& query, int top_n)> batch_cosine_query;
    std::function<std::string()> backend_name;
};
SimilarityOps default_similarity_ops();

// idf = ln((N + 1) / (df + 1)) + 1 over the distinct terms of each document.
TermWeights smooth_idf(const std::vector<std::vector<std::string>>& docs);
// A term counted c times weighs (1 + ln c) x idf (1.0 for a term without one).
TermWeights tfidf_vector(const std::vector<std::string>& terms, const TermWeights& idf);
SparseVector to_sparse(const TermWeights& v);

}  // namespace pipeline::brain::v2::compose
