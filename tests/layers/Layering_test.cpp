// The layer table (src/layers.txt) against every #include of src/: a file
// may include headers of its own folder, of the folders its row builds on
// and of everything below those, and only the outside libraries its own row
// names. The build enforces most of this through include paths; this test
// also catches relative includes and outside headers, and names the file
// and line of each crossing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace {
namespace fs = std::filesystem;

// One row of the table: uses holds only the folders named directly, and externals applies to this
// folder alone and is not inherited by those that build on it.
struct LayerRow {
    std::vector<std::string> uses;
    std::set<std::string> externals;
};

// The parsed table. Faults are collected in errors rather than thrown, so one run can report them
// together with the include problems.
struct LayerTable {
    std::vector<std::string> order;
    std::map<std::string, LayerRow> rows;
    std::vector<std::string> errors;

    bool has(const std::string& folder) const { return rows.count(folder) != 0; }

    // Every folder below folder, through the rows it builds on.
    std::set<std::string> reachable(const std::string& folder) const {
        // Follows uses with a stack of folders still to visit. If a builds on b and b on c, the
        // result for a is b and c. A folder is pushed only when first seen, so the walk ends even
        // if rows form a loop.
        std::set<std::string> seen;
        std::vector<std::string> todo{folder};
        while (!todo.empty()) {
            const std::string next = todo.back();
            todo.pop_back();
            auto row = rows.find(next);
            if (row == rows.end()) continue;
            for (const std::string& used : row->second.uses)
                if (seen.insert(used).second) todo.push_back(used);
        }
        return seen;
    }
};

// Reads rows of the form "folder used used | library library", where "-" stands for none. A faulty
// row adds an error and reading goes on; an unreadable file gives an empty table with one error.
LayerTable read_layer_table(const fs::path& path) {
    LayerTable table;
    std::ifstream in(path);
    if (!in) {
        table.errors.push_back("cannot read " + path.string());
        return table;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Skipped lines are counted too, so that the numbers in the errors match the file.
        ++number;
        // The npos test must come first, since the second half indexes the line with the same
        // result.
        if (line.find_first_not_of(" \t") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
            continue;
        const size_t bar = line.find('|');
        if (bar == std::string::npos) {
            table.errors.push_back(path.string() + ":" + std::to_string(number) + ": no '|' column");
            continue;
        }
        std::istringstream left(line.substr(0, bar)), right(line.substr(bar + 1));
        std::string folder, word;
        left >> folder;
        LayerRow row;
        while (left >> word)
            if (word != "-") {
                // The row itself is stored only after this loop, so a folder that names itself is
                // reported as well. The use is recorded even after an error.
                if (!table.has(word))
                    table.errors.push_back(path.string() + ":" + std::to_string(number) + ": " + folder +
                                           " builds on " + word + ", which is not listed above it");
                row.uses.push_back(word);
            }
        while (right >> word)
            if (word != "-") row.externals.insert(word);
        table.order.push_back(folder);
        // A folder listed twice keeps its last row.
        table.rows[folder] = row;
    }
    return table;
}

// The outside library an angle-bracket include belongs to, or "" for the
// C and C++ standard libraries and the system's own headers.
std::string external_of(const std::string& header) {
    // Matched by prefix: "openssl/evp.h" gives "crypto" and "lapacke.h" gives "lapack", while
    // "vector" gives "". A newly used library needs an entry here, or its headers count as system
    // headers and are not checked.
    static const std::vector<std::pair<std::string, std::string>> prefixes = {
        {"htslib/", "htslib"}, {"boost/", "boost"},   {"zlib.h", "zlib"},     {"libdeflate.h", "libdeflate"},
        {"lapacke", "lapack"}, {"cblas.h", "lapack"}, {"openssl/", "crypto"},
    };
    for (const auto& [prefix, library] : prefixes)
        if (header.compare(0, prefix.size(), prefix) == 0) return library;
    return "";
}

// For src/readdata/io/Stream.h this gives "readdata/io", with forward slashes as in the table. A
// file directly in src gives ".".
std::string folder_of(const fs::path& file, const fs::path& src) {
    return fs::relative(file.parent_path(), src).generic_string();
}

// "file:line: what" for every include of the tree under src that the table
// does not allow, and for every source folder that the table does not list.
std::vector<std::string> check_layers(const fs::path& src) {
    LayerTable table = read_layer_table(src / "layers.txt");
    // Faults of the table itself come first in the result, so a bad table fails the check even
    // when the includes are in order.
    std::vector<std::string> problems = table.errors;
    // Group 1 is the opening quote or bracket and group 2 the path. Blanks are allowed before and
    // after the #, so an indented "#  include" is found too.
    static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::set<std::string> unlisted;

    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting makes the report repeatable, which the
    // comparison with an exact list below relies on.
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        const std::string folder = folder_of(file, src);
        // Taken relative to the parent of src, so reported names start with "src/".
        const std::string name = fs::relative(file, src.parent_path()).generic_string();
        if (!table.has(folder)) {
            // insert tells whether the folder is new, so it is reported once, with its first file
            // in sorted order. Its includes are skipped because there is no row to judge them by.
            if (unlisted.insert(folder).second)
                problems.push_back(name + ": the folder " + folder + " is not in the layer table");
            continue;
        }
        const std::set<std::string> allowed = table.reachable(folder);
        const LayerRow& row = table.rows.at(folder);
        std::ifstream in(file);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch match;
            if (!std::regex_search(line, match, include_line)) continue;
            const std::string header = match[2];
            const std::string where = name + ":" + std::to_string(number) + ": ";
            fs::path target;
            // A quoted header is looked for beside the including file first and then under src;
            // one in angle brackets only under src. A bracketed header found there is held to the
            // folder rules like a quoted one.
            if (match[1] == "\"" && fs::exists(file.parent_path() / header))
                target = file.parent_path() / header;
            else if (fs::exists(src / header))
                target = src / header;
            // Nothing under src matched. A quoted header is then a problem in any case; a
            // bracketed one only if it belongs to a known library that the folder's own row does
            // not name.
            if (target.empty()) {
                const std::string library = external_of(header);
                if (match[1] == "\"")
                    problems.push_back(where + "includes \"" + header + "\", which is no header of src/");
                else if (!library.empty() && !row.externals.count(library))
                    problems.push_back(where + "includes <" + header + ">: " + folder + " may not use " + library);
                continue;
            }
            // The canonical form resolves ".." and links: src/readdata/io/../bam/Record.h counts
            // as readdata/bam.
            const std::string target_folder = folder_of(fs::weakly_canonical(target), fs::weakly_canonical(src));
            // A folder's own headers need the separate test, since reachable() does not normally
            // list the folder itself.
            if (target_folder != folder && !allowed.count(target_folder))
                problems.push_back(where + "includes " + header + ": " + folder + " may not use " + target_folder);
        }
    }
    return problems;
}

