// The shadow-map renders on the shadow lab: the casters' packed distances read back from the map surfaces, the
// one-map stencil marking against the analytic shadow of the cube, the surfaces, projections and reach of the
// renders, the four directions each in its own map, the day light with no light record, the reference
// matrices handed to the lit effects, and a posed skinned world object casting into every map render.
#include "ShadowLab.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "render/EffectParameter.h"
#include "scene/Skeleton.h"

namespace {

struct OwnedBuffer {
	CVertexBuffer* vb = nullptr;
	~OwnedBuffer() {
		if (vb) vb->Release();
		delete vb;
	}
};

// The distance a map texel holds, unpacked as the map-comparing effects read it.
double Unpack(const unsigned char* p) {
	return p[0] / 255.0 / (256.0 * 256.0 * 256.0) + p[1] / 255.0 / (256.0 * 256.0) + p[2] / 255.0 / 256.0 +
	       p[3] / 255.0;
}

bool White(const unsigned char* p) {
	return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
}

// A square of side 2h at height y facing up (towards -y), its u running 0 to 1 along x.
CObject3D* Plate(float x0, float x1, float z0, float z1, float y, float u0, float u1) {
	CObject3D* o = MakeBox(CVector{x0, y - 0.01f, z0}, CVector{x1, y, z1}, SIDE_NY);
	for (int i = 0; i < o->nVertices; i++) {
		o->Vertices[i].Map.x = (i & 1) ? u1 : u0;
		o->Vertices[i].Map.y = (i & 4) ? 1.0f : 0.0f;
		o->Vertices[i].SetDiffuse(1.0f, 1.0f, 1.0f, 1.0f);
	}
	for (int f = 0; f < o->nFaces; f++) o->Faces[f].nT = 0;
	o->M.Id();
	o->M.m[12] = o->Coo.x;
	o->M.m[13] = o->Coo.y;
	o->M.m[14] = o->Coo.z;
	return o;
}

} // namespace

class ShadowMapLab : public ShadowLab {
protected:
	explicit ShadowMapLab(int shadowMode = 1) : ShadowLab(shadowMode) {}

	CObject3D* cube = nullptr;
	CObject3D* floor = nullptr;
	CMatrix cubeM, floorM;
	CLightRecord light0;
	int nbLights = 0;

	void SetUp() override {
		ShadowLab::SetUp();
		if (HasFatalFailure()) return;
		cube = s->AddedObjects[LAB_CUBE];
		floor = s->WorldObjects[LAB_FLOOR];
		cubeM = cube->M;
		floorM = floor->M;
		light0 = r->Lights[LAB_LIGHT];
		nbLights = r->NbLights;
		cube->Radius = 0.87f;
		cube->inViewForLights = 1;
		floor->visible = floor->SeenMark = 1;
		floor->Radius = 6.0f;
		s->AddedShown[LAB_CUBE] = 1;
		s->WorldShown[LAB_FLOOR] = 1;
		s->stencilCleared = 0;
		// the map surfaces may hold what an earlier test drew
		s->shadowMapDirty = 1;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		s->ShadowAngle[0] = 90.0f;
		s->ShadowAngle[1] = 1.0f;
		// the one-map comparers current, as the stencil-marking technique sets them
		s->Effects[SLOT_CURRENT_SHADOWMAPPING] = s->Effects[FX_SHADOWMAPPING1];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_MORPH] = s->Effects[FX_SHADOWMAPPING1_MORPH];
		s->Effects[SLOT_CURRENT_SHADOWMAPPING_TREE] = s->Effects[FX_SHADOWMAPPING1_TREE];
		VECTOR_MULTI.x = 0.02f;
		VECTOR_MULTI.z = 0.004f;
	}

	void TearDown() override {
		if (cube) {
			cube->M = cubeM;
			cube->Radius = -1.0f;
			cube->inViewForLights = cube->SeenMark = 0;
			floor->M = floorM;
			floor->visible = 1; // as constructed
			floor->SeenMark = 0;
			floor->Radius = -1.0f;
			s->AddedShown[LAB_CUBE] = 0;
			s->WorldShown[LAB_FLOOR] = 1;
			s->onlyAddedObject = -1;
			s->shadowMapQuality = 0;
			s->ShadowAngle[0] = ANGLE_FOURTY;
			r->Lights[LAB_LIGHT] = light0;
			r->NbLights = nbLights;
		}
		ShadowLab::TearDown();
	}

	// Per frame pixel: 1 on the floor inside the cube's shadow, 0 on the floor outside it, -1 where it is too near
	// the shadow's edge, off the floor or where the cube itself may stand in front.
	std::vector<int> ShadowOracle() {
		std::vector<int> cls(LAB_SIZE * LAB_SIZE, -1);
		std::vector<int> seen(LAB_SIZE * LAB_SIZE, 0);
		// three texels of the map (90 degrees over 128 texels, 6 above the floor): the map's comparison filters
		// across its neighbours, and the frame sees the floor foreshortened along z
		const float margin = 3.0f * 12.0f / LAB_SIZE;
		CMatrix vp;
		r->CalcViewProj(&vp);
		for (float x = -3.9f; x <= 3.9f; x += 0.01f)
			for (float z = -3.9f; z <= 3.9f; z += 0.01f) {
				const float w = x * vp.m[3] + z * vp.m[11] + vp.m[15];
				if (w <= 0.0f) continue;
				const float px = ((x * vp.m[0] + z * vp.m[8] + vp.m[12]) / w * 0.5f + 0.5f) * LAB_SIZE;
				const float py = ((x * vp.m[1] + z * vp.m[9] + vp.m[13]) / w * 0.5f + 0.5f) * LAB_SIZE;
				const int ix = (int)px, iy = (int)py;
				if (ix < 0 || iy < 0 || ix >= LAB_SIZE || iy >= LAB_SIZE) continue;
				const float edge = std::max(std::fabs(x), std::fabs(z));
				int c = edge <= LAB_SHADOW_HALF - margin ? 1 : edge >= LAB_SHADOW_HALF + margin ? 0 : 2;
				int& k = cls[iy * LAB_SIZE + ix];
				if (!seen[iy * LAB_SIZE + ix]) k = c;
				else if (k != c) k = 2;
				seen[iy * LAB_SIZE + ix] = 1;
			}
		// the cube's own pixels, by the box of its projected corners
		float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
		for (int i = 0; i < 8; i++) {
			const CVector c{i & 1 ? 0.5f : -0.5f, i & 2 ? -1.5f : -2.5f, i & 4 ? 0.5f : -0.5f};
			float px, py;
			if (!Pixel(c, &px, &py)) continue;
			lo[0] = std::min(lo[0], px), hi[0] = std::max(hi[0], px);
			lo[1] = std::min(lo[1], py), hi[1] = std::max(hi[1], py);
		}
		for (int y = 0; y < LAB_SIZE; y++)
			for (int x = 0; x < LAB_SIZE; x++) {
				int& k = cls[y * LAB_SIZE + x];
				if (k == 2) k = -1;
				if (x >= lo[0] - 4 && x <= hi[0] + 4 && y >= lo[1] - 4 && y <= hi[1] + 4) k = -1;
			}
		return cls;
	}
};

