#pragma once
// The targets of the variant recalibration's own readings: VCF data lines
// as data points, a training resource's parameter text, the tranches file
// and the recal file's records as ApplyVarCal reads them.
#include "fuzz/FuzzTarget.h"

// Damaged VCF data lines, each made a data point as the engine makes one:
// the kinds stay within SNP, INDEL and MNP, a record has at least one ALT,
// and a kept point has one value per annotation.
void run_varcal_records_target(ByteView input, FuzzContext& context);

// Damaged parameter texts of a training resource, one per line: each is
// refused or gives its name and a prior of 0 (none) or in (0, the largest
// prior].
void run_varcal_resource_param_target(ByteView input, FuzzContext& context);

// Damaged tranches files, read as ApplyVarCal reads them: refused, or
// tranches of a level in [0, 100], in descending order, of the model SNP,
// INDEL or BOTH, with finite thresholds that rise as the levels fall and
// filter names a FILTER column can hold.
void run_varcal_tranches_target(ByteView input, FuzzContext& context);

// Damaged recal records, each read as ApplyVarCal reads one: refused, or
// holding a VQSLOD whose whole value is a number (NaN is none).
void run_apply_recal_records_target(ByteView input, FuzzContext& context);
