#include "common/thread.h"

#include <pthread.h>

#include <utility>

namespace common {

void name_this_thread(std::string_view name) {
    const std::string cut(name.substr(0, 15));
    ::pthread_setname_np(::pthread_self(), cut.c_str());
}

std::thread start_thread(std::string name, std::function<void()> fn) {
    return std::thread([name = std::move(name), fn = std::move(fn)] {
        name_this_thread(name);
        fn();
    });
}

std::jthread start_jthread(std::string name, std::function<void(std::stop_token)> fn) {
    return std::jthread([name = std::move(name), fn = std::move(fn)](std::stop_token stop) {
        name_this_thread(name);
        fn(std::move(stop));
    });
}

}  // namespace common
