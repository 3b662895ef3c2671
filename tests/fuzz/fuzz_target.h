#pragma once
// One fuzz target: a function over an input's bytes that must neither crash nor trip a sanitizer, whatever
// the bytes. Refusals the decoder documents (its exceptions) are caught inside the target.
//
// Built for libFuzzer (VELK_LIBFUZZER), a target is the program's LLVMFuzzerTestOneInput. Otherwise every
// target registers itself by name with the replay program, which runs it over its seed corpus, so an input
// that once crashed stays a test.

#include <cstddef>
#include <cstdint>

namespace velk_fuzz {

using TargetFn = int (*)(const std::uint8_t* data, std::size_t size);

// Called from static initialisers only (before main); answers true.
bool register_target(const char* name, TargetFn fn);

}  // namespace velk_fuzz

#ifdef VELK_LIBFUZZER
#define VELK_FUZZ_TARGET(name)                                                                     \
    static int velk_fuzz_##name(const std::uint8_t* data, std::size_t size);                      \
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {           \
        return velk_fuzz_##name(data, size);                                                       \
    }                                                                                              \
    static int velk_fuzz_##name(const std::uint8_t* data, std::size_t size)
#else
#define VELK_FUZZ_TARGET(name)                                                                     \
    static int velk_fuzz_##name(const std::uint8_t* data, std::size_t size);                      \
    [[maybe_unused]] static const bool velk_fuzz_registered_##name =                               \
        velk_fuzz::register_target(#name, velk_fuzz_##name);                                       \
    static int velk_fuzz_##name(const std::uint8_t* data, std::size_t size)
#endif
