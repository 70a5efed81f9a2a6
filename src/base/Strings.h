// The str_ helpers over NUL-terminated byte strings.
//
// The first group (cleaning, classifying, finding, matching) keeps no state: safe on any thread for
// texts the thread owns. The second group cuts pieces into shared scratch buffers: a result stays
// valid only until the next call that writes the same buffer, and those functions are MAIN THREAD ONLY.
#pragma once

struct CVector4;
struct CMatrix;

// [SECTION] Reentrant: cleaning and classifying (in place)

// cuts the text at its first CR or LF; returns the new length
int str_c(char* s);
// removes tabs, line feeds, carriage returns and blanks
void str_clean(char* s);
// removes tabs, line feeds and carriage returns, keeping blanks
void str_clean2(char* s);
// a..z to A..Z
void str_upcase(char* s);
// true when every character is a decimal digit (also for the empty text)
bool str_int(const char* s);
// true for a decimal digit or '.'
bool chiffre(char ch);
// true for digits, '-' and '.' with at most a trailing 'f' (not alone); false for null
bool numb(const char* s);
// true when a shader-expression operand needs no parentheses
bool str_simple(const char* s);
// true when not empty and '(' / ')' and '[' / ']' are equally many (order not checked)
bool str_valid(const char* s);
// true when the text starts with '(' that stays open up to (not counting) the last character
bool str_parentheses(const char* s);

// [SECTION] Reentrant: finding characters (zero-based index, -1 when absent)

int str_char(const char* s, char c);
// number of occurrences (0 when absent)
int str_char_count(const char* s, char c);
// first c outside parentheses; a ')' is found where it closes a top-level group
int str_char_prt(const char* s, char c);
// c outside square brackets, after the register prefixes of the shader language (i, o, -i, -o, pixel, float)
int str_last_char(const char* s, char c);

// [SECTION] Reentrant: matching (any pattern length)

// s starts with p
bool str_fixed_match(const char* s, const char* p);
bool str_match00(const char* s, const char* p);
bool str_mm(const char* s, const char* p);
bool str_strcmp_match(const char* s, const char* p);
// s starts with name followed by '('
bool str_match0(const char* s, const char* name);
// t occurs in s; s must not be empty nor shorter than t
bool str_match(const char* s, const char* t);
// t occurs in s; false when s is shorter than t
bool str_cmp_match(const char* s, const char* t);

// Copies n characters of src from index start into dst and terminates it; n <= 0, or a start past
// the end, gives the empty text; the copy stops at the end of src. Reentrant; dst holds n + 1 bytes.
void str_cut(const char* src, int start, int n, char* dst);

// [SECTION] Main thread only: shared scratch buffers and pools

constexpr int STR_MAX_TOKEN = 256;     // longer tokens make the readers return null
constexpr int STR_POOL_STRINGS = 1024; // entries in each of strings / strings2
constexpr int STR_POOL_LENGTH = 64;    // bytes per entry
constexpr int STR_SPACE_TEXT = 512;    // str_parse_space refuses texts of this many bytes or more

extern char str_TemporaryString[1024];    // main thread only; str_parse_char, _virg, _virgkeep, _rl, _char_prths,
                                          // get_vector/matrix
extern char str_TemporaryString2[1024];   // main thread only; str_parse_char2, str_parse_virg2
extern char str_TemporaryStringb[1024];   // main thread only; str_parse
extern char str_TemporaryStringprt[1024]; // main thread only; str_parse_char_prt
extern char str_sname[4096];              // main thread only; bracket, apostrophe and format cutting
extern CVector4 temp_vector;              // main thread only; written by str_get_vector
extern CMatrix temp_mat;                  // main thread only; written by str_get_matrix (elements in storage order)
extern char strings[STR_POOL_STRINGS][STR_POOL_LENGTH];  // main thread only; handed out by newString
extern char strings2[STR_POOL_STRINGS][STR_POOL_LENGTH]; // main thread only; handed out by newString2
extern int nstrings;       // main thread only; entries taken from strings, reset to 0 by the user
extern int nstrings2;      // main thread only; entries taken from strings2, reset to 0 by the user
extern int VPLINEINSCRIPT; // main thread only; lines read by str_parse_rl, reset by the shader line tracing

// Position readers: pos is an index into text. At the terminator they return null and leave pos.
// Otherwise they return the token (in their buffer) and move pos past it and its delimiter.
// A token over STR_MAX_TOKEN characters gives null.

// main thread only: skips tabs, LF and blanks, then the run up to the next tab, LF, blank or end
char* str_parse(const char* text, int* pos);
// main thread only: up to the next ch or the end
char* str_parse_char(const char* text, int* pos, char ch);
// main thread only: as str_parse_char, in its own buffer
char* str_parse_char2(const char* text, int* pos, char ch);
// main thread only: up to the next ';'; null (pos at the end) when no ';' follows
char* str_parse_virg(const char* text, int* pos);
char* str_parse_virg2(const char* text, int* pos);
// main thread only: up to ';' (kept), CR or LF (dropped); null (pos at the end) when none follows
char* str_parse_virgkeep(const char* text, int* pos);
// main thread only: the rest of the line; counts the line in VPLINEINSCRIPT
char* str_parse_rl(const char* text, int* pos);
// main thread only: up to the next ch outside parentheses
char* str_parse_char_prt(const char* text, int* pos, char ch);
// main thread only: up to and including the first ch met at parenthesis depth 1; null when none
char* str_parse_char_prths(const char* text, int* pos, char ch);

// main thread only: splits at blanks into 64-byte entries of out (which must hold them all);
// returns the number of tokens, or -1 (out untouched) for a text of STR_SPACE_TEXT bytes or more
// or a token of 64 characters or more
int str_parse_space(const char* text, char (*out)[STR_POOL_LENGTH]);
// main thread only: reads "%d,%d" inside the first parentheses; returns the count read (0 if none)
int str_parse_couplet(const char* text, int* a, int* b);
int str_parse_triplet(const char* text, int* a, int* b, int* c);
// reentrant: skips to the first digit, reads "%f %f %f"; returns the count read, not positive if none
int str_get_color(const char* text, float* r, float* g, float* b);
// main thread only: up to four comma-separated floats into temp_vector (others 0); returns temp_vector
CVector4& str_get_vector(const char* text);
// main thread only: up to sixteen comma-separated floats into temp_mat (others 0); returns temp_mat
CMatrix& str_get_matrix(const char* text);

// main thread only: contents of the first (...) in str_sname; "" (a constant) when absent or unclosed
const char* str_return_parentheses(const char* text);
// main thread only: contents of the first [...] in str_sname; null when absent, unclosed or too long
char* str_return_crochets(const char* text);
// main thread only: text after the first apostrophe up to the next (or the end); null when none
char* str_apostrophes(const char* text);
// main thread only: "name[k]" gives out = "name[" and index k; "name[expr]" gives "name[A0.x+" and 0;
// "name" gives "name[" and 0. Returns false (out empty, index kept) when the '[' is never closed or a
// part exceeds 511 characters. out holds strlen(text) + 8 bytes.
bool str_translate_format(const char* text, char* out, int* index);

// main thread only: the next 64-byte entry of the pool; null when all 1024 are taken since the reset
char* newString();
char* newString2();
