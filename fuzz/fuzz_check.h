// The fuzz targets' assertion: a broken promise of the code under test ends
// the run at once, so that libFuzzer keeps the input that showed it.
#pragma once

#include <cstdlib>

#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond))                                                                                                   \
            std::abort();                                                                                              \
    } while (0)
