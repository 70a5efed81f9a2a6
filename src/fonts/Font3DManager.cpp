// CFont3DManager set-up: FreeType start, the face at 128 pixels per em, the numbered settings, the release of
// the glyph and string caches, and the two effect texts. Rendering thread only.

#include <cstring>
#include <initializer_list>

#include "base/EngineLog.h"
#include "fonts/Font3DManager.h"
#include "mesh/Object3D.h"
#include "render/VertexBuffer.h"

namespace {

// Takes the address of the owner's pointer, so the member itself becomes null after the delete.
// This lets clean, ReleaseString and the destructor run over the same members repeatedly without
// freeing a buffer twice.
void ReleaseBuffer(CVertexBuffer** b) {
	// A slot that was never built, or is already released, holds null and is skipped.
	if (!*b) return;
	(*b)->Release();
	// Release is called on the live object, so it has to come before the delete.
	delete *b;
	*b = nullptr;
}

} // namespace

// Only the slot defaults are set here; FreeType is not started until init, and load returns false
// until that has succeeded.
CFont3DManager::CFont3DManager() {
	ResetSlots();
}

// The order matters: the caches go first, then the effect buffers, then the face, then the
// library. FT_Done_FreeType also destroys the faces opened from its library, so closing the face
// after it would touch freed memory.
CFont3DManager::~CFont3DManager() {
	clean();
	// The three effect buffers are not part of clean, so they outlive every cache reset and are
	// released only here in the destructor's own pass.
	for (CVertexBuffer** e : {&stringEffect, &edgeEffect, &glyphEffect}) ReleaseBuffer(e);
	if (face) FT_Done_Face(face);
	if (library) FT_Done_FreeType(library);
}

// Gives the five slots opaque white, texture 0 and environment texture -1. The slots are the ones
// setParams addresses with codes 0 to 4, so the loop bound and those case labels have to change
// together.
void CFont3DManager::ResetSlots() {
	for (int s = 0; s < 5; s++) {
		slotColour[s].Init(1.0f, 1.0f, 1.0f, 1.0f);
		slotTexture[s] = 0;
		slotEnvironmentTexture[s] = -1;
	}
}

// The int argument is ignored. Call this before load, which needs the library, and before choosing
// slot colours or textures, because the clean at the end puts the slots back to their defaults. An
// open face is kept.
void CFont3DManager::init(int) {
	// once: a second library would orphan the first one's face
	if (!library && FT_Init_FreeType(&library)) {
		// With library null, load refuses to open a font, the destructor skips FT_Done_FreeType,
		// and a later init tries again.
		library = nullptr;
		initFailed = 1;
	}
	clean(); // empty caches (releasing what an earlier use built) and default slots
}

// Replaces the current face. The old one is closed before the new file is tried, so a false return
// leaves no face at all rather than the previous font. The glyph and string caches are not touched
// here; clean is what empties them.
bool CFont3DManager::load(const char* path) {
	if (face) FT_Done_Face(face);
	face = nullptr;
	// The tests run left to right, so FreeType is called only with a library and a path. Index 0
	// picks the first face in the file.
	if (!library || !path || FT_New_Face(library, path, 0, &face)) {
		face = nullptr;
		return false;
	}
	// 128 points in 26.6 at 72 dpi: 128 pixels per em
	if (FT_Set_Char_Size(face, 8192, 0, 0, 0)) {
		if (LOGING) EngineLog("FONTS: [3D text] face cannot take its size");
		// An unsized face is closed again, so a non-null face has always had its size set by the
		// time load returns.
		FT_Done_Face(face);
		face = nullptr;
		return false;
	}
	// The font's highest bounding-box edge, scaled from font units to 1/64 pixel and rounded up to
	// whole pixels. With 2048 units per em and yMax 1900, the scaled value is 7600 (118.75
	// pixels); adding 63 and masking gives 7616, and dividing by 64 gives 119.
	ascender = (int32_t)((FT_MulFix(face->bbox.yMax, face->size->metrics.y_scale) + 63) & -64) / 64;
	return true;
}

// Drops the mesh and the three buffers of the current string, leaving the glyph caches in place.
// Calling it with nothing built does nothing.
void CFont3DManager::ReleaseString() {
	if (stringMesh) DeleteMesh(stringMesh);
	stringMesh = nullptr;
	// The list holds the addresses of the members, not copies of their values, so ReleaseBuffer
	// can null them.
	for (CVertexBuffer** b : {&stringBuffer, &stringTexturedBuffer, &stringEdges}) ReleaseBuffer(b);
}