// Casters drawn straight into a map under an orthographic view from above: a plate 40 below "LIGHTPOS" whose
// texture is transparent on its right half, and a plate 150 below it, past the map's range of 1 / "MULTI".x.
TEST_F(ShadowMapLab, CastersPackTheirDistanceCutOutTransparentTexelsAndSaturatePastTheRange) {
	char tex[16 * 16 * 4];
	for (int i = 0; i < 16 * 16; i++) {
		memset(tex + 4 * i, -1, 3);
		tex[4 * i + 3] = (i % 16) < 8 ? -1 : 0;
	}
	ASSERT_TRUE(r->CreateTexture(0, 16, 16, tex, 16, 16, 1));
	OwnedMesh nearMesh{Plate(-1.8f, -0.2f, -1.0f, 1.0f, 0.0f, 0.0f, 1.0f)};
	OwnedMesh farMesh{Plate(0.4f, 1.6f, -0.6f, 0.6f, 110.0f, 0.1f, 0.2f)};
	OwnedBuffer nearVB{r->CreateMultiGroupFrom(nearMesh.get(), 0x7)};
	OwnedBuffer farVB{r->CreateMultiGroupFrom(farMesh.get(), 0x7)};
	ASSERT_TRUE(nearVB.vb && farVB.vb);

	const int surface = 17;
	r->SetParams(9, SURFACE_CODE + surface);
	r->SetParams(9, 20);
	r->SetParams(1, 1);
	r->ClearVideoAndZBuffer(1.0f, 1.0f, 1.0f, 1.0f);
	r->SetParams(4, 5);
	r->SetOrthoProjection(4.0f, 4.0f);
	CMatrix V;
	const CVector eye{0.0f, -45.0f, 0.0f}, light{0.0f, -40.0f, 0.0f};
	V.View(eye, CVector{0.0f, 1.0f, 0.0f}, 0.0f);
	r->LoadViewMatrix(V);
	VECTOR_MULTI.x = 0.01f;
	CVertexBuffer* caster = s->Effects[FX_SHADOWZBUFFER];
	ASSERT_TRUE(caster);
	caster->setMatrixViewProj("VIEWPROJ");
	caster->setVector("LIGHTPOS", light);
	caster->setVector("MULTI", VECTOR_MULTI);
	s->shadowMapDirty = 0;
	for (auto [mesh, vb] : {std::pair{nearMesh.get(), nearVB.vb}, std::pair{farMesh.get(), farVB.vb}}) {
		r->LoadWorldMatrix(mesh->M);
		s->DrawShadowMapping(vb, mesh, LAB_LIGHT);
	}
	EXPECT_EQ(s->shadowMapDirty, 1);
	CMatrix vp;
	r->CalcViewProj(&vp);
	const std::vector<unsigned char> px = ReadSurface(surface);
	r->FreeTexture(0);

	// where a world point lands in the map
	auto texel = [&](float x, float z, int* ix, int* iy) {
		const float in[4] = {x, 0.0f, z, 1.0f};
		float out[4];
		for (int j = 0; j < 4; j++)
			out[j] = in[0] * vp.m[j] + in[1] * vp.m[4 + j] + in[2] * vp.m[8 + j] + in[3] * vp.m[12 + j];
		*ix = (int)((out[0] / out[3] * 0.5f + 0.5f) * LAB_SIZE);
		*iy = (int)((out[1] / out[3] * 0.5f + 0.5f) * LAB_SIZE);
	};
	int nearOpaque = 0, nearCut = 0, far = 0, outside = 0;
	for (float x = -1.95f; x <= 1.95f; x += 0.02f)
		for (float z = -1.95f; z <= 1.95f; z += 0.02f) {
			int ix, iy;
			texel(x, z, &ix, &iy);
			ASSERT_TRUE(ix >= 0 && iy >= 0 && ix < LAB_SIZE && iy < LAB_SIZE);
			const unsigned char* p = &px[4 * (iy * LAB_SIZE + ix)];
			const bool inZ = std::fabs(z) < 0.9f;
			if (x > -1.7f && x < -1.3f && inZ) { // u below 0.25: opaque
				EXPECT_NEAR(Unpack(p), 0.40, 0.004) << x << " " << z;
				nearOpaque++;
			} else if (x > -0.7f && x < -0.3f && inZ) { // u above 0.7: transparent
				EXPECT_TRUE(White(p)) << x << " " << z;
				nearCut++;
			} else if (x > 0.5f && x < 1.5f && std::fabs(z) < 0.5f) {
				EXPECT_GE(Unpack(p), 0.999) << x << " " << z;
				far++;
			} else if ((x > -0.1f && x < 0.3f) || x > 1.7f || x < -1.9f || std::fabs(z) > 1.1f) {
				EXPECT_TRUE(White(p)) << x << " " << z;
				outside++;
			}
		}
	EXPECT_GT(nearOpaque, 100);
	EXPECT_GT(nearCut, 100);
	EXPECT_GT(far, 100);
	EXPECT_GT(outside, 100);
}

