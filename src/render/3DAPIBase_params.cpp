// SetParams: the numbered parameter codes by which the engine switches render state, and the 2D target
// matrix. Blending, polygon offset, the depth switches and the winding skip their GL calls when the state is
// already in force, so the draw path can repeat them freely. Globals: the GL table. Main thread only.

#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"

// [SECTION] Helpers

void C3DAPIBASE::setPO(CMatrix* m, float w, float h) {
	// Pixel units with the origin at the centre: x = w/2 maps to 1. The y axis is flipped for the
	// screen but not for a secondary surface, so SurfaceActive must be current. Depth 0..1 becomes
	// -1..1.
	for (float& e : m->m) e = 0.0f;
	m->m[0] = 2.0f / w;
	m->m[5] = (SurfaceActive == -1 ? -2.0f : 2.0f) / h;
	m->m[10] = 2.0f;
	m->m[14] = -1.0f;
	m->m[15] = 1.0f;
}

// ViewportMatrix takes -1..1 to pixels: at width 800, x = -1 gives 0 and x = 1 gives 800. It is
// the last stage of Project. Call this after SurfaceActive changes, because setPO reads it.
void C3DAPIBASE::Rebuild2DMatrices(int w, int h) {
	ViewportMatrix.Id();
	ViewportMatrix.m[0] = ViewportMatrix.m[12] = (float)w * 0.5f;
	ViewportMatrix.m[5] = ViewportMatrix.m[13] = (float)h * 0.5f;
	ViewportMatrix.m[10] = 1.0f;
	ViewportMatrix.m[14] = 0.0f;
	setPO(&Matrix2D, (float)w, (float)h);
}

void C3DAPIBASE::SelectUnit(int n) {
	if (Multitexture) GLD::ActiveTextureARB(GL_TEXTURE0_ARB + n);
}

// State "U" decides what happens where the depth test fails: target 34 sets it, so the reference
// is still written there, and target 19 clears it, so the stencil is kept.
void C3DAPIBASE::StencilDepthPass(int zpass) {
	if (States.getState("U") != 0)
		GLD::StencilOp(GL_KEEP, GL_REPLACE, zpass);
	else
		GLD::StencilOp(GL_KEEP, GL_KEEP, zpass);
}

// Only stored here; the colour reaches GL when code 5 is sent with value 7, so set it before that.
void C3DAPIBASE::SetColorBlend(float r, float g, float b, float a) {
	ColorBlend[0] = r;
	ColorBlend[1] = g;
	ColorBlend[2] = b;
	ColorBlend[3] = a;
}

// [SECTION] Codes

static void SetDepth(C3DAPIBASE* api, int value) {
	switch (value) {
		case 0:
		case 265:
			if (api->DepthTest) {
				api->DepthTest = api->DepthWrite = 0;
				GLD::DepthMask(GL_FALSE);
				GLD::Disable(GL_DEPTH_TEST);
			}
			break;
		case 1:
		case 264:
			// Both flags are checked because value 17 turns off depth writes while leaving the
			// test on.
			if (!api->DepthTest || !api->DepthWrite) {
				GLD::Enable(GL_DEPTH_TEST);
				GLD::DepthMask(GL_TRUE);
				api->DepthTest = api->DepthWrite = 1;
			}
			break;
		case 17:
			if (api->DepthWrite) {
				GLD::DepthMask(GL_FALSE);
				api->DepthWrite = 0;
			}
			break;
		case 256:
			// The comparison functions are not remembered, so they are sent on each call.
			GLD::DepthFunc(GL_LESS);
			break;
		case 257:
			GLD::DepthFunc(GL_GREATER);
			break;
		case 259:
		case 266:
			GLD::DepthFunc(GL_LEQUAL);
			break;
		case 260:
			GLD::DepthFunc(GL_GEQUAL);
			break;
		case 261:
			GLD::DepthFunc(GL_EQUAL);
			break;
		case 262:
			GLD::DepthFunc(GL_NOTEQUAL);
			break;
		default:
			break;
	}
}

