// Lighting meshes with light trees: a gridded floor under an occluder lit by one and then three lights
// against analytic shadows, the tag and facing rules of the three lighting passes, and the mesh shadow tests.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "LightScenes.h"
#include "base/EdgeTable.h"
#include "base/Tolerances.h"
#include "spatial/BSPLight.h"

using namespace lightscenes;

namespace {

// Occluder rectangle at z = 5; the floor is z = 0, its faces facing +z.
constexpr float OX0 = -1.0f, OX1 = 0.6f, OY0 = -0.7f, OY1 = 1.1f, OZ = 5.0f;

void AddOccluder(CBSPLight* l, const CVector& light) {
	const std::vector<CVector> sq = {CVector{OX0, OY0, OZ}, CVector{OX1, OY0, OZ}, CVector{OX1, OY1, OZ},
	                                 CVector{OX0, OY1, OZ}};
	const CVector mid{0.5f * (OX0 + OX1), 0.5f * (OY0 + OY1), OZ};
	CList<CTriangles> groups;
	ShadowGroups(&groups, sq, light, mid + (mid - light) * 0.01f, 1.2f);
	CVector pos = light;
	l->Add(&groups, pos);
}

// Where p (below the occluder) is in the occluder's shadow, and how far from the shadow's edge, measured on
// the occluder's plane.
bool InShadow(const CVector& p, const CVector& L, float* margin) {
	const float s = (OZ - p.z) / (L.z - p.z);
	const float qx = p.x + (L.x - p.x) * s, qy = p.y + (L.y - p.y) * s;
	*margin = std::fmin(std::fmin(std::fabs(qx - OX0), std::fabs(qx - OX1)),
	                    std::fmin(std::fabs(qy - OY0), std::fabs(qy - OY1)));
	return qx > OX0 && qx < OX1 && qy > OY0 && qy < OY1;
}

float ShadowArea(const CVector& L) {
	const float k = L.z / (L.z - OZ);
	return (OX1 - OX0) * k * (OY1 - OY0) * k;
}

// n x n cells over [-5, 5]^2 at z = 0.
CObject3D* Floor(int n) {
	CObject3D* m = new CObject3D();
	m->Init((n + 1) * (n + 1), 2 * n * n);
	for (int j = 0; j <= n; j++)
		for (int i = 0; i <= n; i++) {
			CVertex& v = m->Vertices[j * (n + 1) + i];
			v.Stok.Init(-5.0f + 10.0f * static_cast<float>(i) / static_cast<float>(n),
			            -5.0f + 10.0f * static_cast<float>(j) / static_cast<float>(n), 0.0f);
			v.Map.x = static_cast<float>(i);
			v.Map.y = static_cast<float>(j);
		}
	int f = 0;
	for (int j = 0; j < n; j++)
		for (int i = 0; i < n; i++) {
			const int a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
			m->Faces[f++].Init(a, c, b);
			m->Faces[f++].Init(a, d, c);
		}
	for (int i = 0; i < m->nFaces; i++) {
		m->Faces[i].Norm.Init(0, 0, 1);
		m->Faces[i].tag = 0;
	}
	m->SetFaces();
	return m;
}

// One triangle of about unit size around (x, y, 0) with the given rest normal and tag.
CObject3D* OneFace(float x, float y, CVector normal, int tag) {
	CObject3D* m = new CObject3D();
	m->Init(3, 1);
	m->Vertices[0].Stok.Init(x, y, 0);
	m->Vertices[1].Stok.Init(x + 0.3f, y + 0.3f, 0);
	m->Vertices[2].Stok.Init(x + 0.3f, y, 0);
	m->Faces[0].Init(0, 1, 2);
	m->Faces[0].Norm = normal;
	m->Faces[0].tag = tag;
	m->SetFaces();
	return m;
}

double FaceArea(const CObject3D* m, int i) {
	const CFace& f = m->Faces[i];
	const CVector& a = m->Vertices[f.i0].Stok;
	const CVector& b = m->Vertices[f.i1].Stok;
	const CVector& c = m->Vertices[f.i2].Stok;
	return 0.5 * Cross(b - a, c - a).Norme();
}

CVector Centroid(const CObject3D* m, int i) {
	const CFace& f = m->Faces[i];
	return (m->Vertices[f.i0].Stok + m->Vertices[f.i1].Stok + m->Vertices[f.i2].Stok) * (1.0f / 3.0f);
}

void ExpectEmptyWork(const CBSPLight& l) {
	EXPECT_EQ(l.workVertices.nb, 0);
	EXPECT_EQ(l.litFaces.nb + l.shadowFaces.nb + l.cutFaces.nb + l.facesToCut.nb, 0);
	EXPECT_EQ(l.workVertexCount, 0);
}

} // namespace

