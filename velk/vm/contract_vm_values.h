#pragma once
// Value rules of the contract machine's arithmetic, comparison and data opcodes. Internal to velk/vm.
// Every function is pure; a combination the rules do not allow throws VmFault with the text the run
// reports after "Runtime error at pc=N: ".

#include <stdexcept>

#include "common/json.h"

namespace velk::vm::detail {

class VmFault : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

bool truthy(const common::Json& v);
// Integers and booleans (as 0 and 1); unsigned values beyond the signed range count as doubles.
bool is_int(const common::Json& v);
bool is_number(const common::Json& v);
int64_t as_int(const common::Json& v);
double as_double(const common::Json& v);

common::Json add(const common::Json& a, const common::Json& b);
common::Json sub(const common::Json& a, const common::Json& b);
common::Json mul(const common::Json& a, const common::Json& b);
common::Json div(const common::Json& a, const common::Json& b);
common::Json mod(const common::Json& a, const common::Json& b);
bool equal(const common::Json& a, const common::Json& b);
// a < b; throws for values that have no order between them.
bool less(const common::Json& a, const common::Json& b);

common::Json concat(const common::Json& a, const common::Json& b);
common::Json mat_mul(const common::Json& a, const common::Json& b);
common::Json vec_sim(const common::Json& a, const common::Json& b);
common::Json prob_score(const common::Json& x);
common::Json cognitive_verify(const common::Json& expected, const common::Json& actual);

}  // namespace velk::vm::detail
