// Keyframes, ComputeFrame down the hierarchy, skinning, the model's vertex buffers, and DoStuffs/UndoStuffs.
// The buffer and texture tests run on the render tests' pbuffer context, shared by every test of the process:
// each frees the textures and buffers it made and leaves the texture group unset.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "ModelTestUtil.h"
#include "base/EngineLog.h"
#include "render/3DAPIBase.h"
#include "GLTestContext.h"

namespace {

BASIC3D_Key* Key(BASIC3D_Mesh* m, int frame) {
	BASIC3D_Key* k = m->keys.InsertLast();
	k->frame = frame;
	return k;
}
void Pos(BASIC3D_Key* k, float x, float y, float z) {
	k->position = new CVector{x, y, z};
}
void Rot(BASIC3D_Key* k, float w, float x, float y, float z) {
	k->rotation = new CQuaternion;
	k->rotation->Init(w, x, y, z);
}
std::vector<int> Frames(BASIC3D_Mesh* m) {
	std::vector<int> out;
	for (CElement<BASIC3D_Key>* e = m->keys.First; e; e = e->next) out.push_back(e->value.frame);
	return out;
}

void ExpectMatrix(const CMatrix& a, const CMatrix& b, float eps = 1e-5f) {
	for (int i = 0; i < 16; i++) EXPECT_NEAR(a.m[i], b.m[i], eps) << "element " << i;
}

CMatrix Framed(const CMatrix& m) {
	CMatrix f;
	f.CFrame(m);
	return f;
}

// A mesh with a transform of its own, a pivot and, when asked, keys 0 .. n - 1 at (k, 2k, -k) + base.
BASIC3D_Mesh* Node(BASIC3D& b, int key, int parent, int keys = 0, float base = 0.0f) {
	BASIC3D_Mesh* m = b.meshes.Add(key);
	m->parent = parent;
	m->position.Init(1.0f * key, 0.5f, -2.0f);
	m->rotation.Init(0.9f, 0.1f * key, 0.3f, 0.0f);
	m->rotation.Normalise();
	m->pivot.Init(0.25f, -1.0f * key, 3.0f);
	m->pivotRotation.Init(0.8f, 0.0f, 0.6f, 0.0f);
	for (int k = 0; k < keys; k++) Pos(Key(m, k), k + base, 2.0f * k, -1.0f * k);
	return m;
}

} // namespace

TEST(Basic3DKeys, SetKeysFillsTheGaps) {
	BASIC3D b;
	BASIC3D_Mesh* r = b.meshes.Add(1);
	Rot(Key(r, 0), 1, 0, 0, 0);
	Rot(Key(r, 4), 0, 1, 0, 0);
	BASIC3D_Mesh* p = b.meshes.Add(2);
	Pos(Key(p, 0), 0, 0, 0);
	Pos(Key(p, 2), 2, 4, 0);
	Pos(Key(p, 5), 8, 4, -3);
	BASIC3D_Mesh* none = b.meshes.Add(3);
	Pos(Key(none, 0), 0, 0, 0);
	Pos(Key(none, 1), 1, 0, 0);
	b.SetKeyframer();

	EXPECT_EQ(Frames(r), (std::vector<int>{0, 4, 1, 2, 3})) << "appended after the existing keys";
	for (int j = 1; j <= 3; j++) {
		const BASIC3D_Key& k = r->keys[1 + j];
		ASSERT_NE(k.rotation, nullptr);
		EXPECT_EQ(k.position, nullptr) << "the position pass has nothing to blend";
		const float s = j / 4.0f, n = std::sqrt((1 - s) * (1 - s) + s * s);
		EXPECT_NEAR(k.rotation->w, (1 - s) / n, 1e-6f);
		EXPECT_NEAR(k.rotation->x, s / n, 1e-6f);
	}
	EXPECT_EQ(Frames(p), (std::vector<int>{0, 2, 5, 1, 3, 4}));
	EXPECT_EQ(p->keys[3].position->x, 1.0f);
	EXPECT_EQ(p->keys[3].position->y, 2.0f);
	EXPECT_EQ(p->keys[5].position->x, 6.0f);
	EXPECT_EQ(p->keys[5].position->z, -2.0f);
	EXPECT_EQ(p->keys[3].rotation, nullptr);
	EXPECT_EQ(Frames(none), (std::vector<int>{0, 1}));

	// far more keys than a fixed table of 2,048 would hold
	BASIC3D_Mesh* many = b.meshes.Add(4);
	for (int k = 0; k < 3000; k++) Pos(Key(many, 2 * k), 2.0f * k, 0, 0);
	many->SetKeys();
	ASSERT_EQ(many->keys.nb, 5999);
	EXPECT_EQ(many->keys[5998].frame, 5997);
	EXPECT_EQ(many->keys[5998].position->x, 5997.0f);
}

