// The named-state table of the renderer: records kept in a doubly linked list, looked up by byte-sum id
// first and by full name only when the ids agree. No globals. Main thread only.

#include "render/State.h"

#include <cstring>

#include "base/Base.h"

uint32_t CState::calcId(const char* n) {
	uint32_t id = 0;
	for (const unsigned char* p = reinterpret_cast<const unsigned char*>(n); *p; ++p) id += *p;
	return id;
}

uint32_t CState::initialise(const char* n, int v) {
	// names in use are a letter or "Pixel Shaders 2.0"; a longer one is cut rather than overrun
	strncpy(name, n, sizeof(name) - 1);
	name[sizeof(name) - 1] = 0;
	id = calcId(name);
	value = v;
	saved = v;
	defined = true;
	return id;
}

CState::CState(const char* n) {
	initialise(n, 0);
}

CState::CState(const char* n, int v) {
	initialise(n, v);
}

CStatement::~CStatement() {
	clear();
}

void CStatement::clear() {
	CStateNode* n = head;
	while (n) {
		CStateNode* next = n->next;
		delete n;
		n = next;
	}
	head = tail = cursor = nullptr;
	count = 0;
	position = -1;
}

CStateNode* CStatement::find(const char* name) {
	const uint32_t id = CState::calcId(name);
	for (CStateNode* n = head; n; n = n->next) {
		if (n->state.id == id && strcmp(n->state.name, name) == 0) {
			cursor = n;
			return n;
		}
	}
	cursor = nullptr;
	return nullptr;
}

CStateNode* CStatement::append(const char* name, int value) {
	CStateNode* n = new CStateNode;
	n->state.initialise(name, value);
	n->prev = tail;
	if (tail)
		tail->next = n;
	else
		head = n;
	tail = n;
	count++;
	position = -1;
	return n;
}

void CStatement::add(const char* name) {
	add(name, 0);
}

void CStatement::add(const char* name, int value) {
	if (!find(name)) append(name, value);
}

CState* CStatement::get(const char* name) {
	CStateNode* n = find(name);
	return n ? &n->state : nullptr;
}

void CStatement::set(const char* name, int value) {
	if (CStateNode* n = find(name)) n->state.value = value;
}

int CStatement::getState(const char* name) {
	CStateNode* n = find(name);
	return n ? n->state.value : NO_ENTRY;
}

int& CStatement::operator[](const char* name) {
	CStateNode* n = find(name);
	if (!n) n = append(name, 0);
	return n->state.value;
}

void CStatement::save() {
	for (CStateNode* n = head; n; n = n->next) n->state.saved = n->state.value;
}

void CStatement::restore() {
	for (CStateNode* n = head; n; n = n->next) n->state.value = n->state.saved;
}
