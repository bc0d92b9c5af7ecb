#pragma once
#include <string>

class FastaReference;
class VCFHeader;

// The assembly a reference's path suggests: the first of "hg18", "hg19",
// "b36", "b37" (or "v37") and "hg38" found in it, else "hg19".
const char* guessAssembly(const std::string& path);

// The reference's contig lines (name, length and the assembly its path
// suggests) and its "reference" meta line, as the headers of the VCFs the
// system writes begin.
void add_reference_lines(VCFHeader& header, const FastaReference& ref);