// Keys may carry a rotation or a position alone, come in any order and repeat a frame: each pass blends the first
// keys of its pair's frames that carry its part, whatever other keys those frames have.
TEST(Basic3DKeys, KeysWithOnePartOutOfOrderAndRepeated) {
	BASIC3D b;
	BASIC3D_Mesh* m = b.meshes.Add(1);
	m->parent = -1;
	m->object = MakeObject(3, 1);
	Pos(Key(m, 4), 8, 0, 0);    // 0: frame 4's first key has no rotation
	Rot(Key(m, 0), 1, 0, 0, 0); // 1: frame 0's first key has no position
	Pos(Key(m, 0), -4, 2, 0);   // 2
	Rot(Key(m, 4), 0, 1, 0, 0); // 3
	Pos(Key(m, 2), 100, 0, 0);  // 4: out of order
	Rot(Key(m, 0), 0, 0, 1, 0); // 5: a second rotation for frame 0, not its first
	BASIC3D_Mesh* turns = b.meshes.Add(2); // rotations only
	turns->parent = -1;
	Rot(Key(turns, 0), 1, 0, 0, 0);
	Rot(Key(turns, 2), 0, 0, 0, 1);
	b.SetKeyframer();

	// rotations at 0, 4, 0: the pair (0, 4) fills 1 to 3 (frame 2's key is there already), (4, 0) is passed over;
	// positions at 4, 0, 2: (4, 0) is passed over, (0, 2) fills frame 1, whose key the rotation pass appended
	ASSERT_EQ(Frames(m), (std::vector<int>{4, 0, 0, 4, 2, 0, 1, 3}));
	const struct {
		int index;
		bool rotation;
		float w, x; // of the rotation
		bool position;
		float px, py; // of the position
	} table[] = {
		{0, false, 0, 0, true, 8, 0},
		{1, true, 1, 0, false, 0, 0},
		{2, false, 0, 0, true, -4, 2},
		{3, true, 0, 1, false, 0, 0},
		{4, true, 0.5f / std::sqrt(0.5f), 0.5f / std::sqrt(0.5f), true, 100, 0},
		{6, true, 0.75f / std::sqrt(0.625f), 0.25f / std::sqrt(0.625f), true, 48, 1},
		{7, true, 0.25f / std::sqrt(0.625f), 0.75f / std::sqrt(0.625f), false, 0, 0},
	};
	for (const auto& e : table) {
		SCOPED_TRACE(e.index);
		const BASIC3D_Key& k = m->keys[e.index];
		ASSERT_EQ(k.rotation != nullptr, e.rotation);
		ASSERT_EQ(k.position != nullptr, e.position);
		if (e.rotation) {
			EXPECT_NEAR(k.rotation->w, e.w, 1e-6f);
			EXPECT_NEAR(k.rotation->x, e.x, 1e-6f);
			EXPECT_EQ(k.rotation->y, 0.0f);
		}
		if (e.position) {
			EXPECT_FLOAT_EQ(k.position->x, e.px);
			EXPECT_FLOAT_EQ(k.position->y, e.py);
		}
	}
	EXPECT_EQ(m->keys[5].rotation->y, 1.0f) << "a later key of frame 0 is left alone";
	ASSERT_EQ(Frames(turns), (std::vector<int>{0, 2, 1}));
	EXPECT_NEAR(turns->keys[2].rotation->w, std::sqrt(0.5f), 1e-6f);
	EXPECT_EQ(turns->keys[2].position, nullptr);

	// 8 keys: a frame's position is that of its first key that has one; a frame without one is the identity
	const struct {
		int frame;
		float t, x, y;
	} frames[] = {
		{1, 0.25f, 0.75f * 48 + 0.25f * 100, 0.75f},
		{3, 0.5f, 0.5f * 8, 0},
		{8, 0.5f, 0.5f * -4 + 0.5f * 48, 0.5f * 2 + 0.5f * 1},
	};
	for (const auto& f : frames) {
		b.ComputeFrame(f.frame, f.t);
		EXPECT_FLOAT_EQ(m->keyMatrix.m[12], f.x) << f.frame;
		EXPECT_FLOAT_EQ(m->keyMatrix.m[13], f.y) << f.frame;
		EXPECT_TRUE(turns->keyMatrix == CMatrix()) << "rotations are not applied";
	}
}

