// The chunked model file: writer and reader round trip, an independent reader in Python, the packed morph keys,
// the chunks only the reader knows, the lookups, and hostile files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "ModelTestUtil.h"
#include "storage/MyFile.h"

namespace {

// Fills the whole transform with values that differ by k, so fields swapped between meshes show
// up. Both quaternions are deliberately not unit: the pivot's (2, 0, 0, 0) must read back as (1,
// 0, 0, 0).
void Header(BASIC3D_Mesh* m, int k) {
	m->position.Init(1.0f * k, -2.0f, 0.5f);
	m->rotation.Init(0.9f, 0.1f * k, 0.2f, 0.3f); // not unit: read back normalised
	m->scale.Init(1.0f, 2.0f, 3.0f * k);
	m->pivot.Init(4.0f, 5.0f * k, 6.0f);
	m->pivotRotation.Init(2.0f, 0.0f, 0.0f, 0.0f);
	m->pivotScale.Init(0.5f, 0.25f, k);
}

// Three meshes (1 root, 2 its child, 3 the grandchild), mesh 2 with three morph keys; two textures, two materials.
void MakeModel(BASIC3D& b) {
	const char* names[3] = {"root", "arm", "hand part"};
	for (int k = 1; k <= 3; k++) {
		BASIC3D_Mesh* m = b.meshes.Add(k);
		SetName(m, names[k - 1]);
		// The meshes form a chain: k = 1 gets parent -1, k = 2 gets parent 1 and k = 3 gets parent
		// 2.
		m->parent = k == 1 ? -1 : k - 1;
		m->flags = k == 3 ? 2 : 0;
		Header(m, k);
		// Sizes grow with k, giving 5 vertices and 3 faces, then 6 and 4, then 7 and 5. The
		// independent reader's expected text below repeats these counts, so change both together.
		m->object = MakeObject(4 + k, 2 + k, 0.25f * k);
	}
	CObject3D* o = b.FindMesh(2)->object;
	// Each key array needs one entry per vertex of mesh 2, which is six. Key 2 of vertex 3 stands
	// at (4, -18, 0.75); z is the same in all keys, so the packed box is flat on that axis.
	for (int key = 0; key < 3; key++) {
		o->Keys[key] = new CShortVertex[static_cast<size_t>(o->nVertices)]();
		for (int v = 0; v < o->nVertices; v++) o->Keys[key][v].InitStok(v + key * 0.5f, -3.0f * v * key, 0.75f);
	}
	// Must equal the number of Keys slots filled above, since it tells the saver how many arrays
	// to read.
	o->nKeys = 3;
	AddTexture(b, 10, "maps/skin.png");
	AddTexture(b, 11, "wood.png");
	// The texture arguments are positions in the texture list, not ids: material 7 uses position
	// 0, the texture with id 10, and -1 stands for none.
	AddMaterial(b, 7, 0, -1);
	AddMaterial(b, 8, 1, 0);
}

// Works on a copy, so the source model keeps its unnormalised rotation and can be saved again with
// the next flags.
CQuaternion Unit(CQuaternion q) {
	q.Normalise();
	return q;
}

// Needs a tolerance because normalising goes through a square root and a division; plain vectors
// are stored as raw floats and are compared exactly by ExpectVec.
void ExpectQuat(const CQuaternion& a, const CQuaternion& b) {
	EXPECT_NEAR(a.w, b.w, 1e-6f);
	EXPECT_NEAR(a.x, b.x, 1e-6f);
	EXPECT_NEAR(a.y, b.y, 1e-6f);
	EXPECT_NEAR(a.z, b.z, 1e-6f);
}

void ExpectVec(const CVector& a, const CVector& b) {
	EXPECT_EQ(a.x, b.x);
	EXPECT_EQ(a.y, b.y);
	EXPECT_EQ(a.z, b.z);
}

// Runs the Python parser and turns its "name=value" lines into a map. The split is at the first
// '=', so a value may contain more of them; lines without one are dropped. No usable output gives
// an empty map, which the caller has to check for.
std::map<std::string, std::string> PyParse(const std::string& path) {
	std::map<std::string, std::string> out;
	for (const std::string& s :
	     CommandLines("/usr/bin/python3 " ENGINE_FIXTURES "/basic3d_file.py parse '" + path + "'")) {
		const size_t eq = s.find('=');
		if (eq != std::string::npos) out[s.substr(0, eq)] = s.substr(eq + 1);
	}
	return out;
}

// What a refused load must leave untouched.
struct Snapshot {
	// The list sizes catch anything added, while the first mesh's object address, vertex count and
	// name catch geometry that was replaced in place. The object pointer is only borrowed for
	// comparison. Keep object declared before vertices, because vertices is initialised from it.
	int meshes, textures, materials;
	CObject3D* object;
	int vertices;
	std::string name;
	explicit Snapshot(BASIC3D& b)
	    : meshes(b.meshes.nb), textures(b.textures.nb), materials(b.materials.nb),
	      object(b.meshes.First ? b.meshes.First->value.object : nullptr), vertices(object ? object->nVertices : -1),
	      name(b.meshes.First ? b.meshes.First->value.name : "") {}
	bool operator==(const Snapshot& o) const {
		return meshes == o.meshes && textures == o.textures && materials == o.materials && object == o.object &&
		       vertices == o.vertices && name == o.name;
	}
};

// MESH chunk of key with V vertices (v, 0, 0) and the given faces.
Bytes Mesh(int key, int flags, int V, std::initializer_list<int> faces) {
	// The face count comes from the index list, three to a face. Indices are written unchecked so
	// that tests can pass bad ones. Each vertex takes 20 bytes: position, then two zero texture
	// coordinates.
	Bytes b;
	b.id("MESH").i(flags).i(key).header("m", -1).i(V).i(static_cast<int>(faces.size() / 3));
	for (int v = 0; v < V; v++) b.v3(v, 0, 0).f(0).f(0);
	int n = 0;
	for (int i : faces) {
		b.i(i);
		// Closes a face after its third index with smoothing group 5 and material number 2, so {0,
		// 1, 2} becomes the five ints 0 1 2 5 2.
		if (++n % 3 == 0) b.i(5).i(2);
	}
	return b;
}

} // namespace

