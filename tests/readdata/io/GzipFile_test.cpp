// The gzip writer against the gzip reader, and its failures reported, never
// swallowed.
#include "readdata/io/GzipFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "support/TestSupport.h"

namespace {
// Bytes that hardly compress: the stream spans several output buffers.
std::string noise(size_t size) {
    // The fixed seed gives the same bytes on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

// Returns the error code carried by the constructor's system_error, or 0 if the file could be
// created. Any other exception escapes and fails the calling test.
int creation_error(const std::string& path, GzipWriter::Creation creation) {
    try {
        GzipWriter writer(path, creation);
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
        return e.code().value();
    }
    return 0;
}
}  // namespace

TEST(GzipWriter, RoundTripThroughTheReader) {
    TempDir dir;
    for (const std::string& text : {std::string(), std::string("0\t25\t743\t409\t255\t4368\n"), noise(300000)}) {
        const std::string path = dir.file("x.gz");
        // Every pass reuses the same path, so from the second text on the default creation mode
        // has to accept an existing file.
        GzipWriter writer(path);
        // In pieces, one of them empty.
        writer.write(text.data(), text.size() / 3);
        writer.write(std::string_view());
        // For 300000 bytes the pieces are 100000, 0 and 200000; for the empty text all three are
        // empty.
        writer.write(std::string_view(text).substr(text.size() / 3));
        writer.finish();
        std::string read, reason;
        // The writer is still alive here, so finish() alone, not the destructor, must have
        // completed the file.
        ASSERT_TRUE(read_gzip_file(path, read, reason)) << reason;
        EXPECT_EQ(read, text) << text.size() << " bytes";
        EXPECT_THROW(writer.write("x", 1), std::runtime_error);
    }
}

TEST(GzipWriter, CreationFailuresNameFileAndReason) {
    TempDir dir;
    write_file(dir.file("there"), "");
    EXPECT_EQ(creation_error(dir.file("missing/x.gz"), GzipWriter::Creation::REPLACE), ENOENT);
    EXPECT_EQ(creation_error(dir.file("there"), GzipWriter::Creation::EXCLUSIVE), EEXIST);
    // The same existing file is accepted here, so the EEXIST above comes from the mode and not
    // from the path.
    EXPECT_EQ(creation_error(dir.file("there"), GzipWriter::Creation::REPLACE), 0);
}

TEST(GzipWriter, FullDeviceFailsLoudly) {
    TempDir devices;
    const std::string device = full_device(devices, "full");
    if (device.empty()) GTEST_SKIP() << "cannot make device nodes here";
    // A little text fails when finished, a lot already while written.
    for (const size_t size : {size_t(10), size_t(1) << 20}) {
        const std::string text = noise(size);
        // Constructed outside the try block so that it outlives the failure and can be finished
        // again below.
        GzipWriter writer(device);
        try {
            writer.write(text);
            writer.finish();
            ADD_FAILURE() << size << " bytes written to a full device without an error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), ENOSPC) << e.what();
            EXPECT_NE(std::string(e.what()).find(device), std::string::npos) << e.what();
        }
        // Whichever call failed first, a later finish() must not pass for success.
        EXPECT_THROW(writer.finish(), std::runtime_error) << "a failed writer finished";
    }
}
