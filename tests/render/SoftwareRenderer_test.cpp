// The software rasteriser: random triangles against plain geometry, a mesh of triangles without gaps, the
// winding and row rules on small cases, its depth modes, coverage blending and the bounds of its surface table.
#include "render/SoftwareRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int W = 64, H = 48;

struct Fixture {
	CSoftwareRenderer r;
	Fixture(int mode = 2) {
		r.SetScreen(W, H);
		int s = r.AddSurface();
		EXPECT_TRUE(r.SetRenderTarget(s));
		r.SetParams(1, mode);
		r.Clear(0, 1000.0f);
	}
};

CVector2 V2(float x, float y) {
	return CVector2{x, y};
}

// Distance from point (x, y) to the triangle with corners xs, ys (0 inside), and how deep inside it lies (the
// distance to the nearest edge line; negative outside). Plain geometry, in double.
struct Placement {
	double outside, depth;
};
Placement Place(const double xs[3], const double ys[3], double x, double y) {
	const double area = (xs[1] - xs[0]) * (ys[2] - ys[0]) - (ys[1] - ys[0]) * (xs[2] - xs[0]);
	double outside = 1e30, depth = 1e30;
	bool inside = true;
	for (int i = 0; i < 3; i++) {
		const int j = (i + 1) % 3;
		const double ex = xs[j] - xs[i], ey = ys[j] - ys[i], len = std::sqrt(ex * ex + ey * ey);
		const double side = (ex * (y - ys[i]) - ey * (x - xs[i])) * (area > 0 ? 1 : -1);
		if (side < 0) inside = false;
		depth = std::min(depth, len > 0 ? side / len : 0.0);
		const double t = len > 0 ? std::clamp(((x - xs[i]) * ex + (y - ys[i]) * ey) / (len * len), 0.0, 1.0) : 0.0;
		outside = std::min(outside, std::hypot(x - xs[i] - t * ex, y - ys[i] - t * ey));
	}
	return {inside ? 0.0 : outside, inside ? depth : -outside};
}

std::vector<int> Values(const CSoftwareRenderer& r) {
	std::vector<int> v;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) v.push_back(r.GetValue(x, y));
	return v;
}

TEST(SoftwareRenderer, RandomTrianglesCoverTheirAreaAndNothingFarFromIt) {
	// Corners are truncated to whole pixels and a row is sampled at its top: a pixel whose sample point lies
	// well inside the truncated triangle is covered, one far from it is not, whatever the triangle's shape.
	Fixture f;
	std::mt19937 rng(1234);
	std::uniform_real_distribution<float> X(-20.0f, W + 20.0f), Y(-20.0f, H + 20.0f);
	std::vector<unsigned char> full(4, 255);
	f.r.coverage = full.data();
	f.r.coverageWidth = f.r.coverageHeight = 2;
	int drawn = 0, front = 0;
	for (int t = 0; t < 3000; t++) {
		float xs[3], ys[3];
		for (int i = 0; i < 3; i++) xs[i] = X(rng), ys[i] = Y(rng);
		double tx[3], ty[3];
		for (int i = 0; i < 3; i++) tx[i] = std::trunc(xs[i]), ty[i] = std::trunc(ys[i]);
		const double area = (tx[1] - tx[0]) * (ty[2] - ty[0]) - (ty[1] - ty[0]) * (tx[2] - tx[0]);
		f.r.Clear(0, 1000.0f);
		f.r.Flat(V2(xs[0], ys[0]), V2(xs[1], ys[1]), V2(xs[2], ys[2]), 0xFFFFFF, 5.0f);
		const std::vector<int> flat = Values(f.r);
		front += area > 0;
		for (int y = 0; y < H; y++)
			for (int x = 0; x < W; x++) {
				const bool covered = flat[size_t(y * W + x)] != 0;
				if (area < 0) {
					ASSERT_FALSE(covered) << "a triangle facing away draws nothing " << t;
					continue;
				}
				const Placement p = Place(tx, ty, x + 0.5, y);
				if (covered) {
					ASSERT_LE(p.outside, 1.5) << "pixel " << x << "," << y << " of triangle " << t;
				}
				if (p.depth >= 1.5) {
					ASSERT_TRUE(covered) << "pixel " << x << "," << y << " of triangle " << t;
				}
				drawn += covered;
			}
		// the three triangle kinds share the set-up: each covers exactly the pixels of the flat one
		if (t % 6 == 0) {
			f.r.Clear(0, 1000.0f);
			f.r.PrimitiveFlatZ(CVector{xs[0], ys[0], 2}, CVector{xs[1], ys[1], 30}, CVector{xs[2], ys[2], 9}, 0xFFFFFF);
			ASSERT_EQ(Values(f.r), flat) << "depth-interpolated triangle " << t;
			f.r.Clear(0, 1000.0f);
			f.r.PrimitiveFlatMapping(CVector{xs[0], ys[0], 2}, CVector{xs[1], ys[1], 30}, CVector{xs[2], ys[2], 9},
			                         V2(0, 0), V2(3, -1), V2(-2, 5), 7);
			std::vector<int> mapped = Values(f.r);
			for (int& v : mapped) v = v ? 0xFFFFFF : 0;
			ASSERT_EQ(mapped, flat) << "textured triangle " << t;
		}
	}
	EXPECT_GT(front, 1000);
	EXPECT_GT(drawn, 100000); // the set is not made of empty triangles
}

