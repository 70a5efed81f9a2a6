// DrawVertexBuffer: the one operation that sends a vertex buffer to OpenGL. It chooses the effect (the current
// one, the buffer's own, or a built-in), binds each pass's program, attributes, changed parameters and
// textures, applies the pass's render states, draws the plain buffer or each index group of a grouped one, and
// restores culling, winding and blending as the named states had them.
// Globals: the GL table; defines ENGINE_TYPE_INDEX and keeps the context's vertex attribute arrays (SetAttribArrays).
// Reads and writes the renderer's draw members.
// Main thread only: it owns the GL context.
#include <cstdint>
#include <utility>

#include "render/3DAPIBase.h"
#include "render/BuiltinEffects.h"
#include "render/ContextEffectParameters.h"
#include "render/EffectParameter.h"
#include "render/GLDispatch.h"
#include "shader/RenderState.h"
#include "shader/VertexProgram.h"

const unsigned ENGINE_TYPE_INDEX = GL_UNSIGNED_INT;

namespace {

enum Attribute { A_POSITION, A_POSITION2, A_NORMAL, A_NORMAL2, A_COLOR, A_WEIGHTS, A_UV0, A_COUNT = A_UV0 + 4 };
const char* const ATTRIBUTE_NAMES[A_COUNT] = {"VertexPosition", "VertexPosition2", "VertexNormal",   "VertexNormal2",
                                              "VertexColor",    "IWeights",        "MultiTexCoord0", "MultiTexCoord1",
                                              "MultiTexCoord2", "MultiTexCoord3"};
const int ATTRIBUTE_SIZES[A_COUNT] = {3, 3, 3, 3, 4, 4, 2, 2, 2, 2};
constexpr int NOT_LOOKED_UP = NO_ENTRY;
constexpr int TEXCOO_CODES[4] = {527, 528, 529, 571};

// The arrays GL has turned on, by location, and whether that record holds for the current context.
uint64_t arraysOn = 0;
bool arraysKnown = false;

const void* Address(uint64_t at) {
	return reinterpret_cast<const void*>(static_cast<uintptr_t>(at));
}

vpRenderState* PassBlock(CVertexProgram* vp, int pass) {
	if (!vp || vp->technique < 0 || vp->technique >= 4 || pass < 0 || pass >= 4) return nullptr;
	return &vp->rs_blocks[vp->technique][pass];
}

// The two-texture built-ins read their first texture at the first coordinate set and their second at the second.
// A light-mapped buffer (layout 6) hands them its light-map page as the first texture, while its light-map
// coordinates stand in its second set: for such a draw the two sets trade places, so that the page is read where
// the light-map coordinates put it and the texture at its own coordinates.
bool LightmapSetFirst(const CVertexBuffer* vb, const CVertexBuffer* E) {
	if (vb->Layout != 6) return false;
	static const CVertexBuffer* const TWO_TEXTURE[8] = {
	    &effect_hll_multi00, &effect_hll_multi00_at, &effect_hll_multi01, &effect_hll_multi01_at,
	    &effect_hll_multi10, &effect_hll_multi10_at, &effect_hll_multi11, &effect_hll_multi11_at};
	for (const CVertexBuffer* t : TWO_TEXTURE)
		if (E == t) return true;
	return false;
}

// Where the draw finds each attribute of vb for this pass: the array it reads (a VBA_ bit), or 0 when the
// attribute does not apply. swapSets reads the first coordinate set for the second and the second for the first
// (LightmapSetFirst). An array the buffer does not hold is never supplied: its address is 0, from where GL would
// read (the positions, in a buffer drawn from GL buffers).
uint32_t AttributeSource(CVertexBuffer* vb, vpRenderState* block, int a, bool grouped, bool swapSets, uint64_t* at) {
	const uint32_t f = vb->Flags;
	const bool morph = (f & VB_MORPH_DRAW) != 0;
	auto key = [vb](int k) { return k >= 0 && k < vb->nKeys && vb->MorphPositionAt && vb->MorphNormalAt; };
	switch (a) {
		case A_POSITION:
			if (morph && vb->MorphKeyA >= 0 && key(vb->MorphKeyA)) {
				*at = vb->MorphPositionAt[vb->MorphKeyA];
				return VBA_MORPH_KEYS;
			}
			*at = vb->VerticesAt;
			return vb->Vertices ? uint32_t(VBA_POSITIONS) : 0u;
		case A_POSITION2:
			if (!(morph && vb->MorphKeyB >= 0 && key(vb->MorphKeyB))) return 0;
			*at = vb->MorphPositionAt[vb->MorphKeyB];
			return VBA_MORPH_KEYS;
		case A_NORMAL:
			if (!(f & VB_NORMALS) || !vb->Normals) return 0;
			if (morph && vb->MorphKeyA >= 0 && key(vb->MorphKeyA)) {
				*at = vb->MorphNormalAt[vb->MorphKeyA];
				return VBA_MORPH_KEYS;
			}
			*at = vb->NormalsAt;
			return VBA_NORMALS;
		case A_NORMAL2:
			if (!(morph && (f & VB_NORMALS) && vb->MorphKeyB >= 0 && key(vb->MorphKeyB))) return 0;
			*at = vb->MorphNormalAt[vb->MorphKeyB];
			return VBA_MORPH_KEYS;
		case A_COLOR:
			if (!((f & VB_COLORS) || (!grouped && (f & VB_ALL_MEMORY))) || !vb->Colors) return 0;
			*at = vb->ColorsAt;
			return VBA_COLORS;
		case A_WEIGHTS:
			if (!(f & VB_SKINNING) || !vb->Skin) return 0;
			*at = vb->SkinAt;
			return VBA_SKIN;
		default: {
			const int unit = a - A_UV0;
			if (!block) return 0;
			const int code = block->TexCoordIndex[unit];
			uint64_t sets[4] = {vb->TexCooAt, vb->TexCoo2At, vb->TexCoo3At, vb->TexCoo4At};
			const float* held[4] = {vb->TexCoo, vb->TexCoo2, vb->TexCoo3, vb->TexCoo4};
			uint32_t arrays[4] = {VBA_UV0, VBA_UV1, VBA_UV2, VBA_UV3};
			if (swapSets) {
				std::swap(sets[0], sets[1]);
				std::swap(held[0], held[1]);
				std::swap(arrays[0], arrays[1]);
			}
			for (int s = 0; s < 4; s++)
				if (code == TEXCOO_CODES[s]) {
					*at = sets[s];
					return held[s] ? arrays[s] : 0;
				}
			return 0;
		}
	}
}

// Points the attributes of one pass at vb's arrays. An array the GL vertex buffer holds is read at its offset
// there; any other (one the layout leaves out, such as the colours of a kind-5 buffer, or every array of a
// kind without vertex data) from its memory, with no GL buffer bound as it is pointed at: its memory address
// read as an offset into the GL buffer would point far past its end. GL_ARRAY_BUFFER is left as it was.
class Pointer {
public:
	explicit Pointer(CVertexBuffer* vb)
	    : held(vb->GLBufferArrays()), drawBuffer(vb->UseGLBuffers ? vb->GLVertexBuffer : 0), bound(drawBuffer) {}
	~Pointer() {
		if (bound != drawBuffer) GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, drawBuffer);
	}
	void Point(int location, int a, uint32_t array, uint64_t at) {
		const uint32_t want = (held & array) ? drawBuffer : 0;
		if (want != bound) GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, bound = want);
		GLD::VertexAttribPointerARB((GLuint)location, ATTRIBUTE_SIZES[a], GL_FLOAT, GL_FALSE, 0, Address(at));
	}

