// CVertexProgram: one effect under translation and the result of that translation.
//
// The front end reads an effect text into it, the code generator appends translated lines to its
// line lists and takes registers and symbols from its tables, and the assembly operations join the
// lines into the vertex and pixel text of every pass. The object is large (fixed tables inside):
// always allocate it with new, never on the stack.
//
// The code generator and the front end know many fields under names of their own; those names are
// references to the fields below (see "Names used by the translator"), so both spellings reach one
// object.
#pragma once

#include "base/List.h"
#include "shader/Code.h"
#include "shader/Macro.h"
#include "shader/RenderState.h"

class CEmulatedVertexProgram;
struct EffectSections; // shader/EffectReader.h
class CEffectParameter; // the render interface's parameter record

// Capacities of the fixed tables. Every insertion checks them: an effect that needs more fails its
// translation instead of writing past a table.
constexpr int VP_MAX_CONSTANTS = 2048; // constant registers, pixel slots, name tables
constexpr int VP_NAME_SIZE = 32;       // declared, float and matrix variable names
constexpr int VP_MAX_IO_ROWS = 32;     // built-in name rows per table
constexpr int VP_MAX_TEXTURES = 16;    // samplers and vertex samplers
constexpr int VP_MAX_FUNCTIONS = 64;   // user functions and macros per table
constexpr int VP_MAX_PASSES = 8;       // slots of the per-pass tables
constexpr int VP_MAX_REGISTERS = 32;   // the register file r0 .. r31
constexpr int VP_LINE_MAP_ROWS = 130;  // 64 vertex-function rows, 64 pixel-function rows, two entry rows
constexpr int VP_LINE_MAP_VS_ENTRY = 128;
constexpr int VP_LINE_MAP_PS_ENTRY = 129;

// Marks a name that is known but is no variable, and a register reserved by the code generator.
constexpr int VP_KNOWN = 666;

// Registers per element of each constant type: 1 matrix, 2 vector, 3 one-register value.
extern const int LENGTH_VAR[4];

// Names of the select register and the two scratch temporaries the code generator keeps for
// itself ("r11", "r10", "r9", or "r31", "r30", "r29" under model 3). Set by the front end; main thread.
extern char RIF[4];
extern char RIFTMP[4];
extern char RIFTMP2[4];

// Result buffer of suppressparameters; valid until the next call. Main thread only.
extern char suppressparameters_str[1024];

// A row of a built-in name table: the language's name and the text the target uses for it.
// Both point to fixed texts of program lifetime; the table owns neither.
struct IORow {
	const char* name;
	const char* text;
};

// A translation record: one source variable and the target text that replaces it.
struct Translation {
	int kind = 0;             // 1 the register record, 2 a temporary-held variable; others belong to the generator
	char text[64] = {};       // target text, for example a register name
	char statement[256] = {}; // copy of decl_line when the record was made
	unsigned char flag = 0;   // set to 1 when made
	int uses = 0;             // counted by lookups while count_uses is set
	char name[512] = {};      // the source variable
};

class CVertexProgram {
public:
	// ---- Target and translation mode
	int target = 0; // 0 Direct3D-style and Metal, 1 OpenGL, 2 emulation
	int metal = 0;
	int found_index = 0;
	int found_size = 0;
	char* register_texts[VP_MAX_REGISTERS] = {};
	int temp_mark = 0;
	int temp_next = 0;
	int builtin_used[VP_MAX_PASSES][6] = {};
	unsigned int header_flags = 0;
	int cur_pass = 0;
	char line[CODE_LINE_SIZE] = {};

	// ---- Code-line lists
	CList<Code> out;
	CList<Code> metal_vs[VP_MAX_PASSES];
	CList<Code> vs_code[VP_MAX_PASSES];
	CList<Code> vs_funcs[VP_MAX_PASSES];
	CList<Code> ps_code[VP_MAX_PASSES];
	CList<Code> metal_ps[VP_MAX_PASSES];
	CList<Code> ps_funcs[VP_MAX_PASSES];
	CList<Code> rs_code[VP_MAX_PASSES];
	CList<Code> fx_head;
	CList<Code> fn_scratch;
	CList<Code> ps_head;
	CList<Code> vs_head;
	CList<Code> gl_vs_code[VP_MAX_PASSES];
	CList<Code> gl_ps_code[VP_MAX_PASSES];
	CList<Code> gl_vs_decl;
	CList<Code> gl_ps_decl;
	CList<Code> gl_vs_temps;
	CList<Code> gl_ps_temps;
	CList<Code> gl_vs_main[VP_MAX_PASSES];
	CList<Code> gl_vs_pre[VP_MAX_PASSES];

