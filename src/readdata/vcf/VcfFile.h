#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "readdata/genome/Contig.h"

class FastaReference;
class IOHandle;
class VCFCache;
class VCFHeader;

// Whether the file opens and begins with "##fileformat"; false for a file
// that cannot be opened or is shorter than 12 bytes.
bool isVcfFile(const char* path);

// Checks the start of an open VCF input as every reader of one does: it must
// begin with "##fileformat=VCFv<major>.<minor>" and have major version 4.
// Throws std::runtime_error with the reason and the path otherwise. The
// handle's position is left after the bytes looked at.
void checkVcfFileFormat(IOHandle* in, const char* path);

// The contig list the VCF declares: its one assembly group when the header
// has exactly one; otherwise the group that names most of the contigs that
// the file's index holds records of. Names point into header. Throws
// std::runtime_error (VCFCache's) when the file must be opened and is no VCF
// of version 4 or has no index.
void getVcfContigs(const VCFHeader& header, const char* path, std::vector<Contig>& out);

// The contig and 0-based position of a VCF's first line after its header:
// its first data line, or the first "#FGQB" line of a partial gVCF file.
// False when the file has no such line (or cannot be read).
bool firstLinePosition(const char* path, std::string& contig, uint32_t& start);

// Compares the VCF's contigs with the reference's, printing one line on
// standard error per contig of another length (and per contig the reference
// lacks when reportMissing); false when anything was printed. True for a
// null reference. Throws std::invalid_argument when the file cannot be opened.
bool checkVcfContigs(const FastaReference* reference, const char* path, bool reportMissing);

// The check of every VCF input of every algorithm: checkVcfContigs, and
// std::invalid_argument "<algo>: Contigs in vcf <path> are not compatible
// with reference" when it finds a fault. Call sets pass reportMissing; a
// file of known sites may cover a whole genome of which the reference holds
// a part, and only a contig of another length is refused there.
void requireVcfContigsFit(const FastaReference* reference, const std::string& path, const std::string& algo,
                          bool reportMissing);

// Refuses a record of a call set that no piece of a run over the reference
// would reach, which would otherwise be left out of the results without a
// word: std::invalid_argument "<algo>: ..." naming the file, the record and
// whether its contig is one the reference lacks or it starts past its
// contig's end. Only the index and the records it places at each contig's
// end are read. Nothing is refused without a reference.
void requireVcfRecordsInReference(const FastaReference* reference, VCFCache& input, const std::string& algo);
