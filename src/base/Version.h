#pragma once

// The release string printed by --version and at the top of the run summary.
inline constexpr const char* KORVINTA_RELEASE = "korvinta-genomics-201603.02";
