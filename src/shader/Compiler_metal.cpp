// Metal wrappers of a pass: the vertex function (plain form) or the VertexShader structure with its
// user functions (structure form) around the vertex statements, the fragment function or the
// PixelShader structure around the pixel program, the render-state fragment, and the Metal output
// structure of a pass without pixel program.
// Globals: none. Threads: main thread only, like the whole translator.
#include <cstdio>

#include "shader/CodeList.h"
#include "shader/Compiler.h"
#include "shader/VertexProgram.h"

namespace {

// The parameter lines of the entry functions are indented to sit under the first parameter.
#define PARAM32 "                                "
// The indents are macros rather than constants because they are glued to the text that follows by
// string literal concatenation, as in PARAM32 "sampler s0...".
#define PARAM29 "                             "

// Places every line of `from`, in order, in front of `to`; `from` keeps its lines.
void put_in_front(CList<Code>& from, CList<Code>& to) {
	int n = list_count(from);
	// An empty source leaves the target untouched and skips the allocation.
	if (n <= 0) return;
	const Code** lines = new const Code*[size_t(n)];
	int k = 0;
	for (CElement<Code>* node = list_first(from); node && k < n; node = list_next(node)) lines[k++] = list_value(node);
	// Each insertion lands at the head of the target, so the lines go in from last to first to
	// keep their order. With A, B in front of C, B goes in first to give B, C, then A gives A, B,
	// C.
	for (int i = k - 1; i >= 0; i--) {
		to.Current = nullptr;
		to.InsertCurrent(*lines[i]);
	}
	delete[] lines;
}

// Puts a single line at the head. Several calls in a row therefore appear in reverse order, the
// last one on top. Text longer than the line buffer is cut by snprintf.
void put_line_in_front(CList<Code>& to, const char* text) {
	Code line;
	snprintf(line.text, sizeof line.text, "%s", text);
	to.Current = nullptr;
	to.InsertCurrent(line);
}

// This bit selects two vertex streams: the wrappers then declare VS_INPUT1 and VS_INPUT2 in place
// of one VS_INPUT, and the constants move from buffer 1 to buffer 2.
bool morph(const CVertexProgram* vp) {
	return (vp->vertexFormat & 0x20000) != 0;
}

// A vertex constant with a name and no value lives in the constant buffer; statements name it bare.
void uniform_defines(CVertexProgram* vp, CList<Code>* list, const char* buffer) {
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) {
		const char* name = vp->vertexConstantNames[i];
		const char* value = vp->vertexConstantValues[i];
		if (!name || (value && value[0])) continue;
		// Only the low 16 bits choose the length. A kind outside the four entries of LENGTH_VAR
		// gets length 0 and so no define.
		int kind = vp->vertexConstantKinds[i] & 0xffff;
		int length = kind >= 0 && kind < 4 ? LENGTH_VAR[kind] : 0;
		// With buffer "cb", a constant speed gives "#define speed cb.speed". The preprocessor does
		// not expand a macro again inside its own replacement, so the repeated name is harmless.
		if (length == 1 || length == 4) vp->put_line2(list, "#define %s %s.%s", name, buffer, name);
	}
}

// A slot counts as used only when its name is neither null nor empty. Declarations, parameters and
// arguments must apply this same test, or the generated lists would no longer match each other.
bool named(const char* name) {
	return name && name[0];
}