private:
	const uint32_t held;
	const uint32_t drawBuffer;
	uint32_t bound;
};

// Sends one value record; the caller has checked Dirty.
void Upload(CEffectParameter* r, int location) {
	switch (r->Kind) {
		case EP_VECTOR:
			GLD::Uniform4fARB(location, r->Vector[0], r->Vector[1], r->Vector[2], r->Vector[3]);
			break;
		case EP_MATRIX:
			GLD::UniformMatrix4fvARB(location, 1, GL_FALSE, r->Matrix);
			break;
		case EP_MATRIX_ARRAY:
			GLD::UniformMatrix4fvARB(location, r->HighestIndex + 1, GL_FALSE, r->ArrayValues);
			break;
		case EP_VECTOR_ARRAY:
			GLD::Uniform4fvARB(location, r->HighestIndex + 1, r->ArrayValues + EP_VECTOR_ARRAY_AT);
			break;
		default:
			break;
	}
}

// A record's location on the pass's program. One-pass effects cache it in the record; with several passes
// each program object has its own locations, so they are asked per pass.
int Location(CEffectParameter* r, CVertexBuffer* E, int pass, int passes) {
	if (passes > 1) return GLD::GetUniformLocationARB(E->GLProgram[pass], r->Name);
	if (r->Location < 0) r->Location = GLD::GetUniformLocationARB(E->GLProgram[pass], r->Name);
	return r->Location;
}

