#pragma once
// The one way the product starts a thread: each starts here with its name, so every thread of a running
// program is found by what it does (in /proc/<pid>/task/*/comm, top -H, gdb), and docs/architecture.md lists
// the node's. A test reads the build's own objects and allows the thread start of the C++ library and
// pthread_create in this file's object only.
//
// Threads: any thread may call these.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace common {

// Names the calling thread; the kernel keeps the first 15 bytes.
void name_this_thread(std::string_view name);

// A new thread named `name` that runs `fn`; the caller owns the returned thread (join or detach it).
std::thread start_thread(std::string name, std::function<void()> fn);

// The same for a joining thread whose body takes the thread's stop token.
std::jthread start_jthread(std::string name, std::function<void(std::stop_token)> fn);

}  // namespace common
