// Mesh booleans: union and intersection of two offset cubes (volume, closed surface checked here and by
// admesh), rotated cube and sphere pairs against CGAL's corefinement, the face attributes the pieces carry, the
// selections of the half-shifted cube example, shared faces and the tolerance sign, the contact tests,
// tagBoolean, NumberOfPlanes, and a pathological fan of thin triangles.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "SolidScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPVolumic.h"

using namespace solidscenes;

namespace {

// The mesh script's way of making a solid operation: the part of each mesh outside (sign 1) or inside
// (sign -1) the other, with opposite tolerance factors so that a shared face is kept once.
struct Solid {
	CObject3D* a = nullptr;
	CObject3D* b = nullptr;
	~Solid() {
		if (a) DeleteMesh(a);
		if (b) DeleteMesh(b);
	}
	double Volume() const { return (a ? solidscenes::Volume(a) : 0.0) + (b ? solidscenes::Volume(b) : 0.0); }
	std::vector<const CObject3D*> Parts() const {
		std::vector<const CObject3D*> p;
		if (a) p.push_back(a);
		if (b) p.push_back(b);
		return p;
	}
};

void Combine(CObject3D* A, CObject3D* B, float sign, Solid* out) {
	CBSPVolumic v;
	out->a = v.Boolean(A, B, 2, sign, 1.0f);
	out->b = v.Boolean(B, A, 2, sign, -1.0f);
}

// The two halves of a solid operation meet along seams where a cut in one mesh's face ends on the other mesh's
// edge, a T-junction; the surface is closed when, after welding and splitting edges at such points, every edge
// is used once in each direction.
void CheckClosed(const Solid& s) {
	Welder w{1e-5, {}, {}};
	const std::vector<Tri> tris = SplitTJunctions(WeldedTriangles(s.Parts(), 1e-5, &w), &w);
	ASSERT_GT(tris.size(), 0u);
	EXPECT_EQ(UnpairedEdges(tris), 0);
	EXPECT_EQ(AdmeshDisconnected(w, tris), 0);
}

// Area of a mesh's faces whose unit normal is n.
double AreaFacing(const CObject3D* o, CVector n) {
	double s = 0.0;
	if (!o) return s;
	for (int i = 0; i < o->nFaces; i++) {
		const CFace& f = o->Faces[i];
		CVector m = Cross(P(o, f.i2) - P(o, f.i0), P(o, f.i1) - P(o, f.i0));
		m.Normalise();
		if (m.dot(n) > 0.999f) s += FaceArea(o, i);
	}
	return s;
}

const CVector kSides[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Gives every side of a box its own attributes, from its outward normal.
int SideOf(const CVector& n) {
	for (int s = 0; s < 6; s++)
		if (n.dot(kSides[s]) > 0.999f) return s;
	return -1;
}
void MarkSides(CObject3D* box) {
	for (int i = 0; i < box->nFaces; i++) {
		CFace& f = box->Faces[i];
		const int s = SideOf(f.Norm);
		f.nT = static_cast<short>(10 + s);
		f.nT2 = static_cast<short>(20 + s);
		f.nL = 30 + s;
		f.sel = static_cast<unsigned char>(s % 3);
	}
}

void WriteOff(const std::string& path, const CObject3D* o) {
	std::ofstream f(path);
	f.precision(9);
	f << "OFF\n" << o->nVertices << " " << o->nFaces << " 0\n";
	for (int i = 0; i < o->nVertices; i++) f << P(o, i).x << " " << P(o, i).y << " " << P(o, i).z << "\n";
	// OFF faces turn counter-clockwise seen from outside
	for (int i = 0; i < o->nFaces; i++)
		f << "3 " << o->Faces[i].i0 << " " << o->Faces[i].i2 << " " << o->Faces[i].i1 << "\n";
}

} // namespace

TEST(Boolean, OffsetCubesGiveAClosedUnionOfOneAndAHalfAndAnIntersectionOfAHalf) {
	CObject3D* A = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	CObject3D* B = Box(CVector{0.5f, 0, 0}, CVector{1.5f, 1, 1});
	{
		Solid u;
		Combine(A, B, 1.0f, &u);
		ASSERT_NE(u.a, nullptr);
		ASSERT_NE(u.b, nullptr);
		EXPECT_NEAR(u.Volume(), 1.5, 1e-4);
		CheckClosed(u);
	}
	{
		Solid i;
		Combine(A, B, -1.0f, &i);
		ASSERT_NE(i.a, nullptr);
		EXPECT_NEAR(i.Volume(), 0.5, 1e-4);
		CheckClosed(i);
	}
	// the operands are left as they were
	EXPECT_EQ(A->nFaces, 12);
	EXPECT_EQ(B->nFaces, 12);
	EXPECT_NEAR(Volume(A), 1.0, 1e-6);
	DeleteMesh(A);
	DeleteMesh(B);
}

TEST(Boolean, HalfShiftedCubeSelectionsAndTheirFaceAttributes) {
	CObject3D* A = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	CObject3D* B = Box(CVector{0.5f, 0, 0}, CVector{1.5f, 1, 1});
	MarkSides(A);
	// area per side of A (-x, +x, -y, +y, -z, +z); B covers x from 0.5, so +x is inside B
	struct Case {
		int op;
		float sign, eps;
		double area[6];
	} cases[] = {
	    // outside B: the far side whole and the outer halves of the four crossed sides; the shared halves lie
	    // in B's faces with the same orientation and go with e = 1
	    {2, 1.0f, 1.0f, {1, 0, 0.5, 0.5, 0.5, 0.5}},
	    // ... and stay with e = -1
	    {2, 1.0f, -1.0f, {1, 0, 1, 1, 1, 1}},
	    // inside B: the near side and the shared halves
	    {1, 1.0f, 1.0f, {0, 1, 0.5, 0.5, 0.5, 0.5}},
	    // inside B by B's exterior: the same without the pieces lying in B's faces
	    {2, -1.0f, 1.0f, {0, 1, 0, 0, 0, 0}},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(testing::Message() << "op " << c.op << " sign " << c.sign << " eps " << c.eps);
		CBSPVolumic v;
		CObject3D* r = v.Boolean(A, B, c.op, c.sign, c.eps);
		ASSERT_NE(r, nullptr);
		for (int s = 0; s < 6; s++) EXPECT_NEAR(AreaFacing(r, kSides[s]), c.area[s], 1e-5) << "side " << s;
		// every face carries the attributes of the side of A it comes from
		for (int i = 0; i < r->nFaces; i++) {
			const CFace& f = r->Faces[i];
			const int s = SideOf(f.Norm);
			ASSERT_GE(s, 0);
			EXPECT_EQ(f.nT, 10 + s);
			EXPECT_EQ(f.nT2, 20 + s);
			EXPECT_EQ(f.nL, 30 + s);
			EXPECT_EQ(f.sel, s % 3);
			EXPECT_EQ(f.tag, 0);
		}
		if (c.op == 2 && c.sign > 0 && c.eps > 0) {
			// the far side is A's own two triangles, untouched
			int far = 0;
			for (int i = 0; i < r->nFaces; i++) far += SideOf(r->Faces[i].Norm) == 0;
			EXPECT_EQ(far, 2);
		}
		EXPECT_EQ(v.root, nullptr);
		EXPECT_EQ(v.planes.nb, 0);
		DeleteMesh(r);
	}
	// the placement of A goes with the result
	A->Coo.Init(0, 0, 0);
	A->Rot.Init(0, 0, 0);
	A->Option = 3;
	CBSPVolumic v;
	CObject3D* r = v.Boolean(A, B, 2, 1.0f, 1.0f);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->Option, 3);
	DeleteMesh(r);
	DeleteMesh(A);
	DeleteMesh(B);
}