// Empties both caches and resets the slots, but keeps the face, the library, the effect buffers
// and the settings of codes 5 to 11. It can be repeated, since each pointer is nulled once
// released.
void CFont3DManager::clean() {
	// One entry for each byte value, with its mesh and two buffers tested separately, so a partly
	// built glyph is released too.
	for (int c = 0; c < 256; c++) {
		if (glyphs[c]) DeleteMesh(glyphs[c]);
		glyphs[c] = nullptr;
		for (CVertexBuffer** b : {&glyphBuffers[c].plain, &glyphBuffers[c].textured}) ReleaseBuffer(b);
	}
	ResetSlots();
	ReleaseString();
}

// For codes 0 to 4 the code is the slot, value selects which property to set and argument carries
// the data. Codes 5 to 11 read value alone. The call only stores the setting; it releases no mesh
// or buffer already in the caches.
void CFont3DManager::setParams(unsigned code, unsigned value, unsigned argument) {
	switch (code) {
		case 0:
		case 1:
		case 2:
		case 3:
		case 4:
			// Value 0 sets the texture, 1 the colour and 2 the environment texture; others change
			// nothing. A colour is unpacked from the lowest byte up, and its top byte is ignored
			// because the fourth component is fixed at 1. So 0x000080FF gives 1.0, about 0.502,
			// 0.0 and 1.0. For value 2, an argument of 0xFFFFFFFF restores the default -1.
			if (value == 0) slotTexture[code] = (int32_t)argument;
			else if (value == 1)
				slotColour[code].Init((argument & 255) / 255.0f, ((argument >> 8) & 255) / 255.0f,
				                      ((argument >> 16) & 255) / 255.0f, 1.0f);
			else if (value == 2)
				slotEnvironmentTexture[code] = (int32_t)argument;
			break;
		// Exactly 1 switches the flag on; any other number, 2 included, switches it off. Code 9
		// works the same way.
		case 5: useNormals = value == 1 ? 1 : 0; break;
		// Lengths and scales arrive as whole thousandths: 250 is stored as 0.25. The value is
		// unsigned, so a negative number passed by a caller would turn into a very large positive
		// one.
		case 6: depth = value * 0.001f; break;
		case 7: bevelWidth = value * 0.001f; break;
		case 8: sideTextureScale = value * 0.001f; break;
		case 9: bevelled = value == 1 ? 1 : 0; break;
		case 10: bevelRingHeight = value * 0.001f; break;
		// Unlike codes 6, 7, 8 and 10, this one is not scaled: 8 is stored as 8.0.
		case 11: curveSteps = (float)value; break;
		// An unknown code is ignored silently.
		default: break;
	}
}

// [SECTION] Effect texts
// Environment mapping from the world-space normal, the texture modulated by the diffuse colour.
const char* const CFont3DManager::ENVIRONMENT_EFFECT = "[VERTEXFORMAT]\n"
                                                       "\tXYZ NORMAL TEX0\n"
                                                       "[DEFINES]\n"
                                                       "\tMATRIX WORLD;\n"
                                                       "\tMATRIX VIEWPROJ;\n"
                                                       "\tCONST zero;\n"
                                                       "\tCONST one=1.0,1.0,1.0,1.0;\n"
                                                       "\tCONST med=0.5;\n"
                                                       "\tVECTOR alpha;\n"
                                                       "\tVECTOR color;\n"
                                                       "\tTEXTURE tex;\n"
                                                       "\t\n"
                                                       "[TECHNIQUE]\tAll cards\n"
                                                       "[PASS0]\n"
                                                       "\t[POSITION]\n"
                                                       "\t\ttPos=iPos*4WORLD;\n"
                                                       "\t\ttNorm.xyz=iNorm.xyz;\n"
                                                       "\t\ttNorm.w=zero.x;\n"
                                                       "\t\ttNorm=tNorm*3WORLD;\n"
                                                       "\t\toPos=tPos*4VIEWPROJ;\n"
                                                       "\t[DIFFUSE]\n"
                                                       "\t\tc=color;\n"
                                                       "\t\toDiffuse=alpha*c;\n"
                                                       "\t\toDiffuse.w=one.x;\n"
                                                       "\t[MAPPING0]\n"
                                                       "\t\toTexture0.x=med.x+med.x*tNorm.x;\n"
                                                       "\t\toTexture0.y=med.x+med.x*tNorm.y;\n"
                                                       "\t[RENDER_STATE]\n"
                                                       "\t\tShadeMode\t\t\t\tSmooth\n"
                                                       "\t\tTexture[0]\t\t\t\ttex\n"
                                                       "\t\tColorOp[0]\t\t\t\tModulate\n"
                                                       "\t\tColorArg1[0]\t\t\tTexture \n"
                                                       "\t\tColorArg2[0]\t\t\tDiffuse\n"
                                                       "\t\tAlphaOp[0]\t\t\t\tSelectArg2\n"
                                                       "\t\tAlphaArg2[0]\t\t\tDiffuse\n"
                                                       "\t\tColorOp[1]\t\t\t\tDisable\n"
                                                       "\t\tAlphaOp[1]\t\t\t\tDisable\n"
                                                       "\t\tCull\t\t\t\t\tCcw\n"
                                                       "\t\tZBuffer\t\t\t\t\tTrue\n"
                                                       "\t\tZBufferWrite\t\t\tTrue\n"
                                                       "\t\tTextureCoordinate[0]\tTexCoo0\n"
                                                       "[END]\n"
                                                       "\n";