TEST(Basic3DFile, SavedModelReadsBackIntoAnEmptyOne) {
	BASIC3D a;
	MakeModel(a);
	// Both save modes must load back to the same model, so every check below runs once for each.
	for (int flags : {0, 1}) {
		const std::string path = TestPath(flags ? "_fast.b3d" : ".b3d");
		ASSERT_TRUE(a.Save(path.c_str(), flags));
		BASIC3D b;
		ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
		ASSERT_EQ(b.meshes.nb, 3);
		BASIC3D_Mesh* m = b.meshes.GetFirst();
		// Walks both models in step through each list's own cursor. The size check above keeps m
		// valid for as long as s is.
		for (BASIC3D_Mesh* s = a.meshes.GetFirst(); s; s = a.meshes.GetNext(), m = b.meshes.GetNext()) {
			SCOPED_TRACE(s->name);
			EXPECT_STREQ(m->name, s->name);
			EXPECT_EQ(m->key, s->key);
			EXPECT_EQ(m->parent, s->parent);
			EXPECT_EQ(m->flags, s->flags);
			ExpectVec(m->position, s->position);
			ExpectVec(m->scale, s->scale);
			ExpectVec(m->pivot, s->pivot);
			ExpectVec(m->pivotScale, s->pivotScale);
			ExpectQuat(m->rotation, Unit(s->rotation));
			ExpectQuat(m->pivotRotation, Unit(s->pivotRotation));
			ASSERT_NE(m->object, nullptr);
			// The loader also copies the header position into the object itself.
			ExpectVec(m->object->Coo, s->position);
			ASSERT_EQ(m->object->nVertices, s->object->nVertices);
			ASSERT_EQ(m->object->nFaces, s->object->nFaces);
			for (int v = 0; v < s->object->nVertices; v++) {
				ExpectVec(m->object->Vertices[v].Stok, s->object->Vertices[v].Stok);
				EXPECT_EQ(m->object->Vertices[v].Map.x, s->object->Vertices[v].Map.x);
				EXPECT_EQ(m->object->Vertices[v].Map.y, s->object->Vertices[v].Map.y);
				// A stored vertex has only a position and texture coordinates, so this alpha is
				// set by the loader.
				EXPECT_EQ(m->object->Vertices[v].Diffuse.a, 1.0f);
			}
			for (int f = 0; f < s->object->nFaces; f++) {
				const CFace &x = m->object->Faces[f], &y = s->object->Faces[f];
				EXPECT_EQ(x.i0, y.i0);
				EXPECT_EQ(x.i1, y.i1);
				EXPECT_EQ(x.i2, y.i2);
				EXPECT_EQ(x.nT, y.nT);
				// The face's vertex pointer has to lead into the loaded object's own array, since
				// an index that matches would not prove that the pointers were set up.
				EXPECT_EQ(x.p0, &m->object->Vertices[x.i0]);
			}
			EXPECT_EQ(m->object->nKeys, s->object->nKeys);
			// The mesh repeats its object's morph key count: 3 for mesh 2 and 0 for the other two.
			EXPECT_EQ(m->keyCount, s->object->nKeys);
		}
		ASSERT_EQ(b.textures.nb, 2);
		const char* tex[2] = {"maps/skin.png", "wood.png"};
		for (int t = 0; t < 2; t++) {
			BASIC3D_Texture& x = b.textures[t];
			EXPECT_EQ(x.id, 10 + t);
			EXPECT_STREQ(x.name, tex[t]);
			// A TEX_ chunk carries just an id and a name; the slot, alpha, options, rectangle and
			// matrix checked from here on are the loader's defaults.
			EXPECT_EQ(x.slot, 0);
			EXPECT_EQ(x.alpha, 0);
			EXPECT_EQ(x.options[0], 8);
			EXPECT_EQ(x.options[1], 8);
			EXPECT_EQ(x.rect[2], 1.0f);
			EXPECT_EQ(x.rect[3], 1.0f);
			EXPECT_TRUE(x.matrix == CMatrix());
		}
		ASSERT_EQ(b.materials.nb, 2);
		// 52 bytes is the size of a MAT_ chunk's payload, so this compares exactly the part of a
		// material that travels through the file.
		for (int k = 0; k < 2; k++) EXPECT_EQ(std::memcmp(&b.materials[k], &a.materials[k], 52), 0);
	}
}

