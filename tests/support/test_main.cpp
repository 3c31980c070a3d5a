/*
 * Marks this thread as main, then runs every registered test.
 */
#include <gtest/gtest.h>

#include "util/fatal.h"

int main(int argc, char** argv) {
    skd::mark_main_thread();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