	// ---- Passes and emulation
	int pass_count = 0;
	int pass_line = 0;
	CEmulatedVertexProgram* emulated[VP_MAX_PASSES] = {};
	CEmulatedVertexProgram* cur_emulated = nullptr;
	int pass_flags[VP_MAX_PASSES] = {};
	int vertex_format = 0x4c;
	unsigned char in_function = 0;

	// ---- Symbol tables
	// The tables of VP_MAX_CONSTANTS rows (and the two function tables below) have no initialiser: a translation
	// touches a few of their pages only. The constructor clears the text tables, const_types and the function
	// names; the numbers and names below are read only under counts, after the front end wrote them.
	char* ps_const_names[VP_MAX_CONSTANTS];
	unsigned char ps_const_kind[VP_MAX_CONSTANTS];
	char* ps_const_texts[VP_MAX_CONSTANTS];
	char* const_texts[VP_MAX_CONSTANTS];
	float ps_const_values[VP_MAX_CONSTANTS][16];
	float const_floats[VP_MAX_CONSTANTS][4]; // front end: the numbers of a constant declared with values
	char matrix_vars[VP_MAX_CONSTANTS][VP_NAME_SIZE];
	int matrix_var_count = 0;
	char float_vars[VP_MAX_CONSTANTS][VP_NAME_SIZE];
	int float_var_count = 0;
	char variables[VP_MAX_CONSTANTS][VP_NAME_SIZE];
	int variable_count = 0;
	char* const_names[VP_MAX_CONSTANTS];
	int const_types[VP_MAX_CONSTANTS];
	int const_next = 0;
	int const_count = 0;
	char* ps_vectors[VP_MAX_CONSTANTS];
	int ps_vector_count = 0;
	char* textures[VP_MAX_TEXTURES] = {};
	int texture_count = 0;
	char* vs_textures[VP_MAX_TEXTURES] = {};
	int vs_texture_count = 0;
	IORow inputs[VP_MAX_IO_ROWS] = {};
	int input_count = 0;
	IORow outputs[VP_MAX_IO_ROWS] = {};
	int output_count = 0;
	IORow ps_inputs[VP_MAX_IO_ROWS] = {};
	int ps_input_count = 0;
	// Stands for every name beginning with "r". Made by the constructor and released by the
	// destructor: owners delete the program only, never this record.
	Translation* register_record = nullptr;
	CList<Translation> translations;
	CList<Translation> temp_vars;

	// ---- Render states and technique bookkeeping
	vpRenderState rs_blocks[4][4] = {};
	CList<Code>* section_list = nullptr;
	int technique = 0;
	int line_marks[4][4][11] = {};
	CList<Macro> macro_texts;
	int phase_done = 0;
	unsigned char count_instructions = 0;
	int instruction_count = 0;
	int ps_const_next = 0;
	int ps_const_count = 0;
	unsigned char uses_pixel_shader = 0;
	unsigned char high_level = 0;
	unsigned char model3 = 0;
	CList<CEffectParameter>* parameters = nullptr; // made, filled and released by the render interface
	unsigned char blend = 0;
	unsigned char morph = 0;
	Macro functions[VP_MAX_FUNCTIONS];
	Macro macros[VP_MAX_FUNCTIONS];
	int function_counts[2] = {};
	unsigned char semicolons = 0;
	int reg_used[VP_MAX_REGISTERS] = {};
	int temp_used[VP_MAX_REGISTERS] = {};
	int reg_touched[VP_MAX_REGISTERS] = {};
	unsigned char in_pixel_shader = 0;
	int statement_index = 0;
	int flow_control = 1;
	int depth_technique = 0;
	int version300 = 0;
	unsigned char native_text = 0;

