// The scene with a renderer on the render tests' pbuffer context: the light-map tiles read back from GL, the
// stencil function of inverse culling, the video start, and the clean-up family counted in the GL buffer names
// it deletes through the dispatch table.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "SceneTestUtil.h"
#include "generators/Generator.h"
#include "mesh/Object3D.h"
#include "render/3DAPIBase.h"
#include "render/GLDispatch.h"
#include "spatial/BSPLight.h"

#include "GLTestContext.h"

namespace {

// Names handed to glDeleteBuffersARB through the dispatch table while a Recording lives.
std::vector<GLuint> deleted;
// The entry the table held before recording began; RecordDelete passes each call on to it.
decltype(GLTable.DeleteBuffersARB) realDelete = nullptr;
// Notes the names and then really deletes them, so GL's state stays the same as without recording.
// Name 0 is not noted, because GL ignores it in a delete. GLAPIENTRY gives the function the
// calling convention the table entry needs.
void GLAPIENTRY RecordDelete(GLsizei n, const GLuint* names) {
	for (GLsizei i = 0; i < n; i++)
		if (names[i]) deleted.push_back(names[i]);
	realDelete(n, names);
}
// The old entry has to be saved before it is replaced, or RecordDelete would end up calling
// itself. For the same reason two Recordings must not overlap: the second would save RecordDelete
// as the real function. The list is emptied at the start only, so it can still be read after the
// Recording has ended.
struct Recording {
	Recording() {
		deleted.clear();
		realDelete = GLTable.DeleteBuffersARB;
		GLTable.DeleteBuffersARB = RecordDelete;
	}
	~Recording() { GLTable.DeleteBuffersARB = realDelete; }
};

// Joins a fresh scene to a fresh renderer for each test. SIZE_LIGHTMAPS is a global, so it is set
// to 16 before and after and no test hands its tile size on to the next.
struct SceneGL : ::testing::Test {
	ScenePtr s{NewScene()};
	C3DAPIBASE* api = nullptr;
	void SetUp() override {
		REQUIRE_GL();
		ASSERT_NE(s, nullptr);
		SIZE_LIGHTMAPS = 16;
		api = new C3DAPIBASE;
		// Tile binds a page on whichever unit is active, so unit 0 is selected once for the whole
		// test.
		GLTable.ActiveTextureARB(GL_TEXTURE0_ARB);
		s->Renderer = api;
	}
	void TearDown() override {
		// `api` is still null when SetUp ended before the renderer was made. The light maps are
		// released first, while the renderer that does it still exists.
		if (api) {
			api->ReleaseLightmaps();
			delete api;
		}
		SIZE_LIGHTMAPS = 16;
	}
	// RGBA texels of light map n, read from its page through its record.
	std::vector<unsigned char> Tile(int n) {
		// The way goes from the list element to the light-map record, and from its page number to
		// the GL texture. GL returns whole images only, so the 128 x 128 page is read and the tile
		// is cut out of it row by row. An unknown n gives an empty vector, which the caller's size
		// check catches.
		CLightmap* lm = CList<CLightmap>::ValueOf(api->LightmapList->GetElement(n));
		if (!lm) return {};
		std::vector<unsigned char> page(128 * 128 * 4);
		glBindTexture(GL_TEXTURE_2D, api->LightmapContainer->get(lm->page)->apiID);
		// Without padding at the row ends, texel (x, y) starts at byte (y * 128 + x) * 4, which
		// the loop below relies on.
		glPixelStorei(GL_PACK_ALIGNMENT, 1);
		glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, page.data());
		std::vector<unsigned char> out;
		for (int y = lm->TexelY(); y < lm->TexelY() + lm->TexelSide(); y++)
			for (int x = lm->TexelX(); x < lm->TexelX() + lm->TexelSide(); x++)
				out.insert(out.end(), &page[(y * 128 + x) * 4], &page[(y * 128 + x) * 4 + 4]);
		return out;
	}
	// A buffer with GL names; its two names are added to `made`.
	CVertexBuffer* Buffer(std::vector<GLuint>* made) {
		// The flags are set before Init, since VB_GLBUFFERS is what asks for the GL names. The
		// names are copied out because the tests look them up after the buffer object is gone. The
		// object itself belongs to the scene slot it is put into.
		CVertexBuffer* vb = new CVertexBuffer;
		vb->Flags = VB_POSITIONS | VB_GLBUFFERS;
		vb->Init(4, 6);
		EXPECT_NE(vb->GLVertexBuffer, 0u) << "the buffer got no GL names";
		made->push_back(vb->GLVertexBuffer);
		made->push_back(vb->GLIndexBuffer);
		return vb;
	}
};