TEST(SoftwareRenderer, TrianglesOfAMeshLeaveNoGap) {
	// A jittered grid over more than the screen, each cell cut into two triangles wound to face the viewer: every
	// pixel is covered once, or twice next to an edge the two sides share; never left out.
	Fixture f;
	std::mt19937 rng(99);
	std::uniform_int_distribution<int> jitter(-2, 2);
	const int cell = 8, nx = W / cell + 3, ny = H / cell + 3;
	std::vector<float> gx(size_t(nx * ny)), gy(size_t(nx * ny));
	for (int j = 0; j < ny; j++)
		for (int i = 0; i < nx; i++) {
			gx[size_t(j * nx + i)] = float((i - 1) * cell + jitter(rng));
			gy[size_t(j * nx + i)] = float((j - 1) * cell + jitter(rng));
		}
	std::vector<int> count(size_t(W * H), 0);
	auto draw = [&](int a, int b, int c) {
		float x[3] = {gx[size_t(a)], gx[size_t(b)], gx[size_t(c)]}, y[3] = {gy[size_t(a)], gy[size_t(b)], gy[size_t(c)]};
		if ((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]) < 0) std::swap(x[1], x[2]), std::swap(y[1], y[2]);
		f.r.Clear(0, 1000.0f);
		f.r.Flat(V2(x[0], y[0]), V2(x[1], y[1]), V2(x[2], y[2]), 1, 5.0f);
		const std::vector<int> v = Values(f.r);
		for (size_t k = 0; k < v.size(); k++) count[k] += v[k] != 0;
	};
	for (int j = 0; j + 1 < ny; j++)
		for (int i = 0; i + 1 < nx; i++) {
			const int a = j * nx + i, b = a + 1, c = a + nx, d = c + 1;
			if ((i + j) % 2) {
				draw(a, b, d);
				draw(a, d, c);
			} else {
				draw(a, b, c);
				draw(b, d, c);
			}
		}
	int twice = 0;
	for (int y = 0; y < H; y++)
		for (int x = 0; x < W; x++) {
			const int n = count[size_t(y * W + x)];
			ASSERT_GE(n, 1) << "gap at " << x << "," << y;
			ASSERT_LE(n, 2) << "pixel " << x << "," << y;
			twice += n == 2;
		}
	EXPECT_LT(twice, W * H / 4); // overlaps stay along the edges
}

