// Hierarchical links: parent and child records between world objects or between added objects, edited one
// link at a time, cleaned of an object, and renumbered when an object's number moves.
#include "mesh/Object3D.h"
#include "scene/ZEB.h"

namespace {
// Keeps links between world objects and links between added objects apart in one table, by flag.
// The paired public functions pass world as true or false to a shared worker, which uses this test
// to leave the other kind alone, since number 3 can name an object of each kind.
bool Kind(const ZEBLink& l, bool world) {
	return world ? l.flag != 0 : l.flag == 0;
}

// Children in use, within the record whatever its count says.
int Count(const ZEBLink& l) {
	return l.childCount < 0 ? 0 : (l.childCount > MAX_LINK_CHILDREN ? MAX_LINK_CHILDREN : l.childCount);
}
} // namespace

// Adds child to the parent's record, creating the record if needed. A full table or record ends
// the call silently, and a child already present keeps its first offset.
void ZEB::setlink(int parent, int child, CVector offset, float worldFlag) {
	int r = -1;
	for (int i = 0; i < linkCount; i++)
		if (links[i].parent == parent) r = i;
	if (r < 0) {
		if (linkCount >= MAX_LINKS) return;
		r = linkCount++;
		links[r] = ZEBLink();
		links[r].parent = static_cast<int16_t>(parent);
		links[r].flag = static_cast<int32_t>(worldFlag);
	}
	ZEBLink& l = links[r];
	for (int c = 0; c < Count(l); c++)
		if (l.children[c] == child) return;
	if (l.childCount >= MAX_LINK_CHILDREN || l.childCount < 0) return;
	l.children[l.childCount] = static_cast<int16_t>(child);
	l.offsets[l.childCount] = offset;
	l.childCount++;
}

// The last record of the table moves into the freed slot.
void ZEB::RemoveLink(int r) {
	// r must be a used slot. A reference to links[r] may show a different record afterwards.
	links[r] = links[linkCount - 1];
	linkCount--;
}

// Returns 0 when the parent has no record of this kind, 1 when the record stays, 666 when it is
// removed. A negative child drops the whole record; 1 does not prove that child was found.
int ZEB::Unlink(bool world, int parent, int child) {
	int r = -1;
	for (int i = 0; i < linkCount; i++)
		if (Kind(links[i], world) && links[i].parent == parent) r = i;
	if (r < 0) return 0;
	if (child < 0) {
		RemoveLink(r);
		return 666;
	}
	ZEBLink& l = links[r];
	l.childCount = static_cast<int16_t>(Count(l));
	if (l.childCount > 0) {
		int c = -1;
		for (int k = 0; k < l.childCount; k++)
			if (l.children[k] == child) c = k;
		if (c >= 0) {
			// The last child fills the gap and takes its offset along, as both arrays are matched
			// by position.
			l.children[c] = l.children[l.childCount - 1];
			l.offsets[c] = l.offsets[l.childCount - 1];
			l.childCount--;
		}
	}
	if (l.childCount != 0) return 1;
	RemoveLink(r);
	return 666;
}

int ZEB::unlinkWorld(int parent, int child) {
	return Unlink(true, parent, child);
}

int ZEB::unlink(int parent, int child) {
	return Unlink(false, parent, child);
}

// Makes at most one change per call and returns its code, 0 when v was not found.
int ZEB::SingleUpdate(bool world, int v) {
	for (int i = 0; i < linkCount; i++) {
		const ZEBLink& l = links[i];
		if (!Kind(l, world) || l.childCount < 1) continue;
		if (l.parent == v) {
			// Record i itself matches, so last cannot stay -1.
			int last = -1;
			for (int j = 0; j < linkCount; j++)
				if (Kind(links[j], world) && links[j].parent == v) last = j;
			RemoveLink(last);
			return 666;
		}
		for (int c = 0; c < Count(l); c++)
			if (l.children[c] == v) return Unlink(world, l.parent, v);
	}
	return 0;
}

int ZEB::SingleUpdateLinksWorld(int v) {
	return SingleUpdate(true, v);
}

int ZEB::SingleUpdateLinks(int v) {
	return SingleUpdate(false, v);
}

void ZEB::CleanLinks(bool world, int v) {
	for (int i = 0; i < linkCount;) {
		ZEBLink& l = links[i];
		if (!Kind(l, world)) {
			i++;
			continue;
		}
		if (l.parent == v) {
			// The records after it move down, keeping their order.
			for (int j = i; j + 1 < linkCount; j++) links[j] = links[j + 1];
			linkCount--;
			// i stays, because the next record now sits in this slot.
			continue;
		}
		l.childCount = static_cast<int16_t>(Count(l));
		for (int c = 0; c < l.childCount;) {
			if (l.children[c] != v) {
				c++;
				continue;
			}
			// c does not advance after the shift, so neighbours are caught: 4, 7, 7, 9 cleaned of
			// 7 becomes 4, 9. A record left without children is kept, unlike in Unlink.
			for (int k = c; k + 1 < l.childCount; k++) {
				l.children[k] = l.children[k + 1];
				l.offsets[k] = l.offsets[k + 1];
			}
			l.childCount--;
		}
		i++;
	}
}

void ZEB::CleanHierarchicalLinks(int v) {
	CleanLinks(true, v);
}

void ZEB::CleanHierarchicalLinksAdded(int v) {
	CleanLinks(false, v);
}

// Renames without merging, so w should have no links of this kind left; UpdateLinksOf cleans its
// target number first.
void ZEB::ReplaceLinks(bool world, int v, int w) {
	for (int i = 0; i < linkCount; i++) {
		ZEBLink& l = links[i];
		if (!Kind(l, world)) continue;
		if (l.parent == v) l.parent = static_cast<int16_t>(w);
		for (int c = 0; c < Count(l); c++)
			if (l.children[c] == v) l.children[c] = static_cast<int16_t>(w);
	}
}

void ZEB::ReplaceHierarchicalLinks(int v, int w) {
	ReplaceLinks(true, v, w);
}

void ZEB::ReplaceHierarchicalLinksAdded(int v, int w) {
	ReplaceLinks(false, v, w);
}

// Drops the links of v, then gives v those of the last number. With v = 2 and count = 6, 5 becomes
// 2, so count must still include the dropped object. If v is the last, nothing remains to rename.
void ZEB::UpdateLinksOf(bool world, int v, int count) {
	CleanLinks(world, v);
	if (count >= 2)
		ReplaceLinks(world, count - 1, v);
	else
		CleanLinks(world, count - 1);
}

void ZEB::UpdateLinksWorld(int v) {
	UpdateLinksOf(true, v, nWorldObjects);
}

void ZEB::UpdateLinks(int v) {
	UpdateLinksOf(false, v, nAddedObjects);
}

void ZEB::TagAddedLink(int depth, int index) {
	if (index < 0 || index >= MAX_WORLD_OBJECTS || !AddedObjects[index]) return;
	CObject3D* o = AddedObjects[index];
	// A non-zero Tag ends the walk, which stops cycles: from depth 1, links 3 to 5 and 5 to 3 give
	// tags 1 and 2. Tags must be 0 beforehand, and the first depth reached stays.
	if (o->Tag != 0) return;
	o->Tag = depth;
	for (int i = 0; i < linkCount; i++) {
		const ZEBLink& l = links[i];
		if (l.parent != index || l.childCount < 1) continue;
		for (int c = 0; c < Count(l); c++) TagAddedLink(depth + 1, l.children[c]);
	}
}
