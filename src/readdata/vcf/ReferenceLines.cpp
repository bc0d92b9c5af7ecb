/*
 * Fills a VCF header with a contig definition for each contig of the reference, then the
 * reference's path, using one assembly name guessed from that path for all the contigs.
 */
#include "readdata/vcf/ReferenceLines.h"

#include <map>
#include <vector>

#include "readdata/genome/FastaReference.h"
#include "readdata/vcf/VCFHeader.h"

const char* guessAssembly(const std::string& path) {
    // The whole path is searched, directories included, and the first test that hits wins:
    // /b37/hg19.fa gives hg19.
    auto has = [&path](const char* name) { return path.find(name) != std::string::npos; };
    if (has("hg18")) return "hg18";
    if (has("hg19")) return "hg19";
    if (has("b36")) return "b36";
    if (has("b37") || has("v37")) return "b37";
    if (has("hg38")) return "hg38";
    return "hg19";
}

void add_reference_lines(VCFHeader& header, const FastaReference& ref) {
    std::vector<Contig> contigs;
    std::map<std::string, int> numbers;
    ref.getContigs(contigs, numbers);
    const std::string& path = ref.path();
    const char* assembly = guessAssembly(path);
    for (const Contig& contig : contigs)
        header.addDefinition("contig", contig.name, "length", std::to_string(contig.length).c_str(), "assembly",
                             assembly, nullptr);
    header.addMeta("reference", ("file://" + path).c_str());
}
