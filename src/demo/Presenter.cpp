// The picture presenter's loading, tiles and frames.
#include "demo/Presenter.h"

#include "demo/Demo.h"
#include "demo/Pictures.h"

#include "platform/Platform.h"
#include "render/3DAPIBase.h"
#include "storage/ImageDatas.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

int INIT_GP = 0;
// Set to 1 by PRESENT_Do only on a call that finds a kind 4 picture holding for a skip; every
// other call leaves it 0.
unsigned char TestingSkip = 0;
unsigned char EnableTestSkip = 1;

// Enough 256-pixel tiles to cover the width: 800 needs four, the last partly used. The outputs are
// filled even when the result is false.
bool PresenterGrid(int width, int* columns, int* rows) {
	switch (width) {
		case 640: *columns = 3, *rows = 2; return true;
		case 800:
		case 1024: *columns = 4, *rows = 3; return true;
		case 1280: *columns = 5, *rows = 4; return true;
		default: *columns = 3, *rows = 2; return false;
	}
}

// Bilinear scaling of four-byte pixels, truncating after the horizontal and again after the
// vertical blend. A row 0, 100 widened from 2 to 4 pixels has positions 0, 0.5, 1 and 1.5 and
// gives 0, 50, 100, 100.
void PresenterResample(const unsigned char* source, int sw, int sh, unsigned char* out, int dw, int dh) {
	const float stepX = (float)sw / (float)dw;
	for (int h = 0; h < dh; h++) {
		const float y = (float)h * (float)sh / (float)dh;
		// Both neighbours are clamped to the last row, so the blend never reads past the source.
		const int y0 = std::min((int)y, sh - 1), y1 = std::min(y0 + 1, sh - 1);
		const float fy = y - (float)(int)y;
		const bool lastRow = y0 == sh - 1;
		float x = 0.0f;
		for (int i = 0; i < dw; i++, x += stepX) {
			const int x0 = std::min((int)x, sw - 1), x1 = std::min(x0 + 1, sw - 1);
			const float fx = x - (float)(int)x;
			const bool lastColumn = i == dw - 1;
			const unsigned char* a = source + ((size_t)y0 * sw + x0) * 4;
			const unsigned char* b = source + ((size_t)y0 * sw + x1) * 4;
			const unsigned char* c = source + ((size_t)y1 * sw + x0) * 4;
			const unsigned char* d = source + ((size_t)y1 * sw + x1) * 4;
			unsigned char* o = out + ((size_t)h * dw + i) * 4;
			for (int k = 0; k < 4; k++) {
				int top = a[k], bottom = c[k];
				if (!lastColumn) {
					top = (int)((float)a[k] * (1.0f - fx) + (float)b[k] * fx);
					bottom = (int)((float)c[k] * (1.0f - fx) + (float)d[k] * fx);
				}
				o[k] = (unsigned char)(lastRow ? top : (int)((float)top * (1.0f - fy) + (float)bottom * fy));
			}
		}
	}
}

namespace {

C3DAPI* Api(C3DAPI* r) {
	return r ? r : &Render;
}

// Tile ids step by 5 per row, the widest grid, so they never collide: column 2 of row 1 is base +
// 7. Upload and drawing use the same formula.
void FreeTiles(C3DAPI* r, int base) {
	int columns, rows;
	if (!PresenterGrid(r->ScreenWidth, &columns, &rows)) return;
	for (int b = 0; b < rows; b++)
		for (int a = 0; a < columns; a++) r->FreeTexture(base + a + 5 * b);
}

} // namespace

// Any pixels the record already holds are freed during loading, so the pointer must be null or a
// heap block beforehand.
void GESTION_PRESENTATION::PRESENT_Begin(PRESENT* record, int kind, float speed, char* name, int mode) {
	INIT_GP = 1;
	record->skip = 0;
	record->kind = (unsigned char)kind;
	record->speed = speed;
	// Kind 2 starts just before the fade-out, which begins at 2; the others start from nothing.
	record->p = kind == 2 ? 1.9f : 0.0f;
	record->load = (unsigned char)mode;
	record->uploaded = 0;
	PRESENT_Charger(record, name);
}

void GESTION_PRESENTATION::PRESENT_Charger(PRESENT* record, char* name) {
	C3DAPI* r = Api(renderer);
	const int W = r->ScreenWidth, H = r->ScreenHeight;
	free(record->pixels);
	// Zeroed: a picture that is not read, or cannot be, shows black instead of whatever the memory held.
	record->pixels = (unsigned char*)calloc((size_t)W * H, 4);
	// A non-zero mode reads no file and keeps the zeroed buffer.
	if (!record->pixels || record->load != 0) return;
	IMAGE_DATAS picture;
	READ_IMG(name, &picture, 0);
	// The picture is resampled from its own size: reading every picture as 1,024 x 768 would read past a smaller.
	if (picture.data && picture.width > 0 && picture.height > 0 && !picture.isGray)
		PresenterResample(picture.data, picture.width, picture.height, record->pixels, W, H);
	free(picture.data);
}