TEST(Boolean, TwoPartsSplitTheSurfaceAndDisjointMeshesGiveNothing) {
	CObject3D* A = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	CObject3D* B = Box(CVector{0.5f, 0.25f, 0.25f}, CVector{1.5f, 0.75f, 0.75f});
	CBSPVolumic v;
	CObject3D *first = nullptr, *second = nullptr;
	v.Boolean2Parts(A, B, 2, 1.0f, 1.0f, &first, &second);
	ASSERT_NE(first, nullptr);
	ASSERT_NE(second, nullptr);
	CObject3D* alone = v.Boolean(A, B, 2, 1.0f, 1.0f);
	ASSERT_NE(alone, nullptr);
	EXPECT_NEAR(Area(first), Area(alone), 1e-5);
	EXPECT_NEAR(Area(first) + Area(second), 6.0, 1e-5);
	// the part of A inside B: the square window on A's +x side
	EXPECT_NEAR(Area(second), 0.25, 1e-5);
	DeleteMesh(first);
	DeleteMesh(second);
	DeleteMesh(alone);

	// apart: no result, no planes. The cubes are turned so that no two faces are parallel, which would
	// count as touching at any distance.
	CObject3D* C = Box(CVector{5, 5, 5}, CVector{6, 6, 6});
	std::mt19937 rng(5);
	Rotate(C, rng, CVector{5.5f, 5.5f, 5.5f});
	EXPECT_EQ(v.Boolean(A, C, 2, 1.0f, 1.0f), nullptr);
	first = second = A; // must be cleared
	v.Boolean2Parts(A, C, 2, 1.0f, 1.0f, &first, &second);
	EXPECT_EQ(first, nullptr);
	EXPECT_EQ(second, nullptr);
	EXPECT_EQ(v.NumberOfPlanes(A, C, 0, 1.0f, 1.0f), 0);
	// touching: B's faces that touch A make the tree; all six sides of B are parallel to a side of A
	EXPECT_EQ(v.NumberOfPlanes(A, B, 0, 1.0f, 1.0f), 6);
	// a selection that keeps nothing: A wholly inside a larger box, kept outside
	CObject3D* big = Box(CVector{-1, -1, -1}, CVector{2, 2, 2});
	EXPECT_EQ(v.Boolean(A, big, 2, 1.0f, 1.0f), nullptr);
	CObject3D* in = v.Boolean(A, big, 1, 1.0f, 1.0f);
	ASSERT_NE(in, nullptr);
	EXPECT_NEAR(Area(in), 6.0, 1e-5);
	DeleteMesh(in);
	DeleteMesh(big);
	DeleteMesh(C);
	DeleteMesh(A);
	DeleteMesh(B);
}

