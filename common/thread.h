#pragma once
// The one way the product starts a thread: each starts here under a name declared in common/thread_table.h,
// which the compiler checks, so every thread of a running program is found by what it does
// (in /proc/<pid>/task/*/comm, top -H, gdb) and docs/architecture.md's tables, printed from the same
// declarations, name them all. A test reads the build's own objects and allows a thread start (the C++
// library's, pthread_create, Asio's) in the objects of this file and of common/thread_asio.cpp only.
//
// Threads: any thread may call these.

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "common/thread_table.h"

namespace common {

// A declared thread's name: a string literal naming a thread of common/thread_table.h, in a file of the
// module its "started by" names (anything else does not compile), or a declared family's member,
// `ThreadFamily("velk-http-<n>").numbered(i)`.
class ThreadName {
public:
    consteval ThreadName(const char* name, const char* file = __builtin_FILE())
        : declared_(thread_detail::declared(name, false, file)) {}
    // The name the kernel is given: the declaration, with the family's number in place of `<n>`.
    std::string text() const;

private:
    friend class ThreadFamily;
    constexpr ThreadName(std::string_view family, std::size_t number)
        : declared_(family), number_(number), numbered_(true) {}
    std::string_view declared_;
    std::size_t number_ = 0;
    bool numbered_ = false;
};

// A declared family of numbered threads (a name holding `<n>`, one thread per number).
class ThreadFamily {
public:
    consteval ThreadFamily(const char* name, const char* file = __builtin_FILE())
        : declared_(thread_detail::declared(name, true, file)) {}
    constexpr ThreadName numbered(std::size_t number) const { return ThreadName(declared_, number); }

private:
    std::string_view declared_;
};

// A new thread named `name` that runs `fn`; the caller owns the returned thread (join or detach it).
std::thread start_thread(ThreadName name, std::function<void()> fn);

// The same for a joining thread whose body takes the thread's stop token.
std::jthread start_jthread(ThreadName name, std::function<void(std::stop_token)> fn);

}  // namespace common
