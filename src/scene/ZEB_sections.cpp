// The scene file's small sections, read and written field by field: the first blocks (info text, thumbnail,
// custom texts, object flags, links), the settings, the ambient and sun vectors, the added-object mode table
// and the lights.
// Globals: VECTOR_MULTI (vectors section). Main thread only.
//
// Every reader checks each count and length against its table and against what the input still holds before
// it allocates or writes, and returns false when the file cannot be read on: the driver then refuses the file.
#include <cstring>
#include <new> // std::nothrow: a refused block refuses the file

#include "render/3DAPIBase.h"
#include "scene/ZEB.h"
#include "scene/ZEBFileSections.h"

namespace {

// A zero-terminated copy of n stored bytes (new[]); the text ends at the first zero or after n bytes.
bool ReadText(ZEBIn& in, unsigned char*& text, uint64_t n) {
	if (!in.fits(n)) return in.fail();
	unsigned char* t = new (std::nothrow) unsigned char[n + 1];
	if (!t) return in.fail();
	if (!in.read(t, n)) {
		delete[] t;
		return false;
	}
	t[n] = 0;
	// The old text is freed only once the new one is complete, so a failed read leaves the
	// caller's pointer valid and its text unchanged.
	delete[] text;
	text = t;
	return true;
}

// An absent text becomes a one-byte empty string, not null. If even that byte is refused, text is
// left null and no failure is reported; WriteCountedText treats null and empty alike.
void EmptyText(unsigned char*& text) {
	delete[] text;
	text = new (std::nothrow) unsigned char[1];
	if (text) text[0] = 0;
}

// int32 length (with the terminator, 0 for none), then the bytes.
bool ReadCountedText(ZEBIn& in, unsigned char*& text) {
	const int32_t n = in.i32();
	if (in.failed || n < 0) return in.fail();
	if (n == 0) {
		EmptyText(text);
		return true;
	}
	// The text "abc" is stored as length 4 and four bytes; ReadText puts one more zero behind
	// them, so a stored text that lacks its own terminator still ends.
	return ReadText(in, text, static_cast<uint64_t>(n));
}

void WriteCountedText(ZEBOut& out, const unsigned char* text) {
	if (!text || !text[0]) {
		out.i32(0);
		return;
	}
	const size_t n = std::strlen(reinterpret_cast<const char*>(text)) + 1;
	out.i32(static_cast<int32_t>(n));
	out.write(text, n);
}

} // namespace

// [SECTION] First blocks

