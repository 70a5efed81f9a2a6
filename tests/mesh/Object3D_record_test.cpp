// Mesh record bytes, read-back, validation of bad records, and the sleep image (checked with Python's zlib).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MeshTestUtil.h"
#include "storage/DataContainer.h"
#include "storage/DataReader.h"

using namespace meshtest;

namespace {

// Copies the value out byte by byte because record offsets need not be aligned for T: in the key
// test a float sits at offset 669. The bytes are taken in the host's order, and the caller must
// keep off + sizeof(T) inside the buffer.
template <class T> T At(const unsigned char* p, int off) {
	T v;
	std::memcpy(&v, p + off, sizeof(T));
	return v;
}

// 3 vertices, 1 face, recognisable values in every stored field.
MeshPtr Triangle() {
	MeshPtr m = Make({Vec(0, 0, 0), Vec(1, 0, 0), Vec(0, 1, 0)}, {{0, 1, 2}});
	naming(m->Name, "tri");
	m->Coo = Vec(1.5f, -2, 3);
	m->Rot = Vec(0, 90, 0);
	// Any test of this field sees 1, not 7: the record holds 1 at offset 48, and the mesh read
	// back has Option 1.
	m->Option = 7;
	m->nPlanes = 1;
	m->Planes[0].Init(0, -1, 0, 2.5f);
	m->EnvSettings[3] = 42;
	m->Status = 2;
	m->Reflection = 1;
	m->Link = -3;
	for (int i = 0; i < 3; i++) {
		CVertex& v = m->Vertices[i];
		v.Map.Init(0.25f * i, 0.5f);
		v.Map2.Init(0.125f, 0.75f * i);
		for (int k = 0; k < 4; k++) {
			// Index and weight both encode vertex and slot, so a swapped or shifted entry shows
			// up. Vertex 1 gets indices 10 to 13 and weights 1.0 to 1.3, which the offset test
			// finds at v + 28, v + 34 and v + 40.
			v.Index[k] = static_cast<uint16_t>(10 * i + k);
			v.Weight[k] = 0.1f * k + i;
		}
		v.tag = 0x12345 + i; // stored as its low 16 bits
		v.tag2 = 7 + i;
	}
	CFace& f = m->Faces[0];
	// The set bit above the low 16 is lost in the record, so 0x10003 is expected back as 3, while
	// tag2 next to it must keep its sign as a 16-bit value.
	f.tag = 0x10003;
	f.tag2 = -5;
	f.nT = 12;
	f.nT2 = -1;
	// Too large for 16 bits, so it only survives if this field takes four bytes, unlike nT and nT2
	// before it.
	f.nL = 300000;
	f.nL2 = -2;
	f.sel = 200;
	f.mark = 3;
	return m;
}

// storeToMemory hands over an array that the caller must free with delete[]. Copying it into a
// vector first lets the tests compare, patch and cut records without caring about ownership.
std::vector<unsigned char> Record(CObject3D* m) {
	unsigned char* p = nullptr;
	const int n = m->storeToMemory(&p);
	std::vector<unsigned char> r(p, p + n);
	delete[] p;
	return r;
}

} // namespace