// The dirty value records of E; a record stays dirty until the last pass of a multi-pass effect has had it.
void SendDirty(CVertexBuffer* E, int pass, int passes) {
	CList<CEffectParameter>* list = E->Program->parameters;
	if (!list) return;
	for (CElement<CEffectParameter>* e = list->First; e; e = e->next) {
		CEffectParameter* r = &e->value;
		if (r->Kind == EP_TEXTURE || r->Kind == EP_TEXTURE_VS || !r->Dirty) continue;
		Upload(r, Location(r, E, pass, passes));
		if (pass == passes - 1) r->Dirty = 0;
	}
}

void BindUnit(int unit, uint32_t texture) {
	GLD::ActiveTextureARB(GL_TEXTURE0_ARB + unit);
	GLD::Enable(GL_TEXTURE_2D);
	GLD::BindTexture(GL_TEXTURE_2D, texture);
}

} // namespace

// [SECTION] The context's vertex attribute arrays

void SetAttribArrays(uint64_t want) {
	if (!arraysKnown) {
		// Whatever the context holds (a new one none, a renewed one what was drawn before): every array off.
		GLint count = 0;
		GLD::GetIntegerv(GL_MAX_VERTEX_ATTRIBS_ARB, &count);
		for (GLint l = 0; l < count; l++) GLD::DisableVertexAttribArrayARB((GLuint)l);
		arraysOn = 0;
		arraysKnown = true;
	}
	const uint64_t change = arraysOn ^ want;
	if (!change) return;
	for (int l = 0; l < KEPT_ATTRIB_ARRAYS; l++) {
		const uint64_t bit = uint64_t(1) << l;
		if (!(change & bit)) continue;
		if (want & bit)
			GLD::EnableVertexAttribArrayARB((GLuint)l);
		else
			GLD::DisableVertexAttribArrayARB((GLuint)l);
	}
	arraysOn = want;
}

uint64_t AttribArraysOn() {
	return arraysKnown ? arraysOn : 0;
}

void ForgetAttribArrays() {
	arraysKnown = false;
	arraysOn = 0;
}

// [SECTION] Current buffer and effect

void C3DAPIBASE::SetVertexBuffer(CVertexBuffer* vb) {
	CurrentVertexBuffer = (LOD && vb && vb->LOD) ? vb->LOD : vb;
}

// [SECTION] The draw

void C3DAPIBASE::DrawVertexBuffer() {
	CVertexBuffer* vb = CurrentVertexBuffer;
	if (!vb || !DrawingSwitch) return;
	if (vb->DrawSwitch) {
		bool any = false;
		for (CElement<CIndicesSE>* e = vb->Groups.First; e && !any; e = e->next) any = e->value.selector == Flag;
		if (!any) return;
	}
	FrameCounters[0] += vb->nVerticesDrawn;
	FrameCounters[1] += vb->nIndicesDrawn / 3;
	FrameCounters[2] += vb->nIndices / 3;
	FrameCounters[3] += 1;
	if (vb->UseGLBuffers) {
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, vb->GLVertexBuffer);
		GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, vb->GLIndexBuffer);
	}
	CVertexBuffer* builtin = nullptr;
	bool lit = false;
	if (!(vb->Flags & VB_PROGRAM) && !CurrentEffect && !LinesMode) {
		bool stop = false;
		builtin = ChooseBuiltinEffect(vb, &lit, &stop);
		if (stop) {
			if (vb->UseGLBuffers) {
				GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
				GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
			}
			return;
		}
	}
	const int signature = BlendSignature;
	const int blend = States.getState("N");
	const int winding = States.getState("P");
	CVertexBuffer* E = nullptr;
	if (builtin) {
		E = builtin;
		LastProgramBuffer = nullptr;
		E->ParametersChanged = 1;
	} else if (CurrentEffect) {
		E = CurrentEffect;
	} else if (vb->Flags & VB_PROGRAM) {
		E = vb;
	}
	if (vb->DrawSwitch) {
		if (E) GroupedDraw(vb, E, builtin != nullptr, lit);
	} else {
		AppliedStates[AS_ZENABLE] = AppliedStates[AS_ZWRITE] = 500;
		if (E) PlainDraw(vb, E);
	}
	RestoreAfterDraw(signature, blend, winding);
	if (vb->UseGLBuffers) {
		GLD::BindBufferARB(GL_ARRAY_BUFFER_ARB, 0);
		GLD::BindBufferARB(GL_ELEMENT_ARRAY_BUFFER_ARB, 0);
	}
}