TEST(Basic3DFile, IndependentReaderFindsTheWrittenLayout) {
	BASIC3D a;
	MakeModel(a);
	SetName(a.meshes.Add(9), "camera"); // no geometry: a header-only MESH
	const std::string path = TestPath(".b3d");
	ASSERT_TRUE(a.Save(path.c_str()));
	auto py = PyParse(path);
	// The parser reports its own failure under "error". Use count for this test: indexing the map
	// would insert an empty entry and defeat the emptiness check that follows.
	ASSERT_EQ(py.count("error"), 0u) << py["error"];
	ASSERT_FALSE(py.empty()) << "python3 and tests/fixtures/basic3d_file.py are needed";
	EXPECT_EQ(py["magic"], "3Dv1.1");
	EXPECT_EQ(py["hdr"], "HDR_");
	EXPECT_EQ(py["header"], "4,0,0,0,2,2");
	EXPECT_EQ(py["inflated"], py["N1"]);
	// All meshes come before the morph keys, then textures, then materials. There is one ANI2
	// because only mesh 2 has morph keys.
	EXPECT_EQ(py["chunks"], "MESH,MESH,MESH,MESH,ANI2,TEX_,TEX_,MAT_,MAT_");
	// Each entry reads key, flags, name, vertices, faces. The camera shows -1 for both counts and
	// flags 8, although the test set no flags on it.
	EXPECT_EQ(py["meshes"], "1:0:root:5:3,2:0:arm:6:4,3:2:hand part:7:5,9:8:camera:-1:-1");
	EXPECT_EQ(py["L2"], "0");
	EXPECT_EQ(py["N2"], "0");
	EXPECT_EQ(py["tail"], "0");
	const std::string file = ReadFile(path);
	unsigned L1;
	// The first block's packed length L1 sits at byte 37 and its unpacked length N1 at 41, so
	// packed data starts at 45. An empty second block adds two zero ints, which makes the file 45
	// + L1 + 8 = 53 + L1 bytes. The copy avoids an unaligned read.
	std::memcpy(&L1, file.data() + 37, 4);
	EXPECT_EQ(std::to_string(L1), py["L1"]);
	EXPECT_EQ(file.size(), 53u + L1);

	// The header-only mesh reads back with its name and without geometry.
	BASIC3D b;
	ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
	ASSERT_NE(b.GetMesh("camera"), nullptr);
	EXPECT_EQ(b.GetMesh("camera")->object, nullptr);
	EXPECT_EQ(b.GetMesh("camera")->flags, 8);
}

TEST(Basic3DFile, MorphKeysPackIntoTenBitStepsOfTheirBox) {
	BASIC3D a;
	BASIC3D_Mesh* m = a.meshes.Add(1);
	SetName(m, "k");
	m->object = MakeObject(3, 1);
	CObject3D* o = m->object;
	// Both keys share one box: x runs from 0 to 10, y from 0 to 20, and z stays at 7.
	const float pos[2][3][3] = {{{0, 0, 7}, {10, 20, 7}, {3.3f, 17.1f, 7}}, {{2.5f, 4, 7}, {5, 5, 7}, {9.9f, 0.1f, 7}}};
	for (int k = 0; k < 2; k++) {
		o->Keys[k] = new CShortVertex[3]();
		for (int v = 0; v < 3; v++) o->Keys[k][v].InitStok(pos[k][v][0], pos[k][v][1], pos[k][v][2]);
	}
	o->nKeys = 2;
	const std::string path = TestPath(".b3d");
	ASSERT_TRUE(a.Save(path.c_str()));
	const std::string s = InflatedStream(ReadFile(path));
	// MESH: id, flags, key, name "k", 84 header bytes, V, F, 3 x 20, 1 x 20
	const size_t ani = 4 + 8 + 2 + 84 + 8 + 60 + 20;
	ASSERT_EQ(s.substr(ani, 4), "ANI2");
	// With the sizes above, ani is 186 and the packed positions start at 238. Two keys of three
	// vertices take one 4-byte word each, so the stream ends at 262.
	const size_t packed = ani + 4 + 16 + 8 + 24;
	ASSERT_EQ(s.size(), packed + 4 * 6);
	auto field = [&](int k, int v, int axis) {
		unsigned q;
		std::memcpy(&q, s.data() + packed + 4 * (3 * k + v), 4);
		// One word holds three 10-bit steps, with x in bits 20 to 29, y in 10 to 19 and z in 0 to
		// 9. Words are ordered by key, then by vertex.
		return (q >> (20 - 10 * axis)) & 1023;
	};
	// the box's corners: key 0 vertex 0 is its minimum, vertex 1 its maximum
	EXPECT_EQ(field(0, 0, 0), 5u);
	// The box is widened by half a percent on each side, so y spans -0.1 to 20.1. The minimum 0
	// then lands at 0.1 / 20.2 * 1023 = 5.06, cut to 5.
	EXPECT_EQ(field(0, 0, 1), 5u);
	// The maximum x gives 10.05 / 10.1 * 1023 = 1017.9. It is cut to 1017, not rounded to 1018.
	EXPECT_EQ(field(0, 1, 0), 1017u);
	EXPECT_EQ(field(0, 1, 1), 1017u);
	// A flat axis has no extent to divide by and must pack as step 0, which reads back as exactly
	// 7.
	for (int k = 0; k < 2; k++)
		for (int v = 0; v < 3; v++) EXPECT_EQ(field(k, v, 2), 0u) << "z is the same everywhere";

	BASIC3D b;
	ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
	CObject3D* r = b.FindMesh(1)->object;
	ASSERT_EQ(r->nKeys, 2);
	// Cutting instead of rounding can lose almost a whole step, so the tolerance is one step,
	// about 0.0099 in x, and not half of one. The factor 1.0001 leaves room for float rounding.
	const float step[2] = {10.1f / 1023.0f, 20.2f / 1023.0f}; // the widened box over 1023 steps
	for (int k = 0; k < 2; k++)
		for (int v = 0; v < 3; v++) {
			EXPECT_LE(std::fabs(r->Keys[k][v].Stok.x - pos[k][v][0]), step[0] * 1.0001f);
			EXPECT_LE(std::fabs(r->Keys[k][v].Stok.y - pos[k][v][1]), step[1] * 1.0001f);
			EXPECT_EQ(r->Keys[k][v].Stok.z, 7.0f);
		}
}

