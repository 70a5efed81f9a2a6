#pragma once
// CRGBA: a colour of four floats, nominally 0 to 1, in the order the renderer hands to the graphics interface.

struct CRGBA {
	float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;

	// opaque: a = 1
	constexpr void Init(float nr, float ng, float nb) {
		r = nr;
		g = ng;
		b = nb;
		a = 1.0f;
	}
	constexpr void Init(float nr, float ng, float nb, float na) {
		r = nr;
		g = ng;
		b = nb;
		a = na;
	}
	constexpr bool operator==(const CRGBA& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
static_assert(sizeof(CRGBA) == 16, "CRGBA is stored in files and handed to shaders as four floats");
