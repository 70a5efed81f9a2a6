// The element-script reader: keyword-structured description files whose values go straight into
// the caller's variables, described by a table of els records.
//
// Element scripts are outside input: every number from the file that indexes the caller's arrays is
// checked against the counts the table gives. Thread that reads the program only (shared settings
// and text-copy list).
#pragma once

#include <cstdint>

struct Program;
class VirtualTextFile;

enum : uint8_t {
	ELS_END = 0,
	ELS_GROUP = 1,
	ELS_TEXT = 2,
	ELS_INT = 3,
	ELS_GROUP_END = 6,
	ELS_SUBGROUP = 7,
	ELS_SUBGROUP_END = 8,
	ELS_RECTANGLE = 9,
	ELS_COLOUR = 10,
	ELS_RECORD_COLOUR = 11,
	ELS_INT_LIST = 12,
	ELS_PROGRAM = 13,
};

// one destination record of the rectangle and record-colour elements
struct ElsRecord {
	float colour[4]; // r, g, b, a
	float rect[4];   // x1, y1, x2, y2
	int32_t set;     // 1 once a rectangle was read
};

struct els {
	uint8_t type;
	const char* keyword;
	char** strings;       // ELS_TEXT: one text pointer per element number
	int* ints;            // ELS_INT: one int per element number; ELS_INT_LIST: 32 ints per element number
	ElsRecord* records;   // ELS_RECTANGLE, ELS_RECORD_COLOUR
	float* colours;       // ELS_COLOUR: four floats per element number
	int32_t elementCount; // ELS_SUBGROUP: the element numbers its destinations hold (0 to count - 1)
};

extern int REMAPPAGEX;            // subtracted from x2 of rectangles
extern int REMAPPAGEY;            // subtracted from y2 of rectangles
extern float SIZE_TEXTURE;        // divides the four rectangle coordinates
extern int LONGUEUR_DE_LISTE_MAX; // ints per integer list (32)
extern Program* ActualProgram;    // where program elements are read; null skips them
constexpr int READSCRIPT_TEXTS = 1024;
extern char* list_chaine_readscript[READSCRIPT_TEXTS];
extern int nlist_chaine_readscript;

// reads the file at path; nothing is reported
void ReadScript(els* table, const char* path);
// the same over an opened text
void ReadScriptFile(els* table, VirtualTextFile* file);
void ReadGroup(VirtualTextFile* file, els* table, int index, const char* text);
void ReadSousGroup(VirtualTextFile* file, els* table, int index, const char* text, int number);
// frees every text recorded since the last FreeScript
void FreeScript();
