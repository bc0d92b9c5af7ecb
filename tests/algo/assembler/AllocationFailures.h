#pragma once

// Allocation failures on demand in the assembler's test program, whose
// operator new (PathHaplotypes_test.cpp) reads these per thread:
// once allocationsBeforeFailure is 0 or more, the allocation after that
// many fails (as running out of memory, or as another error when
// failAsOutOfMemory is clear) and the count goes back to -1.
extern thread_local long allocationsBeforeFailure;
extern thread_local bool failAsOutOfMemory;
