#pragma once
// Templates of the standard library that its own shared object already holds compiled, declared so for
// every unit. In C++20 libstdc++ 12 leaves out its own such declaration for std::string (its compiled
// copy predates C++20's few additions), so every unit compiled again each string member it used: a
// tenth of all the code the build's objects held twice. C++20's additions are defined in the class, and a
// unit still compiles those where it uses them.
//
// A list of texts is the tree's most used container; it is compiled once, in std_instantiations.cpp.

#include <string>
#include <vector>

#if defined(__GLIBCXX__) && __cplusplus > 201703L && _GLIBCXX_USE_CXX11_ABI
extern template class std::basic_string<char>;
#endif
extern template class std::vector<std::string>;