TEST(SoftwareRenderer, WindingAndRowRules) {
	Fixture f;
	f.r.Flat(V2(0, 0), V2(10, 0), V2(0, 10), 1, 5.0f);
	EXPECT_EQ(f.r.GetValue(0, 0), 1);
	f.r.Clear(0, 1000.0f);
	f.r.Flat(V2(0, 0), V2(0, 10), V2(10, 0), 1, 5.0f);
	for (int v : Values(f.r)) ASSERT_EQ(v, 0) << "a triangle facing away draws nothing";

	f.r.Clear(0, 1000.0f);
	f.r.Flat(V2(0, 0), V2(4, 0), V2(0, 4), 1, 5.0f);
	const int widths[] = {4, 3, 2, 1, 0};
	for (int y = 0; y < 5; y++)
		for (int x = 0; x < 6; x++) EXPECT_EQ(f.r.GetValue(x, y), x < widths[y] ? 1 : 0) << x << "," << y;

	f.r.Clear(0, 1000.0f);
	f.r.Fill(2, -5, 3, 9, 1.0f);
	for (int x = 0; x < 5; x++) EXPECT_EQ(f.r.GetValue(x, 2), x < 3 ? 9 : 0) << x;
	f.r.Fill(3, 60, 100, 9, 1.0f); // clipped on the right
	EXPECT_EQ(f.r.GetValue(63, 3), 9);
	f.r.Fill(4, 0, 10, 9, 0.0f); // zero depth is never written
	EXPECT_EQ(f.r.GetValue(0, 4), 0);
}

TEST(SoftwareRenderer, DepthModes) {
	struct Case {
		int mode;
		float second;
		int expected;
	};
	// first draw: value 1 at depth 5 over a surface cleared to depth 1000; second: value 2
	const Case cases[] = {
		{0, 5.0f, 1}, {0, 3.0f, 2}, {0, 8.0f, 1}, {1, 5.0f, 1}, {1, 8.0f, 2},
		{1, 3.0f, 1}, {2, 5.0f, 2}, {2, 8.0f, 2}, {7, 3.0f, 0}, {2, -1.0f, 1},
	};
	for (const Case& c : cases) {
		Fixture f(c.mode);
		if (c.mode == 1) f.r.Clear(0, 0.5f);
		f.r.Flat(V2(0, 0), V2(20, 0), V2(0, 20), 1, 5.0f);
		f.r.Flat(V2(0, 0), V2(20, 0), V2(0, 20), 2, c.second);
		EXPECT_EQ(f.r.GetValue(2, 2), c.expected) << "mode " << c.mode << " second depth " << c.second;
	}
}

TEST(SoftwareRenderer, InterpolatedDepthStaysBetweenTheCorners) {
	Fixture f(0);
	f.r.PrimitiveFlatZ(CVector{0, 0, 4}, CVector{40, 0, 4}, CVector{0, 40, 4}, 3);
	EXPECT_NEAR(f.r.GetZ(5, 5), 4.0f, 1e-3f);
	EXPECT_NEAR(f.r.GetZ(30, 2), 4.0f, 1e-3f);

	f.r.Clear(0, 1000.0f);
	f.r.PrimitiveFlatZ(CVector{0, 0, 2}, CVector{40, 0, 50}, CVector{0, 40, 10}, 3);
	for (int y = 0; y < 39; y++)
		for (int x = 0; x + y < 40; x++) {
			if (f.r.GetValue(x, y) != 3) continue;
			const float z = f.r.GetZ(x, y);
			ASSERT_GE(z, 2.0f - 1e-3f) << x << "," << y;
			ASSERT_LE(z, 50.0f + 1e-3f) << x << "," << y;
		}
	// along the top row the depth grows from the near corner toward the far one
	EXPECT_LT(f.r.GetZ(1, 0), f.r.GetZ(20, 0));
	EXPECT_LT(f.r.GetZ(20, 0), f.r.GetZ(38, 0));

	// a corner behind the eye skips its rows rather than writing a negative or undefined depth
	f.r.Clear(0, 1000.0f);
	f.r.PrimitiveFlatZ(CVector{0, 0, -1}, CVector{40, 0, -1}, CVector{0, 40, -1}, 3);
	for (int v : Values(f.r)) ASSERT_EQ(v, 0);
}