void C3DAPIBASE::PlainDraw(CVertexBuffer* vb, CVertexBuffer* E) {
	CVertexProgram* vp = E->Program;
	if (!vp || !vp->high_level) return;
	NbStagesUsed = 0;
	const int P = vp->get_pass_count() < VB_STAGES ? vp->get_pass_count() : VB_STAGES;
	const bool swapSets = LightmapSetFirst(vb, E);
	for (int p = 0; p < P; p++) {
		if (E != LastProgramBuffer) {
			LastProgramBuffer = E;
			GLD::UseProgramObjectARB(E->GLProgram[p]);
		} else if (P != 1) {
			GLD::UseProgramObjectARB(E->GLProgram[p]);
		}
		vpRenderState* block = PassBlock(vp, p);
		uint64_t arrays = 0;
		{
			Pointer pointer(vb);
			for (int a = 0; a < A_COUNT; a++) {
				uint64_t at = 0;
				const uint32_t array = AttributeSource(vb, block, a, false, swapSets, &at);
				if (!array) continue;
				const int location = GLD::GetAttribLocationARB(E->GLProgram[p], ATTRIBUTE_NAMES[a]);
				if (!AttribArrayBit(location)) continue;
				pointer.Point(location, a, array, at);
				arrays |= AttribArrayBit(location);
			}
		}
		SetAttribArrays(arrays);
		int unit = 0;
		if (CList<CEffectParameter>* list = vp->parameters) {
			for (CElement<CEffectParameter>* e = list->First; e; e = e->next) {
				CEffectParameter* r = &e->value;
				if (r->Kind == EP_TEXTURE) {
					const int location = Location(r, E, p, P);
					BindUnit(unit, (uint32_t)r->Texture);
					GLD::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
					GLD::TexEnvi(GL_TEXTURE_ENV, GL_RGB_SCALE, 1);
					GLD::Uniform1iARB(location, unit);
					if (unit + 1 > NbStagesUsed) NbStagesUsed = unit + 1;
					unit++;
				} else if (r->Kind != EP_TEXTURE_VS && r->Dirty) {
					Upload(r, Location(r, E, p, P));
					if (p == P - 1) r->Dirty = 0;
				}
			}
		}
		if (LinesMode) {
			GLD::DrawArrays(GL_LINES, 0, vb->nVerticesDrawn);
		} else {
			glSetRenderState(block, this);
			GLD::DrawElements(GL_TRIANGLES, vb->nIndicesDrawn, ENGINE_TYPE_INDEX, vb->Indices);
		}
		SetAttribArrays(0);
	}
	E->ParametersChanged = 0;
}

