#include "common/std_instantiations.h"

#include <string_view>

#if defined(__GLIBCXX__) && __cplusplus > 201703L && _GLIBCXX_USE_CXX11_ABI
// The string members C++20 added, which the standard library's compiled copy lacks: a unit that does not
// inline one calls these.
template bool std::basic_string<char>::starts_with(std::basic_string_view<char>) const noexcept;
template bool std::basic_string<char>::starts_with(char) const noexcept;
template bool std::basic_string<char>::starts_with(const char*) const noexcept;
template bool std::basic_string<char>::ends_with(std::basic_string_view<char>) const noexcept;
template bool std::basic_string<char>::ends_with(char) const noexcept;
template bool std::basic_string<char>::ends_with(const char*) const noexcept;
#endif

template class std::vector<std::string>;