// Builds the structure in the entry list up to the header of main(), puts that in front of the
// statements already in the pass text, then appends the end of main() and the real vertex
// function. User functions become members, so they reach constants, textures and vertex input
// without extra parameters.
void vertex_structure_form(CVertexProgram* vp, int p, int mask) {
	CList<Code>* entry = &vp->passVertexEntry[p];
	CList<Code>* text = &vp->passVertexText[p];
	bool two = morph(vp);
	// The cap keeps the slot loops below within VP_MAX_TEXTURES names even if the count is larger.
	int textures = vp->vertexTextureCount < VP_MAX_TEXTURES ? vp->vertexTextureCount : VP_MAX_TEXTURES;
	char* const* names = vp->vertexTextureNames;

	vp->put_line2(entry, "struct VertexShader%d", p);
	vp->AddInst2(entry, "{");
	vp->AddInst2(entry, "constant constants_t &cb;");
	vp->AddInst2(entry, "");
	for (int k = 0; k < textures; k++)
		if (named(names[k])) vp->put_line2(entry, "texture2d<float> %s;", names[k]);
	vp->AddInst2(entry, "sampler s0;");
	uniform_defines(vp, entry, "cb");
	vp->AddInst2(entry, "");
	if (vp->blendInput) {
		vp->AddInst2(entry, "int4 WInd;");
		vp->AddInst2(entry, "float4 Weights;");
	}
	// The members carry the names indexed and indexed2, which the plain form supplies as macros,
	// so statements can read the vertex input the same way in both forms.
	if (two) {
		vp->AddInst2(entry, "thread VS_INPUT1 &indexed;");
		vp->AddInst2(entry, "thread VS_INPUT2 &indexed2;");
	} else {
		vp->AddInst2(entry, "thread VS_INPUT &indexed;");
	}
	vp->AddInst2(entry, "");

	// The test is on the count, not on the names. When it is above zero the sampler closes the
	// parameter list, so each texture line can end in a comma even if unnamed slots drop out;
	// otherwise the constants parameter must close it.
	if (textures > 0) {
		if (two)
			vp->put_line2(entry, "VertexShader%d(thread VS_INPUT1 &v,thread VS_INPUT2 &v2,constant constants_t& c,", p);
		else
			vp->put_line2(entry, "VertexShader%d(thread VS_INPUT &v,constant constants_t& c,", p);
		for (int k = 0; k < textures; k++)
			if (named(names[k])) vp->put_line2(entry, "thread texture2d<float>& tex%d,", k);
		vp->AddInst2(entry, "thread sampler& smp0) :");
	} else if (two) {
		vp->put_line2(entry, "VertexShader%d(thread VS_INPUT1 &v,thread VS_INPUT2 &v2,constant constants_t& c) :", p);
	} else {
		vp->put_line2(entry, "VertexShader%d(thread VS_INPUT &v,constant constants_t& c) :", p);
	}
	// Reference members can only be bound in the initializer list, so the vertex inputs and cb are
	// set here and the constructor body stays empty.
	vp->AddInst2(entry, "indexed(v),");
	if (two) vp->AddInst2(entry, "indexed2(v2),");
	// The same comma rule as for the parameters: s0 ends the list when there are textures, cb when
	// there are none.
	if (textures > 0) {
		vp->AddInst2(entry, "cb(c),");
		for (int k = 0; k < textures; k++)
			if (named(names[k])) vp->put_line2(entry, "%s(tex%d),", names[k], k);
		vp->AddInst2(entry, "s0(smp0)");
	} else {
		vp->AddInst2(entry, "cb(c)");
	}
	vp->AddInst2(entry, "{");
	vp->AddInst2(entry, "};");
	vp->AddInst2(entry, "");
	// The user functions are copied in after the members and the defines, because a define only
	// affects the lines below it.
	for (CElement<Code>* node = list_first(vp->passVertexFunctions[p]); node; node = list_next(node))
		vp->AddInst2(entry, list_value(node)->text);
	vp->AddInst2(entry, "");
	// No opening brace follows this header, so the statements already in the pass text have to
	// begin with one. The closing brace is appended further down.
	vp->put_line2(entry, "VS_OUTPUT%d main()", p);
	put_in_front(*entry, *text);

	// Bit 0x10 is also the one that declares v0 in metal_output_structure, so the clamp is written
	// only for a mask that has that member.
	if (mask & 0x10) vp->AddInst2(text, "o.v0 = clamp( o.v0, 0.0f, 1.0f);");
	vp->AddInst2(text, "return o;");
	vp->AddInst2(text, "}");
	// The brace before this one ends main(); this one ends the structure, and what follows is at
	// file scope.
	vp->AddInst2(text, "};");
	vp->AddInst2(text, "");

	const char* input = two ? "VS_INPUT1" : "VS_INPUT";
	vp->put_line2(text, "vertex VS_OUTPUT%d RenderPassVS%d(const device %s *vertex_array[[buffer(0)]],", p, p, input);
	if (two) vp->AddInst2(text, PARAM32 "const device VS_INPUT2 *vertex_array2[[ buffer(1) ]],");
	// The constants take the first buffer index after the vertex streams: 2 with two streams, 1
	// with one. The application has to bind its buffers by the same numbers.
	vp->AddInst2(text, two ? PARAM32 "constant constants_t& constants[[ buffer(2) ]],"
	                       : PARAM32 "constant constants_t& constants[[ buffer(1) ]],");
	if (textures > 0) {
		for (int k = 0; k < textures; k++)
			if (named(names[k])) vp->put_line2(text, PARAM32 "texture2d<float> %s[[texture(%d)]],", names[k], k);
		vp->AddInst2(text, PARAM32 "sampler texsampler0[[sampler(1)]],");
	}
	vp->AddInst2(text, PARAM32 "unsigned int vid[[ vertex_id ]])");
	vp->AddInst2(text, "{");
	// The elements are copied into local variables because the constructor takes thread
	// references, which cannot bind to data in the device address space.
	if (two) {
		vp->AddInst2(text, "VS_INPUT1 vert(vertex_array[vid]);");
		vp->AddInst2(text, "VS_INPUT2 vert2(vertex_array2[vid]);");
	} else {
		vp->AddInst2(text, "VS_INPUT vert(vertex_array[vid]);");
	}
	if (textures > 0) {
		vp->put_line2(text, two ? "VertexShader%d vs(vert,vert2,constants," : "VertexShader%d vs(vert,constants,", p);
		for (int k = 0; k < textures; k++)
			if (named(names[k])) vp->put_line2(text, "%s,", names[k]);
		vp->AddInst2(text, "texsampler0);");
	} else {
		vp->put_line2(text, two ? "VertexShader%d vs(vert,vert2,constants);" : "VertexShader%d vs(vert,constants);", p);
	}
	vp->AddInst2(text, "return vs.main();");
	vp->AddInst2(text, "}");
}

