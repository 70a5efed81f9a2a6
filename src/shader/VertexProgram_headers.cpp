// Vertex program headers: the declarations each target needs before a pass's statements (Direct3D
// assembly effect, Direct3D high level, Metal, OpenGL assembly), and the input rows of the targets
// that address vertex inputs differently from the fixed register layout.
// Globals: none. Threads: main thread only (the builders write the program's lists and tables).
#include <cstring>
#include <initializer_list>

#include "shader/VertexProgram.h"

namespace {

// Vertex format bits of the flags word.
constexpr unsigned F_XYZ = 0x4, F_NORMAL = 0x8, F_DIFFUSE = 0x10, F_SPECULAR = 0x20;
// The F_ bits are tested one by one against the flags word, so several can be set at once. 0x144,
// for example, is F_XYZ, F_TEX0 and F_TEX2. F_MORPH is the exception: where it is tested it
// selects a fixed layout, and the other format bits are then ignored.
constexpr unsigned F_TEX0 = 0x40, F_TEX1 = 0x80, F_TEX2 = 0x100, F_TEX3 = 0x200;
constexpr unsigned F_BLEND = 0x8000, F_INPUT_DECL = 0x10000, F_MORPH = 0x20000;

// The position of a name here is its index in builtin_used, so reordering the list changes which
// flag each constant is checked against. The loop in vp_builtin_index repeats the length 5.
const char* const BUILTIN_NAMES[5] = {"trigo_mod", "trigo_cst", "trigo_cst2", "trigo_cst3", "trigo_cst4"};

// One conditional output line: the text is emitted when its bit is set. Tables are walked from top
// to bottom, so their order is the order of the generated text, and a bit may appear twice to
// produce two lines.
struct FormatLine {
	unsigned bit;
	const char* text;
};

} // namespace

// -1 for a name that is no built-in constant, else its index in builtin_used.
int vp_builtin_index(const char* name) {
	for (int k = 0; k < 5; k++)
		if (!strcmp(name, BUILTIN_NAMES[k])) return k;
	return -1;
}

// A null text and an empty text both count as no value. The headers use this to choose between
// writing a literal and declaring a name to be filled from outside.
bool CVertexProgram::slot_has_value(int i) const {
	return const_texts[i] && const_texts[i][0];
}

// The low 16 bits of the type word select an entry of LENGTH_VAR and the high 16 bits hold an
// array count, which must be masked off first. A kind of 4 or more gives 0 instead of reading past
// the four entries used.
int CVertexProgram::slot_registers(int i) const {
	int type = const_types[i] & 0xffff;
	return type >= 0 && type < 4 ? LENGTH_VAR[type] : 0;
}

// A name that is not built in is wanted in every pass; a built-in one only where its flag for that
// pass is set. The pass is not checked here, so it must already be in range, as header_open_vsh
// ensures for the headers.
bool CVertexProgram::builtin_wanted(const char* name, int pass) const {
	int k = vp_builtin_index(name);
	return k < 0 || builtin_used[pass][k];
}

// Declarations of the constants without a value, by register length; an array count adds "[n]".
// A slot of length 0 has no type the front end makes; it gets no line.
void CVertexProgram::declare_constant(CList<Code>* list, int i, const char* vector_type, const char* matrix_type) {
	// A count of 0 means a plain constant. A type word with 0x0020 in its upper half gives "[32]".
	int count = (const_types[i] >> 16) & 0xffff;
	int length = slot_registers(i);
	const char* type = length == 4 ? matrix_type : length == 1 ? vector_type : nullptr;
	if (!type) return;
	if (count) emit(list, "%s %s[%d];", type, const_names[i], count);
	else emit(list, "%s %s;", type, const_names[i]);
}

// Rows are copied one by one, so a caller may pass an array from its own stack. Rows beyond
// VP_MAX_IO_ROWS are dropped, and old entries past the new input_count stay in place but no longer
// count.
void CVertexProgram::set_inputs(const IORow* rows, int count) {
	for (int k = 0; k < count && k < VP_MAX_IO_ROWS; k++) inputs[k] = rows[k];
	input_count = count < VP_MAX_IO_ROWS ? count : VP_MAX_IO_ROWS;
}

