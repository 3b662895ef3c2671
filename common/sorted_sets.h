#pragma once
// Counting over sorted, duplicate-free ranges (sorted vectors, std::set): the size of their intersection in
// one merge pass, without building the intersection. Header-only; any thread.

#include <cstddef>
#include <iterator>

namespace common {

template <typename A, typename B>
std::size_t sorted_intersection_size(const A& a, const B& b) {
    std::size_t n = 0;
    auto ia = std::begin(a);
    auto ib = std::begin(b);
    while (ia != std::end(a) && ib != std::end(b)) {
        if (*ia < *ib) {
            ++ia;
        } else if (*ib < *ia) {
            ++ib;
        } else {
            ++n;
            ++ia;
            ++ib;
        }
    }
    return n;
}

}  // namespace common
