#pragma once
// Fonte: a bitmap font cut from one picture that holds every glyph side by side on a single line, each glyph
// separated from the next by at least one empty column. Loading finds the glyphs by their empty columns, packs
// them into 512 x 512 RGBA pages uploaded as textures of the renderer, and keeps each glyph's place; drawing
// queues one textured 2D quad per glyph in the renderer's quad batch (window pixels, y downwards).
//
// The cutting and the packing are plain functions from pixels to a glyph table and a page layout, so they can
// be used (and checked) without a renderer. Main thread only, like the renderer the font draws through.

#include <cstdint>
#include <vector>

class C3DAPIBASE;

// [SECTION] Limits of the record
constexpr int FONTE_PAGE = 512;          // side of a page, in pixels
constexpr int FONTE_MAX_GLYPHS = 256;    // characters of a set (the glyph table)
constexpr int FONTE_MAX_PAGES_PNG = 16;  // pages of Load
constexpr int FONTE_MAX_PAGES_MEM = 64;  // pages of MemLoad and sMemLoad
constexpr int FONTE_DEFAULT_COUNT = 223; // the default set: the bytes 0x21 to 0xFF

struct FonteGlyph {
	int32_t srcX = 0;    // first column in the source picture
	int32_t width = 0;   // its number of columns
	int32_t pageX = 0;   // top-left pixel on its page
	int32_t pageY = 0;
	int32_t texture = 0; // renderer slot of its page
};
static_assert(sizeof(FonteGlyph) == 20);

// [SECTION] Cutting and packing
// How the loaders find glyphs (see FonteCut).
enum FonteRule {
	FONTE_RULE_FILE,   // Load: alpha mode when the picture has alpha, else the colour key; a split double quote
	FONTE_RULE_MEMORY, // MemLoad: alpha mode; split double quote (and index 168), index 128 may take no run
	FONTE_RULE_SIMPLE, // sMemLoad: alpha mode; index 160 always takes no run
};

// True when every pixel of column x has exactly the bytes r, g, b, a (true for h < 1).
bool TestColonneVide(int x, const char* data, int w, int h, int r, int g, int b, int a);
// True when every pixel of column x has alpha 0 (true for h < 1); the colour arguments are not read.
bool TestColonneVideAlpha(int x, const char* data, int w, int h, int r = 0, int g = 0, int b = 0, int a = 0);

// Number of runs (maximal sequences of non-empty columns) of the RGBA picture; key null tests alpha.
int FonteCountRuns(const unsigned char* rgba, int w, int h, const int* key);

// Cuts the glyphs of charset[0 .. count-1] from an RGBA picture of w x h: fills srcX and width of glyphs[] and
// returns the widest glyph. key is the colour key r, g, b, a for FONTE_RULE_FILE on a picture without alpha,
// null for alpha mode.
int FonteCut(const unsigned char* rgba, int w, int h, const unsigned char* charset, int count, FonteRule rule,
             const int* key, FonteGlyph* glyphs);

// One strip of glyphs copied from the source to a page: source columns srcX .. srcX + width - 1, all rows, to
// column 0 and row y of page `page`.
struct FonteStrip {
	int srcX, width, page, y;
};

// Packs the cut glyphs into strips on pages of 512 x 512: sets pageX, pageY and texture (first + page) of each
// glyph and appends the strips. Returns the number of pages, the trailing empty one included, or -1 when a
// glyph is 512 columns or wider, the height is above 512, or more than maxPages pages would be needed.
int FontePack(FonteGlyph* glyphs, int count, int height, int first, int maxPages, std::vector<FonteStrip>* strips);

// How pixels change on their way to the pages.
enum FonteCopy {
	FONTE_COPY_PLAIN,     // unchanged
	FONTE_COPY_KEY,       // pixels whose r, g, b equal the key's become (0, 0, 0, 0)
	FONTE_COPY_ALPHA2,    // alpha doubled, saturating at 255
};

// Copies the strips from the RGBA source of width w and height h into the pages (each 512 x 512 x 4 bytes).
void FonteCopyStrips(const unsigned char* rgba, int w, int h, const std::vector<FonteStrip>& strips, FonteCopy copy,
                     const int* key, unsigned char* const* pages);

