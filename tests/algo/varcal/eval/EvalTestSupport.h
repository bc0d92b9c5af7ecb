#pragma once
// Small inputs of the evaluation made on the spot: a two-contig reference,
// indexed VCF tracks from record lines, runs of the real binary, and the
// report read back as tables.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "readdata/vcf/VCFWriter.h"
#include "support/TestSupport.h"

namespace eval_test {
// Two contigs, c1 of 30000 and c2 of 8000 bases, every line one contig.
inline std::string write_reference(const TempDir& dir) {
    const std::string path = dir.file("ref.fa");
    const std::string c1(30000, 'A'), c2(8000, 'C');
    write_file(path, ">c1\n" + c1 + "\n>c2\n" + c2 + "\n");
    write_file(path + ".fai", "c1\t30000\t4\t30000\t30001\nc2\t8000\t30009\t8000\t8001\n");
    return path;
}

// The VCF text at name.vcf, and BGZF-compressed at name.vcf.gz with its .tbi.
inline std::string write_vcf(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string plain = dir.file(name + ".vcf");
    write_file(plain, text);
    const std::string path = dir.file(name + ".vcf.gz");
    indexVcfFile(plain.c_str(), path.c_str(), nullptr);
    return path;
}

// A VCF with the reference's contigs, the samples named and the data lines
// given ("c1\t100\t.\tA\tG\t..."), BGZF-compressed with its .tbi.
inline std::string write_track(const TempDir& dir, const std::string& name, const std::vector<std::string>& lines,
                               const std::vector<std::string>& samples = {"s1"},
                               const std::string& contigs = "##contig=<ID=c1,length=30000>\n"
                                                            "##contig=<ID=c2,length=8000>\n") {
    std::string text = "##fileformat=VCFv4.2\n" + contigs +
                       "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
                       "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (!samples.empty()) text += "\tFORMAT";
    for (const std::string& sample : samples) text += "\t" + sample;
    text += "\n";
    for (const std::string& line : lines) text += line + "\n";
    return write_vcf(dir, name, text);
}

inline ProcessResult run_evaluator(const std::vector<std::string>& driver, const std::vector<std::string>& group) {
    std::vector<std::string> args = driver;
    args.insert(args.end(), {"--progress", "0", "--algo", "VariantEvaluator"});
    args.insert(args.end(), group.begin(), group.end());
    return run_process(KORVINTA_BINARY, args);
}

// One table of the report: its format line, column names and rows.
struct Table {
    std::string format;
    std::string title;
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;

    size_t column(const std::string& name) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i] == name) return i;
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    // The value of a column in the row of the strata (comp, eval, novelty).
    std::string value(const std::string& comp, const std::string& eval, const std::string& novelty,
                      const std::string& name) const {
        for (const auto& row : rows)
            if (row.size() > 4 && row[1] == comp && row[2] == eval && row[4] == novelty) return row[column(name)];
        ADD_FAILURE() << "no row " << comp << "/" << eval << "/" << novelty;
        return "";
    }
};

// Tables by evaluator name; a layout fault fails the test.
inline std::map<std::string, Table> read_report(const std::string& text) {
    std::map<std::string, Table> tables;
    std::istringstream in(text);
    std::string line;
    EXPECT_TRUE(std::getline(in, line) && line == "#:GATKReport.v1.1:8") << line;
    while (std::getline(in, line)) {
        Table table;
        table.format = line;
        std::string title, header;
        if (!std::getline(in, title) || !std::getline(in, header)) {
            ADD_FAILURE() << "a table cut short after " << line;
            break;
        }
        table.title = title;
        table.columns = split_text(header, '\t');
        for (std::string row; std::getline(in, row) && !row.empty();) table.rows.push_back(split_text(row, '\t'));
        tables[table.columns.empty() ? "" : table.columns[0]] = table;
    }
    return tables;
}
}  // namespace eval_test