// Without user functions no structure is needed: the signature, opening brace and local names go
// in front of the statements, and the end of the function goes behind them. Unlike in the
// structure form, the brace is written here, so the statements must not bring their own.
void vertex_plain_form(CVertexProgram* vp, int p, int mask) {
	CList<Code>* entry = &vp->passVertexEntry[p];
	CList<Code>* text = &vp->passVertexText[p];
	bool two = morph(vp);
	int textures = vp->vertexTextureCount < VP_MAX_TEXTURES ? vp->vertexTextureCount : VP_MAX_TEXTURES;
	char* const* names = vp->vertexTextureNames;

	if (two) {
		vp->put_line2(entry, "vertex VS_OUTPUT%d RenderPassVS%d(const device VS_INPUT1 *vertex_array[[buffer(0)]],", p,
		              p);
		vp->AddInst2(entry, PARAM32 "const device VS_INPUT2 *vertex_array2[[ buffer(1) ]],");
		vp->AddInst2(entry, PARAM32 "constant constants_t& constants[[ buffer(2) ]],");
	} else {
		vp->put_line2(entry, "vertex VS_OUTPUT%d RenderPassVS%d(const device VS_INPUT *vertex_array[[buffer(0)]],", p,
		              p);
		vp->AddInst2(entry, PARAM32 "constant constants_t& constants[[ buffer(1) ]],");
	}
	// Counts named slots only, so with slots 0 and 2 named the textures get indices 0 and 1.
	int number = 0;
	for (int k = 0; k < textures; k++)
		if (named(names[k])) vp->put_line2(entry, PARAM32 "texture2d<float> %s[[texture(%d)]],", names[k], number++);
	vp->AddInst2(entry, PARAM32 "sampler s0[[sampler(0)]],");
	vp->AddInst2(entry, PARAM32 "unsigned int vid[[ vertex_id ]])");
	vp->AddInst2(entry, "{");
	// The macro stands in for the member of the structure form. Defines outlive the function, but
	// a later pass repeats the same text, and the preprocessor accepts an identical redefinition.
	vp->AddInst2(entry, "#define indexed vertex_array[vid]");
	if (two) vp->AddInst2(entry, "#define indexed2 vertex_array2[vid]");
	uniform_defines(vp, entry, "constants");
	vp->AddInst2(entry, "");
	if (vp->blendInput) {
		vp->AddInst2(entry, "int4 WInd;");
		vp->AddInst2(entry, "float4 Weights;");
	}
	put_in_front(*entry, *text);

	if (mask & 0x10) vp->AddInst2(text, "o.v0 = clamp( o.v0, 0.0f, 1.0f);");
	vp->AddInst2(text, "return o;");
	vp->AddInst2(text, "}");
}