void C3DAPIBASE::GroupedDraw(CVertexBuffer* vb, CVertexBuffer* E, bool builtin, bool lit) {
	const int d = States.getState("d");
	bool classes[3] = {true, false, false};
	if (d == 2) classes[0] = false, classes[1] = classes[2] = true;
	if (d == 1 && vb->DrawOption) classes[1] = classes[2] = true;
	CVertexProgram* vp = E->Program;
	if (!vp || !vp->high_level) return;
	const int P = vp->get_pass_count() < VP_MAX_PASSES ? vp->get_pass_count() : VP_MAX_PASSES;
	if (P <= 0) return;
	const int remembered = States.getState("N");
	const bool swapSets = LightmapSetFirst(vb, E);
	for (int p = 0; p < P; p++) {
		NbStagesUsed = 0;
		if (E == LastProgramBuffer) {
			if (P != 1) GLD::UseProgramObjectARB(E->GLProgram[p]);
		} else {
			LastProgramBuffer = E;
			GLD::UseProgramObjectARB(E->GLProgram[p]);
		}
		vpRenderState* block = PassBlock(vp, p);
		// Which arrays are on is decided per attribute, from this pass's program and this buffer alone: the
		// arrays left on by the draw before belong to another buffer (one with normals where this has none, a
		// smaller one), another effect or another pass. An attribute is looked up the first time a buffer
		// supplies it, since the first buffer drawn with the effect may lack arrays that a later one has.
		int(&cache)[10][VP_MAX_PASSES] = vp->attribute_locations;
		uint64_t arrays = 0;
		{
			Pointer pointer(vb);
			for (int a = 0; a < A_COUNT; a++) {
				uint64_t at = 0;
				const bool firstLook = cache[a][p] == NOT_LOOKED_UP;
				if (!firstLook && cache[a][p] < 0) continue; // the program has no such attribute
				const uint32_t array = AttributeSource(vb, block, a, true, swapSets, &at);
				if (!array) continue;
				if (firstLook) cache[a][p] = GLD::GetAttribLocationARB(E->GLProgram[p], ATTRIBUTE_NAMES[a]);
				if (!AttribArrayBit(cache[a][p])) continue;
				pointer.Point(cache[a][p], a, array, at);
				arrays |= AttribArrayBit(cache[a][p]);
			}
		}
		SetAttribArrays(arrays);
		if (E->ParametersChanged) SendDirty(E, p, P);
		AppliedStates[AS_BLEND] = AppliedStates[AS_SRCBLEND] = AppliedStates[AS_DSTBLEND] = 500;
		for (int k = 0; k < 3; k++) {
			if (!classes[k]) continue;
			if (remembered <= 2) {
				if (k == 0) {
					GLD::Disable(GL_BLEND);
				} else {
					GLD::Enable(GL_BLEND);
					if (k == 1)
						GLD::BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
					else
						GLD::BlendFunc(GL_ONE, GL_ONE);
				}
				AppliedStates[AS_BLEND] = AppliedStates[AS_SRCBLEND] = AppliedStates[AS_DSTBLEND] = 500;
			}
			bool draw = true;
			for (CElement<CIndicesSE>* e = vb->Groups.First; e; e = e->next) {
				CIndicesSE* g = &e->value;
				if (g->blend != k || g->selector != Flag) continue;
				draw = GroupSetUp(vb, E, g, builtin, lit, draw, p, P);
				if (!draw) continue;
				int unit = 0;
				for (CElement<CEffectParameter>* r = vp->parameters ? vp->parameters->First : nullptr; r; r = r->next) {
					CEffectParameter* t = &r->value;
					if (t->Kind != EP_TEXTURE && t->Kind != EP_TEXTURE_VS) continue;
					BindUnit(unit, (uint32_t)t->Texture);
					GLD::Uniform1iARB(Location(t, E, p, P), unit);
					unit++;
				}
				if (g->endIndex > g->firstIndex) {
					glSetRenderState(block, this);
					// A group that records no vertex range (-1) is drawn without one: -1 is no bound a driver
					// may be handed. The group's bound is one past its highest vertex, GL's the highest itself:
					// handed as it is, the driver reads a vertex past the end of client-side arrays.
					if (g->minVertex < 0 || g->maxVertex <= g->minVertex)
						GLD::DrawElements(GL_TRIANGLES, g->endIndex - g->firstIndex, ENGINE_TYPE_INDEX,
						                  vb->Indices + g->firstIndex);
					else
						GLD::DrawRangeElements(GL_TRIANGLES, (GLuint)g->minVertex, (GLuint)(g->maxVertex - 1),
						                       g->endIndex - g->firstIndex, ENGINE_TYPE_INDEX,
						                       vb->Indices + g->firstIndex);
				}
			}
		}
		if (vb->Flags & (VB_MORPH_DRAW | VB_SKINNING)) SetAttribArrays(0);
	}
	// Only once every pass has had the changed values: each pass's program holds its own, and a record stays
	// dirty until the last pass has sent it.
	E->ParametersChanged = 0;
}

uint32_t C3DAPIBASE::StageTextureName(int v) {
	if (v < 0) return -v - 1 < MAX_SECONDARY ? SecondaryTexture[-v - 1] : 0;
	CTextureAPI* t = (TextureContainer && v < TEXTURE_SLOTS) ? TextureContainer->get(v) : nullptr;
	return t ? t->getApiID() : 0;
}

