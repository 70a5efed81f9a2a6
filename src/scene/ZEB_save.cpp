// Saving a scene: the flat bump maps a save completes, the header, then every section in file order into a
// temporary file beside the target, renamed over it only once everything was written and closed, so a failed
// save never destroys the previous file.
// Globals: reads VECTOR_MULTI. Main thread only (the flat bump maps are uploaded).
#include <fcntl.h>  // open: the temporary file is created exclusively, with the usual permissions
#include <unistd.h> // getpid, unlink, fsync

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "base/EngineLog.h"
#include "scene/TextureSections.h"
#include "scene/LightmapSection.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"

namespace {

void Report(ZEB& z, float fraction) {
	if (z.saveProgressCallback) z.saveProgressCallback(fraction);
}

// A new file beside path that no other save of this process or another one uses; null when it cannot be made.
FILE* OpenTemporary(const char* path, std::string& name) {
	static std::atomic<unsigned> counter{0};
	for (int attempt = 0; attempt < 16; attempt++) {
		name = std::string(path) + ".tmp" + std::to_string(getpid()) + "." + std::to_string(counter++);
		const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
		if (fd >= 0) {
			FILE* f = fdopen(fd, "wb");
			if (f) return f;
			close(fd);
			unlink(name.c_str());
			return nullptr;
		}
		if (errno != EEXIST) return nullptr;
	}
	return nullptr;
}

// What the scene holds that this build cannot write yet, or null: a save that left it out would lose it.
const char* UnwritableContent(const ZEB& z, int flags) {
	if (!(flags & SAVE_NO_TEXTURES) && !TextureSlotsWritable(z, flags)) return "texture slots without a picture";
	return nullptr;
}

} // namespace

bool ZEB::Save(const char* path, bool saveLighting, int textureMode, bool compressLightmaps, int flags) {
	SaveError = 0;
	if (const char* what = UnwritableContent(*this, flags)) {
		if (LOGING) {
			char line[160];
			std::snprintf(line, sizeof(line), "SCENE: a save refused: this build cannot write the scene's %s", what);
			EngineLog(line);
		}
		return false;
	}
	if (!(flags & SAVE_NO_TEXTURES)) CompleteBumpMap();
	FillHeader(saveLighting, textureMode, compressLightmaps, flags);
	const ZEBFileHeader& h = Header;

	std::string temporary;
	FILE* file = path && path[0] ? OpenTemporary(path, temporary) : nullptr;
	if (!file) {
		if (LOGING) EngineLog("SCENE: a save could not create its file");
		return false;
	}
	ZEBOut out;
	out.file = file;
	if (!SaveHeader(&Header, file)) out.failed = true;
	WriteFirstBlocks(*this, out);
	WriteAnimation(*this, out, flags);
	if (h.settingsVersion != 0) WriteSettings(*this, out);
	Report(*this, 0.1f);
	if (h.vectorsVersion != 0) WriteVectors(*this, out);
	if (h.plantsVersion != 0) WritePlants(*this, out, flags);
	Report(*this, 0.2f);
	WritePrecalc(*this, out, flags);
	Report(*this, 0.3f);
	WriteLightmaps(*this, out, h);
	Report(*this, 0.4f);
	WriteWorldObjects(*this, out, flags);
	Report(*this, 0.5f);
	WriteAddedObjects(*this, out, flags);
	WriteModeTable(*this, out);
	Report(*this, 0.6f);
	if (h.lightsVersion > 0) WriteLights(*this, out);
	WriteSkeletons(*this, out);
	WriteNodeSets(*this, out);
	WriteMorphKeys(*this, out, flags);
	WriteAddedMeshes(*this, out, flags);
	WriteSkinning(*this, out, flags);
	Report(*this, 0.7f);
	WriteTextureSections(*this, out, textureMode, flags);
	Report(*this, 0.85f);
	WriteInsideFiles(*this, out);

	bool ok = !out.failed && std::fflush(file) == 0 && fsync(fileno(file)) == 0;
	ok = std::fclose(file) == 0 && ok;
	ok = ok && std::rename(temporary.c_str(), path) == 0;
	if (!ok) {
		::unlink(temporary.c_str()); // the file system's, not the link table's
		if (LOGING) EngineLog("SCENE: a save failed; the previous file is kept");
	}
	Report(*this, 1.0f);
	return ok;
}
