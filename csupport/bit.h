/*
** Bit operations on 32-bit values. Exports the prefix bit_.
*/
#ifndef CSUPPORT_BIT_H
#define CSUPPORT_BIT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Index of the lowest set bit; -1 for 0. */
int bit_lowest(uint32_t value);
/* Number of set bits. */
int bit_count(uint32_t value);
/* Index of the highest set bit; for 0, 0 with zero_flag, else -1. */
int bit_highest(uint32_t value, int zero_flag);

#ifdef __cplusplus
}
#endif

#endif