// Pixel matrix constants are declared as four rows named after them; the function rebuilds them.
bool pixel_matrix(const CVertexProgram* vp, int i) {
	// A matrix needs a name, a value that is not empty and a kind other than 1. This is the
	// reverse of uniform_defines, which picks constants without a value.
	return vp->psConstantNames[i] && vp->psConstantValues[i] && vp->psConstantValues[i][0] &&
	       vp->psConstantKinds[i] != 1;
}

// The format must hold exactly five %s, all filled with the matrix name. For W, the declaring form
// gives "float4x4 W=float4x4(WA,WB,WC,WD);".
void pixel_matrices(CVertexProgram* vp, CList<Code>* list, const char* format) {
	for (int i = 0; i < VP_MAX_CONSTANTS; i++) {
		if (!pixel_matrix(vp, i)) continue;
		const char* m = vp->psConstantNames[i];
		vp->put_line2(list, format, m, m, m, m, m);
	}
}

void pixel_vector_defines(CVertexProgram* vp, CList<Code>* list, const char* buffer) {
	// Stops at the smaller of the count and VP_MAX_CONSTANTS, so the name array is not read past
	// that limit.
	for (int k = 0; k < vp->psvectorCount && k < VP_MAX_CONSTANTS; k++)
		if (named(vp->psvectorNames[k]))
			vp->put_line2(list, "#define %s %s.%s", vp->psvectorNames[k], buffer, vp->psvectorNames[k]);
}

// Fragment parameters of the named texture slots, numbered from 0 over the named ones.
void pixel_texture_parameters(CVertexProgram* vp, CList<Code>* list, const char* indent) {
	int number = 0;
	for (int k = 0; k < VP_MAX_TEXTURES; k++)
		if (named(vp->textureNames[k]))
			vp->put_line2(list, "%stexture2d<float> %s[[texture(%d)]],", indent, vp->textureNames[k], number++);
}

// Wraps statements that come from render states. The function returns the whole PS_OUTPUT,
// whatever depthOutput says.
void pixel_render_state_form(CVertexProgram* vp, int p) {
	CList<Code>* entry = &vp->passPixelEntry[p];
	CList<Code>* text = &vp->passPixelText[p];
	vp->put_line2(entry, "fragment PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d pixel [[stage_in]],", p, p);
	if (vp->psvectorCount > 0) vp->AddInst2(entry, PARAM32 "constant constants_ps& constants[[ buffer(0) ]],");
	pixel_texture_parameters(vp, entry, PARAM32);
	vp->AddInst2(entry, PARAM32 "sampler texsampler0[[sampler(0)]],");
	vp->AddInst2(entry, PARAM32 "sampler texsampler1[[sampler(1)]])");
	vp->AddInst2(entry, "{");
	pixel_matrices(vp, entry, "float4x4 %s=float4x4(%sA,%sB,%sC,%sD);");
	// This has to come before the entry lines are put in front. Done afterwards, the declaration
	// would land above the function signature.
	put_line_in_front(*text, "PS_OUTPUT o;");
	put_in_front(*entry, *text);
	vp->AddInst2(text, "return o;");
	vp->AddInst2(text, "}");
	vp->AddInst2(text, "");
}

