// CFont2DGenerator set-up: FreeType start and release, the keyword script and the fixed order in which its
// values are applied, the numbered setter and the opening and sizing of the font file.
// Main thread only: the element-script reader keeps shared buffers and its list of texts.
//
// Index: [SECTION] Lifecycle, [SECTION] Script, [SECTION] Settings, [SECTION] Font file

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/EngineLog.h"
#include "fonts/Font2DGenerator.h"
#include "fonts/FontsLocal.h"
#include "script/ElementScript.h"
#include "script/TextFile.h"
#include "storage/Png.h"

// [SECTION] Lifecycle

CFont2DGenerator::~CFont2DGenerator() {
	clean();
	free(bitmapPicture.data);
	if (library) FT_Done_FreeType(library);
}

void CFont2DGenerator::init() {
	// once: a second library would leave the first one's faces without an owner
	if (initFailed || library) return;
	if (FT_Init_FreeType(&library)) {
		library = nullptr;
		initFailed = 1;
	}
}

void CFont2DGenerator::clean() {
	if (face) FT_Done_Face(face);
	face = nullptr;
	free(resultBuffer);
	resultBuffer = nullptr;
}

int readbit(const unsigned char* data, int bit, int offset) {
	return (data[offset + bit / 8] >> (bit % 8)) & 1;
}

// [SECTION] Script

namespace {

// A colour as written (components 0 to 255, the fourth ignored) into three bytes: the whole parts are packed
// as r + 256 g + 65536 b and split again, so a component above 255 carries into the next one.
// A script's number past the range of an int (or not a number) would make the packing undefined: its whole part
// is taken within the range, and the packing wraps as the 32-bit sum it stands for.
uint32_t Whole(float f) {
	if (!(f == f)) return 0;
	if (f >= 2147483647.0f) return 2147483647u;
	if (f <= -2147483648.0f) return 0x80000000u;
	return static_cast<uint32_t>(static_cast<int32_t>(f));
}

void ApplyColour(const float* c, int32_t* out) {
	const uint32_t packed = Whole(c[0]) + 256u * Whole(c[1]) + 65536u * Whole(c[2]);
	out[0] = packed & 255;
	out[1] = (packed >> 8) & 255;
	out[2] = (packed >> 16) & 255;
}

void ApplyColours(const float* both, const float* up, const float* down, int32_t* top, int32_t* bottom) {
	if (both[0] >= 0) {
		ApplyColour(both, top);
		ApplyColour(both, bottom);
	}
	if (up[0] >= 0) ApplyColour(up, top);
	if (down[0] >= 0) ApplyColour(down, bottom);
}

void SplitColour(unsigned value, int32_t* out) {
	out[0] = value & 255;
	out[1] = (value >> 8) & 255;
	out[2] = (value >> 16) & 255;
}

} // namespace

void CFont2DGenerator::readScript(const char* path) {
	VirtualTextFile file;
	if (path) file.Open(path); // a file that cannot be read applies an empty script
	readScriptFile(&file);
}

void CFont2DGenerator::readScriptFile(VirtualTextFile* file) {
	float bodyColour[4] = {-1}, bodyTop[4] = {-1}, bodyBottom[4] = {-1};
	float lineColour[4] = {-1}, lineTop[4] = {-1}, lineBottom[4] = {-1};
	int textSize = 0, textBold = 0, shadowA = -1, shadowB = -1, force = 128, lineSize = 0;
	char* bitmapPath = nullptr;
	char* fontPath = nullptr;
	els table[] = {
	    {ELS_GROUP, "DATA", nullptr, nullptr, nullptr, nullptr, 0},
	    {ELS_SUBGROUP, "BODY", nullptr, nullptr, nullptr, nullptr, 1},
	    {ELS_COLOUR, "COLOR", nullptr, nullptr, nullptr, bodyColour, 0},
	    {ELS_COLOUR, "UP", nullptr, nullptr, nullptr, bodyTop, 0},
	    {ELS_COLOUR, "DOWN", nullptr, nullptr, nullptr, bodyBottom, 0},
	    {ELS_INT, "SIZE", nullptr, &textSize, nullptr, nullptr, 0},
	    {ELS_INT, "BOLD", nullptr, &textBold, nullptr, nullptr, 0},
	    {ELS_TEXT, "BITMAP", &bitmapPath, nullptr, nullptr, nullptr, 0},
	    {ELS_TEXT, "NAME", &fontPath, nullptr, nullptr, nullptr, 0},
	    {ELS_INT, "SHADOW_X", nullptr, &shadowA, nullptr, nullptr, 0},
	    {ELS_INT, "SHADOW_Y", nullptr, &shadowB, nullptr, nullptr, 0},
	    {ELS_INT, "SHADOW", nullptr, &shadowA, nullptr, nullptr, 0},
	    {ELS_INT, "FORCE", nullptr, &force, nullptr, nullptr, 0},
	    {ELS_SUBGROUP_END, "BODY", nullptr, nullptr, nullptr, nullptr, 0},
	    {ELS_SUBGROUP, "OUTLINE", nullptr, nullptr, nullptr, nullptr, 1},
	    {ELS_COLOUR, "COLOR", nullptr, nullptr, nullptr, lineColour, 0},
	    {ELS_COLOUR, "UP", nullptr, nullptr, nullptr, lineTop, 0},
	    {ELS_COLOUR, "DOWN", nullptr, nullptr, nullptr, lineBottom, 0},
	    {ELS_INT, "SIZE", nullptr, &lineSize, nullptr, nullptr, 0},
	    {ELS_SUBGROUP_END, "OUTLINE", nullptr, nullptr, nullptr, nullptr, 0},
	    {ELS_GROUP_END, "DATA", nullptr, nullptr, nullptr, nullptr, 0},
	    {ELS_END, "", nullptr, nullptr, nullptr, nullptr, 0},
	};
	ReadScriptFile(table, file);

	// the values go in this order whatever their order in the file
	ApplyColours(lineColour, lineTop, lineBottom, outlineUp, outlineDown);
	outlinePasses = lineSize;
	if (shadowA >= 0) {
		// "SHADOW_X" (or "SHADOW") is the downward offset, "SHADOW_Y" the rightward one; alone it gives both
		const unsigned packed = shadowB >= 0 ? (unsigned)shadowA * 65536u + (unsigned)shadowB : (unsigned)shadowA * 65537u;
		shadowX = (int32_t)(packed & 0xFFFF);
		shadowY = (int32_t)(packed >> 16);
		shadowOn = 1;
		shadowAlpha = force;
	}
	ApplyColours(bodyColour, bodyTop, bodyBottom, bodyUp, bodyDown);
	size = textSize;
	bold = textBold;
	if (bitmapPath) ReadBitmap(bitmapPath);
	load(fontPath);
	// the texts are not needed past this point; the next script read would drop them without freeing
	FreeScript();
}