// Stretches the edges of faces turned from the light away from it by "longueur", drawn additively.
const char* const CFont3DManager::EDGE_EFFECT = "[VERTEXFORMAT]\n"
                                                "\tXYZ NORMAL TEX0\n"
                                                "[DEFINES]\n"
                                                "\tMATRIX WORLD;\n"
                                                "\tMATRIX VIEWPROJ;\n"
                                                "\tVECTOR longueur;\n"
                                                "\tVECTOR light;\n"
                                                "\tVECTOR decal;\n"
                                                "\tCONST zero=;\n"
                                                "\tCONST one=1.0,1.0,1.0,1.0;\n"
                                                "\tCONST med=0.5,0.5,0.5,0.5;\n"
                                                "\tTEXTURE tex;\n"
                                                "\t\n"
                                                "[TECHNIQUE]\tAll cards\n"
                                                "[PASS0]\n"
                                                "\t[POSITION]\n"
                                                "\t\ttPos=iPos*4WORLD;\n"
                                                "\t\ttNorm=iNorm*3WORLD;\n"
                                                "\t\tu=tPos-light;\n"
                                                "\t\ts=sge((u|tNorm),zero);\n"
                                                "\t\tu1=tPos+longueur*s*u*rsq(u|u);\n"
                                                "\t\toPos=u1*4VIEWPROJ;\n"
                                                "\t[DIFFUSE]\n"
                                                "\t\toDiffuse=med-s;\n"
                                                "\t[MAPPING0]\n"
                                                "\t\toTexture0.x=iTexture0.x+decal.x;\n"
                                                "\t\toTexture0.y=iTexture0.y;\n"
                                                "\t[RENDER_STATE]\n"
                                                "\t\tShadeMode\t\t\t\tSmooth\n"
                                                "\t\tBlend\t\t\t\t\tTrue\n"
                                                "\t\tSrcBlend\t\t\t\tSrcAlpha\n"
                                                "\t\tDstBlend\t\t\t\tOne\n"
                                                "\t\tTexture[0]\t\t\t\ttex\n"
                                                "\t\tColorOp[0]\t\t\t\tModulate\n"
                                                "\t\tColorArg1[0]\t\t\tTexture \n"
                                                "\t\tColorArg2[0]\t\t\tDiffuse\n"
                                                "\t\tAlphaOp[0]\t\t\t\tSelectArg2\n"
                                                "\t\tAlphaArg2[0]\t\t\tDiffuse\n"
                                                "\t\tColorOp[1]\t\t\t\tDisable\n"
                                                "\t\tAlphaOp[1]\t\t\t\tDisable\n"
                                                "\t\tCull\t\t\t\t\tNone\n"
                                                "\t\tZBuffer\t\t\t\t\tTrue\n"
                                                "\t\tZBufferWrite\t\t\tFalse\n"
                                                "\t\tTextureCoordinate[0]\tTexCoo0\n"
                                                "[END]\n"
                                                "\n";
