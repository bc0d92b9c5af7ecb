#pragma once
#include <cstdint>

// Classes of CIGAR operations as the block walk reports them; a class mask
// is an OR of these.
enum : int32_t {
    CIGAR_CLASS_MATCH = 1,      // M, =, X
    CIGAR_CLASS_INSERTION = 2,  // I
    CIGAR_CLASS_DELETION = 4,   // D
    CIGAR_CLASS_SOFT_CLIP = 16, // S
};

// State of one walk over a read's CIGAR restricted to a reference region
// (Read::initBlocks, Read::nextBlock); lives on the caller's stack.
struct CigarBlock {
    uint32_t ref_start = 0, ref_end = 0;        // current block; ref_end is the reference cursor
    uint32_t region_start = 0, region_end = 0;  // the region of the walk
    int32_t read_start = 0, read_end = 0;       // current block; read_end is the read cursor
    int32_t next_index = 0;                     // next CIGAR operation
    int32_t class_mask = 0;                     // classes to report
    int32_t op_class = 0;                       // class of the current block
    int32_t prev_class = 0;                     // class of the block before it
    int32_t next_class = 0;  // class of the operation after it; -1 for class 0, 0 at the end
};

// 1 for M, = and X; 2 for I; 4 for D; 16 for S; 0 for the rest.
inline int32_t cigar_op_class(uint32_t op) {
    switch (op) {
        case 0:
        case 7:
        case 8:
            return CIGAR_CLASS_MATCH;
        case 1:
            return CIGAR_CLASS_INSERTION;
        case 2:
            return CIGAR_CLASS_DELETION;
        case 4:
            return CIGAR_CLASS_SOFT_CLIP;
        default:
            return 0;
    }
}
