// Records of a call set that no piece of a run over the reference reaches,
// one past its contig's end or one on a contig the reference lacks, end
// VarCal, ApplyVarCal and VariantEvaluator before any output with status 1,
// naming the file and the record; a file of known sites may hold them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VarCalTestSupport.h"

using namespace varcal_test;

namespace {
// The fixture reference: chr1 11600, chr2 18100, chr3 and chr4 1200 bases.
// The calls end on chr2's last base, which every run takes.
const std::vector<std::string> CHR1_CALLS{"chr1\t101\t.\tA\tG\t50\tPASS\tQD=3;MQ=60",
                                          "chr1\t201\t.\tC\tT\t50\tPASS\tQD=5;MQ=50"};
const std::vector<std::string> CHR2_CALLS{"chr2\t18100\t.\tA\tG\t50\tPASS\tQD=4;MQ=60"};

std::string recalLine(const std::string& contig, int pos) {
    return contig + "\t" + std::to_string(pos) + "\t.\tN\t<VQSR>\t.\t.\tEND=" + std::to_string(pos) +
           ";VQSLOD=2.5;culprit=QD";
}

const char* const TRANCHES =
    "# Variant quality score tranches file\n# Version number 5\n"
    "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,accessibleTruthSites,"
    "callsAtTruthSites,truthSensitivity\n"
    "90.00,1,1,0,0,1.0000,VQSRTrancheSNP0.00to90.00,SNP,4,3,0.75\n"
    "100.00,1,1,0,0,-2.0000,VQSRTrancheSNP90.00to100.00,SNP,4,3,0.75\n";

// A record off the reference, in the place of the file where it sorts.
struct Fault {
    std::string name;
    std::string contig;
    int pos;
    bool afterChr1;     // between the chr1 and chr2 records, else after them
    std::string named;  // how the message names the record and what is wrong
};

const Fault FAULTS[] = {
    {"PastTheEnd", "chr1", 11601, true,
     "the record at chr1:11601 of vcf PATH starts past the end of contig chr1, whose length is 11600"},
    {"ForeignContig", "chrZ", 5, false,
     "the record at chrZ:5 of vcf PATH is on contig chrZ, which the reference does not have"},
};

// The calls or recal records, with the fault's record where given.
std::vector<std::string> records(bool recal, const Fault* fault) {
    std::vector<std::string> lines;
    auto add = [&](const std::vector<std::string>& calls) {
        for (const std::string& call : calls) {
            const std::vector<std::string> f = split_text(call, '\t');
            lines.push_back(recal ? recalLine(f[0], std::stoi(f[1])) : call);
        }
    };
    auto addFault = [&] {
        lines.push_back(recal ? recalLine(fault->contig, fault->pos)
                              : fault->contig + "\t" + std::to_string(fault->pos) +
                                    "\t.\tA\tG\t50\tPASS\tQD=4;MQ=60");
    };
    add(CHR1_CALLS);
    if (fault && fault->afterChr1) addFault();
    add(CHR2_CALLS);
    if (fault && !fault->afterChr1) addFault();
    return lines;
}

// One VCF input of one algorithm: the group with the given calls, recal and
// comparison files; the output last.
struct Role {
    std::string name;
    bool recal;  // the file is a recal file
    std::vector<std::string> (*group)(const std::string& faulty, const std::string& calls, const std::string& recal,
                                      const std::string& comp, const TempDir& dir);
};

std::vector<std::string> varCal(const std::string& faulty, const std::string&, const std::string&,
                                const std::string& comp, const TempDir& dir) {
    return {"VarCal", "-v", faulty, "--resource", comp, "--resource_param",
            "truth,known=false,training=true,truth=true,prior=15", "--annotation", "QD", "--annotation", "MQ",
            "--tranches_file", dir.file("out.tranches"), dir.file("out.recal.vcf.gz")};
}

std::vector<std::string> applyInput(const std::string& faulty, const std::string&, const std::string& recal,
                                    const std::string&, const TempDir& dir) {
    return {"ApplyVarCal", "-v", faulty, "--recal", recal, "--tranches_file", dir.file("in.tranches"),
            dir.file("out.vcf.gz")};
}

std::vector<std::string> applyRecal(const std::string& faulty, const std::string& calls, const std::string&,
                                    const std::string&, const TempDir& dir) {
    return {"ApplyVarCal", "-v", calls, "--recal", faulty, "--tranches_file", dir.file("in.tranches"),
            dir.file("out.vcf.gz")};
}

std::vector<std::string> evaluated(const std::string& faulty, const std::string&, const std::string&,
                                   const std::string& comp, const TempDir& dir) {
    return {"VariantEvaluator", "--eval", faulty, "--comp", comp, dir.file("report.txt")};
}

std::vector<std::string> compared(const std::string& faulty, const std::string& calls, const std::string&,
                                  const std::string&, const TempDir& dir) {
    return {"VariantEvaluator", "--eval", calls, "--comp", faulty, dir.file("report.txt")};
}

const Role ROLES[] = {
    {"VarCalCalls", false, varCal},      {"ApplyVarCalInput", false, applyInput},
    {"ApplyVarCalRecal", true, applyRecal}, {"EvaluatedCalls", false, evaluated},
    {"ComparisonCalls", false, compared},
};

struct CallSetInputs {
    TempDir dir;
    std::string calls, recal, comp;
    CallSetInputs() {
        calls = writeVcf(dir, "calls", records(false, nullptr));
        recal = writeVcf(dir, "recal", records(true, nullptr));
        comp = writeVcf(dir, "comp", records(false, nullptr));
        write_file(dir.file("in.tranches"), TRANCHES);
    }
};

ProcessResult korvinta(const std::vector<std::string>& group) {
    std::vector<std::string> args{"-r", reference(), "--algo"};
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}
}  // namespace

TEST(CallSetRecords, OffTheReferenceEndTheRunNamingTheRecord) {
    CallSetInputs in;
    for (const Fault& fault : FAULTS)
        for (const Role& role : ROLES) {
            const std::string name = role.name + fault.name;
            // Written before the folder is listed: the run must leave it so.
            const std::string faulty = writeVcf(in.dir, name, records(role.recal, &fault));
            const std::vector<std::string> group = role.group(faulty, in.calls, in.recal, in.comp, in.dir);
            const std::vector<std::string> before = folder_entries(in.dir.path());
            const ProcessResult r = korvinta(group);
            std::string message = group[0] + ": " + fault.named;
            message.replace(message.find("PATH"), 4, faulty);
            EXPECT_EQ(r.status, 1) << name << "\n" << r.err;
            EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << name << "\nexpected: " << message << "\ngot:\n"
                                                                    << r.err;
            EXPECT_EQ(folder_entries(in.dir.path()), before) << name;
        }
}

// dbSNP covers a whole genome: its records elsewhere are no fault of the run.
TEST(CallSetRecords, KnownSitesMayLieOffTheReference) {
    CallSetInputs in;
    std::vector<std::string> sites = records(false, &FAULTS[0]);
    sites.push_back(records(false, &FAULTS[1]).back());
    const std::string dbsnp = writeVcf(in.dir, "dbsnp", sites);
    const std::string report = in.dir.file("report.txt");
    const ProcessResult r = korvinta({"VariantEvaluator", "--eval", in.calls, "-d", dbsnp, report});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(report));
}