void CVertexProgram::header_open_pass(int n) {
	emit(&out, "PASS P%d", n);
	emit(&out, "%s", "{");
}

void CVertexProgram::header_close() {
	emit(&out, "%s", "};");
	emit(&out, "%s", "");
}

void CVertexProgram::header_end() {
	emit(&out, "%s", "");
	emit(&out, "%s", "}");
}

// The order of the tests matters. Direct3D assembly is chosen before Metal is looked at, and Metal
// before Direct3D high level, because a Metal program may also carry bit 0x2. The line counter and
// header_flags are set even when the pass is out of range. A high-level program with neither bit
// 0x2 nor Metal gets no header here.
void CVertexProgram::header_open_vsh(int pass, unsigned int flags, unsigned int outputs) {
	pass_line = 0;
	header_flags = flags;
	if (pass < 0 || pass >= VP_MAX_PASSES) return;
	if ((flags & 0x2) && !model3) header_d3d_asm(flags);
	else if (metal) header_metal(pass, flags);
	else if (flags & 0x2) header_d3d_high_level(pass, flags);
	else if (!high_level) header_arb(pass, flags, outputs);
}

void CVertexProgram::header_d3d_asm(unsigned int flags) {
	// The slot index is also the constant register number, so the limit follows the shader version
	// emitted below: 96 for vs.1.1 and 256 for vs.2.x.
	int slots = high_level ? 256 : 96;
	emit(&out, "%s", "");
	for (int i = 0; i < slots; i++) {
		if (!const_names[i]) continue;
		// A slot with a value is written as a literal; otherwise the name in angle brackets binds
		// the registers to the effect parameter. A four-register slot 8 without a value becomes
		// "VertexShaderConstant4[8] = <name>;".
		if (slot_has_value(i))
			emit(&out, "VertexShaderConstant%d[%d] = { %s };", slot_registers(i), i, const_texts[i]);
		else
			emit(&out, "VertexShaderConstant%d[%d] = <%s>;", slot_registers(i), i, const_names[i]);
	}
	emit(&out, "%s", "");
	emit(&out, "%s", "VertexShader =");
	emit(&out, "%s", "decl");
	emit(&out, "%s", "{");
	// The inputs are described in one of two places: as a stream layout inside the decl block, or
	// as dcl_ instructions, which must come after the version line. With F_INPUT_DECL the decl
	// block stays empty.
	bool declare_inputs = flags & F_INPUT_DECL;
	if (!declare_inputs) {
		// Morphing reads two vertex streams: v0, v3 and v7 come from the first, v1, v4 and v8 from
		// the second.
		if (flags & F_MORPH) {
			for (const char* text : {"stream 0;", "float v0[3];", "float v3[3];", "float v7[2];", "stream 1;",
									 "float v1[3];", "float v4[3];", "float v8[2];"})
				emit(&out, "%s", text);
		} else {
			// Register numbers are fixed and do not close up when a bit is missing: position plus
			// first texture gives v0 and v7.
			static const FormatLine lines[] = {
				{F_XYZ, "float v0[3];"},       {F_BLEND, "float v1[4];"},      {F_BLEND, "ubyte v2[4];"},
				{F_NORMAL, "float v3[3];"},    {F_DIFFUSE, "d3dcolor v5[1];"}, {F_SPECULAR, "d3dcolor v6[1];"},
				{F_TEX0, "float v7[2];"},      {F_TEX1, "float v8[2];"},       {F_TEX2, "float v9[2];"},
			};
			for (const FormatLine& l : lines)
				if (flags & l.bit) emit(&out, "%s", l.text);
		}
	}
	emit(&out, "%s", "}");
	emit(&out, "%s", "asm");
	emit(&out, "%s", "{");
	emit(&out, "%s", high_level ? "vs.2.x" : "vs.1.1");
	// The decl block has already described the inputs, so the input rows are left as they were.
	if (!declare_inputs) return;

	if (!high_level) {
		if (flags & F_MORPH) {
			for (const char* text :
				 {"dcl_position0 v0", "dcl_position1 v1", "dcl_normal0 v3", "dcl_normal1 v4", "dcl_texcoord v7"})
				emit(&out, "%s", text);
		} else {
			static const FormatLine lines[] = {
				{F_XYZ, "dcl_position v0"},     {F_BLEND, "dcl_blendweight v1"}, {F_BLEND, "dcl_blendindices v2"},
				{F_NORMAL, "dcl_normal v3"},     {F_DIFFUSE, "dcl_color0 v5"},    {F_SPECULAR, "dcl_color1 v6"},
				{F_TEX0, "dcl_texcoord0 v7"},    {F_TEX1, "dcl_texcoord1 v8"},    {F_TEX2, "dcl_texcoord2 v9"},
			};
			for (const FormatLine& l : lines)
				if (flags & l.bit) emit(&out, "%s", l.text);
		}
		// These declarations keep the fixed register numbers, so no new input rows are needed.
		return;
	}

	// Shader model 2 packs the inputs into consecutive registers.
	if (flags & F_MORPH) {
		for (const char* text :
			 {"dcl_position0 v0", "dcl_position1 v1", "dcl_normal0 v2", "dcl_normal1 v3", "dcl_texcoord v4"})
			emit(&out, "%s", text);
		// These rows must agree with the dcl_ lines just emitted: they tell which register each
		// input name stands for.
		static const IORow rows[] = {
			{"iPos", "v0"}, {"iPos2", "v1"}, {"iNorm", "v2"}, {"iNorm2", "v3"}, {"iTexture0", "v4"}};
		set_inputs(rows, 5);
	} else if (flags & F_BLEND) {
		if (flags & F_XYZ) emit(&out, "%s", "dcl_position v0");
		emit(&out, "%s", "dcl_blendweight v1");
		emit(&out, "%s", "dcl_blendindices v2");
		static const FormatLine lines[] = {
			{F_NORMAL, "dcl_normal v3"}, {F_DIFFUSE, "dcl_color0 v3"}, {F_TEX0, "dcl_texcoord0 v4"},
			{F_TEX1, "dcl_texcoord1 v5"}, {F_TEX2, "dcl_texcoord2 v6"},
		};
		for (const FormatLine& l : lines)
			if (flags & l.bit) emit(&out, "%s", l.text);
		// The rows are set whatever the flags say, so a row alone does not prove that its input
		// was declared. Blending takes v1 and v2, which puts the first texture in v4 rather than
		// v2 as in the unblended layout below.
		static const IORow rows[] = {{"iPos", "v0"},     {"iWeights", "v1"},  {"iWIndices", "v2"},
									 {"iNorm", "v3"},    {"iDiffuse", "v3"},  {"iTexture0", "v4"},
									 {"iTexture1", "v5"}, {"iTexture2", "v6"}};
		set_inputs(rows, 8);
	} else {
		static const FormatLine lines[] = {
			{F_XYZ, "dcl_position v0"},   {F_NORMAL, "dcl_normal v1"},  {F_DIFFUSE, "dcl_color0 v1"},
			{F_TEX0, "dcl_texcoord0 v2"}, {F_TEX1, "dcl_texcoord1 v3"}, {F_TEX2, "dcl_texcoord2 v4"},
		};
		for (const FormatLine& l : lines)
			if (flags & l.bit) emit(&out, "%s", l.text);
		static const IORow rows[] = {{"iPos", "v0"},      {"iNorm", "v1"},     {"iDiffuse", "v1"},
									 {"iTexture0", "v2"}, {"iTexture1", "v3"}, {"iTexture2", "v4"}};
		set_inputs(rows, 6);
	}
}