// [SECTION] The font
class Fonte {
public:
	C3DAPIBASE* api = nullptr;
	unsigned char* pixels = nullptr; // RGBA source during a load only
	int32_t width = 0;               // source picture width
	int32_t height = 0;              // source picture height: the height of every glyph and quad
	int32_t firstTexture = 0;        // slot of page 0; page p uses firstTexture + p
	int32_t pageCount = 0;           // pages created by the last load; 0 = nothing to draw
	float espacement = 0.0f;         // extra advance after every glyph
	float espace = 0.0f;             // advance of a space (0x20)
	char* charset = nullptr;         // the font's own copy of its set (NUL-terminated), owned
	FonteGlyph glyphs[FONTE_MAX_GLYPHS];
	int32_t background[4] = {0, 0, 0, 255}; // colour key of Load on a picture without alpha
	float alpha = 1.0f;                     // alpha of every quad except the turned members'
	float ratio = 1.0f;                     // width divisor of the measures and the scaled members
	int32_t maxWidth = 0;                   // widest glyph of the last load
	int32_t charIndex[256] = {};            // glyph index per byte
	int32_t digitWidth = -1;                // cell of the fixed-width members; negative = not measured

	Fonte() = default;
	~Fonte();
	Fonte(const Fonte&) = delete;
	Fonte& operator=(const Fonte&) = delete;

	// [SECTION] Set-up and lifetime
	void SetAPI(C3DAPIBASE* renderer) { api = renderer; }
	void SetBackgroundColor(int r, int g, int b, int a);
	void SetEspace(float v) { espace = v; }
	void SetEspacement(float v) { espacement = v; }
	void SetAlpha(float v) { alpha = v; }
	// Each returns false, with the font empty, when the picture cannot be read or does not fit the record
	// (a set of more than 256, a glyph 512 columns or wider, more than 512 rows, too many pages) or a page
	// texture cannot be made. charset null means the default set; first becomes firstTexture.
	bool Load(const char* png, const char* charset, int first);
	// data: w x h RGBA, rows from the top, malloc'd; the font takes it and frees it, also on failure.
	bool MemLoad(char* data, int w, int h, const char* charset, int first);
	bool sMemLoad(char* data, int w, int h, const char* charset, int first);
	int RechercheCarac(char c) const { return charIndex[(unsigned char)c]; }
	// Releases the page textures; the font is empty afterwards.
	void Free();

	// [SECTION] Glyph members: each returns the glyph's width (0 and nothing drawn before a load)
	float AffCaractere(float x, float y, char c, float r, float g, float b);
	float AffCaractere1(float x, float y, char c, float s, float r, float g, float b);
	float AffCaractere1a(float x, float y, char c, float s, float r, float g, float b);
	float AffCaractere2(float x, float y, int start, int limit, char c, float r, float g, float b);
	float AffCaractereW(float x, float y, char c, float r, float g, float b);
	float AffCaractereW2(float x, float y, char c, float s, float r, float g, float b);
	float AffCaractereYY(float x, float y, char c, float r, float g, float b);
	float AffCaractereYY2(float x, float y, char c, float s, float r, float g, float b);

	// [SECTION] String members
	void AffString(float x, float y, const char* str, float r, float g, float b);
	void AffString2(float x, float y, const char* str, float s, float r, float g, float b);
	void AffStringW(float x, float y, const char* str, float r, float g, float b);
	void AffStringW2(float x, float y, const char* str, float s, float r, float g, float b);
	void AffStringYY(float x, float y, const char* str, float r, float g, float b);
	void AffStringYY2(float x, float y, const char* str, float s, float r, float g, float b);
	void AffString_c(float x, float y, const char* str, float r, float g, float b);
	void AffString_c2(float x, float y, const char* str, float s, float r, float g, float b);
	void AffString_portion(float x, float y, float frac, const char* str, float r, float g, float b);
	void AffString_c_portion(float x, float y, float frac, const char* str, float r, float g, float b);

	// [SECTION] Measures
	float LenString(const char* str) const;
	float LenStrings(const char* str, float s) const;
	float LenStringW(const char* str);

private:
	bool Build(unsigned char* rgba, int w, int h, const char* set, int first, FonteRule rule, const int* key,
	           FonteCopy copy, int maxPages);
	void Empty();
	const FonteGlyph& Glyph(char c) const { return glyphs[charIndex[(unsigned char)c]]; }
	bool CanDraw() const { return api && pageCount > 0; }
	float HalfX() const;
	float HalfY() const;
	void QuadOf(const FonteGlyph& g, float x, float y, float w, float h, int drawnWidth, float r, float gr, float b,
	            float a);
	void TurnedQuad(const FonteGlyph& g, float x, float y, float s, float r, float gr, float b);
};
