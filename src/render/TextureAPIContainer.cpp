// The texture containers: 4096 slots over a creation-ordered record list, groups for selective deletion,
// clones that share a GL name. A slot outside 0..4095 or a full table is refused; a record replaced in its
// slot is freed at once (nothing reads it afterwards, and keeping it would grow the list without bound when a
// slot is re-made every frame). No globals besides the GL table. Main thread only.

#include <cstring>
#include <new>

#include "base/EngineLog.h"
#include "render/TextureAPI.h"

static bool SlotOk(int slot) {
	return slot >= 0 && slot < TEXTURE_SLOTS;
}

CTextureAPIContainerBase::~CTextureAPIContainerBase() {
	clean();
}

void CTextureAPIContainerBase::init(void* o) {
	owner = o;
	group = nullptr;
}

bool CTextureAPIContainerBase::makeTable() {
	if (slots) return true;
	slots = new (std::nothrow) CTextureAPI*[TEXTURE_SLOTS]();
	return slots != nullptr;
}

bool CTextureAPIContainerBase::is(int slot) const {
	return get(slot) != nullptr;
}

CTextureAPI* CTextureAPIContainerBase::get(int slot) const {
	if (!slots || !SlotOk(slot)) return nullptr;
	return slots[slot];
}

void CTextureAPIContainerBase::unlink(CTextureAPI* rec) {
	if (rec->previous)
		rec->previous->next = rec->next;
	else
		head = rec->next;
	if (rec->next)
		rec->next->previous = rec->previous;
	else
		tail = rec->previous;
	rec->next = rec->previous = nullptr;
	count--;
}

void CTextureAPIContainerBase::del(int slot) {
	CTextureAPI* rec = get(slot);
	if (!rec) return;
	if (!rec->isClone && rec->material) {
		// clones borrowed this material: they must not keep a pointer to freed memory
		for (CTextureAPI* r = head; r; r = r->next)
			if (r->isClone && r->material == rec->material) r->material = nullptr;
	}
	rec->release();
	unlink(rec);
	delete rec;
	slots[slot] = nullptr;
}

void CTextureAPIContainerBase::delAll() {
	if (!slots) return;
	// Every record in a slot is one of the count listed: once none is left the slots past are empty (the light-map
	// container, renewed at every scene reset, holds its few pages in the first slots of 4,096).
	for (int i = 0; i < TEXTURE_SLOTS && count > 0; i++) {
		CTextureAPI* rec = slots[i];
		if (!rec) continue;
		if (!group || (rec->group && strcmp(rec->group, group) == 0)) del(i);
	}
}

void CTextureAPIContainerBase::clean() {
	delAll();
	delete[] slots;
	slots = nullptr;
	while (head) {
		CTextureAPI* rec = head;
		unlink(rec);
		delete rec; // the destructor releases
	}
	count = 0;
}

CTextureAPI* CTextureAPIContainerBase::replace(int slot) {
	if (!SlotOk(slot) || !makeTable()) return nullptr;
	CTextureAPI* rec = new (std::nothrow) CTextureAPI;
	if (!rec) return nullptr;
	del(slot);
	rec->previous = tail;
	if (tail)
		tail->next = rec;
	else
		head = rec;
	tail = rec;
	count++;
	rec->group = group;
	rec->slot = slot;
	slots[slot] = rec;
	return rec;
}

int CTextureAPIContainerBase::firstFree() {
	if (!makeTable()) return -1;
	for (int i = 0; i < TEXTURE_SLOTS; i++)
		if (!slots[i]) return i;
	return -1;
}

CTextureAPI* CTextureAPIContainerBase::addRef(int slot) {
	return replace(slot);
}

CTextureAPI* CTextureAPIContainerBase::newRef() {
	const int slot = firstFree();
	return slot < 0 ? nullptr : replace(slot);
}

int CTextureAPIContainer::add(int width, int height, const char* pixels, int srcWidth, int srcHeight, int flags) {
	const int slot = firstFree();
	if (slot < 0) return -1;
	return create(slot, width, height, pixels, srcWidth, srcHeight, flags) ? slot : -1;
}

bool CTextureAPIContainer::create(int slot, int width, int height, const char* pixels, int srcWidth, int srcHeight,
                                  int flags) {
	CTextureAPI* rec = replace(slot);
	if (!rec) return false;
	if (rec->create32(width, height, pixels, srcWidth, srcHeight, flags & 1, (flags >> 2) & 1, (flags >> 4) & 1,
	                  (flags >> 1) & 1))
		return true;
	// a slot that could not get its texture stays empty instead of holding a record without one
	if (LOGING) EngineLog("RENDER: texture not created in slot", slot);
	del(slot);
	return false;
}

bool CTextureAPIContainer::createBump(int slot, const char* heights, int width, int height, float scale) {
	CTextureAPI* rec = replace(slot);
	if (!rec) return false;
	if (rec->createBump(heights, width, height, scale)) return true;
	del(slot);
	return false;
}

void CTextureAPIContainer::addBump(const char* heights, int width, int height, float scale) {
	const int slot = firstFree();
	if (slot >= 0) createBump(slot, heights, width, height, scale);
}

CTextureAPI* CTextureAPIContainer::clone(int slot, int source) {
	if (!SlotOk(slot) || slot == source) return nullptr;
	CTextureAPI* src = get(source);
	if (!src) return nullptr;
	CTextureAPI* rec = replace(slot);
	if (!rec) return nullptr;
	rec->clamp = src->clamp;
	rec->size = src->size;
	rec->width = src->width;
	rec->height = src->height;
	rec->mipmap = src->mipmap;
	rec->group = src->group;
	rec->material = src->material;
	rec->apiID = src->apiID;
	rec->isClone = 1;
	return rec;
}

int CTextureAPIContainer::addclone(int source) {
	if (!get(source)) return -1;
	const int slot = firstFree();
	if (slot < 0) return -1;
	return clone(slot, source) ? slot : -1;
}

void CTextureAPIContainer::modifyRGB(int slot, int x, int y, int w, int h, const char* pixels) {
	if (CTextureAPI* rec = get(slot)) rec->modifyRGB(x, y, w, h, pixels);
}

void CTextureAPIContainer::modifyRGBA(int slot, int x, int y, int w, int h, const char* pixels) {
	if (CTextureAPI* rec = get(slot)) rec->modifyRGBA(x, y, w, h, pixels);
}