TEST(Basic3DFile, ReaderOnlyChunksAreReadAndConsumeTheirBytes) {
	Bytes s;
	// INFO comes first because its values are handed to what follows: 11 and 12 go to the mesh,
	// and 13 to the transform keys.
	s.id("INFO").i(11).i(12).i(13);
	s.raw(Mesh(4, 0, 3, {0, 1, 2}).s);
	// After the id and name come two options, four rectangle floats and sixteen matrix floats. The
	// matrix holds 1 to 16, so element 5 must read 6.
	s.id("TE2_").i(3).text("t.png").i(1).i(2).f(0.1f).f(0.2f).f(0.3f).f(0.4f);
	for (int i = 0; i < 16; i++) s.f(i + 1.0f);
	// ANI3: two keys of three vertices, names "a" and "b"
	s.id("ANI3").i(4).i(2).i(0).i(64).i(3).i(3).raw(std::string("a\0b", 3));
	// Unlike ANI2, these positions are plain floats. Key k puts vertex v at (k, v, 9), so key 1 of
	// vertex 2 is (1, 2, 9).
	for (int k = 0; k < 2; k++)
		for (int v = 0; v < 3; v++) s.v3(k, v, 9);
	// ANIM transform keys at frames 0, 10 and 20 (position and rotation), then frame 10 again (position only)
	s.id("ANIM").i(4).i(3).i(0).i(0);
	for (int fr : {0, 10, 20}) s.i(fr).v3(fr, 0, 0).v3(0, 0, 0).f(2);
	// The fourth int selects the parts a key carries: 0 above brings position and rotation, 2 here
	// a position only. Frame 10 already exists, so this must change that key and not add a fourth.
	s.id("ANIM").i(4).i(1).i(0).i(2).i(10).v3(-1, -2, -3);
	s.id("CAM_").i(8).i(0).f(0).i(20).header("cam", -1).i(0).f(0).f(0);
	s.id("LIGH").i(64).i(21).header("lamp", 20).i(0).i(0).i(0).v3(0, 0, 0);
	// the skin example: S = 0, two vertices of counts 1 and 0, trailer 2 and its 16 bytes
	s.id("MESH").i(4).i(5).header("skin", -1).i(2).i(0).v3(0, 0, 0).f(0).f(0).v3(1, 0, 0).f(0).f(0);
	// Vertex 0 has one influence: its offset, the bone numbers 3 and 9, then weight 0.5. Vertex 1
	// has a count of 0 and so no influence data.
	s.i(0).i(1).v3(0.5f, 0.25f, 0).i(3).i(9).f(0.5f).i(0).i(2).raw(std::string(16, 'x'));
	// The reader cannot know an unknown chunk's length, so it skips just the four id bytes. It
	// recovers here because a real id follows directly.
	s.id("BLOB"); // an unknown id: the next four bytes are the next id
	s.id("TEX_").i(99).text("after");
	// ENDF ends the reading even though bytes remain. Texture 98 must not appear, which the count
	// of two textures confirms.
	s.id("ENDF").id("TEX_").i(98).text("never");

	const std::string path = TestPath(".b3d");
	WriteFile(path, ChunkedFile(s.s));
	BASIC3D b;
	ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
	EXPECT_EQ(b.unknownChunks, 1);
	EXPECT_EQ(b.info[2], 13);
	BASIC3D_Mesh* m = b.FindMesh(4);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m->info0, 11);
	EXPECT_EQ(m->info1, 12);
	ASSERT_NE(m->object, nullptr);
	EXPECT_EQ(m->object->Faces[0].nT, 2);
	EXPECT_EQ(m->object->Faces[0].tag, 0) << "the smoothing group is cleared after the normals";
	ASSERT_EQ(m->object->nKeys, 2);
	EXPECT_EQ(m->object->Keys[1][2].Stok.y, 2.0f);
	EXPECT_EQ(m->object->Keys[1][2].Stok.z, 9.0f);
	// The file gives three name bytes without a final zero, so the fourth byte compared here is a
	// terminator the loader added.
	EXPECT_EQ(std::memcmp(m->object->KeyNames, "a\0b\0", 4), 0);
	EXPECT_EQ(m->keyInfo, 13) << "the ANIM of transform keys stores the third info value";
	// Counts the two morph keys from ANI3, not the three transform keys in the mesh's list.
	EXPECT_EQ(m->keyCount, 2);

	// Three and not four, because the repeated frame 10 was merged. The check also protects the
	// three-element array filled next.
	ASSERT_EQ(m->keys.nb, 3);
	int frames[3], i = 0;
	for (BASIC3D_Key* k = m->keys.GetFirst(); k; k = m->keys.GetNext()) frames[i++] = k->frame;
	EXPECT_EQ(frames[0], 0);
	EXPECT_EQ(frames[1], 10);
	EXPECT_EQ(frames[2], 20);
	// The second ANIM replaced x = 10 with -1 but brought no rotation, so the one from the first
	// ANIM must survive.
	BASIC3D_Key& k10 = m->keys[1];
	ASSERT_NE(k10.position, nullptr);
	EXPECT_EQ(k10.position->x, -1.0f);
	ASSERT_NE(k10.rotation, nullptr);
	EXPECT_EQ(k10.rotation->w, 1.0f) << "(0, 0, 0, 2) normalised";

	ASSERT_NE(b.GetMesh("cam"), nullptr);
	EXPECT_EQ(b.GetMesh("cam")->flags, 8);
	ASSERT_NE(b.GetMesh("lamp"), nullptr);
	EXPECT_EQ(b.GetMesh("lamp")->parent, 20);
	EXPECT_EQ(b.GetMesh("lamp")->key, 21);

	BASIC3D_Mesh* sk = b.FindMesh(5);
	ASSERT_NE(sk->skin, nullptr);
	EXPECT_EQ(sk->skinCount, 2);
	EXPECT_EQ(sk->skin[0].count, 1);
	EXPECT_EQ(sk->skin[0].bones[0], 3);
	EXPECT_EQ(sk->skin[0].bones2[0], 9);
	EXPECT_EQ(sk->skin[0].weights[0], 0.5f);
	EXPECT_EQ(sk->skin[0].offsets[0].y, 0.25f);
	EXPECT_EQ(sk->skin[1].count, 0);

	ASSERT_EQ(b.textures.nb, 2);
	BASIC3D_Texture& t = b.textures[0];
	EXPECT_EQ(t.options[1], 2);
	EXPECT_EQ(t.rect[3], 0.4f);
	EXPECT_EQ(t.matrix.m[5], 6.0f);
	EXPECT_STREQ(b.textures[1].name, "after") << "the chunks before it consumed exactly their bytes";
}

