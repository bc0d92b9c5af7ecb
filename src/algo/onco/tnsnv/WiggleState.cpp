/*
 * Decides when a coverage track needs a new "fixedStep" line, with startValue following the runs
 * inside one piece and joinPiece comparing a piece's start with the output's end before taking
 * over the piece's own end.
 */
#include "algo/onco/tnsnv/WiggleState.h"

void WiggleState::beginPiece(const char* contig) {
    nothingWritten = true;
    firstContig = contig;
    currentContig = contig;
    firstPosition = 0;
    nextPosition = 0;
}

bool WiggleState::startValue(Locus position, bool verbose) {
    bool header = false;
    if (nothingWritten) {
        nothingWritten = false;
        firstPosition = position;
    } else {
        // After position 100 nextPosition is 101, so 101 continues the run and 105 needs a line.
        header = position != nextPosition || verbose;
    }
    nextPosition = position + 1;
    return header;
}

bool WiggleState::joinPiece(const WiggleState& piece, bool verbose) {
    bool header = verbose;
    if (nothingWritten) {
        nothingWritten = false;
        firstContig = piece.firstContig;
        firstPosition = piece.firstPosition;
        currentContig = piece.firstContig;
        header = true;
    } else if (piece.firstContig != currentContig) {
        currentContig = piece.firstContig;
        header = true;
    } else if (piece.firstPosition != nextPosition) {
        header = true;
    }
    currentContig = piece.currentContig;
    nextPosition = piece.nextPosition;
    return header;
}
