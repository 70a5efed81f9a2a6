// Bone picking and the joint circles on the started renderer of the draw tests: the pick against an independent
// projection of the joints, the window-space proximity test, and the circles' lines counted through the dispatch
// table.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "SceneTestUtil.h"
#include "render/GLDispatch.h"

#include "DrawTestUtil.h"

namespace {

// Checks the joint picking, the window-space proximity test and the joint circles against figures
// the tests work out themselves. The tests share one started renderer, so each sets the matrices
// it needs and a guard object puts the old ones back at scope end. Circle output is measured by
// swapping the dispatch table's DrawArrays for a counting function that forwards to the real one.
// The counter and the saved pointer are globals, because a GL entry point carries no user data.
int lines = 0;
decltype(GLTable.DrawArrays) realArrays = nullptr;
// Counts calls, not vertices: one GL_LINES call adds one whatever its count.
void GLAPIENTRY CountArrays(GLenum mode, GLint first, GLsizei count) {
	if (mode == GL_LINES) lines++;
	realArrays(mode, first, count);
}
struct LineCount {
	LineCount() {
		lines = 0;
		// Two live counters must not overlap: the second would save CountArrays as the real
		// function, which would then call itself without end.
		realArrays = GLTable.DrawArrays;
		GLTable.DrawArrays = CountArrays;
	}
	~LineCount() { GLTable.DrawArrays = realArrays; }
};

// Keeps the renderer's matrices as the test found them.
struct KeptMatrices {
	C3DAPIBASE* r;
	CMatrix view, world, worldGL, projGL;
	explicit KeptMatrices(C3DAPIBASE* api)
	    : r(api), view(api->ViewMatrix), world(api->WorldMatrix), worldGL(api->WorldMatrixGL),
	      projGL(api->ProjMatrixGL) {}
	// Being a destructor, this also runs when a failed ASSERT returns from the test early.
	~KeptMatrices() {
		r->ViewMatrix = view;
		r->WorldMatrix = world;
		r->WorldMatrixGL = worldGL;
		r->ProjMatrixGL = projGL;
	}
};

struct TreeDeleter {
	void operator()(CTree* t) const {
		t->Free();
		delete t;
	}
};

TEST(BonePicking, SelectNodeFindsTheJointUnderThePoint) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	KeptMatrices kept(r);
	ScenePtr s{NewScene()};
	s->Renderer = r;
	s->PickViewport[0] = 1024;
	s->PickViewport[1] = 768;
	const CVector eye{0, 10, -60};
	r->ViewMatrix.Id();
	r->ViewMatrix.Translation(-eye.x, -eye.y, -eye.z);
	r->ProjMatrixGL.Id();
	r->ProjMatrixGL.m[0] = r->ProjMatrixGL.m[5] = 2.0f;
	std::unique_ptr<CTree, TreeDeleter> t(new CTree);
	t->Biped();
	// The window point of each joint, projected here: view space is the world moved by -eye, depth along +z.
	std::vector<std::pair<float, float>> at;
	for (int i = 0; i < 17; i++) {
		const CVector q = t->Node(i)->pivot - eye;
		// A joint at (8, 1.7, 0) gives q = (8, -8.3, 60) and lands at about (648.5, 277.8) in the
		// 1024 by 768 window.
		at.push_back({(2.0f * q.x / q.z + 1.0f) * 512.0f, (2.0f * q.y / q.z + 1.0f) * 384.0f});
	}
	int tested = 0;
	for (int i = 0; i < 17; i++) {
		bool alone = true;
		for (int j = 0; j < 17; j++)
			if (j != i && std::hypot(at[i].first - at[j].first, at[i].second - at[j].second) < 15.0f) alone = false;
		// Joints within 15 pixels of another are left out, since either could be the one picked.
		if (!alone) continue;
		tested++;
		EXPECT_EQ(s->SelectNode(t.get(), CMatrix(), CVector(), CVector(), at[i].first, at[i].second, eye, 2.0f), i);
	}
	// Keeps the loop from passing with almost every joint skipped.
	EXPECT_GE(tested, 10);
	EXPECT_EQ(s->SelectNode(t.get(), CMatrix(), CVector(), CVector(), 3, 3, eye, 2.0f), -1);
	EXPECT_EQ(s->BasePaletteFlag, 0);
	// A world matrix moves the joints with it.
	CMatrix moved;
	moved.Translation(0, 0, 30);
	const CVector q = t->Node(4)->pivot + CVector{0, 0, 30} - eye;
	EXPECT_EQ(s->SelectNode(t.get(), moved, CVector(), CVector(), (2.0f * q.x / q.z + 1.0f) * 512.0f,
	                        (2.0f * q.y / q.z + 1.0f) * 384.0f, eye, 2.0f),
	          4);
	// A box and a mesh under the same ray.
	EXPECT_TRUE(s->TestCube(t->Node(4)->pivot, 0.6f, 0.6f, 0.6f, at[4].first, at[4].second, eye));
	// At depth 60, 40 pixels are 40 / 512 * 60 / 2 = 2.34 units, well outside a box of 0.6.
	EXPECT_FALSE(s->TestCube(t->Node(4)->pivot, 0.6f, 0.6f, 0.6f, at[4].first + 40, at[4].second, eye));
}

