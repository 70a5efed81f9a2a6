// Render states at draw time: glSetRenderState, which sends a pass's render-state block field by field when
// it differs from what was applied last, the two-sided stencil set-up of shadow volumes, and the multitexture
// path that sets the texture parameters of one index group when no effect context is installed.
// Globals: the GL table; reads the renderer's AppliedStates, named states and texture container.
// Main thread only.
#include <cstddef>

#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "shader/RenderState.h"

// AppliedStates is indexed by the AS_ constants, and each of them must equal the position of its
// field in vpRenderState, counted in ints. A field that is moved stops the build here instead of
// leaving an entry that stands for the wrong field.
static_assert(offsetof(vpRenderState, AlphaBlendEnable) / sizeof(int) == AS_BLEND);
static_assert(offsetof(vpRenderState, SrcBlend) / sizeof(int) == AS_SRCBLEND);
static_assert(offsetof(vpRenderState, DestBlend) / sizeof(int) == AS_DSTBLEND);
static_assert(offsetof(vpRenderState, ZEnable) / sizeof(int) == AS_ZENABLE);
static_assert(offsetof(vpRenderState, ZWriteEnable) / sizeof(int) == AS_ZWRITE);
static_assert(offsetof(vpRenderState, Zbias) / sizeof(int) == AS_ZBIAS);
static_assert(offsetof(vpRenderState, CullMode) / sizeof(int) == AS_CULL);
static_assert(offsetof(vpRenderState, RenderTarget) / sizeof(int) == AS_RENDERTARGET);
static_assert(offsetof(vpRenderState, Stencil) / sizeof(int) == AS_STENCIL);

namespace {

// "ZERO" (517) and every other code give GL_ZERO.
constexpr int RS_ONE = 518, RS_SRCALPHA = 519, RS_INVSRCALPHA = 520, RS_SRCCOLOR = 521, RS_INVSRCCOLOR = 522,
              RS_DSTALPHA = 523, RS_INVDSTALPHA = 524, RS_DSTCOLOR = 525, RS_INVDSTCOLOR = 526;
constexpr int RS_CULL_NONE = 514, RS_CULL_CW = 515, RS_CULL_CCW = 516;
// The codes between these two are consecutive, so a code minus RS_OFFSET_0 is the offset step, 0
// to 7.
constexpr int RS_OFFSET_0 = 549, RS_OFFSET_7 = 556;

GLenum BlendFactor(int code) {
	switch (code) {
		case RS_ONE:
			return GL_ONE;
		case RS_SRCALPHA:
			return GL_SRC_ALPHA;
		case RS_INVSRCALPHA:
			return GL_ONE_MINUS_SRC_ALPHA;
		case RS_SRCCOLOR:
			return GL_SRC_COLOR;
		case RS_INVSRCCOLOR:
			return GL_ONE_MINUS_SRC_COLOR;
		case RS_DSTALPHA:
			return GL_DST_ALPHA;
		case RS_INVDSTALPHA:
			return GL_ONE_MINUS_DST_ALPHA;
		case RS_DSTCOLOR:
			return GL_DST_COLOR;
		case RS_INVDSTCOLOR:
			return GL_ONE_MINUS_DST_COLOR;
		default:
			return GL_ZERO;
	}
}

// Stores v in the entry and reports whether it changed.
bool Changed(int32_t& entry, int v) {
	// An equal value reports no change, which lets the caller skip its GL calls for that field.
	if (entry == v) return false;
	entry = v;
	return true;
}

} // namespace

