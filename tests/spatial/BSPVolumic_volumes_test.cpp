// Volumes cast through faces, quads and outlines: which points they hold, the outline of tagged faces, and
// outline volumes larger than the first side-triangle table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "SolidScenes.h"
#include "base/Tolerances.h"
#include "spatial/BSPOrtho.h"
#include "spatial/BSPVolumic.h"

using namespace solidscenes;

namespace {

int CountSplits(const CBSPNode* n) {
	if (!n || n->kind != BSPV_SPLIT) return 0;
	return 1 + CountSplits(n->front) + CountSplits(n->back);
}

struct PointCase {
	CVector p;
	bool solid;
};

} // namespace

TEST(BSPVolumicVolumes, FacePyramidHoldsThePointsBeyondTheFaceAndBetweenApexAndFace) {
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}}, {Tri{0, 1, 2}});
	struct Case {
		CVector apex;
		std::vector<PointCase> points;
	} cases[] = {
	    {CVector{0.2f, 0.2f, -1},
	     {{CVector{0.2f, 0.2f, 1}, true},
	      {CVector{0.2f, 0.2f, -0.5f}, true},
	      {CVector{5, 5, 1}, false},
	      {CVector{0.2f, 0.2f, -2}, false}}},
	    // from the other side the face's winding turns the volume inside out
	    {CVector{0.2f, 0.2f, 1},
	     {{CVector{0.2f, 0.2f, 0.5f}, false}, {CVector{0.2f, 0.2f, -1}, false}, {CVector{0.2f, 0.2f, 2}, true}}},
	};
	for (const Case& c : cases) {
		CBSPVolumic v;
		v.BuildVolumeFace(m, 0, -1.0f, -1.0f, c.apex);
		EXPECT_EQ(CountSplits(v.root), 3);
		for (PointCase pc : c.points) EXPECT_EQ(v.Inside(pc.p), pc.solid) << pc.p.x << " " << pc.p.y << " " << pc.p.z;
		v.Free();
	}
	DeleteMesh(m);
}

TEST(BSPVolumicVolumes, PrismsAlongANormalFollowTheCornerOrder) {
	CVector n{0, 0, 1};
	CVector a{0, 0, 0}, b{0, 1, 0}, c{1, 1, 0}, d{1, 0, 0};
	CBSPVolumic v;
	v.BuildVolumeQuadNormal(n, a, b, c, d, -1, -1);
	EXPECT_EQ(CountSplits(v.root), 4);
	PointCase in[] = {{CVector{0.5f, 0.5f, 3}, true},
	                  {CVector{0.5f, 0.5f, -30}, true},
	                  {CVector{1.5f, 0.5f, 0}, false},
	                  {CVector{0.5f, -0.5f, 0}, false}};
	for (PointCase pc : in) EXPECT_EQ(v.Inside(pc.p), pc.solid);
	v.Free();
	// the other turn: every side faces inwards, so nothing is behind all four
	v.BuildVolumeQuadNormal(n, a, d, c, b, -1, -1);
	std::mt19937 rng(3);
	std::uniform_real_distribution<float> u(-2, 3);
	int solid = 0;
	for (int k = 0; k < 2000; k++) {
		CVector p{u(rng), u(rng), u(rng)};
		solid += v.Inside(p);
	}
	EXPECT_EQ(solid, 0);
	v.Free();

	// a face's prism along its calculated normal, the mesh moved by its position
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{0, 1, 0}}, {Tri{0, 2, 1}});
	m->Coo.Init(0, 0, 5);
	m->Calculate();
	v.BuildVolumeFaceNormal(m, 0, -1, -1);
	PointCase prism[] = {{CVector{0.2f, 0.2f, 100}, true},
	                     {CVector{0.2f, 0.2f, -100}, true},
	                     {CVector{0.8f, 0.8f, 5}, false},
	                     {CVector{-0.1f, 0.2f, 5}, false}};
	for (PointCase pc : prism) EXPECT_EQ(v.Inside(pc.p), pc.solid);
	v.Free();
	DeleteMesh(m);
}

TEST(BSPVolumicVolumes, TaggedFacesCastThroughTheirOutlineOnly) {
	// two coplanar triangles of one square share an edge; a third face carries another tag
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{1, 1, 0}, CVector{0, 1, 0}, CVector{5, 5, 5},
	                         CVector{6, 5, 5}, CVector{5, 6, 5}},
	                        {Tri{0, 2, 1}, Tri{0, 3, 2}, Tri{4, 5, 6}});
	m->Faces[0].tag = m->Faces[1].tag = 7;
	m->Faces[2].tag = 1;
	const CVector apex{0.5f, 0.5f, -2};
	CBSPVolumic v;
	v.BuildVolume(m, 0, 1.0f, 1.0f, apex, 7);
	ASSERT_NE(v.root, nullptr);
	EXPECT_EQ(CountSplits(v.root), 4); // four sides; the shared edge is gone
	v.ListePlans(v.root);
	EXPECT_EQ(v.planes.nb, 4);
	// The side planes face out of the pyramid with this winding and sign 1 (the sign turns them): the pyramid
	// through the square, on both sides of it, is solid.
	struct Case {
		CVector p;
		bool solid;
	} cases[] = {{CVector{0.5f, 0.5f, 0.5f}, true},
	             {CVector{0.5f, 0.5f, -1}, true},
	             {CVector{0.5f, 0.5f, 5}, true},
	             {CVector{1.5f, 0.5f, 0}, false},
	             {CVector{0.5f, 0.5f, -3}, false}};
	for (const Case& c : cases) {
		CVector p = c.p;
		EXPECT_EQ(v.Inside(p), c.solid) << c.p.z;
	}
	v.Free();
	v.BuildVolume(m, 0, -1.0f, 1.0f, apex, 7);
	CVector mid{0.5f, 0.5f, 0.5f};
	EXPECT_FALSE(v.Inside(mid));
	v.Free();
	v.BuildVolume(m, 0, 1.0f, 1.0f, apex, 3);
	EXPECT_EQ(v.root, nullptr);
	DeleteMesh(m);
}

