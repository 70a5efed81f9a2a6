// The iso-surface mesher against references made outside it: a NumPy transcription of the field (float32 and
// float64), a Python transcription of the meshing rules, scikit-image's marching cubes, and topology read from the
// mesh itself (closed by position, faces towards the low side).
#include "demo/Surfaces.h"
#include "MeshChecks.h"

#include "base/Tolerances.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

const std::string kScript = std::string(ENGINE_FIXTURES) + "/iso_surface.py";
constexpr float kStep = 0.02f;

using meshcheck::Box;
using meshcheck::CheckTopology;
using meshcheck::K;
using meshcheck::Key;
using meshcheck::Sub;
constexpr Box kHalf0{-75, -75, -75, 0, 0, 0};
constexpr Box kHalf1{-75, -75, 0, 0, 0, 75};

std::string BoxArgs(const Box& b) {
	std::ostringstream os;
	os << b.x0 << " " << b.y0 << " " << b.z0 << " " << b.x1 << " " << b.y1 << " " << b.z1 << " " << kStep;
	return os.str();
}

// Runs the reference script; its standard output, with a failure recorded when it does not exit 0.
std::string Python(const std::string& args) {
	const std::string cmd = "/usr/bin/python3 " + kScript + " " + args + " 2>&1";
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) {
		ADD_FAILURE() << "cannot run " << cmd;
		return {};
	}
	std::string text;
	char buf[512];
	while (fgets(buf, sizeof buf, p)) text += buf;
	EXPECT_EQ(pclose(p), 0) << cmd << "\n" << text;
	return text;
}

std::string TempPath(const char* name) {
	return std::string("/tmp/surfaces_") + std::to_string(getpid()) + "_" + name;
}

// The samples of a box as the mesher takes them: x fastest, then y, then z.
std::vector<unsigned char> OurGrid(const Box& b) {
	std::vector<unsigned char> g;
	for (int z = b.z0; z <= b.z1; z++)
		for (int y = b.y0; y <= b.y1; y++)
			for (int x = b.x0; x <= b.x1; x++)
				g.push_back((unsigned char)(int)function(20, (float)x * kStep, (float)y * kStep, (float)z * kStep));
	return g;
}