TEST(Basic3DFrames, KeyBlendWrapsAroundTheKeyCount) {
	BASIC3D b;
	BASIC3D_Mesh* m = Node(b, 1, -1, 10);
	m->object = MakeObject(3, 1);
	const struct { int frame, k, k2; } table[] = {{12, 2, 3}, {19, 9, 0}};
	for (const auto& c : table) {
		b.ComputeFrame(c.frame, 0.25f);
		const BASIC3D_Key &a = m->keys[c.k], &z = m->keys[c.k2];
		EXPECT_FLOAT_EQ(m->keyMatrix.m[12], 0.75f * a.position->x + 0.25f * z.position->x) << c.frame;
		EXPECT_FLOAT_EQ(m->keyMatrix.m[13], 0.75f * a.position->y + 0.25f * z.position->y) << c.frame;
		EXPECT_TRUE(m->keyRotationMatrix == CMatrix());
	}
	// a root's animated matrix is its key matrix alone; the frame matrix its CFrame
	ExpectMatrix(m->animatedMatrix, m->keyMatrix, 0.0f);
	ExpectMatrix(m->frameMatrix, Framed(m->animatedMatrix), 0.0f);
	EXPECT_EQ(m->level, 1);

	// keys not numbered from 0: a missing key counts as the identity
	BASIC3D g;
	BASIC3D_Mesh* gap = g.meshes.Add(1);
	Pos(Key(gap, 0), 4, 0, 0);
	Pos(Key(gap, 5), 9, 9, 9);
	g.ComputeFrame(1, 0.5f); // k = 1 is missing, k2 = 0
	EXPECT_FLOAT_EQ(gap->keyMatrix.m[12], 2.0f);

	// frame 0 and below: the rest pose
	for (int frame : {0, -3}) {
		b.ComputeFrame(frame, 0.5f);
		EXPECT_TRUE(m->keyMatrix == CMatrix());
	}
}

