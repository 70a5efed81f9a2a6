// The texture sampling built-ins: sample, sampleLOD, samplehalf, sampleVS and the selection form
// sample.xyz, per dialect, with the sampler, filter and loop rules that choose among the forms.
// Globals: reads RS (texture bindings and MIP filters of the pass); takes texts from the shared pool
// strings/nstrings. Threads: main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/Strings.h"
#include "shader/RenderState.h"
#include "shader/VertexProgram.h"

namespace {

constexpr int POINT_FILTER = 572;

// The stage as a slot number; -1 when it is no decimal number from 0 to 15.
int stage_of(const char* text) {
	while (*text == ' ') text++;
	if (!str_int(text) || strlen(text) > 3) return -1;
	int n = atoi(text);
	return n >= 0 && n <= 15 ? n : -1;
}

} // namespace

char* CVertexProgram::compile_sampling(const char* link, const char* expression, const char* arguments, char* D,
                                       CList<Code>* list, bool* taken) {
	*taken = true;
	bool selection_form = !strcmp(link, "=sample.");
	int kind = 0; // 1 sample, 2 sampleLOD, 3 samplehalf, 4 sampleVS, 5 the selection form
	if (!strcmp(link, "sample")) kind = 1;
	if (!strcmp(link, "sampleLOD")) kind = 2;
	if (!strcmp(link, "samplehalf")) kind = 3;
	if (!strcmp(link, "sampleVS")) kind = 4;
	if (selection_form) kind = 5;
	if (!kind || (kind > 1 && !model2)) {
		*taken = false;
		return nullptr;
	}

	char copy[4096];
	snprintf(copy, sizeof copy, "%s", arguments);
	int comma = copy[0] ? str_char_prt(copy, ',') : -1;
	if (comma < 0) {
		syntaxError = 1;
		return scratch();
	}
	copy[comma] = 0;
	const char* stage_text = copy;
	const char* coordinate = copy + comma + 1;
	int n = stage_of(stage_text);
	if (n < 0) {
		syntaxError = 1;
		n = 0;
	}

	// The assembly dialects' own link.
	if (kind == 1 && !model2) {
		char* K = var(coordinate, 0);
		if (api != 0) {
			put_line(list, "TEX %s,%s,texture[%d],2D", D, K, n);
			return D;
		}
		char* T = n <= 5 ? scratch_format("r%d", n) : scratch_copy("r0");
		// A coordinate computed in a register belongs to the second phase of the pixel program.
		if (K[0] == 'r' && !phaseSeen) {
			put_line(list, "%s", "phase");
			phaseSeen = 1;
		}
		put_line(list, "texld %s,%s", T, K);
		return T;
	}

	// A compound coordinate is compiled, never read as one name: that would make it a variable of
	// its own and fail the effect.
	char* K;
	if (str_simple(coordinate)) {
		K = var(coordinate, 0);
	} else {
		char* t = new_temporary("");
		resfield(D, t);
		K = scratch_copy(compile(coordinate, t, list));
	}
	int dot = str_last_char(K, '.');
	if (!numb(K) && !is_scalar_name(K) && dot >= 0 && strlen(K + dot + 1) != 2) modifierError = 1;
	bool plain = dot < 0;

	const char* N = RS.Texture[n];
	const char* V = RS.TextureVS[n];
	int s = 0;
	for (int i = 0; N && i < textureCount && i < VP_MAX_TEXTURES; i++)
		if (textureNames[i] && !strcmp(textureNames[i], N)) s = i;
	int svs = 0;
	for (int i = 0; V && i < vertexTextureCount && i < VP_MAX_TEXTURES; i++)
		if (vertexTextureNames[i] && !strcmp(vertexTextureNames[i], V)) svs = i;
	bool point = RS.MipFilter[n] == POINT_FILTER;
	bool glsl = api == 1 && model2;
	bool assembly_d3d = api == 0 && !model3;
	bool hlsl3 = api == 0 && model3 && !shaderModel4;
	bool hlsl4 = api == 0 && model3 && shaderModel4 && !metal;
	bool metal_target = api == 0 && model3 && shaderModel4 && metal;

	// The forms that name the texture need a bound one: a made-up name would not compile.
	const char* name = kind == 4 ? V : N;
	auto unbound = [&]() {
		// The pixel textures are declared in the pixel program only: a vertex program samples
		// its own (sampleVS).
		bool other_stage = kind != 4 && !inPixelProgram && (glsl || hlsl3 || hlsl4 || metal_target);
		if (((glsl || hlsl4 || metal_target || (hlsl3 && kind == 4)) && !name) || other_stage) {
			undefinedName = 1;
			if (!unknownName[0])
				snprintf(unknownName, sizeof unknownName, kind == 4 ? "TEXTUREVS[%d]" : "TEXTURE[%d]", n);
			return true;
		}
		return false;
	};

	if (kind == 5) {
		char* R = new_temporary("");
		if (!unbound()) {
			if (glsl) {
				put_line(list, "%s = texture2D(%s, vec2(%s))", R, N, K);
			} else if (hlsl3) {
				put_line(list, plain ? "%s = tex2D(s%d, %s.xy)" : "%s = tex2D(s%d, %s)", R, s, K);
			} else if (metal_target) {
				// Metal has no Sample method: its own sampling call, with the sampler the filter chooses.
				bool xy = plain || strstr(K, "pixel.") != nullptr;
				put_line(list, xy ? "%s = float4(%s.sample(%s, %s.xy))" : "%s = float4(%s.sample(%s, %s))", R, N,
				         point ? "s1" : "s0", K);
			} else if (hlsl4) {
				if (point)
					put_line(list, plain ? "%s = %s.SampleLevel(smp, %s.xy,0)" : "%s = %s.SampleLevel(smp, %s,0)", R, N,
					         K);
				else
					put_line(list, plain ? "%s = %s.Sample(smp, %s.xy)" : "%s = %s.Sample(smp, %s)", R, N, K);
			}
		}
		// The value is the register with the selection written between the name and the parenthesis.
		const char* from = strchr(expression, '.');
		const char* to = strchr(expression, '(');
		std::string S = from && to && to > from ? std::string(from, size_t(to - from)) : std::string();
		return scratch_format("%s%s", R, S.c_str());
	}

	if (api == 2 || (api == 1 && !model2)) return D;
	if (assembly_d3d) {
		put_line(list, "texld %s,%s,s%d", D, K, n);
		return D;
	}
	if (unbound()) return D;
	if (glsl) {
		if (kind == 4)
			put_line(list, "%s = texture2DLod(%s, vec2(%s),0.0)", D, V, K);
		else
			put_line(list, "%s = texture2D(%s, vec2(%s))", D, N, K);
		if (kind == 3) put_line(list, "%s.xyz = 2.0 * %s.xyz - vec3(1.0,1.0,1.0)", D, D);
		return D;
	}
	if (hlsl3) {
		if (kind == 4)
			put_line(list, plain ? "%s = tex2Dlod(svs%d, float4(%s.xy,0,0))" : "%s = tex2Dlod(svs%d, float4(%s,0,0))",
			         D, svs, K);
		else if (loopDepth > 0)
			put_line(list, plain ? "%s = tex2Dlod(s%d, float4(%s.xy,0,0))" : "%s = tex2Dlod(s%d, float4(%s,0,0))", D, s,
			         K);
		else
			put_line(list, plain ? "%s = tex2D(s%d, %s.xy)" : "%s = tex2D(s%d, %s)", D, s, K);
	} else if (hlsl4) {
		if (kind == 4)
			put_line(list, plain ? "%s = %s.SampleLevel(smpvs, %s.xy,0)" : "%s = %s.SampleLevel(smpvs, %s,0)", D, V, K);
		else if (kind == 2 || point || (kind != 2 && loopDepth > 0))
			put_line(list, plain ? "%s = %s.SampleLevel(smp, %s.xy,0)" : "%s = %s.SampleLevel(smp, %s,0)", D, N, K);
		else
			put_line(list, plain ? "%s = %s.Sample(smp, %s.xy)" : "%s = %s.Sample(smp, %s)", D, N, K);
	} else {
		// Metal: a coordinate read from the pixel input is always taken by its xy.
		bool xy = plain || strstr(K, "pixel.") != nullptr;
		const char* sampler = kind == 4 ? "s0" : (kind == 2 || point) ? "s1" : "s0";
		put_line(list, xy ? "%s = float4(%s.sample(%s, %s.xy))" : "%s = float4(%s.sample(%s, %s))", D, name, sampler,
		         K);
	}
	if (kind == 3) put_line(list, "%s.xyz = 2.0f * %s.xyz - float3(1.0f,1.0f,1.0f)", D, D);
	return D;
}