TEST(Boolean, TheSecondOperandsSubObjectStandsInForIt) {
	CObject3D* A = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	CObject3D* B = Box(CVector{50, 50, 50}, CVector{51, 51, 51}); // far away; its sub-object overlaps A
	B->ObjBoolean = Box(CVector{0.5f, 0, 0}, CVector{1.5f, 1, 1});
	CBSPVolumic v;
	CObject3D* r = v.Boolean(A, B, 1, 1.0f, 1.0f);
	ASSERT_NE(r, nullptr);
	EXPECT_NEAR(AreaFacing(r, kSides[1]), 1.0, 1e-5);
	DeleteMesh(r);
	DeleteMesh(A);
	DeleteMesh(B); // frees the sub-object too
}

TEST(Boolean, ContactTestsAndTagBoolean) {
	// g: the unit triangle in z = 0; f crosses it or passes beside it
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0},                    // g
	                         CVector{0.2f, 0.2f, -1}, CVector{0.2f, 0.2f, 1}, CVector{0.3f, 0.1f, 1}, // crosses g
	                         CVector{2, 2, -1}, CVector{2, 2, 1}, CVector{2.1f, 1.9f, 1},             // beside g
	                         CVector{0, 0, 50}, CVector{1, 0, 50}, CVector{0, 1, 50}},                // parallel, far
	                        {Tri{0, 1, 2}, Tri{3, 4, 5}, Tri{6, 7, 8}, Tri{9, 10, 11}});
	CFace* g = &m->Faces[0];
	EXPECT_TRUE(CalcFacesCollision(&m->Faces[1], g));
	EXPECT_FALSE(CalcFacesCollision(&m->Faces[2], g));
	EXPECT_TRUE(CalcFacesCollision(&m->Faces[3], g));
	EXPECT_TRUE(CalcFacesCollision(g, &m->Faces[3]));
	// g's edges do not cross the vertical face f's plane inside f: the test is one-sided
	EXPECT_FALSE(CalcFacesCollision(g, &m->Faces[2]));
	EXPECT_TRUE(CalcFacesCollisionTag(&m->Faces[1], g));
	EXPECT_FALSE(CalcFacesCollisionTag(&m->Faces[3], g));
	CVector a0{0, 0, 0}, a1{1, 1, 1}, b0{1, 0, 0}, b1{2, 1, 1}, c0{1.01f, 0, 0}, c1{2, 1, 1};
	EXPECT_TRUE(_BoxBox(a0, a1, b0, b1)); // sharing a face
	EXPECT_FALSE(_BoxBox(a0, a1, c0, c1));
	DeleteMesh(m);

	// tagBoolean: one corner inside B gives 0, wholly outside -1
	CObject3D* A = MakeMesh({CVector{0.5f, 0.5f, 0.5f}, CVector{3, 0.5f, 0.5f}, CVector{3, 3, 0.5f}, CVector{5, 5, 5},
	                         CVector{6, 5, 5}, CVector{5, 6, 5}},
	                        {Tri{0, 1, 2}, Tri{3, 4, 5}});
	CObject3D* B = Box(CVector{0, 0, 0}, CVector{1, 1, 1});
	CBSPVolumic v;
	EXPECT_TRUE(v.tagBoolean(A, B, 1.0f));
	EXPECT_EQ(A->Faces[0].tag, 0);
	EXPECT_EQ(A->Faces[1].tag, -1);
	EXPECT_EQ(v.root, nullptr);
	// with sign -1 B's exterior is the solid: both faces have a corner outside B
	EXPECT_TRUE(v.tagBoolean(A, B, -1.0f));
	EXPECT_EQ(A->Faces[0].tag, 0);
	EXPECT_EQ(A->Faces[1].tag, 0);
	DeleteMesh(A);
	DeleteMesh(B);
}

