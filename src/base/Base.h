// Constants shared by every folder of the engine.
#pragma once

// Marks an undefined value or an absent entry in tables, state lookups and index fields.
// Test against the name, never the number, so a search finds every use.
constexpr int NO_ENTRY = -666;