	// ---- Error block
	char error_line[256] = {};
	char error_rs[256] = {};
	char error_params[256] = {};
	char decl_line[256] = {};
	char unused_line[256] = {};
	unsigned char err_syntax = 0;
	unsigned char err_render_state = 0;
	unsigned char err_semicolon = 0;
	unsigned char err_other = 0;
	unsigned char err_unknown = 0;
	unsigned char err_unused = 0;
	unsigned char err_condition = 0;
	unsigned char err_parameters = 0;
	unsigned char err_rep = 0;
	char rep_line[128] = {};
	char unknown_name[512] = {};
	int error_source_line = 0;

	// ---- Front end and code generator working fields (their own subsystems say how they are used)
	int line_map[VP_LINE_MAP_ROWS][VP_MAX_PASSES] = {};
	char special_names[4][64] = {};
	int generator_ints[80]; // -666 until the code generator sets them
	int generator_mode = 4;
	int vertexFunctionCount = 0;
	int pixelFunctionCount = 0;
	// The function counts as they stood when each pass's vertex and pixel sides ran: with line_map
	// they map a line of a compiled text back to a pass and a function.
	int passVertexFunctionCount[VP_MAX_PASSES] = {};
	int passPixelFunctionCount[VP_MAX_PASSES] = {};
	int section_masks[VP_MAX_PASSES] = {};
	int loopDepth = 0;
	int ifDepth = 0;
	int destinationComponents = 0;
	int savedTemporaryMark = 0;
	unsigned char keepTemporaries = 0;
	unsigned char checkDefined = 0;
	unsigned char scalarTarget = 0;
	unsigned char newScalar = 0;
	unsigned char pixelOutputTarget = 0;
	unsigned char destinationRead = 0;
	unsigned char functionOutputs = 0;
	unsigned char functionOutputUsed = 0;
	unsigned char interfaceCopies = 0;
	char conditionText[1024] = {};
	// Render interface: attribute locations per attribute name and pass, -666 until looked up.
	int attribute_locations[10][VP_MAX_PASSES];
	// Offsets last added to the function rows of line_map by the effect-file assembly, so that a
	// second assembly sets the rows instead of adding to them again.
	int line_map_offsets[2][VP_MAX_PASSES] = {};
	// Where each pass's statements landed in its assembled OpenGL texts, in lines from the first line of
	// the text, as the last get_string_vsh and get_string_psh of the pass left them. With line_marks they
	// trace a line of a generated text back to the effect section it came from.
	struct PassTextLines {
		int vertexLines = 0;     // lines of the vertex text
		int vertexCode = 0;      // its first line of vertex section statements
		int vertexCodeLines = 0; // lines those statements take
		int pixelLines = 0;      // lines of the pixel text; 0 when the pass has none
		int pixelCode = 0;       // its first line of pixel statements
		int pixelCodeLines = 0;
	};
	PassTextLines pass_text_lines[VP_MAX_PASSES];
	// The pass's pixel statements were compiled from its [SHADER] section (not made from its render states).
	unsigned char pass_shader[VP_MAX_PASSES] = {};

	unsigned char ps_input_used = 0;
	unsigned char count_uses = 0;
	int open_reps = 0;
	int reset_arg = -1;
	char discard_text[32] = "discard";

