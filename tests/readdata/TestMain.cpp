// The entry point of the readdata test programs: the CRAM and BAM formats
// are registered as the program's start-up registers it, so that cursors and
// index building work as they do in a run.
#include <gtest/gtest.h>

#include "readdata/bam/BAMHandle.h"
#include "readdata/cram/CRAMHandle.h"

int main(int argc, char** argv) {
    register_cram_format();
    register_bam_format();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
