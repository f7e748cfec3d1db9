// Shared by the fuzz targets: a check that aborts, and stdout silenced at start.
#ifndef D88_FUZZ_CHECK_H
#define D88_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#include "support.h"

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

// The library reports every fault on standard output; a fuzzer has no use for it.
// Each target includes this once.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (!std::freopen(d88test::kNullDevice, "w", stdout)) std::abort();
    return 0;
}

#endif  // D88_FUZZ_CHECK_H
