// Declarations shared inside the script folder only.
#pragma once

// rs_str_clean2 without the shared scratch copy, for texts of any length: the debug log normalises
// its entries with it from any thread.
void rs_str_clean2_reentrant(char* text);