	// ---- Names used by the translator (the code generator and the front end), one per field
	int& api = target;
	unsigned char& model2 = high_level;
	unsigned char& shaderModel4 = native_text;
	unsigned char& pixelProgram = uses_pixel_shader;
	unsigned char& inPixelProgram = in_pixel_shader;
	int& depthOutput = depth_technique;
	int& vertexKind = reset_arg;
	int& techniqueIndex = technique;
	char (&discardText)[32] = discard_text;
	int& vertexFormat = vertex_format;
	unsigned char& blendInput = blend;
	unsigned char& morphInput = morph;
	int (&sectionMasks)[VP_MAX_PASSES] = section_masks;
	int (&sectionLineMarks)[4][4][11] = line_marks;
	char (&lineBuffer)[CODE_LINE_SIZE] = line;
	unsigned char& terminateLines = semicolons;
	CList<Code>*& currentList = section_list;
	int& pixelInstructionCount = instruction_count;
	int& openLoops = open_reps;
	int& phaseSeen = phase_done;
	int (&registerHeld)[VP_MAX_REGISTERS] = reg_used;
	int (&temporaryInUse)[VP_MAX_REGISTERS] = temp_used;
	int (&registerUsed)[VP_MAX_REGISTERS] = reg_touched;
	int& namedRegisterCount = temp_mark;
	int& temporaryMark = temp_next;
	char (&matrixNames)[VP_MAX_CONSTANTS][VP_NAME_SIZE] = matrix_vars;
	char (&scalarNames)[VP_MAX_CONSTANTS][VP_NAME_SIZE] = float_vars;
	char (&assignedNames)[VP_MAX_CONSTANTS][VP_NAME_SIZE] = variables;
	CList<Translation>& symbols = translations;
	CList<Translation>& macroSymbols = temp_vars;
	char* (&vertexConstantNames)[VP_MAX_CONSTANTS] = const_names;
	int (&vertexConstantKinds)[VP_MAX_CONSTANTS] = const_types;
	char* (&vertexConstantValues)[VP_MAX_CONSTANTS] = const_texts;
	float (&vertexConstantFloats)[VP_MAX_CONSTANTS][4] = const_floats;
	int& vertexRegisterCount = const_count;
	char* (&psConstantNames)[VP_MAX_CONSTANTS] = ps_const_names;
	unsigned char (&psConstantKinds)[VP_MAX_CONSTANTS] = ps_const_kind;
	char* (&psConstantValues)[VP_MAX_CONSTANTS] = ps_const_texts;
	int& psConstantCount = ps_const_count;
	char* (&psvectorNames)[VP_MAX_CONSTANTS] = ps_vectors;
	int& psvectorCount = ps_vector_count;
	char* (&textureNames)[VP_MAX_TEXTURES] = textures;
	char* (&vertexTextureNames)[VP_MAX_TEXTURES] = vs_textures;
	int& textureCount = texture_count;
	int& vertexTextureCount = vs_texture_count;
	// The two function tables: vertex functions of [FUNCTIONS], pixel functions of [PSFUNCTIONS].
	Macro (&vertexFunctions)[VP_MAX_FUNCTIONS] = functions;
	Macro (&pixelFunctions)[VP_MAX_FUNCTIONS] = macros;
	CList<Macro>& macroList = macro_texts;
	CList<Code>& mainText = out;
	CList<Code>& vertexDeclarations = gl_vs_decl;
	CList<Code>& pixelDeclarations = gl_ps_decl;
	CList<Code>& vertexFunctionText = gl_vs_temps;
	CList<Code>& pixelFunctionText = gl_ps_temps;
	CList<Code>& staticDeclarations = fx_head;
	CList<Code>& sharedDeclarations = ps_head;
	CList<Code>& functionLines = fn_scratch;
	CList<Code> (&passOpenGLVertexText)[VP_MAX_PASSES] = gl_vs_code;
	CList<Code> (&passOpenGLPixelText)[VP_MAX_PASSES] = gl_ps_code;
	CList<Code> (&passArbTemporaries)[VP_MAX_PASSES] = gl_vs_main;
	CList<Code> (&passGlslTemporaries)[VP_MAX_PASSES] = gl_vs_pre;
	CList<Code> (&passVertexEntry)[VP_MAX_PASSES] = metal_vs;
	CList<Code> (&passVertexText)[VP_MAX_PASSES] = vs_code;
	CList<Code> (&passVertexFunctions)[VP_MAX_PASSES] = vs_funcs;
	CList<Code> (&passPixelText)[VP_MAX_PASSES] = ps_code;
	CList<Code> (&passPixelEntry)[VP_MAX_PASSES] = metal_ps;
	CList<Code> (&passPixelFunctions)[VP_MAX_PASSES] = ps_funcs;
	CList<Code> (&passRenderStates)[VP_MAX_PASSES] = rs_code;
	CEmulatedVertexProgram* (&emulatedPrograms)[VP_MAX_PASSES] = emulated;
	CEmulatedVertexProgram*& currentEmulatedProgram = cur_emulated;
	int& currentPass = cur_pass;
	char (&errorStatement)[256] = error_line;
	char (&errorAssignment)[256] = decl_line;
	char (&renderStateErrorText)[256] = error_rs;
	char (&errorParameters)[256] = error_params;
	char (&loopStatement)[128] = rep_line;
	char (&unknownName)[512] = unknown_name;
	unsigned char& syntaxError = err_syntax;
	unsigned char& modifierError = err_other;
	unsigned char& undefinedName = err_unknown;
	unsigned char& parameterError = err_parameters;
	unsigned char& renderStateError = err_render_state;
	unsigned char& bracesError = err_semicolon;
	unsigned char& conditionError = err_condition;
	unsigned char& loopError = err_rep;
	unsigned char& unusedVariableWarning = err_unused;

