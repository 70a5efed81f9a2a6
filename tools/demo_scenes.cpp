// The demonstration's scene files: each built from the engine's mesh builders, reshaped by plain formulas and saved
// through the engine's own writer, so that the engine reads back exactly what it wrote. Neutral shapes only: an
// ellipsoid, a winged sheet, a figure of revolution, a ring, a wave field, a dented ball and a tube. Each scene but
// the first carries its surface pictures with their bump maps; the skull scene is written by the independent
// writer of scene files instead, from the same mesh and pictures.
#include "demo_scenes.h"
#include "demo_textures.h"

#include "mesh/Object3D.h"
#include "scene/Animation.h"
#include "scene/ZEB.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

extern char** environ;

namespace {

constexpr float kPi = 3.14159265f;

using Reshape = std::function<CVector(const CVector&)>;

void Apply(CObject3D* m, const Reshape& f) {
	for (int i = 0; i < m->nVertices; i++) m->Vertices[i].Stok = f(m->Vertices[i].Stok);
}

// Adds keys made by reshaping the rest pose, then the normals of the rest pose and of every key.
void AddKeys(CObject3D* m, const std::vector<Reshape>& keys) {
	m->nKeys = (int)keys.size();
	for (size_t k = 0; k < keys.size(); k++) {
		m->Keys[k] = new CShortVertex[(size_t)m->nVertices]();
		for (int v = 0; v < m->nVertices; v++) {
			const CVector p = keys[k](m->Vertices[v].Stok);
			m->Keys[k][v].InitStok(p.x, p.y, p.z);
		}
	}
}

void Finish(CObject3D* m) {
	m->SetFaces();
	m->CalculateNormals(-1);
}

CVector V(float x, float y, float z) {
	CVector v;
	v.Init(x, y, z);
	return v;
}

// Every face of the mesh drawn with texture slot t (and so with bump map t).
CObject3D* Textured(CObject3D* m, int t) {
	for (int i = 0; i < m->nFaces; i++) m->Faces[i].nT = static_cast<short>(t);
	return m;
}

// The mesh with a second, reversed copy of every face on vertices of its own: seen from both sides, each side with
// its own normals. Takes the mesh over.
CObject3D* TwoSided(CObject3D* m) {
	const int nv = m->nVertices, nf = m->nFaces;
	auto* d = new CObject3D();
	d->Init(2 * nv, 2 * nf);
	for (int side = 0; side < 2; side++) {
		for (int v = 0; v < nv; v++) d->Vertices[side * nv + v] = m->Vertices[v];
		for (int f = 0; f < nf; f++) {
			const CFace& from = m->Faces[f];
			CFace& to = d->Faces[side * nf + f];
			to = from;
			to.i0 = from.i0 + side * nv;
			to.i1 = (side ? from.i2 : from.i1) + side * nv;
			to.i2 = (side ? from.i1 : from.i2) + side * nv;
		}
	}
	m->Free();
	delete m;
	d->SetMappingFacesFromVertices();
	return d;
}

// Puts the pictures into the scene's texture and bump-map slots 0, 1, ...; false when a picture was not encoded.
bool GiveTextures(ZEB& scene, const std::vector<SceneTexture>& textures) {
	for (size_t i = 0; i < textures.size(); i++) {
		const SceneTexture& t = textures[i];
		if (t.png.empty()) return false;
		InfoTexture& slot = scene.Textures[i];
		slot.used = 1;
		slot.pngData = new unsigned char[t.png.size()];
		std::copy(t.png.begin(), t.png.end(), slot.pngData);
		slot.pngSize = static_cast<int32_t>(t.png.size());
		slot.width = t.width;
		slot.height = t.height;
		InfoTexture& bump = scene.BumpMaps[i];
		bump.used = 1;
		bump.pixels = new unsigned char[t.heights.size()];
		std::copy(t.heights.begin(), t.heights.end(), bump.pixels);
		bump.width = t.width;
		bump.height = t.height;
	}
	return true;
}

// One scene of the given world objects and pictures (taken over by the scene), saved to path and released.
bool SaveScene(const std::string& path, std::vector<CObject3D*> objects, anim_class* anim,
               const std::vector<SceneTexture>& textures = {}) {
	auto scene = std::make_unique<ZEB>();
	for (size_t i = 0; i < objects.size(); i++) scene->WorldObjects[i] = objects[i];
	scene->nWorldObjects = (int)objects.size();
	scene->Anim = anim;
	const bool ok = GiveTextures(*scene, textures) && scene->Save(path.c_str(), false, 0, false, 0);
	scene->Anim = nullptr;
	scene->Clean();
	if (!ok) fprintf(stderr, "make_demo_data: cannot write %s\n", path.c_str());
	return ok;
}

std::vector<SceneTexture> Surfaces(const std::string& dir, std::initializer_list<Surface> kinds) {
	std::vector<SceneTexture> out;
	for (Surface s : kinds) out.push_back(MakeSurface(s, dir + "/.surface.png"));
	return out;
}

// Stars: a ball of 2 units that swells and twists through three keys.
CObject3D* StarsMesh() {
	auto* m = new CObject3D();
	m->Sphere(1.0f, 12);
	// a map wrapped round the ball: longitude across, latitude down
	for (int i = 0; i < m->nVertices; i++) {
		const CVector& p = m->Vertices[i].Stok;
		m->Vertices[i].Map.Init(0.5f + std::atan2(p.z, p.x) / (2.0f * kPi), 0.5f + 0.5f * p.y);
	}
	m->SetMappingFacesFromVertices();
	std::vector<Reshape> keys;
	for (int k = 0; k < 3; k++)
		keys.push_back([k](const CVector& p) {
			const float s = 1.0f + 0.15f * (float)k * std::sin(3.0f * p.y + (float)k);
			return V(p.x * s, p.y * (1.0f + 0.1f * (float)k), p.z * s);
		});
	AddKeys(m, keys);
	Finish(m);
	return m;
}

// Monarch: a flock of wing pairs strung out along z, each 2 units wide and seen from both sides; the wings rise in
// key 0 and fall in key 1 (y grows downward). The effect flies its copies 1 unit a tick along -z through the view,
// from half its length in front to half behind: the flock is as long as that flight, so that wings cross the sky
// from its first frame to its last.
constexpr int kFlockWings = 160;
constexpr float kFlockLength = 560.0f;

CObject3D* MonarchMesh() {
	CObject3D wing;
	wing.Grid(2.0f, 1.25f, 4);
	Apply(&wing, [](const CVector& p) {
		const float spread = 0.35f + 0.65f * std::fabs(p.x); // narrow at the body, broad at the tips
		return V(p.x, 0.0f, p.z * spread);
	});
	const int nv = wing.nVertices, nf = wing.nFaces;
	auto* m = new CObject3D();
	m->Init(2 * nv * kFlockWings, 2 * nf * kFlockWings);
	std::vector<CVector> centre((size_t)m->nVertices), local((size_t)m->nVertices);
	for (int w = 0; w < kFlockWings; w++) {
		// spread round the line of flight by fixed irrational steps, so that no two wings meet
		const CVector c = V(2.5f * std::sin(2.3999632f * (float)w), 1.8f * std::sin(1.7f * (float)w + 1.0f),
		                    kFlockLength * (((float)w + 0.5f) / (float)kFlockWings - 0.5f));
		for (int side = 0; side < 2; side++) {
			const int vb = (2 * w + side) * nv, fb = (2 * w + side) * nf;
			for (int v = 0; v < nv; v++) {
				CVertex& to = m->Vertices[vb + v];
				to = wing.Vertices[v];
				local[(size_t)(vb + v)] = wing.Vertices[v].Stok;
				centre[(size_t)(vb + v)] = c;
				to.Stok = V(c.x + to.Stok.x, c.y + to.Stok.y, c.z + to.Stok.z);
			}
			for (int f = 0; f < nf; f++) {
				CFace& to = m->Faces[fb + f];
				to = wing.Faces[f];
				to.i0 = wing.Faces[f].i0 + vb;
				to.i1 = (side ? wing.Faces[f].i2 : wing.Faces[f].i1) + vb; // the back side turns the other way
				to.i2 = (side ? wing.Faces[f].i1 : wing.Faces[f].i2) + vb;
			}
		}
	}
	wing.Free();
	m->SetMappingFacesFromVertices();
	m->nKeys = 2;
	for (int k = 0; k < 2; k++) {
		m->Keys[k] = new CShortVertex[(size_t)m->nVertices]();
		for (int v = 0; v < m->nVertices; v++) {
			const CVector& p = local[(size_t)v];
			const CVector& c = centre[(size_t)v];
			const CVector q = k == 0 ? V(p.x * 0.9f, -0.6f * std::fabs(p.x), p.z) : V(p.x * 0.95f, 0.4f * std::fabs(p.x), p.z);
			m->Keys[k][v].InitStok(c.x + q.x, c.y + q.y, c.z + q.z);
		}
	}
	Finish(m);
	return m;
}

// A solid of revolution about the y axis, from a unit ball: height from y0 to y1, radius by height.
CObject3D* Revolution(int n, float y0, float y1, const std::function<float(float)>& radius) {
	auto* m = new CObject3D();
	m->Sphere(1.0f, n);
	Apply(m, [&](const CVector& p) {
		const float y = y0 + (p.y + 1.0f) * 0.5f * (y1 - y0);
		const float ring = std::sqrt(std::max(0.0f, 1.0f - p.y * p.y));
		const float r = radius((y - y0) / (y1 - y0)) * (ring > 0.0f ? 1.0f : 0.0f);
		const float len = std::sqrt(p.x * p.x + p.z * p.z);
		return len > 1e-6f ? V(p.x / len * r * ring, y, p.z / len * r * ring * 0.6f) : V(0.0f, y, 0.0f);
	});
	Finish(m);
	return m;
}

// Meuf: a standing figure 6.5 units tall, its head at y = -1.5 and its feet at y = +5.
CObject3D* FigureMesh() {
	return Revolution(24, -1.5f, 5.0f, [](float h) {
		// h from head (0) to feet (1): a head, a neck, shoulders, a waist and legs narrowing to the feet
		const float head = 0.45f * std::exp(-std::pow((h - 0.07f) / 0.07f, 2.0f));
		const float body = 0.9f * std::exp(-std::pow((h - 0.38f) / 0.2f, 2.0f));
		const float legs = h > 0.5f ? 0.55f - 0.3f * (h - 0.5f) : 0.0f;
		return 0.05f + std::max(head, std::max(body, legs));
	});
}

// Foetus: a curled ring of 6 units at the origin (texture 0) over a ground of 30 units at y = +4.5 (texture 1), which
// the caustic light and the ring's shadow fall on.
CObject3D* RingMesh() {
	auto* m = new CObject3D();
	m->Tore(2.0f, 1.0f, 20);
	Apply(m, [](const CVector& p) {
		const float a = std::atan2(p.z, p.x);
		return V(p.x, p.y + 0.4f * std::sin(a), p.z * (0.9f + 0.1f * std::cos(a)));
	});
	Textured(m, 0);
	auto* ground = new CObject3D();
	ground->Grid(30.0f, 30.0f, 24);
	ground->InverseOrientation(); // facing up, to the light and the camera (y grows downward)
	Apply(ground, [](const CVector& p) { return V(p.x, 4.5f, p.z); });
	Textured(ground, 1);
	m->Add(ground);
	ground->Free();
	delete ground;
	Finish(m);
	return m;
}

// Ripple: a water field 16 units by 10 with 81 x 81 vertices, seen from both sides (the camera passes under its
// level at the end), in low swells whose normals shade it.
CObject3D* WaveMesh() {
	auto* m = new CObject3D();
	m->Grid(16.0f, 10.0f, 80);
	Apply(m, [](const CVector& p) {
		return V(p.x, 0.12f * std::sin(1.3f * p.x) * std::cos(1.1f * p.z) + 0.06f * std::sin(3.1f * p.x + 2.0f * p.z), p.z);
	});
	m = TwoSided(m);
	Finish(m);
	return m;
}

// Skull: a ball of 12 units, dented by slow waves.
CObject3D* DentedMesh() {
	auto* m = new CObject3D();
	m->Sphere(6.0f, 24);
	Apply(m, [](const CVector& p) {
		const float s = 1.0f - 0.06f * std::sin(p.x * 0.9f) * std::cos(p.y * 0.7f) - 0.04f * std::sin(p.z * 1.3f);
		return V(p.x * s, p.y * s * 1.05f, p.z * s * 0.9f);
	});
	Finish(m);
	return m;
}

} // namespace

