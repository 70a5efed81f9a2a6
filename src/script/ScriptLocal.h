// Declarations shared inside the script folder only.
#pragma once

#include <string>

// rs_str_clean2 without the shared scratch copy, for texts of any length: the debug log normalises
// its entries with it from any thread.
void rs_str_clean2_reentrant(char* text);

// The line without its comment: a '#' outside double quotes (when hashComments) or the line's first
// '/' outside double quotes when a second '/' follows it.
std::string WithoutComment(const std::string& line, bool hashComments = true);
// the message of a BadUseFunction code, null for 0
const char* BalanceMessage(int code);