CObject3D* Box() {
	CObject3D* m = new CObject3D;
	m->Cube2(1.0f, 1.0f, 1.0f);
	return m;
}

// How many times each name was deleted.
std::map<GLuint, int> Counts(const std::vector<GLuint>& names) {
	// operator[] starts a new name at 0, so the first deletion counts as 1 and a second one shows
	// up as 2.
	std::map<GLuint, int> c;
	for (GLuint n : names) c[n]++;
	return c;
}

// GL silently ignores the second deletion of a name, so counting is what reveals a double release.
// Names outside `made` are not noticed here: tests that want none compare the length of `deleted`
// as well.
void ExpectReleasedOnce(const std::vector<GLuint>& made) {
	const std::map<GLuint, int> c = Counts(deleted);
	for (GLuint n : made) {
		auto it = c.find(n);
		EXPECT_TRUE(it != c.end() && it->second == 1)
		    << "buffer name " << n << " deleted " << (it == c.end() ? 0 : it->second) << " times";
	}
}

TEST_F(SceneGL, InitLightmapsFillsTheEightReservedTiles) {
	static const char group[] = "scene textures";
	api->SetTextureGroup(group);
	// 0.1 * 255 is 25.5, and tiles 0 and 3 are expected to hold 25, rounded down.
	s->Ambient.Init(0.1f, 0.1f, 0.1f, 1.0f);
	s->ShadowColor = s->Ambient;
	s->InitLightmaps();
	const unsigned char expected[4][4] = {{25, 25, 25, 255}, {8, 8, 20, 255}, {127, 127, 0, 255}, {25, 25, 25, 255}};
	for (int n = 0; n < 8; n++) {
		const std::vector<unsigned char> t = Tile(n);
		ASSERT_EQ(t.size(), 16u * 16u * 4u) << "tile " << n;
		// The pages hold no alpha channel: GL reads it back as 255, so tiles 4 to 7 are checked on r, g, b.
		int wrong = 0;
		// Counts wrong channel values over the whole tile, so a bad tile gives one message instead
		// of up to 1024.
		for (size_t i = 0; i < t.size(); i += 4)
			for (int k = 0; k < (n < 4 ? 4 : 3); k++) wrong += t[i + k] != (n < 4 ? expected[n][k] : 0) ? 1 : 0;
		EXPECT_EQ(wrong, 0) << "tile " << n;
	}
	EXPECT_EQ(s->NextLightmap, 8);
	EXPECT_EQ(api->GetTextureGroup(), group) << "the texture group is restored";
	EXPECT_EQ(api->LightmapList->Length(), 8);
	// a second renewal drops the first tiles
	s->InitLightmaps();
	EXPECT_EQ(api->LightmapList->Length(), 8);
}

TEST_F(SceneGL, InverseCullingSetsTheStencilFunction) {
	api->StencilOn = true;
	// Sets a known state first; otherwise GL_ALWAYS after the normal-culling call would not show
	// that the call left it alone.
	glStencilFunc(GL_ALWAYS, 0, 0);
	s->SetInverseCulling(false);
	s->SetRenderTarget();
	GLint func = 0;
	glGetIntegerv(GL_STENCIL_FUNC, &func);
	EXPECT_EQ(func, GL_ALWAYS) << "normal culling leaves the stencil alone";
	s->SetInverseCulling(true);
	// Cleared just before the call, so the count below belongs to this SetRenderTarget alone.
	GLDispatchResetCounts();
	s->SetRenderTarget();
	GLint ref = 0, mask = 0;
	glGetIntegerv(GL_STENCIL_FUNC, &func);
	glGetIntegerv(GL_STENCIL_REF, &ref);
	glGetIntegerv(GL_STENCIL_VALUE_MASK, &mask);
	EXPECT_EQ(func, GL_NOTEQUAL);
	EXPECT_EQ(ref, 1);
	// all ones, which GL reports as -1 or clamped to the largest int
	EXPECT_TRUE(mask == -1 || mask == 0x7FFFFFFF) << mask;
	EXPECT_GE(GLCallCount[GLF_StencilFunc], 1u) << "through the dispatch table";
}

