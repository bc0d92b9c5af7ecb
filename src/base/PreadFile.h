#pragma once
#include <cstdio>

// A read-only stream over f's already open regular file that reads with
// positioned reads through its own buffer (buffer_size bytes, 0 for 65536).
// Several such streams over one descriptor can be read by different threads,
// each at its own position, without reopening the file or locking. Neither
// the new stream's reads nor its fclose touch f's position or descriptor.
// Null with errno set when f's file cannot be examined (ESPIPE when it is not
// a regular file) or the stream cannot be made.
FILE* open_pread_file(FILE* f, int buffer_size);
// The same over an open descriptor, which stays owned by the caller and must
// outlive the stream (a stream made by this function has no descriptor of its
// own, so a second stream over the same file is made from the first one's fd).
FILE* open_pread_descriptor(int fd, int buffer_size);