bool ReadFirstBlocks(ZEB& z, ZEBIn& in) {
	// The blocks follow each other without tags, and the header's fields alone tell which are
	// there and in what layout. Each branch must consume exactly the bytes of its form, or the
	// later blocks are read from the wrong place.
	const ZEBFileHeader& h = z.Header;
	std::memset(z.Text, 0, sizeof(z.Text));
	if (h.infoTextPresent) {
		if (!in.read(z.Text, sizeof(z.Text))) return false;
		z.Text[sizeof(z.Text) - 1] = 0; // read as a zero-terminated text afterwards
	}
	if (h.thumbnailPresent) {
		const int32_t n = in.i32();
		if (in.failed || n < 0 || !in.fits(static_cast<uint64_t>(n))) return in.fail();
		char* thumb = new (std::nothrow) char[static_cast<size_t>(n) + 1];
		if (!thumb) return in.fail();
		if (!in.read(thumb, static_cast<uint64_t>(n))) {
			delete[] thumb;
			return false;
		}
		z.SetThumb(thumb, n);
	}
	// Form 1 stores the custom text in 8192 fixed bytes, forms 2 and 3 in 131072; forms 4 and 5
	// store a length first. Forms 3 to 5 add the saved words, and form 5 alone the three further
	// strings, which are emptied for forms 1 to 4. Any other value reads nothing and leaves the
	// texts as they were.
	const int form = h.customTextForm;
	if (form >= 1 && form <= 5) {
		unsigned char** texts = z.SavedBlocks; // the custom text, then the three further strings
		bool ok = true;
		if (form == 1 || form == 2 || form == 3)
			ok = ReadText(in, texts[0], form == 1 ? 8192 : 131072);
		else
			ok = ReadCountedText(in, texts[0]);
		if (ok && form >= 3)
			for (int32_t& v : z.SavedWords) v = in.i32();
		if (ok && form == 5)
			for (int k = 1; k < 4 && ok; k++) ok = ReadCountedText(in, texts[k]);
		else
			for (int k = 1; k < 4; k++) EmptyText(texts[k]);
		if (!ok || in.failed) return in.fail();
	}
	if (h.objectFlagsForm == 2) {
		if (!in.read(z.WorldSwitch, sizeof(z.WorldSwitch))) return false;
	} else {
		// Form 1 fills only the first 2048 bytes; clearing the table first leaves the flags past
		// them at zero.
		std::memset(z.WorldSwitch, 0, sizeof(z.WorldSwitch));
		if (h.objectFlagsForm == 1 && !in.read(z.WorldSwitch, 2048)) return false;
	}
	if (h.linksForm == 1 || h.linksForm == 2) {
		const int32_t count = in.i32();
		if (in.failed || count < 0 || count > MAX_LINKS) return in.fail();
		for (int r = 0; r < count; r++) {
			ZEBLink& L = z.links[r];
			L = ZEBLink();
			unsigned char head[4];
			if (!in.read(head, 4)) return false;
			// Low byte first: the bytes 5 and 1 give 5 + 256 = 261. The second word stays in
			// children[0] only when the count is 0, since the first child word read below
			// overwrites it.
			L.parent = static_cast<int16_t>(head[0] | head[1] << 8);
			L.children[0] = static_cast<int16_t>(head[2] | head[3] << 8);
			int32_t n;
			// Both forms spend four bytes here: form 2 on a 16-bit count and a flag, form 1 on a
			// 32-bit count.
			if (h.linksForm == 2) {
				n = static_cast<uint16_t>(in.i16());
				L.flag = in.i16();
			} else {
				n = in.i32();
			}
			if (in.failed || n < 0 || n > MAX_LINK_CHILDREN) return in.fail();
			L.childCount = static_cast<int16_t>(n);
			// 2n child words: the first n are the children, the rest land beyond them or are dropped.
			for (int k = 0; k < 2 * n; k++) {
				// A dropped word is still read, so that the input stands at the offsets or the
				// next record afterwards.
				const int16_t w = in.i16();
				if (k <= MAX_LINK_CHILDREN) L.children[k] = w;
			}
			for (int k = 0; k < n && h.linksForm == 2; k++) {
				// The reads are named first because declarators run left to right, while the order
				// of calls inside Init's argument list would be unspecified and could swap the
				// axes.
				const float x = in.f32(), y = in.f32(), zz = in.f32();
				L.offsets[k].Init(x, y, zz);
			}
			if (in.failed) return false;
		}
		// Set only after the last record has been read: a refused list keeps the former count,
		// although some records may already be overwritten.
		z.linkCount = count;
	}
	return !in.failed;
}

