// Small helpers beside the text interpreter: range scans over coded text that follow the
// evaluators' rules (the byte after a 'T' is an index and is stepped over), readers of decimal
// literals, and two formatters into the shared buffer toto (one thread at a time for those two).
#pragma once

#include <cstdint>

constexpr int TOTO_SIZE = 512;
extern char toto[TOTO_SIZE];

// strips one pair of parentheses enclosing the whole range (start + 1, length - 2); false otherwise
bool Parenth(const char* text, int* start, int* length);
// strips every enclosing pair; bit 0 stripped, bits 1 to 4 '+', '-', '*', '/' at depth 0
int TraitementParenthesesOperations2(const char* text, int* start, int* length);
// strips every enclosing pair; bit 0 stripped, bit 1 a '|' anywhere, bit 2 a '&' anywhere
int TraitementParenthesesOperationsBooleenes(const char* text, int* start, int* length);
// as many '(' as ')' in the range
bool rs_str_test_if_validPosLen(const char* text, int start, int length);
// the word stands at position; false when it is longer than available; an empty word matches
bool Match2(const char* text, int position, int available, const char* word);
// the int / float a range spells ('-' anywhere negates; a float without a point divides by 0)
int32_t scanint(const char* text, int start, int length);
float scanfloat(const char* text, int start, int length);
// a '.' anywhere in the range
bool isfloat(const char* text, int start, int length);
// count bytes from start into toto; an empty text for a count outside 0 to 511
char* actual(const char* text, int start, int count);
// 32 characters '0' or '1', bit k at character k, into toto
char* binary(uint32_t word);
// the source without its first and last character (empty for fewer than two) into destination,
// which holds capacity bytes; returns destination
char* strptr(char* destination, const char* source, int capacity);
// the int when above 0, else its negation (the most negative int stays)
int32_t _i_abs(int32_t value);
