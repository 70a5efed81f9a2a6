#pragma once
// The picture presenter: one full-screen picture at a time, cut into tiles of 256 x 256 pixels, faded in, held and
// faded out by one PRESENT_Do call per frame between the renderer's BEGIN and END. Each picture is a PRESENT record
// that the caller owns. Globals: INIT_GP, TestingSkip, EnableTestSkip. Main thread only.
class C3DAPI;

extern int INIT_GP;                  // 1 once a presentation has begun
extern unsigned char TestingSkip;    // 1 while a picture of kind 4 waits to be skipped
extern unsigned char EnableTestSkip; // 1: the left button or Return skips a picture of kind 4

struct PRESENT {
	unsigned char* pixels = nullptr; // the picture at screen size, W x H RGBA; owned, freed by PRESENT_End
	float p = 0.0f;                  // progress: 0 to 1 fade in, 1 to 2 hold, 2 to 3 fade out
	float speed = 0.0f;              // added to p at each call
	unsigned char load = 0;          // 0 read the named picture; any other value: a black picture, nothing read
	unsigned char kind = 0;          // 1 fade in only; 4 hold until skipped; else fade in, hold, fade out
	unsigned char skip = 0;          // set when a picture of kind 4 is skipped
	int uploaded = 0;                // true once this record's tiles are textures
};

class GESTION_PRESENTATION {
public:
	C3DAPI* renderer = nullptr;
	int textureBase = 0;
	bool tilesLoaded = false;
	float opacity = 1.0f; // the largest alpha of the tiles

	void SetAPI(C3DAPI* api) { renderer = api; }
	void SetTextureBase(int base) { textureBase = base; }
	void PRESENT_Begin(PRESENT* record, int kind, float speed, char* name, int mode);
	// Allocates the record's picture at screen size and, with load mode 0, reads name and resamples it into it.
	void PRESENT_Charger(PRESENT* record, char* name);
	// Uploads tile (a, b) of a width x height RGBA picture; what lies past the picture is opaque black.
	void PRESENT_Portion256x256(int unused, int a, int b, char* pixels, int width, int height);
	// One frame; true once the picture has finished and its tiles are freed.
	bool PRESENT_Do(PRESENT* record);
	void PRESENT_End(PRESENT* record);
	void Clean();
};

// The tile grid of a screen width: 640 gives 3 x 2, 800 and 1024 4 x 3, 1280 5 x 4; false for any other width.
bool PresenterGrid(int width, int* columns, int* rows);
// Resamples a source picture of sw x sh RGBA pixels into dw x dh (the presenter's bilinear rule, each blend
// truncated; the last destination column blends only vertically, the last source row only horizontally).
void PresenterResample(const unsigned char* source, int sw, int sh, unsigned char* out, int dw, int dh);
