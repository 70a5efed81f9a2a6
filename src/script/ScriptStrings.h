// The rs_str_ helpers of the script language over NUL-terminated 8-bit texts, and the temporary
// string pool in which the expression compiler builds the short texts of one statement.
//
// Script texts are outside input. No routine here writes past a buffer: a text that does not fit
// the buffer a routine needs (a scratch copy, a static result, a pool block, a matcher buffer) is
// refused with the routine's not-found value (null, -1 or false) and its argument is left as it
// was. Nothing is ever cut short silently, since a caller would take the shortened text as valid.
//
// Routines marked "static result" return a shared buffer that the next call of the same family
// overwrites; those, the cleaning routines (shared scratch copy) and the pool serve the one thread
// that reads and compiles (or interprets) a program. The searches and tests without a static result
// only read their arguments and may be called from any thread.
#pragma once

// [SECTION] Capacities

constexpr int RS_STR_SCRATCH = 32776;  // scratch copy of the cleaning routines: 32,775 characters
constexpr int RS_STR_SNAME = 32768;    // rs_str_sname, rs_str_sname2: 32,767 characters
constexpr int RS_STR_TEMPORARY = 1024; // rs_str_TemporaryString: 1,023 characters
constexpr int RS_SNAME = 512;          // sname: 511 characters
constexpr int RS_MATCH_BUFFER = 520;   // cleaned text of rs_str_matching, result of rs_str_add_parentheses
constexpr int RS_POOL_BLOCKS = 4096;   // blocks of TABSTRINGS between two emptyings
constexpr int RS_POOL_BLOCK = 256;     // bytes per pool block (and per operator-split block)

// [SECTION] Static results (thread that reads and compiles only)

extern char rs_str_sname[RS_STR_SNAME];               // rs_str_return_parentheses, _guillemet, _char, _crochets
extern char rs_str_sname2[RS_STR_SNAME];              // rs_str_return_crochets_dim2
extern char rs_str_TemporaryString[RS_STR_TEMPORARY]; // rs_str_parse_char, fields of rs_str_get_vector / _pixel
extern float rs_temp_vector[4];                       // x, y, z of rs_str_get_vector / rs_str_get_pixel
extern char sname[RS_SNAME];                          // the extractors of the second family

// [SECTION] Cleaning, in place (shared scratch copy)
// Each returns false, leaving the text unchanged, for a text longer than 32,775 characters.
// A backslash and the character after it form one unit: backslash-quote and backslash-apostrophe are
// kept and do not open or close a quoted part, backslash-n becomes CR LF, backslash-t a tab, and any
// other backslash is kept while the next character is treated on its own. The output is never longer
// than the input.

// tabs become blanks, CR and LF are dropped
bool rs_str_clean2(char* text);
// blanks and tabs outside double quotes and apostrophes are dropped; CR and LF everywhere
bool rs_str_clean(char* text);
// outside double quotes blanks, tabs and line breaks are dropped; inside, everything is kept
bool rs_str_clean_gui(char* text);
// CR and LF dropped; leading tabs dropped, later tabs become blanks; blanks kept
bool rs_str_clean21(char* text);
// CR and LF dropped; from the first '=' on, blanks and tabs outside double quotes are dropped
bool rs_str_clean00(char* text);

// [SECTION] Character searches (positions are 0-based; -1 when absent). Reentrant.

int rs_str_char(const char* text, char ch);
// outside double quotes (a backslash-quote pair is passed over); the quoted state changes before the test
int rs_str_char_gui(const char* text, char ch);
// as rs_str_char_gui, and at brace depth 0 (the depth changes before the test)
int rs_str_char_gui2(const char* text, char ch);
// the last ch at or before from (from past the end starts at the last character); -1 for a negative from
int rs_str_char_from(const char* text, int from, char ch);
// backwards from from: the first ch outside double quotes at parenthesis depth 0
int rs_str_char_prths_from(const char* text, int from, char ch);
// number of occurrences, never -1
int rs_str_char_count(const char* text, char ch);

// [SECTION] Extraction (static results; null when absent or too long for the result)

// the field at position up to the next ch (or the end) in rs_str_TemporaryString; moves position past
// it and its ch. Null, position unchanged, at the end of the text or for a field over 1,023 characters.
char* rs_str_parse_char(const char* text, int* position, char ch);
// inside the first '(' and its closing ')' (nesting outside double quotes) in rs_str_sname
char* rs_str_return_parentheses(const char* text);
// between the first double quote and the next unescaped one, escapes applied, in rs_str_sname
char* rs_str_return_guillemet(const char* text);
// between the first two apostrophes, unchanged, in rs_str_sname
char* rs_str_return_char(const char* text);
// inside the first '[' and its closing ']' (nesting, no quotes) in rs_str_sname
char* rs_str_return_crochets(const char* text);
// inside the second bracket pair, in rs_str_sname2
char* rs_str_return_crochets_dim2(const char* text);
// up to three comma-separated "%f" fields into rs_temp_vector (others 0); returns rs_temp_vector, or
// null (the vector cleared) when a field is over 1,023 characters
float* rs_str_get_vector(const char* text);
// as rs_str_get_vector with two fields; z stays 0
float* rs_str_get_pixel(const char* text);

// [SECTION] Tests. Reentrant.

// as many '(' as ')' and '[' as ']' (counts only); true for the empty text
bool rs_str_valid(const char* text);
// the text begins with '(' that no ')' closes before the last character
bool rs_str_parentheses(const char* text);
// every character is a digit, '-' or '.'; true for the empty text
bool isnumb(const char* text);

// [SECTION] Temporary string pool (thread that compiles only)