TEST(Basic3DFrames, HierarchyResolvesLevelByLevel) {
	BASIC3D b;
	// listed grandchild first
	BASIC3D_Mesh* grand = Node(b, 3, 2, 3, 0.5f);
	BASIC3D_Mesh* child = Node(b, 2, 1, 3, 1.0f);
	BASIC3D_Mesh* root = Node(b, 1, -1, 3, 2.0f);
	BASIC3D_Mesh* pivoted = Node(b, 4, 1, 3, 3.0f);
	pivoted->flags = BASIC3D_PIVOT_ROTATION;
	BASIC3D_Mesh* orphan = Node(b, 5, 9, 3);
	for (BASIC3D_Mesh* m : {grand, child, root, pivoted, orphan}) m->object = MakeObject(3, 1);
	const CMatrix kept = pivoted->worldMatrix;
	b.ComputeFrame(1, 0.5f);
	EXPECT_EQ(root->level, 1);
	EXPECT_EQ(child->level, 2);
	EXPECT_EQ(grand->level, 3);
	EXPECT_EQ(pivoted->level, 2);

	ExpectMatrix(root->animatedMatrix, root->keyMatrix, 0.0f);
	ExpectMatrix(root->worldMatrix, root->localMatrix, 0.0f);
	// the pivot translation cancels around a translation
	ExpectMatrix(child->animatedMatrix, child->localMatrix * root->localMatrix * child->keyMatrix * root->keyMatrix);
	ExpectMatrix(child->worldMatrix, child->localMatrix * root->localMatrix);
	ExpectMatrix(grand->rootKeyMatrix, root->keyMatrix, 0.0f);
	const CMatrix A = pivoted->pivotRotationMatrix * pivoted->pivotMatrix;
	ExpectMatrix(pivoted->animatedMatrix, A.Inverse4x4() * pivoted->keyMatrix * A * root->animatedMatrix);
	EXPECT_TRUE(pivoted->worldMatrix == kept) << "the pivot form leaves its world matrix";
	ExpectMatrix(grand->frameMatrix, Framed(grand->animatedMatrix), 0.0f);

	// a missing parent is made empty, once, and never resolved
	ASSERT_NE(b.FindMesh(9), nullptr);
	EXPECT_EQ(b.meshes.nb, 6);
	EXPECT_EQ(orphan->level, 0);
	EXPECT_TRUE(orphan->animatedMatrix == CMatrix());
	b.ComputeFrame(2, 0.0f);
	EXPECT_EQ(b.meshes.nb, 6);

	b.ComputeFrame(0, 0.0f);
	for (BASIC3D_Mesh* m : {grand, child, root}) ExpectMatrix(m->frameMatrix, Framed(m->worldMatrix), 0.0f);
}

TEST(Basic3DFrames, SkinnedVerticesFollowTheirBones) {
	BASIC3D b;
	BASIC3D_Mesh* bone1 = b.meshes.Add(1);
	Pos(Key(bone1, 0), 0, 0, 0);
	Pos(Key(bone1, 1), 5, 0, 0);
	BASIC3D_Mesh* bone3 = b.meshes.Add(3);
	Pos(Key(bone3, 0), 0, 0, 0);
	Pos(Key(bone3, 1), 0, 10, 0);
	BASIC3D_Mesh* s = b.meshes.Add(2);
	s->flags = BASIC3D_SKINNED;
	s->object = MakeObject(4, 1);
	s->skin = new BASIC3D_SkinVertex[4];
	s->skinCount = 4;
	// one influence of weight 2: normalised to that bone alone
	s->skin[0].count = 1;
	s->skin[0].bones[0] = 1;
	s->skin[0].weights[0] = 2.0f;
	s->skin[0].offsets[0].Init(1, 2, 3);
	// two bones at 0.5 each: the midpoint
	s->skin[1].count = 2;
	s->skin[1].bones[0] = 1;
	s->skin[1].bones[1] = 3;
	s->skin[1].weights[0] = s->skin[1].weights[1] = 0.5f;
	// a zero total, and no influence: the rest position and normal
	s->skin[2].count = 1;
	s->skin[2].bones[0] = 1;
	s->skin[3].count = 1;
	s->skin[3].bones[0] = 77; // names no mesh: the identity, and nothing is added
	s->skin[3].weights[0] = 1.0f;
	s->skin[3].offsets[0].Init(-1, -1, -1);
	b.ComputeFrame(1, 0.0f); // k = 1, k2 = 0, t = 0: the bones stand at their key 1
	CObject3D* o = s->object;
	ExpectVec3(o->Vertices[0].Calc, 6, 2, 3);
	ExpectVec3(o->Vertices[1].Calc, 2.5f, 5, 0);
	ExpectVec3(o->Vertices[2].Calc, o->Vertices[2].Stok.x, o->Vertices[2].Stok.y, o->Vertices[2].Stok.z);
	ExpectVec3(o->Vertices[2].NormCalc, o->Vertices[2].Norm.x, o->Vertices[2].Norm.y, o->Vertices[2].Norm.z);
	ExpectVec3(o->Vertices[3].Calc, -1, -1, -1);
	EXPECT_EQ(b.meshes.nb, 3);
	EXPECT_TRUE(s->frameMatrix == Framed(CMatrix()));
}