TEST(Boolean, RandomPairsOfBoxesAndSpheresAgreeWithCgal) {
	// Rotated boxes of random proportions and coarse spheres, each pair shifted so that it overlaps in part; every
	// third pair is two boxes, every third two spheres. CGAL combines all of them in one run.
	std::mt19937 rng(2024);
	std::uniform_real_distribution<float> shift(-0.6f, 0.6f), side(0.4f, 1.2f);
	const int pairs = 36;
	std::vector<CObject3D*> meshes;
	std::string command = std::string("'") + CGAL_BOOLEAN_ORACLE + "'";
	std::vector<std::string> paths;
	for (int k = 0; k < pairs; k++) {
		for (int which = 0; which < 2; which++) {
			const CVector c = which ? CVector{shift(rng), shift(rng), shift(rng)} : CVector{0, 0, 0};
			const bool box = k % 3 == 0 || (k % 3 == 1 && which == 0);
			CObject3D* m;
			if (box) {
				const CVector h{0.5f * side(rng), 0.5f * side(rng), 0.5f * side(rng)};
				m = Box(c - h, c + h);
			} else {
				m = Sphere(c, 0.35f + 0.3f * side(rng), 10 + k % 7, 6 + k % 5);
			}
			Rotate(m, rng, c);
			meshes.push_back(m);
			paths.push_back(TempPath(("pair" + std::to_string(k) + (which ? "b" : "a") + ".off").c_str()));
			WriteOff(paths.back(), m);
			command += " '" + paths.back() + "'";
		}
	}
	const std::string out = Shell(command);
	for (const std::string& p : paths) std::remove(p.c_str());
	std::istringstream lines(out);
	int compared = 0, overlapping = 0;
	for (int k = 0; k < pairs; k++) {
		SCOPED_TRACE(k);
		std::string line;
		ASSERT_TRUE(std::getline(lines, line)) << "the oracle answered " << compared << " pairs:\n" << out;
		double cu = 0, ci = 0;
		ASSERT_EQ(std::sscanf(line.c_str(), "union %lf intersection %lf", &cu, &ci), 2) << line;
		CObject3D* a = meshes[size_t(2 * k)];
		CObject3D* b = meshes[size_t(2 * k + 1)];
		Solid u, i;
		Combine(a, b, 1.0f, &u);
		Combine(a, b, -1.0f, &i);
		EXPECT_NEAR(u.Volume(), cu, 1e-3 * std::max(1.0, cu));
		EXPECT_NEAR(i.Volume(), ci, 1e-3 * std::max(1.0, cu));
		overlapping += ci > 0.01;
		compared++;
	}
	for (CObject3D* m : meshes) DeleteMesh(m);
	EXPECT_EQ(compared, pairs);
	EXPECT_GT(overlapping, pairs * 2 / 3); // most pairs overlap for real
}

