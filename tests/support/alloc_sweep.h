// Walks every allocation of an operation: the n-th allocation fails for
// n = 1, 2, ... until a run needs fewer than n. Each run must report failure
// exactly when the hook fired; leaks and double frees show up under ASan.
#pragma once

#include "csupport/cs_types.h"

#include <gtest/gtest.h>

namespace cstest {

template <typename Body> void sweepAllocations(const char *what, Body body)
{
    for (long n = 1; n < 100000; ++n) {
        const long before = sfl_alloc_calls();
        sfl_alloc_fail_at(n);
        const bool ok = body();
        const bool fired = sfl_alloc_calls() - before >= n;
        sfl_alloc_fail_at(0);
        if (!fired) {
            EXPECT_TRUE(ok) << what << " failed without an allocation failure";
            return;
        }
        EXPECT_FALSE(ok) << what << " reported success although allocation " << n << " failed";
    }
    ADD_FAILURE() << what << " never finished";
}

// The same walk for operations that may absorb a failure (a load that skips
// an entry): each run only has to stay consistent and free what it made.
template <typename Body> void sweepAllocationsTolerant(const char *what, Body body)
{
    for (long n = 1; n < 100000; ++n) {
        const long before = sfl_alloc_calls();
        sfl_alloc_fail_at(n);
        body();
        const bool fired = sfl_alloc_calls() - before >= n;
        sfl_alloc_fail_at(0);
        if (!fired)
            return;
    }
    ADD_FAILURE() << what << " never finished";
}

// Fails the next allocation while alive.
struct FailNextAllocation
{
    FailNextAllocation() { sfl_alloc_fail_at(1); }
    ~FailNextAllocation() { sfl_alloc_fail_at(0); }
};

} // namespace cstest