// One map of the point light, then the shadowed floor marked in the frame's stencil; by size level, the surface
// and texture the map went to.
TEST_F(ShadowMapLab, OneMapMarksExactlyTheShadowedFloorInTheStencil) {
	const struct {
		int quality, target, texture;
	} CASES[] = {{0, 50051, -14}, {1, 50055, -18}};
	const std::vector<int> oracle = ShadowOracle();
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.quality);
		s->shadowMapQuality = c.quality;
		s->stencilCleared = 0;
		CVector down{0.0f, 1.0f, 0.0f};
		ASSERT_EQ(s->SingleShadowMapping(s->View, LAB_LIGHT, down, LAB_FRAME), 1);
		EXPECT_EQ(s->shadowMapTarget, c.target);
		EXPECT_EQ(s->shadowMapTexture, c.texture);
		EXPECT_EQ(s->ShadowMapSizeSingle, LAB_SIZE);
		EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
		EXPECT_EQ(s->stencilCleared, 1);
		EXPECT_EQ(s->shadowLightPosition, LAB_LIGHT_POSITION);
		EXPECT_FLOAT_EQ(s->shadowLightRange, LAB_LIGHT_RANGE);
		const std::vector<unsigned char> st = ReadFrameStencil();
		int in = 0, inMarked = 0, out = 0, outMarked = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
			if (oracle[i] == 1) in++, inMarked += st[i] == 1;
			if (oracle[i] == 0) out++, outMarked += st[i] != 0;
		}
		ASSERT_GT(in, 100);
		ASSERT_GT(out, 1000);
		EXPECT_GE(inMarked, 0.98 * in);
		EXPECT_LE(outMarked, 0.02 * out);
		r->SetParams(9, 20);
	}
}