void GESTION_PRESENTATION::PRESENT_Portion256x256(int, int a, int b, char* pixels, int width, int height) {
	C3DAPI* r = Api(renderer);
	unsigned char* tile = (unsigned char*)malloc(256 * 256 * 4);
	if (!tile) return;
	// Opaque black first, since edge tiles are only partly filled: at width 800, column 3 starts
	// at 768 and receives 32 pixels per row.
	for (int i = 0; i < 256 * 256; i++) {
		tile[i * 4 + 0] = tile[i * 4 + 1] = tile[i * 4 + 2] = 0;
		tile[i * 4 + 3] = 255;
	}
	const int x0 = 256 * a, y0 = 256 * b;
	const int w = std::min(256, width - x0), h = std::min(256, height - y0);
	if (pixels && w > 0 && h > 0)
		for (int y = 0; y < h; y++)
			memcpy(tile + (size_t)y * 256 * 4, pixels + ((size_t)(y0 + y) * width + x0) * 4, (size_t)w * 4);
	r->SetParams(7, 16);
	r->SetParams(7, 8);
	r->CreateTexture(textureBase + a + 5 * b, 256, (const char*)tile, 256, 1);
	r->SetParams(7, 9);
	r->SetParams(7, 15);
	free(tile);
}

// Draws one frame at the current p, then advances p by speed per call, so the pace follows the
// frame rate. True means the presentation has ended and its tiles are released; the pixels stay
// until PRESENT_End.
bool GESTION_PRESENTATION::PRESENT_Do(PRESENT* record) {
	C3DAPI* r = Api(renderer);
	const int W = r->ScreenWidth, H = r->ScreenHeight;
	int columns, rows;
	const bool supported = PresenterGrid(W, &columns, &rows);
	// Either flag being clear forces an upload, so a record shown again after Clean gets its tiles
	// back.
	if (!record->uploaded || !tilesLoaded) {
		tilesLoaded = true;
		if (supported)
			for (int b = 0; b < rows; b++)
				for (int a = 0; a < columns; a++) PRESENT_Portion256x256(0, a, b, (char*)record->pixels, W, H);
		record->uploaded = 1;
	}
	Sleep(5);
	const float p = record->p;
	// Rises over p 0 to 1, holds to 2 and falls to zero at 3; p 0.5 and 2.5 both give 0.5.
	const float u = p > 2.0f ? 3.0f - p : std::min(1.0f, p);
	float alpha;
	// Opacity climbs until p 1.5. After a skip it falls again from there, meeting the climb at
	// full value: at p 2.25 it is 0.5, times u 0.75, or 0.375 of opacity.
	if (p <= 1.5f || record->skip != 1)
		alpha = opacity * (p < 1.5f ? p * 2.0f / 3.0f : 1.0f);
	else
		alpha = (2.0f - p * 2.0f / 3.0f) * opacity;
	alpha *= u;
	r->SetParams(6, 1);
	r->SetParams(13, 1);
	for (int b = 0; b < rows; b++)
		for (int a = 0; a < columns; a++) {
			r->SetTexture(textureBase + a + 5 * b);
			r->Quad(256.0f * a, 256.0f * b, 256.0f, 256.0f, 0.0f, 0.0f, 1.0f, 1.0f, u, u, u, alpha);
		}
	r->SetParams(13, 0);
	r->SetParams(6, 0);

	TestingSkip = 0;
	if (record->kind == 4) {
		// Kind 4 advances until p passes 1.5, then stays there until skip is set. The call that
		// sees the click or key still returns false; the next one moves on.
		if (record->p <= 1.5f || record->skip) {
			record->p += record->speed;
		} else {
			if (EnableTestSkip) {
				if (Bouton[0] == 1) {
					record->skip = 1;
					// Consumes the press so that it cannot match this test again.
					Bouton[0] = -1;
				}
				if (TabKeys[13] == 1) {
					TabKeys[13] = 0;
					record->skip = 1;
				}
			}
			TestingSkip = 1;
			return false;
		}
	} else if (record->kind == 1) {
		record->p += record->speed;
		// Kind 1 ends once p exceeds 1.1, with no fade-out: a speed of 0.25 finishes on the fifth
		// call.
		if (record->p <= 1.1f) return false;
	} else {
		record->p += record->speed;
		if (TabKeys[27]) {
			TabKeys[27] = 0;
			// Jumps to the mirrored point of the fade-out so that u does not leap: p 0.4 becomes
			// 2.6, where u is again 0.4.
			record->p = 3.0f - std::min(record->p, 1.0f);
		}
		if (record->p >= 1.0f && record->p < 2.0f) Sleep(5);
	}
	if (record->kind != 1) {
		if (record->p < 3.0f) return false;
		record->p = 3.0f;
	}
	// Clearing both flags makes a later call on this record upload afresh instead of drawing freed
	// textures.
	record->uploaded = 0;
	tilesLoaded = false;
	if (supported) FreeTiles(r, textureBase);
	return true;
}

void GESTION_PRESENTATION::PRESENT_End(PRESENT* record) {
	free(record->pixels);
	// Null lets a second call, or a new PRESENT_Begin, free the pointer harmlessly.
	record->pixels = nullptr;
}

// Releases the tiles of a presentation abandoned midway; after a normal end the flag is already
// clear. The grid is worked out again from the screen width, which must still be the one used for
// the upload.
void GESTION_PRESENTATION::Clean() {
	if (!tilesLoaded) return;
	tilesLoaded = false;
	FreeTiles(Api(renderer), textureBase);
}
