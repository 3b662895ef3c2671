/*
 * Starts threads that name themselves before running the given work. ThreadName builds the text,
 * and both starters hand it to name_this_thread inside the new thread.
 */
#include "common/thread.h"

#include <pthread.h>

#include <utility>

namespace common {
namespace {

// Names the calling thread; the kernel keeps the first 15 bytes (a family's long number is cut).
void name_this_thread(const std::string& name) {
    const std::string cut = name.substr(0, thread_detail::KEPT);
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace

std::string ThreadName::text() const {
    if (!numbered_) return std::string(declared_);
    // The number replaces the placeholder where it stands, so text on either side of it is kept.
    const std::size_t at = declared_.find(thread_detail::NUMBER);
    return std::string(declared_.substr(0, at)) + std::to_string(number_) +
           std::string(declared_.substr(at + thread_detail::NUMBER.size()));
}

std::thread start_thread(ThreadName name, std::function<void()> fn) {
    // The name is built in the calling thread and stored in the closure, so the new thread owns
    // its copy.
    return std::thread([name = name.text(), fn = std::move(fn)] {
        name_this_thread(name);
        fn();
    });
}

std::jthread start_jthread(ThreadName name, std::function<void(std::stop_token)> fn) {
    return std::jthread([name = name.text(), fn = std::move(fn)](std::stop_token stop) {
        name_this_thread(name);
        fn(std::move(stop));
    });
}

}  // namespace common