void CVertexProgram::header_d3d_high_level(int pass, unsigned int flags) {
	emit(&out, "%s", "");
	for (char* name : textures)
		if (name) emit(&fx_head, native_text ? "Texture2D %s;" : "Texture %s;", name);
	emit(&out, "%s", "");
	for (char* name : vs_textures)
		if (name) emit(&fx_head, native_text ? "Texture2D %s;" : "Texture %s;", name);
	emit(&out, "%s", "");
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) {
		if (!const_names[i]) continue;
		// A constant with a value becomes an initialised global, left out if it is a built-in this
		// pass does not use. One without a value is declared as a parameter, with no such filter.
		if (slot_has_value(i)) {
			if (builtin_wanted(const_names[i], pass))
				emit(&fx_head, "float4 %s = { %s };", const_names[i], const_texts[i]);
		} else {
			declare_constant(&fx_head, i, "float4", "float4x4");
		}
	}
	// The input structure is written once, so the flags of pass 0 decide its members for later
	// passes too.
	if (pass == 0) {
		emit(&vs_head, "%s", "struct VS_INPUT");
		emit(&vs_head, "%s", "{");
		if (flags & F_MORPH) {
			for (const char* text : {"float4 v0 : POSITION0;", "float3 v3 : NORMAL0;", "float2 v7 : TEXCOORD0;",
									 "float4 v1 : POSITION1;", "float3 v4 : NORMAL1;", "float2 v8 : TEXCOORD1;"})
				emit(&vs_head, "%s", text);
		} else {
			emit_input_members(&vs_head, flags);
		}
		emit(&vs_head, "%s", "};");
	}
	static const IORow morph_rows[] = {{"iPos", "i.v0"},  {"iPos2", "i.v1"},  {"iNorm", "i.v3"},
									   {"iNorm2", "i.v4"}, {"iTexture0", "i.v7"}};
	if (flags & F_MORPH) {
		set_inputs(morph_rows, 5);
		return;
	}
	// Ten is the exact maximum: one position row, two blend rows and seven from the table below.
	// Another row needs a larger array.
	IORow rows[10];
	int n = 0;
	rows[n++] = {"iPos", "i.v0"};
	if (flags & F_BLEND) {
		// "Weights" and "WInd" are bare names, not members of the input structure, so the pass
		// text has to define them before using these inputs.
		rows[n++] = {"iWeights", native_text ? "Weights" : "i.v1"};
		rows[n++] = {"iWIndices", "WInd"};
	}
	static const IORow rest[] = {{"iNorm", "i.v3"},      {"iDiffuse", "i.v5"},  {"iSpecular", "i.v6"},
								 {"iTexture0", "i.v7"},  {"iTexture1", "i.v8"}, {"iTexture2", "i.v9"},
								 {"iTexture3", "i.v10"}};
	for (const IORow& r : rest) rows[n++] = r;
	set_inputs(rows, n);
}