void pixel_plain_form(CVertexProgram* vp, int p) {
	CList<Code>* entry = &vp->passPixelEntry[p];
	CList<Code>* text = &vp->passPixelText[p];
	// The return type here and the return statement at the end depend on the same flag: with depth
	// output the whole structure is returned, otherwise only its Out member as float4.
	if (vp->depthOutput)
		vp->put_line2(entry, "fragment PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d pixel[[stage_in]],", p, p);
	else
		vp->put_line2(entry, "fragment float4 RenderPassPS%d(VS_OUTPUT%d pixel[[stage_in]],", p, p);
	if (vp->psvectorCount > 0) vp->AddInst2(entry, PARAM29 "constant constants_ps& constants[[ buffer(0) ]],");
	pixel_texture_parameters(vp, entry, PARAM29);
	vp->AddInst2(entry, PARAM32 "sampler s0[[sampler(0)]],");
	vp->AddInst2(entry, PARAM32 "sampler s1[[sampler(1)]])");
	// Preprocessor lines may stand between the parameter list and the opening brace. They precede
	// the matrix lines, which name their rows bare.
	pixel_vector_defines(vp, entry, "constants");
	vp->AddInst2(entry, "{");
	vp->AddInst2(entry, "PS_OUTPUT o;");
	pixel_matrices(vp, entry, "float4x4 %s=float4x4(%sA,%sB,%sC,%sD);");
	put_in_front(*entry, *text);
	vp->AddInst2(text, vp->depthOutput ? "return o;" : "return float4(o.Out);");
	vp->AddInst2(text, "}");
	vp->AddInst2(text, "");
}

// The pixel counterpart of the vertex structure form: members and constructor, user functions,
// main() with the pass statements, then the fragment function that fills the structure and calls
// main(). The member names pixel, s0 and s1 match the parameters of the plain form, so statements
// can use them in either form.
void pixel_structure_form(CVertexProgram* vp, int p) {
	CList<Code>* entry = &vp->passPixelEntry[p];
	CList<Code>* text = &vp->passPixelText[p];
	bool vectors = vp->psvectorCount > 0;
	char* const* names = vp->textureNames;

	vp->put_line2(entry, "struct PixelShader%d", p);
	vp->AddInst2(entry, "{");
	vp->put_line2(entry, "thread VS_OUTPUT%d &pixel;", p);
	if (vectors) vp->AddInst2(entry, "constant constants_ps& ps;");
	for (int k = 0; k < VP_MAX_TEXTURES; k++)
		if (named(names[k])) vp->put_line2(entry, "texture2d<float> %s;", names[k]);
	pixel_vector_defines(vp, entry, "ps");
	vp->AddInst2(entry, "sampler s0;");
	vp->AddInst2(entry, "sampler s1;");
	for (int i = 0; i < VP_MAX_CONSTANTS; i++)
		if (pixel_matrix(vp, i)) vp->put_line2(entry, "float4x4  %s;", vp->psConstantNames[i]);
	vp->AddInst2(entry, "");

	// The constructor takes each texture under its slot number.
	vp->put_line2(entry, "PixelShader%d(thread VS_OUTPUT%d& in,", p, p);
	if (vectors) vp->AddInst2(entry, "constant constants_ps& c,");
	for (int k = 0; k < VP_MAX_TEXTURES; k++)
		if (named(names[k])) vp->put_line2(entry, "thread texture2d<float>& tex%d,", k);
	// Two samplers always end the list, so the texture lines before them can keep their commas and
	// no case without textures is needed.
	vp->AddInst2(entry, "thread sampler& smp0,");
	vp->AddInst2(entry, "thread sampler& smp1) :");
	vp->AddInst2(entry, "pixel(in),");
	if (vectors) vp->AddInst2(entry, "ps(c),");
	for (int k = 0; k < VP_MAX_TEXTURES; k++)
		if (named(names[k])) vp->put_line2(entry, "%s(tex%d),", names[k], k);
	vp->AddInst2(entry, "s0(smp0),");
	vp->AddInst2(entry, "s1(smp1)");
	vp->AddInst2(entry, "{");
	// The matrices are assigned in the constructor body, which runs after the initializer list has
	// bound ps, so rows read through ps are available.
	pixel_matrices(vp, entry, "%s=float4x4(%sA,%sB,%sC,%sD);");
	vp->AddInst2(entry, "};");
	vp->AddInst2(entry, "");
	for (CElement<Code>* node = list_first(vp->passPixelFunctions[p]); node; node = list_next(node))
		vp->AddInst2(entry, list_value(node)->text);
	vp->AddInst2(entry, "");
	vp->AddInst2(entry, "PS_OUTPUT main()");

	// These three insertions are in reverse: the text ends up opening with the brace, then the
	// declaration of o, then the blank line and the statements. The entry lines go above them
	// last.
	put_line_in_front(*text, "");
	put_line_in_front(*text, "PS_OUTPUT o;");
	put_line_in_front(*text, "{");
	put_in_front(*entry, *text);

	vp->AddInst2(text, "return o;");
	vp->AddInst2(text, "}");
	vp->AddInst2(text, "};");
	vp->AddInst2(text, "");
	if (vp->depthOutput)
		vp->put_line2(text, "fragment PS_OUTPUT RenderPassPS%d(VS_OUTPUT%d in [[stage_in]],", p, p);
	else
		vp->put_line2(text, "fragment float4 RenderPassPS%d(VS_OUTPUT%d in [[stage_in]],", p, p);
	if (vectors) vp->AddInst2(text, PARAM29 "constant constants_ps& constants[[ buffer(0) ]],");
	pixel_texture_parameters(vp, text, PARAM29);
	vp->AddInst2(text, PARAM32 "sampler texsampler0[[sampler(0)]],");
	vp->AddInst2(text, PARAM32 "sampler texsampler1[[sampler(1)]])");
	vp->AddInst2(text, "{");
	vp->put_line2(text, "PixelShader%d ps(in,", p);
	if (vectors) vp->AddInst2(text, "constants,");
	for (int k = 0; k < VP_MAX_TEXTURES; k++)
		if (named(names[k])) vp->put_line2(text, "%s,", names[k]);
	vp->AddInst2(text, "texsampler0,texsampler1);");
	// main() returns PS_OUTPUT in both cases; without depth output the fragment function passes on
	// only Out, to match its float4 return type.
	if (vp->depthOutput) {
		vp->AddInst2(text, "return ps.main();");
	} else {
		vp->AddInst2(text, "PS_OUTPUT o=ps.main();");
		vp->AddInst2(text, "return float4(o.Out);");
	}
	vp->AddInst2(text, "}");
}

} // namespace

