/*
 * Finds libcurl's functions at run time and forwards calls through the pointers found. load()
 * opens the library, looks up the names and runs the global set-up; api() keeps the one resulting
 * table for the process. ready() holds while that table carries no error, and the wrappers that
 * need a working library test it before they call through a pointer that may be null. The two
 * variadic accessors skip that test, so their callers need a handle from easy_init first.
 */
#include "common/curl_library.h"

#include <dlfcn.h>

namespace common::curl {
namespace {

// The soname of libcurl's ABI 4, the one every libcurl since 7.16 has had.
constexpr const char* LIBRARY = "libcurl.so.4";

struct Api {
    std::string error;  // "" once everything below is set
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    detail::setopt_fn easy_setopt = nullptr;
    detail::getinfo_fn easy_getinfo = nullptr;
};

// F is deduced from the destination field, which gives dlsym's void* its function type; a missing
// symbol stays null.
template <typename F>
void take(F& to, void* found) {
    to = reinterpret_cast<F>(found);
}

Api load() {
    Api a;
    // Never closed: handles and callbacks of the library live as long as the program.
    void* lib = ::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        // dlerror may return null, and appending a null char pointer to a string is undefined.
        const char* why = ::dlerror();
        a.error = std::string("cannot load ") + LIBRARY + ": " + (why ? why : "unknown error");
        return a;
    }
    // Each name spelled out: the launcher check allows only lookups of fixed names here.
    take(a.global_init, ::dlsym(lib, "curl_global_init"));
    take(a.easy_init, ::dlsym(lib, "curl_easy_init"));
    take(a.easy_cleanup, ::dlsym(lib, "curl_easy_cleanup"));
    take(a.easy_perform, ::dlsym(lib, "curl_easy_perform"));
    take(a.easy_strerror, ::dlsym(lib, "curl_easy_strerror"));
    take(a.slist_append, ::dlsym(lib, "curl_slist_append"));
    take(a.slist_free_all, ::dlsym(lib, "curl_slist_free_all"));
    take(a.easy_setopt, ::dlsym(lib, "curl_easy_setopt"));
    take(a.easy_getinfo, ::dlsym(lib, "curl_easy_getinfo"));
    if (!a.global_init || !a.easy_init || !a.easy_cleanup || !a.easy_perform || !a.easy_strerror ||
        !a.slist_append || !a.slist_free_all || !a.easy_setopt || !a.easy_getinfo) {
        a.error = std::string(LIBRARY) + " lacks one of the functions the HTTP client uses";
        return a;
    }
    // Comes after the null checks, because global_init and easy_strerror are both called through
    // the table here.
    if (const CURLcode rc = a.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
        a.error = std::string(LIBRARY) + " did not start: " + a.easy_strerror(rc);
    }
    return a;
}

// Loaded once, by whichever thread needs it first.
const Api& api() {
    // Threads that arrive together wait for a single load(). A failed table is kept as well, so
    // later calls do not retry.
    static const Api loaded = load();
    return loaded;
}

}  // namespace

namespace detail {
setopt_fn setopt_function() { return api().easy_setopt; }
getinfo_fn getinfo_function() { return api().easy_getinfo; }
}  // namespace detail

bool ready() { return api().error.empty(); }
const std::string& load_error() { return api().error; }

CURL* easy_init() { return ready() ? api().easy_init() : nullptr; }
void easy_cleanup(CURL* handle) {
    if (handle && ready()) api().easy_cleanup(handle);
}
CURLcode easy_perform(CURL* handle) { return ready() ? api().easy_perform(handle) : CURLE_FAILED_INIT; }
const char* easy_strerror(CURLcode code) {
    // Tests the pointer and not ready(), so a code still gets its text when only the global set-up
    // failed.
    return api().easy_strerror ? api().easy_strerror(code) : "libcurl is not loaded";
}
curl_slist* slist_append(curl_slist* list, const char* text) {
    return ready() ? api().slist_append(list, text) : nullptr;
}
void slist_free_all(curl_slist* list) {
    if (list && ready()) api().slist_free_all(list);
}

}  // namespace common::curl