// Pins the layout byte by byte, so a change in field order or width fails here even if writer and
// reader still agree with each other.
TEST(MeshRecord, ExactSizeAndOffsets) {
	MeshPtr m = Triangle();
	const std::vector<unsigned char> r = Record(m.get());
	ASSERT_EQ(r.size(), 560u); // 360 + 3 x 56 + 32
	const unsigned char* p = r.data();
	EXPECT_EQ(At<int32_t>(p, 0), 1001);
	EXPECT_EQ(At<int32_t>(p, 4), 3);
	EXPECT_EQ(At<int32_t>(p, 8), 1);
	EXPECT_EQ(At<int32_t>(p, 12), 0);
	EXPECT_EQ(At<int32_t>(p, 16), 0);
	EXPECT_EQ(At<int32_t>(p, 20), 0);
	EXPECT_FLOAT_EQ(At<float>(p, 24), 1.5f);
	EXPECT_FLOAT_EQ(At<float>(p, 28), -2.0f);
	EXPECT_FLOAT_EQ(At<float>(p, 40), 90.0f);
	EXPECT_EQ(At<int32_t>(p, 48), 1);
	EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 52)), "tri");
	EXPECT_EQ(At<int32_t>(p, 180), 1);
	EXPECT_FLOAT_EQ(At<float>(p, 188), -1.0f);
	EXPECT_FLOAT_EQ(At<float>(p, 196), 2.5f);
	EXPECT_EQ(At<int32_t>(p, 280 + 12), 42);
	EXPECT_EQ(At<int32_t>(p, 280), -1);
	EXPECT_EQ(At<int32_t>(p, 344), 2);
	EXPECT_EQ(At<int32_t>(p, 348), 1);
	EXPECT_EQ(At<int32_t>(p, 352), -3);
	// With no key names the length field holds -1, and the vertices then follow directly at 360.
	EXPECT_EQ(At<int32_t>(p, 356), -1);
	// Vertex 1 at 360 + 56.
	const int v = 360 + 56;
	// The 56 bytes of a vertex are position 12, Map 8, Map2 8, four 2-byte indices 8, four float
	// weights 16 and the two tags 2 + 2. Map2.y is therefore at 12 + 8 + 4 = 24, and the tags are
	// at 52 and 54.
	EXPECT_FLOAT_EQ(At<float>(p, v), 1.0f);
	EXPECT_FLOAT_EQ(At<float>(p, v + 12), 0.25f);
	EXPECT_FLOAT_EQ(At<float>(p, v + 24), 0.75f);
	EXPECT_EQ(At<uint16_t>(p, v + 28), 10);
	EXPECT_EQ(At<uint16_t>(p, v + 34), 13);
	EXPECT_FLOAT_EQ(At<float>(p, v + 36 + 4), 1.1f);
	EXPECT_EQ(At<uint16_t>(p, v + 52), 0x2346);
	EXPECT_EQ(At<uint16_t>(p, v + 54), 8);
	const int f = 360 + 3 * 56;
	// A face is three 4-byte corners, four 2-byte fields from 12, two 4-byte fields from 20 and
	// two more 2-byte fields from 28, 32 bytes in total.
	EXPECT_EQ(At<int32_t>(p, f + 4), 1);
	EXPECT_EQ(At<uint16_t>(p, f + 12), 3);
	EXPECT_EQ(At<int16_t>(p, f + 14), -5);
	EXPECT_EQ(At<int16_t>(p, f + 16), 12);
	EXPECT_EQ(At<int16_t>(p, f + 18), -1);
	EXPECT_EQ(At<int32_t>(p, f + 20), 300000);
	EXPECT_EQ(At<int32_t>(p, f + 24), -2);
	EXPECT_EQ(At<uint16_t>(p, f + 28), 200);
	EXPECT_EQ(At<uint16_t>(p, f + 30), 3);

	// The plain record drops the extended fields: 20 bytes a vertex, 12 a face.
	m->Extended = 0;
	const std::vector<unsigned char> plain = Record(m.get());
	EXPECT_EQ(plain.size(), 360u + 3 * 20 + 12);
	// Read back by a mesh that also reads plain records; the extended fields stay at their defaults.
	MeshPtr b(new CObject3D());
	// Extended has to be cleared before reading, because the reading mesh decides which layout it
	// expects. The same 432 bytes are accepted here and refused below by a mesh with the default
	// setting, which needs 560 for these counts.
	b->Extended = 0;
	ASSERT_TRUE(b->readFromMemory(plain.data(), static_cast<int>(plain.size()), nullptr));
	EXPECT_FLOAT_EQ(b->Vertices[1].Map.x, 0.25f);
	EXPECT_FLOAT_EQ(b->Vertices[1].Map2.y, 0.0f);
	EXPECT_EQ(b->Faces[0].i2, 2);
	EXPECT_EQ(b->Faces[0].nL, 0);
	// A reader expecting the extended record finds too few bytes and refuses it.
	MeshPtr e(new CObject3D());
	EXPECT_FALSE(e->readFromMemory(plain.data(), static_cast<int>(plain.size()), nullptr));
}

