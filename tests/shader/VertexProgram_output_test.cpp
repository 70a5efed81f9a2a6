// What a translation hands out, held to digests: every text of every pass, the error block and the tables the
// render interface reads, for the effect seeds of the fuzz targets and for generated effects over many built-ins
// and targets. The digests were taken from the translator as it was before its program object stopped being
// zero-filled; a change in any byte of any output shows as the group it came from. The same inputs, translated in
// a program object whose storage was filled with a pattern of non-zero bytes before construction, must give the
// same outputs: nothing a translation reads comes from storage it did not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "shader/EmulatedVertexProgram.h"
#include "shader/VertexProgram.h"

namespace {

// FNV-1a over the bytes, each text ended by a mark so that a text's end cannot move into the next one.
struct Digest {
	uint64_t h = 0xcbf29ce484222325ull;
	void bytes(const void* p, size_t n) {
		const unsigned char* b = static_cast<const unsigned char*>(p);
		for (size_t i = 0; i < n; i++) {
			h ^= b[i];
			h *= 0x100000001b3ull;
		}
	}
	void text(const char* s) {
		if (!s) {
			bytes("\x01null", 5);
			return;
		}
		bytes(s, strlen(s));
		bytes("\0", 1);
	}
	void number(long long v) { bytes(&v, sizeof v); }
};

// Everything one translation hands out, appended to d.
void Translate(CVertexProgram* vp, const std::string& text, unsigned flags, int kind, Digest& d, std::string* shown) {
	vp->reset(kind);
	const bool ok = vp->read_shader(text.c_str(), flags);
	d.number(ok);
	for (unsigned char e : {vp->err_syntax, vp->err_render_state, vp->err_semicolon, vp->err_other, vp->err_unknown,
	                        vp->err_unused, vp->err_condition, vp->err_parameters, vp->err_rep})
		d.number(e);
	for (const char* t : {vp->error_line, vp->error_rs, vp->error_params, vp->unused_line, vp->rep_line,
	                      vp->unknown_name})
		d.text(t);
	d.number(vp->target);
	d.number(vp->high_level);
	d.number(vp->get_pass_count());
	for (int p = 0; p < vp->get_pass_count() && p < VP_MAX_PASSES; p++) {
		char* vs = vp->get_string_vsh(p);
		char* ps = vp->get_string_psh(p);
		d.text(vs);
		d.text(ps);
		if (shown) *shown += std::string(vs ? vs : "(null)") + "\n----\n" + (ps ? ps : "(null)") + "\n====\n";
		free(vs);
		free(ps);
		if (ok && vp->target == 0 && vp->high_level) {
			char* mvs = vp->get_string_mega_vs(p);
			char* mps = vp->get_string_mega_ps(p);
			d.text(mvs);
			d.text(mps);
			free(mvs);
			free(mps);
		}
		// the emulated target's program: its instructions and the constants the translation set
		if (const CEmulatedVertexProgram* e = vp->emulated[p]) {
			d.number(e->code_count);
			for (int i = 0; i < e->code_count && i < EVP_MAX_CODE; i++) {
				d.number(e->code[i].opcode);
				d.text(e->code_text[i].dst);
				d.text(e->code_text[i].src1);
				d.text(e->code_text[i].src2);
			}
			for (int i = 0; i < EVP_MAX_CONSTANTS; i++)
				if (e->constant_set[i]) {
					d.number(i);
					d.bytes(&e->constants[i], sizeof e->constants[i]);
				}
		}
	}
	// what the render interface builds its parameters from
	d.number(vp->isValueCoef());
	d.number(vp->const_count);
	for (int i = 0; i < vp->const_count && i < VP_MAX_CONSTANTS; i++) {
		d.text(vp->const_names[i]);
		d.text(vp->const_texts[i]);
		d.number(vp->const_types[i]);
	}
	d.number(vp->ps_vector_count);
	for (int i = 0; i < vp->ps_vector_count && i < VP_MAX_CONSTANTS; i++) d.text(vp->ps_vectors[i]);
	for (const char* t : vp->textures) d.text(t);
}

// ---- The inputs

struct Input {
	std::string text;
	unsigned flags;
	int kind;
};
struct Group {
	std::string name;
	std::vector<Input> inputs;
};

// The flag words of the targets: GLSL, HLSL 3, HLSL 4, Metal, Direct3D assembly and effect file, emulation, and
// the fuzz targets' mixed words.
const unsigned FLAGS[] = {0x43801,           0x42002,       0xC2002, 0x1000000 | 0x42000, 0x2 | 0x2000,
                          0x4000 | 0x2000,    0x2 | 0x43800, 0x42000, 0x2 | 0x80000 | 0x42000, 0x1 | 0x2 | 0x43800};

std::vector<Group> SeedGroups() {
	std::vector<Group> groups;
	const std::filesystem::path root = std::filesystem::path(ENGINE_SOURCE_DIR) / "fuzz" / "seeds";
	for (const char* folder : {"fuzz_compiler", "fuzz_effect_reader", "fuzz_effect_errors"}) {
		std::vector<std::filesystem::path> files;
		for (const auto& entry : std::filesystem::directory_iterator(root / folder))
			if (entry.is_regular_file()) files.push_back(entry.path());
		std::sort(files.begin(), files.end());
		for (const auto& file : files) {
			std::ifstream in(file, std::ios::binary);
			std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
			// the fuzz targets' seeds open with a byte that picks their flags: the text follows it
			if (!text.empty() && static_cast<unsigned char>(text[0]) < 0x20 && text[0] != '\n') text.erase(0, 1);
			Group g{std::string(folder) + "/" + file.filename().string(), {}};
			for (unsigned flags : FLAGS)
				for (int kind = -1; kind < 3; kind++) g.inputs.push_back({text, flags, kind});
			groups.push_back(g);
		}
	}
	return groups;
}

// Calls over operands A, B, C (vectors) and a, b (scalars), as statements of a vertex and of a pixel program.
const char* const CALLS[] = {
    "A",           "A+B",        "A-B*C",       "A*B+C",        "(A|B)^C",        "A^B",          "-A",
    "A*4M",        "A*3M",       "vec4(a,b,a,b)", "vec3(a,b,a)", "vec2(a,b)",     "float(a)",     "lerp(A,B,C)",
    "mix(A,B,a)",  "dot(A,B)",   "dot3(A,B)",   "cross(A,B)",   "length(A)",      "normalize(A)", "normalise(A)",
    "norm(A)",     "inv(A)",     "lit(A)",      "bx2(A)",       "log2(A)",        "exp2(A)",      "abs(A)",
    "reflect(A,B)", "mod(A,B)",  "floor(A)",    "frac(A)",      "round(A)",       "rsq(A)",       "sqrt(A)",
    "atan2(A,B)",  "atan(A)",    "tan(A)",      "asin(A)",      "sin(A)",         "acos(A)",      "cos(A)",
    "clamp(A)",    "sat(A)",     "saturate(A)", "max(A,B)",     "min(A,B)",       "pow(A,B)",     "sge(A,B)",
    "slt(A,B)",    "cmp(a,A,B)", "plane(A,B)",  "equation(A,B)", "ValueToRGB(a)", "RGBToValue(A)", "tgt(A,B)",
    "interpolate_base(A,B,C)", "normal_interpolate_base(A,B,C)", "coord(Tex0)", "sample(Tex0,A)",
};

std::string Expand(const char* call, bool masked) {
	std::string out;
	for (const char* p = call; *p; p++) {
		const bool alone = (p == call || !isalnum(static_cast<unsigned char>(p[-1]))) &&
		                   !isalnum(static_cast<unsigned char>(p[1])) && p[1] != '(';
		if (alone && *p == 'A') out += masked ? "v.yzx" : "v";
		else if (alone && *p == 'B') out += masked ? "w.xyz" : "w";
		else if (alone && *p == 'C') out += "u";
		else if (alone && *p == 'a') out += "s";
		else if (alone && *p == 'b') out += "0.25";
		else out += *p;
	}
	return out;
}

// technique: "SHADERS MODEL3" for the high-level targets, "SHADERS" for the assembly and emulated ones.
std::string Effect(const std::string& statement, bool pixel, bool loop, const char* technique) {
	const std::string body = (loop ? "rep(2);\n" : "") + statement + (loop ? "endrep;\n" : "");
	const std::string head = "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nMATRIX M;\n"
	                         "VECTOR u0;\nCONST k = 0.5,1.5,-2,4;\nPSVECTOR p0;\nPSCONST q = 0.1,0.2,0.3,0.4;\n"
	                         "PSMATRIX R = 1,0,0,0,0,1,0,0,0,0,1,0,0,0,0,1;\nTEXTURE Tex0;\n[TECHNIQUE]\n" +
	                         std::string(technique) + "\n[POSITION]\noPos = iPos*4WorldViewProj;\n";
	const std::string seeds = pixel ? "v = Diffuse*q;\nw = Diffuse*p0;\nu = Diffuse+p0;\ns = 0.5;\nd = v;\n"
	                                : "v = iPos*k;\nw = iDiffuse;\nu = iPos*u0;\ns = 0.5;\nd = v;\n";
	const std::string vertex = pixel ? "[DIFFUSE]\noDiffuse = iDiffuse;\n" : "[DIFFUSE]\n" + seeds + body + "oDiffuse = d;\n";
	const std::string shader = pixel ? "[SHADER]\n" + seeds + body + "Out = d;\n" : "[SHADER]\nOut = Diffuse;\n";
	return head + vertex + "[MAPPING0]\noTexture0.xy = iTexture0.xy;\n" + shader +
	       "[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
}

std::vector<Group> GeneratedGroups() {
	std::vector<Group> groups;
	for (const char* call : CALLS) {
		Group g{std::string("call ") + call, {}};
		for (bool pixel : {false, true})
			for (bool masked : {false, true})
				for (unsigned flags : {0x43801u, 0x42002u, 0xC2002u, 0x1000000u | 0x42000u, 0x2u | 0x2000u,
				                       0x4000u | 0x2000u}) {
					const std::string e = Expand(call, masked);
					const char* technique = (flags & 0x40000) ? "SHADERS MODEL3" : "SHADERS";
					g.inputs.push_back({Effect("d = " + e + ";\n", pixel, false, technique), flags, -1});
					g.inputs.push_back({Effect("d.xy = " + e + ";\ns = d.x;\n", pixel, masked, technique), flags, -1});
				}
		groups.push_back(g);
	}
	return groups;
}

// The digests of each group's inputs and outputs as the zero-filled program object gave them. A group of a seed
// added to the fuzz folders since has no row and is not compared; a row whose input is gone or changed fails.
struct Expected {
	const char* name;
	uint64_t input;
	uint64_t digest;
};
const Expected EXPECTED[] = {
#include "VertexProgram_output_digests.inc"
};

uint64_t InputDigest(const Group& g) {
	Digest d;
	for (const Input& in : g.inputs) {
		d.text(in.text.c_str());
		d.number(in.flags);
		d.number(in.kind);
	}
	return d.h;
}

uint64_t GroupDigest(const Group& g, CVertexProgram* (*make)(), void (*drop)(CVertexProgram*)) {
	Digest d;
	for (const Input& in : g.inputs) {
		CVertexProgram* vp = make();
		Translate(vp, in.text, in.flags, in.kind, d, nullptr);
		drop(vp);
	}
	return d.h;
}

CVertexProgram* MakeFromHeap() {
	return new CVertexProgram;
}
void DropFromHeap(CVertexProgram* vp) {
	vp->Free();
	delete vp;
}

// Storage filled with a byte before construction, as a reused heap block may hold anything.
unsigned char g_pattern = 0;
void* g_block = nullptr;
CVertexProgram* MakeInPattern() {
	if (!g_block) g_block = std::aligned_alloc(alignof(std::max_align_t),
	                                           (sizeof(CVertexProgram) + alignof(std::max_align_t) - 1) /
	                                               alignof(std::max_align_t) * alignof(std::max_align_t));
	memset(g_block, g_pattern, sizeof(CVertexProgram));
	return ::new (g_block) CVertexProgram;
}
void DropInPattern(CVertexProgram* vp) {
	vp->Free();
	vp->~CVertexProgram();
}

std::vector<Group> AllGroups() {
	std::vector<Group> all = SeedGroups();
	for (Group& g : GeneratedGroups()) all.push_back(std::move(g));
	return all;
}

// Each row of the table with its group; a failure for each row whose input is gone or changed.
struct Compared {
	const Group* group;
	const Expected* row;
};
std::vector<Compared> GroupsOfTheTable(const std::vector<Group>& groups) {
	std::vector<Compared> of;
	for (const Expected& e : EXPECTED) {
		const Group* found = nullptr;
		for (const Group& g : groups)
			if (g.name == e.name) found = &g;
		if (!found)
			ADD_FAILURE() << e.name << ": no such input any more";
		else if (InputDigest(*found) != e.input)
			ADD_FAILURE() << e.name << ": the input changed; its row must be taken again from the code it was taken from";
		else
			of.push_back({found, &e});
	}
	return of;
}

TEST(VertexProgramOutput, EveryTextOfTheCorpusIsAsBefore) {
	const std::vector<Group> groups = AllGroups();
	ASSERT_GE(groups.size(), 20u + std::size(CALLS)) << "the fuzz seeds under " ENGINE_SOURCE_DIR "/fuzz/seeds are missing";
	const std::vector<Compared> compared = GroupsOfTheTable(groups);
	std::string table;
	int changed = 0;
	for (const Group& g : groups) {
		const uint64_t h = GroupDigest(g, MakeFromHeap, DropFromHeap);
		char row[512];
		snprintf(row, sizeof row, "    {\"%s\", 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},\n", g.name.c_str(), InputDigest(g),
		         h);
		table += row;
		for (const Compared& c : compared)
			if (c.group == &g && h != c.row->digest) {
				changed++;
				ADD_FAILURE() << g.name << ": the outputs changed";
			}
	}
	EXPECT_EQ(compared.size(), std::size(EXPECTED));
	if (changed || compared.size() != std::size(EXPECTED))
		printf("the digests as this build gives them:\n%s", table.c_str());
}

// The fills the storage is given before a program object is made in it. The translations read what they read
// alike in every build, so the sanitized one, where each is several times slower, tries one and the optimised
// one all three.
#if defined(__SANITIZE_ADDRESS__)
constexpr unsigned char PATTERNS[] = {0xa5};
#else
constexpr unsigned char PATTERNS[] = {0xa5, 0xff, 0x01};
#endif

TEST(VertexProgramOutput, StorageHeldBeforeConstructionChangesNoOutput) {
	const std::vector<Group> groups = AllGroups();
	const std::vector<Compared> compared = GroupsOfTheTable(groups);
	ASSERT_EQ(compared.size(), std::size(EXPECTED));
	for (unsigned char pattern : PATTERNS) {
		g_pattern = pattern;
		for (const Compared& c : compared)
			EXPECT_EQ(GroupDigest(*c.group, MakeInPattern, DropInPattern), c.row->digest)
			    << c.group->name << " in storage filled with 0x" << std::hex << int(pattern);
	}
	free(g_block);
	g_block = nullptr;
}

} // namespace
