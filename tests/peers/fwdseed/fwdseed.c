/* The descriptor-seed component for the flasher's tests: one exported
 * function that returns the 16-bit key seed (FWDSEED_VALUE). Built without
 * that value it exports nothing, as a library of the wrong kind would. */

#ifdef FWDSEED_VALUE
/* The key seed of enciphered firmware descriptors. */
__attribute__((visibility("default"))) unsigned short zqfwdseed_value(void) { return FWDSEED_VALUE; }
#else
/* Something, so that the library is not empty. */
__attribute__((visibility("default"))) int zqfwdseed_other(void) { return 1; }
#endif