	// ---- Lifecycle (VertexProgram.cpp)
	// Storage as the allocator hands it out, not cleared: the constructor clears what a translation reads
	// before it writes it (the megabyte is mostly tables used under their counts).
	static void* operator new(size_t size);
	static void operator delete(void* p) noexcept;
	CVertexProgram();
	~CVertexProgram();
	CVertexProgram(const CVertexProgram&) = delete;
	CVertexProgram& operator=(const CVertexProgram&) = delete;

	void reset(int n);
	void reset() { reset(-1); }
	void cleanbuffs();
	void Free();

	// Line appends. They return false when the line does not fit a Code line; the translation is
	// then marked failed (err_syntax) and nothing is appended.
	bool AddInst(CList<Code>* list, Code& code);
	bool AddInst2(CList<Code>* list, Code& code);
	bool AddInst00(CList<Code>* list, Code& code);
	bool AddInst(CList<Code>* list, const char* text);
	bool AddInst2(CList<Code>* list, const char* text);
	bool AddInst00(CList<Code>* list, const char* text);

	bool isValueCoef();

	// Marks the translation failed because a line or a table ran out of room; keeps the statement
	// already in error_line, or records the given text when there is none.
	void fail_capacity(const char* what);

	// ---- Constants and symbols (VertexProgram_symbols.cpp)
	bool new_constant(const char* name, int type);
	bool new_constant(const char* name, int type, int count);
	char* is_constant(const char* name);
	int set_translate_constant(const char* name, const char* text);
	int new_constant_register();

	int new_ps_constant(const char* name);
	int new_ps_matrix(const char* name);
	char* is_ps_constant(const char* name);
	char* is_ps_matrix(const char* name);
	int set_translate_ps_constant(const char* name, const char* text);
	int set_translate_ps_matrix(const char* name, const char* text);
	int new_ps_constant_register();

	int new_psvector(const char* name);
	int is_psvector(const char* name);

	bool new_input_register(const char* name, const char* text);
	bool new_output_register(const char* name, const char* text);
	bool new_output2_register(const char* name, const char* text);
	IORow* is_input(const char* name);
	IORow* is_output(const char* name);
	bool register_writeonly(const char* operand);

	// Checked appends to the name tables the front end fills; -1 when the table is full.
	int new_variable(const char* name);
	int new_float_var(const char* name);
	int new_matrix_var(const char* name);
	int new_texture(const char* name);
	int new_vs_texture(const char* name);

	// Checked slots of the two function tables (counts vertexFunctionCount, pixelFunctionCount);
	// null when all 64 are taken.
	Macro* new_vertex_function();
	Macro* new_pixel_function();

	Translation* Translate(const char* text);

	int isdefined(const char* name);
	int isbasicdefined(const char* name);
	bool isfloat(const char* name);

	int new_register();
	int new_temp_register();
	void close_temp_register();
	void close_temp_register(int n);
	void clear_registers();
	void set_register(int k, const char* text);

	void unused_variables();

	// ---- Render states (VertexProgram_renderstate.cpp, VertexProgram_stages.cpp)
	void compile_render_state(int technique, int pass, CList<Code>* list);
	bool compile_render_state_pixelshader(int technique, int pass, CList<Code>* list);

	// ---- Built-in names (VertexProgram_io.cpp)
	void setIO(unsigned int io);

	// ---- Pass texts (VertexProgram_text.cpp)
	int get_pass_count() { return pass_count; }
	char* get_string_vsh(int p);
	char* get_string_psh(int p);
	void get_vp(int p);
	void get_ps(int p);

