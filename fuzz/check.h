// Shared by the fuzz targets: a check that aborts, and stdout silenced once.
#ifndef D88_FUZZ_CHECK_H
#define D88_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The library reports every fault on standard output; a fuzzer has no use for it.
inline void silence_stdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

#endif  // D88_FUZZ_CHECK_H