// A started renderer stays for the whole program: it becomes the one vertex buffers fall back on.
TEST(SceneVideo, VideoStartSetsTheFocalLengthAndRenewsTheTiles) {
	REQUIRE_GL();
	ScenePtr s{NewScene()};
	ASSERT_NE(s, nullptr);
	static C3DAPIBASE* api = new C3DAPIBASE;
	s->Renderer = api;
	// Gives the scene something to lose, so that the reset by the video start can be seen.
	s->nLights = 3;
	ASSERT_EQ(s->InitVideoWindowed(64, 768, 1.0f), 1);
	EXPECT_EQ(api->Focal, 393.0f);
	EXPECT_EQ(s->LightingSetup, 1);
	EXPECT_EQ(s->PlantShadowMode, 1332);
	EXPECT_EQ(s->PlantShadowMapSwitch, 0);
	EXPECT_EQ(s->PrelitTextures, 1);
	EXPECT_EQ(s->nLights, 0) << "the video start resets the scene";
	EXPECT_EQ(s->NextLightmap, 8);
	EXPECT_EQ(api->LightmapList->Length(), 8);
	EXPECT_EQ(api->ScreenHeight, 768);
}

// The fixture of the clean-up tests: a world object whose edge buffer is its main buffer, with a dynamic buffer
// and two companions; two added objects sharing main and edge buffers; a third borrowing them through its
// shared-mesh reference; a pending list of 12 pages; a projected light map and a plant shadow map.
struct Loaded : SceneGL {
	// GL names grouped by the rows that own them, since some clean-ups release only one group.
	// Each list ends up with four names, twelve in all.
	std::vector<GLuint> world, added, other;
	void SetUp() override {
		SceneGL::SetUp();
		// A fatal failure in the base SetUp only leaves that function, so it has to be asked for
		// here before the scene and the renderer are used.
		if (HasFatalFailure()) return;
		CObject3D* w = Box();
		w->PendingLightmaps = new CList<CPendingLightmap>;
		for (int i = 0; i < 12; i++) w->PendingLightmaps->InsertLast()->Texels = new unsigned char[16 * 16 * 4];
		s->WorldObjects[0] = w;
		s->WorldSwitch[0] = 0;
		s->WorldCompanion[0][0] = Box();
		s->WorldCompanion[1][0] = Box();
		s->WorldVB[0] = Buffer(&world);
		// An alias and not a second buffer: `world` gets no names for it, and a clean-up that
		// frees both pointers separately would delete the main buffer twice.
		s->WorldEdgeVB[0] = s->WorldVB[0];
		s->WorldDynamicVB[0] = Buffer(&world);
		s->nWorldObjects = 1;

		// Two buffers stand behind six pointers. Freeing row by row would release them three
		// times, so a clean-up has to find the sharing first.
		CVertexBuffer* main = Buffer(&added);
		CVertexBuffer* edge = Buffer(&added);
		for (int i = 0; i < 3; i++) {
			s->AddedObjects[i] = Box();
			s->AddedVB[i] = main;
			s->AddedEdgeVB[i] = edge;
			s->AddedWork[i][0] = new unsigned char[8];
		}
		// Makes object 2 a borrower of object 0's buffers; -1 is the value that means it borrows
		// from none.
		s->AddedObjects[2]->SharedMesh = 0;
		s->nAddedObjects = 3;

		s->ProjectedLightmapVB[5] = Buffer(&other);
		s->PlantShadowVB[6] = Buffer(&other);
		s->PlantShadowBlocks[6] = new unsigned char[32];
		s->Generator = new CGenerator;
		s->Generator->vertices = new CVertex[2];
		// Trees at scattered indices show whether a clean-up walks the whole tables and not just
		// their first entries.
		s->WorkerSunTrees[3] = new CBSPLight;
		s->WorkerLightTrees[31][200] = new CBSPLight;
		s->SunTree = new CBSPLight;
	}
	std::vector<GLuint> All() const {
		std::vector<GLuint> a = world;
		a.insert(a.end(), added.begin(), added.end());
		a.insert(a.end(), other.begin(), other.end());
		return a;
	}
};