TEST(Basic3DFile, HeaderOnlyMeshesEmptyStreamsAndReplacedGeometry) {
	BASIC3D b;
	Bytes s;
	s.raw(Mesh(1, 0, 3, {0, 1, 2}).s);
	// Two ways to have no geometry: flags 8 end the chunk right after the header, while flags 0
	// with a vertex count of -1 end it there, with no face count. The header's position and parent
	// still apply to both.
	s.id("MESH").i(8).i(2).header("only", 1);
	s.id("MESH").i(0).i(3).header("none", 1).i(-1);
	const std::string path = TestPath(".b3d");
	WriteFile(path, ChunkedFile(s.s));
	ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
	ASSERT_EQ(b.meshes.nb, 3);
	for (int k : {2, 3}) {
		EXPECT_EQ(b.FindMesh(k)->object, nullptr);
		EXPECT_EQ(b.FindMesh(k)->position.y, 2.0f);
		EXPECT_EQ(b.FindMesh(k)->parent, 1);
	}
	// the same stream cut across the two blocks, inside a chunk
	BASIC3D split;
	// The first 40 bytes of the stream end inside the first mesh's 84-byte header, so the reader
	// has to join the blocks before parsing.
	WriteFile(path, ChunkedFile(s.s, 40));
	ASSERT_TRUE(split.LoadBASIC3D(path.c_str()));
	EXPECT_EQ(split.meshes.nb, 3);
	EXPECT_EQ(split.FindMesh(1)->object->nVertices, 3);
	// a second file's MESH for key 1 replaces that object (the old one is released: ASan would see a leak)
	WriteFile(path, ChunkedFile(Mesh(1, 0, 4, {0, 1, 3}).s));
	// Loading into a filled model merges by key. The mesh count stays at 3 while mesh 1 goes from
	// three vertices to four.
	ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
	EXPECT_EQ(b.meshes.nb, 3);
	EXPECT_EQ(b.FindMesh(1)->object->nVertices, 4);

	// flags 6: neither geometry nor keys, an empty stream
	ASSERT_TRUE(b.Save(path.c_str(), 6));
	const std::string file = ReadFile(path);
	ASSERT_EQ(file.size(), 53u);
	EXPECT_EQ(file.substr(37, 16), std::string(16, '\0')) << "L1 = N1 = 0 and the empty second block";
	BASIC3D c;
	ASSERT_TRUE(c.LoadBASIC3D(path.c_str()));
	EXPECT_EQ(c.meshes.nb, 0);
	EXPECT_EQ(c.textures.nb, 0);
	// flags 4: only the morph keys
	BASIC3D a;
	MakeModel(a);
	ASSERT_TRUE(a.Save(path.c_str(), 4));
	// The model has textures and materials too, yet the stream is one ANI2: 52 bytes ahead of the
	// positions, then 3 keys of 6 vertices at 4 bytes, 124 in all.
	const std::string only = InflatedStream(ReadFile(path));
	EXPECT_EQ(only.substr(0, 4), "ANI2");
	EXPECT_EQ(only.size(), 4 + 16 + 8 + 24 + 3 * 6 * 4u);
}