	// ---- Program headers (VertexProgram_headers*.cpp). Lines that do not fit a Code line fail the
	// translation (err_syntax) instead of being cut.
	void header_open_vsh(int pass, unsigned int flags, unsigned int outputs);
	void header_open_pass(int n);
	void header_close();
	void header_end();
	void header_open_psh(int pass, unsigned int flags, unsigned int outputs);
	void header_close_psh();

	// ---- Single-file HLSL texts of one pass (VertexProgram_hlsl.cpp); the caller frees them.
	char* get_string_mega_vs(int p);
	char* get_string_mega_ps(int p);

	// ---- Code generator (Compiler_*.cpp). Added by the code generator; kept in this one block.
	// Texts handed back by these operations live in the shared scratch pool (strings, at most 63
	// characters) and stay valid until nstrings is reset at the next statement.
	void compile_script(const char* text, CList<Code>* list);
	void compile_init_variables(const char* statement, CList<Code>* list);
	void compile_code(const char* statement, CList<Code>* list, int last);
	char* result_parse_condition(const char* condition);
	bool CorrectModifiers(const char* destination);
	// destination must be a scratch text (64 bytes): it may be extended in place with ".x".
	char* compile(const char* source, char* destination, CList<Code>* list);
	char* var(const char* operand, int mode);
	char* var(const char* operand) { return var(operand, 0); }

	// Operand shapes (Compiler_shapes.cpp)
	int numberswz(const char* text);
	int nb_modifiers(const char* text);
	int nb_modifiers_syntax(const char* text);
	bool floating(const char* text);
	void resfield(const char* destination, char* name);
	void swizzle(const char* operand, char* text);
	void outputfield1(char* out, const char* destination, const char* a);
	void outputfield2(char* out, const char* destination, const char* a, const char* b);
	void outputfield3(char* out, const char* destination, const char* a, const char* b, const char* c);
	int multiple_argument_parse_virg(const char* text, char** items);
	int str_operateur_moins(const char* text, char** left, char** right);
	void registerdefine(const char* name);
	const char* test_force_register(const char* text);
	int getsmp(const char* name);
	bool correct_modifier_texture2d(const char* text);