TEST_F(Loaded, CleanReleasesEveryBufferOnce) {
	s->SetParams(29);
	// A setting that Clean must carry over, unlike the objects and buffers; it is compared again
	// below.
	s->SetSurface(50039);
	{
		Recording r;
		s->Clean();
		ExpectReleasedOnce(All());
		// Together with the check before it this is exact: each of the twelve names once, and no
		// other name.
		EXPECT_EQ(deleted.size(), All().size()) << "nothing released twice or beyond the fixture";
	}
	EXPECT_EQ(s->nWorldObjects, 0);
	EXPECT_EQ(s->nAddedObjects, 0);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(s->AddedVB[i], nullptr);
		EXPECT_EQ(s->AddedEdgeVB[i], nullptr);
		EXPECT_EQ(s->AddedObjects[i], nullptr);
	}
	EXPECT_EQ(s->WorldVB[0], nullptr);
	EXPECT_EQ(s->WorldEdgeVB[0], nullptr);
	EXPECT_EQ(s->WorldDynamicVB[0], nullptr);
	EXPECT_EQ(s->ProjectedLightmapVB[5], nullptr);
	EXPECT_EQ(s->PlantShadowVB[6], nullptr);
	EXPECT_EQ(s->Generator, nullptr);
	EXPECT_EQ(s->KeepRawPixels, 555);
	EXPECT_EQ(s->Surface, 50039);
	EXPECT_EQ(s->Renderer, api);
	EXPECT_EQ(api->LightmapList->Length(), 8) << "the clean renews the light-map tiles";
	// worker copies are the business of the partial cleans
	s->CleanRRD();
}

TEST_F(Loaded, CleanAllExceptObjectsKeepsTheMeshes) {
	// Kept so that the check afterwards can tell the same object from a new one in its place.
	CObject3D* w = s->WorldObjects[0];
	{
		Recording r;
		s->CleanAllExceptObjects();
		ExpectReleasedOnce(All());
		EXPECT_EQ(deleted.size(), All().size());
	}
	EXPECT_EQ(s->WorldObjects[0], w);
	EXPECT_NE(s->AddedObjects[1], nullptr);
	EXPECT_EQ(s->nWorldObjects, 1);
	EXPECT_EQ(s->nAddedObjects, 3);
	EXPECT_EQ(s->WorldCompanion[0][0], nullptr);
	// Here the work arrays go and the state returns to 0, while the generator stays. CleanRRD does
	// the opposite on each of these points.
	EXPECT_EQ(s->AddedWork[0][0], nullptr);
	EXPECT_EQ(s->AddedStates[0], 0);
	EXPECT_EQ(s->AddedObjects[2]->SharedMesh, -1) << "the borrower forgot its buffers";
	EXPECT_EQ(s->SunTree, nullptr);
	EXPECT_NE(s->Generator, nullptr) << "generators are not derived resources";
	// The test has to free what it just proved was kept: first the generator and the worker trees,
	// then the objects.
	s->CleanRRD();
	s->CleanAll_Obj_Vb();
}

TEST_F(Loaded, CleanRRDFreesTheRendererSideAndTheWorkerCopies) {
	{
		Recording r;
		s->CleanRRD();
		ExpectReleasedOnce(All());
	}
	EXPECT_NE(s->WorldObjects[0], nullptr);
	EXPECT_NE(s->AddedWork[0][0], nullptr) << "work arrays are kept";
	// The state is set to 6 and not to 0, in step with the work arrays, which are still there.
	EXPECT_EQ(s->AddedStates[0], 6);
	EXPECT_EQ(s->WorkerSunTrees[3], nullptr);
	EXPECT_EQ(s->WorkerLightTrees[31][200], nullptr);
	EXPECT_EQ(s->Generator, nullptr);
	EXPECT_EQ(s->nAddedObjects, 3);
	s->CleanAll_Obj_Vb();
	EXPECT_EQ(s->AddedWork[0][0], nullptr);
}