// One text per list, so that a failure shows all problems and a comparison covers their order too.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(Layering, EveryIncludeOfTheSourceTreeFollowsTheTable) {
    const std::vector<std::string> problems = check_layers(fs::path(KORVINTA_SOURCE_DIR) / "src");
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A copy of the real table over a small tree with one include of each kind
// that must be refused, and the allowed kinds beside them.
TEST(Layering, PlantedCrossingsAreReportedWithFileAndLine) {
    TempDir dir;
    const fs::path src = fs::path(dir.path()) / "src";
    for (const char* folder : {"base", "readdata/io", "readdata/bam", "readdata/cram", "readdata/index", "driver"})
        fs::create_directories(src / folder);
    // Because the real table is used, the expected messages depend on its rows: a change to what
    // readdata/io may use, or to the folders created here, can require a change in this test.
    fs::copy_file(fs::path(KORVINTA_SOURCE_DIR) / "src/layers.txt", src / "layers.txt");
    write_file((src / "base/Low.h").string(), "#pragma once\n#include <vector>\n");
    write_file((src / "driver/Top.h").string(), "#pragma once\n");
    write_file((src / "readdata/index/Index.h").string(), "#pragma once\n");
    // Allowed: zlib and the lower folder base, both for readdata/io.
    write_file((src / "readdata/io/Stream.h").string(), "#pragma once\n#include <zlib.h>\n#include \"base/Low.h\"\n");
    write_file((src / "readdata/bam/Record.h").string(), "#pragma once\n#include \"readdata/io/Stream.h\"\n");
    // Allowed: htslib for readdata/cram, and a header found beside the including file without its
    // folder.
    write_file((src / "readdata/cram/Glue.cpp").string(), "#include <htslib/sam.h>\n#include \"Glue.h\"\n");
    write_file((src / "readdata/cram/Glue.h").string(), "#pragma once\n#include \"readdata/index/Index.h\"\n");
    // The first include stays within its own folder and must not be reported. Each of the other
    // four breaks one rule: a higher folder, a relative path into another folder, an outside
    // library and a header that does not exist.
    write_file((src / "readdata/io/Planted.cpp").string(),
               "#include \"readdata/io/Stream.h\"\n"
               "#include \"driver/Top.h\"\n"
               "  #  include \"../bam/Record.h\"\n"
               "#include <htslib/sam.h>\n"
               "#include \"readdata/io/Missing.h\"\n");
    // The file holds no include at all, which shows that the missing row alone is reported.
    fs::create_directories(src / "stray");
    write_file((src / "stray/Loose.cpp").string(), "\n");

    // The complete report in sorted file order: any extra problem, such as one from the allowed
    // includes or from the table, fails the comparison as well.
    const std::vector<std::string> expected = {
        "src/readdata/io/Planted.cpp:2: includes driver/Top.h: readdata/io may not use driver",
        "src/readdata/io/Planted.cpp:3: includes ../bam/Record.h: readdata/io may not use readdata/bam",
        "src/readdata/io/Planted.cpp:4: includes <htslib/sam.h>: readdata/io may not use htslib",
        "src/readdata/io/Planted.cpp:5: includes \"readdata/io/Missing.h\", which is no header of src/",
        "src/stray/Loose.cpp: the folder stray is not in the layer table",
    };
    EXPECT_EQ(joined(check_layers(src)), joined(expected));
}

}  // namespace