TEST(MeshRecord, ReadsBackEveryStoredField) {
	MeshPtr m = Triangle();
	// Only the presence of Extra2 survives the record: the reader must allocate the array again,
	// zeroed, and leave Extra1 null because it was never set.
	m->Extra2 = new CVector[3]();
	m->Extra2[1] = Vec(5, 5, 5);
	const std::vector<unsigned char> r = Record(m.get());
	MeshPtr b(new CObject3D());
	int used = 0;
	ASSERT_TRUE(b->readFromMemory(r.data(), static_cast<int>(r.size()), &used));
	EXPECT_EQ(used, static_cast<int>(r.size()));
	ASSERT_EQ(b->nVertices, 3);
	ASSERT_EQ(b->nFaces, 1);
	EXPECT_STREQ(b->Name, "tri");
	EXPECT_FLOAT_EQ(b->Coo.x, 1.5f);
	EXPECT_FLOAT_EQ(b->Rot.y, 90.0f);
	EXPECT_EQ(b->Option, 1);
	EXPECT_EQ(b->nPlanes, 1);
	EXPECT_FLOAT_EQ(b->Planes[0].d, 2.5f);
	EXPECT_EQ(b->EnvSettings[3], 42);
	EXPECT_EQ(b->Status, 2);
	EXPECT_EQ(b->Reflection, 1);
	EXPECT_EQ(b->Link, -3);
	for (int i = 0; i < 3; i++) {
		const CVertex& s = m->Vertices[i];
		const CVertex& d = b->Vertices[i];
		EXPECT_FLOAT_EQ(d.Stok.x, s.Stok.x);
		EXPECT_FLOAT_EQ(d.Stok.y, s.Stok.y);
		EXPECT_FLOAT_EQ(d.Map.x, s.Map.x);
		EXPECT_FLOAT_EQ(d.Map2.y, s.Map2.y);
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(d.Index[k], s.Index[k]);
			EXPECT_FLOAT_EQ(d.Weight[k], s.Weight[k]);
		}
		EXPECT_EQ(d.tag, s.tag & 0xffff);
		EXPECT_EQ(d.tag2, s.tag2);
		// Normals are recomputed: the triangle in the z = 0 plane has (P2 - P0) x (P1 - P0) = (0, 0, -1).
		EXPECT_VEC_NEAR(d.Norm, Vec(0, 0, -1), 1e-6);
	}
	const CFace& f = b->Faces[0];
	EXPECT_EQ(f.i0, 0);
	EXPECT_EQ(f.i1, 1);
	EXPECT_EQ(f.i2, 2);
	// Corner pointers must be rebuilt from the indices into the reading mesh's own vertex array.
	EXPECT_EQ(f.p2, &b->Vertices[2]);
	EXPECT_EQ(f.tag, 3);
	EXPECT_EQ(f.tag2, -5);
	EXPECT_EQ(f.nT, 12);
	EXPECT_EQ(f.nT2, -1);
	EXPECT_EQ(f.nL, 300000);
	EXPECT_EQ(f.nL2, -2);
	EXPECT_EQ(f.sel, 200);
	EXPECT_EQ(f.mark, 3);
	EXPECT_VEC_NEAR(f.Norm, Vec(0, 0, -1), 1e-6);
	EXPECT_EQ(b->nKeys, 0);
	EXPECT_EQ(b->KeyNames, nullptr);
	EXPECT_EQ(b->Extra1, nullptr);
	ASSERT_NE(b->Extra2, nullptr);
	EXPECT_FLOAT_EQ(b->Extra2[1].x, 0.0f); // contents are not stored
}