bool C3DAPIBASE::GroupSetUp(CVertexBuffer* vb, CVertexBuffer* E, CIndicesSE* g, bool builtin, bool lit, bool draw,
                            int pass, int passes) {
	const int T = g->texture, T2 = g->texture2, L = g->lightmapPage, L2 = g->lightmapPage2;
	auto slot = [this](int n) { return FixedContextParameters[n + 1]; };
	auto call = [g](FixedContextCallback f) {
		return f(g->texture, g->texture2, g->lightmapPage, g->lightmapPage2, g->level);
	};
	auto slotOr = [&](int n, int fallback) { return slot(n) ? call(slot(n)) : fallback; };
	auto lightmapName = [this](int page) -> uint32_t {
		if (page < 0 || !LightmapContainer) return 0;
		CTextureAPI* t = LightmapContainer->get(page);
		return t ? t->getApiID() : 0;
	};
	const int layout = vb->Layout;
	if (layout == 7 || layout == 9) {
		draw = slot(-1) ? call(slot(-1)) != 0 : true;
		if (draw && States.getState("h") != 19) {
			E->setLightmap("lightmap", slotOr(0, L));
			E->setTexture("tex", slotOr(1, T + TextureTranslate));
			E->setLightmap("vectors", slotOr(2, L2));
			E->setTexture("bump", slotOr(3, T + PassParam));
			if (layout == 9) {
				E->setTexture("displace", slotOr(4, T));
				E->setTexture("horizon", slotOr(5, T));
			}
		}
		return draw;
	}
	if (lit) {
		E->setTexture("Tex", T + TextureTranslate);
		if (ProgramHint) {
			E->setFloat("POWER", SpecularPower(T));
		}
		return draw;
	}
	const bool multi = layout == 4 || layout == 6 || (vb->Flags & VB_UV1_COLORS);
	if (multi || EffectContext) {
		if (EffectContext) {
			draw = EffectContext->update(E, T, T2, g->level);
			if (E->ParametersChanged) SendDirty(E, pass, passes);
			for (int s = 0; s < VB_STAGES; s++) {
				if (!E->StageNames[s]) continue;
				if (multi) {
					if (s == 3) E->setLightmap(E->StageNames[s], L);
					if (s == 4) E->setLightmap(E->StageNames[s], L2);
					if (s >= 6 && s <= 13) E->setTexture(E->StageNames[s], StageTexture[s - 6]);
				} else if (CEffectParameter* r = E->StageParameters[s]) {
					if (s == 3) r->Texture = (int32_t)lightmapName(L);
					if (s == 4) r->Texture = (int32_t)lightmapName(L2);
					if (s >= 6 && s <= 13) r->Texture = (int32_t)StageTextureName(StageTexture[s - 6]);
				}
			}
			return draw;
		}
		MultiTextureShaders(g, E);
		return draw;
	}
	if (builtin && (layout == 0 || layout == 1 || layout == 3)) {
		if (slot(0))
			E->setTexture("Tex", call(slot(0)));
		else if (T + TextureTranslate >= 0 && T + TextureTranslate < TEXTURE_SLOTS && TextureContainer &&
		         TextureContainer->is(T + TextureTranslate))
			E->setTexture("Tex", T + TextureTranslate);
		return true;
	}
	for (int s = 0; s < VB_STAGES; s++) {
		CEffectParameter* r = E->StageParameters[s];
		if (!E->StageNames[s] || !r) continue;
		switch (s) {
			case 1:
				r->Texture = (int32_t)StageTextureName(T + TextureTranslate);
				break;
			case 14:
				r->Texture = (int32_t)StageTextureName(T + TextureTranslate + 1);
				break;
			case 2:
				r->Texture = (int32_t)StageTextureName(T2);
				break;
			case 5:
				r->Texture = (int32_t)StageTextureName(T + PassParam);
				break;
			case 15:
				r->Texture = (int32_t)StageTextureName(T + PassParam + 1);
				break;
			case 3:
				r->Texture = (int32_t)lightmapName(L);
				break;
			case 4:
				r->Texture = (int32_t)lightmapName(L2);
				break;
			default:
				if (s >= 6 && s <= 13) r->Texture = (int32_t)StageTextureName(StageTexture[s - 6]);
				break;
		}
	}
	return true;
}

// [SECTION] Restore

void C3DAPIBASE::RestoreBlend(int blend) {
	AppliedStates[AS_BLEND] = AppliedStates[AS_SRCBLEND] = AppliedStates[AS_DSTBLEND] = 500;
	States["N"] = -1;
	static const int CODES[6] = {0, 1, 18, 71, 62, 104};
	if (blend >= 0 && blend <= 5) SetParams(6, CODES[blend]);
}

void C3DAPIBASE::RestoreAfterDraw(int signature, int blend, int winding) {
	if (SceneDrawing == 0) {
		Flush();
		GLD::Enable(GL_CULL_FACE);
		// Culling changes here behind the applied-state cache: the next block that turns it off must be sent.
		AppliedStates[AS_CULL] = 500;
		States["P"] = -1;
		SetParams(4, winding == 1 ? 5 : 4);
		RestoreBlend(blend);
	} else if (BlendSignature == signature) {
		States["N"] = -1;
	} else {
		RestoreBlend(blend);
	}
}
