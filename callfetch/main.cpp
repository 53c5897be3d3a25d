/*
 * Hands the command line to callfetchMain and returns its result as the exit status.
 */
#include "callfetch/callfetch_main.h"

int main(int argc, char **argv) { return callfetch::callfetchMain(argc, argv); }