TEST(MeshRecord, KeysAndKeyNames) {
	MeshPtr m = Triangle();
	m->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		m->Keys[k] = new CShortVertex[3]();
		// Key k is the triangle moved along z by k + 1 and turned over when k is 1.
		m->Keys[k][0].InitStok(0, 0, k + 1.0f);
		// Key 1 swaps corners 1 and 2, giving (0, 0, 2), (0, 1, 2), (1, 0, 2). By the same cross
		// product as for the faces its normal is (1, 0, 0) x (0, 1, 0) = (0, 0, 1), opposite to
		// key 0.
		m->Keys[k][1].InitStok(k ? 0.0f : 1.0f, k ? 1.0f : 0.0f, k + 1.0f);
		m->Keys[k][2].InitStok(k ? 1.0f : 0.0f, k ? 0.0f : 1.0f, k + 1.0f);
		// A deliberately wrong normal: it must appear in the record as stored, yet be replaced by
		// a computed one on reading.
		for (int i = 0; i < 3; i++) m->Keys[k][i].InitNorm(9, 9, 9);
	}
	// The array has six bytes with the closing NUL, but the record stores only five. The reader
	// has to add the last terminator itself, or the comparison of the second name at KeyNames + 3
	// would run past the text.
	const char names[] = "ab\0cd";
	m->KeyNames = new char[6];
	std::memcpy(m->KeyNames, names, 6);
	const std::vector<unsigned char> r = Record(m.get());
	// Key names ab and cd: L = 5 and the bytes a, b, NUL, c, d.
	ASSERT_EQ(At<int32_t>(r.data(), 356), 5);
	EXPECT_EQ(std::memcmp(r.data() + 360, "ab\0cd", 5), 0);
	ASSERT_EQ(r.size(), 360u + 5 + 3 * 56 + 32 + 2 * 3 * 24);
	// Keys start at 365 + 168 + 32 = 565. Each key vertex takes 24 bytes, position then normal, so
	// a key of three takes 72, and z of key 1, vertex 1 is at 565 + 72 + 24 + 8 = 669.
	EXPECT_FLOAT_EQ(At<float>(r.data(), 365 + 3 * 56 + 32 + 3 * 24 + 24 + 8), 2.0f); // key 1, vertex 1, z
	EXPECT_FLOAT_EQ(At<float>(r.data(), 365 + 3 * 56 + 32 + 12), 9.0f);              // key 0, vertex 0, normal x

	MeshPtr b(new CObject3D());
	ASSERT_TRUE(b->readFromMemory(r.data(), static_cast<int>(r.size()), nullptr));
	ASSERT_EQ(b->nKeys, 2);
	EXPECT_FLOAT_EQ(b->Keys[1][1].Stok.y, 1.0f);
	EXPECT_FLOAT_EQ(b->Keys[1][1].Stok.z, 2.0f);
	// Key normals are recomputed from each key's geometry; the rest positions stay those of the record.
	EXPECT_VEC_NEAR(b->Keys[0][0].Norm, Vec(0, 0, -1), 1e-6);
	EXPECT_VEC_NEAR(b->Keys[1][2].Norm, Vec(0, 0, 1), 1e-6);
	EXPECT_FLOAT_EQ(b->Vertices[1].Stok.x, 1.0f);
	EXPECT_FLOAT_EQ(b->Vertices[1].Stok.z, 0.0f);
	ASSERT_NE(b->KeyNames, nullptr);
	EXPECT_STREQ(b->KeyNames, "ab");
	EXPECT_STREQ(b->KeyNames + 3, "cd");
}