struct Basic3DRender : ::testing::Test {
	std::unique_ptr<C3DAPIBASE> api;
	void SetUp() override {
		REQUIRE_GL();
		api = std::make_unique<C3DAPIBASE>();
	}
	void TearDown() override {
		if (api) {
			api->SetTextureGroup(nullptr);
			api->TextureContainer->clean();
		}
	}
};

TEST_F(Basic3DRender, BuffersTakeTheSkinnedPositionsThroughTheSourceTable) {
	for (unsigned gl : {0u, 0x200000u}) {
		SCOPED_TRACE(gl ? "GL buffers" : "memory arrays");
		BASIC3D b;
		b.render = api.get();
		BASIC3D_Mesh* bone = b.meshes.Add(1);
		for (int k = 0; k < 8; k++) Pos(Key(bone, k), 0.5f * k, -1.0f * k, 0.25f * k * k);
		BASIC3D_Mesh* s = b.meshes.Add(2);
		s->flags = BASIC3D_SKINNED;
		s->object = MakeObject(6, 4);
		for (int f = 0; f < 4; f++) s->object->Faces[f].nT = static_cast<short>(f & 1); // two groups
		s->skin = new BASIC3D_SkinVertex[6];
		s->skinCount = 6;
		for (int v = 0; v < 6; v++) {
			s->skin[v].count = 1;
			s->skin[v].bones[0] = 1;
			s->skin[v].weights[0] = 1.0f;
			s->skin[v].offsets[0] = s->object->Vertices[v].Stok;
		}
		ASSERT_TRUE(b.CalculateVertexBuffers(0x87 | gl));
		CVertexBuffer* first = s->vb;
		ASSERT_NE(first, nullptr);
		ASSERT_TRUE(b.CalculateVertexBuffers(0x87 | gl)) << "made again: the first buffers are released (ASan)";
		ASSERT_NE(s->vb, nullptr);
		b.ComputeFrame(5, 0.5f);
		b.UpdateVertexBuffers();
		CVertexBuffer* vb = s->vb;
		ASSERT_NE(vb->Work1, nullptr);
		const int32_t* source = static_cast<const int32_t*>(vb->Work1);
		std::vector<float> got(3 * static_cast<size_t>(vb->nVertices));
		if (gl) {
			ASSERT_TRUE(vb->UseGLBuffers);
			auto bind = GLProc<PFNGLBINDBUFFERPROC>("glBindBuffer");
			auto get = GLProc<PFNGLGETBUFFERSUBDATAPROC>("glGetBufferSubData");
			bind(GL_ARRAY_BUFFER, vb->GLVertexBuffer);
			get(GL_ARRAY_BUFFER, static_cast<GLintptr>(vb->VerticesAt), static_cast<GLsizeiptr>(4 * got.size()),
			    got.data());
			bind(GL_ARRAY_BUFFER, 0);
		} else {
			std::memcpy(got.data(), vb->Vertices, 4 * got.size());
		}
		for (int i = 0; i < vb->nVertices; i++) {
			const CVector& c = s->object->Vertices[source[i]].Calc;
			EXPECT_EQ(got[3 * i], c.x) << i;
			EXPECT_EQ(got[3 * i + 1], c.y) << i;
			EXPECT_EQ(got[3 * i + 2], c.z) << i;
		}
		EXPECT_NE(got[0], s->object->Vertices[source[0]].Stok.x) << "the keys moved the vertex";
		b.FreeVertexBuffers();
		EXPECT_EQ(s->vb, nullptr);
	}
}

