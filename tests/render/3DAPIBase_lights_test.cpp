// Light records and the CPU lighting of a point, against values worked out by hand.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "render/3DAPIBase.h"

namespace {

CVector V(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

// Works on the light records in memory, without a GL context. The helper forwards to the overload
// that sums the ambient and the lights; the overload that starts with a number lights by one
// record.
struct Lights : ::testing::Test {
	std::unique_ptr<C3DAPIBASE> api = std::make_unique<C3DAPIBASE>();
	void Light(const CVector& p, const CVector& n, float out[3]) { api->Light(p, n, &out[0], &out[1], &out[2]); }
};

TEST_F(Lights, SumOfAmbientAndLitRecords) {
	api->SetAmbient(0.1f, 0.2f, 0.3f);
	// p = (1, 2, 3), normal (0, 2, 0) of length 2
	api->SetLightPoint(0, V(4, 6, 3), 0.5f, 1.0f, 0.0f, 0.2f, 100.0f);     // d (3,4,0): cos 0.8, w 0.8
	api->SetLightPoint(1, V(1, 8, 11), 0.25f, 0.25f, 0.5f, 0.03f, 100.0f); // d (0,6,8): cos 0.6, w 2
	api->SetLightPoint(2, V(1, -3, 3), 9.0f, 9.0f, 9.0f, 0.1f, 100.0f);    // behind the surface
	api->SetLightPoint(3, V(1, 202, 3), 0.1f, 0.1f, 0.1f, 0.005f, 200.0f); // exactly at its range: w 1
	// Distance 203 - 2 = 201, over the range of 200; record 3 at exactly 200 still counts.
	api->SetLightPoint(4, V(1, 203, 3), 5.0f, 5.0f, 5.0f, 0.005f, 200.0f); // just beyond
	api->SetLightPoint(5, V(1, 3, 3), 7.0f, 7.0f, 7.0f, 1.0f, 100.0f);     // off
	api->SetLightPoint(6, V(1, 3, 3), 7.0f, 7.0f, 7.0f, 1.0f, 100.0f);     // on but past NbLights
	for (int i : {0, 1, 2, 3, 4, 6}) api->EnableLight(i);
	// Records 0 to 5 are looked at, so record 6 adds nothing although it is on.
	api->NbLights = 6;
	float c[3];
	Light(V(1, 2, 3), V(0, 2, 0), c);
	// Ambient, then record 0 (0.5 x 0.8), record 1 (0.25 x 2) and record 3 (0.1 x 1).
	EXPECT_NEAR(c[0], 0.1f + 0.4f + 0.5f + 0.1f, 1e-4f);
	EXPECT_NEAR(c[1], 0.2f + 0.8f + 0.5f + 0.1f, 1e-4f);
	EXPECT_NEAR(c[2], 0.3f + 0.0f + 1.0f + 0.1f, 1e-4f);

	// one record alone: no ambient, on or not
	api->Light(5, V(1, 2, 3), V(0, 2, 0), &c[0], &c[1], &c[2]);
	EXPECT_NEAR(c[0], 7.0f, 1e-4f); // d (0,1,0): cos 1, w 1 / (1 x 1)
	api->Light(2, V(1, 2, 3), V(0, 2, 0), &c[0], &c[1], &c[2]);
	// A light behind the surface gives 0, not a negative colour.
	EXPECT_EQ(c[0], 0.0f);
}

TEST_F(Lights, NoLightsGiveTheAmbient) {
	api->SetAmbient(0.3f, 0.4f, 0.5f);
	api->SetLightPoint(0, V(0, 1, 0), 1, 1, 1, 0.1f, 100.0f);
	api->EnableLight(0);
	// The light is on, in front and within range; the count alone keeps it out.
	api->NbLights = 0;
	float c[3];
	Light(V(0, 0, 0), V(0, 1, 0), c);
	EXPECT_FLOAT_EQ(c[0], 0.3f);
	EXPECT_FLOAT_EQ(c[1], 0.4f);
	EXPECT_FLOAT_EQ(c[2], 0.5f);
}

TEST_F(Lights, DegenerateFallOffAddsNothing) {
	// a directional record has attenuation 0, and a light on the point has distance 0: both would divide by 0
	api->SetLightDirectionnal(0, V(0, 3, 4), 1, 1, 1);
	api->SetLightPoint(1, V(0, 0, 0), 1, 1, 1, 0.5f, 10.0f);
	api->EnableLight(0);
	api->EnableLight(1);
	api->NbLights = 2;
	float c[3];
	Light(V(0, 0, 0), V(0, 1, 0), c);
	for (float x : c) {
		EXPECT_TRUE(std::isfinite(x));
		// Exactly 0 also means that a new renderer has no ambient.
		EXPECT_EQ(x, 0.0f);
	}
}

TEST_F(Lights, RecordSetUpAndSwitches) {
	// The longer overload takes the specular colour between the diffuse colour and the
	// attenuation.
	api->SetLightPoint(3, V(1, 2, 3), 0.5f, 0.6f, 0.7f, 0.1f, 0.2f, 0.3f, 0.25f, 50.0f);
	const CLightRecord& L = api->Lights[3];
	EXPECT_EQ(L.on, 0) << "set-up leaves the switch";
	EXPECT_FLOAT_EQ(L.specular[1], 0.2f);
	EXPECT_FLOAT_EQ(L.specular[3], 1.0f);
	EXPECT_FLOAT_EQ(L.diffuseSaved[2], 0.7f);
	EXPECT_FLOAT_EQ(L.attenuation, 0.25f);
	// Switches the light on with its diffuse part at 0, alpha included, so it gives highlights
	// alone. The colour used for the CPU lighting is left as it was.
	api->EnableLightSpecular(3);
	EXPECT_EQ(L.on, 1);
	EXPECT_EQ(L.diffuse[0], 0.0f);
	EXPECT_EQ(L.diffuse[3], 0.0f);
	EXPECT_FLOAT_EQ(L.color[0], 0.5f);
	api->DisableLight(3);
	EXPECT_EQ(L.on, 0);
	// Switching off brings the diffuse part back from the saved copy, so a later EnableLight finds
	// it whole.
	EXPECT_FLOAT_EQ(L.diffuse[0], 0.5f);
	EXPECT_FLOAT_EQ(L.diffuse[3], 1.0f);

	api->EnableLight(3);
	api->SetLightDirectionnal(3, V(0, 3, 4), 1, 0, 0);
	EXPECT_EQ(L.on, 1);
	EXPECT_EQ(L.directional, 1);
	// The direction is stored at length 1: (0, 3, 4) / 5 = (0, 0.6, 0.8).
	EXPECT_FLOAT_EQ(L.position.y, 0.6f);
	EXPECT_FLOAT_EQ(L.position.z, 0.8f);
	EXPECT_FLOAT_EQ(L.range, 50.0f) << "the range stays";
	EXPECT_EQ(L.attenuation, 0.0f);
	EXPECT_FLOAT_EQ(L.specular[0], 1.0f);

	api->DisableShadowLight(3);
	EXPECT_EQ(L.castShadow, 0);
	api->EnableShadowLight(3);
	EXPECT_EQ(L.castShadow, 1);

	// numbers outside the table are ignored, not written past it
	api->SetLightPoint(1024, V(0, 0, 0), 1, 1, 1, 1, 1);
	api->EnableLight(-1);
	api->DisableLight(5000);
}

TEST_F(Lights, SettingsSetters) {
	int (*fn)(int, int, int, int, int) = [](int, int, int, int, int) { return 1; };
	// The number is stored one place higher, so -1 to 5 fill entries 0 to 6. Both 6 and -2 fall
	// just outside and must change nothing.
	api->SetFixedContextParameters(6, fn);
	api->SetFixedContextParameters(-2, fn);
	for (auto f : api->FixedContextParameters) EXPECT_EQ(f, nullptr);
	api->SetFixedContextParameters(-1, fn);
	api->SetFixedContextParameters(5, fn);
	EXPECT_EQ(api->FixedContextParameters[0], fn);
	EXPECT_EQ(api->FixedContextParameters[6], fn);
	EXPECT_FLOAT_EQ(api->SetScreenRatio(1.25f), 1.25f);
	EXPECT_FLOAT_EQ(api->ScreenRatio, 1.25f);

	CTextureAPIContainer other;
	api->SetTextureGroup("scene");
	EXPECT_STREQ(api->GetTextureGroup(), "scene");
	// A group is set first so that its clearing can be seen.
	other.setGroup("old");
	// Stands for quads still waiting to be drawn. They belong to the old container's textures, so
	// they must go out before the switch.
	api->QuadCount = 2;
	api->SetTextureContainer(&other);
	EXPECT_EQ(api->QuadCount, 0) << "switching containers flushes";
	EXPECT_EQ(api->TextureContainer, &other);
	for (auto c : api->TextureContainerDraw) EXPECT_EQ(c, &other);
	EXPECT_EQ(other.owner, api.get());
	EXPECT_EQ(api->GetTextureGroup(), nullptr) << "making a container current clears its group";
	api->SetLightmapContainer(&other);
	EXPECT_EQ(api->LightmapContainer, &other);
	for (auto c : api->LightmapContainerDraw) EXPECT_EQ(c, &other);
	// The renderer outlives the local container, so it has to be given its own containers back
	// before this one is destroyed.
	api->SetTextureContainer(api->DefaultTextureContainer);
	api->SetLightmapContainer(api->DefaultLightmapContainer);
}

} // namespace