// The members of the high-level input structure, one per format bit.
void CVertexProgram::emit_input_members(CList<Code>* list, unsigned int flags) {
	// The position is float4 although the assembly layout above stores three floats; Direct3D
	// supplies 1 for the missing w.
	if (flags & F_XYZ) emit(list, "%s", "float4 v0 : POSITION;");
	if (flags & F_BLEND) {
		emit(list, "%s", "float4 v1 : BLENDWEIGHT;");
		if (!native_text) emit(list, "%s", "DWORD v2 : BLENDINDICES;");
	}
	static const FormatLine lines[] = {
		{F_NORMAL, "float3 v3 : NORMAL;"},     {F_DIFFUSE, "float4 v5 : COLOR0;"},
		{F_SPECULAR, "float4 v6 : COLOR1;"},   {F_TEX0, "float2 v7 : TEXCOORD0;"},
		{F_TEX1, "float2 v8 : TEXCOORD1;"},    {F_TEX2, "float2 v9 : TEXCOORD2;"},
		{F_TEX3, "float2 v10 : TEXCOORD3;"},
	};
	for (const FormatLine& l : lines)
		if (flags & l.bit) emit(list, "%s", l.text);
}

void CVertexProgram::header_metal(int pass, unsigned int flags) {
	emit(&out, "%s", "");
	for (const char* text : {"#include <metal_stdlib>", "#include <simd/simd.h>", "using namespace metal;", ""})
		emit(&fx_head, "%s", text);
	// The longest text is 25 characters here plus 54 from the nine words below, so with the
	// terminator CODE_LINE_SIZE must be at least 80. Adding a word raises that.
	char comment[CODE_LINE_SIZE] = "// VERTEXBUFFER FORMAT : ";
	if (flags & F_MORPH) {
		strcat(comment, " MORPH");
	} else {
		static const FormatLine words[] = {
			{F_XYZ, " XYZ"},        {F_BLEND, " BLEND"}, {F_NORMAL, " NORMAL"}, {F_DIFFUSE, " DIFFUSE"},
			{F_SPECULAR, " SPECULAR"}, {F_TEX0, " TEX0"}, {F_TEX1, " TEX1"},     {F_TEX2, " TEX2"},
			{F_TEX3, " TEX3"},
		};
		for (const FormatLine& w : words)
			if (flags & w.bit) strcat(comment, w.text); // at most 80 characters in all
	}
	emit(&fx_head, "%s", comment);
	emit(&fx_head, "%s", "");
	emit(&fx_head, "%s", "struct constants_t");
	emit(&fx_head, "%s", "{");
	// Only constants without a value go into the structure; those with one follow further down as
	// program-scope constants, which Metal requires to be in the constant address space.
	for (int i = 0; i < VP_MAX_CONSTANTS; i++)
		if (const_names[i] && !slot_has_value(i)) declare_constant(&fx_head, i, "simd::float4", "simd::float4x4");
	emit(&fx_head, "%s", "};");
	emit(&fx_head, "%s", "");
	if (ps_vector_count > 0) {
		emit(&fx_head, "%s", "struct constants_ps");
		emit(&fx_head, "%s", "{");
		for (int k = 0; k < ps_vector_count && k < VP_MAX_CONSTANTS; k++)
			if (ps_vectors[k]) emit(&fx_head, "simd::float4 %s;", ps_vectors[k]);
		emit(&fx_head, "%s", "};");
		emit(&fx_head, "%s", "");
	}
	emit(&fx_head, "%s", "");
	for (int i = 0; i < VP_MAX_CONSTANTS; i++)
		if (const_names[i] && slot_has_value(i) && builtin_wanted(const_names[i], pass))
			emit(&fx_head, "constant float4 %s = { %s };", const_names[i], const_texts[i]);

	if (pass == 0) {
		// Each morph stream gets a structure of its own, which the rows below read through
		// "indexed" and "indexed2".
		if (flags & F_MORPH) {
			for (const char* text : {"typedef struct", "{", "packed_float3 v0;", "packed_float3 v3;",
									 "packed_float2 v7;", "} VS_INPUT1;", "", "typedef struct", "{",
									 "packed_float3 v1;", "packed_float3 v4;", "packed_float2 v8;", "} VS_INPUT2;"})
				emit(&vs_head, "%s", text);
		} else {
			emit(&vs_head, "%s", "typedef struct");
			emit(&vs_head, "%s", "{");
			// Packed types keep the members free of alignment padding, so the structure can match
			// a tight vertex buffer. Position, normal and one texture take 12 + 12 + 8 = 32 bytes,
			// whereas a plain float3 alone would occupy 16.
			static const FormatLine members[] = {
				{F_XYZ, "packed_float3 v0;"},      {F_BLEND, "packed_float4 v1;"}, {F_NORMAL, "packed_float3 v3;"},
				{F_DIFFUSE, "packed_float4 v5;"},  {F_SPECULAR, "packed_float4 v6;"},
				{F_TEX0, "packed_float2 v7;"},     {F_TEX1, "packed_float2 v8;"},  {F_TEX2, "packed_float2 v9;"},
				{F_TEX3, "packed_float2 v10;"},
			};
			for (const FormatLine& m : members)
				if (flags & m.bit) emit(&vs_head, "%s", m.text);
			emit(&vs_head, "%s", "} VS_INPUT;");
		}
	}
	if (flags & F_MORPH) {
		// The rows hold whole expressions, not just names: they convert the packed members to
		// ordinary vectors and give the position a w of 1.
		static const IORow rows[] = {{"iPos", "float4(float3(indexed.v0),1.0)"},
									 {"iPos2", "float4(float3(indexed2.v1),1.0)"},
									 {"iNorm", "float3(indexed.v3)"},
									 {"iNorm2", "float3(indexed2.v4)"},
									 {"iTexture0", "float2(indexed.v7)"}};
		set_inputs(rows, 5);
		return;
	}
	IORow rows[10];
	int n = 0;
	rows[n++] = {"iPos", "float4(float3(indexed.v0),1.0)"};
	if (flags & F_BLEND) {
		rows[n++] = {"iWeights", native_text ? "Weights" : "indexed.v1"};
		rows[n++] = {"iWIndices", "WInd"};
	}
	static const IORow rest[] = {{"iNorm", "float3(indexed.v3)"},     {"iDiffuse", "float4(indexed.v5)"},
								 {"iSpecular", "float4(indexed.v6)"}, {"iTexture0", "float2(indexed.v7)"},
								 {"iTexture1", "float2(indexed.v8)"}, {"iTexture2", "float2(indexed.v9)"},
								 {"iTexture3", "float2(indexed.v10)"}};
	for (const IORow& r : rest) rows[n++] = r;
	set_inputs(rows, n);
}