TEST(BSPLightLighting, FloorUnderOneThenThreeLightsAgreesWithAnalyticShadows) {
	const CVector lights[3] = {{0, 0, 10}, {3, 1, 12}, {-2, -1, 9}};
	CBSPLight l[3];
	for (int k = 0; k < 3; k++) AddOccluder(&l[k], lights[k]);
	CObject3D* floor = Floor(7);
	CObject3D* cur = floor;
	for (int k = 0; k < 3; k++) {
		CVector L = lights[k];
		CObject3D* next = l[k].BspApply(cur, 1 << k, L);
		ExpectEmptyWork(l[k]);
		if (cur != floor) DeleteMesh(cur);
		cur = next;
		SCOPED_TRACE(k);
		double total = 0.0, lit[3] = {0, 0, 0};
		int checked = 0;
		for (int i = 0; i < cur->nFaces; i++) {
			const double a = FaceArea(cur, i);
			total += a;
			const CVector c = Centroid(cur, i);
			const int tag = cur->Faces[i].tag;
			ASSERT_GE(tag, 0);
			ASSERT_LT(tag, 2 << k);
			for (int j = 0; j <= k; j++) {
				if (tag & (1 << j)) lit[j] += a;
				float margin;
				const bool shadow = InShadow(c, lights[j], &margin);
				if (margin < 1e-4f) continue;
				checked++;
				EXPECT_EQ((tag >> j) & 1, shadow ? 0 : 1) << "face " << i << " light " << j;
			}
		}
		EXPECT_GT(checked, cur->nFaces / 2);
		EXPECT_NEAR(total, 100.0, 1e-3);
		for (int j = 0; j <= k; j++) {
			const double want = 100.0 - ShadowArea(lights[j]);
			EXPECT_NEAR(lit[j], want, 0.01 * want) << "light " << j;
		}
	}
	EXPECT_EQ(TRIANGULARISATION_ERROR, 0);
	DeleteMesh(cur);
	DeleteMesh(floor);
	for (CBSPLight& x : l) x.Free();
}

TEST(BSPLightLighting, RootApplyFacingAndTagRules) {
	const CVector light{0, 0, 10};
	CBSPLight l;
	AddOccluder(&l, light);
	CBSPLightNode* root = l.trees[0];
	struct Case {
		const char* what;
		float x, y; // (3, 3) is lit, (-0.6, 0) in shadow
		CVector normal;
		int tag, mask, status;
		int wantTag, wantTag2;
	};
	const Case cases[] = {
	    {"facing, lit", 3, 3, {0, 0, 1}, 1, 1, 0, 1, 0},
	    {"facing, shadowed", -0.6f, 0, {0, 0, 1}, 1, 1, 0, 0, 0},
	    {"facing away loses the bit", 3, 3, {0, 0, -1}, 3, 2, 0, 1, 1},
	    {"normal of squared length 0.0099 is cut although it faces away", 3, 3, {0, 0, -0.0995f}, 1, 1, 0, 1, -1},
	    {"squared length 0.01 is not degenerate", 3, 3, {0, 0, -0.1f}, 1, 1, 0, 0, 1},
	    {"attribute word 2 reverses the facing", 3, 3, {0, 0, -1}, 1, 1, 2, 1, 0},
	    {"attribute word 2 reverses it into shadow", -0.6f, 0, {0, 0, -1}, 1, 1, 2, 0, 0},
	    {"tag without the mask bit keeps its value", 3, 3, {0, 0, 1}, 4, 2, 0, 4, 1},
	    {"shadowed tag 3 with mask 2 becomes 1", -0.6f, 0, {0, 0, 1}, 3, 2, 0, 1, 0},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		CObject3D* m = OneFace(c.x, c.y, c.normal, c.tag);
		m->Status = c.status;
		CVector L = light;
		CObject3D* r = l.RootApply(root, m, c.mask, L);
		ExpectEmptyWork(l);
		EXPECT_EQ(m->Faces[0].tag2, c.wantTag2);
		ASSERT_EQ(r->nFaces, 1);
		EXPECT_EQ(r->Faces[0].tag, c.wantTag);
		EXPECT_EQ(r->Status, c.status);
		DeleteMesh(r);
		DeleteMesh(m);
	}
	l.Free();
}

