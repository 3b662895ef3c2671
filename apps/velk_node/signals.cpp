/*
 * Delivers SIGINT or SIGTERM as one ordinary callback on a detached thread; blocking has to come
 * first, because sigwait needs the signals blocked.
 */
#include "apps/velk_node/signals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

#include "common/thread.h"

namespace apps::velk_node {

namespace {
sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void block_stop_signals() {
    sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_signal_thread(std::function<void(int)> on_signal) {
    std::thread t = common::start_thread("velk-signals", [on_signal = std::move(on_signal)] {
        sigset_t set = stop_set();
        int sig = 0;
        // sigwait returns an error number on failure, so repeat until it has really taken a
        // signal.
        while (sigwait(&set, &sig) != 0) {
        }
        on_signal(sig);
    });
    t.detach();
}

}  // namespace apps::velk_node
