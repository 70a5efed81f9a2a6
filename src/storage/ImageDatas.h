#pragma once
// The decoded picture shared by every image codec of the engine.

// Rows run from the top down with no padding. Four bytes R, G, B, A per pixel,
// or one grey byte per pixel when isGray is 1. data is allocated with malloc by
// the reader that fills the record and released with free by whoever ends up
// holding it; readers overwrite a record without releasing what it held.
struct IMAGE_DATAS {
	unsigned char* data = nullptr;
	int width = 0;
	int height = 0;
	int hasAlpha = 0; // 1 when the source carried an alpha channel of its own
	int isGray = 0;   // 1 when data holds width x height grey bytes
};

// Alpha modes for pictures without an alpha channel of their own, shared by the
// PNG and JPEG 2000 readers (each reader's header tells its own values).
enum {
	ALPHA_OPAQUE = 0,
	ALPHA_NEAR_BLACK = 1,
	ALPHA_BRIGHTNESS = 2,
	ALPHA_128 = 3,
	ALPHA_70 = 4,
	ALPHA_150 = 5,
	ALPHA_OPACITY = 6,
	ALPHA_COLOUR_KEY = 7,
};
