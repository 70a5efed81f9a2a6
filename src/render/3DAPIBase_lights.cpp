// Light records, the CPU lighting of a point, and the renderer-wide setters (texture group and containers,
// screen ratio, effect hooks). Light numbers outside 0..1023 are ignored rather than written past the table.
// No globals. Main thread only.

#include "render/3DAPIBase.h"
#include "render/RenderLocal.h"

static bool LightOk(int n) {
	return n >= 0 && n < MAX_LIGHTS;
}

static void Set4(float* d, float r, float g, float b, float a) {
	d[0] = r;
	d[1] = g;
	d[2] = b;
	d[3] = a;
}

void C3DAPIBASE::SetAmbient(float r, float g, float b) {
	Ambient[0] = r;
	Ambient[1] = g;
	Ambient[2] = b;
}

void C3DAPIBASE::SetLightPoint(int n, const CVector& pos, float r, float g, float b, float att, float range) {
	SetLightPoint(n, pos, r, g, b, 1.0f, 1.0f, 1.0f, att, range);
}

void C3DAPIBASE::SetLightPoint(int n, const CVector& pos, float r, float g, float b, float sr, float sg, float sb,
                               float att, float range) {
	if (!LightOk(n)) return;
	CLightRecord& L = Lights[n];
	L.position = pos;
	L.color[0] = r, L.color[1] = g, L.color[2] = b;
	Set4(L.diffuse, r, g, b, 1.0f);
	Set4(L.diffuseSaved, r, g, b, 1.0f);
	Set4(L.specular, sr, sg, sb, 1.0f);
	L.directional = 0;
	L.attenuation = att;
	L.range = range;
}

void C3DAPIBASE::SetLightDirectionnal(int n, const CVector& dir, float r, float g, float b) {
	if (!LightOk(n)) return;
	CLightRecord& L = Lights[n];
	L.color[0] = r, L.color[1] = g, L.color[2] = b;
	L.position = dir;
	L.position.Normalise();
	Set4(L.diffuse, r, g, b, 1.0f);
	Set4(L.diffuseSaved, r, g, b, 1.0f);
	L.directional = 1;
	L.attenuation = 0.0f;
	Set4(L.specular, 1.0f, 1.0f, 1.0f, 1.0f);
}

void C3DAPIBASE::EnableLight(int n) {
	if (LightOk(n)) Lights[n].on = 1;
}

void C3DAPIBASE::EnableLightSpecular(int n) {
	if (!LightOk(n)) return;
	Set4(Lights[n].diffuse, 0.0f, 0.0f, 0.0f, 0.0f);
	Lights[n].on = 1;
}

void C3DAPIBASE::DisableLight(int n) {
	if (!LightOk(n)) return;
	for (int k = 0; k < 4; k++) Lights[n].diffuse[k] = Lights[n].diffuseSaved[k];
	Lights[n].on = 0;
}

void C3DAPIBASE::EnableShadowLight(int n) {
	if (LightOk(n)) Lights[n].castShadow = 1;
}

void C3DAPIBASE::DisableShadowLight(int n) {
	if (LightOk(n)) Lights[n].castShadow = 0;
}

// Weight of one light at p: cosine over distance times attenuation, 0 beyond the range or behind the
// surface. A zero fall-off denominator (a light on the point, or attenuation 0 as directional records have)
// would give an infinite or NaN colour: such a light adds nothing.
static float LightWeight(const CLightRecord& L, const CVector& p, const CVector& normal, float invLen) {
	const float dx = L.position.x - p.x, dy = L.position.y - p.y, dz = L.position.z - p.z;
	const float dd = dx * dx + dy * dy + dz * dz;
	const float invDist = RsqrtNewton(dd);
	const float dist = dd * invDist;
	const float cs = (dx * normal.x + dy * normal.y + dz * normal.z) * invDist * invLen;
	// squared distances compared: a point exactly at the range stays lit despite the approximate length
	if (dd > L.range * L.range || L.range < 0.0f || !(cs >= 0.0f)) return 0.0f;
	const float den = dist * L.attenuation;
	if (!(den > 0.0f)) return 0.0f;
	return cs / den;
}

void C3DAPIBASE::Light(const CVector& p, const CVector& normal, float* r, float* g, float* b) {
	float R = Ambient[0], G = Ambient[1], B = Ambient[2];
	const float invLen = RsqrtNewton(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
	const int n = NbLights < MAX_LIGHTS ? NbLights : MAX_LIGHTS;
	for (int i = 0; i < n; i++) {
		const CLightRecord& L = Lights[i];
		if (!L.on) continue;
		const float w = LightWeight(L, p, normal, invLen);
		R += w * L.color[0];
		G += w * L.color[1];
		B += w * L.color[2];
	}
	*r = R;
	*g = G;
	*b = B;
}

void C3DAPIBASE::Light(int n, const CVector& p, const CVector& normal, float* r, float* g, float* b) {
	if (!LightOk(n)) {
		*r = *g = *b = 0.0f;
		return;
	}
	const CLightRecord& L = Lights[n];
	const float invLen = RsqrtNewton(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
	const float w = LightWeight(L, p, normal, invLen);
	*r = w * L.color[0];
	*g = w * L.color[1];
	*b = w * L.color[2];
}

// [SECTION] Settings

void C3DAPIBASE::SetTextureGroup(const char* name) {
	if (TextureContainer) TextureContainer->setGroup(name);
}

const char* C3DAPIBASE::GetTextureGroup() {
	return TextureContainer ? TextureContainer->getGroup() : nullptr;
}

void C3DAPIBASE::SetTextureContainer(CTextureAPIContainer* tc) {
	Flush();
	TextureContainer = tc;
	if (tc) tc->init(this);
	for (CTextureAPIContainer*& c : TextureContainerDraw) c = tc;
}

void C3DAPIBASE::SetLightmapContainer(CTextureAPIContainer* tc) {
	Flush();
	LightmapContainer = tc;
	if (tc) tc->init(this);
	for (CTextureAPIContainer*& c : LightmapContainerDraw) c = tc;
}

float C3DAPIBASE::SetScreenRatio(float r) {
	ScreenRatio = r;
	return r;
}

void C3DAPIBASE::SetFixedContextParameters(int slot, FixedContextCallback fn) {
	if (slot >= -1 && slot <= 5) FixedContextParameters[slot + 1] = fn;
}