TEST(MeshRecord, BadRecordsAreRefusedAndLeaveTheMeshAlone) {
	MeshPtr m = Triangle();
	const std::vector<unsigned char> good = Record(m.get());
	// Each patched case is the good record with one 32-bit field replaced, so a refusal can be
	// traced to that field alone.
	auto with = [&](int off, int32_t value) {
		std::vector<unsigned char> r = good;
		std::memcpy(r.data() + off, &value, 4);
		return r;
	};
	const int face = 360 + 3 * 56;
	struct Case {
		const char* what;
		std::vector<unsigned char> bytes;
		// Bytes reported as consumed: 4 for another version, 0 for a damaged record, which lets a
		// caller tell the two apart. The vertex count 0x10000000 times 56 is about 15 billion, so
		// the size check must not be done in 32 bits. Corner index 3 is the first one past three
		// vertices.
		int used;
	} cases[] = {
	    {"other version", with(0, 1000), 4},
	    {"negative vertex count", with(4, -1), 0},
	    {"negative face count", with(8, -5), 0},
	    {"key count above 1024", with(12, 1025), 0},
	    {"negative key count", with(12, -1), 0},
	    {"counts beyond the data", with(4, 0x10000000), 0},
	    {"faces beyond the data", with(8, 2), 0},
	    {"corner index past the vertices", with(face + 8, 3), 0},
	    {"negative corner index", with(face, -1), 0},
	    {"key names longer than the data", with(356, 100000), 0},
	    {"truncated", std::vector<unsigned char>(good.begin(), good.end() - 1), 0},
	    {"head only", std::vector<unsigned char>(good.begin(), good.begin() + 200), 0},
	};
	for (const Case& c : cases) {
		// The target already holds 24 vertices against the record's 3, so a partial overwrite
		// would show. The unchanged Vertices address also rules out freeing and reallocating
		// before the checks are done.
		MeshPtr b = Cube24();
		CVertex* before = b->Vertices;
		// Starts at a value no case expects, which proves that the count is written on failure
		// too.
		int used = -1;
		EXPECT_FALSE(b->readFromMemory(c.bytes.data(), static_cast<int>(c.bytes.size()), &used)) << c.what;
		EXPECT_EQ(used, c.used) << c.what;
		EXPECT_EQ(b->nVertices, 24) << c.what;
		EXPECT_EQ(b->Vertices, before) << c.what;
	}
	// A name field without its NUL is cut at 127 characters rather than left open.
	{
		std::vector<unsigned char> named = good;
		// Fills the whole name field, bytes 52 to 179, and stops just before the plane count at
		// 180.
		std::memset(named.data() + 52, 'n', 128);
		MeshPtr n(new CObject3D());
		ASSERT_TRUE(n->readFromMemory(named.data(), static_cast<int>(named.size()), nullptr));
		EXPECT_EQ(std::string(n->Name), std::string(127, 'n'));
	}
	// Key names that promise more names than their text holds.
	std::vector<unsigned char> r = good;
	// Three keys are announced but the text "ab" holds a single name. The record is then
	// lengthened by the two name bytes and by 3 x 3 x 24 = 216 key bytes, so its size fits the
	// header and only the names are wrong.
	const int32_t keys = 3, len = 2;
	std::memcpy(r.data() + 12, &keys, 4);
	std::memcpy(r.data() + 356, &len, 4);
	r.insert(r.begin() + 360, {'a', 'b'});
	r.resize(r.size() + 3 * 3 * 24);
	MeshPtr b(new CObject3D());
	EXPECT_FALSE(b->readFromMemory(r.data(), static_cast<int>(r.size()), nullptr));
	EXPECT_EQ(b->KeyNames, nullptr);
}

TEST(MeshSleep, ImageIsAPackedBlockThatZlibUnpacks) {
	MeshPtr m = Triangle();
	const std::vector<unsigned char> record = Record(m.get());
	const int size = m->sleep();
	ASSERT_GT(size, 8);
	ASSERT_NE(m->SleepData, nullptr);
	EXPECT_EQ(m->Vertices, nullptr);
	EXPECT_EQ(m->nVertices, 0);
	// The image starts with two 32-bit sizes, packed length P and unpacked length N, followed by P
	// packed bytes. Unpacked, this mesh without sub-objects gives three zero integers and then its
	// ordinary 560-byte record.
	int32_t P, N;
	std::memcpy(&P, m->SleepData, 4);
	std::memcpy(&N, m->SleepData + 4, 4);
	EXPECT_EQ(size, P + 8);
	EXPECT_EQ(N, 12 + 560);
	EXPECT_EQ(m->sleep(), -1); // already asleep: nothing changes
	EXPECT_EQ(std::memcmp(m->SleepData, &P, 4), 0);

	const std::string dir = ::testing::TempDir();
	const std::string in = dir + "mesh_sleep.bin", out = dir + "mesh_sleep.raw";
	{
		// The inner block closes the file, so its buffer is flushed before Python opens it.
		std::ofstream f(in, std::ios::binary);
		f.write(reinterpret_cast<const char*>(m->SleepData), size);
	}
	// The image leaves out the two zlib header bytes, so the script puts 78 da in front before
	// unpacking. zlib.decompress also verifies the checksum at the end of the stream, which
	// therefore has to be part of the image.
	const std::string cmd =
	    "/usr/bin/python3 -c \"import sys, zlib, struct; d = open(sys.argv[1], 'rb').read(); "
	    "P, N = struct.unpack('<ii', d[:8]); assert len(d) == P + 8; raw = zlib.decompress(b'\\x78\\xda' + d[8:]); "
	    "assert len(raw) == N; open(sys.argv[2], 'wb').write(raw)\" " +
	    in + " " + out;
	ASSERT_EQ(std::system(cmd.c_str()), 0);
	std::ifstream f(out, std::ios::binary);
	// The extra parentheses around the first iterator keep this from being parsed as a function
	// declaration.
	std::vector<unsigned char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	ASSERT_EQ(raw.size(), 12u + 560u);
	for (int i = 0; i < 3; i++) EXPECT_EQ(At<int32_t>(raw.data(), 4 * i), 0);
	EXPECT_EQ(std::vector<unsigned char>(raw.begin() + 12, raw.end()), record);
	std::remove(in.c_str());
	std::remove(out.c_str());
}

