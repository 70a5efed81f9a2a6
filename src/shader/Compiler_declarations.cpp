// Declarations of an effect for its target: the built-in constants the built-ins name, the
// constant and sampler declarations of each family, and the vertex program header of a pass for
// the assembly targets.
// Globals: none. Threads: main thread only.
#include <array>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "shader/Compiler.h"
#include "shader/VertexProgram.h"

namespace {

// One row feeds both forms of a built-in constant: the number text that is declared and the floats
// stored beside it, so both come from the same values.
struct BuiltinConstant {
	const char* name;
	float v[4];
};
const BuiltinConstant BUILTINS[] = {
    {"trigo_mod", {3.14159274f, 0.15915494f, 6.28318548f, 4.71238899f}},
    {"trigo_cst", {0.0f, 1.57079637f, 1.0f, 3.14159274f}},
    {"trigo_cst2", {0.16666667f, 0.00833333f, 0.00019841f, 0.5f}},
    {"trigo_cst3", {0.33333334f, 0.13333334f, 0.05396825f, 0.1f}},
    {"trigo_cst4", {-0.33333334f, 0.2f, -0.14285715f, 0.25f}},
};

// A kind word packs two values: the low 16 bits are the kind, the high 16 bits the element count.
// 0x00080002 is kind 2 with 8 elements, which the GLSL branch prints as a vec4 array of 8. A count
// of 0 means a plain variable, not an array.
int kind_of(int word) {
	return word & 0xffff;
}
int elements_of(int word) {
	return (word >> 16) & 0xffff;
}

} // namespace

// Registers the table's constants first, then, for api 0 only, writes the texture and parameter
// declarations into mainText. Bit 0x2 of flags picks the number notation with the f suffix. A
// constant that cannot be added ends the whole function, so the declarations after the loop are
// not written either.
void compile_builtin_constants(CVertexProgram* vp, unsigned int flags) {
	// The texts of the table's numbers, in both notations, written once: every translation declares them all.
	constexpr int kBuiltins = sizeof BUILTINS / sizeof BUILTINS[0];
	// The first index is the notation, 0 plain and 1 with the f suffix; the second is the row of
	// BUILTINS. The lambda runs on the first call only.
	static const auto texts = [] {
		std::array<std::array<std::array<char, 160>, kBuiltins>, 2> t{};
		for (int f = 0; f < 2; f++)
			for (int i = 0; i < kBuiltins; i++) {
				const BuiltinConstant& c = BUILTINS[i];
				snprintf(t[f][i].data(), t[f][i].size(), f ? "%3.8ff,%3.8ff,%3.8ff,%3.8ff" : "%3.8f,%3.8f,%3.8f,%3.8f",
				         double(c.v[0]), double(c.v[1]), double(c.v[2]), double(c.v[3]));
			}
		return t;
	}();
	for (int i = 0; i < kBuiltins; i++) {
		const BuiltinConstant& c = BUILTINS[i];
		// The floats are stored at the count as it was before new_constant, so this relies on the
		// new constant taking exactly that slot.
		int slot = vp->vertexRegisterCount;
		if (!vp->new_constant(c.name, 2)) return;
		vp->set_translate_constant(c.name, texts[(flags & 0x2) ? 1 : 0][i].data());
		for (int k = 0; k < 4; k++) vp->vertexConstantFloats[slot][k] = c.v[k];
	}
	if (vp->api != 0) return;
	char line[300];
	if (!vp->model3)
		for (int i = 0; i < VP_MAX_TEXTURES; i++)
			if (vp->textureNames[i]) {
				snprintf(line, sizeof line, "TEXTURE %s;", vp->textureNames[i]);
				vp->AddInst2(&vp->mainText, line);
			}
	for (int i = 0; i < vp->vertexRegisterCount && i < VP_MAX_CONSTANTS; i++) {
		// A constant that carries a value text is skipped: only those without one are declared as
		// parameters here.
		if (!vp->vertexConstantNames[i] || vp->vertexConstantValues[i]) continue;
		// Indexed by kind, with no form for 0. The range check below must stay ahead of the
		// snprintf, or a null or out-of-range format would be used.
		static const char* const FORMS[4] = {nullptr, "MATRIX %s;", "VECTOR %s;", "DWORD %s;"};
		int kind = kind_of(vp->vertexConstantKinds[i]);
		if (kind < 1 || kind > 3) continue;
		snprintf(line, sizeof line, FORMS[kind], vp->vertexConstantNames[i]);
		vp->AddInst2(&vp->mainText, line);
	}
}

