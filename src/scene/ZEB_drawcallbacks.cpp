// What the scene answers the renderer per index group: the effect-context callbacks (draw the group or not,
// and its "Tex" and "Bump" textures), the fixed-context functions of the light-mapped world buffers, the basic
// lighting variables of an effect, and the material parts of a grouped buffer.
// Globals: TAG_SMOOTH_DECALNT (written by the frame techniques, read here). Main thread only: called from inside
// the renderer's draw.
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/VertexBuffer.h"
#include "scene/ZEB.h"

int TAG_SMOOTH_DECALNT = 0;

const int LIGHTMAP_SLOTS[8] = {-1, 0, 2, 3, 4, 5, 6, 7};

// [SECTION] Effect-context callbacks

namespace {

void BindTexAndBump(CVertexBuffer* effect, int texture) {
	effect->setTexture("Tex", texture + TAG_SMOOTH_DECALNT);
	effect->setTexture("Bump", texture + BUMP_TEXTURE_OFFSET);
}

bool DrawWhenLit(CVertexBuffer* effect, int texture, int lightMask, int bit) {
	if (!(lightMask & bit)) return false;
	BindTexAndBump(effect, texture);
	return true;
}

} // namespace

bool smoothing_set00(CVertexBuffer* effect, int texture, int, int) {
	BindTexAndBump(effect, texture);
	return true;
}

bool smoothing_settex(CVertexBuffer* effect, int texture, int, int) {
	effect->setTexture("Tex", texture + TAG_SMOOTH_DECALNT);
	return true;
}

bool smoothing_set1(CVertexBuffer* effect, int texture, int, int lightMask) {
	return DrawWhenLit(effect, texture, lightMask, 1);
}

bool smoothing_set2(CVertexBuffer* effect, int texture, int, int lightMask) {
	return DrawWhenLit(effect, texture, lightMask, 2);
}

bool smoothing_set4(CVertexBuffer* effect, int texture, int, int lightMask) {
	return DrawWhenLit(effect, texture, lightMask, 4);
}

bool smoothing_set_ambient(CVertexBuffer* effect, int texture, int, int) {
	BindTexAndBump(effect, texture);
	return true;
}

// [SECTION] Fixed-context functions of the light-mapped world buffers

namespace {

constexpr const int* T = LIGHTMAP_SLOTS;

// The light map of the part lit by mask m without the light of bit (1, 2 or 4). Masks outside 0..7 come from
// face tags and name no light set: the light map stays.
int Without(int L, int m, int bit, int fallback, bool turnZero) {
	if (m < 0 || m > 7 || !(m & bit)) return L;
	if (m == bit) return fallback;
	const int r = L + T[m - bit] - T[m];
	return turnZero && r == 0 ? fallback : r;
}

} // namespace

int worldpart_test_draw0(int, int, int, int, int lightMask) {
	return lightMask & 1;
}

int worldpart_test_draw1(int, int, int, int, int lightMask) {
	return (lightMask >> 1) & 1;
}

int worldpart_test_draw2(int, int, int, int, int lightMask) {
	return (lightMask >> 2) & 1;
}

int worldpart_without_light_0(int, int, int L, int, int m) {
	return L == 0 ? 0 : Without(L, m, 1, 0, false);
}

int worldpart_without_light_1(int, int, int L, int, int m) {
	return L == 0 ? 0 : Without(L, m, 2, 0, false);
}

int worldpart_without_light_2(int, int, int L, int, int m) {
	return L == 0 ? 0 : Without(L, m, 4, 0, false);
}

int worldpart_without_light_01(int, int, int L, int, int m) {
	if (L == 0) return 0;
	if (m < 0 || m > 7) return L;
	if (m & 1) {
		if (m == 1) return 0;
		L += T[m - 1] - T[m];
		if (L == 0) return 0;
		m -= 1;
	}
	return Without(L, m, 2, 0, false);
}

int worldpart_without_light_0a(int, int, int L, int, int m) {
	return L == 0 || L == 3 ? 3 : Without(L, m, 1, 3, false);
}

int worldpart_without_light_1a(int, int, int L, int, int m) {
	return L == 0 || L == 3 ? 3 : Without(L, m, 2, 3, true);
}

int worldpart_without_light_2a(int, int, int L, int, int m) {
	return L == 0 || L == 3 ? 3 : Without(L, m, 4, 3, true);
}

int worldpart_without_light_01a(int, int, int L, int, int m) {
	if (L == 3) return 3;
	if (m < 0 || m > 7) return L;
	if (m & 1) {
		if (m == 1) return 3;
		L += T[m - 1] - T[m];
		m -= 1;
	}
	return L == 0 || L == 3 ? 3 : Without(L, m, 2, 3, true);
}

int envmapping_shadow(int, int, int, int, int) {
	return 1024;
}

// [SECTION] Basic lighting variables

void BasicShaderEnv(CVertexBuffer* effect, C3DAPIBASE* render, CVector light) {
	light.Normalise();
	effect->setVector("VECLIGHT", light);
	effect->setVector("CAMERA", effect->ViewPoint);
	effect->setRGB("Ambient", render->Ambient[0], render->Ambient[1], render->Ambient[2]);
	effect->setRGB("Color", 1.0f, 1.0f, 1.0f);
}

void BasicShaderEnvShd(CVertexBuffer* effect, C3DAPIBASE* render, CVector) {
	effect->setVector("VECLIGHT", CVector{0.0f, 0.0f, 0.0f});
	effect->setVector("CAMERA", effect->ViewPoint);
	effect->setRGB("Ambient", render->Ambient[0], render->Ambient[1], render->Ambient[2]);
	effect->setRGB("Color", 1.0f, 1.0f, 1.0f);
}

// [SECTION] Material parts

int ZEB::GetMaterialRelatives(CVertexBuffer* buffer, int* list) {
	list[0] = -1;
	if (!buffer || !buffer->DrawSwitch) return 1;
	int n = 1;
	for (CIndicesSE* g = buffer->Groups.GetFirst(); g; g = buffer->Groups.GetNext()) {
		const int t = g->texture;
		if (t >= 0 && t < MAX_MATERIAL_OBJECTS && MaterialObjects[t]) {
			list[n] = t;
			g->selector = n++;
		} else {
			g->selector = -1;
		}
	}
	return n;
}

void ZEB::Resetnfo(CVertexBuffer* buffer) {
	if (!buffer || !buffer->DrawSwitch) return;
	for (CIndicesSE* g = buffer->Groups.GetFirst(); g; g = buffer->Groups.GetNext()) g->selector = -1;
	buffer->Groups.Current = nullptr;
}

CObject3D* ZEB::GetMaterialObject(CObject3D* object, int texture) {
	if (texture < 0 || texture >= MAX_MATERIAL_OBJECTS || !MaterialObjects[texture]) return object;
	return MaterialObjects[texture];
}