// Custom texts are written only in form 5, object flags and links only in form 2. The header
// stored with them must hold these forms or 0: with any other form that ReadFirstBlocks accepts,
// it would expect bytes that are not written here.
void WriteFirstBlocks(ZEB& z, ZEBOut& out) {
	const ZEBFileHeader& h = z.Header;
	if (h.infoTextPresent) {
		char text[4096] = {};
		std::memcpy(text, z.Text, sizeof(text) - 1);
		out.write(text, sizeof(text));
	}
	if (h.thumbnailPresent) {
		out.i32(z.ThumbSize);
		out.write(z.Thumb, static_cast<size_t>(z.ThumbSize > 0 ? z.ThumbSize : 0));
	}
	if (h.customTextForm == 5) {
		WriteCountedText(out, z.SavedBlocks[0]);
		for (int32_t v : z.SavedWords) out.i32(v);
		for (int k = 1; k < 4; k++) WriteCountedText(out, z.SavedBlocks[k]);
	}
	if (h.objectFlagsForm == 2) out.write(z.WorldSwitch, sizeof(z.WorldSwitch));
	if (h.linksForm != 2) return;
	const int count = z.linkCount < 0 ? 0 : z.linkCount > MAX_LINKS ? MAX_LINKS : z.linkCount;
	out.i32(count);
	// A record takes 8 bytes of head, 4 per child for the two runs of words and 12 per child for
	// the offsets: with three children 8 + 12 + 36 = 56 bytes.
	for (int r = 0; r < count; r++) {
		const ZEBLink& L = z.links[r];
		const int n = L.childCount < 0 ? 0 : L.childCount > MAX_LINK_CHILDREN ? MAX_LINK_CHILDREN : L.childCount;
		out.i16(L.parent);
		out.i16(L.children[0]);
		out.i16(static_cast<int16_t>(n));
		out.i16(static_cast<int16_t>(L.flag));
		for (int k = 0; k < n; k++) out.i16(L.children[k]);
		for (int k = 0; k < n; k++) out.i16(0); // read back over unused words
		for (int k = 0; k < n; k++) {
			out.f32(L.offsets[k].x);
			out.f32(L.offsets[k].y);
			out.f32(L.offsets[k].z);
		}
	}
}

// [SECTION] Settings

bool ReadSettings(ZEB& z, ZEBIn& in) {
	const int v = z.Header.settingsVersion;
	z.settingsFormatFlag = v == 4 ? 1 : 0;
	// Version 0 has no settings in the file, so apart from the format flag the scene keeps its
	// current values.
	if (v == 0) return true;
	z.settingsValue0 = in.i32();
	z.settingsValue1 = in.i32();
	z.lightingMode = in.i32();
	z.settingsValue2 = in.i32();
	z.settingsValue3 = in.i32();
	int32_t* optional[2] = {&z.LoadInt0, &z.LoadInt1};
	// The value is in the file whatever its leading byte says, so it is read in either case; 0xFF
	// means that the scene's current value stays.
	for (int32_t* p : optional) {
		const uint8_t present = in.u8();
		const int32_t value = in.i32();
		if (present != 0xFF) *p = value;
	}
	{
		const uint8_t present = in.u8();
		const float value = in.f32();
		if (present != 0xFF) z.LoadFloat0 = value;
	}
	{
		// The test is the other way round here: only 1 stores the value. WriteSettings therefore
		// writes 1 before this one and 0 before the three others.
		const uint8_t present = in.u8();
		const int32_t value = in.i32();
		if (present == 1) z.optionalValue2 = value;
	}
	// Applies to a kept value as well as a loaded one: 0.5 becomes 5, while 1 stays.
	if (z.LoadFloat0 < 1.0f) z.LoadFloat0 = 5.0f;
	z.presetByteSource = in.i32();
	for (int32_t& p : z.presetValues) p = in.i32();
	for (unsigned char& b : z.presetBytes) b = in.u8();
	// Before version 2 the preset tables are read only to get past them, then filled from the
	// single settings; a negative presetByteSource keeps the bytes just read. These files end
	// here, so FrameFlags and the later fields keep their values.
	if (v < 2) {
		for (int32_t& p : z.presetValues) p = z.settingsValue0;
		if (z.presetByteSource >= 0)
			for (unsigned char& b : z.presetBytes) b = static_cast<unsigned char>(z.presetByteSource);
		return !in.failed;
	}
	for (int32_t& m : z.FrameFlags) m = in.i32();
	z.currentPreset = in.i32();
	if (v >= 3) {
		z.SavedInts[0] = in.i32();
		z.SavedInts[1] = in.i32();
	}
	return !in.failed;
}