// Prepares one draw of a shadow volume with both its faces: depth is tested but not written, front
// faces count the stencil up and back faces count it down. It leaves DepthTest at 1 and DepthWrite
// at 0. glSetRenderState calls it for RS_TWOSIDED.
void C3DAPIBASE::ShadowVolumeStates() {
	SetParams(9, 19);
	// Queued quads are drawn before the depth and stencil calls below can affect them. A flat
	// batch also ends with depth writing switched on again, so writing has to be switched off
	// after this flush, not before it.
	Flush();
	States["Q"] = 1;
	if (DepthTest == 0 || DepthWrite == 0) {
		GLD::Enable(GL_DEPTH_TEST);
		GLD::DepthMask(GL_TRUE);
		DepthTest = DepthWrite = 1;
	}
	Flush();
	States["Q"] = 17;
	// The volume is compared with the depth of the scene but must not leave its own, or one of its
	// faces could hide another from the count.
	if (DepthWrite == 1) {
		GLD::DepthMask(GL_FALSE);
		DepthWrite = 0;
	}
	Flush();
	// Both faces have to reach the stencil in the same draw, as each gets its own operation below.
	GLD::Disable(GL_CULL_FACE);
	States["P"] = -1;
	GLD::StencilMask(255);
	// The stencil test passes everywhere, and its reference of 1 is the value that GL_REPLACE
	// writes below.
	GLD::StencilFuncSeparate(GL_FRONT_AND_BACK, GL_ALWAYS, 1, 255);
	const int f = States.getState("F");
	const int u = States.getState("U");
	const GLenum keep = GL_KEEP, replace = GL_REPLACE;
	// The operations are given in the order stencil fail, depth fail, depth pass. With "F" at 1
	// the faces behind the scene are counted, otherwise those in front of it; a non-zero "U" makes
	// the other outcome write 1. The wrapping forms make the order of faces irrelevant: with eight
	// stencil bits, a back face drawn first takes 0 to 255 and the front face brings it back to 0,
	// where a clamped count would end at 1.
	if (f == 1) {
		GLD::StencilOpSeparate(GL_FRONT, GL_KEEP, GL_INCR_WRAP, u == 0 ? keep : replace);
		GLD::StencilOpSeparate(GL_BACK, GL_KEEP, GL_DECR_WRAP, u == 0 ? keep : replace);
	} else {
		GLD::StencilOpSeparate(GL_FRONT, GL_KEEP, u == 0 ? keep : replace, GL_INCR_WRAP);
		GLD::StencilOpSeparate(GL_BACK, GL_KEEP, u == 0 ? keep : replace, GL_DECR_WRAP);
	}
}

