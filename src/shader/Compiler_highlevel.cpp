// Compilation of one pass for the HLSL 3, HLSL 4 and Metal targets: the vertex program with its
// entry point, output start values, temporaries and skinning index decode; the pixel program with its
// alpha test, interface copies and entry point, or the output structure of a pass without one (the
// Metal entry points are written by Compiler_metal.cpp); and
// the compile-and-wrap loops of the vertex and pixel user functions with their line-start rows.
// Globals: reads RS (the pass's render states). Threads: main thread only.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "shader/CodeList.h"
#include "shader/Compiler.h"
#include "shader/EffectReader.h"
#include "shader/RenderState.h"
#include "shader/VertexProgram.h"

namespace {

const int VERTEX_SECTIONS[] = {SECTION_POSITION,     SECTION_DIFFUSE,      SECTION_SPECULAR,     SECTION_MAPPING0,
                               SECTION_MAPPING0 + 1, SECTION_MAPPING0 + 2, SECTION_MAPPING0 + 3, SECTION_MAPPING0 + 4,
                               SECTION_MAPPING0 + 5, SECTION_MAPPING0 + 6, SECTION_MAPPING0 + 7};

// The interpolated outputs in structure order, with the section-mask bit that makes each present.
struct Interface {
	int bit;
	const char* name;
	const char* member;
};
const Interface OUTPUTS[] = {
    {0x10, "v0", "float4 v0 : COLOR0;"},          {0x20, "v1", "float4 v1 : COLOR1;"},
    {0x40, "t0", "float4 t0 : TEXCOORD0;"},       {0x80, "t1", "float4 t1 : TEXCOORD1;"},
    {0x100, "t2", "float4 t2 : TEXCOORD2;"},      {0x200, "t3", "float4 t3 : TEXCOORD3;"},
    {0x400, "t4", "float4 t4 : TEXCOORD4;"},      {0x100000, "t5", "float4 t5 : TEXCOORD5;"},
    {0x200000, "t6", "float4 t6 : TEXCOORD6;"},   {0x400000, "t7", "float4 t7 : TEXCOORD7;"},
};
constexpr int OUTPUT_COUNT = int(sizeof OUTPUTS / sizeof OUTPUTS[0]);

// Rows of line_map: vertex function starts from 0, pixel function starts from 64.
constexpr int FUNCTION_ROWS = 64;

bool present(const char* text) {
	return text && text[0];
}

// Lines gathered in reading order and then put in front of a list, so that the list reads: these
// lines, then what it held.
struct Front {
	static constexpr int MAX = 64;
	Code lines[MAX];
	int count = 0;
	void add(const char* format, ...) __attribute__((format(printf, 2, 3)));
	void put(CList<Code>& list) {
		for (int i = count - 1; i >= 0; i--) {
			list.Current = nullptr;
			list.InsertCurrent(lines[i]);
		}
		count = 0;
	}
};

void Front::add(const char* format, ...) {
	if (count >= MAX) return;
	va_list args;
	va_start(args, format);
	vsnprintf(lines[count].text, sizeof lines[count].text, format, args);
	va_end(args);
	count++;
}

// Declarations of the temporaries that were taken and that some line of the list assigns.
void declare_temporaries(CVertexProgram* vp, CList<Code>* list, Front& front, int last, bool allocatedOnly) {
	for (int n = 0; n <= last; n++)
		if ((!allocatedOnly || vp->registerUsed[n] == 1) && vp->IsRegisterIn(n, list)) front.add("float4 r%d;", n);
}

void clear_allocation(CVertexProgram* vp) {
	vp->clear_registers();
	vp->namedRegisterCount = 0;
	vp->temporaryMark = 0;
	for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerHeld[k] = vp->temporaryInUse[k] = vp->registerUsed[k] = 0;
}

// Compiles every function record into complete functions in `into`, and sets the function's start
// line in rows firstRow.. of line_map (relative to the list; the text assembly adds its offset).
void compile_functions(CVertexProgram* vp, Macro* records, int& count, CList<Code>* into, int firstRow, int side,
                       int p) {
	static Front front; // large: kept off the stack
	CList<Code>* lines = &vp->functionLines;
	vp->line_map[firstRow][p] = 0;
	for (int f = 0; f < count && f < VP_MAX_FUNCTIONS; f++) {
		clear_allocation(vp);
		vp->compile_function(&records[f], lines);
		vp->unused_variables();
		// The record keeps the head as it was written; the function compiler only fills the body.
		front.add("%s", records[f].signature[0] ? records[f].signature : records[f].name);
		front.add("%s", "{");
		declare_temporaries(vp, lines, front, VP_MAX_REGISTERS - 1, true);
		front.put(*lines);
		vp->AddInst2(lines, "}");
		int n = 0;
		for (CElement<Code>* node = list_first(*lines); node; node = list_next(node), n++)
			vp->AddInst2(into, list_value(node)->text);
		if (f + 1 < FUNCTION_ROWS) vp->line_map[firstRow + f + 1][p] = vp->line_map[firstRow + f][p] + n + 1;
		list_empty(*lines);
		lines->Current = nullptr;
		vp->AddInst2(into, "");
	}
	int rows = count + 1 > FUNCTION_ROWS ? FUNCTION_ROWS : count + 1;
	if (vp->function_counts[side] < rows) vp->function_counts[side] = rows;
}

void vertex_side(CVertexProgram* vp, const EffectPass& pass) {
	int p = pass.pass;
	int mask = pass.sectionMask;
	CList<Code>* text = &vp->passVertexText[p];
	vp->compile_render_state(pass.technique, p, &vp->passRenderStates[p]);

	vp->interfaceCopies = 0;
	vp->inPixelProgram = 0;
	vp->terminateLines = 1;
	vp->parse_script_vs_functions(pass.texts[SECTION_FUNCTIONS]);
	for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerUsed[k] = 0;
	vp->variable_count = 0;

	for (int s : VERTEX_SECTIONS)
		if (present(pass.texts[s])) vp->compile_script(pass.texts[s], text);
	vp->unused_variables();

	bool metal = vp->metal != 0;
	static Front front;
	// Metal has no head line; its "{" opens the structure's main, which only the structure form has.
	if (!metal) front.add("VS_OUTPUT%d RenderPassVS%d(VS_INPUT i)", p, p);
	if (vp->vertexFunctionCount > 0 || !metal) front.add("%s", "{");
	front.add("VS_OUTPUT%d o;", p);
	front.add("%s", "");
	declare_temporaries(vp, text, front, VP_MAX_REGISTERS - 1, true);
	if (!metal)
		for (const Interface& out : OUTPUTS)
			if (mask & out.bit) front.add("o.%s = float4(0.0f,0.0f,0.0f,0.0f);", out.name);
	front.add("%s", "");
	if (vp->blendInput) {
		// Only pass 0 of the HLSL targets declares the statics; Metal holds them in its structure.
		bool later = metal || p != 0;
		vp->AddInst2(&vp->staticDeclarations, later ? "" : "static int4 WInd;");
		if (vp->shaderModel4) {
			vp->AddInst2(&vp->staticDeclarations, later ? "" : "static float4 Weights;");
			// Each bone slot packs twice its index plus its weight in one float.
			front.add("%s", "");
			front.add("%s", "");
			front.add("%s", metal ? "float4 IWeights = indexed.v1;" : "float4 IWeights = i.v1;");
			for (const char* c : {"w", "z", "y", "x"}) {
				front.add("WInd.%s  = int(IWeights.%s/2.0);", c, c);
				front.add("Weights.%s = IWeights.%s - (float(WInd.%s)*2.0);", c, c, c);
			}
		} else {
			// The four indices are the bytes of v2, lowest first; the products wrap in 32 bits so
			// that each division leaves one byte.
			front.add("%s", "");
			front.add("%s", "uint twi = i.v2;");
			front.add("%s", "WInd.x  = ((twi*16777216)/16777216);");
			front.add("%s", "WInd.y  = ((twi*65536)/16777216);");
			front.add("%s", "WInd.z  = ((twi*256)/16777216);");
			front.add("%s", "WInd.w  = ((twi/16777216));");
		}
	}
	front.add("%s", "");
	front.put(*text);

	vp->AddInst2(text, "");
	if (!metal) {
		if (mask & 0x10) vp->AddInst2(text, "o.v0 = clamp( o.v0, 0.0f, 1.0f);");
		vp->AddInst2(text, "return o;");
		vp->AddInst2(text, "}");
	}

	vp->passVertexFunctionCount[p] = vp->vertexFunctionCount;
	if (present(pass.texts[SECTION_FUNCTIONS]))
		compile_functions(vp, vp->vertexFunctions, vp->vertexFunctionCount, &vp->passVertexFunctions[p], 0, 0, p);
	if (metal) metal_vertex_wrappers(vp, p, mask);
}

// The test names the values that fail, so the pixel is discarded exactly when the function fails.
void alpha_test(CVertexProgram* vp, CList<Code>* list, const char* colour) {
	if (RS.AlphaTestEnable != RS_TRUE) return;
	float reference = RS.AlphaRef == RS_UNDEFINED ? 0.0627451f : float(RS.AlphaRef) * 0.003921569f;
	const char* format;
	switch (RS.AlphaFunc) {
	case 558: format = "if (%s.a>=%3.3ff)"; break; // LESS
	case 560: format = "if (%s.a>%3.3ff)"; break;  // LEQUAL
	case 561: format = "if (%s.a<=%3.3ff)"; break; // GREATER
	default: format = "if (%s.a<%3.3ff)"; break;
	}
	vp->put_line2(list, format, colour, double(reference));
	vp->AddInst2(list, "{");
	vp->put_line2(list, "%s;", vp->discardText);
	vp->AddInst2(list, "}");
}

void output_structure(CVertexProgram* vp, int p, int mask) {
	char line[CODE_LINE_SIZE];
	snprintf(line, sizeof line, "struct VS_OUTPUT%d", p);
	vp->AddInst2(&vp->sharedDeclarations, line);
	vp->AddInst2(&vp->sharedDeclarations, "{");
	vp->AddInst2(&vp->sharedDeclarations, vp->shaderModel4 ? "float4 p0 : SV_POSITION;" : "float4 p0 : POSITION;");
	for (const Interface& out : OUTPUTS)
		if (mask & out.bit) vp->AddInst2(&vp->sharedDeclarations, out.member);
	vp->AddInst2(&vp->sharedDeclarations, "};");
	vp->AddInst2(&vp->sharedDeclarations, "");
}

void pixel_reset(CVertexProgram* vp, const EffectPass& pass) {
	vp->variable_count = 0;
	if (pass.techniqueWord & 8) vp->pixelProgram = 1;
	vp->inPixelProgram = 1;
	list_empty(vp->macroSymbols);
	vp->clear_registers();
	vp->namedRegisterCount = 0;
	vp->temporaryMark = 0;
	for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerHeld[k] = vp->temporaryInUse[k] = 0;
}

// The static copies of the entry point's inputs that user functions read, and the entry point.
void pixel_wrappers(CVertexProgram* vp, int p, int mask, CList<Code>* text) {
	if (p == 0) {
		if (vp->interfaceCopies)
			for (int k = OUTPUT_COUNT - 1; k >= 0; k--)
				if (mask & OUTPUTS[k].bit) {
					char line[CODE_LINE_SIZE];
					snprintf(line, sizeof line, "static float4 i%s;", OUTPUTS[k].name);
					vp->AddInst2(&vp->staticDeclarations, line);
				}
		if (vp->depthOutput) vp->AddInst2(&vp->staticDeclarations, "static float4 ip0;");
	}
	static Front front;
	front.add("PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d i)", p, p);
	front.add("%s", "{");
	front.add("%s", "PS_OUTPUT o;");
	if (vp->depthOutput) front.add("%s", "ip0 = i.p0;");
	if (vp->interfaceCopies)
		for (const Interface& out : OUTPUTS)
			if (mask & out.bit) front.add("i%s = i.%s;", out.name, out.name);
	front.put(*text);
	vp->AddInst2(text, "return o;");
	vp->AddInst2(text, "}");
}

void pixel_side(CVertexProgram* vp, const EffectPass& pass) {
	int p = pass.pass;
	int mask = pass.sectionMask;
	bool metal = vp->metal != 0;
	CList<Code>* text = &vp->passPixelText[p];
	unsigned int headerFlags = unsigned(vp->vertexFormat) | 0x2u;
	static Front front;
	if (!present(pass.texts[SECTION_SHADER])) {
		if (vp->shaderModel4) {
			pixel_reset(vp, pass);
			if (vp->compile_render_state_pixelshader(pass.technique, p, text)) {
				vp->header_open_psh(p, headerFlags, unsigned(mask));
				// The texture stages leave the colour in r0 on every target, Metal included.
				alpha_test(vp, text, "r0");
				vp->AddInst2(text, "o.Out = r0;");
				front.add("%s", "");
				declare_temporaries(vp, text, front, 4, false);
				front.add("%s", "");
				front.put(*text);
				if (metal)
					metal_pixel_wrappers(vp, p, true);
				else
					pixel_wrappers(vp, p, mask, text);
			} else if (metal) {
				metal_output_structure(vp, p, mask);
			} else {
				output_structure(vp, p, mask);
			}
			vp->inPixelProgram = 0;
		} else {
			output_structure(vp, p, mask);
		}
		vp->interfaceCopies = 0;
		return;
	}
	vp->interfaceCopies = 0;
	pixel_reset(vp, pass);
	for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerUsed[k] = 0;
	vp->header_open_psh(p, headerFlags, unsigned(mask));
	vp->parse_script_ps_functions(pass.texts[SECTION_PSFUNCTIONS]);
	vp->compile_script(pass.texts[SECTION_SHADER], text);
	vp->unused_variables();
	// Metal's program writes o.Out itself; the HLSL ones leave the colour in r0.
	if (vp->shaderModel4) alpha_test(vp, text, metal ? "o.Out" : "r0");
	if (!metal) vp->AddInst2(text, "o.Out = r0;");
	front.add("%s", "");
	declare_temporaries(vp, text, front, VP_MAX_REGISTERS - 1, true);
	front.add("%s", "");
	front.put(*text);
	vp->passPixelFunctionCount[p] = vp->pixelFunctionCount;
	if (present(pass.texts[SECTION_PSFUNCTIONS]))
		compile_functions(vp, vp->pixelFunctions, vp->pixelFunctionCount, &vp->passPixelFunctions[p], FUNCTION_ROWS,
		                  1, p);
	vp->inPixelProgram = 0;
	if (metal)
		metal_pixel_wrappers(vp, p, false);
	else
		pixel_wrappers(vp, p, mask, text);
}

} // namespace

void compile_pass_high_level(CVertexProgram* vp, const EffectPass& pass) {
	if (pass.pass < 0 || pass.pass >= VP_MAX_PASSES) return;
	vertex_side(vp, pass);
	pixel_side(vp, pass);
}