// This is the layout that ReadSettings expects from version 3 on, so the header must not carry a
// lower one.
void WriteSettings(ZEB& z, ZEBOut& out) {
	out.i32(z.settingsValue0);
	out.i32(z.settingsValue1);
	out.i32(z.lightingMode);
	out.i32(z.settingsValue2);
	out.i32(z.settingsValue3);
	out.u8(0);
	out.i32(z.LoadInt0);
	out.u8(0);
	out.i32(z.LoadInt1);
	out.u8(0);
	out.f32(z.LoadFloat0);
	out.u8(1);
	out.i32(z.optionalValue2);
	out.i32(z.presetByteSource);
	for (int32_t p : z.presetValues) out.i32(p);
	for (unsigned char b : z.presetBytes) out.u8(b);
	for (int32_t m : z.FrameFlags) out.i32(m);
	out.i32(z.currentPreset);
	out.i32(z.SavedInts[0]);
	out.i32(z.SavedInts[1]);
}

// [SECTION] Ambient and sun

namespace {

CRGBA ReadColor(ZEBIn& in) {
	CRGBA c;
	c.r = in.f32();
	c.g = in.f32();
	c.b = in.f32();
	c.a = in.f32();
	return c;
}

void WriteColor(ZEBOut& out, const CRGBA& c) {
	out.f32(c.r);
	out.f32(c.g);
	out.f32(c.b);
	out.f32(c.a);
}

} // namespace

bool ReadVectors(ZEB& z, ZEBIn& in, unsigned flags) {
	// Version 1 stores two colours and takes the shadow colour from the ambient one; later
	// versions store three. Version 3 alone adds VECTOR_MULTI.
	const int t = z.Header.vectorsVersion;
	if (t != 0) {
		if (flags & LOAD_KEEP_COLORS) {
			// Three colours of 16 bytes each, or two in version 1.
			in.skip(t >= 2 ? 48 : 32);
		} else {
			z.Ambient = ReadColor(in);
			z.ShadowColor = t == 1 ? z.Ambient : ReadColor(in);
			z.SunColor = ReadColor(in);
		}
		for (int32_t& w : z.LoaderLightWords) w = in.i32(); // four floats, kept as their bits
		const float x = in.f32(), y = in.f32(), zz = in.f32();
		if (!(flags & LOAD_KEEP_SUN)) z.SunDirection.Init(x, y, zz);
		if (t == 3) {
			const float mx = in.f32(), my = in.f32(), mz = in.f32();
			// VECTOR_MULTI is a global, so loading any scene, a secondary one too, changes it for
			// the others. A short input leaves it alone; versions without it reset only y.
			if (!in.failed) VECTOR_MULTI.Init(mx, my, mz);
		} else {
			VECTOR_MULTI.y = 10.0f;
		}
		if (in.failed) return false;
	}
	// Reached for version 0 too: the renderer is then given the ambient colour that the scene
	// already had.
	if (!(flags & LOAD_KEEP_COLORS) && z.Renderer) z.Renderer->SetAmbient(z.Ambient.r, z.Ambient.g, z.Ambient.b);
	return true;
}

void WriteVectors(ZEB& z, ZEBOut& out) {
	WriteColor(out, z.Ambient);
	WriteColor(out, z.ShadowColor);
	WriteColor(out, z.SunColor);
	for (int32_t w : z.LoaderLightWords) out.i32(w);
	out.f32(z.SunDirection.x);
	out.f32(z.SunDirection.y);
	out.f32(z.SunDirection.z);
	out.f32(VECTOR_MULTI.x);
	out.f32(VECTOR_MULTI.y);
	out.f32(VECTOR_MULTI.z);
}

// [SECTION] World-object and added-object lists

// The count that opens an object list, from its own block in the one-block framing.
bool ReadListCount(ZEBIn& in, const ZEBFileHeader& h, bool oneBlock, CDataReader& r, int64_t& count) {
	if (oneBlock) {
		if (!in.block(r, h.rawBlocks != 0)) return false;
		// The reader r is left just behind the count, ready for the list itself. The count is
		// returned as stored, negative values included, so its range is for the caller to check.
		count = h.packMode == 3 || h.packMode == 4 ? r.readWord() : r.readInt();
		return !r.error || in.fail();
	}
	count = in.i32();
	return !in.failed;
}

// [SECTION] Added-object mode table

