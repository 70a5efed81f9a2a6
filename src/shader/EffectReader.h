// The shader front end's free helpers and the working tables of one effect reading: comment
// stripping, the render-state lookups, the function-head readers, the if/else rewriting helpers and
// the section-cutting helpers. The methods that need the program (read_shader, the cutters, the
// rewriting steps, the function parsers) are members of CVertexProgram.
//
// Everything here runs on the main thread only: the translator shares scratch texts (RS, s_tmp_error,
// shexa, shexa_tmp, the getfnname buffer) between calls.
#pragma once

#include <string>

#include "base/List.h"
#include "shader/Code.h"
#include "shader/RenderState.h"

class CVertexProgram;
struct Macro;

// Longest statement, section chunk or token the effect format knows; longer ones are refused.
constexpr int EFFECT_STATEMENT_MAX = 256;

// Technique word bits of the [TECHNIQUE] keywords.
constexpr int TECH_DOT3 = 1;
constexpr int TECH_MULTITEXTURE = 2;
constexpr int TECH_SHADERS = 4;
constexpr int TECH_MODEL2X = 8;
constexpr int TECH_MODEL3 = 0x18;

// Statement sections in the order of their tables; the mask bit of each (0 for the function sections).
enum EffectSection {
	SECTION_POSITION,
	SECTION_DIFFUSE,
	SECTION_SPECULAR,
	SECTION_MAPPING0, // .. SECTION_MAPPING0 + 7
	SECTION_SHADER = SECTION_MAPPING0 + 8,
	SECTION_FUNCTIONS,
	SECTION_PSFUNCTIONS,
	SECTION_COUNT
};
extern const char* const EFFECT_SECTION_HEADERS[SECTION_COUNT];
extern const int EFFECT_SECTION_MASKS[SECTION_COUNT];

// What one reading of an effect text collects before any pass is compiled. Owns its texts.
struct EffectSections {
	unsigned int flags = 0;
	int techniqueCount = 0;
	int techniqueWords[4] = {};
	int passCounts[4] = {};
	bool vertexFormatSeen = false;
	unsigned int headerBits = 0;
	char* copy = nullptr;                         // the comment-free text
	char* sectionTexts[SECTION_COUNT][4][4] = {}; // [section][technique][pass], null when absent

	EffectSections() = default;
	~EffectSections() { Free(); }
	EffectSections(const EffectSections&) = delete;
	EffectSections& operator=(const EffectSections&) = delete;
	void Free();
	// the section mask of a technique's pass
	int mask(int technique, int pass) const;
};

// STRICTSHADER: when on, an unused variable fails the translation. Off; main thread only.
extern unsigned char STRICTSHADER;

// [SECTION] Comments and vertex-input calls

// A new text (delete[]) without comments and with GetPosition/GetNormal calls expanded for the
// vertex kind; null when a call is malformed.
char* DeleteCommentsAndWarps(const char* text, int vertexKind);

// [SECTION] Render-state lookups

int* str_ptr_to_var(const char* keyword);
const char* str_d3d_translate_op(const char* keyword);
const char* str_d3d_translate_op3(const char* keyword);
const char* str_d3d_translate_value(const char* keyword);
const char* str_get_ptr_to_var_name(const int* field);
// the code of a value keyword, "0X" and two hexadecimal digits, or a decimal number; -1 otherwise
int str_int_value(const char* text);
// the keyword of a code above 255, else "0xHH" in shexa; null for an unknown code above 255
const char* str_get_int_value_name(int code);
// "0xHH" of the low byte in shexa_tmp
const char* str_convert_dec_to_hex(int value);
char hexa_char(int value);
int char_hexa(char c);

extern char s_tmp_error[256]; // first offending token of the last str_get_RS; main thread only
extern char shexa[16];        // result of str_get_int_value_name; main thread only

// Reads a [RENDER_STATE] section from *pos into RS (which the caller has reset); *pos ends at the next
// header or the end. False when any pair was wrong; s_tmp_error holds the first offending token.
bool str_get_RS(const char* text, int* pos, CVertexProgram* program);

// [SECTION] Function heads

int startname(const char* text);
// false when the head is too long for the record
bool CVP_CnvRet(Macro* record, char* head);
// false when a parameter is too long or there are more than four
bool CVP_CnvDef(Macro* record, char* parameters);

// [SECTION] if/else rewriting

struct Chaine {
	char text[512] = {};
	bool operator==(const Chaine& o) const;
};

struct IfElse {
	bool hasThen = false, hasElse = false;
	std::string thenValue, elseValue;
	const char* breakMark = nullptr;
	const char* continueMark = nullptr;
	const char* discardMark = nullptr;
	int branch = 0;   // 1 then-branch, 0 else-branch
	int assigned = 0; // assignments met in the current branch (two in one branch are refused)
};

using IfElseMap = CMap<Chaine, IfElse>;

// Every if and else body in braces; returns a new text (delete[]).
char* str_extend_c(const char* text);
bool str_pre_compile_expression(const char* statement, IfElseMap* map, int branch);
bool continueorbreak(IfElseMap* map);

// [SECTION] Section cutting

// Head of the function ending before index, blanks removed, in a static buffer; "<Unknown space-time>"
// when no ")" stands before index.
const char* getfnname(const char* text, int index);
bool matchouille(const char* text, const char* prefix);

// new[] copy of a std::string
char* effect_dup(const std::string& s);