TEST(BSPLightLighting, RootApplyOfAFaceAcrossTheShadowEdgeSplitsItAndKeepsTheSettings) {
	const CVector light{0, 0, 10};
	CBSPLight l;
	AddOccluder(&l, light);
	CObject3D* m = new CObject3D();
	m->Init(3, 1);
	// the shadow's edge x = 1.2 runs through the face
	m->Vertices[0].Stok.Init(0, 0, 0);
	m->Vertices[1].Stok.Init(2, 1, 0);
	m->Vertices[2].Stok.Init(2, 0, 0);
	m->Faces[0].Init(0, 1, 2);
	m->Faces[0].Norm.Init(0, 0, 1);
	m->Faces[0].tag = -3; // 16-bit tags travel with their sign
	m->Faces[0].nT = 5;
	m->Faces[0].nL = 6;
	m->Faces[0].sel = 2;
	m->Coo.Init(0, 0, 0);
	m->Link = 77;
	m->EnvSettings[3] = 9;
	m->SetFaces();
	CVector L = light;
	CObject3D* r = l.RootApply(l.trees[0], m, 1, L);
	ASSERT_GE(r->nFaces, 3);
	double lit = 0, shadow = 0;
	for (int i = 0; i < r->nFaces; i++) {
		float margin;
		const bool s = InShadow(Centroid(r, i), light, &margin);
		(r->Faces[i].tag == -3 ? lit : shadow) += FaceArea(r, i);
		if (margin > 1e-4f) {
			EXPECT_EQ(r->Faces[i].tag, s ? -4 : -3);
		}
		EXPECT_EQ(r->Faces[i].nT, 5);
		EXPECT_EQ(r->Faces[i].nL, 6);
		EXPECT_EQ(r->Faces[i].sel, 2);
		EXPECT_EQ(r->Faces[i].p0, &r->Vertices[r->Faces[i].i0]);
	}
	// shadow of the face: x < 1.2 inside y <= 0.5 x; area of the triangle below x = 1.2 is 0.36
	EXPECT_NEAR(shadow, 0.36, 1e-4);
	EXPECT_NEAR(lit + shadow, 1.0, 1e-4);
	EXPECT_EQ(r->Link, 77);
	EXPECT_EQ(r->EnvSettings[3], 9);
	DeleteMesh(r);
	DeleteMesh(m);
	l.Free();
}

TEST(BSPLightLighting, BspApplyKeepsTheTaggedCopyWhenNoTreeMattersOrOptimizeIsOff) {
	const CVector light{0, 0, 10};
	CBSPLight l;
	AddOccluder(&l, light);
	l.trees.Add(nullptr); // passed over
	{
		// far from the shadow: the box test skips the tree
		CObject3D* m = OneFace(0, 0, CVector{0, 0, 1}, 6);
		m->Coo.Init(3, 3, 0);
		CVector L = light;
		CObject3D* r = l.BspApply(m, 2, L);
		ASSERT_EQ(r->nFaces, 1);
		EXPECT_EQ(r->Faces[0].tag, 8);
		EXPECT_FLOAT_EQ(m->Min.x, 3.0f);
		EXPECT_FLOAT_EQ(m->Max.y, 3.3f);
		DeleteMesh(r);
		// the box holds the mesh's position as well as its vertices
		m->Coo.Init(0, 0, 0);
		m->Vertices[0].Stok.Init(3, 3, 0);
		r = l.BspApply(m, 2, L);
		EXPECT_FLOAT_EQ(m->Min.x, 0.0f);
		DeleteMesh(r);
		DeleteMesh(m);
	}
	{
		OPTIMIZE = 0;
		CObject3D* floor = Floor(4);
		CVector L = light;
		CObject3D* r = l.BspApply(floor, 1, L);
		OPTIMIZE = 1;
		ASSERT_EQ(r->nFaces, floor->nFaces);
		for (int i = 0; i < r->nFaces; i++) EXPECT_EQ(r->Faces[i].tag, 1);
		DeleteMesh(r);
		DeleteMesh(floor);
	}
	ExpectEmptyWork(l);
	l.Free();
}

TEST(BSPLightLighting, DirectionalLightingFollowsTheDirection) {
	// the sun straight down -z: the shadow is the occluder's own outline
	const CVector sunPos{0, 0, 1e4f};
	CBSPLight l;
	AddOccluder(&l, sunPos);
	CVector dir{0, 0, -1};
	CObject3D* floor = Floor(5);
	CObject3D* r = l.BspDirectionnalApply(floor, 1, dir);
	double lit = 0;
	for (int i = 0; i < r->nFaces; i++)
		if (r->Faces[i].tag == 1) lit += FaceArea(r, i);
	const double want = 100.0 - ShadowArea(sunPos);
	EXPECT_NEAR(lit, want, 0.01 * want);
	DeleteMesh(r);
	// a face whose normal runs with the sun's direction faces away
	CObject3D* m = OneFace(3, 3, CVector{0, 0, -1}, 1);
	CObject3D* r2 = l.RootApplyDirectionnal(l.trees[0], m, 1, dir);
	EXPECT_EQ(r2->Faces[0].tag, 0);
	EXPECT_EQ(m->Faces[0].tag2, 1);
	DeleteMesh(r2);
	DeleteMesh(m);
	DeleteMesh(floor);
	l.Free();
}