// The body bitmap from a PNG file: only a picture the reader accepts replaces the gradient.
void CFont2DGenerator::ReadBitmap(const char* path) {
	free(bitmapPicture.data);
	bitmapPicture = IMAGE_DATAS{};
	bitmap = nullptr;
	tileWidth = tileHeight = 0;
	IMAGE_DATAS picture;
	if (!READ_PNG(path, &picture, 0)) {
		free(picture.data);
		if (LOGING) EngineLog("FONTS: [font sheet] body bitmap unreadable");
		return;
	}
	if (picture.isGray && !FontsGreyToRGBA(&picture)) return;
	bitmapPicture = picture;
	bitmap = picture.data;
	tileWidth = picture.width;
	tileHeight = picture.height;
}

// [SECTION] Settings

void CFont2DGenerator::setBitmap(const unsigned char* rgba, int w, int h) {
	bitmap = rgba && w > 0 && h > 0 ? rgba : nullptr;
	tileWidth = bitmap ? w : 0;
	tileHeight = bitmap ? h : 0;
}

void CFont2DGenerator::setParams(unsigned type, unsigned value) {
	switch (type) {
		case 1:
			SplitColour(value, bodyUp);
			SplitColour(value, bodyDown);
			break;
		case 2: size = (int32_t)value; break;
		case 3: SplitColour(value, bodyUp); break;
		case 4: SplitColour(value, bodyDown); break;
		case 5: outlinePasses = (int32_t)value; break;
		case 6:
			shadowX = (int32_t)(value & 0xFFFF);
			shadowY = (int32_t)(value >> 16);
			shadowOn = 1;
			break;
		case 7:
			// a 32-bit value cannot name a pixel buffer: setBitmap does that; 0 returns to the gradient
			if (value == 0) bitmap = nullptr;
			else if (LOGING) EngineLog("FONTS: [font sheet] setParams 7 ignored: use setBitmap");
			break;
		case 8:
			SplitColour(value, outlineUp);
			SplitColour(value, outlineDown);
			break;
		case 9: SplitColour(value, outlineUp); break;
		case 10: SplitColour(value, outlineDown); break;
		case 11: bold = (int32_t)value; break;
		case 12:
			tileWidth = (int32_t)(value & 0xFFFF);
			tileHeight = (int32_t)(value >> 16);
			break;
		case 13: shadowAlpha = (int32_t)value; break;
		default: break;
	}
}

// [SECTION] Font file

bool CFont2DGenerator::load(const char* path) {
	clean(); // the new face takes the place of the old one
	if (!library || !path) return false;
	if (FT_New_Face(library, path, 0, &face)) {
		face = nullptr;
		return false;
	}
	// width size x 128 in 1/64 point, height the same, 72 dpi: an em of twice size pixels
	if (FT_Set_Char_Size(face, (FT_F26Dot6)size * 128, 0, 0, 0)) {
		if (LOGING) EngineLog("FONTS: [font sheet] face cannot take the size");
		clean();
		return false;
	}
	yScale = (int32_t)face->size->metrics.y_scale;
	ascent = (int32_t)((FT_MulFix(face->bbox.yMax, yScale) + 63) & -64) / 64;
	descent = (int32_t)((FT_MulFix(face->bbox.yMin, yScale) + 63) & -64) / 64;
	// bold percent of the em in 1/64 pixel: 0.64000005 is one single-precision step above 0.64
	// (a script's bold past what an int holds is taken at the end of the range)
	const float strength = (float)face->size->metrics.y_ppem * 0.64000005f * (float)bold;
	boldStrength = strength >= 2147483647.0f    ? INT32_MAX
	               : strength <= -2147483648.0f ? INT32_MIN
	                                            : (int32_t)strength;
	return true;
}