// A light whose range reaches no caster: nothing drawn, the frame's surface and the camera view back, and the
// map, known clear, is not cleared again by the next render.
TEST_F(ShadowMapLab, ALightThatReachesNoCasterLeavesTheMapClearAndIsNotClearedAgain) {
	r->SetLightPoint(LAB_LIGHT, CVector{0.0f, -12.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 3.0f); // cube 10 away
	CVector down{0.0f, 1.0f, 0.0f};
	s->shadowMapDirty = 1;
	EXPECT_EQ(s->SingleShadowMapping(s->View, LAB_LIGHT, down, LAB_FRAME), 0);
	EXPECT_EQ(LabClears::all, 1) << "the surface held content: cleared once";
	EXPECT_EQ(s->shadowMapDirty, 0);
	EXPECT_EQ(r->GetSurfaceActive(), LAB_FRAME);
	for (int k = 0; k < 16; k++) EXPECT_EQ(r->ViewMatrix.m[k], s->View.m[k]);
	LabClears::Reset();
	EXPECT_EQ(s->SingleShadowMapping(s->View, LAB_LIGHT, down, LAB_FRAME), 0);
	EXPECT_EQ(LabClears::all, 0);
	// a caster 5 from the light passes on its radius even when the range is shorter
	r->SetLightPoint(LAB_LIGHT, CVector{0.0f, -7.0f, 0.0f}, 1.0f, 1.0f, 1.0f, 1.0f, 3.0f);
	cube->Radius = 2.0f;
	EXPECT_EQ(s->SingleShadowMapping(s->View, LAB_LIGHT, down, LAB_FRAME), 1);
	r->SetParams(9, 20);
}

// The surfaces of the generic one-map and four-direction renders, and what reaches a four-direction map.
TEST_F(ShadowMapLab, SurfaceSetsAndReachOfTheRenders) {
	CVector down{0.0f, 1.0f, 0.0f};
	const struct {
		int set, target, texture;
	} SETS[] = {{0, 50055, -18}, {1, 50051, -14}, {2, 50047, -10}, {3, 50047, -10}};
	for (const auto& c : SETS) {
		SCOPED_TRACE(c.set);
		s->shadowMapTarget = c.set == 3 ? 50047 : 0;
		s->shadowMapTexture = c.set == 3 ? -10 : 0;
		s->ShadowMapSizeSingle = c.set == 3 ? 77 : 0;
		s->SingleShadowMappingGeneric(s->View, LAB_LIGHT, down, LAB_FRAME, c.set);
		EXPECT_EQ(s->shadowMapTarget, c.target);
		EXPECT_EQ(s->shadowMapTexture, c.texture);
		EXPECT_EQ(s->ShadowMapSizeSingle, c.set == 3 ? 77 : LAB_SIZE);
		EXPECT_FLOAT_EQ(s->shadowLightRange, 1000.0f);
		r->SetParams(9, 20);
	}
	s->shadowMapQuality = 2;
	s->SingleShadowMappingFourty(3, s->View, LAB_LIGHT, down, LAB_FRAME);
	EXPECT_EQ(r->GetSurfaceActive(), 50058);
	EXPECT_EQ(s->shadowMapTexture, -18);
	EXPECT_EQ(s->ShadowMapSizeMulti, LAB_SIZE);

	// light range 10: threshold 7; world parts measure half their distance
	r->SetLightPoint(LAB_LIGHT, LAB_LIGHT_POSITION, 1.0f, 1.0f, 1.0f, 1.0f, 10.0f);
	const struct {
		bool world;
		float distance, radius;
		int drawn;
	} REACH[] = {{false, 8.0f, 1.5f, 1}, {false, 8.0f, 0.5f, 0}, {true, 14.0f, 0.5f, 1}, {true, 16.0f, 0.5f, 0}};
	for (const auto& c : REACH) {
		SCOPED_TRACE(testing::Message() << c.world << " " << c.distance << " " << c.radius);
		CObject3D* o = c.world ? floor : cube;
		s->AddedShown[LAB_CUBE] = !c.world;
		s->WorldShown[LAB_FLOOR] = c.world;
		o->M.m[13] = LAB_LIGHT_POSITION.y + c.distance;
		o->Radius = c.radius;
		EXPECT_EQ(s->SingleShadowMappingFourty(0, s->View, LAB_LIGHT, down, LAB_FRAME), c.drawn);
		o->M = c.world ? floorM : cubeM;
	}
	// one caster alone: the floor, in reach, stays out
	s->AddedShown[LAB_CUBE] = 1;
	s->WorldShown[LAB_FLOOR] = 1;
	cube->Radius = 0.87f;
	floor->Radius = 6.0f;
	s->onlyAddedObject = LAB_CUBE;
	GLDispatchResetCounts();
	EXPECT_EQ(s->SingleShadowMappingFourty(1, s->View, LAB_LIGHT, down, LAB_FRAME), 1);
	EXPECT_EQ(Draws(), 1u);
	s->AddedShown[LAB_CUBE] = 0;
	EXPECT_EQ(s->SingleShadowMappingFourty(1, s->View, LAB_LIGHT, down, LAB_FRAME), 0);
	s->onlyAddedObject = -1;
	EXPECT_EQ(s->SingleShadowMappingFourty(1, s->View, LAB_LIGHT, down, LAB_FRAME), 1) << "the floor alone";
	r->SetParams(9, 20);
	r->SetParams(9, LAB_FRAME);
}

// Four casters 5 from the light along the four directions of a four-direction set: map k holds caster k only.
TEST_F(ShadowMapLab, EachDirectionOfAFourMapSetHoldsItsOwnCaster) {
	const CVector dirs[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
	CObject3D shells[3];
	const int n0 = s->nAddedObjects;
	s->WorldShown[LAB_FLOOR] = 0;
	s->ShadowAngle[0] = ANGLE_FOURTY;
	VECTOR_MULTI.x = 0.1f;
	for (int k = 0; k < 4; k++) {
		CObject3D* o = k == 0 ? cube : &shells[k - 1];
		const int i = k == 0 ? LAB_CUBE : n0 + k - 1;
		CVector d = dirs[k];
		d.Normalise();
		const CVector p = LAB_LIGHT_POSITION + d * 5.0f;
		// the cube's buffer is drawn about its origin
		o->M.Id();
		o->M.m[12] = p.x, o->M.m[13] = p.y, o->M.m[14] = p.z;
		o->Radius = 0.87f;
		if (k) {
			o->HomeWorldObject = -1;
			s->AddedObjects[i] = o;
			s->AddedVB[i] = s->AddedVB[LAB_CUBE];
			s->AddedShown[i] = 1;
		}
	}
	s->nAddedObjects = n0 + 3;
	cube->HomeWorldObject = -1;
	s->shadowMapQuality = 0;
	int results[4];
	for (int k = 0; k < 4; k++) {
		CVector d = dirs[k];
		d.Normalise();
		results[k] = s->SingleShadowMappingFourty(k, s->View, LAB_LIGHT, d, LAB_FRAME);
	}
	for (int k = 1; k < 4; k++) {
		s->AddedObjects[n0 + k - 1] = nullptr;
		s->AddedVB[n0 + k - 1] = nullptr;
		s->AddedShown[n0 + k - 1] = 0;
	}
	s->nAddedObjects = n0;
	cube->HomeWorldObject = s->WO_w_added(cube->Coo);
	r->SetParams(9, 20);
	r->SetParams(9, LAB_FRAME);
	for (int k = 0; k < 4; k++) {
		SCOPED_TRACE(k);
		EXPECT_EQ(results[k], 1);
		const std::vector<unsigned char> px = ReadSurface(9 + k);
		// the caster faces the map's centre; every texel it covers holds its distance, the rest is clear
		int covered = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
			const unsigned char* p = &px[4 * i];
			if (White(p)) continue;
			covered++;
			const int x = i % LAB_SIZE, y = i / LAB_SIZE;
			EXPECT_LT(std::abs(x - LAB_SIZE / 2) + std::abs(y - LAB_SIZE / 2), LAB_SIZE / 3) << x << " " << y;
			EXPECT_GT(Unpack(p), 0.38);
			EXPECT_LT(Unpack(p), 0.6);
		}
		const unsigned char* centre = &px[4 * (LAB_SIZE / 2 * LAB_SIZE + LAB_SIZE / 2)];
		EXPECT_FALSE(White(centre));
		EXPECT_GT(covered, 50);
	}
}

// The day light names no light record: with an empty light table its maps are drawn from the map's eye, and a
// day-light map of no added object is exactly 32 wide. The spot map's projection is the renderer's at 135 degrees.
TEST_F(ShadowMapLab, DayLightMapsReadNoLightRecordAndProjectionsAreExact) {
	r->NbLights = 0;
	CVector any{0.0f, 1.0f, 0.0f};
	EXPECT_EQ(s->SingleShadowMapping(s->View, DAY_LIGHT, any, LAB_FRAME), 1);
	const CVector eye = s->Target - s->SunDirection * 160.0f;
	EXPECT_TRUE(s->shadowLightPosition.Compare(eye, 1e-4f));
	EXPECT_FLOAT_EQ(s->shadowLightRange, 1000.0f);
	r->SetParams(9, 20);

	s->nAddedObjects = 0;
	s->SingleShadowMappingFourty(0, s->View, DAY_LIGHT, any, LAB_FRAME);
	s->nAddedObjects = 1;
	EXPECT_FLOAT_EQ(std::fabs(r->ProjMatrix.m[0]), 2.0f / 32.0f);
	EXPECT_FLOAT_EQ(std::fabs(r->ProjMatrix.m[5]), 2.0f / 32.0f);

	r->NbLights = nbLights;
	s->SingleShadowMappingSpot(s->View, LAB_LIGHT, any, LAB_FRAME, 0);
	EXPECT_NEAR(std::fabs(r->ProjMatrix.m[5]), 0.414214, 1e-5);
	r->SetParams(9, LAB_FRAME);
}

// The reference matrices and light positions handed to the lit effects, by shadow method and map. The listed
// slots get small effects of the test's own (the method's own effect families are the costliest to build).
const char* PROBE =
    "[VERTEXFORMAT]\nXYZ\n[DEFINES]\nMATRIX WORLD;\nMATRIX VIEWPROJ;\nMATRIX REF;\nMATRIX REF1;\nMATRIX REF3;\n"
    "VECTOR LIGHTPOS;\nVECTOR MULTI;\nPSVECTOR TINT;\n[TECHNIQUE]\n[PASS0]\n[POSITION]\n\twPos = iPos *4 WORLD;\n"
    "\toPos = wPos *4 VIEWPROJ;\n[SHADER]\n\tOut = TINT;\n[RENDER_STATE]\nCULL NONE\n[END]\n";

TEST_F(ShadowMapLab, ReferenceEffectsByMethodAndMap) {
	const int SLOTS[] = {33, 82, 86, 97, 101, 126, 135, 144};
	CVertexBuffer probes[9];
	CVertexBuffer* kept[9];
	for (int k = 0; k < 9; k++) {
		probes[k].API = r;
		if (char* error = probes[k].SetVertexProgram(PROBE)) {
			ADD_FAILURE() << error;
			free(error);
			return;
		}
	}
	// the slots and the material effect go back whatever the test's end
	struct Out {
		ZEB* s;
		CVertexBuffer** kept;
		const int* slots;
		~Out() {
			for (int k = 0; k < 8; k++) s->Effects[slots[k]] = kept[k];
			s->SceneEffects[0] = nullptr;
		}
	} out{s, kept, SLOTS};
	for (int k = 0; k < 8; k++) {
		kept[k] = s->Effects[SLOTS[k]];
		s->Effects[SLOTS[k]] = &probes[k];
	}
	CVertexBuffer* material = &probes[8];
	s->SceneEffects[0] = material;
	material->ReceivesSceneVariables = 1;
	CMatrix mark;
	for (float& m : mark.m) m = 7.0f;
	const CVector light{1.0f, 2.0f, 3.0f};
	CMatrix V;
	V.View(CVector{0.0f, -6.0f, 0.0f}, CVector{0.0f, 1.0f, 0.0f}, 0.0f);
	r->LoadViewMatrix(V);
	r->SetProjectionFov(90.0f, 1.0f);
	auto isSet = [&](CVertexBuffer* e, const char* name) {
		CEffectParameter* p = e ? e->FindParameter(name) : nullptr;
		return p && memcmp(p->Matrix, mark.m, sizeof mark.m) != 0;
	};
	const struct {
		const char* what;
		int shadowMode, interior, drawingDynamic;
		void (*call)(ZEB*, CVector&);
		const char* name;
		int slot;
		bool set;
	} CASES[] = {
	    {"map 7 is map 0", 2, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsFourty(7, l); }, "REF1", 82, true},
	    {"map 2", 2, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsFourty(2, l); }, "REF3", 82, true},
	    {"four maps of a point light: interior soft", 2, 3, 2,
	     [](ZEB* z, CVector& l) { z->AffectRefsEffectsFourty(0, l); }, "REF1", 97, true},
	    {"... and not the direct list", 2, 3, 2, [](ZEB* z, CVector& l) { z->AffectRefsEffectsFourty(0, l); },
	     "REF1", 82, false},
	    {"one map, stencil method", 1, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsOne(l); }, "REF", 33,
	     false},
	    {"one map, volumes", 0, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsOne(l); }, "REF", 33, false},
	    {"one map, soft", 3, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsOne(l); }, "REF", 101, true},
	    {"... not the direct list", 3, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsOne(l); }, "REF", 86,
	     false},
	    {"spot, soft sets the direct spot too", 3, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsSpot(l); },
	     "REF", 126, true},
	    {"spot, soft", 3, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsSpot(l); }, "REF", 135, true},
	    {"projected spot, always", 1, 0, 0, [](ZEB* z, CVector& l) { z->AffectRefsEffectsSpotMap(l); }, "REF",
	     144, true},
	};
	const int mode = s->ShadowMode;
	for (const auto& c : CASES) {
		SCOPED_TRACE(c.what);
		CVertexBuffer* e = s->Effects[c.slot];
		ASSERT_TRUE(e);
		for (const char* n : {"REF", "REF1", "REF3"}) {
			e->setMatrix(n, mark);
			material->setMatrix(n, mark);
		}
		e->setVector("LIGHTPOS", CVector{});
		material->setVector("LIGHTPOS", CVector{});
		material->setVector("MULTI", CVector{});
		s->ShadowMode = c.shadowMode;
		s->vertexBufferShadowMode = c.interior;
		s->drawingDynamicLights = c.drawingDynamic;
		CVector l = light;
		c.call(s, l);
		EXPECT_EQ(isSet(e, c.name), c.set);
		CEffectParameter* lp = e->FindParameter("LIGHTPOS");
		ASSERT_TRUE(lp);
		EXPECT_EQ(lp->Vector[0] == light.x && lp->Vector[2] == light.z, c.set);
		// the material effects in use get the reference, the light and "MULTI" whatever the method
		EXPECT_TRUE(isSet(material, c.name));
		CEffectParameter* mp = material->FindParameter("MULTI");
		ASSERT_TRUE(mp);
		EXPECT_EQ(mp->Vector[0], VECTOR_MULTI.x);
	}
	s->ShadowMode = mode;
	s->vertexBufferShadowMode = s->drawingDynamicLights = 0;
	for (CVertexBuffer& p : probes) p.Release();
}

