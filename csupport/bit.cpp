// Bit operations on 32-bit values.
#include "csupport/bit.h"

extern "C" {

int bit_lowest(uint32_t value) { return value ? __builtin_ctz(value) : -1; }

int bit_count(uint32_t value) { return __builtin_popcount(value); }

int bit_highest(uint32_t value, int zero_flag)
{
    if (!value)
        return zero_flag ? 0 : -1;
    return 31 - __builtin_clz(value);
}

} // extern "C"
