#pragma once
#include <string>

#include "base/Locus.h"

// Where the coverage-track lines stand: in one piece's temporary files (an
// engine's), or in the merged outputs (the algorithm's). A run of
// consecutive positions shares one "fixedStep" line; a piece never writes
// the line before its own first value, which the merge writes when the
// piece does not continue the output's last run.
struct WiggleState {
    std::string firstContig;
    Locus firstPosition = 0;
    std::string currentContig;
    Locus nextPosition = 0;  // the position that continues the current run
    bool nothingWritten = true;

    // A piece starts on contig: nothing of it written yet.
    void beginPiece(const char* contig);
    // The engine side, before the values of position: true when a
    // "fixedStep" line must precede them (always with verbose, but for the
    // piece's first value, whose line is the merge's choice).
    bool startValue(Locus position, bool verbose);
    // The merge side, for a piece that wrote values: true when the piece's
    // data needs a "fixedStep" line before it.
    bool joinPiece(const WiggleState& piece, bool verbose);
};
