// The entry point of the readdata test programs: the BAM format is
// registered as the program's start-up registers it, so that cursors and
// index building work as they do in a run.
#include <gtest/gtest.h>

#include "readdata/bam/BAMHandle.h"

int main(int argc, char** argv) {
    register_bam_format();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