TEST(MeshSleep, AwakeRestoresMeshAndSubObjects) {
	MeshPtr m = Triangle();
	m->Extra1 = new CVector[3]();
	m->Extra1[0] = Vec(1, 1, 1);
	// release() gives the sub-object to the mesh, which must drop it on sleep; the pointers are
	// checked for null after the call.
	m->ObjBoolean = Cube24().release();
	m->ObjAdded = Make({Vec(0, 0, 0), Vec(0, 0, 1), Vec(1, 0, 0)}, {{0, 1, 2}}).release();
	m->ObjBoxes = Cube24().release();
	EXPECT_EQ(m->awake(), -1); // awake mesh: nothing to do
	ASSERT_GT(m->sleep(), 0);
	EXPECT_EQ(m->ObjBoolean, nullptr);
	EXPECT_EQ(m->ObjBoxes, nullptr);
	// The call that restores the mesh returns -1 just like the calls that find nothing to do, so
	// the result says nothing about success; SleepData and the vertex count do.
	EXPECT_EQ(m->awake(), -1);
	EXPECT_EQ(m->SleepData, nullptr);
	ASSERT_EQ(m->nVertices, 3);
	EXPECT_STREQ(m->Name, "tri");
	EXPECT_EQ(m->Faces[0].nL, 300000);
	EXPECT_EQ(m->Faces[0].p1, &m->Vertices[1]);
	ASSERT_NE(m->Extra1, nullptr);
	EXPECT_FLOAT_EQ(m->Extra1[0].x, 0.0f);
	ASSERT_NE(m->ObjBoolean, nullptr);
	EXPECT_EQ(m->ObjBoolean->nVertices, 24);
	EXPECT_EQ(m->ObjBoolean->nFaces, 12);
	// The slot that was empty stays empty, and ObjAdded is recognised by its own vertex at z = 1,
	// so sub-objects come back in their own places. ObjBoxes was set before the sleep but does not
	// return.
	EXPECT_EQ(m->ObjShadow, nullptr);
	ASSERT_NE(m->ObjAdded, nullptr);
	EXPECT_FLOAT_EQ(m->ObjAdded->Vertices[1].Stok.z, 1.0f);
	EXPECT_EQ(m->ObjBoxes, nullptr);
	EXPECT_EQ(m->awake(), -1);
}

TEST(MeshRecord, ThroughTheDataContainerAndReader) {
	MeshPtr a = Triangle();
	MeshPtr b = Cube24();
	naming(b->Name, "cube");
	CDataContainer dc;
	// A leading integer moves the first record to offset 4, so both writer and reader must work
	// from the current position rather than from the start of the buffer.
	dc.storeInt(77);
	a->store(&dc);
	b->store(&dc);
	const std::vector<unsigned char> ra = Record(a.get()), rb = Record(b.get());
	ASSERT_EQ(dc.getLength(), 4 + ra.size() + rb.size());
	const unsigned char* joined = reinterpret_cast<const unsigned char*>(dc.getData());
	EXPECT_EQ(std::memcmp(joined + 4, ra.data(), ra.size()), 0);

	CDataReader dr;
	dr.get(reinterpret_cast<const char*>(joined), static_cast<int>(dc.getLength()));
	EXPECT_EQ(dr.readInt(), 77);
	MeshPtr x(new CObject3D()), y(new CObject3D());
	EXPECT_TRUE(x->read(&dr));
	EXPECT_TRUE(y->read(&dr));
	EXPECT_TRUE(dr.eod());
	EXPECT_FALSE(dr.error);
	EXPECT_STREQ(x->Name, "tri");
	EXPECT_STREQ(y->Name, "cube");
	EXPECT_EQ(y->nFaces, 12);

	// Another version: four bytes consumed, the mesh unchanged, no error.
	std::vector<unsigned char> old = ra;
	const int32_t v = 1000;
	std::memcpy(old.data(), &v, 4);
	// Loading new data starts the reader over: the position checked below counts from the start of
	// this buffer, although the previous one had been read to its end.
	dr.get(reinterpret_cast<const char*>(old.data()), static_cast<int>(old.size()));
	EXPECT_FALSE(x->read(&dr));
	EXPECT_EQ(dr.position, 4u);
	EXPECT_FALSE(dr.error);
	EXPECT_STREQ(x->Name, "tri");
	// A damaged record sets the reader's error flag and consumes nothing.
	std::vector<unsigned char> bad(ra.begin(), ra.begin() + 300);
	dr.get(reinterpret_cast<const char*>(bad.data()), static_cast<int>(bad.size()));
	EXPECT_FALSE(x->read(&dr));
	EXPECT_EQ(dr.position, 0u);
	EXPECT_TRUE(dr.error);
	EXPECT_EQ(x->nVertices, 3);
}

