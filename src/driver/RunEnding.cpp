#include "driver/RunEnding.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/CreatedFiles.h"

namespace {
std::atomic<bool> run_ending{false};

[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

// Nothing here runs in a signal handler: the thread takes the signal from
// sigwait, so removing the files may lock and allocate.
void wait_for_interrupt(sigset_t signals) {
    int signal = 0;
    while (sigwait(&signals, &signal) != 0) {
    }
    char message[96];
    snprintf(message, sizeof message, "Interrupted by %s: the files the run created are removed",
             signal == SIGINT ? "SIGINT" : "SIGTERM");
    // A second signal stays pending in every thread's mask: the removal
    // runs to its end.
    end_run_from_thread(message, 128 + signal);
}
}  // namespace

void watch_interrupts() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&signals, signal);
    }
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    try {
        // Detached: the process ends when the main thread returns, whatever
        // this thread waits for.
        std::thread(wait_for_interrupt, signals).detach();
    } catch (const std::system_error&) {
        // No thread to take them: the signals end the run as they would
        // have, files and all, rather than not at all.
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    }
}

void end_run_from_thread(const char* message, int status) {
    if (run_ending.exchange(true)) wait_for_the_end();
    // Whatever the other threads still write goes nowhere a reader looks.
    CreatedFiles::remove_all();
    if (message) fprintf(stderr, "%s\n", message);
    fflush(stderr);
    _exit(status);  // no exit handlers, no destructors
}

void end_run_from_main() {
    if (run_ending.exchange(true)) wait_for_the_end();
}