static void SetBlend(C3DAPIBASE* api, int value) {
	static const struct {
		int value, code;
		GLenum src, dst;
	} blends[] = {
	    {0, 0, 0, 0},
	    {1, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
	    {18, 2, GL_SRC_ALPHA, GL_ONE},
	    {71, 3, GL_ONE_MINUS_SRC_ALPHA, GL_SRC_ALPHA},
	    {62, 4, GL_DST_COLOR, GL_ZERO},
	    {104, 5, GL_ONE, GL_ONE},
	};
	if (value == 106) {
		api->Flush();
		int& i = api->States["i"];
		// Toggles between 0 and 1; the mask keeps the result in that range whatever was stored.
		i = 1 - (i & 1);
		return;
	}
	for (const auto& b : blends) {
		if (b.value != value) continue;
		CState* n = api->States.get("N");
		// Returning before the flush is what makes a repeated mode cheap.
		if (n && n->value == b.code) return;
		api->Flush();
		if (b.code == 0) {
			GLD::Disable(GL_BLEND);
		} else {
			GLD::Enable(GL_BLEND);
			GLD::BlendFunc(b.src, b.dst);
		}
		api->States["N"] = b.code;
		return;
	}
}

// The meaning of value depends on code, and the same number can mean different things under two
// codes: 1 is a depth switch under code 1 and alpha blending under code 6. Unknown codes are
// ignored.
void C3DAPIBASE::SetParams(int code, int value) {
	switch (code) {
		case 1:
			Flush();
			// The raw value is stored even when SetDepth does not recognise it.
			States["Q"] = value;
			SetDepth(this, value);
			break;

		case 4:
			Flush();
			if (value == 0 || value == 1) {
				if (value)
					GLD::Enable(GL_CULL_FACE);
				else
					GLD::Disable(GL_CULL_FACE);
				// -1 matches neither winding, so the next value 4 or 5 sends FrontFace again.
				States["P"] = -1;
			} else if (value == 4 || value == 5) {
				const int want = value == 4 ? 0 : 1;
				CState* p = States.get("P");
				if (p && p->value == want) break;
				Flush();
				States["P"] = want;
				GLD::FrontFace(want ? GL_CW : GL_CCW);
			}
			break;

		case 5:
			switch (value) {
				case 0:
					SelectUnit(0);
					GLD::Disable(GL_TEXTURE_2D);
					if (Multitexture) {
						SelectUnit(1);
						GLD::Disable(GL_TEXTURE_2D);
						// Units from 2 up are switched off only as far as NbStagesUsed: a count of
						// 4 clears units 2 and 3. The count is then reset so the next call does
						// not repeat them.
						for (int u = 2; u < NbStagesUsed; u++) {
							SelectUnit(u);
							GLD::Disable(GL_TEXTURE_2D);
						}
						NbStagesUsed = 0;
					}
					break;
				case 1:
					SelectUnit(0);
					GLD::Enable(GL_TEXTURE_2D);
					break;
				case 6:
				case 96:
					StageEnvMode[0] = value == 6 ? GL_MODULATE : GL_ADD;
					GLD::Disable(GL_BLEND);
					SelectUnit(0);
					GLD::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, StageEnvMode[0]);
					break;
				case 7:
					// GL_BLEND serves twice: here it enables framebuffer blending, and below it is
					// the texture environment mode that mixes towards the constant colour in
					// ColorBlend.
					GLD::Enable(GL_BLEND);
					SelectUnit(0);
					GLD::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
					GLD::TexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, ColorBlend);
					break;
				default:
					break;
			}
			break;

		case 14:
			switch (value) {
				case 0:
				case 1:
					// Code 14 does for unit 1 what code 5 does for unit 0, with its mode kept in
					// StageEnvMode[1].
					SelectUnit(1);
					if (value)
						GLD::Enable(GL_TEXTURE_2D);
					else
						GLD::Disable(GL_TEXTURE_2D);
					break;
				case 6:
				case 96:
					StageEnvMode[1] = value == 6 ? GL_MODULATE : GL_ADD;
					GLD::Disable(GL_BLEND);
					SelectUnit(1);
					GLD::TexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, StageEnvMode[1]);
					break;
				default:
					break;
			}
			break;

		case 6:
			SetBlend(this, value);
			break;

		case 7:
			switch (value) {
				case 8:
					States["Y"] = 1;
					break;
				case 9:
					States["Y"] = 0;
					break;
				case 11:
					States["Z"] = 1;
					break;
				case 12:
					States["Z"] = 0;
					break;
				case 15:
					States["X"] = 1;
					break;
				case 16:
					States["X"] = 0;
					break;
				case 80:
					States["W"] = 1;
					break;
				case 79:
					States["W"] = 0;
					break;
				default:
					break;
			}
			break;

		case 8:
			if (value == 0) {
				UseSecondary = false;
			} else if (value == 1) {
				UseSecondary = true;
				NbSecondary = 1;
			} else if (value >= SURFACE_CODE && value < SURFACE_CODE + MAX_SECONDARY) {
				// The value names the highest surface in use, so SURFACE_CODE + 2 gives a count of
				// 3.
				NbSecondary = value - SURFACE_CODE + 1;
				UseSecondary = true;
			} else if (value == 36) {
				// State "M" picks the aspect for surface targets in WideAspect; it takes effect at
				// the next projection set-up, not here.
				States["M"] = 1;
			} else if (value == 37) {
				States["M"] = 0;
			}
			break;

		case 9:
			Flush();
			SetTarget(value);
			break;

		case 10:
			Lighting = (value == 1);
			break;

		case 11:
			if (value == PolygonOffset) break;
			PolygonOffset = value;
			if (value) {
				GLD::Enable(GL_POLYGON_OFFSET_FILL);
				// The negative factor and units pull polygons towards the viewer, more strongly as
				// value grows: 5 gives -1.0 for both.
				GLD::PolygonOffset((float)value * -0.2f, (float)value * -0.2f);
			} else {
				GLD::Disable(GL_POLYGON_OFFSET_FILL);
			}
			break;

		case 12:
			SetStencilTest(value);
			break;

		case 15:
			// Values 0 and 1 leave Lighting alone; 67 switches it on together with the hint.
			if (value == 0)
				ProgramHint = false;
			else if (value == 1)
				ProgramHint = true;
			else if (value == 67)
				ProgramHint = Lighting = true;
			break;

		case 16:
			if (value == 64)
				States["K"] = 1;
			else if (value == 63)
				States["K"] = 0;
			break;
		case 17:
			if (value == 65)
				States["E"] = 1;
			else if (value == 66)
				States["E"] = 0;
			break;
		case 18:
			if (value == 65)
				States["d"] = 1;
			else if (value == 67)
				States["d"] = 2;
			else if (value == 66)
				States["d"] = 0;
			break;
		case 19:
			// Any value but 68 clears this state, whereas the neighbouring codes ignore values
			// they do not know.
			States["e"] = (value == 68) ? 1 : 0;
			break;
		case 20:
			PassParam = value;
			break;
		case 21:
			if (value == 264) {
				AlphaTest = 1;
			} else if (value == 265) {
				AlphaTest = 0;
				// Values up to 255 are a reference level scaled by 1/255, so 128 gives about
				// 0.502. The switches 264 and 265 lie above that range, and turning the test off
				// also resets the reference.
				AlphaRef = 0.0f;
			} else if (value <= 255) {
				AlphaRef = (float)value * 0.003921569f;
			}
			break;
		case 22:
			if (value == 1)
				States["R"] = 1;
			else if (value == 0)
				States["R"] = 0;
			break;
		case 24:
			// One code drives two separate states: 94 and 95 touch only "H", the others only "F".
			if (value == 76)
				States["F"] = 1;
			else if (value == 77)
				States["F"] = 2;
			else if (value == 88 || value == 105)
				States["F"] = 0;
			else if (value == 94)
				States["H"] = 1;
			else if (value == 95)
				States["H"] = 0;
			break;
		case 28:
			if (value == 81)
				States["L"] = 1;
			else if (value == 82)
				States["L"] = 0;
			else if (value == 83)
				States["L"] = 2;
			else if (value == 84)
				States["L"] = 3;
			break;
		case 29:
			// While "V" is non-zero, PatchLightmapTexels also keeps a copy of the pixels it
			// uploads.
			if (value == 86)
				States["V"] = 1;
			else if (value == 87)
				States["V"] = 0;
			break;
		case 30:
			if (value == 1)
				States["g"] = 1;
			else if (value == 0)
				States["g"] = 0;
			break;
		case 33:
			if (value == 92)
				States["I"] = 1;
			else if (value == 93)
				States["I"] = 0;
			break;
		case 35:
			// The number of light-map page chains, with 1 for anything out of range. BeginAtlas
			// opens one page for each chain, so set this before the atlas is begun.
			States["B"] = (value >= 1 && value <= 15) ? value : 1;
			break;
		case 36:
			if (value == 264)
				States["f"] = 1;
			else if (value == 265)
				States["f"] = 0;
			break;
		default:
			break;
	}
}

