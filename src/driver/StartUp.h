#pragma once

// Builds the process-wide objects in their fixed order before the run starts:
// the log sink first (so it is destroyed last), then the registries, then what
// the units register into them, then the constant tables. C++ does not order
// static initialisers across files, so the order lives here, explicitly.
void static_startup();
