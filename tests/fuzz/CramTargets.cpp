#include "fuzz/CramTargets.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "readdata/cram/CRAMHandle.h"
#include "readdata/cram/CramIndex.h"
#include "readdata/cram/CramRef.h"
#include "readdata/genome/FastaReference.h"
#include "readdata/index/LinearIndex.h"
#include "readdata/index/Tabix.h"

namespace {
// The reference the CRAM fixtures were written with.
std::unique_ptr<FastaReference> fixture_reference(FuzzContext& context) {
    const std::string fasta = context.copy_fixture("ref_slice.fa", "ref_slice.fa");
    context.copy_fixture("ref_slice.fa.fai", "ref_slice.fa.fai");
    if (fasta.empty()) throw FuzzContractBroken{"the CRAM fixtures' reference ref_slice.fa is missing"};
    return std::make_unique<FastaReference>(fasta.c_str());
}

void read_all(BamImpl& handle) {
    for (std::unique_ptr<BamRecord> record; handle.read(record) > 0;) {
    }
}

// Every contig's reads and the unplaced ones through a cursor, as the read
// cache walks them.
void walk_contigs(BamImpl& handle, int contigs) {
    std::unique_ptr<BamImpl::FetchState> cursor = create_fetch_state(&handle);
    for (int tid = -1; tid < contigs; ++tid)
        for (cursor->start(tid, 0, UINT32_MAX, 0); cursor->record; cursor->advance()) {
        }
}
}  // namespace

void run_cram_target(ByteView input, FuzzContext& context) {
    const std::string path = context.write("data.cram", input);
    context.copy_fixture(context.fixture + ".crai", "data.cram.crai");
    std::unique_ptr<FastaReference> reference = fixture_reference(context);
    context.attempt([&] {
        CRAMHandle handle(path.c_str());
        handle.open("r");
        handle.set_reference(reference.get());
        handle.read_header();
        read_all(handle);
        CramIndex index(path, "", "0");
        handle.set_index(&index);
        walk_contigs(handle, handle.get_header()->n_targets);
        handle.close();
    });
    CramRef::remove(reference.get());
}

void run_crai_target(ByteView input, FuzzContext& context) {
    const std::string& fixture = context.fixture;
    const std::string data_name = fixture.substr(0, fixture.size() - 5);  // without ".crai"
    const std::string data = context.copy_fixture(data_name, "data.cram");
    if (data.empty()) throw FuzzContractBroken{"the index fixture " + fixture + " has no data file"};
    context.write("data.cram.crai", input);
    std::unique_ptr<FastaReference> reference = fixture_reference(context);
    context.attempt([&] {
        CramIndex index(data, "", "0");
        CRAMHandle handle(data.c_str());
        handle.open("r");
        handle.set_reference(reference.get());
        handle.set_index(&index);
        walk_contigs(handle, handle.get_header()->n_targets);
        handle.close();
    });
    CramRef::remove(reference.get());
}

void run_region_index_target(ByteView input, FuzzContext& context) {
    const std::string& fixture = context.fixture;
    const size_t dot = fixture.rfind('.');
    const std::string suffix = fixture.substr(dot);  // ".tbi" or ".idx"
    const std::string data_name = fixture.substr(0, dot);
    const std::string data = context.copy_fixture(data_name, "data" + data_name.substr(data_name.find('.')));
    if (data.empty()) throw FuzzContractBroken{"the index fixture " + fixture + " has no data file"};
    context.write(std::filesystem::path(data).filename().string() + suffix, input);
    context.attempt([&] {
        std::unique_ptr<GenomeIndex> index;
        if (suffix == ".tbi")
            index = std::make_unique<Tabix>(GenomeIndex::Options{});
        else
            index = std::make_unique<LinearIndex>(GenomeIndex::Options{});
        // Refused the program's way: one line on standard error, false.
        if (!index->load(data.c_str())) throw std::runtime_error("index refused");
        std::vector<GenomeIndex::Chunk> chunks;
        for (const Contig& contig : index->contigs())
            if (const GenomeIndex::ContigIndex* ci = index->find(contig.name))
                for (Locus begin : {Locus(0), Locus(16384), Locus(1) << 28}) ci->query(begin, LOCUS_MAX, chunks);
    });
}
