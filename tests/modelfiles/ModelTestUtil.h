#pragma once
// Helpers of the model-file tests: a little-endian byte builder for streams and files laid out by hand, file
// reading, and meshes built field by field.
#include <gtest/gtest.h>
#include <zlib.h> // compress2: the packed block of hand-made chunk streams

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mesh/Object3D.h"
#include "modelfiles/Basic3D.h"

struct Bytes {
	std::string s;
	Bytes& id(const char* four) {
		s.append(four, 4);
		return *this;
	}
	Bytes& i(int v) {
		for (int b = 0; b < 4; b++) s.push_back(static_cast<char>((static_cast<unsigned>(v) >> (8 * b)) & 255));
		return *this;
	}
	Bytes& w(int v) {
		s.push_back(static_cast<char>(v & 255));
		s.push_back(static_cast<char>((v >> 8) & 255));
		return *this;
	}
	Bytes& f(float v) {
		int x;
		std::memcpy(&x, &v, 4);
		return i(x);
	}
	Bytes& v3(float x, float y, float z) { return f(x).f(y).f(z); }
	Bytes& text(const char* t) {
		s.append(t, std::strlen(t) + 1);
		return *this;
	}
	Bytes& raw(const std::string& b) {
		s += b;
		return *this;
	}
	// name, parent, position, rotation (x, y, z, w), scale, pivot, pivot rotation, pivot scale
	Bytes& header(const char* name, int parent) {
		text(name).i(parent).v3(1, 2, 3).v3(0, 0, 0).f(2).v3(1, 1, 1).v3(0, 0, 0).v3(0, 0, 0).f(1).v3(1, 1, 1);
		return *this;
	}
	size_t size() const { return s.size(); }
};

inline std::string ReadFile(const std::string& path) {
	std::string out;
	FILE* f = std::fopen(path.c_str(), "rb");
	if (!f) return out;
	char buf[65536];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
	std::fclose(f);
	return out;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
	FILE* f = std::fopen(path.c_str(), "wb");
	if (!f) return;
	std::fwrite(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
}

inline std::string PackedBlock(const std::string& raw) {
	Bytes b;
	if (raw.empty()) return b.i(0).i(0).s;
	uLongf n = compressBound(raw.size());
	std::string z(n, '\0');
	compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
	z.resize(n);
	return b.i(static_cast<int>(n - 2)).i(static_cast<int>(raw.size())).raw(z.substr(2)).s;
}

// A chunked model file around a stream, packed as the zlib stream less its two-byte header; the stream's bytes
// from split on go into the second block (empty by default, as the writer leaves it).
inline std::string ChunkedFile(const std::string& stream, size_t split = std::string::npos) {
	Bytes file;
	file.s = "XXX3Dv1.1HDR_";
	for (int k = 0; k < 6; k++) file.i(0);
	const size_t at = split < stream.size() ? split : stream.size();
	return file.s + PackedBlock(stream.substr(0, at)) + PackedBlock(stream.substr(at));
}

// The raw chunk stream of a chunked file made by the writer (the first block inflated).
inline std::string InflatedStream(const std::string& file) {
	unsigned L, N;
	std::memcpy(&L, file.data() + 37, 4);
	std::memcpy(&N, file.data() + 41, 4);
	std::string z = std::string("\x78\xda", 2) + file.substr(45, L);
	std::string out(N, '\0');
	uLongf n = N;
	if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(z.data()), z.size()) != Z_OK)
		return "";
	out.resize(n);
	return out;
}

// A heap mesh of nv vertices and nf faces: vertex v at (v, 2v, -v) + offset with coordinates (v / 8, 1 - v / 8),
// face f on vertices f, f + 1, f + 2 (mod nv) with texture index f - 1.
inline CObject3D* MakeObject(int nv, int nf, float offset = 0.0f) {
	CObject3D* o = new CObject3D();
	o->Init(nv, nf);
	for (int v = 0; v < nv; v++) {
		o->Vertices[v].Stok.Init(v + offset, 2.0f * v, -1.0f * v);
		o->Vertices[v].Map.Init(v / 8.0f, 1.0f - v / 8.0f);
	}
	for (int f = 0; f < nf; f++) {
		o->Faces[f].Init(f % nv, (f + 1) % nv, (f + 2) % nv);
		o->Faces[f].nT = static_cast<short>(f - 1);
	}
	o->SetFaces();
	o->CalculateNormals(-1);
	return o;
}

inline void ExpectVec3(const CVector& a, float x, float y, float z) {
	EXPECT_EQ(a.x, x);
	EXPECT_EQ(a.y, y);
	EXPECT_EQ(a.z, z);
}

inline void SetName(BASIC3D_Mesh* m, const char* n) {
	std::free(m->name);
	m->name = strdup(n);
}

inline BASIC3D_Texture* AddTexture(BASIC3D& b, int id, const char* name) {
	BASIC3D_Texture* t = b.textures.InsertLast();
	t->id = id;
	t->name = strdup(name);
	return t;
}

inline BASIC3D_Material* AddMaterial(BASIC3D& b, int id, int texture, int texture2) {
	BASIC3D_Material m;
	m.id = id;
	m.texture = texture;
	m.texture2 = texture2;
	for (int c = 0; c < 3; c++) {
		m.ambient[c] = 0.1f * (c + 1) + id;
		m.diffuse[c] = 0.2f * (c + 1);
		m.specular[c] = 0.3f * (c + 1);
	}
	return b.materials.Add(m);
}

// The lines a command prints (without their line feeds); none when it cannot be started.
inline std::vector<std::string> CommandLines(const std::string& cmd) {
	std::vector<std::string> out;
	FILE* p = popen(cmd.c_str(), "r");
	if (!p) return out;
	char line[8192];
	while (std::fgets(line, sizeof line, p)) {
		std::string s(line);
		if (!s.empty() && s.back() == '\n') s.pop_back();
		out.push_back(s);
	}
	pclose(p);
	return out;
}

// A per-test file name in the test's working folder.
inline std::string TestPath(const char* ext) {
	const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
	std::string n = std::string(t->test_suite_name()) + "_" + t->name() + ext;
	for (char& c : n)
		if (c == '/') c = '_';
	return n;
}