// The three steps narrow down who owns what: first the world row alone, then the borrower, then a
// full clean that must release only what the first two left.
TEST_F(Loaded, SRCleanWOAndCleanImpostorsTouchTheirRowsOnly) {
	{
		Recording r;
		s->SRCleanWO(0);
		ExpectReleasedOnce(world);
		EXPECT_EQ(deleted.size(), world.size()) << "edge buffer = main buffer is released once";
	}
	EXPECT_EQ(s->WorldVB[0], nullptr);
	EXPECT_EQ(s->WorldEdgeVB[0], nullptr);
	EXPECT_NE(s->WorldObjects[0], nullptr);
	CVertexBuffer* main = s->AddedVB[0];
	{
		Recording r;
		s->CleanImpostors();
		// Row 2 only forgets its pointers. The buffers behind them are still used by rows 0 and 1,
		// so not one name may be deleted.
		EXPECT_TRUE(deleted.empty());
	}
	EXPECT_EQ(s->AddedVB[2], nullptr);
	EXPECT_EQ(s->AddedEdgeVB[2], nullptr);
	EXPECT_EQ(s->AddedObjects[2]->SharedMesh, -1);
	EXPECT_EQ(s->AddedVB[0], main);
	EXPECT_EQ(s->AddedVB[1], main);
	{
		Recording r;
		s->Clean();
		ExpectReleasedOnce(added);
		ExpectReleasedOnce(other);
	}
	s->CleanRRD();
}

TEST_F(SceneGL, DynamicBuffersFollowTheirSwitch) {
	CObject3D* w = Box();
	// Marker values on the mesh: if colouring touched the original and not the copy, 0.5 and 7
	// would be gone afterwards.
	w->Vertices[0].SetDiffuse(0.5f, 0.0f, 0.0f, 1.0f);
	w->Faces[0].nL = 7;
	s->WorldObjects[0] = w;
	s->nWorldObjects = 1;
	s->SetParams(26);
	s->SetWordObjectDynamicDataRenderStuffs(0, 0);
	EXPECT_EQ(s->WorldDynamicVB[0], nullptr) << "switch clear: nothing made";
	s->SetParams(16);
	s->SetWordObjectDynamicDataRenderStuffs(0, 0);
	CVertexBuffer* first = s->WorldDynamicVB[0];
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(w->Vertices[0].Diffuse.r, 0.5f) << "the copy is coloured, not the mesh";
	EXPECT_EQ(w->Faces[0].nL, 7);
	// The names are copied now, because the next call frees the buffer they belong to. If the
	// buffer has no GL names the list stays empty and the release check has nothing to ask for.
	std::vector<GLuint> firstNames;
	if (first->UseGLBuffers) firstNames = {first->GLVertexBuffer, first->GLIndexBuffer};
	{
		Recording r;
		// With a buffer already in the slot the call builds a new one, and the old one must be
		// released once on the way.
		s->SetWordObjectDynamicDataRenderStuffs(0, 0);
		ExpectReleasedOnce(firstNames);
	}
	EXPECT_NE(s->WorldDynamicVB[0], nullptr);
	s->FreeWordObjectDynamicDataRenderStuffs(0);
	EXPECT_EQ(s->WorldDynamicVB[0], nullptr);
	s->CleanAll_Obj_Vb();
}

TEST_F(SceneGL, KillFreesTheEffectsAndTheLightMaps) {
	s->InitLightmaps();
	std::vector<GLuint> made;
	// Two slots far apart, so a loop over the effects that stops early leaves the second one
	// behind.
	s->Effects[0] = Buffer(&made);
	s->Effects[168] = Buffer(&made);
	// One more than the tiles InitLightmaps reserves, so Kill has an ordinary light map to free as
	// well. The check below makes sure the list is not empty beforehand; otherwise a length of 0
	// after Kill would prove nothing.
	api->CreateNewLightmap();
	ASSERT_GT(api->LightmapList->Length(), 0);
	{
		Recording r;
		s->Kill();
		ExpectReleasedOnce(made);
	}
	EXPECT_EQ(s->Effects[0], nullptr);
	EXPECT_EQ(s->Effects[168], nullptr);
	EXPECT_EQ(api->LightmapList->Length(), 0);
	// The list remembers a position; with no elements left it must be back at -1 and not point at
	// a freed one.
	EXPECT_EQ(api->LightmapList->CacheIndex, -1);
	for (unsigned char* g : api->LMG) ASSERT_EQ(g, nullptr);
	EXPECT_FALSE(api->LightmapContainer->is(8));
}

} // namespace