// A two-bone bar (left end on bone 0, right end on bone 1, its vertices in the world) is the only added or skinned
// caster: each map render draws it into its map when its world part names the render's light first; when the part
// names another, only the spot map, which casts every skinned world part of its reach, still holds it. The floor
// is hidden and the bar out of view: the four-direction and spot maps take shown world parts as casters, and the
// generic four-direction map those in view after its casters. The stencil markings from four maps draw it as a
// receiver for its light only.
TEST_F(ShadowMapLab, ASkinnedWorldObjectCastsIntoEveryMapRenderOfItsLight) {
	CObject3D* bar = MakeBox(CVector{-1.0f, -2.3f, -0.3f}, CVector{1.0f, -1.7f, 0.3f});
	for (int v = 0; v < bar->nVertices; v++) {
		CVertex& x = bar->Vertices[v];
		x.Stok = x.Stok + bar->Coo;
		x.Index[0] = x.Index[1] = uint16_t(x.Stok.x > 0.0f ? 1 : 0);
		x.Weight[0] = 1.0f;
		x.Weight[1] = 0.0f;
	}
	bar->Coo.Init(0.0f, 0.0f, 0.0f);
	bar->Calculate();
	bar->M.Id();
	bar->M.m[13] = -2.0f; // its place, for the reach and light tests
	bar->Radius = 3.0f;
	bar->HomeWorldObject = LAB_FLOOR;
	bar->visible = 0;
	const int w = s->nWorldObjects;
	s->WorldObjects[w] = bar;
	s->nWorldObjects++;
	s->WorldShown[w] = 1;
	CTree* tree = new CTree;
	tree->root = new CNode(nullptr, 0);
	CNode* second = new CNode(tree->root, 1);
	ASSERT_TRUE(tree->root->Add(second));
	second->parent = tree->root;
	tree->nPalette = 2;
	tree->palette = new CMatrix[2];
	tree->skinned = 1;
	tree->paletteStamp = 0; // the palette stands as given
	s->Trees[w] = tree;
	s->CalculateBonesDrawingVertexBuffer(w);
	ASSERT_NE(s->WorldVB[w], nullptr);
	s->AddedShown[LAB_CUBE] = 0;
	s->WorldShown[LAB_FLOOR] = 0;
	const int visibleLights = s->nVisibleLights;
	s->nVisibleLights = 0;
	int floorSlots[3];
	std::memcpy(floorSlots, floor->lightSlots, sizeof floorSlots);

	CVector down{0.0f, 1.0f, 0.0f};
	const struct Render {
		const char* what;
		int n;              // the map of a four-direction set, else 0
		int otherResult;    // what the render returns when the bar belongs to another light
		bool otherHoldsBar; // whether the bar is then in the map all the same
		int (*draw)(ZEB*, CVector&);
	} RENDERS[] = {
	    {"one map", 0, 0, false,
	     [](ZEB* z, CVector& d) { return z->SingleShadowMapping(z->View, LAB_LIGHT, d, LAB_FRAME); }},
	    {"generic four-direction map 2", 2, 0, false,
	     [](ZEB* z, CVector& d) {
		     return z->SingleShadowMappingFourtyGeneric(2, z->View, LAB_LIGHT, d, LAB_FRAME, 2);
	     }},
	    {"spot map", 0, 1, true,
	     [](ZEB* z, CVector& d) { return z->SingleShadowMappingSpot(z->View, LAB_LIGHT, d, LAB_FRAME, 0); }},
	    {"the frame's map", 0, 0, false,
	     [](ZEB* z, CVector& d) {
		     return z->MainSingleShadowMapping(0, z->View, nullptr, LAB_LIGHT, d, LAB_FRAME);
	     }},
	    {"the frame's four-direction map 1", 1, 0, false,
	     [](ZEB* z, CVector& d) {
		     return z->MainSingleShadowMappingFourty(1, 0, z->View, nullptr, LAB_LIGHT, d, LAB_FRAME);
	     }},
	};
	// the map texels nearer the light than the floor (6 away): the bar's, 3.7 to 4.3 away
	auto barTexels = [&](int n) {
		const std::vector<unsigned char> px = ReadSurface(-s->shadowMapTexture - 1 + n);
		int count = 0;
		for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++)
			if (!White(&px[4 * i]) && Unpack(&px[4 * i]) < 0.11) count++;
		return count;
	};
	auto render = [&](const Render& c) {
		s->shadowMapDirty = 1;
		for (int& d : s->shadowMapDirtyFourty) d = 1;
		for (int& d : s->mainShadowMapDirtyFourty) d = 1;
		const int result = c.draw(s, down);
		s->BackToDrawingSurface(LAB_FRAME);
		r->LoadViewMatrix(s->View);
		r->SetParams(9, 20);
		return result;
	};
	tree->palette[0].Id();
	tree->palette[1].Id();
	for (const Render& c : RENDERS) {
		SCOPED_TRACE(c.what);
		floor->lightSlots[0] = LAB_LIGHT, floor->lightSlots[1] = floor->lightSlots[2] = -1;
		EXPECT_EQ(render(c), 1);
		// 2 x 0.6 at about 4 from the light: some 300 texels under 90 degrees over 128, fewer in the spot's cone
		const int held = barTexels(c.n);
		EXPECT_GT(held, 40);
		EXPECT_LT(held, 500);
		// a part lit first by the day light
		floor->lightSlots[0] = DAY_LIGHT;
		EXPECT_EQ(render(c), c.otherResult);
		EXPECT_EQ(barTexels(c.n) > 0, c.otherHoldsBar);
	}
	// the stencil marking from four maps draws the bar as a receiver for its light alone (the floor out of view)
	floor->visible = 0;
	const struct Marking {
		const char* what;
		int (*mark)(ZEB*, CVector&);
	} MARKINGS[] = {
	    {"the frame's marking",
	     [](ZEB* z, CVector& d) { return z->MainSingleShadowMappingStencil(0, z->View, nullptr, LAB_LIGHT, d, 0); }},
	    {"a dynamic light's marking",
	     [](ZEB* z, CVector& d) { return z->SingleShadowMappingStencil(z->View, LAB_LIGHT, d, 0); }},
	};
	for (const Marking& m : MARKINGS)
		for (int first : {LAB_LIGHT, DAY_LIGHT}) {
			SCOPED_TRACE(m.what);
			SCOPED_TRACE(first);
			floor->lightSlots[0] = first;
			s->stencilCleared = 0;
			GLDispatchResetCounts();
			EXPECT_EQ(m.mark(s, down), 0);
			EXPECT_EQ(Draws(), first == LAB_LIGHT ? 1u : 0u);
		}

	std::memcpy(floor->lightSlots, floorSlots, sizeof floorSlots);
	s->nVisibleLights = visibleLights;
	if (s->WorldEdgeVB[w] == s->WorldVB[w]) s->WorldEdgeVB[w] = nullptr;
	s->WorldVB[w]->Release();
	delete s->WorldVB[w];
	s->WorldVB[w] = nullptr;
	if (s->WorldEdgeVB[w]) {
		s->WorldEdgeVB[w]->Release();
		delete s->WorldEdgeVB[w];
		s->WorldEdgeVB[w] = nullptr;
	}
	tree->Free();
	delete tree;
	s->Trees[w] = nullptr;
	s->WorldShown[w] = 0;
	bar->Free();
	delete bar;
	s->WorldObjects[w] = nullptr;
	s->nWorldObjects = w;
}