// A negative index from new_ps_constant means there is no constant to give a value to, so the text
// is not set.
static void add_ps_constant(CVertexProgram* vp, const char* name, const char* value) {
	if (vp->new_ps_constant(name) < 0) return;
	vp->set_translate_ps_constant(name, value);
}

void compile_technique_declarations(CVertexProgram* vp, unsigned int flags) {
	if (flags & 0x2) {
		if (vp->model3) {
			add_ps_constant(vp, "zerocinq", "0.5f,0.5f,0.5f,0.0f");
		} else {
			add_ps_constant(vp, "sc1", "-1.5500992e-006f, -2.1701389e-005f,  0.0026041667f, 0.00026041668f");
			add_ps_constant(vp, "sc2", "-0.020833334f, -0.12500000f, 1.0f, 0.50000000f");
		}
	}
	if (vp->api != 1) return;
	char line[CODE_LINE_SIZE];
	// A result as long as the buffer means the text was cut. Such a line is reported and dropped,
	// so a truncated declaration never enters the list.
	auto put = [&](CList<Code>* list, const char* format, auto... args) {
		int n = snprintf(line, sizeof line, format, args...);
		if (n < 0 || n >= int(sizeof line)) {
			vp->fail_capacity(format);
			return;
		}
		vp->AddInst2(list, line);
	};
	if (vp->model2) {
		for (int i = 0; i < VP_MAX_TEXTURES; i++)
			if (vp->vertexTextureNames[i]) put(&vp->vertexDeclarations, "uniform sampler2D %s;", vp->vertexTextureNames[i]);
		for (int i = 0; i < vp->vertexRegisterCount && i < VP_MAX_CONSTANTS; i++) {
			const char* name = vp->vertexConstantNames[i];
			if (!name) continue;
			int kind = kind_of(vp->vertexConstantKinds[i]), n = elements_of(vp->vertexConstantKinds[i]);
			// The order of these tests matters: a value text wins over the kind and gives a const
			// vec4, and the array forms come before the plain ones because both share a kind.
			if (vp->vertexConstantValues[i])
				put(&vp->vertexDeclarations, "const vec4 %s = vec4( %s );", name, vp->vertexConstantValues[i]);
			else if (kind == 3)
				// GLSL 1.10 has no unsigned type; the value is read as a number like every operand.
				put(&vp->vertexDeclarations, "uniform float %s;", name);
			else if (kind == 2 && n > 0)
				put(&vp->vertexDeclarations, "uniform vec4 %s[%d];", name, n);
			else if (kind == 2)
				put(&vp->vertexDeclarations, "uniform vec4 %s;", name);
			else if (kind == 1 && n > 0)
				put(&vp->vertexDeclarations, "uniform mat4 %s[%d];", name, n);
			else if (kind == 1)
				put(&vp->vertexDeclarations, "uniform mat4 %s;", name);
		}
		for (int i = 0; i < VP_MAX_TEXTURES; i++)
			if (vp->textureNames[i]) put(&vp->pixelDeclarations, "uniform sampler2D %s;", vp->textureNames[i]);
		for (int i = 0; i < vp->psConstantCount && i < VP_MAX_CONSTANTS; i++) {
			if (!vp->psConstantNames[i]) continue;
			const char* value = vp->psConstantValues[i] ? vp->psConstantValues[i] : "0.0";
			// The kinds are numbered differently here: 1 is a vec4 and anything else a mat4, while
			// among the vertex constants above 1 is the matrix and 2 the vector.
			put(&vp->pixelDeclarations, vp->psConstantKinds[i] == 1 ? "vec4 %s = vec4 ( %s );" : "mat4 %s = mat4 ( %s );",
			    vp->psConstantNames[i], value);
		}
		for (int i = 0; i < vp->psvectorCount && i < VP_MAX_CONSTANTS; i++)
			if (vp->psvectorNames[i]) put(&vp->pixelDeclarations, "uniform vec4 %s;", vp->psvectorNames[i]);
		return;
	}
	// Next free program.env slot and next free program matrix. Both advance in the order of the
	// constants, so whatever loads the values must count the same way. An array of 3 vectors, a
	// plain vector and an array of 2 matrices take env 0..2, 3 and 4..11.
	int environment = 0, matrix = 0;
	for (int i = 0; i < vp->vertexRegisterCount && i < VP_MAX_CONSTANTS; i++) {
		const char* name = vp->vertexConstantNames[i];
		if (!name) continue;
		int kind = kind_of(vp->vertexConstantKinds[i]), n = elements_of(vp->vertexConstantKinds[i]);
		if (kind == 3) {
			put(&vp->vertexDeclarations, "PARAM %s;", name);
		} else if (kind == 2 && vp->vertexConstantValues[i]) {
			// The value is written in the program itself, so no environment slot is used up.
			put(&vp->vertexDeclarations, "PARAM %s = { %s };", name, vp->vertexConstantValues[i]);
		} else if (kind == 2 && n > 0) {
			put(&vp->vertexDeclarations, "PARAM %s[%d] = { program.env[%d..%d] };", name, n, environment,
			    environment + n - 1);
			environment += n;
		} else if (kind == 2) {
			put(&vp->vertexDeclarations, "PARAM %s = program.env[%d];", name, environment);
			environment++;
		} else if (kind == 1 && n > 0) {
			// A matrix array takes four environment slots per element, one for each row.
			put(&vp->vertexDeclarations, "PARAM %s[%d] = { program.env[%d..%d] };", name, 4 * n, environment,
			    environment + 4 * n - 1);
			environment += 4 * n;
		} else if (kind == 1) {
			// A single matrix comes from the tracked program matrices and leaves the environment
			// count alone.
			put(&vp->vertexDeclarations, "PARAM %s[4] = { state.matrix.program[%d] };", name, matrix);
			matrix++;
		}
	}
	for (int i = 0; i < vp->psConstantCount && i < VP_MAX_CONSTANTS; i++)
		if (vp->psConstantNames[i])
			put(&vp->pixelDeclarations, "PARAM %s = { %s };", vp->psConstantNames[i],
			    vp->psConstantValues[i] ? vp->psConstantValues[i] : "0.0,0.0,0.0,0.0");
	put(&vp->pixelDeclarations, "%s", "PARAM zerocinq = { 0.5,0.5,0.5,0.0 };");
}

