// Reading an effect text up to the choice of its technique: the flag word, the pre-scan of the
// techniques, the section loop (techniques, passes, vertex format, declarations, statement,
// function and macro sections, render states) and the technique gates. Compiling the passes is the
// code generator's (EffectReader_passes.cpp).
// Globals: writes RIF, RIFTMP, RIFTMP2 and RS; defines STRICTSHADER. Threads: main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "base/Matrix.h"
#include "base/Vector.h"
#include "shader/EffectReader.h"
#include "shader/VertexProgram.h"

// Turns an effect text into an EffectSections record and settings of the program. read_effect
// strips the comments, derives api and model from the flag word, scans the technique headers for
// settings needed early, then walks the headers and files the statement texts under the current
// technique and pass. Declarations pass through read_defines to read_declaration, which registers
// constants and textures in the program. select_technique has to run after read_effect because it
// chooses by the technique words gathered there. A failure ends the reading with false, or with -1
// from select_technique.
unsigned char STRICTSHADER = 0;

// The position in this table is the EffectSection value that read_effect uses as an index, so the
// order must follow the enum.
const char* const EFFECT_SECTION_HEADERS[SECTION_COUNT] = {
    "[POSITION]", "[DIFFUSE]",  "[SPECULAR]", "[MAPPING0]", "[MAPPING1]", "[MAPPING2]",  "[MAPPING3]",
    "[MAPPING4]", "[MAPPING5]", "[MAPPING6]", "[MAPPING7]", "[SHADER]",   "[FUNCTIONS]", "[PSFUNCTIONS]",
};
// Same order as the headers. The bits up to 0x200 agree with those [VERTEXFORMAT] gives the
// matching inputs, for example 0x40 for both [MAPPING0] and TEX0; the last three sections add
// nothing to a mask.
const int EFFECT_SECTION_MASKS[SECTION_COUNT] = {
    0x4, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x100000, 0x200000, 0x400000, 0, 0, 0,
};

// Pointers are cleared after deletion, so the call can be repeated: read_effect makes it before
// each reading and the destructor makes it again.
void EffectSections::Free() {
	delete[] copy;
	copy = nullptr;
	for (auto& section : sectionTexts)
		for (auto& technique : section)
			for (char*& text : technique) {
				delete[] text;
				text = nullptr;
			}
}

// A section counts as soon as its text pointer is set. A pass with [POSITION] and [MAPPING0]
// yields 0x4 | 0x40 = 0x44; an index outside 0..3 yields 0.
int EffectSections::mask(int technique, int pass) const {
	int m = 0;
	if (technique < 0 || technique >= 4 || pass < 0 || pass >= 4) return 0;
	for (int s = 0; s < SECTION_COUNT; s++)
		if (sectionTexts[s][technique][pass]) m |= EFFECT_SECTION_MASKS[s];
	return m;
}

