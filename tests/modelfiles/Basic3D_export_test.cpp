// The older binary forms read by Load, and the exports to 3DS, ASCII and DirectX text, read back by assimp (raw
// import, no post-processing) and by an independent Python parser.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "ModelTestUtil.h"

namespace {

// A "B!" file: V vertex records (x, y, z, texture word), F faces, then the given tail.
std::string BFile(const std::vector<std::array<int, 4>>& verts, const std::vector<std::array<int, 3>>& faces,
                  const std::string& tail = "", const char* head = "B!xy") {
	// Builds the file byte by byte: 4 bytes of head, two 16-bit counts, then 16 bytes for each
	// vertex and 16 for each face. The counts come from the vectors, so they agree with the
	// records; a test that wants false counts has to patch the string afterwards.
	Bytes b;
	// Exactly four bytes are taken, so a head may hold a zero byte, as "B!\xff\x00" does. A
	// shorter literal must not be passed.
	b.s.append(head, 4);
	b.w(static_cast<int>(verts.size())).w(static_cast<int>(faces.size()));
	// Eight words to a vertex: x, y, z, three zeros, the texture word and one more zero. A morph
	// frame uses the same 16-byte record, so a tail can be cut out of another BFile.
	for (const auto& v : verts) b.w(v[0]).w(v[1]).w(v[2]).w(0).w(0).w(0).w(v[3]).w(0);
	for (const auto& f : faces) b.w(0).w(f[0]).w(f[1]).w(f[2]).raw(std::string(8, '\0'));
	return b.s + tail;
}

// V and F are written as given and not taken from the vectors, which lets a test claim counts that
// the data does not back. Each vertex needs five floats, so three vertices need fifteen.
std::string V10File(int V, int F, const std::vector<float>& verts, const std::vector<int>& faces) {
	Bytes b;
	b.s = "3Dv1.0";
	b.i(0).i(V).i(F);
	for (float x : verts) b.f(x);
	for (int i : faces) b.i(i);
	return b.s;
}

// Three meshes for the exporters: at (10, 0, 0), (0, 5, 0) and (0, 0, -2), the last named with spaces; mesh 2 with
// faces of texture index -1 and 2.
void ExportModel(BASIC3D& b) {
	const char* names[3] = {"first", "second", "third part"};
	for (int k = 0; k < 3; k++) {
		BASIC3D_Mesh* m = b.meshes.Add(k + 1);
		SetName(m, names[k]);
		m->position.Init(k == 0 ? 10.0f : 0.0f, k == 1 ? 5.0f : 0.0f, k == 2 ? -2.0f : 0.0f);
		// The meshes get 4, 5 and 6 vertices and 2, 3 and 4 faces, so a mix-up between them shows
		// in the counts.
		m->object = MakeObject(4 + k, 2 + k, 0.5f * k);
		// The 3DS check expects the mesh's position added to the vertices, while the DirectX check
		// expects the object's Coo as the frame's translation. Both hold the same point here.
		m->object->Coo = m->position;
		m->object->Rot.Init(0.0f, 30.0f * k, 0.0f);
		for (int f = 0; f < m->object->nFaces; f++)
			m->object->Faces[f].nT = static_cast<short>(k == 1 ? (f & 1 ? 2 : -1) : 0);
	}
}

// Little-endian, whatever the offset. Without the casts a byte such as 0xFF could be sign-extended
// where char is signed and spill ones into the upper bits.
unsigned U16(const std::string& s, size_t at) {
	return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
// The low half comes first: bytes 04 03 02 01 give 0x0304 | 0x0102 << 16 = 0x01020304.
unsigned U32(const std::string& s, size_t at) {
	return U16(s, at) | U16(s, at + 2) << 16;
}
// Copied and not read through a cast pointer, because the 7-byte names leave the floats at offsets
// that are not multiples of 4.
float F32(const std::string& s, size_t at) {
	float f;
	std::memcpy(&f, s.data() + at, 4);
	return f;
}

// The scene belongs to the importer, so imp has to outlive every use of the result. A failed read
// is recorded here but does not stop the test; the caller must still assert that the pointer is
// not null.
const aiScene* Import(Assimp::Importer& imp, const std::string& path) {
	const aiScene* sc = imp.ReadFile(path, 0);
	EXPECT_NE(sc, nullptr) << imp.GetErrorString();
	return sc;
}

// Depth first, a node before its children, so the first match in that order wins. Null when the
// name is nowhere in the tree.
const aiNode* FindNode(const aiNode* n, const char* name) {
	if (n->mName == aiString(name)) return n;
	for (unsigned i = 0; i < n->mNumChildren; i++)
		if (const aiNode* c = FindNode(n->mChildren[i], name)) return c;
	return nullptr;
}

} // namespace

TEST(Basic3DOlderForms, HeadsCountsAndMorphFrames) {
	const std::string path = TestPath(".bin");
	// (256, 256, -512) is (1, -1, -2) in 8.8 with y negated; the texture word 0xFF00 is u 0, v 1
	WriteFile(path, BFile({{256, 256, -512, 0xFF00}}, {}));
	{
		BASIC3D b;
		ASSERT_TRUE(b.Load(path.c_str()));
		BASIC3D_Mesh* m = b.FindMesh(0);
		ASSERT_NE(m, nullptr);
		ExpectVec3(m->object->Vertices[0].Stok, 1, -1, -2);
		EXPECT_EQ(m->object->Vertices[0].Map.x, 0.0f);
		EXPECT_EQ(m->object->Vertices[0].Map.y, 1.0f);
		EXPECT_STREQ(m->name, "OBJECT");
		EXPECT_EQ(m->flags, 1);
	}
	const struct {
		const char* what;
		std::string file;
		int keys;
		const char* name;
	} table[] = {
	    // 72 bytes after the faces of two vertices: two whole frames of 32 bytes, the last 8 bytes not read
	    {"two morph frames", BFile({{0, 0, 0, 0}, {512, 0, 0, 0}}, {}, std::string(64, '\1') + std::string(8, '\7')), 2,
	     "MORPH"},
	    {"ends after its faces", BFile({{0, 0, 0, 0}, {256, 0, 0, 0}, {0, 256, 0, 0}}, {{0, 1, 2}}), 0, "OBJECT"},
	    {"any third and fourth bytes", BFile({{0, 0, 0, 0}}, {}, "", "B!\xff\x00"), 0, "OBJECT"},
	    {"3Dv1.0", V10File(3, 1, {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, {0, 1, 2}) + "tail", 0, "OBJECT"},
	};
	// A new model for each row, so that nothing from the row before can pass for a result of this
	// one.
	for (const auto& c : table) {
		SCOPED_TRACE(c.what);
		WriteFile(path, c.file);
		BASIC3D b;
		ASSERT_TRUE(b.Load(path.c_str()));
		BASIC3D_Mesh* m = b.FindMesh(0);
		ASSERT_NE(m, nullptr);
		EXPECT_EQ(m->object->nKeys, c.keys);
		// The name follows the frames: MORPH when at least one was read, OBJECT otherwise, on the
		// mesh and on its object alike.
		EXPECT_STREQ(m->name, c.name);
		EXPECT_STREQ(m->object->Name, c.name);
	}
	// the morph frames' positions come from their records' x, y, z
	WriteFile(path, BFile({{0, 0, 0, 0}}, {}, BFile({{128, -256, 64, 0}}, {}).substr(8, 16)));
	BASIC3D b;
	ASSERT_TRUE(b.Load(path.c_str()));
	// substr(8, 16) skips the head and counts and leaves one vertex record, which is one whole
	// frame for a mesh of one vertex. In 8.8, 128 is 0.5, -256 negated is 1 and 64 is 0.25.
	ExpectVec3(b.FindMesh(0)->object->Keys[0][0].Stok, 0.5f, 1.0f, 0.25f);

	// more frames than a mesh holds: the first 1,024 are read
	WriteFile(path, BFile({{0, 0, 0, 0}}, {}, std::string(16 * 1030, '\0')));
	ASSERT_TRUE(b.Load(path.c_str()));
	EXPECT_EQ(b.FindMesh(0)->object->nKeys, 1024);
}

TEST(Basic3DOlderForms, OtherHeadsGoToTheChunkedReaderAndKeyZeroKeepsItsPlace) {
	const std::string path = TestPath(".bin");
	BASIC3D a;
	// The keys are added in the order 5, 0, 7, so key 0 stands second in the list and a load that
	// removed and re-added it would move it to the end. Mesh 7 has no object and must survive the
	// save as well.
	a.meshes.Add(5)->object = MakeObject(3, 1);
	SetName(a.meshes.Add(0), "keep place");
	a.FindMesh(0)->position.Init(1, 2, 3);
	a.FindMesh(0)->object = MakeObject(4, 2);
	SetName(a.meshes.Add(7), "last");
	ASSERT_TRUE(a.Save(path.c_str()));
	BASIC3D b;
	ASSERT_TRUE(b.Load(path.c_str())) << "3Dv1.1 goes to the chunked reader";
	ASSERT_EQ(b.meshes.nb, 3);
	// A file with neither older head nor a chunked one fails, and the three meshes just loaded
	// have to stay for the next step.
	WriteFile(path, "hello world, not a model");
	EXPECT_FALSE(b.Load(path.c_str()));

	WriteFile(path, BFile({{0, 0, 0, 0}, {256, 0, 0, 0}, {0, 256, 0, 0}}, {{0, 1, 2}}));
	ASSERT_TRUE(b.Load(path.c_str()));
	ASSERT_EQ(b.meshes.nb, 3);
	// Taken by its place in the list and not by FindMesh, which would find key 0 wherever it
	// stood.
	BASIC3D_Mesh* second = &b.meshes.First->next->value;
	EXPECT_EQ(second->key, 0);
	// All that the mesh had before is replaced: the name "keep place", the four vertices and the
	// position (1, 2, 3), which goes back to zero.
	EXPECT_STREQ(second->name, "OBJECT");
	EXPECT_EQ(second->object->nVertices, 3);
	EXPECT_EQ(second->flags, 1);
	EXPECT_EQ(second->position.x, 0.0f);
	EXPECT_EQ(second->scale.z, 1.0f);
}

TEST(Basic3DOlderForms, HostileFilesFailWithTheModelUnchanged) {
	const std::string path = TestPath(".bin");
	BASIC3D b;
	WriteFile(path, BFile({{0, 0, 0, 0}, {256, 0, 0, 0}, {0, 256, 0, 0}}, {{0, 1, 2}}));
	ASSERT_TRUE(b.Load(path.c_str()));
	// Kept to compare addresses: a failed load must neither free this object nor put another in
	// its place.
	CObject3D* held = b.FindMesh(0)->object;
	// A valid file of 6 + 12 + 60 + 12 = 90 bytes; dropping the last two cuts into the third index
	// of its one face.
	const std::string full = V10File(3, 1, std::vector<float>(15, 0.0f), {0, 1, 2});
	// Each row breaks one rule of the readers. With no vertices a frame is 0 bytes long, so the 40
	// bytes left cannot be divided into frames. Counts of 2^31 - 1 overflow 32 bits once
	// multiplied by the record size, so a size check done in int could let them pass.
	const struct {
		const char* what;
		std::string file;
	} table[] = {
	    {"no vertex and bytes after the faces", BFile({}, {}, std::string(40, '\0'))},
	    {"B! head cut", "B!\0"},
	    {"B! counts beyond the file",
	     BFile({{0, 0, 0, 0}}, {}).substr(0, 4) + "\xff\xff\xff\xff" + std::string(64, '\0')},
	    {"B! index beyond V", BFile({{0, 0, 0, 0}, {256, 0, 0, 0}}, {{0, 1, 2}})},
	    {"3Dv1.0 head cut", "3Dv1.0\0\0\0"},
	    {"3Dv1.0 cut inside the faces", full.substr(0, full.size() - 2)},
	    {"3Dv1.0 counts of 2^31 - 1", V10File(0x7fffffff, 0x7fffffff, {}, {})},
	    {"3Dv1.0 negative count", V10File(-3, 0, {}, {})},
	    {"3Dv1.0 negative index", V10File(3, 1, std::vector<float>(15, 0.0f), {0, -1, 2})},
	};
	for (const auto& c : table) {
		SCOPED_TRACE(c.what);
		WriteFile(path, c.file);
		EXPECT_FALSE(b.Load(path.c_str()));
		EXPECT_EQ(b.meshes.nb, 1);
		EXPECT_EQ(b.FindMesh(0)->object, held);
		EXPECT_STREQ(b.FindMesh(0)->name, "OBJECT");
	}
	EXPECT_FALSE(b.Load("no/such/model.bin"));
}

TEST(Basic3DExport, ThreeDSBytesAndChunkLengths) {
	const std::string path = TestPath(".3ds");
	BASIC3D empty;
	ASSERT_TRUE(empty.Save3DS(path.c_str()));
	// The first length, 12, covers its own 6-byte header and the empty 0x3D3D chunk. The closing
	// 0xFFFF chunk lies outside it, which makes 18 bytes. The length is passed to the string
	// because the bytes contain zeros.
	EXPECT_EQ(ReadFile(path), std::string("\x4d\x4d\x0c\0\0\0\x3d\x3d\x06\0\0\0\xff\xff\x06\0\0\0", 18));

	BASIC3D b;
	BASIC3D_Mesh* m = b.meshes.Add(1);
	m->position.Init(10, 0, 0);
	m->object = MakeObject(3, 1);
	m->object->Vertices[1].Stok.Init(1, 2, 3);
	m->object->Vertices[1].Map.Init(0.25f, 0.25f);
	b.meshes.Add(2); // no geometry: passed over
	for (int k = 2; k < 13; k++) b.meshes.Add(k + 1)->object = MakeObject(1, 0);
	ASSERT_TRUE(b.Save3DS(path.c_str()));
	const std::string s = ReadFile(path);
	// A mesh costs 97 fixed bytes, 20 for each vertex (12 position, 8 texture) and 8 for each
	// face. The 97 are 6 + 7 for the object header and name, 6 for the mesh header, three times 6
	// + 2 for the headers with counts, and 54 for the axes. So first is 165 and other is 117.
	const unsigned first = 97 + 20 * 3 + 8, other = 97 + 20;
	// Twelve meshes are written, 165 + 11 * 117 = 1452 bytes; the one without geometry adds
	// nothing.
	const unsigned S = first + 11 * other;
	ASSERT_EQ(s.size(), S + 18);
	EXPECT_EQ(U16(s, 0), 0x4D4Du);
	EXPECT_EQ(U32(s, 2), S + 12);
	EXPECT_EQ(U16(s, 6), 0x3D3Du);
	EXPECT_EQ(U32(s, 8), S + 6);
	size_t at = 12;
	EXPECT_EQ(U16(s, at), 0x4000u);
	EXPECT_EQ(U32(s, at + 2), first);
	EXPECT_EQ(s.substr(at + 6, 7), std::string("XXXXX0\0", 7));
	// Past the 6-byte chunk header and the 7-byte name with its ending zero.
	const size_t mesh = at + 13;
	// Offsets from the 0x4100 chunk for 3 vertices and 1 face. Every length includes its own
	// header, so each offset is the one before plus that chunk's length: 6, 50, 82, 98.
	const struct {
		size_t offset;
		unsigned id, length;
	} chunks[] = {{0, 0x4100, 84 + 60 + 8},
	              {6, 0x4110, 8 + 36},
	              {6 + 44, 0x4140, 8 + 24},
	              {6 + 76, 0x4120, 16},
	              {6 + 92, 0x4160, 54}};
	for (const auto& c : chunks) {
		EXPECT_EQ(U16(s, mesh + c.offset), c.id);
		EXPECT_EQ(U32(s, mesh + c.offset + 2), c.length) << std::hex << c.id;
	}
	EXPECT_EQ(U16(s, mesh + 12), 3u);
	// Vertex 1, past the header, the count and vertex 0. (1, 2, 3) moved by (10, 0, 0) is (11, 2,
	// 3), written as x, -z, -y: (11, -3, -2).
	const size_t v1 = mesh + 14 + 12;
	EXPECT_EQ(F32(s, v1), 11.0f);
	EXPECT_EQ(F32(s, v1 + 4), -3.0f);
	EXPECT_EQ(F32(s, v1 + 8), -2.0f);
	// The second texture pair; v is written as 1 - v, so 0.25 becomes 0.75.
	const size_t uv1 = mesh + 50 + 8 + 8;
	EXPECT_EQ(F32(s, uv1), 0.25f);
	EXPECT_EQ(F32(s, uv1 + 4), 0.75f);
	EXPECT_EQ(U16(s, mesh + 82 + 8), 0u);
	// The word after the three corner indices.
	EXPECT_EQ(U16(s, mesh + 82 + 14), 0xFFFFu);
	// The fifth of the floats, the middle of the 3 by 3 diagonal.
	EXPECT_EQ(F32(s, mesh + 98 + 6 + 16), 1.0f) << "local axes: the identity";
	// The last mesh has key 13 but is named 11: names count the meshes written, from 0. The X
	// padding shrinks as the number grows, so the name stays 7 bytes long.
	at = 12 + first + 10 * other;
	EXPECT_EQ(s.substr(at + 6, 7), std::string("XXXX11\0", 7));
	EXPECT_EQ(s.substr(s.size() - 6), std::string("\xff\xff\x06\0\0\0", 6));
	EXPECT_FALSE(b.Save3DS("no/such/folder/x.3ds"));
}

TEST(Basic3DExport, AssimpReadsThe3DSAndDirectXFilesBack) {
	BASIC3D b;
	ExportModel(b);
	const std::string p3 = TestPath(".3ds"), px = TestPath(".x"), px2 = TestPath("_again.x");
	ASSERT_TRUE(b.Save3DS(p3.c_str()));
	ASSERT_TRUE(b.SaveX(px.c_str()));
	ASSERT_TRUE(b.SaveX(px2.c_str()));
	EXPECT_EQ(ReadFile(px), ReadFile(px2)) << "every export writes the same file";
	EXPECT_EQ(b.FindMesh(1)->object->Faces[0].i1, 1) << "the model is left as it was";

	Assimp::Importer i3;
	const aiScene* s3 = Import(i3, p3);
	ASSERT_NE(s3, nullptr);
	ASSERT_EQ(s3->mNumMeshes, 3u);
	int k = 0;
	// GetNext takes no argument, so the list itself keeps the place of the walk; a second walk
	// over the same list inside this loop would disturb it.
	for (BASIC3D_Mesh* m = b.meshes.GetFirst(); m; m = b.meshes.GetNext(), k++) {
		SCOPED_TRACE(m->name);
		const aiMesh* a = s3->mMeshes[k];
		const CObject3D* o = m->object;
		ASSERT_EQ(a->mNumFaces, static_cast<unsigned>(o->nFaces));
		ASSERT_TRUE(a->HasTextureCoords(0));
		for (int f = 0; f < o->nFaces; f++) {
			const int c[3] = {o->Faces[f].i0, o->Faces[f].i1, o->Faces[f].i2};
			for (int j = 0; j < 3; j++) {
				// Compared through the face's indices, since an importer is free to number or
				// repeat vertices in its own way.
				const unsigned idx = a->mFaces[f].mIndices[j];
				const CVertex& v = o->Vertices[c[j]];
				EXPECT_NEAR(a->mVertices[idx].x, v.Stok.x + m->position.x, 1e-5f);
				EXPECT_NEAR(a->mVertices[idx].y, -(v.Stok.z + m->position.z), 1e-5f);
				EXPECT_NEAR(a->mVertices[idx].z, -(v.Stok.y + m->position.y), 1e-5f);
				EXPECT_NEAR(a->mTextureCoords[0][idx].x, v.Map.x, 1e-5f);
				EXPECT_NEAR(a->mTextureCoords[0][idx].y, 1.0f - v.Map.y, 1e-5f);
			}
		}
	}

	Assimp::Importer ix;
	const aiScene* sx = Import(ix, px);
	ASSERT_NE(sx, nullptr);
	for (BASIC3D_Mesh* m = b.meshes.GetFirst(); m; m = b.meshes.GetNext()) {
		std::string name = m->name;
		for (char& c : name)
			if (c == ' ') c = '_';
		SCOPED_TRACE(name);
		const aiNode* node = FindNode(sx->mRootNode, name.c_str());
		ASSERT_NE(node, nullptr) << "spaces come back as underscores";
		const CObject3D* o = m->object;
		// one assimp mesh per material used, in material order; each keeps its faces in file order
		std::vector<int> byMaterial[8];
		// Indices of 0 or below share material 0. For the mesh "second", faces 0 and 2 (index -1)
		// go to list 0 and face 1 to list 2.
		for (int f = 0; f < o->nFaces; f++) byMaterial[o->Faces[f].nT > 0 ? o->Faces[f].nT : 0].push_back(f);
		unsigned faces = 0, sub = 0;
		for (auto& list : byMaterial) {
			if (list.empty()) continue;
			ASSERT_LT(sub, node->mNumMeshes);
			// sub moves on only for lists with faces, because an unused material makes no mesh
			// under the node.
			const aiMesh* a = sx->mMeshes[node->mMeshes[sub++]];
			ASSERT_EQ(a->mNumFaces, list.size());
			ASSERT_TRUE(a->HasNormals());
			for (size_t f = 0; f < list.size(); f++) {
				const CFace& F = o->Faces[list[f]];
				const int c[3] = {F.i0, F.i1, F.i2};
				// assimp turns the left-handed file right-handed: z negated, the corners in reverse order, v
				// flipped
				for (int j = 0; j < 3; j++) {
					const unsigned idx = a->mFaces[f].mIndices[j];
					const CVertex& v = o->Vertices[c[2 - j]];
					// Vertices are local here, without the position added; the frame carries that.
					EXPECT_NEAR(a->mVertices[idx].x, v.Stok.x, 5e-4f);
					EXPECT_NEAR(a->mVertices[idx].y, v.Stok.y, 5e-4f);
					EXPECT_NEAR(a->mVertices[idx].z, -v.Stok.z, 5e-4f);
					EXPECT_NEAR(a->mNormals[idx].x, -v.Norm.x, 5e-4f) << "normals written negated";
					EXPECT_NEAR(a->mNormals[idx].y, -v.Norm.y, 5e-4f);
					EXPECT_NEAR(a->mNormals[idx].z, v.Norm.z, 5e-4f);
					EXPECT_NEAR(a->mTextureCoords[0][idx].x, v.Map.x, 5e-4f);
					EXPECT_NEAR(a->mTextureCoords[0][idx].y, 1.0f - v.Map.y, 5e-4f);
				}
			}
			faces += a->mNumFaces;
		}
		EXPECT_EQ(faces, static_cast<unsigned>(o->nFaces)) << "every face kept";
		// The matrix is text with three decimals, so rounding moves a value by at most about 5e-4.
		EXPECT_NEAR(node->mTransformation.a4, o->Coo.x, 5e-4f) << "the frame's translation";
		EXPECT_NEAR(node->mTransformation.b4, o->Coo.y, 5e-4f);
	}

	// K = 1 + the largest texture index: faces of -1 and 2 give three materials
	BASIC3D one;
	one.meshes.Add(1)->object = MakeObject(4, 2);
	SetName(one.FindMesh(1), "m");
	one.FindMesh(1)->object->Faces[0].nT = -1;
	one.FindMesh(1)->object->Faces[1].nT = 2;
	ASSERT_TRUE(one.SaveX(px.c_str()));
	Assimp::Importer i1;
	const aiScene* s1 = Import(i1, px);
	ASSERT_NE(s1, nullptr);
	// Material 1 is used by no face and still counts.
	EXPECT_EQ(s1->mNumMaterials, 3u);
}

TEST(Basic3DExport, LargeMeshIn3DSKeepsAllItsFaces) {
	BASIC3D b;
	BASIC3D_Mesh* m = b.meshes.Add(1);
	const int V = 70002, F = V / 3; // faces on vertices of their own: the vertex count needs the cut
	CObject3D* o = new CObject3D();
	o->Init(V, F);
	// The position encodes the vertex number: 70001 lies at x 101, y 233, and 233 * 300 + 101
	// gives it back. The half step in z keeps the three corners of a face off one line.
	for (int v = 0; v < V; v++)
		o->Vertices[v].Stok.Init(static_cast<float>(v % 300), static_cast<float>(v / 300), (v & 1) * 0.5f);
	for (int f = 0; f < F; f++) o->Faces[f].Init(3 * f, 3 * f + 1, 3 * f + 2);
	m->object = o;
	const std::string path = TestPath(".3ds");
	ASSERT_TRUE(b.Save3DS(path.c_str()));
	Assimp::Importer imp;
	const aiScene* sc = Import(imp, path);
	ASSERT_NE(sc, nullptr);
	unsigned faces = 0;
	for (unsigned i = 0; i < sc->mNumMeshes; i++) {
		const aiMesh* a = sc->mMeshes[i];
		faces += a->mNumFaces;
		// every corner is where its face's vertex is: the pieces are re-indexed, not cut to 16 bits
		for (unsigned f = 0; f < a->mNumFaces; f += 997) {
			// About one face in a thousand is checked, starting with the first of every piece.
			const aiVector3D& p = a->mVertices[a->mFaces[f].mIndices[0]];
			const aiVector3D& q = a->mVertices[a->mFaces[f].mIndices[2]];
			// The export wrote y as -z, so the row is -p.z and the column p.x. Corners 0 and 2 of
			// a face are vertices 3f and 3f + 2, hence a difference of 2.
			const int v = static_cast<int>(std::lround(-p.z)) * 300 + static_cast<int>(std::lround(p.x));
			const int w = static_cast<int>(std::lround(-q.z)) * 300 + static_cast<int>(std::lround(q.x));
			EXPECT_EQ(w - v, 2);
		}
	}
	// 70,002 vertices cannot be counted or indexed in 16 bits, so one piece is not enough.
	EXPECT_GE(sc->mNumMeshes, 2u);
	EXPECT_EQ(faces, static_cast<unsigned>(F));
}

TEST(Basic3DExport, AsciiTextMatchesItsFormat) {
	const struct {
		int n;
		const char* label;
	} labels[] = {{7, "   7"}, {42, "  42"}, {999, " 999"}, {1234, "1234"}, {12345, "12345"}, {0, "   0"}};
	// Padded on the left to four characters; longer numbers are kept whole.
	for (const auto& l : labels) EXPECT_STREQ(spaces_number(l.n), l.label);

	const std::string path = TestPath(".asc");
	BASIC3D empty;
	ASSERT_TRUE(empty.SaveASC(path.c_str()));
	EXPECT_EQ(ReadFile(path), "");

	BASIC3D b;
	ExportModel(b);
	// Its last vertex has number 1000, so the labels reach the width where the padding ends.
	CObject3D* big = MakeObject(1001, 1000, -0.123456f);
	// The old object is emptied and deleted before the mesh's pointer to it is overwritten.
	b.FindMesh(2)->object->Free();
	delete b.FindMesh(2)->object;
	b.FindMesh(2)->object = big;
	ASSERT_TRUE(b.SaveASC(path.c_str()));
	const auto out = CommandLines("/usr/bin/python3 " ENGINE_FIXTURES "/asc_file.py parse '" + path + "'");
	ASSERT_FALSE(out.empty()) << "python3 and tests/fixtures/asc_file.py are needed";
	// rfind with position 0 matches at the start of the line only, so an "error" further on does
	// not count.
	ASSERT_EQ(out[0].rfind("error", 0), std::string::npos) << out[0];
	size_t i = 0;
	for (BASIC3D_Mesh* m = b.meshes.GetFirst(); m; m = b.meshes.GetNext()) {
		const CObject3D* o = m->object;
		ASSERT_LT(i, out.size());
		// i runs through the parser's lines across all meshes: one object line, then the vertices,
		// then the faces. Spaces in a name are kept here, unlike in the DirectX text.
		EXPECT_EQ(out[i++], "object " + std::string(m->name) + " " + std::to_string(o->nVertices) + " " +
		                        std::to_string(o->nFaces));
		for (int v = 0; v < o->nVertices; v++, i++) {
			float x, y, z, u, w;
			int n;
			// Fewer than six values would leave some variables unset, so the test stops.
			ASSERT_EQ(std::sscanf(out[i].c_str(), "v %d %f %f %f %f %f", &n, &x, &y, &z, &u, &w), 6) << out[i];
			const CVertex& p = o->Vertices[v];
			// The fixed part serves values near zero, the relative part large ones, where a
			// float's own step is wider.
			EXPECT_NEAR(x, p.Stok.x, 1e-6 + 1e-6 * std::fabs(p.Stok.x));
			EXPECT_NEAR(y, p.Stok.y, 1e-6 + 1e-6 * std::fabs(p.Stok.y));
			EXPECT_NEAR(z, p.Stok.z, 1e-6 + 1e-6 * std::fabs(p.Stok.z));
			EXPECT_NEAR(u, p.Map.x, 1e-6);
			EXPECT_NEAR(w, p.Map.y, 1e-6);
		}
		for (int f = 0; f < o->nFaces; f++, i++) {
			const CFace& F = o->Faces[f];
			EXPECT_EQ(out[i], "f " + std::to_string(f) + " " + std::to_string(F.i0) + " " + std::to_string(F.i1) + " " +
			                      std::to_string(F.i2));
		}
	}
	// No line may be left over after the last face.
	EXPECT_EQ(i, out.size());
}

TEST(Basic3DExport, EmptyDirectXTextAndTheByteHelpers) {
	const std::string path = TestPath(".x");
	BASIC3D empty;
	ASSERT_TRUE(empty.SaveX(path.c_str()));
	EXPECT_EQ(ReadFile(path), "xof 0303txt 0032\n\nFrame SCENE_ROOT {\n\n\tFrameTransformMatrix {\n"
	                          "\t1.000,0.000,0.000,0.000,0.000,1.000,0.000,0.000,0.000,0.000,1.000,0.000,0.000,0.000,"
	                          "0.000,1.000;;\n\t}\n\n}\n");
	EXPECT_FALSE(empty.SaveX("no/such/folder/x.x"));
	EXPECT_FALSE(empty.SaveASC("no/such/folder/x.asc"));

	FILE* f = std::fopen(path.c_str(), "wb");
	ASSERT_NE(f, nullptr);
	chunk3ds c;
	c.id = 0x4D4D;
	c.length = 0x01020304;
	writechunk(f, &c);
	std::fclose(f);
	const std::string s = ReadFile(path);
	// Six bytes, the id and then the length, low byte first, with no padding between them.
	EXPECT_EQ(s, std::string("\x4d\x4d\x04\x03\x02\x01", 6));
	const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
	EXPECT_EQ(__c4(p + 2), 0x01020304u);
	EXPECT_EQ(__c2(p), 0x4D4Du);
	f = std::fopen(path.c_str(), "rb");
	ASSERT_NE(f, nullptr);
	unsigned short w = 0;
	unsigned int d = 0;
	unsigned char b = 0;
	// For sizes 2 and 4 the return is the value itself, not the count as with fread. The two reads
	// use up the 6 bytes, so the next one meets the end of the file.
	EXPECT_EQ(fread__mac_pc(&w, 2, 1, f), 0x4D4D);
	EXPECT_EQ(w, 0x4D4D);
	EXPECT_EQ(fread__mac_pc(&d, 4, 1, f), 0x01020304);
	EXPECT_EQ(d, 0x01020304u);
	EXPECT_EQ(fread__mac_pc(&b, 1, 1, f), 0) << "size 1 gives the count read: at the end, none";
	std::fclose(f);
}
