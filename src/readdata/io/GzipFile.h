#pragma once
#include <string>

// Reads a whole gzip file (one member or several, as concatenated gzip
// output is) into text. Small side files such as a CRAM .crai are kept this
// way; no outside program is started. False, with reason set, when the file
// cannot be read or its stream is not gzip, corrupt or cut short: a caller
// never sees part of the data as if it were all of it.
bool read_gzip_file(const std::string& path, std::string& text, std::string& reason);