// A skinned mesh of four vertices followed by a chunk under the same key that brings no geometry: the mesh keeps
// its object and skin records, and with them the skinned bit, so a save writes the records and a reload reads
// them back (before, the later chunk's flags took the bit away and the save dropped the four records).
TEST(Basic3DFile, SkinKeptThroughHeaderChunksOfItsKeyAndASave) {
	// The skin data follows the faces: a leading 0, one record per vertex, and a closing -1 with
	// nothing after it. Bones 3 to 6 and weights 0.25 to 1 differ by vertex, so a shifted record
	// is noticed.
	Bytes skinned = Mesh(5, BASIC3D_SKINNED, 4, {0, 1, 2, 0, 2, 3});
	skinned.i(0);
	for (int v = 0; v < 4; v++) skinned.i(1).v3(0.5f * v, 1, 2).i(3 + v).i(9).f(0.25f * (v + 1));
	skinned.i(-1);
	Bytes light, camera, headerOnly, noVertices, resized;
	// With flags 0 a light has 20 bytes after its header, against 24 for the light with flags 64
	// in the reader test above.
	light.id("LIGH").i(0).i(5).header("lamp", -1).raw(std::string(20, '\0'));
	camera.id("CAM_").i(0).i(0).f(0).i(5).header("cam", -1).raw(std::string(12, '\0'));
	headerOnly.id("MESH").i(BASIC3D_NO_GEOMETRY).i(5).header("again", -1);
	noVertices.id("MESH").i(0).i(5).header("again", -1).i(-1);
	const struct {
		const char* what;
		std::string after;
		int skinCount; // what the mesh holds after the load
	} cases[] = {
	    {"nothing after", "", 4},
	    {"a light of its key", light.s, 4},
	    {"a camera of its key", camera.s, 4},
	    {"a header-only MESH of its key", headerOnly.s, 4},
	    {"a MESH of its key with no vertex count", noVertices.s, 4},
	    // new geometry without skin replaces the records and the bit
	    {"a MESH of its key with new unskinned geometry", Mesh(5, 0, 3, {0, 1, 2}).s, 0},
	};
	const std::string path = TestPath(".b3d"), again = TestPath("_again.b3d");
	for (const auto& c : cases) {
		SCOPED_TRACE(c.what);
		WriteFile(path, ChunkedFile(skinned.s + c.after));
		BASIC3D a;
		ASSERT_TRUE(a.LoadBASIC3D(path.c_str()));
		BASIC3D_Mesh* m = a.FindMesh(5);
		ASSERT_NE(m, nullptr);
		ASSERT_EQ(m->skinCount, c.skinCount);
		// The skinned bit has to agree with the records held, because the save goes by it: set
		// with four records, clear with none.
		EXPECT_EQ((m->flags & BASIC3D_SKINNED) != 0, c.skinCount > 0);
		ASSERT_TRUE(a.Save(again.c_str()));
		BASIC3D b;
		ASSERT_TRUE(b.LoadBASIC3D(again.c_str()));
		BASIC3D_Mesh* n = b.FindMesh(5);
		ASSERT_NE(n, nullptr);
		ASSERT_EQ(n->skinCount, c.skinCount);
		EXPECT_EQ(n->flags & BASIC3D_SKINNED, m->flags & BASIC3D_SKINNED);
		for (int v = 0; v < c.skinCount; v++) {
			EXPECT_EQ(n->skin[v].count, 1);
			EXPECT_EQ(n->skin[v].bones[0], 3 + v);
			EXPECT_EQ(n->skin[v].bones2[0], 9);
			// Weights come back as stored, without being normalised, though three of the four are
			// below 1.
			EXPECT_EQ(n->skin[v].weights[0], 0.25f * (v + 1));
			ExpectVec(n->skin[v].offsets[0], m->skin[v].offsets[0]);
		}
	}
}