namespace {

// Reads the Python writer's record with the given number of morph keys and hands the mesh's own record of it to the
// Python reader; the values checked here are the script's.
void CheckPythonRecord(int keys) {
	// Only 0 and 2 make sense as keys, since the expected size has two keys and the five name
	// bytes written in: 360 + 5 + 280 + 64 + 240 = 949 bytes with keys, 704 without.
	const std::string dir = ::testing::TempDir();
	const std::string in = dir + "mesh_record_in.bin", out = dir + "mesh_record_out.bin";
	// ENGINE_FIXTURES must be a string literal, as it is joined to its neighbours at compile time.
	const std::string script = "/usr/bin/python3 " ENGINE_FIXTURES "/mesh_record.py ";
	const std::string count = " " + std::to_string(keys);
	ASSERT_EQ(std::system((script + "write " + in + count).c_str()), 0) << "python3 could not write the record";
	std::vector<unsigned char> r;
	{
		std::ifstream f(in, std::ios::binary);
		r.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
	}
	std::remove(in.c_str());
	ASSERT_EQ(r.size(), keys ? 360u + 5 + 5 * 56 + 2 * 32 + 2 * 5 * 24 : 360u + 5 * 56 + 2 * 32);
	MeshPtr m(new CObject3D());
	int used = 0;
	ASSERT_TRUE(m->readFromMemory(r.data(), static_cast<int>(r.size()), &used));
	EXPECT_EQ(used, static_cast<int>(r.size()));

	ASSERT_EQ(m->nVertices, 5);
	ASSERT_EQ(m->nFaces, 2);
	ASSERT_EQ(m->nKeys, keys);
	ASSERT_NE(m->Extra1, nullptr);
	ASSERT_NE(m->Extra2, nullptr);
	// A tolerance of 0 works because these values are exact binary fractions.
	EXPECT_VEC_NEAR(m->Coo, Vec(1.5f, -2.25f, 3.125f), 0);
	EXPECT_VEC_NEAR(m->Rot, Vec(10, -20, 30.5f), 0);
	EXPECT_EQ(m->Option, 1);
	char name[128] = "record";
	// Bytes 7 to 127 lie behind the terminator of "record" and must survive too. The pattern would
	// give zero at k = 73, where 7 x 73 + 1 = 512, so a 1 stands there instead.
	for (int k = 0; k < 121; k++) name[7 + k] = static_cast<char>(((7 * k + 1) & 0xFF) ? (7 * k + 1) & 0xFF : 1);
	EXPECT_EQ(std::memcmp(m->Name, name, 128), 0);
	EXPECT_EQ(m->nPlanes, 6);
	for (int k = 0; k < 24; k++) {
		const CPlane& pl = m->Planes[k / 4];
		const float abcd[4] = {pl.a, pl.b, pl.c, pl.d};
		// Sign and size change with every float: k = 5 is b of plane 1 and must be 0.5 x 6 x -1 =
		// -3.
		EXPECT_EQ(abcd[k % 4], 0.5f * (k + 1) * (k % 2 ? -1 : 1)) << "plane float " << k;
	}
	for (int k = 0; k < 16; k++) EXPECT_EQ(m->EnvSettings[k], 11 * (k + 1) * (k % 2 ? -1 : 1)) << k;
	EXPECT_EQ(m->Status, 3);
	EXPECT_EQ(m->Reflection, 2);
	EXPECT_EQ(m->Link, 7);
	if (keys) {
		ASSERT_NE(m->KeyNames, nullptr);
		EXPECT_EQ(std::memcmp(m->KeyNames, "ab\0cd\0", 6), 0);
	} else {
		EXPECT_EQ(m->KeyNames, nullptr);
	}
	for (int i = 0; i < 5; i++) {
		SCOPED_TRACE(i);
		const CVertex& v = m->Vertices[i];
		EXPECT_VEC_NEAR(v.Stok, Vec(i + 0.5f, 2 * i - 3.25f, 0.75f * i + 1), 0);
		EXPECT_EQ(v.Map.x, 0.125f * (i + 1));
		EXPECT_EQ(v.Map.y, -0.25f * (i + 1));
		EXPECT_EQ(v.Map2.x, 1.5f + i);
		EXPECT_EQ(v.Map2.y, 2.75f - i);
		for (int k = 0; k < 4; k++) {
			EXPECT_EQ(v.Index[k], 1000 * i + 17 * k + 1);
			EXPECT_EQ(v.Weight[k], 0.0625f * (k + 1) + i);
		}
		if (!keys) {
			EXPECT_EQ(v.tag, 0xA000 + i); // widened without sign
			EXPECT_EQ(v.tag2, 0x8001 + i);
		}
		for (int k = 0; k < keys; k++)
			EXPECT_VEC_NEAR(m->Keys[k][i].Stok, Vec(i + 0.5f, 2 * i - 3.25f, 0.75f * i + 2 + k), 0);
	}
	const int corners[2][3] = {{1, 2, 3}, {4, 3, 2}};
	for (int f = 0; f < 2; f++) {
		SCOPED_TRACE(f);
		const CFace& x = m->Faces[f];
		EXPECT_EQ(x.i0, corners[f][0]);
		EXPECT_EQ(x.i1, corners[f][1]);
		EXPECT_EQ(x.i2, corners[f][2]);
		EXPECT_EQ(x.p0, &m->Vertices[corners[f][0]]);
		EXPECT_EQ(x.p1, &m->Vertices[corners[f][1]]);
		EXPECT_EQ(x.p2, &m->Vertices[corners[f][2]]);
		// Face tags widen differently: 0x9000 has its top bit set and must stay positive, while
		// tag2 must come back negative.
		EXPECT_EQ(x.tag, 0x9000 + f);
		EXPECT_EQ(x.tag2, -(f + 2));
		EXPECT_EQ(x.nT, 300 + f);
		EXPECT_EQ(x.nT2, -(40 + f));
		EXPECT_EQ(x.nL, 70000 + f);
		EXPECT_EQ(x.nL2, -(90000 + f));
		EXPECT_EQ(x.sel, 0xF0 + f); // the low byte
		EXPECT_EQ(x.mark, 0xA5 + f);
	}

	const std::vector<unsigned char> back = Record(m.get());
	{
		std::ofstream f(out, std::ios::binary);
		f.write(reinterpret_cast<const char*>(back.data()), static_cast<std::streamsize>(back.size()));
	}
	// Standard error is merged into the pipe so that a Python traceback lands in the failure
	// message. The output is read to its end before pclose, whose result is the script's exit
	// status.
	FILE* check = popen((script + "check " + out + count + " 2>&1").c_str(), "r");
	ASSERT_NE(check, nullptr);
	std::string said;
	char line[512];
	while (fgets(line, sizeof line, check)) said += line;
	EXPECT_EQ(pclose(check), 0) << said;
	EXPECT_EQ(said, "ok\n");
	std::remove(out.c_str());
}

} // namespace

// A record written field by field from the layout by an independent Python writer (tests/fixtures/mesh_record.py),
// with a non-zero value in every field, reads back field by field; the record the mesh then writes passes the same
// script's reader. With morph keys, the normals of the keys use the vertex tags
// as work space, so those are compared on the record without keys.
TEST(MeshRecord, IndependentWriterAndReaderAgreeOnEveryField) {
	// An ASSERT inside the helper only leaves the helper, so this wrapper is what stops the loop
	// after a fatal failure.
	for (int keys : {0, 2}) ASSERT_NO_FATAL_FAILURE(CheckPythonRecord(keys)) << keys << " keys";
}