	// Generator internals shared between its files.
	char* scratch();                                   // a pool text; an error and a dummy when exhausted
	char* scratch_copy(const char* text);              // a pool text holding text (an error when too long)
	char* scratch_format(const char* format, ...) __attribute__((format(printf, 2, 3)));
	char* new_temporary(const char* mask);             // "r%d" followed by mask, or an error
	char* temporary_for_width(const char* destination); // a temporary with the destination's width
	bool put_line(CList<Code>* list, const char* format, ...) __attribute__((format(printf, 3, 4)));
	bool put_line2(CList<Code>* list, const char* format, ...) __attribute__((format(printf, 3, 4)));
	void emulate(int operation, const char* destination, const char* a, const char* b);
	const char* inst(int row) const;
	char* compile_product(char op, int matrix, const char* left, const char* right, char* destination,
	                      CList<Code>* list);
	char* compile_builtin(const char* expression, char* destination, CList<Code>* list);
	char* compile_select(bool greater, const char* arguments, char* destination, CList<Code>* list);
	void no_form(const char* name);
	// Arithmetic built-ins (Compiler_arithmetic.cpp); *taken false when the link leaves the expression.
	char* compile_arithmetic(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                         bool* taken);
	// Vector built-ins (Compiler_vectors.cpp), same contract.
	char* compile_vectors(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                      bool* taken);
	char* builtin_operand(const char* text, const char* destination, bool widen, CList<Code>* list);
	void move_to_width(const char* destination, const char* value, CList<Code>* list);
	bool selections_fit(const char* line);
	bool builtin_two(const char* arguments, const char* destination, bool widen, CList<Code>* list, char** a,
	                 char** b);
	// Exponential, rounding and root, arc tangent and tangent, sine family, interpolation, clamping
	// and value packing, four-by-four tables, normal frame, shadow map and view bounds, plane and
	// secondary surface (Compiler_library.cpp and the files it names); same contract as above.
	char* compile_library(const char* link, const char* expression, const char* arguments, char* destination,
	                      CList<Code>* list, bool* taken);
	char* compile_exponential(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                          bool* taken);
	char* compile_trigonometry(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                           bool* taken);
	char* compile_interpolation(const char* link, const char* expression, const char* arguments,
	                            char* destination, CList<Code>* list, bool* taken);
	char* compile_clamp(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                    bool* taken);
	char* compile_tables(const char* link, const char* expression, const char* arguments, char* destination,
	                     CList<Code>* list, bool* taken);
	char* compile_shadowmap(const char* link, const char* expression, const char* arguments, char* destination,
	                        CList<Code>* list, bool* taken);
	char* compile_plane(const char* link, const char* expression, const char* arguments, char* destination,
	                    CList<Code>* list, bool* taken);
	// The empty-argument exit: parameterError and syntaxError, the expression kept; returns the empty text.
	char* empty_argument(const char* expression);
	// One operand evaluated into a temporary masked by the destination, with the width check.
	char* masked_operand(const char* text, const char* destination, CList<Code>* list);
	bool is_matrix_name(const char* name);
	bool is_scalar_name(const char* name);
	bool add_name_once(char (*table)[VP_NAME_SIZE], int& count, const char* name);
	void assign_name(const char* destination);
	// Parameters of the user function being compiled (their widths count in numberswz).
	char functionParameterNames[4][64] = {};
	int functionParameterKinds[4] = {};
	// Calls of macros and user functions (Compiler_functions.cpp). compile_call gives null when the
	// expression calls neither; the binders give false with parameterError and unknownName set.
	char* compile_call(const char* expression, char* destination, CList<Code>* list);
	char* compile_macro(Macro* record, const char* arguments, CList<Code>* list);
	bool modifiersfn(Macro* record, char* arguments, CList<Code>* list); // arguments: 4096 bytes
	bool affectparameters(const char* call, Macro* record, CList<Code>* list);
	int psfnnum(const char* expression); // -1 when no pixel function of slots 0..31 is called
	int vsfnnum(const char* expression);
	int function_index(const Macro* table, const char* expression);
	bool binding_failure(const char* format, const char* detail);
	// The record's name on the HLSL 3, HLSL 4 and Metal targets, "r11" on the others.
	const char* compile_function(Macro* record, CList<Code>* list);
	char functionHeader[1024] = {};           // head line of the function compiled last
	char functionParameterSources[4][64] = {}; // the parameters' names as the body writes them
	int macroDepth = 0;                        // macro expansions under way
	// Body lines all the macro expansions of one translation may compile: macros that call others several times
	// each grow as a power of their depth, so a text of a few hundred bytes could ask for millions. Set back by
	// reset and at the start of read_shader; 0 once an expansion was refused.
	static constexpr int MACRO_LINES = 16384;
	int macroLinesLeft = MACRO_LINES;
	// Constructors, sampling, half-scale, light fall-off, copy/fraction/compare/coordinate/loop
	// counter, mix/smoothstep/refract and min/max/pow built-ins (Compiler_forms.cpp and the family
	// files it names); same contract as compile_arithmetic. expression is the whole call.
	char* compile_forms(const char* link, const char* expression, const char* arguments, char* destination,
	                    CList<Code>* list, bool* taken);
	char* compile_constructors(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                           bool* taken);
	char* compile_sampling(const char* link, const char* expression, const char* arguments, char* destination,
	                       CList<Code>* list, bool* taken);
	char* compile_halfscale(const char* link, const char* expression, const char* arguments, char* destination,
	                        CList<Code>* list, bool* taken);
	char* compile_falloff(const char* link, const char* expression, const char* arguments, char* destination,
	                      CList<Code>* list, bool* taken);
	char* compile_copies(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                     bool* taken);
	char* compile_mix(const char* link, const char* arguments, char* destination, CList<Code>* list, bool* taken);
	char* compile_minmax(const char* link, const char* arguments, char* destination, CList<Code>* list,
	                     bool* taken);
	// The empty-argument exit: parameterError and syntaxError, the call kept in errorParameters; "".
	char* exit_empty_argument(const char* expression);
	// Three operands split at the first two top-level commas, each compound one in its own widened
	// temporary; without a second comma the second serves as the third. False (syntaxError) without a comma.
	bool builtin_three(const char* arguments, const char* destination, CList<Code>* list, char** a, char** b,
	                   char** c);
	// ---- End of the code generator block