TEST(Basic3DFile, HostileFilesAreRefusedWithNothingLost) {
	BASIC3D b;
	const std::string path = TestPath(".b3d");
	Bytes good;
	good.raw(Mesh(7, 0, 3, {0, 1, 2}).s).id("TEX_").i(1).text("a.png");
	BASIC3D_Material mat;
	good.id("MAT_").raw(std::string(reinterpret_cast<const char*>(&mat), 52));
	WriteFile(path, ChunkedFile(good.s));
	ASSERT_TRUE(b.LoadBASIC3D(path.c_str()));
	// Taken once and compared after every refused load. All of them use the same model, so damage
	// from any single file would show.
	const Snapshot before(b);

	// Builds one vertex with n influences: all n offsets first, then n groups of bone, second bone
	// and weight. The stream is complete for any n, so only the count can be the reason for a
	// refusal.
	auto skin = [](int n) {
		Bytes s;
		s.id("MESH").i(4).i(8).header("s", -1).i(1).i(0).v3(0, 0, 0).f(0).f(0).i(0).i(n);
		for (int i = 0; i < n; i++) s.v3(0, 0, 0);
		for (int i = 0; i < n; i++) s.i(0).i(0).f(1);
		return s.i(-1).s;
	};
	Bytes huge;
	// Multiplying these counts by 20 bytes overflows 32 bits, so the size check has to hold
	// without wrapping; only 64 bytes really follow.
	huge.id("MESH").i(0).i(8).header("h", -1).i(0x7fffffff).i(0x7fffffff).raw(std::string(64, '\0'));
	Bytes keys;
	// All 2000 keys of three vertices at 12 bytes are present, so this must fail on the number of
	// keys and not on missing data.
	keys.id("ANI3").i(7).i(2000).i(0).i(64).i(0).i(3).raw(std::string(2000 * 36, '\0'));
	Bytes noZero;
	noZero.id("TEX_").i(2).raw("abc");
	const std::string valid = Mesh(9, 0, 3, {0, 1, 2}).s; // a new mesh ahead of the fault: not added either
	const struct {
		const char* what;
		std::string stream;
	} streams[] = {
	    {"truncated stream", good.s.substr(0, good.size() - 30)},
	    {"id cut short", good.s + "EN"},
	    {"V and F of 2^31 - 1", valid + huge.s},
	    {"index >= V", valid + Mesh(8, 0, 3, {0, 1, 3}).s},
	    {"negative index", Mesh(8, 0, 3, {0, -1, 2}).s},
	    {"40 influences", valid + skin(40)},
	    {"2000 morph keys", keys.s},
	    {"text without its zero", noZero.s},
	};
	for (const auto& c : streams) {
		SCOPED_TRACE(c.what);
		// The container around each stream is valid, so the fault is found only while parsing
		// chunks. The cut of 30 bytes falls inside the 52-byte material, after a mesh and a
		// texture were already read.
		WriteFile(path, ChunkedFile(c.stream));
		EXPECT_FALSE(b.LoadBASIC3D(path.c_str()));
		EXPECT_TRUE(Snapshot(b) == before);
	}
	// 32 influences is the capacity, and is read
	{
		// Uses a model of its own, since a successful load into b would break the comparison with
		// the snapshot.
		BASIC3D c;
		WriteFile(path, ChunkedFile(skin(32)));
		EXPECT_TRUE(c.LoadBASIC3D(path.c_str()));
		EXPECT_EQ(c.FindMesh(8)->skin[0].count, 32);
	}
	const std::string file = ChunkedFile(good.s);
	unsigned L1;
	std::memcpy(&L1, file.data() + 37, 4);
	// Keeps the stated packed length but only ten bytes of the data it promises.
	std::string beyond = file.substr(0, 45 + 10);
	std::string shortInflate = file;
	const unsigned N1 = static_cast<unsigned>(good.size()) + 10;
	// Claims ten bytes more than the data unpacks to, so the loader has to compare the result with
	// the stated length.
	std::memcpy(&shortInflate[41], &N1, 4);
	// Stops after the first of the second block's two lengths.
	std::string noSecond = file.substr(0, 45 + L1 + 4);
	const struct {
		const char* what;
		std::string bytes;
	} files[] = {
	    {"L beyond the file", beyond},     {"inflates short of N", shortInflate},        {"second block cut", noSecond},
	    {"head only", file.substr(0, 20)}, {"older head", "XXX3Dv1.0" + file.substr(9)},
	};
	for (const auto& c : files) {
		SCOPED_TRACE(c.what);
		WriteFile(path, c.bytes);
		EXPECT_FALSE(b.LoadBASIC3D(path.c_str()));
		EXPECT_TRUE(Snapshot(b) == before);
	}
	EXPECT_FALSE(b.LoadBASIC3D("no/such/file.b3d"));

	// the same bytes through the in-memory file
	SetZEBTemporaryFile(const_cast<char*>(shortInflate.data()), static_cast<unsigned>(shortInflate.size()));
	EXPECT_FALSE(b.LoadBASIC3D("memory"));
	// The memory file is released on failure too; otherwise the next load would pick up the old
	// buffer.
	EXPECT_EQ(MyFILEBuffer, nullptr);
	SetZEBTemporaryFile(const_cast<char*>(file.data()), static_cast<unsigned>(file.size()));
	EXPECT_TRUE(b.LoadBASIC3D("memory"));
	// Loading the same file again reuses mesh 7 by key, but textures are appended without matching
	// ids, so id 1 is now there twice.
	EXPECT_EQ(b.textures.nb, 2);
}

