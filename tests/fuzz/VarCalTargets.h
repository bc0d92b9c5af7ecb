#pragma once
// The targets of the variant recalibration's own readings: VCF data lines
// as data points, and the texts of its options (a training resource's
// parameter text, the option numbers).
#include "fuzz/FuzzTarget.h"

// Damaged VCF data lines, each made a data point as the engine makes one:
// the kinds stay within SNP, INDEL and MNP, a record has at least one ALT,
// and a kept point has one value per annotation.
void run_varcal_records_target(ByteView input, FuzzContext& context);

// Damaged option texts, one per line, read as a resource's parameter text
// and as an integer and a real option value: a parameter text is refused or
// gives its name and a prior of 0 (none) or in (0, the largest prior]; a
// number is refused or is the whole text's value, finite.
void run_varcal_texts_target(ByteView input, FuzzContext& context);