TEST(Boolean, AFanOfThinTrianglesAgainstASphereStaysInItsArrays) {
	// A flat disc of 500 thin triangles around the origin, closed by a second fan below it (a thin lens),
	// against a sphere that it cuts through: many long slivers, many cuts, the cut arrays grown several times.
	// (The other way round, the lens's tree of 1,000 nearly parallel planes shatters the sphere into hundreds
	// of thousands of pieces: too slow for a test under the sanitizers.)
	const int n = 500;
	const float R = 2.0f, h = 0.01f;
	std::vector<CVector> v;
	v.push_back(CVector{0, 0, h});
	v.push_back(CVector{0, 0, -h});
	for (int i = 0; i < n; i++) {
		const double a = 2.0 * M_PI * i / n;
		v.push_back(CVector{float(R * std::cos(a)), float(R * std::sin(a)), 0});
	}
	std::vector<Tri> f;
	for (int i = 0; i < n; i++) {
		f.push_back(Tri{0, 2 + i, 2 + (i + 1) % n});
		f.push_back(Tri{1, 2 + (i + 1) % n, 2 + i});
	}
	const CVector centre{0, 0, 0};
	CObject3D* fan = MakeMesh(v, f, &centre);
	const int slices = 16;
	CObject3D* sphere = Sphere(CVector{0.3f, 0.1f, 0}, 1.0f, slices, 10);
	CBSPVolumic vol;
	CObject3D* in = vol.Boolean(fan, sphere, 1, 1.0f, 1.0f);
	ASSERT_NE(in, nullptr);
	// the lens's two faces inside the sphere: about twice the area of the sphere's equator polygon, the lens
	// being 0.01 thick
	const double equator = 0.5 * slices * std::sin(2.0 * M_PI / slices);
	EXPECT_NEAR(Area(in), 2.0 * equator, 0.02);
	CObject3D* out = vol.Boolean(fan, sphere, 2, 1.0f, 1.0f);
	ASSERT_NE(out, nullptr);
	EXPECT_NEAR(Area(in) + Area(out), Area(fan), 1e-3);
	// more pieces than the cut arrays start with (four per touching face and 64): they had to grow
	EXPECT_GT(in->nFaces + out->nFaces, 4 * fan->nFaces + 64);
	// The other way round a coarse sphere is cut by the lens's tree of 1,000 nearly parallel planes, which
	// shatters it into tens of thousands of pieces.
	DeleteMesh(in);
	DeleteMesh(out);
	DeleteMesh(fan);
	DeleteMesh(sphere);
}

