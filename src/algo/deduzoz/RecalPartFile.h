#pragma once
// The part file's writer, which RecalCounts::writeTable calls with the
// output it opened (RecalPartFile.cpp).
class RecalCounts;
class RecalOutputFile;

void writeRecalPart(const RecalCounts& counts, RecalOutputFile& file);
