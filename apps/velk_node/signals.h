#pragma once
// Interrupt and terminate handling without work in signal context: the signals are blocked in every
// thread, and one named thread waits for them with sigwait and then runs the leave work as plain code.

#include <functional>

namespace apps::velk_node {

// Blocks SIGINT and SIGTERM in the calling thread; threads started afterwards inherit the mask. Call first
// thing in main, before any thread exists.
void block_stop_signals();

// Starts the "velk-signals" thread, which calls `on_signal(signal number)` once for the first signal.
void start_signal_thread(std::function<void(int)> on_signal);

}  // namespace apps::velk_node