namespace {

// Reserves the three highest temporaries, r9 to r11 or, under model 3, r29 to r31. read_effect
// calls it wherever it changes model3, since the names must match the register range in use.
void set_reserved(bool model3) {
	snprintf(RIF, sizeof RIF, "%s", model3 ? "r31" : "r11");
	snprintf(RIFTMP, sizeof RIFTMP, "%s", model3 ? "r30" : "r10");
	snprintf(RIFTMP2, sizeof RIFTMP2, "%s", model3 ? "r29" : "r9");
}

std::string cut_upper(const char* token) {
	std::string s = token;
	str_clean(s.data());
	// The helpers work on the character buffer, so the string's size is brought back to the
	// position of the terminator.
	s.resize(strlen(s.c_str()));
	str_upcase(s.data());
	return s;
}

int skip_blanks(const char* text, int pos) {
	while (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n') pos++;
	return pos;
}

// The next token, cut and upper-cased, with where it starts. False at the end of the text or at a
// token too long to read; too_long tells the two apart.
bool next_key(const char* text, int* pos, std::string& key, int& start, bool& too_long) {
	// The start is taken before str_parse moves pos, so a caller that meets a header can step back
	// to it and leave it to the section loop.
	start = skip_blanks(text, *pos);
	too_long = false;
	if (!text[start]) {
		*pos = start;
		return false;
	}
	char* token = str_parse(text, pos);
	// The end of the text was ruled out above, so a null here is taken as a token that is too
	// long.
	if (!token) {
		too_long = true;
		return false;
	}
	key = cut_upper(token);
	return true;
}

void refuse_long_token(CVertexProgram* vp, const char* text, int start) {
	vp->syntaxError = 1;
	snprintf(vp->errorStatement, sizeof vp->errorStatement, "%.64s", text + start);
}

bool only(const std::string& s, const char* allowed, bool alnum) {
	for (char c : s) {
		// strchr also finds the terminator of allowed, hence the separate test for zero. An empty
		// string passes the whole check.
		bool ok = strchr(allowed, c) != nullptr && c != 0;
		if (alnum && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) ok = true;
		if (!ok) return false;
	}
	return true;
}

std::string vector_text(const CVector4& v, bool suffix) {
	char buffer[256];
	// The suffix form is for dialects that want float literals: 1,0,0,1 becomes
	// 1.00000000f,0.00000000f,0.00000000f,1.00000000f.
	snprintf(buffer, sizeof buffer, suffix ? "%3.8ff,%3.8ff,%3.8ff,%3.8ff" : "%3.8f,%3.8f,%3.8f,%3.8f", v.x, v.y, v.z,
	         v.w);
	return buffer;
}

} // namespace

// [SECTION] Declarations

bool CVertexProgram::read_declaration(const char* keyword_text, const char* rest_text, unsigned int flags,
                                      bool arrays_whole) {
	const std::string keyword = keyword_text, rest = rest_text;
	auto refuse = [&](const std::string& what) {
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", what.c_str());
		return false;
	};
	bool with_value = keyword == "CONST" || keyword == "PSCONST" || keyword == "PSMATRIX";
	std::string name = rest, value;
	size_t eq = rest.find('=');
	if (with_value && eq != std::string::npos) {
		name = rest.substr(0, eq);
		value = rest.substr(eq + 1);
		// Without a bracket in the declaration, the value may hold just digits, commas, minus
		// signs and dots, and the name just letters, digits and underscores. A text such as A=1,x
		// is refused here, before anything is registered.
		if (rest.find('[') == std::string::npos && (!only(value, "0123456789,-.", false) || !only(name, "_", true)))
			return refuse(rest);
	}
	if (name.empty()) return refuse(keyword);
	if (keyword == "MATRIX" || keyword == "VECTOR") {
		int kind = keyword == "MATRIX" ? 1 : 2;
		size_t open = name.find('[');
		if (open == std::string::npos) return new_constant(name.c_str(), kind);
		size_t close = name.find(']', open);
		if (close == std::string::npos) {
			syntaxError = 1;
			return false;
		}
		std::string count_text = name.substr(open + 1, close - open - 1);
		// Fewer than six characters keeps atoi far from overflow; anything that is not such an
		// integer becomes -1 and is refused together with zero and counts above VP_MAX_CONSTANTS.
		int count =
		    str_int(count_text.c_str()) && !count_text.empty() && count_text.size() < 6 ? atoi(count_text.c_str()) : -1;
		if (count <= 0 || count > VP_MAX_CONSTANTS) return refuse(rest);
		std::string base = name.substr(0, open);
		// For bones[3], a whole array registers one constant bones with count 3; otherwise the
		// loop registers bones0, bones1 and bones2 separately.
		if (arrays_whole) return new_constant(base.c_str(), kind, count);
		for (int k = 0; k < count; k++)
			if (!new_constant((base + std::to_string(k)).c_str(), kind)) return false;
		return true;
	}
	if (keyword == "DWORD") return new_constant(name.c_str(), 3);
	if (keyword == "CONST") {
		if (!new_constant(name.c_str(), 2)) return false;
		// A CONST without a value is registered and left at that, unlike PSCONST and PSMATRIX,
		// which get zeros.
		if (eq == std::string::npos) return true;
		CVector4 v = str_get_vector(value.c_str());
		int slot = set_translate_constant(name.c_str(), vector_text(v, flags & 2).c_str());
		// The value is kept twice, as text for the generated source and as floats in the slot
		// table; the range check guards the table against a slot that was not found.
		if (slot >= 0 && slot < VP_MAX_CONSTANTS) {
			vertexConstantFloats[slot][0] = v.x;
			vertexConstantFloats[slot][1] = v.y;
			vertexConstantFloats[slot][2] = v.z;
			vertexConstantFloats[slot][3] = v.w;
		}
		return true;
	}
	if (keyword == "PSVECTOR") return new_psvector(name.c_str()) >= 0;
	if (keyword == "PSCONST") {
		if (new_ps_constant(name.c_str()) < 0) return false;
		// Without a value the constant is all zeros, and it gets that value in every dialect: the
		// HLSL writers declare only the constants that have one.
		CVector4 v = eq == std::string::npos ? CVector4{} : str_get_vector(value.c_str());
		int slot = set_translate_ps_constant(name.c_str(), vector_text(v, flags & 2).c_str());
		if (slot >= 0 && slot < VP_MAX_CONSTANTS) {
			ps_const_values[slot][0] = v.x;
			ps_const_values[slot][1] = v.y;
			ps_const_values[slot][2] = v.z;
			ps_const_values[slot][3] = v.w;
		}
		return true;
	}
	if (keyword == "PSMATRIX") {
		if (new_ps_matrix(name.c_str()) < 0) return false;
		static const float ZERO[16] = {};
		const float* m = eq == std::string::npos ? ZERO : str_get_matrix(value.c_str()).m;
		std::string text;
		// The longest float, with sign, 39 digits, point, eight decimals and suffix, takes 50
		// characters and fits.
		char number[64];
		for (int k = 0; k < 16; k++) {
			// Metal wants the sixteen numbers as four float4 groups: k = 0 opens the first, k = 4,
			// 8 and 12 close one and open the next, and the last is closed after the loop. The
			// other dialects take a flat list.
			if (metal == 1) {
				if (k % 4 == 0)
					text += k ? "),float4(" : "float4(";
				else
					text += ",";
				snprintf(number, sizeof number, "%3.8f", m[k]);
			} else {
				if (k) text += ",";
				snprintf(number, sizeof number, (flags & 2) ? "%3.8ff" : "%3.8f", m[k]);
			}
			text += number;
		}
		if (metal == 1) text += ")";
		int slot = set_translate_ps_matrix(name.c_str(), text.c_str());
		if (slot >= 0 && slot < VP_MAX_CONSTANTS)
			for (int k = 0; k < 16; k++) ps_const_values[slot][k] = m[k];
		return true;
	}
	if (keyword == "TEXTURE") return new_texture(name.c_str()) >= 0;
	if (keyword == "TEXTUREVS") return new_vs_texture(name.c_str()) >= 0;
	return refuse(keyword);
}

namespace {

// Reads the declarations of a [DEFINES] section from *pos up to the next header.
bool read_defines(CVertexProgram* vp, const char* text, int* pos, unsigned int flags, bool arrays_whole) {
	std::string key;
	int start = 0;
	bool too_long = false;
	while (next_key(text, pos, key, start, too_long)) {
		if (key.empty()) continue;
		// The position goes back to the header so that the section loop reads it as its next key.
		if (key[0] == '[') {
			*pos = start;
			return true;
		}
		const char* rest = text + *pos;
		const char* semi = strchr(rest, ';');
		// A declaration must end in a semicolon within EFFECT_STATEMENT_MAX characters. Without
		// the limit, a missing semicolon would swallow text up to the next one, headers included.
		if (!semi || semi - rest > EFFECT_STATEMENT_MAX) {
			vp->syntaxError = 1;
			snprintf(vp->errorStatement, sizeof vp->errorStatement, "%s %.200s", key.c_str(), rest);
			return false;
		}
		std::string declaration(rest, semi - rest);
		str_clean(declaration.data());
		declaration.resize(strlen(declaration.c_str()));
		*pos = int(semi - text) + 1;
		if (!vp->read_declaration(key.c_str(), declaration.c_str(), flags, arrays_whole)) return false;
	}
	if (too_long) {
		refuse_long_token(vp, text, start);
		return false;
	}
	return true;
}

} // namespace

// [SECTION] Section loop

bool CVertexProgram::read_effect(const char* text, unsigned int flags, EffectSections* S) {
	S->Free();
	S->flags = flags;
	S->techniqueCount = 0;
	S->vertexFormatSeen = false;
	S->headerBits = 0;
	for (int k = 0; k < 4; k++) S->techniqueWords[k] = S->passCounts[k] = 0;
	if (!text) {
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", "No effect text.");
		return false;
	}
	S->copy = DeleteCommentsAndWarps(text, vertexKind);
	if (!S->copy) {
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", "Illegal call of function.");
		return false;
	}
	snprintf(discardText, sizeof discardText, "%s", "discard");
	model2 = model3 = 0;
	set_reserved(false);
	metal = 0;
	if (!(flags & (0x1 | 0x2 | 0x4000 | 0x1000000))) {
		// Without a family the target would be whatever the program last held.
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", "No target family in the flag word.");
		return false;
	}
	// The order decides when several families are set: 0x1 overrides 0x2, 0x1000000 overrides
	// both, and 0x4000 has the last word on api. Flags of 0x3 therefore give api 1.
	if (flags & 0x2) api = 0;
	if (flags & 0x1) api = 1;
	if (flags & 0x1000000) {
		api = 0;
		metal = 1;
		shaderModel4 = 1;
		snprintf(discardText, sizeof discardText, "%s", "discard_fragment()");
	}
	if (flags & 0x4000) api = 2;
	if (flags & (0x80000 | 0x800000)) shaderModel4 = 1;
	S->headerBits = (flags & (0x10000 | 0x80000 | 0x800000 | 0x1000000)) ? 0x10000 : 0;
	psConstantCount = 0;
	if (shaderModel4) {
		model2 = model3 = 1;
		set_reserved(true);
	}

	const char* copy = S->copy;
	std::string key;
	int start = 0;
	bool too_long = false;

	// Pre-scan: depth output and model 3 hold for the whole effect, whichever technique is chosen.
	int pos = 0;
	// [DEFINES] may stand before the first [TECHNIQUE], and whether its arrays stay whole depends
	// on model3, so this scan has to finish before the section loop starts. Words count from a
	// [TECHNIQUE] header up to the next header.
	bool in_technique = false;
	while (next_key(copy, &pos, key, start, too_long)) {
		if (!key.empty() && key[0] == '[') {
			in_technique = key == "[TECHNIQUE]";
			continue;
		}
		if (!in_technique) continue;
		if (key == "DEPTH") depthOutput = 1;
		if (!shaderModel4 && (key == "MODEL3" || key == "MODEL3NOFLOW")) {
			model3 = 1;
			set_reserved(true);
		}
	}

	pos = 0;
	int currentPassRead = 0;
	while (true) {
		// Sections ahead of the first [TECHNIQUE] are filed under technique 0, the same place as
		// those of the first one.
		int t = S->techniqueCount > 0 ? S->techniqueCount - 1 : 0;
		// The count is the highest pass number plus one, so [PASS2] alone makes it 3. It is
		// updated before the next key is read, which lets the last header of the text count too.
		if (S->passCounts[t] < currentPassRead + 1) S->passCounts[t] = currentPassRead + 1;
		if (!next_key(copy, &pos, key, start, too_long)) break;
		if (key.empty() || key[0] != '[') continue;
		if (key == "[TECHNIQUE]") {
			if (S->techniqueCount >= 4) {
				syntaxError = 1;
				snprintf(errorStatement, sizeof errorStatement, "%s", "[TECHNIQUE]");
				return false;
			}
			int index = S->techniqueCount++;
			int word = 0;
			std::string word_key;
			int word_start = 0;
			while (next_key(copy, &pos, word_key, word_start, too_long)) {
				if (!word_key.empty() && word_key[0] == '[') {
					pos = word_start;
					break;
				}
				if (word_key == "DOT3")
					word |= TECH_DOT3;
				else if (word_key == "MULTITEXTURE")
					word |= TECH_MULTITEXTURE;
				else if (word_key == "SHADERS")
					word |= TECH_SHADERS;
				else if (word_key == "MODEL2X")
					word |= TECH_MODEL2X;
				else if ((word_key == "MODEL3" || word_key == "MODEL3NOFLOW") && !(word & TECH_MODEL2X))
					word |= TECH_MODEL3;
			}
			if (too_long) break;
			// For api 1 the word is replaced, not extended, so the DOT3, MULTITEXTURE and SHADERS
			// keywords of the header do not gate the technique.
			if (api == 1) {
				word = TECH_MODEL3;
				model2 = model3 = 1;
				set_reserved(true);
			}
			// Set, not added: a word that already names model 3 (or model 2) would lose its bits.
			if (shaderModel4) word |= TECH_MODEL3;
			S->techniqueWords[index] = word;
			continue;
		}
		// Seven characters is exactly [PASS0] to [PASS3]; a header such as [PASS4] matches nothing
		// below either and ends as a syntax error.
		if (key.size() == 7 && key.compare(0, 5, "[PASS") == 0 && key[5] >= '0' && key[5] <= '3' && key[6] == ']') {
			currentPassRead = key[5] - '0';
			continue;
		}
		if (key == "[VERTEXFORMAT]") {
			static const struct {
				const char* word;
				int bit;
			} FORMAT[] = {{"XYZ", 0x4},   {"NORMAL", 0x8}, {"DIFFUSE", 0x10}, {"SPECULAR", 0x20}, {"TEX0", 0x40},
			              {"TEX1", 0x80}, {"TEX2", 0x100}, {"TEX3", 0x200},   {"BLEND", 0x8000},  {"MORPH", 0x20000}};
			int format = 0;
			std::string word_key;
			int word_start = 0;
			while (next_key(copy, &pos, word_key, word_start, too_long)) {
				if (!word_key.empty() && word_key[0] == '[') {
					pos = word_start;
					break;
				}
				// The bits of the known words are combined and other words are passed over: XYZ
				// NORMAL TEX0 gives 0x4 | 0x8 | 0x40 = 0x4C.
				for (const auto& f : FORMAT)
					if (word_key == f.word) {
						format |= f.bit;
						if (f.bit == 0x8000) blendInput = 1;
						if (f.bit == 0x20000) morphInput = 1;
					}
			}
			if (too_long) break;
			vertexFormat = format;
			S->vertexFormatSeen = true;
			continue;
		}
		if (key == "[DEFINES]") {
			// With no [VERTEXFORMAT] read so far, the declarations are handled as if it had named
			// XYZ, NORMAL and TEX0.
			if (!S->vertexFormatSeen) vertexFormat = 0x4C;
			if (!read_defines(this, copy, &pos, flags, api == 1 || shaderModel4 || model3)) return false;
			continue;
		}
		int section = -1;
		for (int s = 0; s < SECTION_COUNT; s++)
			if (key == EFFECT_SECTION_HEADERS[s]) section = s;
		if (section >= 0) {
			bool functions = section == SECTION_FUNCTIONS || section == SECTION_PSFUNCTIONS;
			char* body = functions ? str_get_scriptfns(copy, &pos) : str_get_script(copy, &pos);
			// The body does not belong to S yet, so it must be deleted here; delete[] accepts a
			// null one.
			if (conditionError || syntaxError) {
				delete[] body;
				return false;
			}
			if (!body) {
				bracesError = 1;
				return false;
			}
			// A section repeated in the same technique and pass replaces the earlier text, which
			// is deleted first. From here on S owns the body.
			char*& slot = S->sectionTexts[section][t][currentPassRead];
			delete[] slot;
			slot = body;
			continue;
		}
		if (key == "[MACROS]") {
			char* body = str_get_scriptm(copy, &pos);
			// The chain stops at the first failure, so Translate_Macros runs just on a body that
			// was read without error.
			bool ok = body && !conditionError && !syntaxError && Translate_Macros(body);
			delete[] body;
			if (!ok) return false;
			continue;
		}
		if (key == "[RENDER_STATE]") {
			// str_get_RS fills the shared RS and relies on a reset by its caller; without it,
			// states of the previous block would carry over. The finished block is then copied to
			// its technique and pass.
			RS_Reset(&RS);
			if (!str_get_RS(copy, &pos, this)) {
				snprintf(renderStateErrorText, sizeof renderStateErrorText, "%s", s_tmp_error);
				renderStateError = 1;
				return false;
			}
			rs_blocks[t][currentPassRead] = RS;
			continue;
		}
		// [END] does not stop the loop; headers after it are still read.
		if (key == "[END]") continue;
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s", key.c_str());
		return false;
	}
	if (too_long) {
		// Everything after the token would be ignored without a word.
		refuse_long_token(this, copy, start);
		return false;
	}
	return true;
}

// [SECTION] Technique choice

int CVertexProgram::select_technique(const EffectSections* S, unsigned int flags) {
	int chosen = -1;
	// The first technique whose requirements are met wins, so their order in the effect is the
	// order of preference. A word of 0 has no requirements and is accepted at once.
	for (int k = 0; k < S->techniqueCount && k < 4 && chosen < 0; k++) {
		int word = S->techniqueWords[k];
		// TECH_MODEL3 is 0x18 and contains bit 8, so a model 3 technique needs flag 0x40000 just
		// as a MODEL2X one does.
		if ((word & 8) && !(flags & 0x40000)) continue;
		if ((word & 4) && !(flags & 0x2000)) continue;
		if ((word & 2) && !(flags & 0x800)) continue;
		if ((word & 1) && !(flags & 0x1000)) continue;
		chosen = k;
	}
	if (chosen < 0) {
		// An effect that compiles nothing would draw nothing; say why instead of succeeding.
		syntaxError = 1;
		snprintf(errorStatement, sizeof errorStatement, "%s",
		         S->techniqueCount ? "No technique allowed by the flag word." : "No technique.");
		return -1;
	}
	int word = S->techniqueWords[chosen];
	techniqueIndex = chosen;
	pixelProgram = (word & 4) ? 1 : 0;
	model2 = (word & 8) ? 1 : 0;
	// model3 is raised but not cleared here, because the pre-scan may have set it for the whole
	// effect; model2, in contrast, follows the chosen word.
	if (word & 0x10) model3 = 1;
	return chosen;
}