TEST(BonePicking, TestCubeVectAgainstTheProjectedPoint) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	KeptMatrices kept(r);
	ScenePtr s{NewScene()};
	s->Renderer = r;
	r->ViewMatrix.Id();
	r->LoadWorldMatrix(CMatrix());
	const CVector p{0.5f, -0.25f, 10};
	const CVector w = r->Project(p);
	const float threshold = 1.0f * r->Focal / 10.0f;
	EXPECT_TRUE(s->TestCubeVect(p, 1.0f, static_cast<int>(std::lround(w.x)), static_cast<int>(std::lround(w.y))));
	// The cast drops less than one pixel, so the 2 added keep the point beyond the threshold.
	EXPECT_FALSE(s->TestCubeVect(p, 1.0f, static_cast<int>(w.x + threshold + 2), static_cast<int>(w.y)));
	EXPECT_TRUE(s->TestCubeVect(p, 1.0f, static_cast<int>(w.x + threshold * 0.5f), static_cast<int>(w.y)));
}

TEST(BonePicking, CirclesDrawTheirSegmentCount) {
	C3DAPIBASE* r = DrawRenderer();
	ASSERT_TRUE(r);
	REQUIRE_COMPILED(effect_hll_diffuse_nomap, shader_hll_diffuse_nomap);
	KeptMatrices kept(r);
	ScenePtr s{NewScene()};
	s->Renderer = r;
	r->ViewMatrix.Id();
	r->LoadWorldMatrix(CMatrix());
	const float width = static_cast<float>(r->ScreenWidth);
	const float depth = 10.0f;
	// Only EXPECT checks follow up to END: a failing ASSERT would return and skip it.
	ASSERT_TRUE(r->BEGIN());
	struct Case {
		float pixels; // wanted pixel radius
		int segments;
	} cases[] = {{width / 1024.0f * 0.9f, 12}, {0.3925f * width, 32}, {0.9f * width, 32}};
	for (const Case& c : cases) {
		LineCount count;
		// Inverts the projection, pixels = radius * Focal / depth, to get the world radius for the
		// wanted size.
		s->DrawCircle(CVector{0, 0, depth}, c.pixels * depth / r->Focal, 1, 0, 0);
		EXPECT_EQ(lines, 5 * c.segments) << c.pixels;
	}
	{
		LineCount count;
		s->DrawCircle(CVector{0, 0, -1}, 1.0f, 1, 0, 0); // behind the eye
		EXPECT_EQ(lines, 0);
	}
	{
		LineCount count;
		std::unique_ptr<CTree, TreeDeleter> t(new CTree);
		t->Biped();
		CMatrix away;
		r->ViewMatrix.Translation(0, 0, 40);
		s->AfficheTreeNodes(t.get(), away);
		EXPECT_EQ(s->nSegments, 21);
		EXPECT_EQ(lines % 5, 0);
		// One circle per segment record, each of 12 to 32 segments at 5 lines, gives 60 to 160
		// lines.
		EXPECT_GE(lines, 21 * 60);
		EXPECT_LE(lines, 21 * 160);
	}
	r->END();
}

} // namespace