// Code 9: the current target (screen or secondary surface) and the stencil passes.
void C3DAPIBASE::SetTarget(int value) {
	if (value == SCREEN_CODE) {
		States["J"] = SCREEN_CODE;
		// Already on the screen, only the viewport needs restoring; coming from a surface, the
		// framebuffer is unbound first, and only if secondary surfaces are in use.
		if (SurfaceActive == -1) {
			GLD::Viewport(0, 0, ScreenWidth, ScreenHeight);
		} else if (UseSecondary) {
			GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
			GLD::Viewport(0, 0, ScreenWidth, ScreenHeight);
		}
		// Must precede Rebuild2DMatrices, which picks the y direction from it.
		SurfaceActive = -1;
		Rebuild2DMatrices(ScreenWidth, ScreenHeight);
		GLD::Enable(GL_DEPTH_TEST);
		GLD::DepthMask(GL_TRUE);
		// The depth calls above are sent without a check, so the flags are set to match and
		// SetDepth can go on trusting them.
		DepthTest = DepthWrite = 1;
		return;
	}
	if (value >= SURFACE_CODE && value < SURFACE_CODE + MAX_SECONDARY) {
		const int i = value - SURFACE_CODE;
		States["J"] = value;
		SurfaceActive = i;
		if (UseSecondary) {
			GLD::BindFramebufferEXT(GL_FRAMEBUFFER_EXT, SecondaryFBO[i]);
			GLD::Viewport(0, 0, WidthSecondary[i], HeightSecondary[i]);
		}
		// The 2D matrices take the surface's own size, even when UseSecondary is off and nothing
		// is bound.
		Rebuild2DMatrices(WidthSecondary[i], HeightSecondary[i]);
		GLD::Enable(GL_DEPTH_TEST);
		GLD::DepthMask(GL_TRUE);
		DepthTest = DepthWrite = 1;
		return;
	}
	switch (value) {
		case 19:
			if (!StencilOn) return;
			States["h"] = 19;
			GLD::StencilMask(~0u);
			GLD::Enable(GL_DEPTH_TEST);
			// This pass marks the stencil only: colour and depth writes are off, and each fragment
			// that passes the depth test writes the reference 1.
			GLD::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
			GLD::DepthMask(GL_FALSE);
			GLD::Enable(GL_STENCIL_TEST);
			GLD::ShadeModel(GL_FLAT);
			States["U"] = 0;
			GLD::StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
			GLD::StencilFunc(GL_ALWAYS, 1, ~0u);
			break;
		case 20:
			States["h"] = 20;
			GLD::Disable(GL_BLEND);
			// Keeps "N" in step with the disabled blending; otherwise SetBlend would skip
			// re-enabling the mode it believed was active.
			States["N"] = 0;
			GLD::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
			GLD::Disable(GL_STENCIL_TEST);
			GLD::ShadeModel(GL_SMOOTH);
			GLD::Enable(GL_DEPTH_TEST);
			if (StencilOn) GLD::StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
			GLD::DepthMask(GL_TRUE);
			break;
		case 21:
		case 70:
			States["h"] = value;
			if (StencilOn) {
				GLD::ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
				GLD::Enable(GL_STENCIL_TEST);
				GLD::ShadeModel(GL_SMOOTH);
				// Value 21 draws colour without changing stencil or depth, while 70 writes both
				// where the depth test passes. Without stencil support the colour writes are
				// masked off instead.
				GLD::StencilOp(GL_KEEP, GL_KEEP, value == 21 ? GL_KEEP : GL_REPLACE);
				GLD::Enable(GL_DEPTH_TEST);
				GLD::DepthMask(value == 21 ? GL_FALSE : GL_TRUE);
			} else {
				GLD::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
			}
			break;
		case 34:
			if (!StencilOn) return;
			States["h"] = 34;
			GLD::DepthMask(GL_FALSE);
			GLD::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
			GLD::Enable(GL_STENCIL_TEST);
			GLD::ShadeModel(GL_FLAT);
			States["U"] = 1;
			// Both the depth-fail and depth-pass slots replace, so the mark is written whether or
			// not the fragment is hidden.
			GLD::StencilOp(GL_KEEP, GL_REPLACE, GL_REPLACE);
			GLD::StencilFunc(GL_ALWAYS, 1, 1);
			break;
		case 35:
			States["h"] = 35;
			// A depth-only pass: depth is written while colour and stencil stay as they are.
			GLD::ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
			GLD::Enable(GL_DEPTH_TEST);
			GLD::DepthMask(GL_TRUE);
			if (StencilOn) GLD::StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
			break;
		default:
			break;
	}
}

