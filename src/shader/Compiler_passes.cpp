// Compilation of one pass for the GLSL, ARB assembly, Direct3D assembly and emulated targets: the
// order of the sections, the temporary declarations, the alpha test and final colour of the GLSL
// pixel program, the pixel program made from the render states, and the assembly block ends.
// Globals: reads RS (the pass's render states). Threads: main thread only.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/Compiler.h"
#include "shader/EffectReader.h"
#include "shader/EmulatedVertexProgram.h"
#include "shader/VertexProgram.h"

namespace {

// The order in which each target compiles the vertex sections. The OpenGL path also uses the
// position in this table as the last index of sectionLineMarks and loops over a literal 11, so a
// new entry must be matched there.
const int VERTEX_SECTIONS[] = {SECTION_POSITION,     SECTION_DIFFUSE,      SECTION_SPECULAR,     SECTION_MAPPING0,
                               SECTION_MAPPING0 + 1, SECTION_MAPPING0 + 2, SECTION_MAPPING0 + 3, SECTION_MAPPING0 + 4,
                               SECTION_MAPPING0 + 5, SECTION_MAPPING0 + 6, SECTION_MAPPING0 + 7};

bool present(const char* text) {
	return text && text[0];
}

// Prepends lines so that the list reads: the given lines in order, then what it held.
void prepend(CList<Code>& list, const char* const* lines, int count) {
	// Each line goes in at the head, so they are inserted last to first: "a", "b" before a list
	// holding "c" inserts b, then a, and reads a, b, c. Current is cleared every time because an
	// insertion may move it.
	for (int i = count - 1; i >= 0; i--) {
		Code code;
		snprintf(code.text, sizeof code.text, "%s", lines[i]);
		list.Current = nullptr;
		list.InsertCurrent(code);
	}
}

// Discards the pixel that fails the comparison ALPHAFUNC names, against ALPHAREF (16/255 when unset).
void alpha_test(CVertexProgram* vp, CList<Code>* list, const char* colour) {
	if (RS.AlphaTestEnable != RS_TRUE) return;
	// The reference is scaled from 0..255 to 0..1 and printed with three decimals: 128 becomes
	// 0.502.
	double reference = RS.AlphaRef == RS_UNDEFINED ? 0.062745 : RS.AlphaRef * (1.0 / 255.0);
	char line[CODE_LINE_SIZE];
	// Each case writes the condition for discarding, which is the opposite of the comparison that
	// lets a pixel pass: 558 discards at or above the reference, so smaller alphas survive.
	// Equality allows 0.002, about half of one 1/255 step, because the alpha is a float. An unset
	// or unknown function falls to the default and keeps alphas at or above the reference.
	switch (RS.AlphaFunc) {
	case 540: return; // ALWAYS: nothing is discarded
	case 557: snprintf(line, sizeof line, "if (%s.a>=0.0 || %s.a<0.0)", colour, colour); break; // NEVER passes
	case 558: snprintf(line, sizeof line, "if (%s.a>=%3.3f)", colour, reference); break;
	case 559: snprintf(line, sizeof line, "if (abs(%s.a-%3.3f)>0.002)", colour, reference); break;
	case 560: snprintf(line, sizeof line, "if (%s.a>%3.3f)", colour, reference); break;
	case 561: snprintf(line, sizeof line, "if (%s.a<=%3.3f)", colour, reference); break;
	case 562: snprintf(line, sizeof line, "if (abs(%s.a-%3.3f)<=0.002)", colour, reference); break;
	default: snprintf(line, sizeof line, "if (%s.a<%3.3f)", colour, reference); break;
	}
	vp->AddInst2(list, line);
	vp->AddInst2(list, "{");
	vp->AddInst(list, vp->discardText);
	vp->AddInst2(list, "}");
}

// Unlike the reset in the Direct3D path, this one clears registerUsed too, because the OpenGL path
// derives its declarations from it. Without that, registers used only by the vertex program would
// be declared in the pixel program as well.
void clear_all_registers(CVertexProgram* vp) {
	vp->clear_registers();
	vp->namedRegisterCount = 0;
	vp->temporaryMark = 0;
	for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerHeld[k] = vp->temporaryInUse[k] = vp->registerUsed[k] = 0;
}

void compile_pass_emulated(CVertexProgram* vp, const EffectPass& pass) {
	int p = pass.pass;
	CEmulatedVertexProgram* program = new CEmulatedVertexProgram;
	program->Init();
	// The table owns one program per pass, so compiling a pass again must release the old one
	// before its slot is overwritten.
	if (vp->emulatedPrograms[p]) {
		vp->emulatedPrograms[p]->Free();
		delete vp->emulatedPrograms[p];
	}
	vp->emulatedPrograms[p] = program;
	vp->currentEmulatedProgram = program;
	// Constants with a known value are loaded with it. Named ones without a value are zeroed only
	// if the low 16 bits of their kind are 2; the others stay as Init left them.
	for (int i = 0; i < vp->vertexRegisterCount && i < VP_MAX_CONSTANTS; i++) {
		const float* f = vp->vertexConstantFloats[i];
		if (vp->vertexConstantValues[i])
			program->Set(i, f[0], f[1], f[2], f[3]);
		else if (vp->vertexConstantNames[i] && (vp->vertexConstantKinds[i] & 0xffff) == 2)
			program->Set(i, 0, 0, 0, 0);
	}
	vp->variable_count = 0;
	for (int s : VERTEX_SECTIONS)
		if (present(pass.texts[s])) vp->compile_script(pass.texts[s], &vp->mainText);
	vp->unused_variables();
}

void compile_pass_assembly_d3d(CVertexProgram* vp, const EffectPass& pass) {
	int p = pass.pass;
	CList<Code>* list = &vp->mainText;
	// The functions are parsed before the sections are compiled, but their bodies are written only
	// after the main code.
	vp->parse_script_vs_functions(pass.texts[SECTION_FUNCTIONS]);
	vp->variable_count = 0;
	for (int s : VERTEX_SECTIONS)
		if (present(pass.texts[s])) vp->compile_script(pass.texts[s], list);
	vp->unused_variables();
	if (present(pass.texts[SECTION_FUNCTIONS]) && vp->model2) {
		// The main code must end in "ret", or execution would run on into the first function body.
		vp->AddInst2(list, "ret");
		for (int i = 0; i < vp->vertexFunctionCount && i < VP_MAX_FUNCTIONS; i++) {
			char label[32];
			// The label number is the function's index, so the third function is l2. Reordering
			// vertexFunctions renumbers the labels.
			snprintf(label, sizeof label, "label l%d", i);
			vp->AddInst2(list, label);
			vp->compile_function(&vp->vertexFunctions[i], list);
			vp->unused_variables();
			vp->AddInst2(list, "ret");
		}
	}
	vp->AddInst2(list, "};");
	vp->AddInst2(list, "");
	if (present(pass.texts[SECTION_SHADER])) {
		if (pass.techniqueWord & 8) vp->pixelProgram = 1;
		// While this is set, var looks among the pixel constants first and leaves pixel vector
		// names as they are. It is cleared after the block so that the next vertex sections
		// resolve names as vertex code.
		vp->inPixelProgram = 1;
		list_empty(vp->macroSymbols);
		vp->namedRegisterCount = 0;
		// The pixel program has its own register file, so registers held by vertex variables are
		// given back before it is compiled.
		for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerHeld[k] = vp->temporaryInUse[k] = 0;
		vp->AddInst2(list, "PixelShader = asm");
		vp->AddInst2(list, "{");
		vp->AddInst2(list, vp->model2 ? "ps_2_0" : "ps_1_4");
		vp->phaseSeen = 0;
		vp->parse_script_ps_functions(pass.texts[SECTION_PSFUNCTIONS]);
		vp->compile_script(pass.texts[SECTION_SHADER], list);
		vp->unused_variables();
		if (vp->model2) {
			// ps_2_0 returns its colour only through oC0, while ps_1_4 takes it from r0 directly.
			// The move must precede the "ret" that ends the main code.
			vp->AddInst2(list, "mov oC0,r0");
			if (present(pass.texts[SECTION_PSFUNCTIONS])) {
				vp->AddInst2(list, "ret");
				for (int i = 0; i < vp->pixelFunctionCount && i < VP_MAX_FUNCTIONS; i++) {
					char label[32];
					snprintf(label, sizeof label, "label l%d", i);
					vp->AddInst2(list, label);
					vp->compile_function(&vp->pixelFunctions[i], list);
					vp->unused_variables();
					vp->AddInst2(list, "ret");
				}
			}
		}
		vp->AddInst2(list, "};");
		vp->inPixelProgram = 0;
	}
	(void)p;
	vp->AddInst2(list, "");
	vp->AddInst2(list, "}");
}

void compile_pass_opengl(CVertexProgram* vp, const EffectPass& pass) {
	int p = pass.pass;
	bool glsl = vp->model2 != 0;
	vp->namedRegisterCount = 0;
	vp->variable_count = 0;
	vp->parse_script_vs_functions(pass.texts[SECTION_FUNCTIONS]);

	CList<Code>* vertex = &vp->passOpenGLVertexText[p];
	for (int k = 0; k < 11; k++) {
		// The mark is the line count before the section and is stored even when the section is
		// absent. If the first section gives 3 lines in an empty list and the second is missing,
		// the marks begin 0, 3, 3.
		vp->sectionLineMarks[pass.technique & 3][p & 3][k] = list_count(*vertex);
		if (present(pass.texts[VERTEX_SECTIONS[k]])) vp->compile_script(pass.texts[VERTEX_SECTIONS[k]], vertex);
	}
	vp->unused_variables();

	char text[CODE_LINE_SIZE];
	// These three are declared whether or not a section named them, so they must be marked before
	// the loops below read registerUsed.
	vp->registerUsed[29] = vp->registerUsed[30] = vp->registerUsed[31] = 1;
	if (glsl) {
		for (int k = 0; k < VP_MAX_REGISTERS; k++)
			if (vp->registerUsed[k]) {
				snprintf(text, sizeof text, "vec4 r%d;", k);
				vp->AddInst2(&vp->passGlslTemporaries[p], text);
			}
		if (present(pass.texts[SECTION_FUNCTIONS])) {
			vp->AddInst2(&vp->vertexFunctionText, "");
			for (int i = 0; i < vp->vertexFunctionCount && i < VP_MAX_FUNCTIONS; i++) {
				vp->compile_function(&vp->vertexFunctions[i], &vp->vertexFunctionText);
				vp->unused_variables();
				vp->AddInst2(&vp->vertexFunctionText, "");
			}
		}
	} else {
		// Every register the program names is declared, not only r0 to r11: the allocator may
		// hand out higher ones.
		for (int k = 0; k < VP_MAX_REGISTERS; k++)
			if (k <= 11 || vp->registerUsed[k]) {
				snprintf(text, sizeof text, "TEMP r%d", k);
				vp->AddInst(&vp->passArbTemporaries[p], text);
			}
	}
	vp->AddInst2(&vp->passArbTemporaries[p], "");

	CList<Code>* pixel = &vp->passOpenGLPixelText[p];
	if (present(pass.texts[SECTION_SHADER])) {
		if (pass.techniqueWord & 8) vp->pixelProgram = 1;
		vp->inPixelProgram = 1;
		list_empty(vp->macroSymbols);
		// This must come after the vertex declarations are written, since it erases the marks they
		// are made from, and before the pixel script sets its own.
		clear_all_registers(vp);
		vp->parse_script_ps_functions(pass.texts[SECTION_PSFUNCTIONS]);
		vp->compile_script(pass.texts[SECTION_SHADER], pixel);
		vp->unused_variables();
		vp->inPixelProgram = 0;
		if (glsl) {
			nstrings = 0;
			char colour[STR_POOL_LENGTH];
			// The text is copied out of the shared pool because later scratch texts may reuse its
			// slot.
			snprintf(colour, sizeof colour, "%s", vp->var("Out", 0));
			alpha_test(vp, pixel, colour);
			snprintf(text, sizeof text, "gl_FragColor = %s", colour);
			vp->AddInst(pixel, text);
		}
		// Declarations of the registers the pixel program used, at its head.
		static char names[VP_MAX_REGISTERS + 2][16];
		const char* lines[VP_MAX_REGISTERS + 2];
		int count = 0;
		// The declarations can be built only now, when compilation has marked the registers. If r0
		// and r3 were used in GLSL, the head is a blank line, "vec4 r0", "vec4 r3" and a blank
		// line; the two extra array places are for the blanks.
		lines[count++] = "";
		for (int k = 0; k < VP_MAX_REGISTERS; k++)
			if (vp->registerUsed[k]) {
				snprintf(names[count], sizeof names[count], glsl ? "vec4 r%d" : "TEMP r%d", k);
				lines[count] = names[count];
				count++;
			}
		lines[count++] = "";
		prepend(*pixel, lines, count);
		if (glsl && present(pass.texts[SECTION_PSFUNCTIONS])) {
			vp->AddInst2(&vp->pixelFunctionText, "");
			// The flag was cleared after the main script, so it is set again for the function
			// bodies, whose names must resolve as pixel code too.
			vp->inPixelProgram = 1;
			for (int i = 0; i < vp->pixelFunctionCount && i < VP_MAX_FUNCTIONS; i++) {
				vp->compile_function(&vp->pixelFunctions[i], &vp->pixelFunctionText);
				vp->unused_variables();
				vp->AddInst2(&vp->pixelFunctionText, "");
			}
			vp->inPixelProgram = 0;
		}
		return;
	}
	vp->pixelProgram = 1;
	// With no shader section the pixel program comes from the render states and leaves its colour
	// in r0, which is tested and then written out.
	vp->compile_render_state_pixelshader(pass.technique, p, pixel);
	alpha_test(vp, pixel, "r0");
	vp->AddInst(pixel, "gl_FragColor = r0");
	// This head is fixed instead of derived from registerUsed: generated code that needs a
	// register beyond r4 needs a line here, and the count passed to prepend must follow.
	static const char* const HEAD[] = {"", "vec4 r0", "vec4 r1", "vec4 r2", "vec4 r3", "vec4 r4"};
	prepend(*pixel, HEAD, 6);
}

} // namespace

void compile_pass(CVertexProgram* vp, const EffectPass& pass) {
	// The pass number indexes the per-pass tables in the functions below, so one out of range is
	// ignored without an error.
	if (pass.pass < 0 || pass.pass >= VP_MAX_PASSES) return;
	unsigned char keep = vp->terminateLines;
	// The OpenGL texts get their ";" when they are assembled.
	vp->terminateLines = 0;
	if (vp->api == 2)
		compile_pass_emulated(vp, pass);
	else if (vp->api == 1)
		compile_pass_opengl(vp, pass);
	else
		compile_pass_assembly_d3d(vp, pass);
	vp->terminateLines = keep;
}