// Call this once the statements of the pass are in passVertexText, since they are wrapped in
// place. The entry list keeps its lines, so a second call without clearing both lists would wrap
// the text again. A pass number out of range is ignored.
void metal_vertex_wrappers(CVertexProgram* vp, int p, int mask) {
	if (p < 0 || p >= VP_MAX_PASSES) return;
	if (vp->vertexFunctionCount > 0)
		vertex_structure_form(vp, p, mask);
	else
		vertex_plain_form(vp, p, mask);
}

void metal_pixel_wrappers(CVertexProgram* vp, int p, bool fromRenderStates) {
	if (p < 0 || p >= VP_MAX_PASSES) return;
	// Render states take precedence: user functions do not lead to the structure form when this
	// flag is set.
	if (fromRenderStates)
		pixel_render_state_form(vp, p);
	else if (vp->pixelFunctionCount > 0)
		pixel_structure_form(vp, p);
	else
		pixel_plain_form(vp, p);
}

// Appends the output structure to the shared declarations. The position is written for every mask;
// the other members depend on their bits.
void metal_output_structure(CVertexProgram* vp, int p, int mask) {
	static const struct {
		int bit;
		const char* member;
	} members[] = {{0x10, "float4 v0;"},     {0x20, "float4 v1;"},    {0x40, "float4 t0;"},  {0x80, "float4 t1;"},
	               {0x100, "float4 t2;"},    {0x200, "float4 t3;"},   {0x400, "float4 t4;"}, {0x100000, "float4 t5;"},
	               {0x200000, "float4 t6;"}, {0x400000, "float4 t7;"}};
	CList<Code>* list = &vp->sharedDeclarations;
	vp->AddInst2(list, "typedef struct");
	vp->AddInst2(list, "{");
	vp->AddInst2(list, "float4 p0 [[position]];");
	// The order of the table, not of the bits in the call, fixes the member order. A mask of 0x50
	// holds 0x10 and 0x40 and gives p0, v0 and t0.
	for (const auto& m : members)
		if (mask & m.bit) vp->AddInst2(list, m.member);
	vp->put_line2(list, "} VS_OUTPUT%d;", p);
	vp->AddInst2(list, "");
}
