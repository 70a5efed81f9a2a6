#pragma once
// CState and CStatement: the renderer's table of named integer states ("Q", "N", "P", ...).
// An absent state reads as NO_ENTRY (-666). Main thread only.

#include <cstdint>

struct CState {
	char name[64] = {};
	uint32_t id = 0; // sum of the name's bytes: a cheap first test before the string compare
	int32_t value = 0;
	int32_t saved = 0;
	bool defined = false;

	CState() = default;
	explicit CState(const char* n);
	CState(const char* n, int v);
	// sets name, id, value and saved; returns the id
	uint32_t initialise(const char* n, int v);
	static uint32_t calcId(const char* n);
};

// One node of the table: the record followed by its links.
struct CStateNode {
	CState state;
	CStateNode* next = nullptr;
	CStateNode* prev = nullptr;
};

class CStatement {
public:
	CStateNode* head = nullptr;
	CStateNode* tail = nullptr;
	CStateNode* cursor = nullptr; // where the last search stopped; null after a failed search
	int count = 0;
	int position = -1; // cached position; every insertion resets it

	CStatement() = default;
	CStatement(const CStatement&) = delete;
	CStatement& operator=(const CStatement&) = delete;
	~CStatement();

	// appends (name, 0) unless the name exists
	void add(const char* name);
	// appends (name, value) unless the name exists; an existing record keeps its value
	void add(const char* name, int value);
	// the record, or null when absent
	CState* get(const char* name);
	// does nothing when the name is absent
	void set(const char* name, int value);
	// the value, or NO_ENTRY when absent
	int getState(const char* name);
	// the value, appending (name, 0) first when absent
	int& operator[](const char* name);
	void save();
	void restore();
	// deletes every node
	void clear();

private:
	CStateNode* find(const char* name);
	CStateNode* append(const char* name, int value);
};