bool ReadModeTable(ZEB& z, ZEBIn& in) {
	const int v = z.Header.addedObjectBytesVersion;
	// The older tables are shorter: their bytes fill the start of AddedStates and the rest keeps
	// its content.
	const int n = v == 1 ? 1024 : v == 2 ? 2048 : v == 3 ? 8192 : 0;
	return n == 0 || in.read(z.AddedStates, static_cast<uint64_t>(n));
}

void WriteModeTable(ZEB& z, ZEBOut& out) {
	// The header's version must be the one whose byte count in ReadModeTable equals the size of
	// this table.
	out.write(z.AddedStates, sizeof(z.AddedStates));
}

// [SECTION] Lights

int LightRecordSize(int version) {
	// Versions 1 and 2 hold position, colour, attenuation and range, 32 bytes. Version 3 adds the
	// shadow switch, 4 the falloff and 5 the shadow-map class, four bytes each. The sizes must
	// match what the loop in ReadLights consumes, since they also serve to skip the lights.
	switch (version) {
		case 1:
		case 2:
			return 32;
		case 4:
			return 40;
		case 5:
			return 44;
		default:
			return 36; // 3, and every later version read as 3
	}
}

bool ReadLights(ZEB& z, ZEBIn& in, unsigned flags) {
	const int v = z.Header.lightsVersion;
	if (v <= 0) return true;
	const int32_t n = in.i32();
	const int size = LightRecordSize(v);
	if (in.failed || n < 0 || n > MAX_FILE_LIGHTS || !in.fits(static_cast<uint64_t>(n) * size)) return in.fail();
	if (flags & LOAD_KEEP_LIGHTS) return in.skip(static_cast<uint64_t>(n) * size);

	// A secondary scene keeps its lights to itself, so that loading it does not overwrite the
	// renderer's table.
	const bool local = (flags & LOAD_SECONDARY) != 0 || !z.Renderer;
	for (int i = 0; i < n; i++) {
		CLightRecord& L = local ? z.localLights[i] : z.Renderer->Lights[i];
		const float x = in.f32(), y = in.f32(), zz = in.f32();
		L.position.Init(x, y, zz);
		for (float& c : L.color) c = in.f32();
		L.attenuation = in.f32();
		L.range = in.f32();
		// The stored range had to be read to reach the next record, but version 1 uses 12 in its
		// place.
		if (v == 1) L.range = 12.0f;
		L.castShadow = v >= 3 ? in.i32() : 1;
		z.Falloffs[i] = v == 4 || v == 5 ? in.f32() : 0.042f;
		z.lightShadowMapClass[i] = v == 5 ? in.i32() : 1;
	}
	if (in.failed) return false;
	z.nLights = n;
	if (flags & LOAD_SECONDARY || !z.Renderer) return true;
	for (int i = 0; i < n; i++) {
		const CLightRecord& L = z.Renderer->Lights[i];
		const CVector pos = L.position;
		z.Renderer->SetLightPoint(i, pos, L.color[0], L.color[1], L.color[2], L.attenuation, L.range);
		// Loaded lights start switched off; the renderer has their values but something else must
		// enable them.
		z.Renderer->DisableLight(i);
	}
	z.Renderer->NbLights = n;
	return true;
}

// Writes version 5 records, so the header must say 5: three lights take 4 + 3 * 44 = 136 bytes.
void WriteLights(ZEB& z, ZEBOut& out) {
	const int n = z.nLights < 0 ? 0 : z.nLights > MAX_FILE_LIGHTS ? MAX_FILE_LIGHTS : z.nLights;
	out.i32(n);
	for (int i = 0; i < n; i++) {
		// SecondaryFlag has to agree with the LOAD_SECONDARY flag given to ReadLights, or the
		// lights are taken from the table that was not filled.
		const CLightRecord& L = z.Renderer && !z.SecondaryFlag ? z.Renderer->Lights[i] : z.localLights[i];
		out.f32(L.position.x);
		out.f32(L.position.y);
		out.f32(L.position.z);
		for (float c : L.color) out.f32(c);
		out.f32(L.attenuation);
		out.f32(L.range);
		out.i32(L.castShadow);
		out.f32(z.Falloffs[i]);
		out.i32(z.lightShadowMapClass[i]);
	}
}
