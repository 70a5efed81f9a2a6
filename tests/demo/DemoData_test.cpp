// The demonstration's data generator, run as the demo script runs it: every picture and the music exist, in the
// formats the sequence reads, with no text in them; the caustic frames tile and loop; two runs give the same bytes.
#include "demo_scenes.h"
#include "mesh/Object3D.h"
#include "scene/Animation.h"
#include "scene/LightMaps.h"
#include "scene/ZEB.h"
#include "storage/ImageDatas.h"
#include "storage/Png.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const fs::path& p) {
	std::ifstream in(p, std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string Shell(const std::string& command, int* status) {
	std::string out;
	FILE* p = popen((command + " 2>&1").c_str(), "r");
	if (!p) {
		*status = -1;
		return out;
	}
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
	*status = pclose(p);
	return out;
}

struct Folder {
	fs::path path;
	Folder() {
		char templ[] = "/tmp/demo_data_XXXXXX";
		path = mkdtemp(templ);
	}
	~Folder() { fs::remove_all(path); }
};

bool PowerOfTwo(unsigned v) {
	return v && !(v & (v - 1));
}

uint32_t Be32(const Bytes& b, size_t at) {
	return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

// The chunk types of a PNG file in order.
std::vector<std::string> Chunks(const Bytes& b) {
	std::vector<std::string> types;
	for (size_t at = 8; at + 8 <= b.size();) {
		const uint32_t length = Be32(b, at);
		types.emplace_back((const char*)&b[at + 4], 4);
		at += 12 + (size_t)length;
	}
	return types;
}

std::vector<int> Grey(const fs::path& p, int* w, int* h) {
	IMAGE_DATAS picture;
	std::vector<int> grey;
	if (!READ_PNG(p.c_str(), &picture, 0)) {
		free(picture.data);
		return grey;
	}
	*w = picture.width;
	*h = picture.height;
	for (int i = 0; i < picture.width * picture.height; i++) grey.push_back(picture.data[i * 4]);
	free(picture.data);
	return grey;
}

double MeanDifference(const std::vector<int>& a, const std::vector<int>& b) {
	double sum = 0.0;
	for (size_t i = 0; i < a.size(); i++) sum += std::abs(a[i] - b[i]);
	return sum / (double)a.size();
}

struct Extent {
	CVector low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
	void Add(const CVector& p) {
		low.Init(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
		high.Init(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
	}
	float Largest() const { return std::max(high.x - low.x, std::max(high.y - low.y, high.z - low.z)); }
};

Extent Of(const CObject3D& o) {
	Extent e;
	for (int i = 0; i < o.nVertices; i++) e.Add(o.Vertices[i].Stok);
	return e;
}
// The extent of the corners of the faces on texture t.
Extent Of(const CObject3D& o, int t) {
	Extent e;
	for (int f = 0; f < o.nFaces; f++)
		if (o.Faces[f].nT == t)
			for (int i : {o.Faces[f].i0, o.Faces[f].i1, o.Faces[f].i2}) e.Add(o.Vertices[i].Stok);
	return e;
}
// The engine's face normal of the rest pose, (p2 - p0) x (p1 - p0), not normalised.
CVector FaceNormal(const CObject3D& o, int f) {
	const CVector& a = o.Vertices[o.Faces[f].i0].Stok;
	const CVector& b = o.Vertices[o.Faces[f].i1].Stok;
	const CVector& c = o.Vertices[o.Faces[f].i2].Stok;
	const CVector u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
	return CVector{w.y * u.z - w.z * u.y, w.z * u.x - w.x * u.z, w.x * u.y - w.y * u.x};
}
// Faces whose normal has a y of the given sign.
int FacesFacing(const CObject3D& o, int sign) {
	int n = 0;
	for (int f = 0; f < o.nFaces; f++) n += FaceNormal(o, f).y * (float)sign > 0.0f;
	return n;
}

// Every key differs from the others somewhere, and every key normal is a unit vector.
void ExpectDistinctKeys(const CObject3D& o) {
	for (int k = 0; k < o.nKeys; k++) {
		ASSERT_NE(o.Keys[k], nullptr) << k;
		for (int j = 0; j < k; j++) {
			float most = 0.0f;
			for (int v = 0; v < o.nVertices; v++) {
				const CVector& a = o.Keys[k][v].Stok;
				const CVector& b = o.Keys[j][v].Stok;
				most = std::max(most, std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z));
			}
			EXPECT_GT(most, 0.05f) << "keys " << j << " and " << k << " are the same pose";
		}
		for (int v = 0; v < o.nVertices; v++) {
			const CVector& n = o.Keys[k][v].Norm;
			ASSERT_NEAR(std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z), 1.0f, 1e-3f) << "key " << k << " vertex " << v;
		}
	}
}

// The scene's texture slots and their bump maps as loaded: each a 256 square picture, and nothing in the slots
// after them; every face of object o draws with the texture given for it.
void ExpectSurfaces(const ZEB& s, const char* name, int slots, const std::vector<int>& faceTexture) {
	SCOPED_TRACE(name);
	for (int i = 0; i < MAX_TEXTURES; i++) {
		const InfoTexture& t = s.Textures[i];
		const InfoTexture& b = s.BumpMaps[i];
		if (i >= slots) {
			EXPECT_FALSE(t.used) << "texture " << i;
			EXPECT_FALSE(b.used) << "bump map " << i;
			continue;
		}
		ASSERT_TRUE(t.used) << "texture " << i;
		ASSERT_TRUE(b.used) << "bump map " << i;
		EXPECT_EQ(b.width, 256) << "bump map " << i;
		EXPECT_EQ(b.height, 256) << "bump map " << i;
		// the stored picture is decoded at load (and given up once uploaded): its size comes from the decode
		EXPECT_EQ(t.width, 256) << "texture " << i;
		EXPECT_EQ(t.height, 256) << "texture " << i;
	}
	for (size_t o = 0; o < faceTexture.size(); o++) {
		const CObject3D* m = s.WorldObjects[o];
		ASSERT_NE(m, nullptr);
		int other = 0;
		for (int f = 0; f < m->nFaces; f++) other += m->Faces[f].nT != faceTexture[o];
		EXPECT_EQ(other, 0) << "faces of object " << o << " not on texture " << faceTexture[o];
	}
}

// Each scene as the sequence loads it: what its effect draws from is there, and no load bakes light maps.
void CheckScenes(const fs::path& data) {
	auto load = [&](const char* name) {
		auto scene = std::make_unique<ZEB>();
		LM_SC = nullptr;
		scene->Load((data / name).c_str(), 4);
		EXPECT_EQ(scene->LoadFailure, nullptr) << name << ": " << scene->LoadFailure;
		EXPECT_EQ(LM_SC, nullptr) << name << " baked light maps";
		EXPECT_GE(scene->nWorldObjects, 1) << name;
		return scene;
	};
	{
		auto s = load("stars.zeb");
		ASSERT_NE(s->WorldObjects[0], nullptr);
		const CObject3D& o = *s->WorldObjects[0];
		EXPECT_EQ(o.nKeys, 3);
		ExpectDistinctKeys(o);
		const float size = Of(o).Largest();
		EXPECT_TRUE(size >= 1.0f && size <= 3.0f) << size;
		float low = 1e30f, high = -1e30f; // texture coordinates that vary over the mesh
		for (int i = 0; i < o.nVertices; i++) {
			low = std::min(low, std::min(o.Vertices[i].Map.x, o.Vertices[i].Map.y));
			high = std::max(high, std::max(o.Vertices[i].Map.x, o.Vertices[i].Map.y));
		}
		EXPECT_GT(high - low, 0.5f);
		ExpectSurfaces(*s, "stars", 0, {});
		s->Clean();
	}
	{
		auto s = load("monarch.zeb");
		ASSERT_NE(s->WorldObjects[0], nullptr);
		const CObject3D& o = *s->WorldObjects[0];
		EXPECT_EQ(o.nKeys, 2);
		ExpectDistinctKeys(o);
		// wings up in the first key, down in the second: the tips (largest |x|) rise, then fall (y grows down)
		int tip = 0;
		for (int v = 0; v < o.nVertices; v++)
			if (std::fabs(o.Vertices[v].Stok.x) > std::fabs(o.Vertices[tip].Stok.x)) tip = v;
		// (the loaded rest pose is the first key: the keys are set against each other)
		EXPECT_LT(o.Keys[0][tip].Stok.y - o.Keys[1][tip].Stok.y, -0.4f);
		// a flock as long as the longest flight (500 ticks of 1 unit), a few units across, of wings of both sides
		const Extent e = Of(o);
		EXPECT_GE(e.high.z - e.low.z, 500.0f);
		EXPECT_TRUE(e.high.x - e.low.x >= 3.0f && e.high.x - e.low.x <= 12.0f) << e.high.x - e.low.x;
		EXPECT_EQ(FacesFacing(o, 1), FacesFacing(o, -1)) << "wings seen from one side only";
		EXPECT_GE(FacesFacing(o, 1), 32 * 40);
		ExpectSurfaces(*s, "monarch", 1, {0});
		s->Clean();
	}
	{
		auto s = load("meuf.zeb");
		ASSERT_NE(s->WorldObjects[0], nullptr);
		const Extent e = Of(*s->WorldObjects[0]);
		EXPECT_TRUE(e.high.y - e.low.y >= 5.0f && e.high.y - e.low.y <= 8.0f) << e.high.y - e.low.y;
		EXPECT_NEAR(e.high.y, 5.0f, 0.25f) << "the feet";
		EXPECT_GT(e.high.y - e.low.y, 2.0f * (e.high.x - e.low.x)) << "standing";
		ExpectSurfaces(*s, "meuf", 2, {0}); // texture 1 is the floor's and the sky's
		s->Clean();
	}
	{
		auto s = load("foetus.zeb");
		ASSERT_NE(s->WorldObjects[0], nullptr);
		const CObject3D& o = *s->WorldObjects[0];
		// the ring on texture 0, centred, over the ground on texture 1, flat at y = 4.5 and facing up (y grows down)
		const Extent ring = Of(o, 0), ground = Of(o, 1);
		EXPECT_TRUE(ring.Largest() >= 4.0f && ring.Largest() <= 8.0f) << ring.Largest();
		for (float c : {ring.low.x + ring.high.x, ring.low.y + ring.high.y, ring.low.z + ring.high.z}) EXPECT_NEAR(c, 0.0f, 0.5f);
		EXPECT_NEAR(ground.low.y, 4.5f, 1e-4f);
		EXPECT_NEAR(ground.high.y, 4.5f, 1e-4f);
		EXPECT_GE(ground.high.x - ground.low.x, 20.0f);
		EXPECT_GE(ground.high.z - ground.low.z, 20.0f);
		EXPECT_GT(ground.low.y, ring.high.y) << "the ground under the ring";
		int groundFaces = 0, groundUp = 0;
		for (int f = 0; f < o.nFaces; f++)
			if (o.Faces[f].nT == 1) groundFaces++, groundUp += FaceNormal(o, f).y < 0.0f;
		EXPECT_GT(groundFaces, 0);
		EXPECT_EQ(groundUp, groundFaces);
		ExpectSurfaces(*s, "foetus", 2, {});
		s->Clean();
	}
	{
		auto s = load("ripple.zeb");
		ASSERT_NE(s->WorldObjects[0], nullptr);
		const Extent e = Of(*s->WorldObjects[0]);
		// water wider than the camera's view of it from 6.5 to 7.3 units, seen from above and from below
		EXPECT_TRUE(e.high.x - e.low.x >= 12.0f && e.high.x - e.low.x <= 24.0f) << e.high.x - e.low.x;
		EXPECT_TRUE(e.high.z - e.low.z >= 8.0f && e.high.z - e.low.z <= 12.0f) << e.high.z - e.low.z;
		EXPECT_LT(e.high.y - e.low.y, 1.0f) << "a level water field";
		EXPECT_GE(s->WorldObjects[0]->nVertices, 2000);
		EXPECT_EQ(FacesFacing(*s->WorldObjects[0], 1), FacesFacing(*s->WorldObjects[0], -1));
		ExpectSurfaces(*s, "ripple", 1, {0});
		s->Clean();
	}
	{
		auto s = load("skull.zeb");
		ASSERT_NE(s->WorldObjects[0], nullptr);
		const float size = Of(*s->WorldObjects[0]).Largest();
		EXPECT_TRUE(size >= 10.0f && size <= 15.0f) << size;
		ExpectSurfaces(*s, "skull", 1, {0});
		s->Clean();
	}
	{
		auto s = load("wormhole.zeb");
		ASSERT_EQ(s->nWorldObjects, 2);
		ASSERT_NE(s->WorldObjects[0], nullptr);
		ASSERT_NE(s->WorldObjects[1], nullptr);
		const float companion = Of(*s->WorldObjects[1]).Largest();
		EXPECT_TRUE(companion >= 0.5f && companion <= 1.0f) << companion;
		// the tube's rings: the centre and the radius of the vertices at each depth
		const CObject3D& tube = *s->WorldObjects[0];
		struct Ring {
			double x = 0, y = 0, r = 0;
			int n = 0;
		};
		std::map<long, Ring> rings;
		for (int v = 0; v < tube.nVertices; v++) {
			Ring& r = rings[std::lround(tube.Vertices[v].Stok.z * 100.0f)];
			r.x += tube.Vertices[v].Stok.x;
			r.y += tube.Vertices[v].Stok.y;
			r.n++;
		}
		for (auto& [z, r] : rings) r.x /= r.n, r.y /= r.n;
		for (int v = 0; v < tube.nVertices; v++) {
			const CVector& p = tube.Vertices[v].Stok;
			Ring& r = rings[std::lround(p.z * 100.0f)];
			r.r = std::max(r.r, std::hypot(p.x - r.x, p.y - r.y));
		}
		ASSERT_GE(rings.size(), 8u) << "a tube of rings";
		EXPECT_GT(rings.rbegin()->first - rings.begin()->first, 100L * 20) << "a long tube";
		auto ringAt = [&](float z) {
			auto it = rings.lower_bound(std::lround(z * 100.0f));
			if (it == rings.end()) --it;
			return it->second;
		};
		// seen from inside: every face's normal points towards the axis
		int outward = 0;
		for (int f = 0; f < tube.nFaces; f++) {
			const CFace& face = tube.Faces[f];
			const CVector& a = tube.Vertices[face.i0].Stok;
			const CVector& b = tube.Vertices[face.i1].Stok;
			const CVector& c = tube.Vertices[face.i2].Stok;
			const CVector u{b.x - a.x, b.y - a.y, b.z - a.z}, w{c.x - a.x, c.y - a.y, c.z - a.z};
			// the engine's face normal: (p2 - p0) x (p1 - p0)
			const CVector n{w.y * u.z - w.z * u.y, w.z * u.x - w.x * u.z, w.x * u.y - w.y * u.x};
			const Ring r = ringAt(a.z);
			const CVector in{(float)r.x - a.x, (float)r.y - a.y, 0.0f};
			if (n.x * in.x + n.y * in.y + n.z * in.z <= 0.0f) outward++;
		}
		EXPECT_EQ(outward, 0) << "faces turned away from the inside";
		ASSERT_NE(s->Anim, nullptr);
		const anim_class& a = *s->Anim;
		EXPECT_EQ(a.keyCount, 48);
		ASSERT_NE(a.keyEye, nullptr);
		ASSERT_NE(a.keyTarget, nullptr);
		for (int k = 0; k < a.keyCount; k++) {
			const CVector& e = a.keyEye[k];
			const CVector& t = a.keyTarget[k];
			ASSERT_TRUE(e.z > rings.begin()->first / 100.0f && e.z < rings.rbegin()->first / 100.0f) << "eye " << k;
			const Ring r = ringAt(e.z);
			EXPECT_LT(std::hypot(e.x - r.x, e.y - r.y), r.r * 0.5) << "eye " << k << " near the axis";
			EXPECT_GT(t.z, e.z) << "target " << k << " ahead";
			if (k > 0) {
				EXPECT_GT(e.z, a.keyEye[k - 1].z) << "the flight goes on";
			}
		}
		ExpectSurfaces(*s, "wormhole", 2, {0, 1});
		s->Clean();
	}
}

// The fields the independent reader prints for a scene file.
std::map<std::string, std::string> Parsed(const fs::path& file) {
	int status = 0;
	const std::string out = Shell(std::string("python3 ") + ZEBFILE_PY + " parse '" + file.string() + "'", &status);
	std::map<std::string, std::string> fields;
	for (size_t at = 0; at < out.size();) {
		size_t end = out.find('\n', at);
		if (end == std::string::npos) end = out.size();
		const std::string line = out.substr(at, end - at);
		const size_t eq = line.find('=');
		if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
		at = end + 1;
	}
	EXPECT_EQ(status, 0) << out;
	return fields;
}

// The skull scene of the data folder comes from the independent writer and loads to what the engine's own writer
// makes of the same mesh and pictures: the same vertices, faces, texture files and bump heights.
void CompareSkulls(const fs::path& written, const fs::path& scratch) {
	const fs::path engine = scratch / "engine_skull.zeb";
	ASSERT_TRUE(SaveSkullWithEngine(engine.string(), scratch.string()));
	const Bytes file = ReadAll(written);
	ASSERT_GT(file.size(), 360u);
	EXPECT_NE(std::string(file.begin() + 4, file.begin() + 260).find("independent writer"), std::string::npos)
	    << "skull.zeb was not written by the independent writer";
	EXPECT_NE(file, ReadAll(engine)) << "two writers, one file: the comparison would prove nothing";

	struct Scenes {
		std::unique_ptr<ZEB> a = std::make_unique<ZEB>(), b = std::make_unique<ZEB>();
		~Scenes() {
			a->Clean();
			b->Clean();
		}
	} scenes;
	ZEB* a = scenes.a.get();
	ZEB* b = scenes.b.get();
	a->Load(written.c_str(), 4);
	b->Load(engine.c_str(), 4);
	ASSERT_EQ(a->LoadFailure, nullptr) << a->LoadFailure;
	ASSERT_EQ(b->LoadFailure, nullptr) << b->LoadFailure;
	ASSERT_EQ(a->nWorldObjects, 1);
	ASSERT_EQ(b->nWorldObjects, 1);
	const CObject3D& p = *a->WorldObjects[0];
	const CObject3D& q = *b->WorldObjects[0];
	ASSERT_EQ(p.nVertices, q.nVertices);
	ASSERT_EQ(p.nFaces, q.nFaces);
	ASSERT_GT(p.nFaces, 100);
	int vertices = 0, faces = 0;
	for (int i = 0; i < p.nVertices; i++) {
		const CVertex &u = p.Vertices[i], &v = q.Vertices[i];
		vertices += u.Stok.x != v.Stok.x || u.Stok.y != v.Stok.y || u.Stok.z != v.Stok.z || u.Map.x != v.Map.x ||
		            u.Map.y != v.Map.y || u.Norm.x != v.Norm.x || u.Norm.y != v.Norm.y || u.Norm.z != v.Norm.z;
	}
	for (int i = 0; i < p.nFaces; i++) {
		const CFace &f = p.Faces[i], &g = q.Faces[i];
		faces += f.i0 != g.i0 || f.i1 != g.i1 || f.i2 != g.i2 || f.nT != g.nT || f.drawMode != g.drawMode;
	}
	EXPECT_EQ(vertices, 0) << "vertices that differ";
	EXPECT_EQ(faces, 0) << "faces that differ";
	for (int i = 0; i < MAX_TEXTURES; i++) {
		const InfoTexture &t = a->Textures[i], &u = b->Textures[i];
		ASSERT_EQ(t.used, u.used) << "texture " << i;
		ASSERT_EQ(a->BumpMaps[i].used, b->BumpMaps[i].used) << "bump map " << i;
		if (!t.used) continue;
		EXPECT_EQ(a->BumpMaps[i].width, b->BumpMaps[i].width);
		EXPECT_EQ(a->BumpMaps[i].height, b->BumpMaps[i].height);
		EXPECT_EQ(t.width, u.width) << "texture " << i;
		EXPECT_EQ(t.height, u.height) << "texture " << i;
	}
	ASSERT_TRUE(a->Textures[0].used);
	// the loader keeps neither the picture files nor the heights once it has made its textures and normal maps:
	// the independent reader takes them from both files
	auto pa = Parsed(written), pb = Parsed(engine);
	ASSERT_EQ(pa["textures.count"], "1");
	EXPECT_EQ(pb["textures.count"], "1");
	EXPECT_FALSE(pa["textures.0.sha1"].empty());
	EXPECT_EQ(pa["textures.0.length"], pb["textures.0.length"]);
	EXPECT_EQ(pa["textures.0.sha1"], pb["textures.0.sha1"]) << "the stored picture files differ";
	ASSERT_EQ(pa["bumps.count"], "1");
	EXPECT_EQ(pb["bumps.count"], "1");
	EXPECT_FALSE(pa["bumps.0.sha1"].empty());
	EXPECT_EQ(pa["bumps.0.sha1"], pb["bumps.0.sha1"]) << "the decoded heights differ";
	// a field of one height codes to a few bytes; these heights carry relief
	EXPECT_GT(std::atoi(pa["bumps.0.length"].c_str()), 2000);
}

TEST(DemoData, EveryFileInItsFormatTheSameOnEveryRun) {
	Folder first, second;
	// the second run goes beside the first
	int secondStatus = 0;
	std::string secondSaid;
	std::thread other([&] {
		secondSaid = Shell(std::string(MAKE_DEMO_DATA) + " " + (second.path / "data").string(), &secondStatus);
	});
	int status = 0;
	std::string said = Shell(std::string(MAKE_DEMO_DATA) + " " + (first.path / "data").string(), &status);
	other.join();
	ASSERT_EQ(status, 0) << said;
	ASSERT_EQ(secondStatus, 0) << secondSaid;

	// [the pictures] cards 1,024 x 512, maps 256 or 512 square, all 8-bit RGB or RGBA, no text chunk
	struct Expect {
		std::string name;
		int w, h; // 0: any power-of-two square of 256 or 512
	};
	std::vector<Expect> pictures;
	for (const char* c : {"present", "code", "art", "music", "logo", "figure", "elephant", "fish", "endlogo"})
		pictures.push_back({std::string(c) + ".png", 1024, 512});
	for (const char* c : {"prelude1", "prelude2", "prelude3", "end1", "end2"})
		pictures.push_back({std::string(c) + ".png", 1024, 512});
	for (const char* c : {"envmap", "env", "stars", "explo", "wormhole", "submarine", "mandel"})
		pictures.push_back({std::string(c) + ".png", 0, 0});
	for (int i = 0; i < 32; i++) {
		char name[32];
		snprintf(name, sizeof name, "caustic/caust%02d.png", i);
		pictures.push_back({name, 0, 0});
	}
	const fs::path data = first.path / "data";
	std::string list;
	for (const Expect& e : pictures) {
		SCOPED_TRACE(e.name);
		const Bytes b = ReadAll(data / e.name);
		ASSERT_GT(b.size(), 33u) << "missing";
		list += " " + (data / e.name).string();
		const std::vector<std::string> chunks = Chunks(b);
		ASSERT_FALSE(chunks.empty());
		EXPECT_EQ(chunks.front(), "IHDR");
		EXPECT_EQ(chunks.back(), "IEND");
		for (const std::string& c : chunks) EXPECT_TRUE(c == "IHDR" || c == "IDAT" || c == "IEND") << c;
		const unsigned w = Be32(b, 16), h = Be32(b, 20);
		EXPECT_EQ(b[24], 8) << "bit depth";
		EXPECT_TRUE(b[25] == 2 || b[25] == 6) << "colour type " << (int)b[25];
		EXPECT_TRUE(PowerOfTwo(w) && PowerOfTwo(h)) << w << " x " << h;
		if (e.w) {
			EXPECT_EQ(w, (unsigned)e.w);
			EXPECT_EQ(h, (unsigned)e.h);
		} else {
			EXPECT_EQ(w, h);
			EXPECT_TRUE(w == 256 || w == 512) << w;
		}
	}
	said = Shell("pngcheck -q" + list, &status);
	EXPECT_EQ(status, 0) << said;

	// the nine cards are distinct pictures
	for (size_t i = 0; i < 9; i++)
		for (size_t j = i + 1; j < 9; j++)
			EXPECT_NE(ReadAll(data / pictures[i].name), ReadAll(data / pictures[j].name))
			    << pictures[i].name << " " << pictures[j].name;

	// [the music] stereo 44,100 Hz Vorbis of the intended length, no comment but the vendor text
	said = Shell("ogginfo " + (data / "soundtrack.ogg").string(), &status);
	EXPECT_EQ(status, 0) << said;
	EXPECT_NE(said.find("Channels: 2\n"), std::string::npos) << said;
	EXPECT_NE(said.find("Rate: 44100\n"), std::string::npos) << said;
	EXPECT_EQ(said.find("User comments section follows"), std::string::npos) << said;
	const size_t at = said.find("Playback length: ");
	ASSERT_NE(at, std::string::npos) << said;
	int minutes = 0;
	double seconds = 0.0;
	ASSERT_EQ(sscanf(said.c_str() + at, "Playback length: %dm:%lfs", &minutes, &seconds), 2);
	EXPECT_NEAR(minutes * 60 + seconds, 277.65, 0.1);

	// [the caustic frames] tile in x and y, and the last runs into the first as the neighbours do
	std::vector<std::vector<int>> frames;
	int w = 0, h = 0;
	for (int i = 0; i < 32; i++) frames.push_back(Grey(data / pictures[21 + i].name, &w, &h));
	ASSERT_EQ(frames[0].size(), (size_t)w * h);
	for (int i = 0; i < 32; i++) {
		const std::vector<int>& f = frames[i];
		double columns = 0.0, rows = 0.0;
		for (int y = 0; y < h; y++) columns += std::abs(f[(size_t)y * w] - f[(size_t)y * w + w - 1]);
		for (int x = 0; x < w; x++) rows += std::abs(f[x] - f[(size_t)(h - 1) * w + x]);
		EXPECT_LT(columns / h, 4.0) << "frame " << i;
		EXPECT_LT(rows / w, 4.0) << "frame " << i;
	}
	double neighbours = 0.0, least = 1e9;
	for (int i = 0; i + 1 < 32; i++) {
		const double d = MeanDifference(frames[i], frames[i + 1]);
		neighbours = std::max(neighbours, d);
		least = std::min(least, d);
	}
	EXPECT_GT(neighbours, 0.5) << "the frames move";
	// the step from the last frame to the first is one more step of the loop: no repeat, no jump
	const double closing = MeanDifference(frames[31], frames[0]);
	EXPECT_LE(closing, neighbours);
	EXPECT_GE(closing, 0.5 * least) << "frame 31 repeats frame 0";
	for (int i = 0; i < 32; i++)
		for (int j = i + 1; j < 32; j++) EXPECT_GT(MeanDifference(frames[i], frames[j]), 0.0) << i << " and " << j;

	CheckScenes(data);
	CompareSkulls(data / "skull.zeb", first.path);

	// [a second run] the same bytes in every file
	size_t files = 0;
	for (const auto& entry : fs::recursive_directory_iterator(data)) {
		if (!entry.is_regular_file()) continue;
		files++;
		const fs::path other = second.path / "data" / fs::relative(entry.path(), data);
		EXPECT_EQ(ReadAll(entry.path()), ReadAll(other)) << entry.path();
	}
	EXPECT_EQ(files, pictures.size() + 1 + 7);

	// [usage] no folder is an error that says how to call it
	said = Shell(std::string(MAKE_DEMO_DATA), &status);
	EXPECT_NE(status, 0);
	EXPECT_NE(said.find("usage: make_demo_data <folder>"), std::string::npos) << said;
}

} // namespace