namespace {

// Writes a PNG with PIL: mode "RGBA" or "L", w x h, pixel (x, y) from a fixed rule.
bool WritePng(const std::string& path, const char* mode, int w, int h) {
	const std::string cmd = std::string("/usr/bin/python3 -c \"from PIL import Image; im = Image.new('") + mode +
	                        "', (" + std::to_string(w) + ", " + std::to_string(h) +
	                        ")); im.putdata([((x * 7 + y) % 256, 40, 200, 128) if im.mode == 'RGBA' else (x + y) % 256 "
	                        "for y in range(im.height) for x in range(im.width)]); im.save('" +
	                        path + "')\"";
	return std::system(cmd.c_str()) == 0;
}

// A model of one mesh of four faces: materials 0 (texture 0, second texture 1), 1 (no texture), 2 (texture 1).
void StuffModel(BASIC3D& b) {
	AddTexture(b, 1, "art/models/skin.png");
	AddTexture(b, 2, "C:\\art\\grey.png");
	AddTexture(b, 3, "gone/missing.png");
	AddMaterial(b, 10, 0, 1);
	AddMaterial(b, 11, -1, -1);
	AddMaterial(b, 12, 1, -1);
	BASIC3D_Mesh* m = b.meshes.Add(1);
	m->object = MakeObject(6, 4);
	const short materials[4] = {0, 1, 2, -5};
	for (int f = 0; f < 4; f++) m->object->Faces[f].nT = materials[f];
}

} // namespace