extern char* TABSTRINGS[RS_POOL_BLOCKS];
extern int nTABSTRINGS; // blocks in use

// a new zero-filled 256-byte block of the pool; null once the 4,096 blocks are taken
char* memstring();
// a new pool block holding a then b; null past 255 characters or with the pool full
char* rs_str_add(const char* a, const char* b);
// four names of one operation: free every block and set the count to 0
void RS_FreeAll();
void InitTabStrings();
void ResetTabStrings();
void FreeTabStrings();

// [SECTION] Scanners of coded texts. Reentrant.
// "T-aware" scanners step over the byte after a 'T' (the element byte of a host-variable reference),
// which never counts as a parenthesis nor as the character sought. Range scanners stop at the end of
// the text even when the range runs further. Results are indices into the whole text.

// first ch in [position, position + length); T-aware
int poslenrs_str_char(const char* text, int position, int length, char ch);
// the ')' that closes the first '(' of the range; T-aware
int poslenrs_str_char_prths(const char* text, int position, int length);
// first ch at nesting 0 in the range, parentheses counting unless they are ch; T-aware
int poslenrs_str_chartutu(const char* text, int position, int length, char ch);
// first ch outside double quotes at nesting 0, nesting counted after the test; T-aware
int rs_str_charprthsgui(const char* text, char ch);
// as rs_str_charprthsgui, a '(' counted before the test and a ')' after it
int rs_str_charprthsgui_e(const char* text, char ch);
// first ch at nesting 0, '(' counted before the test and ')' after it
int rs_str_char_prths(const char* text, char ch);
// first ch outside double quotes whose nesting after counting it is 0 and that does not follow '~'
int rs_str_char_prths_guil(const char* text, char ch);
// the text begins with '(' that is not closed before the last character (a lone '(' is true)
bool rs_str_is_parentheses_englobant(const char* text);
// as many '(' as ')' and '[' as ']'; true for the empty text
bool rs_str_test_if_valid(const char* text);
// the text holds a double quote
bool rs_str_return_string_apostrophes(const char* text);
// the ']' that closes the '[' at index open; -1 when it is not closed (or open is no '[')
int rs_str_interval_get_end_ptr(const char* text, int open);
// the first '[' (into *open) and the first '.' after its ']' (or the first '.' without a '['); returns
// the '.' index; -1 for each that is absent
int rs_str_interval_get(const char* text, int* open, int* dot);
// a '{' (rs_str_is_begin) or '}' (rs_str_is_end) outside double and single quotes
bool rs_str_is_begin(const char* line);
bool rs_str_is_end(const char* line);

// [SECTION] Matchers. Reentrant.

bool rs_str_matchbasic(const char* text, const char* prefix);
// word occurs in text; false for an empty text, otherwise true for an empty word
bool rs_str_match(const char* text, const char* word);
// index of the first occurrence; -1 for an empty text, otherwise 0 for an empty word
int rs_i_str_match(const char* text, const char* word);
// word occurs at a position outside double quotes
bool rs_str_matchg(const char* text, const char* word);
// the text without blanks, tabs, CR and LF begins with prefix; false when that text is over 519 characters
bool rs_str_matching(const char* text, const char* prefix);

// [SECTION] Extractors of the second family (static result sname; null when over 511 characters)

// between the first two double quotes, unprocessed; "" (in sname) when there are fewer than two
char* rs_str_apostrophes_return_string(const char* text);
// after the first double quote to the next unescaped one (or the end); \" \' \n are decoded
char* rs_str_apostrophes_return_str(const char* text);
// after the first '(' up to the next ')' (or the end), without nesting
char* rs_str_parentheses_return_str(const char* text);
// inside the first '(' and its matching ')', nesting counted outside double quotes
char* rs_str_parentheses_return_str2(const char* text);
// as rs_str_parentheses_return_str2, null also when '{', '}' or ';' comes before the matching ')'
char* rs_str_parentheses_return_str3(const char* text);
// inside the first '[' and its matching ']'
char* rs_str_intervals_return_str(const char* text);
// index of the ')' matching the first '(' (as rs_str_parentheses_return_str2), or -1
int rs_str_parentheses_end_return_ptr(const char* text);

// [SECTION] Other operations

// rewrites text in place as "(text)" and returns it; null (text unchanged) past 519 characters.
// The caller's buffer holds strlen(text) + 3 bytes.
char* rs_str_add_parentheses(char* text);
// count characters of source from position into destination (count + 1 bytes), ended; stops at the
// end of source; a count of 0 or less, or a position outside source, gives the empty text
void rs_str_cut(const char* source, int position, int count, char* destination);
// 1 "==", 2 "<=", 3 ">=", 4 "<", 5 ">", 0 "!=", -1 none
int rs_str_return_operator_if(const char* text);
// a new 256-byte block (the caller frees it with delete[]) holding the text from its first character
// other than a blank or tab up to the first assignment or comparison operator (all of it without one);
// null past 255 characters
char* rs_str_return_operator_left(const char* text);
// a new 256-byte block (delete[]) holding the text after the first '=', '<', '>' or '~' ('=' skipped,
// the others kept), cut at the first ';'; empty without one; null past 255 characters
char* rs_str_return_operator_right(const char* text);
// does nothing
void RES(char* text);

// [SECTION] Coded ranges

// Strips parentheses that enclose the whole range [*position, *position + *length) of a coded text,
// moving position and length inwards, as often as they do; true when any were removed. A 'T' makes
// the scan step over the element byte after it. The '(' must be closed by the range's last character:
// a range that is never closed is left as it is.
bool Evictprth(const char* text, int* position, int* length);