// Only the two assembly dialects get a header; the high-level ones pass through without a line.
// The bits of headerWord select the inputs: 0x44 declares the position and the first texture
// coordinate.
void compile_vertex_header(CVertexProgram* vp, int pass, unsigned int headerWord, int) {
	if (pass < 0 || pass >= VP_MAX_PASSES) return;
	if (vp->api == 1 && !vp->model2) {
		// The assembly inputs and outputs go under the names the operand translator gives them.
		CList<Code>* list = &vp->passArbTemporaries[pass];
		static const struct {
			int bit;
			const char* text;
		} ATTRIBUTES[] = {
		    {0x4, "ATTRIB iPos = vertex.position"},     {0x8, "ATTRIB iNorm = vertex.normal"},
		    {0x10, "ATTRIB iDiffuse = vertex.color"},    {0x20, "ATTRIB iSpecular = vertex.color.secondary"},
		    {0x40, "ATTRIB iTexture0 = vertex.texcoord[0]"}, {0x80, "ATTRIB iTexture1 = vertex.texcoord[1]"},
		    {0x100, "ATTRIB iTexture2 = vertex.texcoord[2]"},
		};
		for (const auto& a : ATTRIBUTES)
			if (int(headerWord) & a.bit) vp->AddInst(list, a.text);
		static const char* const OUTPUTS[] = {
		    "OUTPUT oPos = result.position",          "OUTPUT oDiffuse = result.color",
		    "OUTPUT oSpecular = result.color.secondary", "OUTPUT oTexture0 = result.texcoord[0]",
		    "OUTPUT oTexture1 = result.texcoord[1]",  "OUTPUT oTexture2 = result.texcoord[2]",
		    "OUTPUT oTexture3 = result.texcoord[3]",  "OUTPUT oTexture4 = result.texcoord[4]",
		};
		// The outputs do not depend on headerWord: all of them are declared for each pass.
		for (const char* o : OUTPUTS) vp->AddInst(list, o);
		return;
	}
	if (vp->api == 0 && !vp->model3) {
		vp->AddInst2(&vp->mainText, "VertexShader = asm");
		// This brace stays open when the function returns, since the instructions have to follow
		// the declarations inside the asm block.
		vp->AddInst2(&vp->mainText, "{");
		vp->AddInst2(&vp->mainText, vp->model2 ? "vs_2_0" : "vs_1_1");
		// Same bits as the ATTRIBUTES table, so a new input needs a row in both. The register
		// numbers have gaps, and operands must name these same registers.
		static const struct {
			int bit;
			const char* text;
		} DECLARATIONS[] = {
		    {0x4, "dcl_position v0"},  {0x8, "dcl_normal v3"},    {0x10, "dcl_color0 v5"},    {0x20, "dcl_color1 v6"},
		    {0x40, "dcl_texcoord0 v7"}, {0x80, "dcl_texcoord1 v8"}, {0x100, "dcl_texcoord2 v9"},
		};
		for (const auto& d : DECLARATIONS)
			if (int(headerWord) & d.bit) vp->AddInst2(&vp->mainText, d.text);
	}
}