void Mesh(CSurfaces& s, const Box& b, int depth = 0) {
	s.Init((char*)"");
	s.cellSize = kStep;
	s.SetEquipotentielle(1.0f, 0.0001f);
	s.Calculate(depth, b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
}

TEST(Surfaces, FieldEscapesAndCountsAgreeWithReferences) {
	EXPECT_EQ(function(20, 1.5f, 1.5f, 1.5f), 10.0f);
	EXPECT_EQ(function(0, 0.0f, 0.0f, 0.0f), 0.0f);
	EXPECT_EQ(function(-3, 5.0f, 5.0f, 5.0f), 0.0f);
	EXPECT_EQ(function(1, 1.0f, 1.0f, 0.0f), 10.0f);  // the first point is tested before any update
	EXPECT_EQ(function(1, 0.0f, 0.0f, 0.0f), 0.0f);   // and with one point there is no update to escape by
	EXPECT_EQ(function(2, 0.0f, 0.0f, 0.0f), 0.0f);   // (-0.78, 0.05, 0.17) stays inside

	const std::string file = TempPath("grid0.bin");
	Python("grid " + BoxArgs(kHalf0) + " " + file);
	std::ifstream in(file, std::ios::binary);
	std::vector<unsigned char> ref((std::istreambuf_iterator<char>(in)), {});
	std::remove(file.c_str());
	const std::vector<unsigned char> ours = OurGrid(kHalf0);
	ASSERT_EQ(ref.size(), (size_t)76 * 76 * 76);
	ASSERT_EQ(ours.size(), ref.size());
	size_t same = 0;
	for (size_t i = 0; i < ref.size(); i++) same += ours[i] == ref[i];
	EXPECT_GE((double)same, 0.9999 * (double)ref.size());

	for (const Box& b : {kHalf0, kHalf1}) {
		int inside = 0, crossed = 0;
		std::istringstream(Python("counts " + BoxArgs(b))) >> inside >> crossed;
		ASSERT_GT(inside, 0);
		ASSERT_GT(crossed, 0);
		const std::vector<unsigned char> g = b.z0 == kHalf0.z0 ? ours : OurGrid(b);
		int ourInside = 0, ourCrossed = 0;
		for (unsigned char v : g) ourInside += v < 1;
		auto at = [&](int x, int y, int z) { return g[(size_t)x + (size_t)y * 76 + (size_t)z * 76 * 76]; };
		for (int z = 0; z < 75; z++)
			for (int y = 0; y < 75; y++)
				for (int x = 0; x < 75; x++) {
					int high = 0;
					for (int c = 0; c < 8; c++) high += at(x + (c >> 2 & 1), y + (c >> 1 & 1), z + (c & 1)) > 1;
					ourCrossed += high > 0 && high < 8;
				}
		EXPECT_NEAR(ourInside, inside, 0.01 * inside) << "box z from " << b.z0;
		EXPECT_NEAR(ourCrossed, crossed, 0.01 * crossed) << "box z from " << b.z0;
	}
}

TEST(Surfaces, SmallBoxEqualsTranscriptionOfTheRules) {
	// Crossed almost everywhere, with more vertices than the merge window of 25.
	const Box b{-13, -9, -19, -8, -4, -14};
	const std::string file = TempPath("mesh.txt");
	Python("mesh " + BoxArgs(b) + " " + file);
	std::ifstream in(file);
	std::vector<CVector> rv;
	std::vector<std::array<int, 3>> rf;
	std::string tag;
	while (in >> tag) {
		if (tag == "v") {
			CVector v;
			in >> v.x >> v.y >> v.z;
			rv.push_back(v);
		} else {
			std::array<int, 3> f{};
			in >> f[0] >> f[1] >> f[2];
			rf.push_back(f);
		}
	}
	std::remove(file.c_str());
	ASSERT_GT(rv.size(), 25u);

	CSurfaces s;
	s.capacity = 1 << 16;
	Mesh(s, b);
	EXPECT_EQ(PLANK, 25);
	EXPECT_EQ(s.built, 1);
	EXPECT_STREQ(s.mesh.Name, "Surfaces");
	ASSERT_EQ(s.mesh.nVertices, (int)rv.size());
	ASSERT_EQ(s.mesh.nFaces, (int)rf.size());
	for (size_t i = 0; i < rv.size(); i++) {
		const CVector& v = s.mesh.Vertices[i].Stok;
		ASSERT_NEAR(v.x, rv[i].x, 1e-5f) << "vertex " << i;
		ASSERT_NEAR(v.y, rv[i].y, 1e-5f) << "vertex " << i;
		ASSERT_NEAR(v.z, rv[i].z, 1e-5f) << "vertex " << i;
	}
	for (size_t i = 0; i < rf.size(); i++) {
		const CFace& f = s.mesh.Faces[i];
		ASSERT_EQ(f.i0, rf[i][0]) << "face " << i;
		ASSERT_EQ(f.i1, rf[i][1]) << "face " << i;
		ASSERT_EQ(f.i2, rf[i][2]) << "face " << i;
		EXPECT_EQ(f.p1, &s.mesh.Vertices[f.i1]);
	}
	CheckTopology(s.mesh, b, kStep);
}

TEST(Surfaces, HalfIsClosedFacesTheLowSideAndMatchesMarchingCubesArea) {
	CSurfaces s;
	Mesh(s, kHalf0);
	EXPECT_EQ(PLANK, 5625);
	ASSERT_GT(s.mesh.nVertices, 5625);
	// The first window's worth of vertices is never searched, so points made twice there stay twice.
	std::map<Key, int> seen;
	int repeats = 0;
	for (int i = 0; i < 5625; i++) repeats += seen[K(s.mesh.Vertices[i].Stok)]++ > 0;
	EXPECT_GT(repeats, 0);
	// Once more than a window's worth exists, a repeat is found in the window: no vertex made after that lies
	// within the tolerance of one of the PLANK before it.
	int missed = 0;
	const float tolerance = SMALLF * kStep * kStep;
	for (int i = 5626; i < s.mesh.nVertices; i++)
		for (int j = i - 5625; j < i; j++) {
			const CVector d = Sub(s.mesh.Vertices[i].Stok, s.mesh.Vertices[j].Stok);
			if (d.Norme2() < tolerance) {
				missed++;
				break;
			}
		}
	EXPECT_EQ(missed, 0);
	const double area = CheckTopology(s.mesh, kHalf0, kStep);

	const std::string file = TempPath("grid_area.bin");
	Python("grid " + BoxArgs(kHalf0) + " " + file);
	const double peer = std::stod(Python("area " + file + " 76 76 76 0.02"));
	std::remove(file.c_str());
	// Five tetrahedra a cell with bisected points follow the sub-cell detail of this fractal field that marching
	// cubes' interpolation of the 0/10 samples smooths away: the tetrahedra's surface is a fifth larger here.
	EXPECT_GT(area, peer);
	EXPECT_LT(area, 1.3 * peer);
}

TEST(Surfaces, UniformBoxesGiveNothingAndReuseArrays) {
	CSurfaces s;
	s.capacity = 4096;
	const Box inside{-3, -12, -42, 0, -9, -39}, outside{100, 100, 100, 103, 103, 103};
	for (const Box& b : {inside, outside}) {
		Mesh(s, b);
		EXPECT_EQ(s.nVertices, 0);
		EXPECT_EQ(s.nTriangles, 0);
		EXPECT_EQ(s.mesh.nVertices, 0);
		EXPECT_EQ(s.mesh.nFaces, 0);
		EXPECT_EQ(s.built, 0);
	}
	// An empty box (x1 <= x0) visits no cell but still counts its cells.
	s.Init((char*)"");
	EXPECT_EQ(s.Calculate(0, 0, 0, 0, 0, 4, 4), 0);
	EXPECT_EQ(s.mesh.nFaces, 0);
	// A mesh run then an empty run: the second leaves no stale mesh behind, and the arrays are kept.
	CVector* arrays = s.vertices;
	Mesh(s, Box{-13, -9, -19, -10, -6, -16});
	EXPECT_GT(s.mesh.nFaces, 0);
	Mesh(s, outside);
	EXPECT_EQ(s.mesh.nFaces, 0);
	EXPECT_EQ(s.mesh.Faces, nullptr);
	EXPECT_EQ(s.vertices, arrays);
	s.Free();
	EXPECT_EQ(s.vertices, nullptr);
	EXPECT_EQ(s.built, 0);
}

TEST(Surfaces, CapacityStopsTheRunWithNoMesh) {
	CSurfaces s;
	s.capacity = 40;
	testing::internal::CaptureStderr();
	Mesh(s, Box{-13, -9, -19, -8, -4, -14});
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_TRUE(s.overflowed);
	EXPECT_LE(s.nVertices, 40);
	EXPECT_LE(s.nTriangles, 40);
	for (int i = 0; i < s.nTriangles; i++) {
		EXPECT_LT(s.triA[i], s.nVertices);
		EXPECT_LT(s.triB[i], s.nVertices);
		EXPECT_LT(s.triC[i], s.nVertices);
	}
	EXPECT_EQ(s.mesh.nVertices, 0);
	EXPECT_EQ(s.mesh.nFaces, 0);
	EXPECT_NE(err.find("Surfaces"), std::string::npos) << err;
	// The next Init clears the stop.
	s.capacity = 1 << 16;
	Mesh(s, Box{-13, -9, -19, -11, -7, -17});
	EXPECT_FALSE(s.overflowed);
	EXPECT_GT(s.mesh.nFaces, 0);
}

TEST(Surfaces, RefinedRunBuildsOneClosedMeshAtTheEnd) {
	CSurfaces s;
	s.capacity = 1 << 18;
	const Box b{-12, -8, -18, -10, -6, -16};
	Mesh(s, b, -1);
	EXPECT_FLOAT_EQ(s.cellSize, kStep);
	EXPECT_EQ(s.built, 1);
	ASSERT_GT(s.mesh.nFaces, 0);
	EXPECT_EQ(s.mesh.nFaces, s.nTriangles);
	// The finer grid is in units of a quarter step; its surface closes inside the refined crossed cells, so only
	// its outer box boundary may stay open.
	CheckTopology(s.mesh, Box{b.x0 * 4, b.y0 * 4, b.z0 * 4, b.x1 * 4, b.y1 * 4, b.z1 * 4}, kStep * 0.25f);
}

// The merge rule written out: the lowest index of the last PLANK vertices within the tolerance once more than PLANK
// exist, else a new vertex while there is room.
struct WindowRule {
	std::vector<CVector> list;
	int capacity = 0;
	int Upload(const CVector& p, float tolerance) {
		const int n = (int)list.size();
		if (PLANK > 0 && n > PLANK)
			for (int i = n - PLANK; i < n; i++) {
				const float dx = list[i].x - p.x, dy = list[i].y - p.y, dz = list[i].z - p.z;
				if (dx * dx + dy * dy + dz * dz < tolerance) return i;
			}
		if (n >= capacity) return -1;
		list.push_back(p);
		return n;
	}
};

TEST(Surfaces, TheMergeWindowFindsTheLowestMatchAtAnyScaleAndAcrossRuns) {
	// Points in clusters a tolerance or so across, many on the boundaries of any grid of cells the search might
	// use, repeats (of the window's first point and of the one it has just left), points off the finite range and
	// far out; at grid steps from ones whose tolerance underflows to
	// ones far past the field's, the window widened and narrowed (past the length of the list before it, whose
	// vertices had been kept for a longer one), the step changed and the list made anew between runs. Each upload gives
	// the rule's index.
	const float steps[] = {0.02f, 1.0f, 7.3e-4f, 3e-14f, 1e-22f, 1e15f, 1e15f, 0.02f, 1.0f, 1.0f};
	const int windows[] = {40, 7, 300, 1, 40, 40, 1200, 1000, 40, 1000};
	unsigned seed = 12345;
	auto next = [&] {
		seed = seed * 1103515245u + 12345u;
		return (float)((seed >> 8) & 0xFFFF) / 65536.0f;
	};
	CSurfaces s;
	s.capacity = 1 << 14;
	for (bool fresh : {true, false}) {
		WindowRule rule;
		rule.capacity = s.capacity;
		s.Init((char*)"");
		for (size_t k = 0; k < std::size(steps); k++) {
			SCOPED_TRACE(testing::Message() << "step " << steps[k] << ", window " << windows[k] << ", fresh " << fresh);
			if (fresh && k > 0) {
				s.Init((char*)"");
				rule.list.clear();
			}
			s.cellSize = steps[k];
			PLANK = windows[k];
			const float tolerance = SMALLF * s.cellSize * s.cellSize, r = std::sqrt(tolerance);
			CVector centre{0.0f, 0.0f, 0.0f};
			int differ = 0, merged = 0;
			for (int i = 0; i < 600 + 3 * windows[k]; i++) {
				if (i % 8 == 0)
					centre = CVector{(next() - 0.5f) * 40.0f * r, (next() - 0.5f) * 40.0f * r, next() * 4.0f * r};
				CVector p{centre.x + (next() - 0.5f) * 2.5f * r, centre.y + (next() - 0.5f) * 2.5f * r,
				          centre.z + (next() - 0.5f) * 2.5f * r};
				if (i % 97 == 0 && !rule.list.empty()) p = rule.list[rule.list.size() / 2];
				// the oldest point of the window, and the one just before it, which the window has left
				if (i % 89 == 0 && (int)rule.list.size() > PLANK) p = rule.list[rule.list.size() - (size_t)PLANK];
				if (i % 83 == 0 && (int)rule.list.size() > PLANK) p = rule.list[rule.list.size() - (size_t)PLANK - 1];
				if (i % 211 == 0) p.x = INFINITY;
				if (i % 223 == 0) p.y = NAN;
				if (i % 331 == 0) p.z = 3e38f;
				CVector q = p;
				const int before = (int)rule.list.size();
				const int ours = s.UploadVertices(&q), theirs = rule.Upload(p, tolerance);
				differ += ours != theirs;
				merged += theirs >= 0 && theirs < before;
				if (ours != theirs && differ < 5)
					ADD_FAILURE() << "upload " << i << ": " << ours << ", the rule " << theirs;
			}
			EXPECT_EQ(differ, 0);
			ASSERT_EQ(s.nVertices, (int)rule.list.size());
			// the points come close enough to merge, unless the tolerance is lost below the floats (the step of 1e-22)
			if (tolerance > 0.0f) {
				EXPECT_GT(merged, 20);
			} else {
				EXPECT_EQ(merged, 0);
			}
		}
	}
}

// Smooth surfaces as the fractal gives them: 10 outside, 0 inside.
float Ball(int, float x, float y, float z) {
	return x * x + y * y + z * z >= 0.09f ? 10.0f : 0.0f; // radius 0.3: 15 grid steps
}
float Ring(int, float x, float y, float z) {
	const float q = std::sqrt(x * x + z * z) - 0.3f; // radii 0.3 and 0.12 about the y axis
	return q * q + y * y >= 0.0144f ? 10.0f : 0.0f;
}

TEST(Surfaces, SmoothSurfacesMatchMarchingCubesAreaWithinFivePercent) {
	// On the fractal the tetrahedra follow detail below the grid step that marching cubes smooths away. On smooth
	// surfaces of a field that is 0 inside and 10 outside, the bisected points lie on the surface and the area is
	// the exact one, and marching cubes on the same byte grid comes within 5 % of it. (Interpolating the 0/10
	// samples at level 1 terraces a curved surface: on a sphere marching cubes is 4 % over at 15 steps of radius,
	// and past 5 % from about 25.)
	const double pi = 3.14159265358979;
	const struct {
		const char* name;
		float (*field)(int, float, float, float);
		Box box;
		double exact;
	} cases[] = {
	    {"sphere", Ball, {-18, -18, -18, 18, 18, 18}, 4 * pi * 0.09},
	    {"torus", Ring, {-24, -8, -24, 24, 8, 24}, 4 * pi * pi * 0.3 * 0.12},
	};
	for (const auto& c : cases) {
		CSurfaces s;
		s.field = c.field;
		Mesh(s, c.box);
		ASSERT_GT(s.mesh.nFaces, 1000) << c.name;
		double area = 0;
		for (int f = 0; f < s.mesh.nFaces; f++) {
			const CFace& q = s.mesh.Faces[f];
			const CVector n = meshcheck::Cross(Sub(s.mesh.Vertices[q.i1].Stok, s.mesh.Vertices[q.i0].Stok),
			                                   Sub(s.mesh.Vertices[q.i2].Stok, s.mesh.Vertices[q.i0].Stok));
			area += 0.5 * std::sqrt((double)n.x * n.x + (double)n.y * n.y + (double)n.z * n.z);
		}
		std::vector<unsigned char> g;
		for (int z = c.box.z0; z <= c.box.z1; z++)
			for (int y = c.box.y0; y <= c.box.y1; y++)
				for (int x = c.box.x0; x <= c.box.x1; x++)
					g.push_back((unsigned char)(int)c.field(20, (float)x * kStep, (float)y * kStep, (float)z * kStep));
		const std::string file = TempPath("smooth.bin");
		std::ofstream(file, std::ios::binary).write((const char*)g.data(), (std::streamsize)g.size());
		std::ostringstream dims;
		dims << c.box.x1 - c.box.x0 + 1 << " " << c.box.y1 - c.box.y0 + 1 << " " << c.box.z1 - c.box.z0 + 1 << " " << kStep;
		const double peer = std::stod(Python("area " + file + " " + dims.str()));
		std::remove(file.c_str());
		EXPECT_NEAR(area / c.exact, 1.0, 0.01) << c.name << ": ours " << area << ", exact " << c.exact;
		EXPECT_NEAR(area / peer, 1.0, 0.05) << c.name << ": ours " << area << ", marching cubes " << peer;
	}
}

} // namespace