// The tube: along z from 0 to kTubeLength, radius kTubeRadius, bending gently in x.
float WormholeAxisX(float z) {
	return 1.5f * std::sin(z * 2.0f * kPi / kTubeLength);
}

namespace {

CObject3D* TubeMesh() {
	auto* m = new CObject3D();
	m->Grid(2.0f * kPi, kTubeLength, 64); // x becomes the angle round the axis, z the length
	Apply(m, [](const CVector& p) {
		const float a = p.x, z = p.z + kTubeLength * 0.5f;
		return V(WormholeAxisX(z) + kTubeRadius * std::cos(a), kTubeRadius * std::sin(a), z);
	});
	Finish(m); // the grid's faces, wrapped this way, already face the axis
	return m;
}

CObject3D* CompanionMesh() {
	auto* m = new CObject3D();
	m->Sphere(0.35f, 10);
	Finish(m);
	return m;
}

} // namespace

namespace {

// [SECTION] The skull scene through the independent writer

void Hex(std::string& out, const std::vector<unsigned char>& bytes) {
	static const char digits[] = "0123456789abcdef";
	for (unsigned char b : bytes) {
		out += digits[b >> 4];
		out += digits[b & 15];
	}
}

void Float(std::string& out, float f) {
	char text[32];
	snprintf(text, sizeof text, "%.9g", (double)f); // nine digits give the float back exactly
	out += text;
}

// The writer's description of one world object: the same fields the engine's record holds.
void ObjectJson(std::string& j, const CObject3D& o) {
	j += "{\"name\": \"";
	for (const char* c = o.Name; *c && c < o.Name + sizeof o.Name; c++)
		if (*c >= 'a' && *c <= 'z') j += *c; // the builders' names are plain words
	j += "\", \"position\": [";
	for (float f : {o.Coo.x, o.Coo.y, o.Coo.z}) Float(j, f), j += ',';
	j.back() = ']';
	j += ", \"rotation\": [";
	for (float f : {o.Rot.x, o.Rot.y, o.Rot.z}) Float(j, f), j += ',';
	j.back() = ']';
	j += ", \"objectFlags\": " + std::to_string(o.objectFlags) + ", \"planes\": [";
	for (const CPlane& p : o.Planes)
		for (float f : {p.a, p.b, p.c, p.d}) Float(j, f), j += ',';
	j.back() = ']';
	j += ", \"pairs\": [";
	for (int k = 0; k < 6; k++) {
		j += "[" + std::to_string(o.planeInts[k]) + ", ";
		Float(j, o.planeFloats[k]);
		j += "],";
	}
	j.back() = ']';
	j += ", \"planeCount\": " + std::to_string(o.nPlanes) + ", \"objectType\": " + std::to_string(o.Status) +
	     ", \"visibilityDepth\": " + std::to_string(o.visibilityDepth) + ", \"vertices\": [";
	for (int i = 0; i < o.nVertices; i++) {
		const CVertex& v = o.Vertices[i];
		j += '[';
		for (float f : {v.Stok.x, v.Stok.y, v.Stok.z, v.Map.x, v.Map.y}) Float(j, f), j += ',';
		j.back() = ']';
		j += ',';
	}
	if (o.nVertices) j.pop_back();
	j += "], \"faces\": [";
	for (int i = 0; i < o.nFaces; i++) {
		const CFace& f = o.Faces[i];
		j += '[';
		for (int k : {f.i0, f.i1, f.i2, (int)f.nT, (int)f.drawMode, (int)f.tag2, f.tag, (int)f.nT2})
			j += std::to_string(k) + ',';
		j.back() = ']';
		j += ',';
	}
	if (o.nFaces) j.pop_back();
	j += "]}";
}

std::string SceneJson(const std::vector<CObject3D*>& objects, const std::vector<SceneTexture>& textures) {
	std::string j = "{\"header\": {\"recordStorage\": 2, \"worldObjectLightFields\": 1}, \"worlds\": {\"version\": "
	                "3, \"objects\": [";
	for (const CObject3D* o : objects) ObjectJson(j, *o), j += ',';
	j.back() = ']';
	j += "}, \"textures\": [";
	for (size_t i = 0; i < textures.size(); i++) {
		j += "{\"index\": " + std::to_string(i) + ", \"hex\": \"";
		Hex(j, textures[i].png);
		j += "\"},";
	}
	j.back() = ']'; // the writer ends each list itself
	j += ", \"bumps\": [";
	for (size_t i = 0; i < textures.size(); i++) {
		j += "{\"index\": " + std::to_string(i) + ", \"w\": " + std::to_string(textures[i].width) +
		     ", \"h\": " + std::to_string(textures[i].height) + ", \"kind\": 1, \"hex\": \"";
		Hex(j, textures[i].heights);
		j += "\"},";
	}
	j.back() = ']';
	j += '}';
	return j;
}

// Runs the independent writer on the description: python3 reads it on its standard input from a file beside the
// target. No shell is involved, so no path is ever read as a command.
bool RunWriter(const std::string& path, const std::string& json) {
	const std::string description = path + ".json";
	{
		std::ofstream out(description, std::ios::binary);
		out << json;
		if (!out.flush()) return false;
	}
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 0, description.c_str(), O_RDONLY, 0);
	std::string script = ZEBFILE_PY;
	std::vector<char*> argv = {const_cast<char*>("python3"), script.data(), const_cast<char*>("write"),
	                           const_cast<char*>(path.c_str()), nullptr};
	pid_t child = 0;
	int status = -1;
	const int spawned = posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	if (spawned == 0) waitpid(child, &status, 0);
	std::remove(description.c_str());
	return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<SceneTexture> SkullSurfaces(const std::string& scratchDir) {
	return Surfaces(scratchDir, {Surface::Stone});
}

} // namespace

