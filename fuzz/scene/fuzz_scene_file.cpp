// Hostile scene files through the in-memory load: the header, the first blocks and every section this build
// reads, on a scene kept from one input to the next (so a refused file must leave it loadable, and empty; an
// accepted one is emptied the same way after its checks) and a renderer that never started video, so nothing
// touches GL. The plants a file holds are built within lowered bounds (a level of 300 vertices, 1,024 children
// tried): the builder's whole bounds are fuzz_plant_record's, while here a bushy plant took most of an input.
// Globals: MyFILEBuffer (set here, cleared by the load), VECTOR_MULTI, precalc_colors. Threads: the fuzzer's one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "generators/Vegetal.h"
#include "render/3DAPIBase.h"
#include "scene/Animation.h"
#include "scene/ZEB.h"
#include "storage/MyFile.h"

namespace {

// The settings a file gives the scene, which a load takes in place of the last file's only where the file has
// them (and some, such as the plant shadow mode, only over a lower value): each input starts from the values the
// fresh scene had, as the first input did. They are plain values, copied as bytes.
class FreshSettings {
public:
	explicit FreshSettings(ZEB* z) : scene_(z) {
		Add(&z->Header, sizeof z->Header);
		Add(&z->FirstColor, sizeof z->FirstColor);
		Add(&z->Ambient, sizeof z->Ambient);
		Add(&z->ShadowColor, sizeof z->ShadowColor);
		Add(&z->SunColor, sizeof z->SunColor);
		Add(&z->SunDirection, sizeof z->SunDirection);
		Add(z->LoaderLightWords, sizeof z->LoaderLightWords);
		Add(z->FrameFlags, sizeof z->FrameFlags);
		Add(z->SavedInts, sizeof z->SavedInts);
		Add(z->SavedWords, sizeof z->SavedWords);
		Add(z->Falloffs, sizeof z->Falloffs);
		Add(&z->LoadInt0, sizeof z->LoadInt0);
		Add(&z->LoadInt1, sizeof z->LoadInt1);
		Add(&z->LoadFloat0, sizeof z->LoadFloat0);
		Add(&z->settingsValue0, sizeof z->settingsValue0);
		Add(&z->settingsValue1, sizeof z->settingsValue1);
		Add(&z->settingsValue2, sizeof z->settingsValue2);
		Add(&z->settingsValue3, sizeof z->settingsValue3);
		Add(&z->lightingMode, sizeof z->lightingMode);
		Add(&z->optionalValue2, sizeof z->optionalValue2);
		Add(&z->presetByteSource, sizeof z->presetByteSource);
		Add(z->presetValues, sizeof z->presetValues);
		Add(z->presetBytes, sizeof z->presetBytes);
		Add(&z->currentPreset, sizeof z->currentPreset);
		Add(&z->settingsFormatFlag, sizeof z->settingsFormatFlag);
		Add(&z->tessellatedPrecalc, sizeof z->tessellatedPrecalc);
		Add(&z->KeepLights, sizeof z->KeepLights);
		Add(&z->HeaderOption, sizeof z->HeaderOption);
		Add(&z->OverglowTextures, sizeof z->OverglowTextures);
		Add(&z->ShadowMode, sizeof z->ShadowMode);
		Add(&z->vertexBufferShadowMode, sizeof z->vertexBufferShadowMode);
		Add(&z->dynamicShadowMode, sizeof z->dynamicShadowMode);
		Add(&z->PlantShadowMode, sizeof z->PlantShadowMode);
		Add(&z->Precision, sizeof z->Precision);
		Add(&z->TagsDisabled, sizeof z->TagsDisabled);
		Add(&z->HorizonMaps, sizeof z->HorizonMaps);
		Add(&z->SecondaryFlag, sizeof z->SecondaryFlag);
		Add(&z->PassState, sizeof z->PassState);
	}
	void Restore() const {
		for (const Field& f : fields_) std::memcpy(reinterpret_cast<char*>(scene_) + f.at, f.bytes.data(), f.bytes.size());
	}

private:
	struct Field {
		size_t at;
		std::vector<char> bytes;
	};
	void Add(const void* field, size_t n) {
		const char* p = static_cast<const char*>(field);
		fields_.push_back({static_cast<size_t>(p - reinterpret_cast<const char*>(scene_)), std::vector<char>(p, p + n)});
	}
	ZEB* scene_;
	std::vector<Field> fields_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	// Some builders draw from the C library's rand() (a horn's flare, paint, noise): each input starts it alike.
	std::srand(1);
	static ZEB* scene = [] {
		void* p = std::calloc(1, sizeof(ZEB)); // the scene counts on zero-filled storage
		ZEB* z = new (p) ZEB;
		z->Renderer = new C3DAPIBASE;
		// The renderer makes its table of texture slots at the first texture and keeps it: made here, every input
		// finds it, not only those after the first that uploaded a texture.
		z->Renderer->TextureContainer->firstFree();
		VegetalLimits() = CVegetalLimits{300, 1024};
		return z;
	}();
	static const FreshSettings fresh(scene);
	std::vector<char> image(data, data + size); // the load may only read the size it is given
	SetZEBTemporaryFile(image.data(), static_cast<unsigned>(size));
	const unsigned result = scene->Load("fuzz input", 0x400);
	if (MyFILEBuffer) std::abort();
	if (result == 0 && scene->LoadFailure == nullptr && size < 360) std::abort();
	// A refused file leaves nothing of itself: no lights, links, thumbnail or text.
	if (result == 0 && scene->LoadFailure != nullptr &&
	    (scene->nLights != 0 || scene->linkCount != 0 || scene->Thumb != nullptr || scene->Text[0] != 0))
		std::abort();
	if (scene->LoadFailure == nullptr) {
		// An accepted file is emptied as a refused one is, so that an input frees what it made (an input ending
		// with more blocks than it began makes libFuzzer run it again for a leak check) and the next one starts
		// from the scene a refusal leaves.
		scene->ResetWorldObjectsAnd(1);
		std::memset(scene->Text, 0, sizeof(scene->Text));
		scene->SetThumb(nullptr, 0);
		for (unsigned char*& t : scene->SavedBlocks) {
			delete[] t;
			t = nullptr;
		}
		scene->linkCount = 0;
	}
	// Either way nothing of the file stays in a row.
	if (scene->nWorldObjects != 0 || scene->nAddedObjects != 0 || scene->nVegetals != 0 || scene->UsedSceneRows() != 0)
		std::abort();
	// A load that keeps the scene's textures (a file of texture version 0) would find a refused file's: they go,
	// with the light-map generators a bake made, so that the next input starts from the textures the first did.
	if (scene->LoadFailure != nullptr) scene->ResetWorldObjectsAnd(1);
	scene->CleanGenerators();
	// Nor in the animation container the scene was given, nor in the settings.
	if (scene->Anim) {
		scene->Anim->Empty();
		scene->Anim->Clear();
		scene->Anim = nullptr;
	}
	fresh.Restore();
	// the renderer's states a file set (a texture size or mode, say) go back to those it was made with
	scene->Renderer->Stating();
	return 0;
}