	// ---- Shader front end (EffectReader*.cpp). Added by the front end; kept in this one block.
	// Translates one effect text for the target of the flag word; false with the error block set.
	bool read_shader(const char* text, unsigned int flags);
	// The reading before any pass is compiled: flag word, techniques, sections, declarations,
	// render states. False with the error block set; S then holds what was read so far.
	bool read_effect(const char* text, unsigned int flags, EffectSections* S);
	// The first technique the flag word allows, its fields set; -1 with the error block set.
	int select_technique(const EffectSections* S, unsigned int flags);
	// One [DEFINES] declaration (keyword upper-cased, rest blank-free); false with syntaxError.
	bool read_declaration(const char* keyword, const char* rest, unsigned int flags, bool arrays_whole);
	// False (syntaxError) for a macro too long for its record, a head without "(" or unbalanced braces.
	bool Translate_Macros(const char* text);
	bool IsRegisterIn(int n, CList<Code>* list);
	// The cutters return new[] texts; null after an error (and for a brace error of a function section).
	char* str_get_script(const char* text, int* position);
	char* str_get_scriptfns(const char* text, int* position);
	char* str_get_scriptm(const char* text, int* position);
	char* str_parse_addsub(const char* text);
	char* str_if_else_virg_treatment(const char* text);
	void parse_script_vs_functions(const char* text);
	void parse_script_ps_functions(const char* text);
	// ---- End of the front end block

private:
	void header_d3d_asm(unsigned int flags);
	void header_d3d_high_level(int pass, unsigned int flags);
	void header_metal(int pass, unsigned int flags);
	void header_arb(int pass, unsigned int flags, unsigned int outputs);
	void emit_input_members(CList<Code>* list, unsigned int flags);
	void declare_constant(CList<Code>* list, int i, const char* vector_type, const char* matrix_type);
	void set_inputs(const IORow* rows, int count);
	bool slot_has_value(int i) const;
	int slot_registers(int i) const;
	bool builtin_wanted(const char* name, int pass) const;
	void emit_pass_output_struct(int p);
	void header_psh_metal(int pass, unsigned int outputs);
	void header_psh_high_level(int pass, unsigned int outputs);
	void header_psh_asm(unsigned int outputs);
	void fresh_pixel_scope();
	void declare_colour_output();
	bool append_line(CList<Code>* list, const char* text, bool terminate);
	bool emit(CList<Code>* list, const char* format, ...) __attribute__((format(printf, 3, 4)));
	bool emit_statement(CList<Code>* list, const char* format, ...) __attribute__((format(printf, 3, 4)));
	void copy_list(const CList<Code>& from);
	void copy_statements(const CList<Code>& from);
	// HLSL: copies the lines with each assignment's widths stated (as copy_statements does on
	// GLSL); the line holding `entry` (when given) is recorded in line_map[row][p].
	void copy_hlsl_statements(const CList<Code>& from, const char* entry = nullptr, int row = 0, int p = 0);
	void assemble_effect_file();
	int classify(const char* name, bool with_variables);
	void free_owned_texts();
	void empty_lists();
};

// Index of a built-in constant of the code generator in builtin_used ("trigo_mod" 0 .. "trigo_cst4" 4), else -1.
int vp_builtin_index(const char* name);

// One newly allocated string of the lines, indented two spaces per open block; the caller frees it.
char* join_code_lines(const CList<Code>& list);

// True when a line opens or closes a block or is a control line, so it takes no ";": it holds "{" or
// "}", or "for", "while", "if" or "else" as a whole word.
bool is_control_line(const char* text);

// 1 when the text names a float or vector type anywhere, else 0.
int nametype(const char* text);
// Number of swizzle characters after the first "." of an operand; 0 with no "." or with a "[".
int nummodifiers(const char* operand);
// "1-t", "-t" or "t" for sign 2, 1, 0, in the next slot of the shared string pool.
char* signedvar(const char* text, int sign);
// The signature with its parameter list shortened to "...)".
char* suppressparameters(const char* signature);