void CVertexProgram::header_arb(int pass, unsigned int flags, unsigned int outputs) {
	// This target writes to the pass's own code list instead of the shared heads. It sets no input
	// rows, because the ATTRIB lines declare the iPos-style names directly.
	CList<Code>* list = &gl_vs_code[pass];
	if (flags & F_MORPH) {
		for (const char* text : {"ATTRIB iPos = vertex.attrib[0]", "ATTRIB iPos2 = vertex.attrib[1]",
								 "ATTRIB iNorm = vertex.attrib[2]", "ATTRIB iNorm2 = vertex.attrib[3]",
								 "ATTRIB iTexture0 = vertex.attrib[8]"})
			emit(list, "%s", text);
	} else {
		static const FormatLine lines[] = {
			{F_XYZ, "ATTRIB iPos = vertex.attrib[0]"},          {F_BLEND, "ATTRIB iWeights = vertex.attrib[1]"},
			{F_BLEND, "ATTRIB iWIndices = vertex.attrib[6]"},   {F_NORMAL, "ATTRIB iNorm = vertex.attrib[2]"},
			{F_DIFFUSE, "ATTRIB iDiffuse = vertex.attrib[3]"},  {F_SPECULAR, "ATTRIB iSpecular = vertex.attrib[4]"},
			{F_TEX0, "ATTRIB iTexture0 = vertex.attrib[8]"},    {F_TEX1, "ATTRIB iTexture1 = vertex.attrib[9]"},
			{F_TEX2, "ATTRIB iTexture2 = vertex.attrib[10]"},
		};
		for (const FormatLine& l : lines)
			if (flags & l.bit) emit(list, "%s", l.text);
	}
	emit(list, "%s", "");
	if (outputs & 0x4) emit(list, "%s", "OUTPUT oPos = result.position");
	// Both spellings mean the primary colour; the explicit one is used when the secondary colour
	// is declared as well.
	if (outputs & 0x10)
		emit(list, "%s", (outputs & 0x20) ? "OUTPUT oDiffuse = result.color.primary" : "OUTPUT oDiffuse = result.color");
	if (outputs & 0x20) emit(list, "%s", "OUTPUT oSpecular = result.color.secondary");
	// Texture outputs 0 to 4 use bits 0x40 to 0x400, so outputs 0x140 declares oTexture0 and
	// oTexture2. The higher texture bits that the fragment headers know get no line here.
	for (int k = 0; k < 5; k++)
		if (outputs & (0x40u << k)) emit(list, "OUTPUT oTexture%d = result.texcoord[%d]", k, k);
	emit(list, "%s", "");
	emit(list, "%s", "ADDRESS A0");
	emit(list, "%s", "");
}
