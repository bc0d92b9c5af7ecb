#pragma once

class Logger;

// The logger of the read-threading assembler, tagged "HCAssembler"; made at
// start-up.
Logger& hc_assembler_logger();
