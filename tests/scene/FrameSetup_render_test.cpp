// The frame set-up on the shadow lab, with the lab's real camera and projection (no effect set: the set-up
// draws nothing and sets no effect variable): what the techniques read after it (the floor and the cube in
// view, the cube's lights, its world matrix), that it draws nothing, and the sphere test's bounds under a real
// wide projection.
#include "ShadowLab.h"

class FrameSetupLab : public ShadowLab {
protected:
	FrameSetupLab() : ShadowLab(LAB_NO_EFFECTS) {}

	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CMatrix cubeM, floorM;
	int cubeSlots[3] = {};
	int cubeHome = -1;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		cubeM = cube->M;
		floorM = floor->M;
		for (int k = 0; k < 3; k++) cubeSlots[k] = cube->lightSlots[k];
		cubeHome = cube->HomeWorldObject;
	}

	void TearDown() override {
		if (cube) {
			cube->M = cubeM;
			cube->visible = 1;
			cube->shadowVisible = 0;
			for (int k = 0; k < 3; k++) cube->lightSlots[k] = cubeSlots[k];
			cube->HomeWorldObject = cubeHome;
			cube->closestWorldObject = -1;
			floor->M = floorM;
			floor->visible = 1;
		}
		ShadowLab::TearDown();
	}
};

TEST_F(FrameSetupLab, TheLabInViewIsSetUpWithoutADraw) {
	cube->Rot = CVector{0, 0, 0};
	cube->M.Id(); // the matrix is rebuilt from the position
	s->SetFrame();
	EXPECT_EQ(Draws(), 0u);
	EXPECT_EQ(FramebufferBinds(), 0u);
	EXPECT_EQ(floor->visible, 1);
	EXPECT_EQ(cube->visible, 1);
	EXPECT_EQ(cube->shadowVisible, 1);
	// above the slab, in no world object but near the slab's centre: the sun, first of its sorted lights, is
	// dropped, since the slab is not of the sun-lit kind, and the sun reaches no dynamic object
	EXPECT_EQ(cube->HomeWorldObject, -1);
	EXPECT_EQ(cube->closestWorldObject, LAB_FLOOR);
	EXPECT_EQ(cube->lightSlots[0], LAB_LIGHT);
	EXPECT_EQ(cube->lightSlots[1], NO_LIGHT);
	EXPECT_EQ(cube->lightSlots[2], NO_LIGHT);
	EXPECT_EQ(s->sunForDynamics, 0);
	EXPECT_FLOAT_EQ(cube->M.m[12], cube->Coo.x);
	EXPECT_FLOAT_EQ(cube->M.m[13], cube->Coo.y);
	EXPECT_FLOAT_EQ(cube->M.m[14], cube->Coo.z);
	// where the frame puts the cube: the camera looks at it
	float x = 0.0f, y = 0.0f;
	ASSERT_TRUE(Pixel(cube->M.Translation(), &x, &y));
	EXPECT_GT(x, 0.0f);
	EXPECT_LT(x, LAB_SIZE);

	// the camera turned round: neither is in view any more
	s->SetCamera(LAB_EYE, LAB_EYE + (LAB_EYE - LAB_TARGET));
	r->LoadViewMatrix(s->View);
	s->SetFrame();
	EXPECT_EQ(floor->visible, 0);
	EXPECT_EQ(cube->visible, 0);
	EXPECT_EQ(cube->shadowVisible, 0);
	s->SetCamera(LAB_EYE, LAB_TARGET);
	r->LoadViewMatrix(s->View);
}

TEST_F(FrameSetupLab, SphereBoundsFollowTheScreenProjection) {
	r->SetParams(9, SCREEN_CODE);
	r->LoadViewMatrix(CMatrix());
	struct Case {
		int w, h;
		CVector p;
		bool seen;
	};
	const Case cases[] = {
	    {1280, 720, {1.7f, 0, 1}, true},
	    {1280, 720, {0, 1.1f, 1}, false},
	    {720, 1280, {0.9f, 0, 1}, true},
	    {720, 1280, {1.1f, 0, 1}, false},
	};
	for (const Case& c : cases) {
		r->SetProjection(c.w, c.h);
		CVector p = c.p;
		EXPECT_EQ(s->OcclusionSimple(p, 0.0f), c.seen) << c.w << "x" << c.h << " at " << p.x << ", " << p.y;
	}
}
