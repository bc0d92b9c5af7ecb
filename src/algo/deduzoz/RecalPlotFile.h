#pragma once
#include <string>

class RecalOutputFile;
class RecalTables;

// The header line of a plot file, with its line break.
extern const char* const RECAL_PLOT_HEADER;

// Appends the rows of one loaded table to a plot file: per read group,
// covariate (Context, Cycle, QualityScore), covariate value and event, the
// rows of all quality scores of that value joined into one, in byte order of
// their texts, each ending with label.
void writePlotRows(const RecalTables& tables, RecalOutputFile& out, const std::string& label);
