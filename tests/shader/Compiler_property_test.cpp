// Every built-in of the language, in every destination and operand shape, on the GLSL and HLSL
// targets: a translation that succeeds must give texts the reference compiler accepts, and one that
// fails must name its statement. The texts are checked by glslangValidator in batches (one process
// per few hundred texts), since one process per text would cost minutes.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramTestUtil.h"
#include "shader/VertexProgram.h"

namespace {

// ---- glslangValidator over many texts at once

// One batch: texts compiled with the same options. glslang reports each file under a line that
// holds the file's name; its errors follow until the next name. Link errors between the files
// (they all define the entry point) come last and are not about any one text.
struct Batch {
	std::string options; // after "glslangValidator"
	std::string extension;
	std::vector<std::string> texts;
	std::vector<std::string> logs; // per text: empty when accepted
};

std::string MakeFolder() {
	char path[] = "/tmp/shader_property_XXXXXX";
	if (!mkdtemp(path)) return "";
	return path;
}

// Runs every batch, at most two glslangValidator processes at a time; false when the tool cannot run.
bool RunBatches(std::vector<Batch>& batches, std::string* problem) {
	std::string folder = MakeFolder();
	if (folder.empty()) {
		*problem = "no temporary folder";
		return false;
	}
	struct Job {
		Batch* batch;
		size_t id, first, count;
		FILE* pipe = nullptr;
	};
	std::vector<Job> jobs;
	const size_t CHUNK = 300;
	for (size_t id = 0; id < batches.size(); id++) {
		Batch& b = batches[id];
		b.logs.assign(b.texts.size(), "");
		for (size_t first = 0; first < b.texts.size(); first += CHUNK)
			jobs.push_back({&b, id, first, std::min(CHUNK, b.texts.size() - first)});
	}
	auto name_of = [](const Job& j, size_t i) {
		return "b" + std::to_string(j.id) + "_" + std::to_string(j.first + i) + j.batch->extension;
	};
	std::vector<std::string> written;
	auto start = [&](Job& j) {
		std::string command = "cd " + folder + " && glslangValidator " + j.batch->options;
		for (size_t i = 0; i < j.count; i++) {
			std::string name = name_of(j, i);
			std::string path = folder + "/" + name;
			FILE* f = fopen(path.c_str(), "w");
			if (!f) continue;
			const std::string& text = j.batch->texts[j.first + i];
			fwrite(text.data(), 1, text.size(), f);
			fclose(f);
			written.push_back(path);
			command += " " + name;
		}
		command += " 2>&1";
		j.pipe = popen(command.c_str(), "r");
	};
	auto finish = [&](Job& j) {
		if (!j.pipe) {
			for (size_t i = 0; i < j.count; i++) j.batch->logs[j.first + i] = "glslangValidator did not start";
			return;
		}
		std::map<std::string, size_t> index;
		for (size_t i = 0; i < j.count; i++) index[name_of(j, i)] = j.first + i;
		std::set<size_t> seen;
		long current = -1;
		char line[4096];
		while (fgets(line, sizeof line, j.pipe)) {
			std::string l(line);
			while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
			auto found = index.find(l);
			if (found != index.end()) {
				current = long(found->second);
				seen.insert(found->second);
				continue;
			}
			if (l.rfind("ERROR: Linking", 0) == 0 || l.rfind("SPIR-V is not generated", 0) == 0) {
				current = -1;
				continue;
			}
			if (current >= 0 && (l.find("ERROR") != std::string::npos || l.find("error") != std::string::npos))
				j.batch->logs[size_t(current)] += l + "\n";
		}
		pclose(j.pipe);
		for (size_t i = 0; i < j.count; i++)
			if (!seen.count(j.first + i)) j.batch->logs[j.first + i] += "glslangValidator did not report this text\n";
	};
	for (size_t k = 0; k < jobs.size(); k += 2) {
		start(jobs[k]);
		if (k + 1 < jobs.size()) start(jobs[k + 1]);
		finish(jobs[k]);
		if (k + 1 < jobs.size()) finish(jobs[k + 1]);
	}
	for (const std::string& path : written) unlink(path.c_str());
	rmdir(folder.c_str());
	return true;
}

// ---- The table

// Placeholders of a built-in's argument text: A, B, C take operands of the destination's width in
// the row's operand shape, a, b, c one-component operands of the same shape.
struct Builtin {
	const char* call;
	int stages;        // 1 vertex, 2 pixel, 3 both
	bool loop = false; // needs a counted loop around the statement
};

const Builtin BUILTINS[] = {
    {"vec2(a,b)", 3},
    {"vector2(a,b)", 3},
    {"vec3(a,b,c)", 3},
    {"vector3(a,b,c)", 3},
    {"vec4(a,b,c,a)", 3},
    {"vector4(a,b,c,a)", 3},
    {"float(a)", 3},
    {"sample(0,Tex0)", 2},
    {"sample.xyz(0,Tex0)", 2},
    {"sample(0,A)", 2},
    {"samplehalf(0,Tex0)", 2},
    {"sampleLOD(0,A)", 3},
    {"sampleVS(0,A)", 1},
    {"mul_x2(A,B)", 3},
    {"reciprocal(A)", 3},
    {"rcp(A)", 3},
    {"mul_x4(A,B)", 3},
    {"mul_sat(A,B)", 3},
    {"mul(A,B)", 3},
    {"dot_sat(A,B)", 3},
    {"dotofbx2(A,B)", 3},
    {"dotbx2(A,B)", 3},
    {"dot4(A,B)", 3},
    {"dot(A,B)", 3},
    {"scale(A,b)", 3},
    {"HalfScale(A)", 3},
    {"HalfScaleNormalize(A)", 3},
    {"HalfScaleNorm(A)", 3},
    {"FallOffRangeNorm(A)", 3},
    {"FallOffRangeValue(a,A)", 3},
    {"FallOffRange(A)", 3},
    {"CompleteFallOffRangeValue(a,A,B)", 3},
    {"CompleteFallOffRange(A,B)", 3},
    {"load(A)", 3},
    {"frc(A)", 3},
    {"fractionnal(A)", 3},
    {"frac(A)", 3},
    {"fract(A)", 3},
    {"cmp(A,B,C)", 3},
    {"compare(A,B,C)", 3},
    {"refract(A,B,c)", 3},
    {"mix_sat(A,B,C)", 3},
    {"lerp_sat(A,B,C)", 3},
    {"mix(A,B,C)", 3},
    {"lerp(A,B,C)", 3},
    {"smoothstep(A,B,C)", 3},
    {"coord(Tex0)", 2},
    {"normalise(A)", 3},
    {"normalize(A)", 3},
    {"norme(A)", 3},
    {"norm(A)", 3},
    {"normecarree(A)", 3},
    {"inv(A)", 3},
    {"lit(A)", 3},
    {"bx2(A)", 3},
    {"log2(A)", 3},
    {"log(A)", 3},
    {"exp2(A)", 3},
    {"exp(A)", 3},
    {"abs(A)", 3},
    {"tgt(A,B)", 3},
    {"tangent(A,B)", 3},
    {"reflect(A,B)", 3},
    {"mod(A,B)", 3},
    {"iter(0)", 3, true},
    {"floor(A)", 3},
    {"trunc(A)", 3},
    {"round(A)", 3},
    {"degrees(A)", 3},
    {"radians(A)", 3},
    {"rsq(A)", 3},
    {"rsqrt(A)", 3},
    {"sqrt(A)", 3},
    {"atan2(A,B)", 3},
    {"atan(A)", 3},
    {"tan(A)", 3},
    {"asin(A)", 3},
    {"sin(A)", 3},
    {"acos(A)", 3},
    {"cos(A)", 3},
    {"normal_interpolation(A,B,v,w,M)", 3},
    {"interpolation(A,B,v,w,M)", 3},
    {"normal_interpolate_base(A,B,c)", 3},
    {"normal_interpolate(A,B,c,M)", 3},
    {"interpolate_base(A,B,c)", 3},
    {"interpolate(A,B,c,M)", 3},
    {"clamp(A)", 3},
    {"sat(A)", 3},
    {"saturate(A)", 3},
    {"ValueToRGB(a)", 3},
    {"RGBToValue(A)", 3},
    {"ConvertClipZ(a)", 3},
    {"QuarterInterpolate(A)", 3},
    {"Quarter(a,b,A,B,C,A)", 3},
    {"RelativeToNormal(A,B)", 3},
    {"NormalReflection(A,B,C)", 3},
    {"ProcessShadowCoord(A)", 3},
    {"CalculateShadowMappingIntegrate(A,b,0)", 2},
    {"CalculateShadowMapping(A,b,0)", 2},
    {"BoundsViewIntegrate(A)", 3},
    {"BoundsViewAffect(A)", 3},
    {"BoundsView(A)", 3},
    {"ScaleToSecondary(A)", 3},
    {"SecondarySign()", 3},
    {"max(A,B)", 3},
    {"min(A,B)", 3},
    {"pow(A,B)", 3},
    {"equation(A,B)", 3},
    {"plane(A,B)", 3},
    {"sge(A,B)", 3},
    {"slt(A,B)", 3},
};

// Destinations: the scalar variable s, masks of one to three components of d, and the whole d.
const char* const DESTINATIONS[] = {"s", "d.x", "d.xy", "d.xyz", "d"};
const int DESTINATION_WIDTH[] = {1, 1, 2, 3, 4};

enum Shape { VARIABLE, MASKED, COMPOUND, CONSTANT, SHAPE_COUNT };

// An operand of the shape with width components; `which` picks the variable (v, w, u).
std::string Operand(Shape shape, int width, int which, bool pixel) {
	const char* names[] = {"v", "w", "u"};
	const char* other = pixel ? "p0" : "u0";
	std::string name = names[which % 3];
	std::string mask = std::string("yzxw").substr(0, size_t(width));
	std::string mask2 = std::string("xyzw").substr(0, size_t(width));
	switch (shape) {
		case VARIABLE:
			return width == 1 ? (which == 0 ? "s" : "t") : name;
		case MASKED:
			return name + "." + mask;
		case COMPOUND:
			return width == 4 ? name + "*" + other : name + "." + mask + "*" + other + "." + mask2;
		default:
			return which == 0 ? "0.5" : which == 1 ? "0.25" : "2.0";
	}
}

std::string Expand(const char* call, Shape shape, int width, bool pixel) {
	std::string out;
	for (const char* p = call; *p; p++) {
		bool word_start = p == call || !(isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
		bool word_end = !(isalnum(static_cast<unsigned char>(p[1])) || p[1] == '_');
		const char* at = strchr("ABCabc", *p);
		if (*p && at && word_start && word_end && (p[-1] == '(' || p[-1] == ',')) {
			int k = int(at - "ABCabc");
			out += Operand(shape, k < 3 ? width : 1, k % 3, pixel);
		} else {
			out += *p;
		}
	}
	return out;
}

bool UsesOperands(const char* call) {
	std::string c(call);
	for (const char* p : {"(A", ",A", "(a", ",a", ",B", ",b", ",C", ",c"})
		if (c.find(p) != std::string::npos) return true;
	return false;
}

enum TargetRow { GLSL_VERTEX, GLSL_FRAGMENT, HLSL3_VERTEX, HLSL3_PIXEL, HLSL4_VERTEX, HLSL4_PIXEL, TARGET_COUNT };
const char* const TARGET_NAMES[] = {"GLSL vertex",  "GLSL fragment", "HLSL 3 vertex",
                                    "HLSL 3 pixel", "HLSL 4 vertex", "HLSL 4 pixel"};
const unsigned TARGET_FLAGS[] = {0x43801, 0x43801, 0x42002, 0x42002, 0xC2002, 0xC2002};

bool PixelRow(int target) {
	return target == GLSL_FRAGMENT || target == HLSL3_PIXEL || target == HLSL4_PIXEL;
}

// The effect of one row: the seeded variables, the row's statements, and a use of the destinations.
// Every statement writes d (a whole vector) or s (a scalar), so that no row runs out of registers.
std::string Effect(const std::vector<std::string>& statements, bool pixel, bool loop) {
	std::string body = loop ? "rep(2);\n" : "";
	for (const std::string& statement : statements) body += statement + ";\n";
	if (loop) body += "endrep;\n";
	std::string head = "[VERTEXFORMAT]\nXYZ NORMAL DIFFUSE TEX0\n[DEFINES]\nMATRIX WorldViewProj;\nMATRIX M;\n"
	                   "VECTOR u0;\nPSVECTOR p0;\nTEXTURE Tex0;\n[TECHNIQUE]\nSHADERS MODEL3\n[POSITION]\n"
	                   "oPos = iPos*4WorldViewProj;\n";
	std::string seeds =
	    pixel ? "v = Diffuse;\nw = Diffuse*p0;\nu = Diffuse+p0;\n" : "v = iPos;\nw = iDiffuse;\nu = iPos*u0;\n";
	seeds += "s = 0.5;\nt = 0.25;\nd = v;\n";
	std::string vertex = pixel ? "[DIFFUSE]\noDiffuse = iDiffuse;\n" : "[DIFFUSE]\n" + seeds + body + "oDiffuse = d;\n";
	std::string shader = pixel ? "[SHADER]\n" + seeds + body + "Out = d;\n" : "[SHADER]\nOut = Diffuse;\n";
	return head + vertex + "[MAPPING0]\noTexture0.xy = iTexture0.xy;\n" + shader +
	       "[RENDER_STATE]\nTEXTURE[0] Tex0\n[END]\n";
}

// glslang reads no effect-framework blocks: the technique block is cut, and for HLSL 3 the
// sampler_state blocks become plain samplers and the texture objects go.
std::string EffectFileForGlslang(std::string text, bool dx9) {
	size_t at = text.rfind(dx9 ? "\nTECHNIQUE T0" : "\ntechnique10 T0");
	if (at != std::string::npos) text.resize(at + 1);
	if (!dx9) return text;
	std::string out;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = text.find('\n', pos);
		if (end == std::string::npos) end = text.size();
		std::string line = text.substr(pos, end - pos);
		pos = end + 1;
		if (line.rfind("Texture ", 0) == 0) continue;
		if (line.rfind("sampler s", 0) == 0 && line.find("=") != std::string::npos) {
			size_t close = text.find("};", pos);
			if (close == std::string::npos) break;
			pos = text.find('\n', close);
			pos = pos == std::string::npos ? text.size() : pos + 1;
			out += "sampler2D " + line.substr(8, line.find(' ', 8) - 8) + ";\n";
			continue;
		}
		out += line + "\n";
	}
	return out;
	return text;
}

struct Row {
	std::string what;
	std::vector<std::string> statements; // without blanks, as the translator names them
	bool pixel = false;
	bool loop = false;
	unsigned flags = 0;
	int target = 0;
};

std::string Without(const std::vector<std::string>& all, const std::set<size_t>& refused) {
	std::string out;
	for (size_t i = 0; i < all.size(); i++)
		if (!refused.count(i)) out += "  " + all[i] + "\n";
	return out;
}

// Translates each row, sends its texts to the batches and returns the failures. A row whose
// translation fails must name one of its statements; that statement is set aside and the rest are
// translated again, so one refused combination does not hide the others.
std::vector<std::string> CheckRows(const std::vector<Row>& rows, size_t* translated, size_t* refused_count) {
	std::vector<std::string> failures;
	// GLSL vertex, GLSL fragment, HLSL 3 vertex and pixel entry, HLSL 4 vertex and pixel entry
	std::vector<Batch> batches(6);
	batches[0].options = "-d -S vert";
	batches[1].options = "-d -S frag";
	batches[2].options = "-D -V -o /dev/null -S vert -e RenderPassVS0 --hlsl-dx9-compatible";
	batches[3].options = "-D -V -o /dev/null -S frag -e RenderPassPS0 --hlsl-dx9-compatible";
	batches[4].options = "-D -V -o /dev/null -S vert -e RenderPassVS0";
	batches[5].options = "-D -V -o /dev/null -S frag -e RenderPassPS0";
	batches[0].extension = ".vert";
	batches[1].extension = ".frag";
	for (size_t b = 2; b < 6; b++) batches[b].extension = ".hlsl";
	std::vector<std::map<std::string, size_t>> unique(batches.size());
	// per batch and text: the rows that gave it, with the text's kind
	std::vector<std::vector<std::vector<std::pair<size_t, std::string>>>> users(batches.size());
	auto send = [&](size_t b, const std::string& text, size_t row, const char* which) {
		auto found = unique[b].find(text);
		size_t index;
		if (found == unique[b].end()) {
			index = batches[b].texts.size();
			unique[b][text] = index;
			batches[b].texts.push_back(text);
			users[b].emplace_back();
		} else {
			index = found->second;
		}
		users[b][index].push_back({row, which});
	};
	*translated = *refused_count = 0;
	const std::string types = "typedef uint DWORD;\n";
	for (size_t r = 0; r < rows.size(); r++) {
		const Row& row = rows[r];
		std::set<size_t> refused;
		std::unique_ptr<CVertexProgram> vp;
		while (true) {
			std::vector<std::string> kept;
			for (size_t i = 0; i < row.statements.size(); i++)
				if (!refused.count(i)) kept.push_back(row.statements[i]);
			vp = NewProgram();
			if (vp->read_shader(Effect(kept, row.pixel, row.loop).c_str(), row.flags)) break;
			size_t named = row.statements.size();
			for (size_t i = 0; i < row.statements.size(); i++)
				if (!refused.count(i) && row.statements[i] == vp->errorStatement) named = i;
			if (named == row.statements.size()) {
				failures.push_back(row.what + ": the translation failed naming \"" + std::string(vp->errorStatement) +
				                   "\", which is none of the statements\n" + Without(row.statements, refused));
				vp.reset();
				break;
			}
			refused.insert(named);
			if (const char* dump = getenv("SHADER_PROPERTY_REFUSED"))
				if (FILE* f = fopen(dump, "a")) {
					fprintf(f, "%s | %s | unknown \"%s\"\n", row.what.c_str(), row.statements[named].c_str(),
					        vp->unknownName);
					fclose(f);
				}
		}
		*refused_count += refused.size();
		if (!vp) continue;
		(*translated)++;
		if (row.target == GLSL_VERTEX || row.target == GLSL_FRAGMENT) {
			send(0, Take(vp->get_string_vsh(0)), r, "vertex text");
			send(1, Take(vp->get_string_psh(0)), r, "fragment text");
		} else {
			bool dx9 = row.target == HLSL3_VERTEX || row.target == HLSL3_PIXEL;
			size_t vb = dx9 ? 2 : 4, pb = dx9 ? 3 : 5;
			// the single-file texts are written in the shader-model-4 style, for HLSL 4 translations
			if (!dx9) {
				send(vb, types + Take(vp->get_string_mega_vs(0)), r, "single-file vertex text");
				send(pb, types + Take(vp->get_string_mega_ps(0)), r, "single-file pixel text");
			}
			std::string effect_file = types + EffectFileForGlslang(Take(vp->get_string_vsh(0)), dx9);
			send(vb, effect_file, r, "effect file, vertex entry");
			send(pb, effect_file, r, "effect file, pixel entry");
		}
	}
	std::string problem;
	if (!RunBatches(batches, &problem)) {
		failures.push_back("glslangValidator could not run: " + problem);
		return failures;
	}
	for (size_t b = 0; b < batches.size(); b++)
		for (size_t i = 0; i < batches[b].texts.size(); i++) {
			if (batches[b].logs[i].empty()) continue;
			for (const auto& [r, which] : users[b][i])
				failures.push_back(rows[r].what + " (" + which + "):\n" + batches[b].logs[i] + "---- text\n" +
				                   batches[b].texts[i]);
		}
	return failures;
}

void Report(const std::vector<std::string>& failures, size_t total) {
	if (const char* dump = getenv("SHADER_PROPERTY_DUMP")) {
		if (FILE* f = fopen(dump, "w")) {
			for (const std::string& x : failures) fprintf(f, "@@@ %s\n", x.c_str());
			fclose(f);
		}
	}
	std::string shown;
	for (size_t i = 0; i < failures.size() && i < 8; i++) shown += failures[i] + "\n";
	EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << total << " rows; the first:\n" << shown;
}

// Every statement of the row: each destination shape with each operand shape.
Row MakeRow(const Builtin& b, int target) {
	Row row;
	row.pixel = PixelRow(target);
	row.loop = b.loop;
	row.flags = TARGET_FLAGS[target];
	row.target = target;
	row.what = std::string(TARGET_NAMES[target]) + ", " + b.call;
	for (int d = 0; d < 5; d++)
		for (int shape = 0; shape < (UsesOperands(b.call) ? SHAPE_COUNT : 1); shape++)
			row.statements.push_back(std::string(DESTINATIONS[d]) + "=" +
			                         Expand(b.call, Shape(shape), DESTINATION_WIDTH[d], row.pixel));
	return row;
}

} // namespace

// The whole table: every built-in x target, each row one effect with every destination shape x
// operand shape.
TEST(CompilerProperty, EveryBuiltinInEveryShapeTranslatesToValidTextsOrFailsNamingItsStatement) {
	std::vector<Row> rows;
	for (const Builtin& b : BUILTINS)
		for (int target = 0; target < TARGET_COUNT; target++)
			if (b.stages & (PixelRow(target) ? 2 : 1)) rows.push_back(MakeRow(b, target));
	size_t translated = 0, refused = 0;
	std::vector<std::string> failures = CheckRows(rows, &translated, &refused);
	Report(failures, rows.size());
	std::printf("%zu rows, %zu translated, %zu statements refused\n", rows.size(), translated, refused);
}