TEST(BSPVolumicVolumes, OutlineVolumeStartsWithTheFirstEdgeAndHoldsItsPyramid) {
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{1, 1, 0}, CVector{0, 1, 0}},
	                        {Tri{0, 2, 1}, Tri{0, 3, 2}});
	const int outline[4] = {0, 1, 2, 3};
	const int* outlines[1] = {outline};
	const int counts[1] = {4};
	const CVector apex{0.5f, 0.5f, -2};
	CBSPVolumic v;
	v.BuildOutlinesVolume(m, outlines, counts, 1, -1.0f, 1.0f, apex);
	ASSERT_NE(v.root, nullptr);
	// the first split plane is the side through the apex and the edge 0 -> 1
	CVector n = Cross(CVector{0, 0, 0} - apex, CVector{1, 0, 0} - apex) * -1.0f;
	n.Normalise();
	const CPlane& p = v.root->plane;
	EXPECT_NEAR(p.a * n.x + p.b * n.y + p.c * n.z, 1.0f, 1e-4f);
	EXPECT_NEAR(p.Distance(apex), 0.0f, 1e-5f);
	CVector inside{0.5f, 0.5f, 1}, outside{1.5f, 0.5f, 1}, between{0.5f, 0.5f, -1};
	// sign -1 as the callers pass it: the pyramid beyond the outline is solid
	EXPECT_TRUE(v.Inside(inside));
	EXPECT_TRUE(v.Inside(between));
	EXPECT_FALSE(v.Inside(outside));
	v.Free();
	DeleteMesh(m);
}

TEST(BSPVolumicVolumes, GroupVolumeTakesTheGroupsOutlines) {
	CObject3D* m = MakeMesh({CVector{0, 0, 0}, CVector{1, 0, 0}, CVector{1, 1, 0}, CVector{0, 1, 0}},
	                        {Tri{0, 2, 1}, Tri{0, 3, 2}});
	CFaceGROUP group;
	group.figures = new CList<CFigure>;
	CFigure* square = group.figures->InsertLast();
	for (int i : {0, 1, 2, 3}) square->Add(i);
	CBSPVolumic v;
	v.BuildGroupVolume(m, &group, -1.0f, 1.0f, CVector{0.5f, 0.5f, -2});
	ASSERT_NE(v.root, nullptr);
	CVector inside{0.5f, 0.5f, 1}, outside{1.5f, 0.5f, 1};
	EXPECT_TRUE(v.Inside(inside));
	EXPECT_FALSE(v.Inside(outside));
	v.Free();
	CBSPVolumic none;
	CFaceGROUP empty;
	none.BuildGroupVolume(m, &empty, -1.0f, 1.0f, CVector{0, 0, -2});
	EXPECT_EQ(none.root, nullptr);
	DeleteMesh(m);
}

TEST(BSPVolumicVolumes, OutlinesBeyondTheFirstTableSizeAreBuiltWhole) {
	// A 700-gon (more edges than the 512 entries the table starts with) against a circle test.
	const int n = 700;
	std::vector<CVector> v;
	for (int i = 0; i < n; i++) {
		const double a = 2.0 * M_PI * i / n;
		v.push_back(CVector{float(std::cos(a)), float(std::sin(a)), 0});
	}
	v.push_back(CVector{0, 0, 0});
	std::vector<Tri> f;
	for (int i = 0; i < n; i++) f.push_back(Tri{n, (i + 1) % n, i});
	CObject3D* m = MakeMesh(v, f);
	std::vector<int> outline(n);
	for (int i = 0; i < n; i++) outline[i] = i;
	const int* outlines[1] = {outline.data()};
	const int counts[1] = {n};
	CBSPVolumic vol;
	vol.BuildOutlinesVolume(m, outlines, counts, 1, -1.0f, 1.0f, CVector{0, 0, -1});
	ASSERT_NE(vol.root, nullptr);
	EXPECT_FALSE(vol.tableFull);
	std::mt19937 rng(11);
	std::uniform_real_distribution<float> u(-1.5f, 1.5f);
	int wrong = 0;
	for (int k = 0; k < 2000; k++) {
		// on the plane z = 1 the pyramid's section is the polygon scaled by 2
		CVector p{u(rng) * 2, u(rng) * 2, 1};
		const double r = std::hypot(p.x, p.y) / 2.0;
		if (std::fabs(r - 1.0) < 0.01) continue; // the polygon and the circle differ by 1e-5
		wrong += vol.Inside(p) != (r < 1.0);
	}
	EXPECT_EQ(wrong, 0);
	vol.Free();
	DeleteMesh(m);
}