// Code 12: stencil tests, only while stencil operations are allowed.
void C3DAPIBASE::SetStencilTest(int value) {
	if (!StencilOn) return;
	const GLuint all = ~0u;
	// Two ranges carry the reference inside the value: 1007 writes 7 into the stencil, and 2007
	// later draws only where it equals 7. The value 2000 itself still belongs to the writing
	// range.
	if (value >= 1000 && value <= 2000) {
		GLD::StencilFunc(GL_ALWAYS, value - 1000, all);
		StencilDepthPass(GL_REPLACE);
		return;
	}
	if (value > 2000) {
		GLD::StencilFunc(GL_EQUAL, value - 2000, all);
		return;
	}
	switch (value) {
		case 24:
		case 78:
			// The mask 1 limits the comparison only; which bits are written is governed by
			// StencilMask.
			GLD::StencilFunc(GL_ALWAYS, 1, 1);
			StencilDepthPass(GL_REPLACE);
			break;
		case 22:
		case 23:
		case 32:
		case 33: {
			// The wrapping forms roll over at the ends of the stencil range, while GL_INCR and
			// GL_DECR stop there.
			const GLenum op = value == 22 ? GL_INCR_WRAP : value == 23 ? GL_DECR_WRAP : value == 32 ? GL_INCR : GL_DECR;
			GLD::StencilFunc(GL_ALWAYS, 1, all);
			StencilDepthPass(op);
			break;
		}
		case 25:
			GLD::StencilFunc(GL_EQUAL, 0, all);
			break;
		case 26:
			GLD::StencilFunc(GL_EQUAL, 1, all);
			break;
		case 28:
			GLD::StencilFunc(GL_NOTEQUAL, 1, all);
			break;
		case 29:
			// Resets the operation left by an earlier pass, so drawing inside the marked area does
			// not alter the marks.
			GLD::StencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
			GLD::StencilFunc(GL_NOTEQUAL, 0, all);
			break;
		case 30:
			// GL compares the reference with the stored value, in that order: this passes where
			// the stencil is 1 or more, and value 31 where it is 0 or 1.
			GLD::StencilFunc(GL_LEQUAL, 1, all);
			break;
		case 31:
			GLD::StencilFunc(GL_GEQUAL, 1, all);
			break;
		case 90:
			// The reference is 0, so a marked pixel is cleared as it is drawn and a second
			// fragment there no longer passes.
			GLD::StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
			GLD::StencilFunc(GL_NOTEQUAL, 0, all);
			break;
		case 91:
			GLD::StencilFunc(GL_EQUAL, 0, all);
			GLD::StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
			break;
		case 258:
			// Lets every fragment through but leaves the stencil operation as it was.
			GLD::StencilFunc(GL_ALWAYS, 1, all);
			break;
		default:
			break;
	}
}
