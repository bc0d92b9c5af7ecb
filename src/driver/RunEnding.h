#pragma once

// How a run ends when another thread than the main one ends it: a worker
// that fails, or SIGINT or SIGTERM. Whoever ends the run first ends it; the
// others (a thread failing because its files were just removed, a second
// signal, the main thread returning) wait for the end, so that nothing comes
// after the first cause or leaves a file behind.

// Blocks SIGINT and SIGTERM in the calling thread, which every thread
// started later inherits, and starts the one thread that waits for them.
// On either it removes every file the run created (never an input) and ends
// the process with 128 + the signal's number. To be called before any other
// thread starts. A signal that the process was started ignoring (a shell's
// background job, nohup) stays ignored.
void watch_interrupts();

// Removes every file the run created, prints message (unless null) and ends
// the process with status, without exit handlers or destructors.
[[noreturn]] void end_run_from_thread(const char* message, int status);

// The main thread is about to return its status: from now on a signal
// changes nothing (the outputs are complete, or already removed). When
// another thread is ending the run already, waits for it to end the process.
void end_run_from_main();