TEST(BSPLightLighting, ApplyWalksEveryTreeAndRaisesLitTags) {
	const CVector light{0, 0, 10};
	CBSPLight l;
	AddOccluder(&l, light);
	CObject3D* floor = Floor(6);
	CVector L = light;
	CObject3D* r = l.Apply(floor, 2, L);
	ExpectEmptyWork(l);
	double lit = 0;
	for (int i = 0; i < r->nFaces; i++) {
		ASSERT_TRUE(r->Faces[i].tag == 0 || r->Faces[i].tag == 2);
		if (r->Faces[i].tag == 2) lit += FaceArea(r, i);
		EXPECT_GT(r->Faces[i].Norm.z, 0.99f); // normals recomputed
	}
	EXPECT_NEAR(lit, 100.0 - ShadowArea(light), 0.01 * (100.0 - ShadowArea(light)));
	DeleteMesh(r);
	// facing rules: reversed only by the attribute word 1
	const int statuses[] = {0, 1, 2};
	const int want[] = {0, 2, 0};
	for (int k = 0; k < 3; k++) {
		CObject3D* m = OneFace(3, 3, CVector{0, 0, -1}, 0);
		m->Status = statuses[k];
		CObject3D* q = l.Apply(m, 2, L);
		EXPECT_EQ(q->Faces[0].tag, want[k]) << statuses[k];
		DeleteMesh(q);
		DeleteMesh(m);
	}
	DeleteMesh(floor);
	l.Free();
}

TEST(BSPLightLighting, MeshShadowTests) {
	const CVector light{0, 0, 10};
	CBSPLight l;
	AddOccluder(&l, light);
	CBSPLightNode* root = l.trees[0];
	CVector L = light;
	CObject3D* crossing = OneFace(1.0f, 0.0f, CVector{0, 0, 1}, 0); // reaches over the shadow edge x = 1.2
	CObject3D* inside = OneFace(-0.6f, 0.0f, CVector{0, 0, 1}, 0);
	CObject3D* outside = OneFace(3, 3, CVector{0, 0, 1}, 0);
	CObject3D empty;
	EXPECT_TRUE(l.TestIfShadows(crossing, root, L));
	EXPECT_TRUE(l.TestIfShadows(inside, root, L));
	EXPECT_FALSE(l.TestIfShadows(outside, root, L));
	EXPECT_FALSE(l.TestIfShadows(&empty, root, L));
	CBSPLightNode leaf;
	leaf.kind = BSPLIGHT_SHADOW;
	EXPECT_FALSE(l.TestIfShadows(inside, &leaf, L));
	for (CObject3D* m : {crossing, inside, outside}) {
		EXPECT_EQ(l.TestIfShadowsExt(m, root, L), l.TestIfShadows(m, root, L));
	}
	ExpectEmptyWork(l);
	// the mesh's pose is not applied: moved away by its position, the rest positions still count
	inside->Coo.Init(50, 0, 0);
	EXPECT_TRUE(l.TestIfShadows(inside, root, L));

	// edge sampling from vertex b towards a; the mesh's pose is applied
	CObject3D seg;
	seg.Init(3, 0);
	seg.Vertices[0].Stok.Init(3, 3, 0);     // lit
	seg.Vertices[1].Stok.Init(1.15f, 0, 0); // shadowed, 0.05 inside the shadow's edge x = 1.2
	seg.Vertices[2].Stok.Init(1.25f, 0, 0); // lit
	seg.FaceEdges = new EdgeListD();
	seg.FaceEdges->Init(4);
	EXPECT_FALSE(CBSPLight::ObjectInShadow(root, &seg)); // no edge
	seg.FaceEdges->AddEdge3(1, 2);                       // length 0.1: one sample, at vertex b = 2
	EXPECT_FALSE(CBSPLight::ObjectInShadow(root, &seg));
	seg.FaceEdges->Free();
	seg.FaceEdges->Init(4);
	seg.FaceEdges->AddEdge3(2, 1);
	EXPECT_TRUE(CBSPLight::ObjectInShadow(root, &seg));
	seg.Coo.Init(10, 0, 0);
	EXPECT_FALSE(CBSPLight::ObjectInShadow(root, &seg));
	seg.Coo.Init(0, 0, 0);
	seg.FaceEdges->AddEdge3(0, 2); // a long lit edge before the shadowed one
	EXPECT_TRUE(CBSPLight::ObjectInShadow(root, &seg));
	EXPECT_TRUE(CBSPLight::ObjectInShadow(nullptr, &seg));
	seg.Free();
	for (CObject3D* m : {crossing, inside, outside}) DeleteMesh(m);
	l.Free();
}
