// Entry points of the shader code generator that the effect reader calls once an effect has been
// read: the declarations and built-in constants of the target, the vertex program header of a pass
// and the compilation of a pass's sections and user functions. The code generator defines them;
// only EffectReader_passes.cpp calls them, so everything before code generation links without it.
// Threads: main thread only, like the whole translator.
#pragma once

class CVertexProgram;
struct EffectSections;

// What a pass compiler receives of one pass of the chosen technique.
struct EffectPass {
	const EffectSections* sections = nullptr; // the texts read by read_effect
	int technique = 0;
	int pass = 0;
	int techniqueWord = 0;
	int sectionMask = 0;
	const char* texts[14] = {}; // the statement, [FUNCTIONS] and [PSFUNCTIONS] texts, in EffectSection order
};

// After the section loop: registers the built-in constants and writes the Direct3D-family
// declarations that do not depend on the technique.
void compile_builtin_constants(CVertexProgram* vp, unsigned int flags);
// After the technique is chosen: the target's constant and texture declarations.
void compile_technique_declarations(CVertexProgram* vp, unsigned int flags);
// The vertex program header of a pass (input declarations, constants, outputs).
void compile_vertex_header(CVertexProgram* vp, int pass, unsigned int headerWord, int sectionMask);
// A pass of the OpenGL, assembly and emulated targets.
void compile_pass(CVertexProgram* vp, const EffectPass& pass);
// A pass of the HLSL 3, HLSL 4 and Metal targets (vertex and pixel programs and their functions).
void compile_pass_high_level(CVertexProgram* vp, const EffectPass& pass);

// Metal wrappers (Compiler_metal.cpp), called by the high-level pass compiler once the pass's
// statements are in its lists: the vertex function or VertexShader structure around the vertex
// program; the fragment function or PixelShader structure around the pixel program (the
// render-state form when the program came from the texture stages); the output structure of a
// pass without pixel program.
void metal_vertex_wrappers(CVertexProgram* vp, int pass, int sectionMask);
void metal_pixel_wrappers(CVertexProgram* vp, int pass, bool fromRenderStates);
void metal_output_structure(CVertexProgram* vp, int pass, int sectionMask);
