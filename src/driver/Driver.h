#pragma once

// The whole life of a run: reads the command line, creates the algorithms,
// runs them and tears everything down. Returns the exit status.
int run_driver(int argc, char** argv);
