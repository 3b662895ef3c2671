#pragma once
// The one way the product starts a thread: each starts here with its name, so every thread of a running
// program is found by what it does (in /proc/<pid>/task/*/comm, top -H, gdb); the node's are declared in
// common/thread_table.h, which docs/architecture.md's table is printed from. A test reads the build's own
// objects and allows a thread start (the C++ library's, pthread_create, Asio's) in the objects of this file
// and of common/thread_asio.cpp only.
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
