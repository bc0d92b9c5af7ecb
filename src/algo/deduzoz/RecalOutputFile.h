#pragma once
#include <cstddef>
#include <string>

#include "base/CheckedFile.h"

// The output of a table, part or plot file. A file that fails half way is
// removed, so that nothing short passes for a finished one: every failing
// write or close() throws std::runtime_error "Error: failed to write <kind>
// <path>, <reason>" after the clean-up.
class RecalOutputFile : public CheckedFile {
public:
    // Opens path for writing, truncating it; throws "Error: failed to open
    // table file " + path.
    RecalOutputFile(const std::string& path, bool binary);
    // A text file of another kind, named so in the write failures ("csv
    // file"); a file that cannot be opened throws
    // std::invalid_argument(openFailure).
    RecalOutputFile(const std::string& path, const std::string& kind, const std::string& openFailure);

    using CheckedFile::write;
    void write(const std::string& text) { write(text.data(), text.size()); }

protected:
    void write_failed(int error) override;

private:
    std::string kind_ = "table file";
};
