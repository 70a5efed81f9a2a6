// read_shader: reads an effect, chooses its technique and has the code generator compile every pass.
// The only front-end file that calls into the code generator (Compiler.h), so that the reading steps
// link without it.
// Globals: writes RS. Threads: main thread only.
#include <cstdio>
#include <cstring>

#include "shader/Compiler.h"
#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

namespace {

// The code generator's tables of one pass start empty; registerUsed is kept for the whole effect.
void prepare_pass(CVertexProgram* vp, int pass) {
	if (pass >= 0 && pass < VP_MAX_PASSES)
		for (int& used : vp->builtin_used[pass]) used = 0;
	vp->matrix_var_count = 0;
	vp->float_var_count = 0;
	vp->clear_registers();
	for (int k = 0; k < VP_MAX_REGISTERS; k++) vp->registerHeld[k] = vp->temporaryInUse[k] = 0;
	vp->namedRegisterCount = 0;
}

bool result_of(CVertexProgram* vp) {
	if (vp->loopError || vp->modifierError || vp->syntaxError || vp->undefinedName) return false;
	if (vp->renderStateError || vp->bracesError || vp->conditionError) return false;
	if (vp->unusedVariableWarning && STRICTSHADER) return false;
	return !vp->parameterError;
}

} // namespace

bool CVertexProgram::read_shader(const char* text, unsigned int flags) {
	macroLinesLeft = MACRO_LINES;
	EffectSections* S = new EffectSections;
	if (!read_effect(text, flags, S)) {
		delete S;
		return false;
	}
	compile_builtin_constants(this, flags);
	int t = select_technique(S, flags);
	if (t >= 0) {
		compile_technique_declarations(this, flags);
		setIO(metal == 1 ? 0x1000000u : api == 0 ? 2u : api == 1 ? 1u : 0x4000u);
		int passes = S->passCounts[t];
		if (api == 0) {
			AddInst2(&mainText, "");
			AddInst2(&mainText, "TECHNIQUE T0");
			AddInst2(&mainText, "{");
			pass_count = model3 ? passes : 1;
		} else {
			pass_count = passes;
		}
		for (int p = 0; p < passes && p < 4; p++) {
			currentPass = p;
			prepare_pass(this, p);
			RS = rs_blocks[t][p];
			if (api == 0 && !model3) {
				char label[32];
				snprintf(label, sizeof label, "PASS P%d", p);
				AddInst2(&mainText, "");
				AddInst2(&mainText, label);
				AddInst2(&mainText, "{");
				compile_render_state(t, p, &mainText);
			}
			EffectPass pass;
			pass.sections = S;
			pass.technique = t;
			pass.pass = p;
			pass.techniqueWord = S->techniqueWords[t];
			pass.sectionMask = S->mask(t, p);
			for (int s = 0; s < SECTION_COUNT; s++) pass.texts[s] = S->sectionTexts[s][t][p];
			sectionMasks[p] = pass.sectionMask;
			pass_shader[p] = pass.texts[SECTION_SHADER] && pass.texts[SECTION_SHADER][0];
			if (api == 0 && model3) {
				// The high-level texts declare their inputs, constants and interface in the program
				// header, and the single-file texts read each pass's outputs from pass_flags.
				pass_flags[p] = pass.sectionMask;
				if (p == 0) header_open_vsh(0, unsigned(vertexFormat | S->headerBits | 2), unsigned(pass.sectionMask));
				compile_pass_high_level(this, pass);
			} else {
				if (api != 2)
					compile_vertex_header(this, p, ((S->headerBits | 2) - api) | vertexFormat, pass.sectionMask);
				compile_pass(this, pass);
			}
		}
		if (api == 0) AddInst2(&mainText, "}");
	}
	if (api == 0) AddInst2(&mainText, "");
	if (api == 1) AddInst2(&vertexDeclarations, "");
	delete S;
	return t >= 0 && result_of(this);
}
