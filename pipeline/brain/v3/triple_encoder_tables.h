#pragma once
// The eighteen keyword eigenfunctions of the triple encoder (defined in triple_encoder_tables.cpp).

#include <array>
#include <span>
#include <string_view>

namespace pipeline::brain::v3::tables {

// One eigenfunction: two poles (ids 0, 1, 2, 4, 5), three (3, temporal: past, present, future) or one
// (the topic areas 6-17).
struct EigenFunction {
    int id;
    std::string_view name;
    int pole_count;
    std::array<std::span<const std::string_view>, 3> poles;
};

extern const std::array<EigenFunction, 18> EIGENFUNCTIONS;

}  // namespace pipeline::brain::v3::tables