// A box whose faces a sphere's tree cuts into many pieces, under bounds on the pieces a cut may hold: none and a
// bound far past what the cut needs give the same result; a bound the cut passes gives nothing and says so, and
// the next boolean clears that.
TEST(Boolean, ACutPastThePieceLimitGivesNothingAndSaysSo) {
	CObject3D* box = Box(CVector{-0.5f, -0.5f, -0.5f}, CVector{0.5f, 0.5f, 0.5f});
	CObject3D* sphere = Sphere(CVector{0.1f, 0.05f, 0}, 0.65f, 16, 10);
	CBSPVolumic vol;
	CObject3D* whole = vol.Boolean(box, sphere, 2, 1.0f, 1.0f);
	ASSERT_NE(whole, nullptr);
	EXPECT_EQ(vol.pieceLimitMet, 0);
	const struct {
		int limit;
		bool refused;
	} cases[] = {{1 << 20, false}, {64, true}, {1, true}, {0, false}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.limit);
		vol.pieceLimit = c.limit;
		CObject3D* r = vol.Boolean(box, sphere, 2, 1.0f, 1.0f);
		EXPECT_EQ(vol.pieceLimitMet, c.refused ? 1 : 0);
		if (c.refused) {
			EXPECT_EQ(r, nullptr);
			continue;
		}
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->nFaces, whole->nFaces);
		EXPECT_NEAR(Area(r), Area(whole), 1e-5);
		DeleteMesh(r);
	}
	// the two-part form shares the cut and its bound
	vol.pieceLimit = 64;
	CObject3D *first = nullptr, *second = nullptr;
	vol.Boolean2Parts(box, sphere, 2, 1.0f, 1.0f, &first, &second);
	EXPECT_EQ(first, nullptr);
	EXPECT_EQ(second, nullptr);
	EXPECT_EQ(vol.pieceLimitMet, 1);
	DeleteMesh(whole);
	DeleteMesh(box);
	DeleteMesh(sphere);
}

// B's tree is built twice, first of its faces that touch A, then whole; a box merged across a sphere shatters in
// the build of either (its pieces cut again by every later plane that crosses them). Past the bound on the
// triangles a build tests, in either build, the boolean gives nothing and says so, as for the cut: never A whole, as
// a boolean with the empty tree a refused build leaves would. The bound met only by the whole of B: A over a few
// faces of the sphere far from the box.
TEST(Boolean, ATreeBuildPastThePieceLimitGivesNothingAndSaysSo) {
	CObject3D* sphere = Sphere({0, 0, 0}, 1.0f, 16, 10);
	CObject3D* box = Box({-0.5f, -1.0f, -1.5f}, {0.5f, 1.0f, 1.5f});
	CObject3D* B = Joined({sphere, box});
	const struct {
		const char* name;
		CObject3D* A;
	} cases[] = {
	    {"A over a few faces far from the box", Box({0.9f, -0.1f, -0.1f}, {1.2f, 0.1f, 0.1f})},
	    {"A across the box and the sphere", Box({-0.8f, -0.3f, 0.6f}, {0.8f, 0.3f, 1.8f})},
	    {"A the sphere again, turned", Sphere({0.05f, 0, 0}, 1.0f, 10, 6)},
	};
	for (const auto& c : cases)
		for (float sign : {1.0f, -1.0f}) {
			SCOPED_TRACE(std::string(c.name) + ", sign " + std::to_string(sign));
			CBSPVolumic vol;
			// without the bound (some of these give nothing: the merged mesh is no closed solid)
			CObject3D* whole = vol.Boolean(c.A, B, 2, sign, 1.0f);
			EXPECT_EQ(vol.pieceLimitMet, 0);
			if (whole) DeleteMesh(whole);
			vol.pieceLimit = 5000;
			EXPECT_EQ(vol.Boolean(c.A, B, 2, sign, 1.0f), nullptr);
			EXPECT_EQ(vol.pieceLimitMet, 1);
			CObject3D *first = nullptr, *second = nullptr;
			vol.Boolean2Parts(c.A, B, 2, sign, 1.0f, &first, &second);
			EXPECT_EQ(first, nullptr);
			EXPECT_EQ(second, nullptr);
			EXPECT_EQ(vol.pieceLimitMet, 1);
			// B as the cutter of A is a plain sphere and box: far within the bound
			CObject3D* other = vol.Boolean(B, c.A, 2, sign, -1.0f);
			EXPECT_EQ(vol.pieceLimitMet, 0);
			if (other) DeleteMesh(other);
		}
	for (const auto& c : cases) DeleteMesh(c.A);
	DeleteMesh(B);
	DeleteMesh(box);
	DeleteMesh(sphere);
}
