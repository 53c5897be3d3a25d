// Main of GoogleTest programs without Qt: for code that runs in hosts without
// Qt (the media comm driver), so that ThreadSanitizer sees every lock.
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
