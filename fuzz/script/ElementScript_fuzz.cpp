// An element script from the fuzzer against a fixed table: numbers from the file index only the
// destinations the table describes.
#include "script/DebugLog.h"
#include "script/ElementScript.h"
#include "script/Program.h"
#include "script/TextFile.h"

#include <cstddef>
#include <cstdint>

namespace {
char* titles[1];
char* names[4];
int size, widths[4], lists[4 * 32];
ElsRecord boxes[4];
float colour[4];
els table[] = {
    {ELS_GROUP, "font", nullptr, nullptr, nullptr, nullptr, 0},
    {ELS_TEXT, "title", titles, nullptr, nullptr, nullptr, 0},
    {ELS_INT, "size", nullptr, &size, nullptr, nullptr, 0},
    {ELS_COLOUR, "colour", nullptr, nullptr, nullptr, colour, 0},
    {ELS_RECTANGLE, "frame", nullptr, nullptr, boxes, nullptr, 0},
    {ELS_SUBGROUP, "glyph", nullptr, nullptr, nullptr, nullptr, 4},
    {ELS_INT, "width", nullptr, widths, nullptr, nullptr, 0},
    {ELS_TEXT, "name", names, nullptr, nullptr, nullptr, 0},
    {ELS_INT_LIST, "list", nullptr, lists, nullptr, nullptr, 0},
    {ELS_RECTANGLE, "box", nullptr, nullptr, boxes, nullptr, 0},
    {ELS_RECORD_COLOUR, "tint", nullptr, nullptr, boxes, nullptr, 0},
    {ELS_SUBGROUP_END, "", nullptr, nullptr, nullptr, nullptr, 0},
    {ELS_GROUP_END, "", nullptr, nullptr, nullptr, nullptr, 0},
    {ELS_PROGRAM, "program", nullptr, nullptr, nullptr, nullptr, 0},
    {ELS_END, "", nullptr, nullptr, nullptr, nullptr, 0},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	static Program* program = NewScriptProgram();
	ActualProgram = program;
	ActiveDebug(2);
	VirtualTextFile f;
	f.SetText(reinterpret_cast<const char*>(data), size);
	// A program part's nested defines may grow the text toward the reader's 256 MB limit, each further define
	// sweeping all of it and each statement past the function's last adding a debug line: 64 KB, as in the
	// program reader targets, keeps an input cheap and makes the refusal reachable.
	f.replaceLimit = 1 << 16;
	ReadScriptFile(table, &f);
	FreeScript();
	program->Release();
	CleanDebug();
	SetFnDebug(nullptr);
	return 0;
}
