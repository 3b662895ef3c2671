#pragma once
// Templates of the standard library that nearly every unit uses, declared compiled elsewhere so that no
// unit compiles them again. std::string is compiled in the standard library's shared object, but in C++20
// libstdc++ 12 leaves out its own such declaration (its compiled copy predates C++20's few additions), so
// every unit compiled again each string member it used: a tenth of all the code the build's objects held
// twice. C++20's additions are compiled in std_instantiations.cpp, for the units that do not inline them.
//
// A list of texts is the tree's most used container; it is compiled once, in std_instantiations.cpp.

#include <string>
#include <vector>

#if defined(__GLIBCXX__) && __cplusplus > 201703L && _GLIBCXX_USE_CXX11_ABI
extern template class std::basic_string<char>;
#endif
extern template class std::vector<std::string>;
