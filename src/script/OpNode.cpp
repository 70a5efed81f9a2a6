// Release of expression trees. No globals; any thread for trees it owns.
#include "script/OpNode.h"

#include <cstdlib>
#include <vector>

void FreeOpNode(OpNode* node) {
	// an explicit stack: a hostile text can make chains thousands of links long
	std::vector<OpNode*> pending;
	if (node) pending.push_back(node);
	while (!pending.empty()) {
		OpNode* n = pending.back();
		pending.pop_back();
		for (OpNode* child : {n->operandA, n->operandB, n->subscript, n->fieldSubscript})
			if (child) pending.push_back(child);
		std::free(n->nodeText);
		delete n;
	}
}