void glSetRenderState(vpRenderState* b, C3DAPIBASE* r) {
	if (!b || !r) return;
	int32_t* applied = r->AppliedStates;
	r->BlendSignature = b->AlphaBlendEnable + b->SrcBlend + b->DestBlend;

	// Depth: both entries are stored whenever either differs.
	const bool zChanged = applied[AS_ZENABLE] != b->ZEnable;
	const bool zwChanged = applied[AS_ZWRITE] != b->ZWriteEnable;
	// The two fields share one GL set-up. Writing is looked at first, so a pass with writing off
	// tests depth whatever ZEnable holds; ZEnable decides only in the other cases.
	if (zChanged || zwChanged) {
		applied[AS_ZENABLE] = b->ZEnable;
		applied[AS_ZWRITE] = b->ZWriteEnable;
		// DepthTest and DepthWrite follow, so the parameter code of depth keeps skipping only what is in force.
		if (b->ZWriteEnable == RS_FALSE) {
			GLD::Enable(GL_DEPTH_TEST);
			GLD::DepthMask(GL_FALSE);
			r->DepthTest = 1;
			r->DepthWrite = 0;
		} else if (b->ZEnable == RS_FALSE) {
			GLD::Disable(GL_DEPTH_TEST);
			GLD::DepthMask(GL_FALSE);
			r->DepthTest = r->DepthWrite = 0;
		} else if (b->ZEnable == RS_TRUE) {
			GLD::Enable(GL_DEPTH_TEST);
			GLD::DepthMask(GL_TRUE);
			r->DepthTest = r->DepthWrite = 1;
		}
	}

	if (Changed(applied[AS_ZBIAS], b->Zbias)) {
		// A code outside the range counts as step 0, which means no offset. Code 552, for example,
		// is step 3 and gives an offset of -0.6 for both factor and units; the negative sign pulls
		// the surface towards the viewer, so that it wins over a coplanar one.
		const int u = (b->Zbias >= RS_OFFSET_0 && b->Zbias <= RS_OFFSET_7) ? b->Zbias - RS_OFFSET_0 : 0;
		if (u != r->PolygonOffset) {
			r->PolygonOffset = u;
			if (u == 0) {
				GLD::Disable(GL_POLYGON_OFFSET_FILL);
			} else {
				GLD::Enable(GL_POLYGON_OFFSET_FILL);
				GLD::PolygonOffset(-0.2f * (float)u, -0.2f * (float)u);
			}
		}
	}

	Changed(applied[AS_SRCBLEND], b->SrcBlend);
	Changed(applied[AS_DSTBLEND], b->DestBlend);
	if (Changed(applied[AS_BLEND], b->AlphaBlendEnable)) {
		if (b->AlphaBlendEnable == RS_FALSE) {
			GLD::Disable(GL_BLEND);
		} else if (b->AlphaBlendEnable == RS_TRUE) {
			GLD::Enable(GL_BLEND);
			GLD::BlendFunc(BlendFactor(b->SrcBlend), BlendFactor(b->DestBlend));
		}
	}

	if (Changed(applied[AS_CULL], b->CullMode)) {
		if (b->CullMode == RS_CULL_CCW || b->CullMode == RS_CULL_CW) {
			// The quads still queued are drawn under the cull setting in force so far, before it
			// changes.
			r->Flush();
			GLD::Enable(GL_CULL_FACE);
			r->States["P"] = -1;
			r->SetParams(4, b->CullMode == RS_CULL_CCW ? 5 : 4);
		} else if (b->CullMode == RS_CULL_NONE) {
			r->Flush();
			GLD::Disable(GL_CULL_FACE);
			r->States["P"] = -1;
		}
	}

	// Unlike the other fields, the target is acted on at each call that defines it, even when it
	// equals the stored entry. RS_UNDEFINED leaves both the entry and the current target alone.
	if (b->RenderTarget != RS_UNDEFINED) {
		applied[AS_RENDERTARGET] = b->RenderTarget;
		switch (b->RenderTarget) {
			case RS_STENCIL:
				r->SetParams(9, 19);
				break;
			case RS_RENDER:
				r->SetParams(9, 20);
				break;
			case RS_BOTH:
				r->SetParams(9, 21);
				break;
			case RS_ZBUFFER:
				r->SetParams(9, 35);
				break;
			case RS_TWOSIDED:
				r->ShadowVolumeStates();
				break;
			default:
				break;
		}
	}

	if (Changed(applied[AS_STENCIL], b->Stencil) && r->StencilOn) {
		const int u = r->States.getState("U");
		// As in ShadowVolumeStates, a non-zero "U" marks the pixels that fail the depth test, here
		// with the reference of 1 that the three writing cases set.
		const GLenum depthFail = u != 0 ? GL_REPLACE : GL_KEEP;
		switch (b->Stencil) {
			case RS_INCREMENT:
				GLD::StencilFunc(GL_ALWAYS, 1, 0xFFFFFFFFu);
				GLD::StencilOp(GL_KEEP, depthFail, GL_INCR_WRAP);
				break;
			case RS_DECREMENT:
				GLD::StencilFunc(GL_ALWAYS, 1, 0xFFFFFFFFu);
				GLD::StencilOp(GL_KEEP, depthFail, GL_DECR_WRAP);
				break;
			case RS_SET_ONE:
				GLD::StencilFunc(GL_ALWAYS, 1, 1);
				GLD::StencilOp(GL_KEEP, depthFail, GL_REPLACE);
				break;
			// The comparing cases set the function alone, so the stencil operations stay as they
			// were last set. RS_NOT_ZERO is the exception: it also sets them all to keep, so
			// drawing there leaves the counts unchanged.
			case RS_EQUAL_ZERO:
				GLD::StencilFunc(GL_EQUAL, 0, 0xFFFFFFFFu);
				break;
			case RS_EQUAL_ONE:
				GLD::StencilFunc(GL_EQUAL, 1, 0xFFFFFFFFu);
				break;
			case RS_ALWAYS:
				GLD::StencilFunc(GL_ALWAYS, 1, 0xFFFFFFFFu);
				break;
			case RS_NOT_ONE:
				GLD::StencilFunc(GL_NOTEQUAL, 1, 0xFFFFFFFFu);
				break;
			case RS_NOT_ZERO:
				GLD::StencilFunc(GL_NOTEQUAL, 0, 0xFFFFFFFFu);
				GLD::StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
				break;
			case RS_LEQUAL_ONE:
				GLD::StencilFunc(GL_LEQUAL, 1, 0xFFFFFFFFu);
				break;
			case RS_GEQUAL_ONE:
				GLD::StencilFunc(GL_GEQUAL, 1, 0xFFFFFFFFu);
				break;
			default:
				break;
		}
	}
}