bool SaveSkullWithEngine(const std::string& path, const std::string& scratchDir) {
	return SaveScene(path, {Textured(DentedMesh(), 0)}, nullptr, SkullSurfaces(scratchDir));
}

bool WriteSkullWithWriter(const std::string& path, const std::string& scratchDir) {
	const std::vector<SceneTexture> textures = SkullSurfaces(scratchDir);
	for (const SceneTexture& t : textures)
		if (t.png.empty()) return false;
	std::unique_ptr<CObject3D> skull(Textured(DentedMesh(), 0));
	const bool ok = RunWriter(path, SceneJson({skull.get()}, textures));
	skull->Free();
	if (!ok) fprintf(stderr, "make_demo_data: the scene writer could not write %s\n", path.c_str());
	return ok;
}

bool WriteDemoScenes(const std::string& dir) {
	bool ok = true;
	ok &= SaveScene(dir + "/stars.zeb", {StarsMesh()}, nullptr);
	ok &= SaveScene(dir + "/monarch.zeb", {Textured(MonarchMesh(), 0)}, nullptr, Surfaces(dir, {Surface::Wing}));
	ok &= SaveScene(dir + "/meuf.zeb", {Textured(FigureMesh(), 0)}, nullptr,
	                Surfaces(dir, {Surface::Weave, Surface::Tiles}));
	ok &= SaveScene(dir + "/foetus.zeb", {RingMesh()}, nullptr, Surfaces(dir, {Surface::Marble, Surface::Sand}));
	ok &= SaveScene(dir + "/ripple.zeb", {Textured(WaveMesh(), 0)}, nullptr, Surfaces(dir, {Surface::Water}));
	ok &= WriteSkullWithWriter(dir + "/skull.zeb", dir);

	// The flight: N keys on the tube's axis, each looking at the axis a little further on.
	auto anim = std::make_unique<anim_class>();
	anim->Clear();
	anim->keyCount = kWormholeKeys;
	anim->active = 1;
	if (!anim->Allocate(2, 0)) return false;
	for (int k = 0; k <= kWormholeKeys; k++) {
		const float z = 4.0f + (kTubeLength - 12.0f) * (float)k / (float)kWormholeKeys;
		anim->keyEye[k] = V(WormholeAxisX(z), 0.0f, z);
		anim->keyTarget[k] = V(WormholeAxisX(z + 2.0f), 0.0f, z + 2.0f);
	}
	ok &= SaveScene(dir + "/wormhole.zeb", {Textured(TubeMesh(), 0), Textured(CompanionMesh(), 1)}, anim.get(),
	                Surfaces(dir, {Surface::Rings, Surface::Metal}));
	anim->Empty();
	return ok;
}
