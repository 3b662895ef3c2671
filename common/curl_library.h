#pragma once
// libcurl, loaded by the first transfer instead of by every program at its start. The library brings some
// twenty-five others with it (TLS, Kerberos, LDAP, SSH, ...), whose loading and constructors were most of the
// start of every program and test of the tree, nearly all of which never fetch anything. Each function answers
// as its libcurl namesake; only this file's .cpp looks the library up.

#include <curl/curl.h>

#include <string>
#include <type_traits>

namespace common::curl {

namespace detail {
using setopt_fn = CURLcode (*)(CURL*, CURLoption, ...);
using getinfo_fn = CURLcode (*)(CURL*, CURLINFO, ...);
// The library's variadic functions; only called with a handle easy_init gave, so the library is loaded.
setopt_fn setopt_function();
getinfo_fn getinfo_function();
}  // namespace detail

// Loads the library once and runs its global set-up (curl_global_init(CURL_GLOBAL_DEFAULT)). False when it
// cannot be loaded; load_error() then says why.
bool ready();
const std::string& load_error();

// nullptr also when the library cannot be loaded (load_error() says why).
CURL* easy_init();
void easy_cleanup(CURL* handle);
CURLcode easy_perform(CURL* handle);
const char* easy_strerror(CURLcode code);
curl_slist* slist_append(curl_slist* list, const char* text);
void slist_free_all(curl_slist* list);

// libcurl's own header checks these arguments only where its functions are called by name. An option's
// number goes through the variadic call as a long, which every numeric option reads (curl_off_t is a long
// here); anything else is a pointer.
static_assert(sizeof(curl_off_t) == sizeof(long), "curl_off_t options would be read as longs");
template <typename T>
CURLcode easy_setopt(CURL* handle, CURLoption option, T value) {
    static_assert(std::is_scalar_v<T>, "a libcurl option is a number or a pointer");
    if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        return detail::setopt_function()(handle, option, static_cast<long>(value));
    else
        return detail::setopt_function()(handle, option, value);
}
// `out` is where libcurl writes a long, a double, a curl_off_t or a pointer; a narrower number would be
// overwritten past its end.
template <typename T>
CURLcode easy_getinfo(CURL* handle, CURLINFO info, T* out) {
    static_assert(std::is_scalar_v<T> && (!std::is_arithmetic_v<T> || sizeof(T) == 8),
                  "libcurl writes 8 bytes of information");
    return detail::getinfo_function()(handle, info, out);
}

}  // namespace common::curl