// [SECTION] Multitexture path

int C3DAPIBASE::MultiTextureShaders(CIndicesSE* group, CVertexBuffer* effect) {
	// The layout of the current vertex buffer decides which parameters are set. A callback, where
	// installed, supplies the texture number and takes precedence over the group's own. The return
	// value belongs to the last parameter tried, so it can be 0 although an earlier one was set.
	CVertexBuffer* vb = CurrentVertexBuffer;
	if (!group || !effect || !vb) return 0;
	const int T = group->texture, T2 = group->texture2, L = group->lightmapPage;
	// What the two callbacks feed depends on the layout: slot0 gives "Env" for buffers flagged
	// VB_UV1_COLORS but "Tex1" for the others, and slot1 gives "Tex" or "Tex2".
	FixedContextCallback slot0 = FixedContextParameters[1], slot1 = FixedContextParameters[2];
	auto call = [group](FixedContextCallback f) {
		return f(group->texture, group->texture2, group->lightmapPage, group->lightmapPage2, group->level);
	};
	// The range is checked before the container is asked, since T plus TextureTranslate may fall
	// outside the slots. The translation is added to the first texture only, never to T2.
	auto present = [this](int n) { return n >= 0 && n < TEXTURE_SLOTS && TextureContainer && TextureContainer->is(n); };
	int result = 0;
	if (vb->Flags & VB_UV1_COLORS) {
		if (slot1)
			result = effect->setTexture("Tex", call(slot1));
		else if (present(T + TextureTranslate))
			result = effect->setTexture("Tex", T + TextureTranslate);
		// "Env" is set only while "e" is exactly 0; an absent or non-zero state ends with the
		// result of "Tex".
		const int e = States.getState("e");
		if (e == NO_ENTRY || e != 0) return result;
		if (slot0) return effect->setTexture("Env", call(slot0));
		if (present(T2)) return effect->setTexture("Env", T2);
		return 0;
	}
	if (vb->Layout == 6) {
		// Here the first parameter is a light map page, passed on without the slot check that
		// ordinary textures get.
		result = effect->setLightmap("Tex1", slot0 ? call(slot0) : L);
		if (slot1) return effect->setTexture("Tex2", call(slot1));
		if (present(T + TextureTranslate)) return effect->setTexture("Tex2", T + TextureTranslate);
		return 0;
	}
	if (vb->Layout == 4) {
		if (slot0)
			result = effect->setTexture("Tex1", call(slot0));
		else if (present(T + TextureTranslate))
			result = effect->setTexture("Tex1", T + TextureTranslate);
		if (slot1) return effect->setTexture("Tex2", call(slot1));
		if (present(T2)) return effect->setTexture("Tex2", T2);
		return 0;
	}
	if (slot0) return effect->setTexture("Tex1", call(slot0));
	if (present(T + TextureTranslate)) return effect->setTexture("Tex1", T + TextureTranslate);
	return 0;
}
