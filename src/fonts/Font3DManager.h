#pragma once
// CFont3DManager: extruded 3D text from an outline font. One mesh per character is built on first need (the
// glyph outline from FreeType, curves cut into segments, contours sorted into outlines and holes, front and back
// caps triangulated, the contours swept into side walls, straight or bevelled) and turned into vertex buffers on
// first draw; strings draw glyph by glyph or merge into one centred mesh with its own buffers and an edge buffer.
//
// Frame of a glyph: X along the line of text, the glyph's up is -Z, the extrusion along Y (front cap at
// +depth, back cap at -depth); 1.0 is one em (128 pixels at the face's 128 pixels per em). Off-curve points count
// as quadratic ones: TrueType outlines.
//
// Rendering thread only: the manager creates and draws GL resources, and a glyph build rewrites the shared
// tolerances SMALLF2 and SMALLF3 for its duration.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>

#include "base/Color.h"
#include "base/Matrix.h"
#include "base/Vector.h"

class C3DAPIBASE;
class CObject3D;
class CVertexBuffer;
class CFigure;
struct CVertex;

// [SECTION] Outline helpers
// Bounding box of one contour in the glyph plane (x = X, y = Z).
struct FONT3D_BOX {
	float xMin, yMin, xMax, yMax;
};

// True when inner lies strictly inside outer widened by 1.1 on each side.
bool FONT3D_BOX_Inclusion(const FONT3D_BOX& outer, const FONT3D_BOX& inner);
bool FONT3D_BOX_Inclusion_basic(const FONT3D_BOX& inner, const FONT3D_BOX& outer);

// Appends the quadratic curve from start (control, end) as points[*count] on: its start, then, when steps > 1,
// the points at t = k / steps for k = 1, 2, ... below steps; never the end. The indices go to outline.
// points needs room for 1 + ceil(steps) more.
void Bezier3(CVector2 start, CVector2 control, CVector2 end, float steps, CFigure* outline, CVertex* points,
             int* count);

// The outline points a glyph may hold after its curves are cut: any curveSteps is taken, and a glyph whose
// walk would append more points than this is refused (no mesh, the font's metrics kept), before anything is
// allocated for it.
constexpr int FONT3D_MAX_POINTS = 20000;

// The point of a bevel ring at cur, between the edges prev -> cur and cur -> next: `half` away from both edges'
// lines, on the side (d.z, -d.x) of each edge's direction d (the mitre, half / cos of half the turning angle
// long). Where the outline doubles back on itself the mitre has no end: the point is pushed `half` across the
// edge that ends at cur instead, half away from both edges' common line. A zero-length edge leaves the other
// one to decide; two of them leave cur.
CVector FONT3D_BevelPoint(const CVector& prev, const CVector& cur, const CVector& next, float half);

// The string mesh's capacities.
constexpr int FONT3D_STRING_VERTICES = 150000;
constexpr int FONT3D_STRING_FACES = 50000;

// Scale at which outlines are triangulated; 1.0, changed by nothing.
extern float SCALE_FONT;

// [SECTION] The manager
class CFont3DManager {
public:
	struct GlyphBuffers {
		CVertexBuffer* plain = nullptr;    // faces without an environment texture
		CVertexBuffer* textured = nullptr; // faces with one; null when the mesh has none
	};

	C3DAPIBASE* api = nullptr;
	CObject3D* glyphs[256] = {}; // null = not built
	GlyphBuffers glyphBuffers[256];
	float advance[256] = {}; // em units
	float bearing[256] = {}; // whole pixels at 128 pixels per em
	FT_Face face = nullptr;
	FT_Library library = nullptr;
	uint8_t initFailed = 0;
	int32_t ascender = 0;          // whole pixels at 128 pixels per em, rounded up
	float depth = 0.0f;            // half thickness
	float sideTextureScale = 0.0f; // u range once around a contour
	float bevelWidth = 0.0f;       // half of it is the mitred push; a quarter is added to the advance
	CRGBA slotColour[5];
	int32_t slotTexture[5] = {};
	int32_t slotEnvironmentTexture[5] = {-1, -1, -1, -1, -1};
	int32_t useNormals = 0; // 1: plain glyph buffers carry normals instead of colours
	int32_t bevelled = 0;
	float bevelRingHeight = 0.0f;
	float curveSteps = 0.0f;
	uint8_t buildDrawBuffers = 0; // genString also builds the string's drawing buffers
	CVertexBuffer* stringEffect = nullptr;
	CVertexBuffer* edgeEffect = nullptr;
	CVertexBuffer* glyphEffect = nullptr;
	CObject3D* stringMesh = nullptr;
	CVertexBuffer* stringBuffer = nullptr;
	CVertexBuffer* stringTexturedBuffer = nullptr;
	CVertexBuffer* stringEdges = nullptr;

	// Zero-filled settings: depth, bevel, scales and curveSteps 0, buildDrawBuffers clear, slots at their defaults.
	CFont3DManager();
	// Releases the caches, the string members, the effect holders, the face and the library.
	~CFont3DManager();
	CFont3DManager(const CFont3DManager&) = delete;
	CFont3DManager& operator=(const CFont3DManager&) = delete;

	// [SECTION] Lifecycle and settings
	void init(int unused);
	void set(C3DAPIBASE* renderer) { api = renderer; }
	// False when FreeType cannot open the file or size the face; the manager then has no face. Glyphs built
	// from an earlier face stay until clean.
	bool load(const char* path);
	// Empties the glyph and string caches and resets the slots; the face, settings and effects stay.
	void clean();
	void setParams(unsigned code, unsigned value, unsigned argument);
	void setParams(unsigned code, unsigned value) { setParams(code, value, 0); }

	// [SECTION] Glyphs (Font3DManager_glyph.cpp)
	// Builds ch's mesh into glyphs[ch] and sets advance[ch] and bearing[ch]; bit 2 of flags: bevelled sides.
	void genChar(char ch, float steps, int flags);
	// The cached mesh, built when absent; null for the space and characters without an outline.
	CObject3D* getChar(char ch);
	void genVBChar(char ch);
	float getHorizontalAdvanceChar(char ch) const { return advance[(unsigned char)ch]; }
	float getVerticalOffsetChar(char ch) const { return ascender * (1.0f / 128.0f) - bearing[(unsigned char)ch]; }

	// [SECTION] Drawing (Font3DManager_draw.cpp)
	void drawChar(char ch, CMatrix world);
	void drawString(const char* text, CMatrix world);
	void drawString_c(const char* text, CMatrix world);
	// Merges the text into stringMesh (centred), with its buffers when buildDrawBuffers is set and its edge
	// buffer. False when the text did not fit the capacities: whole glyphs only, up to the first that did not.
	bool genString(const char* text);
	// The merged, centred mesh of genString (the caller's, ended with DeleteMesh); *whole false when glyphs
	// were left out at the capacities.
	CObject3D* genStringMesh(const char* text, bool* whole);
	void drawPrecalc();
	// The edge buffer with its matrices set; null before any genString.
	CVertexBuffer* getEdgesPrecalc();

	// The effect texts of the textured buffers and of the edge buffer.
	static const char* const ENVIRONMENT_EFFECT;
	static const char* const EDGE_EFFECT;

private:
	void ResetSlots();
	void MeasureSpace(unsigned char c);
	void DrawLoaded(unsigned char ch);
	float Measure(const unsigned char* text);
	void ReleaseString();
	CVertexBuffer* NewEffect(const char* text);
	void DrawTextured(CVertexBuffer* vb);
};