// [SECTION] A second rasteriser

namespace {

// Oracle pixels (0 or 1) at least two pixels from any pixel of the other class or of an uncounted one.
std::vector<int> AwayFromTheBorder(const std::vector<int>& oracle) {
	std::vector<int> away(oracle.size(), -1);
	for (int y = 0; y < LAB_SIZE; y++)
		for (int x = 0; x < LAB_SIZE; x++) {
			const int c = oracle[y * LAB_SIZE + x];
			if (c != 0 && c != 1) continue;
			bool clear = true;
			for (int dy = -2; dy <= 2 && clear; dy++)
				for (int dx = -2; dx <= 2 && clear; dx++) {
					const int u = x + dx, v = y + dy;
					if (u < 0 || v < 0 || u >= LAB_SIZE || v >= LAB_SIZE || oracle[v * LAB_SIZE + u] != c) clear = false;
				}
			if (clear) away[y * LAB_SIZE + x] = c;
		}
	return away;
}

} // namespace

// The lab on Mesa's other software rasteriser: the driver is chosen before the suite's context is made, so the
// suite runs in a process of its own (its context is the process's, which every suite after it would draw on).
// The choice is not left to the programs the process starts after it.
class SoftpipeShadowMapLab : public ShadowMapLab {
public:
	static void SetUpTestSuite() {
		const char* was = getenv("GALLIUM_DRIVER");
		before() = was ? std::optional<std::string>(was) : std::nullopt;
		setenv("GALLIUM_DRIVER", "softpipe", 1);
	}
	static void TearDownTestSuite() {
		if (before())
			setenv("GALLIUM_DRIVER", before()->c_str(), 1);
		else
			unsetenv("GALLIUM_DRIVER");
	}

private:
	static std::optional<std::string>& before() {
		static std::optional<std::string> value;
		return value;
	}
};