TEST_F(Basic3DRender, DoStuffsLoadsTiesAndFreesTheGroup) {
	ASSERT_EQ(std::system("mkdir -p textures"), 0);
	ASSERT_TRUE(WritePng("textures/skin.png", "RGBA", 64, 32)) << "python3 with PIL is needed";
	ASSERT_TRUE(WritePng("textures/grey.png", "L", 16, 8));
	const int outside = api->AddTexture(32, std::vector<char>(4096, 1).data(), 32, 0);

	BASIC3D b;
	b.render = api.get();
	StuffModel(b);
	CObject3D* o = b.FindMesh(1)->object;
	const CVector2 before = o->Vertices[3].Map; // used by face 1 (material 1, no texture) and faces 2 and 3
	for (int k = 0; k < 3; k++) b.SetFlag(k, 0x101);
	LOGING = 1;
	EngineLogFirst = true;
	ASSERT_TRUE(b.DoStuffs(3, "textures/"));
	LOGING = 0;
	EXPECT_STREQ(b.groupName, "BASIC3D_GROUP_3");
	EXPECT_EQ(api->GetTextureGroup(), nullptr);
	EXPECT_GT(b.whiteTexture, 0);
	const BASIC3D_Texture &skin = b.textures[0], &grey = b.textures[1], &gone = b.textures[2];
	EXPECT_EQ(api->GetWidthTexture(skin.slot), 64) << "textures/skin.png read whole, width by height";
	EXPECT_EQ(api->GetHeightTexture(skin.slot), 32);
	EXPECT_EQ(skin.alpha, 1);
	EXPECT_EQ(api->GetWidthTexture(grey.slot), 16) << "the part after the last backslash";
	EXPECT_EQ(api->GetHeightTexture(grey.slot), 8);
	EXPECT_EQ(grey.alpha, 0);
	EXPECT_EQ(api->GetWidthTexture(gone.slot), 32) << "a missing picture stands as the empty one";
	const std::string log = ReadFile("engine_log.txt");
	EXPECT_NE(log.find("textures/skin.png"), std::string::npos);
	EXPECT_NE(log.find("missing picture textures/missing.png"), std::string::npos);

	// materials: the one without texture got a white slot of its own with its colours; its texture stays -1
	EXPECT_EQ(b.materials[1].texture, -1);
	const int own = b.whiteSlots[1];
	ASSERT_GT(own, 0);
	ASSERT_NE(api->Material(own), nullptr);
	EXPECT_FLOAT_EQ(api->Material(own)->ambient[0], b.materials[1].ambient[0]);
	EXPECT_FLOAT_EQ(api->Material(skin.slot)->diffuse[1], b.materials[0].diffuse[1]);

	// faces: slot, second slot, alpha group
	const CFace* F = o->Faces;
	EXPECT_EQ(F[0].nT, skin.slot);
	EXPECT_EQ(F[0].nT2, grey.slot);
	EXPECT_EQ(F[0].sel, 1);
	EXPECT_EQ(F[1].nT, own) << "a material without texture ties its faces to its white slot";
	EXPECT_EQ(F[1].sel, 0);
	EXPECT_EQ(F[2].nT, grey.slot);
	EXPECT_EQ(F[3].nT, skin.slot) << "a negative material position is the first material";
	EXPECT_EQ(b.FindMesh(1)->secondTexture, 1);
	// the identity texture matrix turns (u, v) into (u, 1 - v); face 1's vertices 1..3 are marked by faces 0, 2, 3
	EXPECT_EQ(o->Vertices[3].tag, 0);
	EXPECT_FLOAT_EQ(o->Vertices[3].Map.x, before.x);
	EXPECT_FLOAT_EQ(o->Vertices[3].Map.y, 1.0f - before.y);

	// UndoStuffs frees exactly the group's textures
	b.UndoStuffs();
	EXPECT_TRUE(api->IsActiveTexture(outside));
	for (int slot : {skin.slot, grey.slot, gone.slot, b.whiteTexture, own})
		EXPECT_FALSE(api->IsActiveTexture(slot)) << slot;
}

TEST_F(Basic3DRender, AssignOnlyKeepsTextureIndicesAndWhiteSlots) {
	BASIC3D b;
	b.render = api.get();
	StuffModel(b);
	b.textures[1].matrix.m[0] = 2.0f; // texture 1 scales u
	b.textures[1].alpha = 1;
	CObject3D* o = b.FindMesh(1)->object;
	o->Faces[3].nT = 2;
	b.SetFlag(1, 1);
	const CVector2 v4 = o->Vertices[4].Map; // only faces 2 and 3 (material 2, texture 1) use vertex 4
	ASSERT_TRUE(b.DoStuffs("only faces", ""));
	EXPECT_EQ(b.whiteTexture, 0);
	const short kept[4] = {0, 1, 2, 2};
	for (int f = 0; f < 4; f++) EXPECT_EQ(o->Faces[f].nT, kept[f]) << f;
	EXPECT_EQ(o->Faces[2].sel, 1);
	EXPECT_EQ(o->Vertices[4].tag, 1);
	EXPECT_FLOAT_EQ(o->Vertices[4].Map.x, 2.0f * v4.x);
	EXPECT_FLOAT_EQ(o->Vertices[4].Map.y, 1.0f - v4.y);

	// textures loaded but materials not set: a material without texture ties its faces to the model's white slot
	BASIC3D c;
	c.render = api.get();
	StuffModel(c);
	c.SetFlag(0, 1);
	c.SetFlag(1, 1);
	ASSERT_TRUE(c.DoStuffs(4, "nowhere/"));
	EXPECT_EQ(c.FindMesh(1)->object->Faces[1].nT, c.whiteTexture);
	EXPECT_TRUE(api->IsActiveTexture(c.whiteTexture));
	c.UndoStuffs();
	b.UndoStuffs();
}
