#pragma once
#include <cstdint>

// A buffer of inflated data that a reader lends to the records pointing into
// it, so that they need no copy of their bytes: counted, and the reader
// inflates into it again only once every holder has dropped it. A loan, and
// every record holding one, belongs to the reader's thread.
struct BlockLoan {
    uint32_t users = 0;
    void (*returned)(BlockLoan* loan) = nullptr;  // runs when users drops to 0
};
inline void block_loan_drop(BlockLoan* loan) {
    if (--loan->users == 0) loan->returned(loan);
}