// The one-map stencil mark does not depend on the rasteriser: away from the shadow's border by two pixels it is
// the oracle's, pixel for pixel.
TEST_F(SoftpipeShadowMapLab, TheOneMapMarkIsTheSameOnASecondRasteriser) {
	const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
	ASSERT_TRUE(renderer && std::strstr(renderer, "softpipe"))
	    << "the context was made before the suite chose softpipe (run the suite alone): " << (renderer ? renderer : "");
	const std::vector<int> oracle = AwayFromTheBorder(ShadowOracle());
	s->shadowMapQuality = 1;
	s->stencilCleared = 0;
	CVector down{0.0f, 1.0f, 0.0f};
	ASSERT_EQ(s->SingleShadowMapping(s->View, LAB_LIGHT, down, LAB_FRAME), 1);
	const std::vector<unsigned char> st = ReadFrameStencil();
	int in = 0, out = 0, wrong = 0;
	for (int i = 0; i < LAB_SIZE * LAB_SIZE; i++) {
		if (oracle[i] < 0) continue;
		(oracle[i] ? in : out)++;
		wrong += (st[i] == 1) != (oracle[i] == 1);
	}
	// the shadow's inside, some 20 x 10 pixels, less its borders
	ASSERT_GT(in, 50);
	ASSERT_GT(out, 1000);
	EXPECT_EQ(wrong, 0) << "of " << in << " in the shadow and " << out << " outside";
	r->SetParams(9, 20);
}
