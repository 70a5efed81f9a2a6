#pragma once
// CSoftwareRenderer: triangles drawn on the processor into memory surfaces of (value, depth) pixels,
// without OpenGL. The scene bakes its plants' shadow maps with it: leaf triangles drawn with their
// coverage texture darken a grey-level density map.
// Any thread may own a renderer; one renderer is used by one thread at a time.

#include <cstdint>

#include "base/Vector.h"

class CSoftwareRenderer {
public:
	struct Pixel {
		int32_t value;
		float depth;
	};
	// Each surface keeps the size it was made with: a later SetScreen must not make reads and
	// writes reach past an older, smaller surface.
	struct Surface {
		Pixel* pixels = nullptr;
		int32_t width = 0;
		int32_t height = 0;
	};
	static constexpr int SURFACES = 16;

	// Flags of the interpolating span.
	static constexpr int SPAN_TEXTURE = 1;   // interpolate texture coordinates
	static constexpr int SPAN_COLOUR = 8;    // interpolate colour0 to colour1 and write it
	static constexpr int SPAN_DEPTH = 16;    // interpolate the depth
	static constexpr int SPAN_COVERAGE = 32; // move the stored colour toward white by the texel's coverage

	Surface surfaces[SURFACES];
	Surface* current = nullptr;
	int32_t width = 0;
	int32_t height = 0;
	int32_t zMode = 0; // 0 smaller passes, 1 larger passes, 2 always, anything else never
	float zNear = 0.001f;
	float zFar = 10000.0f;
	const unsigned char* coverage = nullptr; // the user's texture, one byte a texel, row by row
	int32_t coverageWidth = 0;
	int32_t coverageHeight = 0;

	CSoftwareRenderer() = default;
	CSoftwareRenderer(const CSoftwareRenderer&) = delete;
	CSoftwareRenderer& operator=(const CSoftwareRenderer&) = delete;
	~CSoftwareRenderer() { Free(); }

	void SetScreen(int w, int h);
	// The index of a new width x height surface, or -1 when all are taken or the size is unusable.
	int AddSurface();
	// False, and the current surface unchanged, for an index outside the table or a free entry.
	bool SetRenderTarget(int i);
	void SetParams(int code, int value);
	void Clear(int value, float depth);
	int GetValue(int x, int y) const;
	float GetZ(int x, int y) const;
	void SetValue(int x, int y, int value);
	void Free();

	void Fill(int y, int x0, int x1, int value, float z);
	void Fill(int y, int x0, int x1, int colour0, int colour1, float z0, float z1, float w0, float w1, CVector2 t0,
			  CVector2 t1, CVector2, CVector2, CVector2, CVector2, int flags);
	void Flat(CVector2 a, CVector2 b, CVector2 c, int value, float z);
	void PrimitiveFlatZ(CVector a, CVector b, CVector c, int value);
	void PrimitiveFlatMapping(CVector a, CVector b, CVector c, CVector2 ta, CVector2 tb, CVector2 tc, int value);

private:
	bool passes(float incoming, float stored) const;
	float depthWeight(float z) const;
	float depthWeightApprox(float z) const;
	int areaWidth() const;
	int areaHeight() const;
	Pixel* at(int x, int y) const;
};