TEST(SoftwareRenderer, CoverageMovesTowardWhite) {
	struct Case {
		unsigned char texel;
		int triangles;
		int expected;
	};
	const Case cases[] = {{255, 1, 0xFFFFFF}, {128, 1, 0x808080}, {128, 2, 0xBFBFBF}, {0, 1, 0x123456}};
	for (const Case& c : cases) {
		Fixture f;
		f.r.Clear(c.texel == 0 ? 0x123456 : 0, 77.0f);
		std::vector<unsigned char> texture(16, c.texel);
		f.r.coverage = texture.data();
		f.r.coverageWidth = f.r.coverageHeight = 4;
		for (int t = 0; t < c.triangles; t++)
			f.r.PrimitiveFlatMapping(CVector{0, 0, 5}, CVector{30, 0, 5}, CVector{0, 30, 5}, V2(0, 0), V2(1, 0),
									 V2(0, 1), 0);
		EXPECT_EQ(f.r.GetValue(3, 3), c.expected) << "texel " << int(c.texel) << " x" << c.triangles;
		if (c.texel == 0)
			EXPECT_EQ(f.r.GetZ(3, 3), 77.0f) << "a transparent texel leaves the depth alone";
		else
			EXPECT_NEAR(f.r.GetZ(3, 3), 5.0f, 1e-3f);
	}
}

TEST(SoftwareRenderer, TextureCoordinatesRepeat) {
	// a 2x1 texture, opaque on the left texel: the column is truncate(2u) taken modulo 2
	struct Case {
		float u;
		bool opaque;
	};
	const Case cases[] = {{0.25f, true}, {0.75f, false}, {1.25f, true}, {-0.25f, true}, {-0.75f, false}, {-1.25f, true}};
	const unsigned char texture[2] = {255, 0};
	for (const Case& c : cases) {
		Fixture f;
		f.r.coverage = texture;
		f.r.coverageWidth = 2;
		f.r.coverageHeight = 1;
		f.r.PrimitiveFlatMapping(CVector{0, 0, 5}, CVector{30, 0, 5}, CVector{0, 30, 5}, V2(c.u, 0), V2(c.u, 0),
								 V2(c.u, 0), 0);
		EXPECT_EQ(f.r.GetValue(4, 4), c.opaque ? 0xFFFFFF : 0) << "u " << c.u;
	}
}

TEST(SoftwareRenderer, SurfaceTableAndBounds) {
	CSoftwareRenderer r;
	EXPECT_EQ(r.AddSurface(), -1) << "no size set";
	EXPECT_EQ(r.GetValue(0, 0), 0);
	r.Clear(1, 1.0f); // no current surface: nothing happens
	r.Flat(V2(0, 0), V2(5, 0), V2(0, 5), 1, 1.0f);

	r.SetScreen(8, 8);
	for (int i = 0; i < CSoftwareRenderer::SURFACES; i++) EXPECT_EQ(r.AddSurface(), i);
	EXPECT_EQ(r.AddSurface(), -1) << "the table is full";
	EXPECT_FALSE(r.SetRenderTarget(-1));
	EXPECT_FALSE(r.SetRenderTarget(CSoftwareRenderer::SURFACES));
	EXPECT_EQ(r.current, nullptr);
	ASSERT_TRUE(r.SetRenderTarget(3));
	r.Clear(5, 2.0f);
	EXPECT_EQ(r.GetValue(0, 0), 5);
	EXPECT_EQ(r.GetValue(-1, 0), 0);
	EXPECT_EQ(r.GetValue(8, 0), 0);
	EXPECT_EQ(r.GetZ(0, 8), 0.0f);
	r.SetValue(7, 7, 9);
	r.SetValue(8, 7, 9); // outside: ignored
	EXPECT_EQ(r.GetValue(7, 7), 9);
	EXPECT_EQ(r.GetZ(7, 7), 2.0f);

	// a larger screen afterwards does not let the older surface be read or drawn past its end
	r.SetScreen(64, 64);
	EXPECT_EQ(r.GetValue(20, 20), 0);
	r.SetParams(1, 2);
	r.Flat(V2(0, 0), V2(60, 0), V2(0, 60), 4, 1.0f);
	EXPECT_EQ(r.GetValue(7, 0), 4);
	EXPECT_EQ(r.GetValue(7, 7), 4);

	r.Free();
	EXPECT_EQ(r.current, nullptr);
	EXPECT_FALSE(r.SetRenderTarget(3));
	EXPECT_EQ(r.AddSurface(), 0);
}

} // namespace