TEST(Basic3DLookups, DuplicatesCursorsAndRelease) {
	BASIC3D b;
	EXPECT_EQ(b.GetMaterial(1), nullptr);
	EXPECT_EQ(b.GetTexture(1), nullptr);
	EXPECT_EQ(b.GetMesh("a"), nullptr);
	EXPECT_EQ(b.materials.Current, nullptr);

	BASIC3D_Material* m1 = AddMaterial(b, 5, -1, -1);
	// Id 5 is used twice on purpose: material and texture lookups go through the whole list and
	// keep the last match, while mesh lookups stop at the first.
	BASIC3D_Material* m2 = AddMaterial(b, 5, 0, -1);
	AddMaterial(b, 6, 0, -1);
	EXPECT_EQ(b.GetMaterial(5), m2) << "the later of two equal ids";
	EXPECT_NE(b.GetMaterial(5), m1);
	EXPECT_EQ(b.materials.Current, nullptr) << "the walk runs to the end";
	EXPECT_EQ(b.GetMaterial(99), nullptr);
	AddTexture(b, 3, "x");
	BASIC3D_Texture* t2 = AddTexture(b, 3, "y");
	EXPECT_EQ(b.GetTexture(3), t2);
	EXPECT_EQ(b.textures.Current, nullptr);

	BASIC3D_Mesh* a = b.meshes.Add(1);
	SetName(a, "twin");
	EXPECT_EQ(a->key, 1);
	// Add appends without looking for the key; FindOrAddMesh is the call that reuses an existing
	// mesh.
	BASIC3D_Mesh* c = b.meshes.Add(1); // same key again: a second mesh
	SetName(c, "twin");
	EXPECT_EQ(b.meshes.nb, 2);
	EXPECT_EQ(&b.meshes.Last->value, c);
	EXPECT_EQ(b.GetMesh("twin"), a) << "the earlier of two equal names";
	EXPECT_EQ(&b.meshes.Current->value, a) << "the walk stops on the match";
	EXPECT_EQ(b.FindOrAddMesh(1), a);
	BASIC3D_Mesh* n = b.FindOrAddMesh(4);
	EXPECT_EQ(b.meshes.nb, 3);
	EXPECT_EQ(&b.meshes.Last->value, n);
	EXPECT_STREQ(n->name, "");
	EXPECT_EQ(n->parent, -1);
	EXPECT_TRUE(n->animatedMatrix == CMatrix());
	EXPECT_EQ(n->vector1.y, 1.0f);
	EXPECT_EQ(b.FindMesh(5), nullptr);
	EXPECT_EQ(b.meshes.nb, 3) << "FindMesh adds nothing";

	// limbs and clusters are looked up by name and id, and released with the model
	BASIC3D_Limb* l = b.limbs.InsertLast();
	std::strcpy(l->name, "spine");
	// Does not fit in 32 bits, so an id cut short anywhere in the lookup would fail to match.
	l->id = 1LL << 40;
	l->values[8][31].Add(2.0f);
	*a->limbs.InsertLast() = l;
	// Clusters are elements of the mesh's own list, whereas the mesh's limb list just points at
	// limbs held by the model. Free must therefore release each limb once, through the model.
	BASIC3D_Cluster* cl = c->clusters.InsertLast();
	std::strcpy(cl->name, "cl");
	cl->id = 77;
	EXPECT_EQ(b.GetLimb("spine"), l);
	EXPECT_EQ(b.GetLimbById(1LL << 40), l);
	EXPECT_EQ(b.GetLimbById(1), nullptr);
	EXPECT_EQ(b.GetMeshFromLimb("spine"), a);
	EXPECT_EQ(a->GetLimb("spine"), l);
	EXPECT_EQ(a->GetLimbById(1LL << 40), l);
	EXPECT_EQ(c->GetLimb("spine"), nullptr);
	EXPECT_EQ(c->GetCluster("cl"), cl);
	EXPECT_EQ(c->GetClusterById(77), cl);
	EXPECT_EQ(c->GetClusterById(78), nullptr);

	// Two calls without an argument cancel out, while passing true switches smoothing on.
	b.ToggleSmoothing();
	b.ToggleSmoothing();
	EXPECT_EQ(b.smoothing, 0);
	b.ToggleSmoothing(true);
	EXPECT_EQ(b.smoothing, 1);

	for (int round = 0; round < 2; round++) { // the second Free is of an empty model
		b.Free();
		EXPECT_EQ(b.meshes.nb, 0);
		EXPECT_EQ(b.meshes.First, nullptr);
		EXPECT_EQ(b.limbs.nb, 0);
		EXPECT_EQ(b.materials.nb, 0);
		EXPECT_EQ(b.textures.nb, 0);
		// The index caches must be reset along with the lists, or a later access by index could
		// start from a released element.
		EXPECT_EQ(b.materials.CacheIndex, -1);
		EXPECT_EQ(b.textures.CacheIndex, -1);
		EXPECT_EQ(b.limbs.CacheIndex, -1);
	}
}
