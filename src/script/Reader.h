// The readers of script program texts: the scanners and string routines of the statement reader,
// variable declarations, the program reader's helpers and the include hook.
//
// Script texts are outside input: every scanner stops at the end of the text and every buffer is
// bounded; a hostile text ends in a refusal through the debug log. Thread that reads the program only
// (shared scratch buffers, the string pool, the debug line and function name).
#pragma once

#include <cstddef>

struct Fonction;
struct Program;
class VirtualTextFile;

// [SECTION] Operators

// "", "==", "<=", ">=", "<", ">", "++", "--", "+=", "-=", "*=", "/=", "=", "~"
extern const char* const sOP[14];

// -1 without ';'; otherwise the index in sOP of the first of "++", "--", "+=", "-=", "*=", "/=",
// "=", "~" that the text holds, or -1
int rs_str_return_operator(const char* text);
// the same with the contents of double-quoted parts removed
int rs_str_test_operateur(const char* text);
// copies text without the characters between double quotes (out holds strlen(text) + 1 bytes)
int rs_str_remove_apostrophs(const char* text, char* out);

// [SECTION] Small string routines of the statement reader

// first character of the word that ends just before the last c (the word starts after the nearest
// blank, '*' or '='); -1 without c
int rs_str_return_ptr_left_char(const char* text, char c);
// index just after the last blank (0 without one)
int rs_str_getpos_last_string(const char* text);
bool rs_str_matchbasictab(const char* text, const char* word);
bool rs_str_matchtab(const char* text, const char* word);
// index just after the first c; -1 without one
int rs_str_pos_after_char(const char* text, char c);
// writes the decimal text of value at position (no end mark); returns the position after it
int write_int(char* buffer, int position, int value);
// a shared text of 2 x n blanks (n clipped to 0..255)
const char* tabs(int n);
void rs_str_cleat_char10(char* text);
bool rs_str_text_void(const char* text);
// readable form of a coded expression; out holds 8 x strlen(coded) + 1 bytes
char* cnv(const char* coded, char* out);
// a new 256-byte block (delete[]) holding text; null past 255 characters
char* NewString(const char* text);

// [SECTION] Scanners over the text file

// The next statement text: up to and including the first stop character at parenthesis depth 0 (or
// the end of the line) into buffer (size - 1 characters). False at the end of the text, at a NUL, or
// when the text was cut at size - 1 (the rest is read by the next call).
bool rs_next(VirtualTextFile* file, char stop, char* buffer, int size);
// From the start of the current statement: 1 when a ';' comes before any '{' at parenthesis depth 0,
// 0 when a '{' comes first, -1 when the text ends before either. The position stays.
int rs_single_op_following(VirtualTextFile* file);
// From the start of the statement, past the first parenthesised group and one character more. False
// when the text ends first.
bool rs_seek_end_condition(VirtualTextFile* file);
// From the start of the statement, right after the first "else". False when the text ends first.
bool rs_seek_end_else(VirtualTextFile* file);
// The three parts and the step of a for head (each a new 256-byte block, delete[]). The step is "++",
// "--", or "+=" / "-=" followed by the whole integer amount. False, nothing allocated, when a part is
// missing or the step is none of these.
bool rs_scan_fornext(const char* text, char** variable, char** initial, char** condition, char** step);
// "+=N" or "-=N" (the first found) with N the whole integer amount after it, in a shared buffer; null
// when there is none or N is not an integer
const char* getopfor(const char* text);
// The whole declaration statement from the start of the current statement to its ';', as one heap
// text (free); null after a message.
char* regetaffectation(VirtualTextFile* file, bool array);

// [SECTION] Declarations

// true when the line declares variables of a built-in type
bool Definition(const char* line);
void rs_function_get_def(VirtualTextFile* file, Fonction* fonction);
void rs_program_get_def(VirtualTextFile* file, Program* program);

// [SECTION] Program reader

// true when every character is of "0123456789-+/*()" and every operator inside the text stands
// between digits or parentheses; true for the empty text
bool validdefarray(const char* text);
// The include hook: fills text (16,384 bytes) with the named file's text and returns true, or returns
// false. As delivered it supplies nothing.
extern bool (*methodGetDataInclude)(const char* name, char* text);

// Looks ahead in the current block for an assignment to a structure-array element indexed by name.
// Returns the array name and index ("tab[i]") in a shared buffer, or null; the position stays.
char* OptimizeStruct(VirtualTextFile* file, const char* name);
