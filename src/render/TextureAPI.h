#pragma once
// CTextureAPI (one OpenGL texture and how it was made), CMaterial, and the texture containers
// CTextureAPIContainerBase / CTextureAPIContainer: 4096 numbered slots over one record list.
// Slot numbers outside 0..4095 and full tables are refused (-1 or nothing), never written past.
// Main thread only: every creating call talks to OpenGL.

#include <cstdint>

// Highest valid slot + 1.
constexpr int TEXTURE_SLOTS = 4096;

struct CMaterial {
	float ambient[4] = {};
	float diffuse[4] = {};
	float specular[4] = {};
	int32_t power = 0;

	void setAmbient(float r, float g, float b, float a);
	void setDiffuse(float r, float g, float b, float a);
	void setSpecular(float r, float g, float b, float a);
	void setPower(int p);
};

class CTextureAPI {
public:
	int32_t slot = 0;
	int32_t clamp = 0; // 1: coordinates clamp; anything else: repeat
	int32_t size = 0;  // larger of width and height
	int32_t width = 0;
	int32_t height = 0;
	int32_t mipmap = 0;
	const char* group = nullptr;   // not owned: the container's group text at creation
	CMaterial* material = nullptr; // owned unless isClone
	uint8_t isClone = 0;
	uint32_t apiID = 0; // GL texture name, 0 for none
	CTextureAPI* next = nullptr;
	CTextureAPI* previous = nullptr;

	CTextureAPI() = default;
	CTextureAPI(const CTextureAPI&) = delete;
	CTextureAPI& operator=(const CTextureAPI&) = delete;
	~CTextureAPI();

	// Makes the GL texture from srcWidth x srcHeight RGBA pixels resampled (nearest) to width x height.
	// rgba 1 keeps four channels, anything else RGB. Null pixels give a black texture.
	// Returns false (and makes no texture) for a size below 1 or when the upload buffer cannot be had.
	bool create32(int width, int height, const char* pixels, int srcWidth, int srcHeight, int rgba, int clamp,
	              int mipmap, int extra);
	bool create(int width, int height, const char* pixels, int srcWidth, int srcHeight, int rgba, int clamp, int mipmap,
	            int extra);
	// Normal map from one height byte per texel; RGB, repeat, no mipmaps. False as create32.
	bool createBump(const char* heights, int width, int height, float scale);
	// Replace a rectangle of level 0; the texture stays bound. Nothing without a texture.
	void modifyRGB(int x, int y, int w, int h, const char* pixels);
	void modifyRGBA(int x, int y, int w, int h, const char* pixels);
	void release();

	uint32_t getApiID() const { return apiID; }
	CTextureAPI* getTextureInfo() { return this; }
	// a new zero-filled buffer of width x height x 4 bytes, the caller's to delete[]; null if it cannot be had
	unsigned char* get() const;
};

// Halves a four-byte-per-pixel image with the 8-weight kernel; new[]'d, the caller's to delete[].
// Null for another pixel size, an image smaller than 2 x 2 or a failed allocation.
unsigned char* CreateMipMap(const unsigned char* pixels, int width, int height, int bytesPerPixel);

// Normal-map texels of the container builder (slopes times -scale/255), four bytes per texel,
// written into out (width x height x 4 bytes).
void BuildContainerNormalMap(const unsigned char* heights, int width, int height, float scale, unsigned char* out);

class CTextureAPIContainerBase {
public:
	// every record made, in creation order
	CTextureAPI* head = nullptr;
	CTextureAPI* tail = nullptr;
	int count = 0;
	CTextureAPI** slots = nullptr; // TEXTURE_SLOTS entries, made on first use
	const char* group = nullptr;   // stored pointer, not a copy
	void* owner = nullptr;

	CTextureAPIContainerBase() = default;
	CTextureAPIContainerBase(const CTextureAPIContainerBase&) = delete;
	CTextureAPIContainerBase& operator=(const CTextureAPIContainerBase&) = delete;
	~CTextureAPIContainerBase();

	void init(void* owner);
	bool is(int slot) const;
	CTextureAPI* get(int slot) const;
	void del(int slot);
	// every slot, or only the current group's records when a group is set
	void delAll();
	void setGroup(const char* name) { group = name; }
	const char* getGroup() const { return group; }
	// deletes everything; the container stays usable
	void clean();
	// a new record without texture in slot; null for a bad slot or when memory runs out
	CTextureAPI* addRef(int slot);
	// the same in the first empty slot; null when the table is full
	CTextureAPI* newRef();
	// first empty slot, -1 when full or the table cannot be made
	int firstFree();

protected:
	bool makeTable();
	// releases and unlinks whatever the slot holds and links a fresh record there (group, slot set)
	CTextureAPI* replace(int slot);
	void unlink(CTextureAPI* rec);
};

class CTextureAPIContainer : public CTextureAPIContainerBase {
public:
	// flags: bit 0 four channels, bit 2 clamp, bit 4 mipmaps. Returns the slot, -1 when full or failed.
	int add(int width, int height, const char* pixels, int srcWidth, int srcHeight, int flags);
	// the same in a given slot; returns false for a bad slot or a failed creation
	bool create(int slot, int width, int height, const char* pixels, int srcWidth, int srcHeight, int flags);
	void addBump(const char* heights, int width, int height, float scale);
	bool createBump(int slot, const char* heights, int width, int height, float scale);
	// slot shares source's GL texture; null when either slot is bad or source is empty
	CTextureAPI* clone(int slot, int source);
	// returns the slot, -1 when full or source is empty
	int addclone(int source);
	void modifyRGB(int slot, int x, int y, int w, int h, const char* pixels);
	void modifyRGBA(int slot, int x, int y, int w, int h, const char* pixels);
};
