// Expression trees from coded texts: precedence and grouping of the operators, the node kind of every
// code from the kind of what it names, number literals, and the argument nodes of calls.
//
// Globals: the debug log. Thread that compiles only.
//
// Every scan of a coded text steps over the byte after a 'T' (a host variable's element byte, which
// can read as any character) and over double-quoted strings.
//
// Index:
//   [SECTION] Scanning coded ranges
//   [SECTION] References
//   [SECTION] Constants
//   [SECTION] Trees
//   [SECTION] Argument nodes
#include "script/DebugLog.h"
#include "script/OpNode.h"
#include "script/Program.h"
#include "script/ScriptLocal.h"
#include "script/ScriptStrings.h"
#include "script/Tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Turns coded expression texts into OpNode trees. NodeRecursEvalueSymbolicExpression strips the
// enclosing parentheses, splits the range at its loosest operator and calls itself on the parts
// until a leaf is left, whose node kind follows from the variable, host or function table it
// names. A call leaf goes through CompileNodeParamsFonctions, which comes back to the builder for
// each numeric argument, so the two recurse into each other. A null subtree means an error already
// logged: each level then frees its own node and passes null up.
const char* const MSG_UNKNOWN = "unknown operand or variable not defined...";

// [SECTION] Scanning coded ranges

// The ')' closing the '(' at open within [open, end), or -1.
int CloseOf(const char* text, int open, int end) {
	// The scan reports a ')' at the depth it closes, so depth 1 picks the partner of the opening
	// one: in "(a(b)c)" the first ')' stands at depth 2 and is passed over.
	return ScanCoded(text, open, end, [&](int i, int depth, char) { return text[i] == ')' && depth == 1; });
}

bool IsOperatorByte(char c) {
	return c == '+' || c == '-' || c == '*' || c == '/' || c == '#' || c == '^' || c == '|';
}

} // namespace

int FindTopOperator(const char* text, int start, int end, const char* set, bool afterOperator) {
	return ScanCoded(text, start, end, [&](int i, int depth, char previous) {
		const char c = text[i];
		if (depth != 0 || !std::strchr(set, c)) return false;
		// A '+' or '-' right after an operator or '(' is a sign and no place to split: in "3*-2"
		// the '-' is skipped. For the first byte nothing in the range can tell, so afterOperator
		// decides; with false, "-a" splits at 0 and has an empty left side.
		const bool sign = i > start ? IsOperatorByte(previous) || previous == '(' : afterOperator;
		return !((c == '+' || c == '-') && sign);
	});
}

int TraitementParenthesesOperations(const char* text, int* start, int* length) {
	int mask = Evictprth(text, start, length) ? 1 : 0;
	// The callback returns false throughout so that the scan covers the whole range. Signs are
	// counted like operators: "-5" gives 4, which is why the tree builder tests for a number
	// before it splits.
	ScanCoded(text, *start, *start + *length, [&](int i, int depth, char) {
		if (depth != 0) return false;
		switch (text[i]) {
			case '+':
				mask |= 2;
				break;
			case '-':
				mask |= 4;
				break;
			case '*':
				mask |= 8;
				break;
			case '/':
				mask |= 16;
				break;
			case '#':
				mask |= 32;
				break;
			case '^':
				mask |= 64;
				break;
			case '|':
				mask |= 128;
				break;
			default:
				break;
		}
		return false;
	});
	return mask;
}

bool numberscan(const char* text, int start, int length) {
	if (length <= 0) return true;
	int i = start;
	const int end = start + length;
	// A '-' is accepted at the first byte only, so "3-2" is no number and gets split as a
	// subtraction.
	if (text[i] == '-')
		i++;
	else if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '.'))
		return false;
	for (; i < end; i++)
		if (!((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) return false;
	return true;
}

// [SECTION] References

bool ParseCodedRef(const char* text, int start, int end, CodedRef* ref) {
	*ref = CodedRef();
	// The parts are read in a fixed order: letter and position byte, then an optional ":(...)"
	// index, then an optional '~' with a field byte. 'V', 130, ":(3)", '~', 129 gives position 2,
	// the index group at offsets 3 to 5 and field 1.
	if (end - start < 2) return false;
	ref->letter = text[start];
	const unsigned char b = (unsigned char)text[start + 1];
	// 'T' positions are stored from 1, the others from 128. Either way the byte is not zero, which
	// would end the string.
	if (ref->letter == 'T') {
		if (b < 1) return false;
		ref->position = b - 1;
	} else {
		if (b < 128) return false;
		ref->position = b - 128;
	}
	int i = start + 2;
	if (i < end && text[i] == ':') {
		if (i + 1 >= end || text[i + 1] != '(') return false;
		const int close = CloseOf(text, i + 1, end);
		if (close < 0) return false;
		ref->indexOpen = i + 1;
		ref->indexClose = close;
		i = close + 1;
	}
	if (i < end && text[i] == '~') {
		if (i + 1 >= end || (unsigned char)text[i + 1] < 128) return false;
		ref->field = (unsigned char)text[i + 1] - 128;
		i += 2;
		// A field index has no closing mark that is looked for; it takes all the rest of the
		// range, so end becomes the range's end.
		if (i < end && text[i] == ':') {
			ref->fieldIndexStart = i + 1;
			i = end;
		}
	}
	// Bytes left over after the reference are not an error here. A caller that needs the whole
	// text to be one reference has to compare end with its length, as TypeStructureParam does.
	ref->end = i;
	return true;
}

namespace {

const Variable* RefVariable(const Fonction* f, const CodedRef& r) {
	// a coded reference's index byte comes from the text: below its base it names no variable
	if (r.position < 0) return nullptr;
	// Parameters and globals are checked against both the count in use and the fixed table size.
	// Host references ('T') give null, as they live in translationVars and are handled by the
	// callers.
	switch (r.letter) {
		case 'V':
			return f->locals && r.position < f->localCount ? &f->locals[r.position] : nullptr;
		case 'P':
			return r.position < f->paramCount && r.position < SCRIPT_MAX_PARAMETERS ? &f->params[r.position] : nullptr;
		case 'G':
			return f->globals && r.position < f->globalCount && r.position < SCRIPT_MAX_VARIABLES
			           ? &f->globals[r.position]
			           : nullptr;
		default:
			return nullptr;
	}
}

const UDStructure* StructureOf(const Fonction* f, const Variable* v) {
	if (!v || v->structIndex < 0 || !f->structDefs || !f->structCount || v->structIndex >= *f->structCount)
		return nullptr;
	return &f->structDefs[v->structIndex];
}

int HostVariableCount(const Fonction* f) {
	// The table carries no count; an entry of type -1 ends it. Without a table the count is 0, so
	// every host position is then refused.
	int n = 0;
	while (f->translationVars && f->translationVars[n].type != -1) n++;
	return n;
}

int HostClassCount(const Fonction* f) {
	int n = 0;
	while (f->translationClass && f->translationClass[n].type != -1) n++;
	return n;
}

// [SECTION] Constants

// Reads a number range into the node: a float constant when it holds '.', else an int constant.
// False for a range whose digits pass 64 bits.
bool ReadConstant(OpNode* node, const char* text, int start, int length) {
	// The text must already have passed numberscan, because any byte other than '-' and '.' is
	// taken for a digit.
	const bool isFloat = std::memchr(text + start, '.', (size_t)(length > 0 ? length : 0)) != nullptr;
	uint64_t mantissa = 0;
	int sign = 1, decimals = 0;
	bool point = false;
	for (int i = start; i < start + length; i++) {
		const char c = text[i];
		if (c == '-') {
			sign = -1;
		} else if (c == '.') {
			point = true;
		} else {
			const uint64_t digit = (uint64_t)(c - '0');
			// Tests before multiplying whether mantissa * 10 + digit would still fit, since a
			// wrapped value could not be told from a good one afterwards.
			if (mantissa > (UINT64_MAX - digit) / 10) return false;
			mantissa = mantissa * 10 + digit;
			if (point) decimals++;
		}
	}
	if (isFloat) {
		float scale = 1.0f;
		// The digits are gathered as one integer and scaled once at the end: "2.50" has mantissa
		// 250 and 2 decimals, so it gives 250 / 100 = 2.5.
		for (int k = 0; k < decimals; k++) scale *= 10.0f;
		node->nodeKind = 13;
		node->floatConstant = (float)sign * (float)mantissa / scale;
	} else {
		// Only the low 32 bits are kept, so 4294967295 becomes -1. The negation is unsigned so
		// that -2147483648 needs no signed overflow.
		const uint32_t low = (uint32_t)mantissa;
		node->nodeKind = 12;
		node->varIndex = (int32_t)(sign < 0 ? 0u - low : low);
	}
	return true;
}

// For the level that finds the error: it logs the whole text once. Levels above only free their
// node and return null, which keeps one fault from being reported at each depth.
OpNode* Fail(OpNode* node, const char* text) {
	FreeOpNode(node);
	AddDebug(MSG_UNKNOWN, text);
	return nullptr;
}

} // namespace

// [SECTION] Trees

OpNode* Fonction::NodeRecursEvalueSymbolicExpression(const char* text, int start, int length) {
	OpNode* node = new OpNode();
	const int size = (int)std::strlen(text);
	if (start < 0 || length < 0 || start > size) return Fail(node, text);
	if (start + length > size) length = size - start;
	// An empty range is valid and gives an int constant with its default value. The left side of a
	// leading '-' arrives here, as does an empty index group once its parentheses are stripped.
	if (length == 0) {
		node->nodeKind = 12;
		return node;
	}
	const int mask = TraitementParenthesesOperations(text, &start, &length);
	const int end = start + length;
	if (length == 0) {
		node->nodeKind = 12;
		return node;
	}
	const bool indexed = length >= 3 && text[start + 2] == ':';
	// A signed literal such as "-5" has the '-' bit in its mask; without this test it would be
	// built as a subtraction with an empty left side.
	if (mask > 1 && numberscan(text, start, length))
		return ReadConstant(node, text, start, length) ? node : Fail(node, text);
	if (mask > 1) {
		auto sub = [&](int s, int e) { return NodeRecursEvalueSymbolicExpression(text, s, e - s); };
		// Subtraction gets a chain of nodes, since plain recursion on all that follows the first
		// '-' would read a-b-c as a-(b-c). For a-b-c the first node holds a, and its subscript
		// link holds b and c. In a+b-c the first node's left side is the sum a+b.
		int minus = FindTopOperator(text, start, end, "-", false);
		if (minus >= 0) {
			node->nodeKind = 2;
			if (!(node->operandA = sub(start, minus))) {
				FreeOpNode(node);
				return nullptr;
			}
			OpNode* cur = node;
			int from = minus + 1;
			for (;;) {
				// The range begins right after a '-', so a '-' or '+' at its start is a sign: in
				// "a--3" the last operand is "-3".
				const int op = FindTopOperator(text, from, end, "+-", true);
				if (op < 0) {
					if (!(cur->operandB = sub(from, end))) {
						FreeOpNode(node);
						return nullptr;
					}
					break;
				}
				OpNode* link = new OpNode();
				link->nodeKind = 2;
				cur->subscript = link;
				cur = link;
				if (!(link->operandA = sub(from, op))) {
					FreeOpNode(node);
					return nullptr;
				}
				// A '+' ends the chain: a-b+c gives a node with a, then a link of kind 1 with b
				// and c. All that follows the '+' is built as one expression, with a chain of its
				// own if it holds another '-'.
				if (text[op] == '+') {
					link->nodeKind = 1;
					if (!(link->operandB = sub(op + 1, end))) {
						FreeOpNode(node);
						return nullptr;
					}
					break;
				}
				from = op + 1;
			}
			return node;
		}
		// The sum is looked for before the products, so that products bind tighter: 2+3*4 splits
		// into 2 and 3*4.
		int at = FindTopOperator(text, start, end, "+", false);
		uint8_t kind = 1;
		if (at < 0) {
			at = FindTopOperator(text, start, end, "#/*", false);
			if (at >= 0) kind = text[at] == '#' ? 5 : text[at] == '/' ? 4 : 3;
		}
		if (at >= 0) {
			node->nodeKind = kind;
			node->operandA = sub(start, at);
			// The right side is built only when the left one succeeded, so a single bad operand is
			// logged and not both.
			node->operandB = node->operandA ? sub(at + 1, end) : nullptr;
			if (!node->operandA || !node->operandB) {
				FreeOpNode(node);
				return nullptr;
			}
			return node;
		}
		// only the vector operators stand at the top: those trees belong to the generic builder
		const bool colon = FindTopOperator(text, start, end, ":", false) >= 0;
		const char first = text[start];
		// Kind 0 is a result and not a failure: the caller gets a node and must test its kind. A
		// text with a ':' at depth 0, or one that begins with a call or function letter, goes on
		// to the leaves although its mask has operator bits.
		if (!colon && !std::strchr("FHXQRSUWYZqrswz", first)) {
			node->nodeKind = 0;
			return node;
		}
	}

	// [SECTION] Leaves
	const char first = text[start];
	switch (first) {
		case 'C': {
			const int p = (unsigned char)text[start + 1] - 128;
			if (length < 2 || p < 0 || p >= HostClassCount(this)) return Fail(node, text);
			node->nodeKind = translationClass[p].type == 1 ? 10 : 19;
			node->varIndex = p;
			return node;
		}
		case 'V':
		case 'G':
		case 'P':
		case 'T': {
			CodedRef r;
			if (!ParseCodedRef(text, start, end, &r)) return Fail(node, text);
			node->varIndex = r.position;
			if (r.indexOpen >= 0) {
				// The range includes both parentheses, which the recursive call strips; with the
				// group at offsets 3 to 5 its length is 3.
				node->subscript = NodeRecursEvalueSymbolicExpression(text, r.indexOpen, r.indexClose - r.indexOpen + 1);
				if (!node->subscript) {
					FreeOpNode(node);
					return nullptr;
				}
			}
			if (first == 'T') {
				if (r.position >= HostVariableCount(this)) return Fail(node, text);
				const int type = translationVars[r.position].type;
				// Host variables have two kinds with an index and two without. A type other than
				// the int one takes the float kind of its pair.
				node->nodeKind = indexed ? (type == VAR_INT_ARRAY ? 22 : 40) : (type == VAR_INT ? 8 : 17);
				return node;
			}
			const Variable* v = RefVariable(this, r);
			if (!v) return Fail(node, text);
			if (r.field >= 0) {
				node->fieldRef = r.field;
				if (r.fieldIndexStart >= 0) {
					node->fieldSubscript =
					    NodeRecursEvalueSymbolicExpression(text, r.fieldIndexStart, end - r.fieldIndexStart);
					if (!node->fieldSubscript) {
						FreeOpNode(node);
						return nullptr;
					}
				}
			}
			const int column = first == 'V' ? 0 : first == 'G' ? 1 : 2;
			const bool hasIndex = r.indexOpen >= 0;
			// Rows are variable kinds, columns are local, global and parameter; an int global
			// gives row 1, column 1, kind 7. Rows of 255 have no plain node.
			static const uint8_t plain[7][3] = {
			    {255, 255, 255}, {6, 7, 9}, {15, 16, 18}, {25, 26, 28}, {20, 21, 23}, {255, 255, 255}, {38, 39, 41},
			};
			const int kind = v->varType;
			if (kind == VAR_STRUCT) {
				const UDStructure* s = StructureOf(this, v);
				const int fk = s && r.field >= 0 && r.field < s->fieldCount ? s->fieldKinds[r.field] : 0;
				const int row = fk == VAR_INT           ? 0
				                : fk == VAR_FLOAT       ? 1
				                : fk == VAR_INT_ARRAY   ? 2
				                : fk == VAR_FLOAT_ARRAY ? 3
				                                        : -1;
				static const uint8_t base[3] = {48, 44, 52};
				// The four field kinds follow each other from a base per column: an int array
				// field of a global is 44 + 2 = 46. A whole structure, or a field of another type,
				// keeps the kind the node was created with and is still returned.
				if (r.field >= 0 && row >= 0) node->nodeKind = (uint8_t)(base[column] + row);
			} else if (kind >= 1 && kind <= 6) {
				const bool wantsIndex = kind >= VAR_STRING;
				// Strings and arrays need an index, and plain numbers must not have one. On a
				// mismatch the node is returned without a kind rather than refused.
				if (wantsIndex == hasIndex) node->nodeKind = plain[kind][column];
			}
			return node;
		}
		case 'F': {
			if (length < 4 || (unsigned char)text[start + 1] < 128 || (unsigned char)text[start + 2] < 128 ||
			    text[start + 3] != '(')
				return Fail(node, text);
			// The function number is two digits in base 127, each stored from 128 up: bytes 129
			// and 133 give 1 * 127 + 5 = 132.
			const int number = ((unsigned char)text[start + 1] - 128) * 127 + ((unsigned char)text[start + 2] - 128);
			Fonction* callee = FonctionAt(number);
			if (!callee) return Fail(node, text);
			const int close = end - 1; // the range's last byte
			const std::string args(text + start + 4, (size_t)(close > start + 4 ? close - start - 4 : 0));
			node->nodeKind = callee == this && recursive ? 56 : 11;
			node->varIndex = number;
			node->nodeText = ScriptStrDup(args.c_str());
			// The arguments of a variadic callee are not compiled here; only their text is kept in
			// nodeText.
			if (!callee->variadic && !args.empty()) {
				bool failed = false;
				node->subscript = CompileNodeParamsFonctions(this, callee, args.c_str(), &failed);
				// The flag is needed because a null chain can also mean that there were no
				// arguments.
				if (failed) {
					FreeOpNode(node);
					return nullptr;
				}
			}
			return node;
		}
		case 'X': {
			if (length < 2 || (unsigned char)text[start + 1] < 128) return Fail(node, text);
			node->nodeKind = 57;
			node->varIndex = (unsigned char)text[start + 1] - 128;
			const char* open = (const char*)std::memchr(text + start, '(', (size_t)length);
			// The arguments stay as text, with their parentheses.
			node->nodeText = ScriptStrDup(open ? std::string(open, (size_t)(text + end - open)).c_str() : "");
			return node;
		}
		case 'H':
			node->nodeKind = 14;
			node->nodeText = ScriptStrDup(std::string(text + start, (size_t)length).c_str());
			return node;
		case 'Q':
		case 'R':
		case 'S':
		case 'U':
		case 'W':
		case 'Y':
		case 'Z':
		case 'q':
		case 'r':
		case 's':
		case 'w':
		case 'z':
			node->nodeKind = 14;
			// The letter becomes the node's text and the rest of the range its operand, so
			// "S(a+b)" gives "S" with the tree of a+b in subscript.
			node->nodeText = ScriptStrDup(std::string(1, first).c_str());
			if (!(node->subscript = NodeRecursEvalueSymbolicExpression(text, start + 1, length - 1))) {
				FreeOpNode(node);
				return nullptr;
			}
			return node;
		default:
			if (!numberscan(text, start, length) || !ReadConstant(node, text, start, length)) return Fail(node, text);
			return node;
	}
}

// [SECTION] Argument nodes

namespace {

// the callee's slots hold 16 arguments
bool CountFits(const Fonction* callee, size_t count) {
	// This has to pass before an argument number is used as an index into the callee's params.
	if (count <= SCRIPT_MAX_PARAMETERS) return true;
	AddDebug2("invalid call of function, invalid number of parameters...", callee->name ? callee->name : "");
	return false;
}

std::string StructName(const Fonction* f, int index) {
	if (!f->structDefs || !f->structCount || index < 0 || index >= *f->structCount || !f->structDefs[index].name)
		return "";
	return f->structDefs[index].name;
}

void ReportDetail(const char* message, const std::string& detail) {
	AddDebug(message, detail.c_str());
}

bool TwoByteRef(const std::string& a, const char* letters) {
	// With the size fixed at 2, references that carry an index or a field do not match.
	return a.size() == 2 && std::strchr(letters, a[0]) && (unsigned char)a[1] >= 128;
}

OpNode* NewArgumentNode() {
	OpNode* n = new OpNode();
	n->nodeKind = 255;
	return n;
}

// the optimised tree of one value argument; null (with failed set) after an error
OpNode* ValueTree(Fonction* caller, const std::string& a, bool* failed) {
	OpNode* tree = caller->NodeRecursEvalueSymbolicExpression(a.c_str(), 0, (int)a.size());
	if (!tree) {
		*failed = true;
		return nullptr;
	}
	caller->OptimiseNodeRecursEvalueSymbolicExpression(0, tree);
	return tree;
}

} // namespace

OpNode* CompileNodeParamsFonctions(Fonction* caller, Fonction* callee, const char* list, bool* failed) {
	bool localFailed = false;
	// Lets the code below write the flag without testing for null. The flag is set but not cleared
	// here, so the caller has to start it at false.
	if (!failed) failed = &localFailed;
	const std::vector<std::string> args = SplitArguments(list, true);
	if (args.empty() || !callee) return nullptr;
	if (!CountFits(callee, args.size())) {
		*failed = true;
		return nullptr;
	}
	OpNode *head = nullptr, *last = nullptr;
	for (size_t k = 0; k < args.size(); k++) {
		const std::string& a = args[k];
		OpNode* n = NewArgumentNode();
		if (last)
			last->subscript = n;
		else
			head = n;
		last = n;
		const Variable& slot = callee->params[k];
		// An argument beyond the callee's declared count gets kind 0 and so an empty node, without
		// a report.
		const int kind = (int)k < callee->paramCount ? slot.varType : 0;
		if (kind == VAR_INT || kind == VAR_FLOAT) {
			CodedRef r;
			const Variable* v =
			    TwoByteRef(a, "GVP") && ParseCodedRef(a.c_str(), 0, 2, &r) ? RefVariableOf(caller, r) : nullptr;
			// A whole structure given for a number is reported, but failed is not set: the chain
			// is still returned, and this node has no value tree.
			if (v && v->varType == VAR_STRUCT) {
				ReportDetail("Parameter do not match", std::string(v->name ? v->name : "") + " must be a value not a " +
				                                           StructName(caller, v->structIndex));
				continue;
			}
			n->operandB = ValueTree(caller, a, failed);
		} else if (kind == VAR_STRING) {
			callee->hasStringArgs = 1;
			if (!a.empty() && std::strchr("GPTV", a[0]) && a.size() >= 2) {
				n->nodeText = ScriptStrDup(a.c_str());
				// The two bases are those of ParseCodedRef. A literal gets -666 instead, which no
				// table position can be, so varIndex tells the two apart.
				n->varIndex = a[0] == 'T' ? (unsigned char)a[1] - 1 : (unsigned char)a[1] - 128;
			} else if (const char* inside = rs_str_apostrophes_return_str(a.c_str())) {
				n->nodeText = ScriptStrDup(inside);
				n->varIndex = -666;
			} else {
				ReportDetail("Parameter error", "Needs a string or $name$ pointer.");
			}
		} else if (kind == VAR_STRUCT) {
			n->nodeText = ScriptStrDup(a.c_str());
			const std::string expected = StructName(callee, slot.structIndex);
			if (FindTopOperator(a.c_str(), 0, (int)a.size(), "+-*/#^|", false) >= 0) {
				ReportDetail("Parameter invalid", "a " + expected + " can not be volatile");
			} else if (a.size() == 2) {
				CodedRef r;
				// The result can be ignored: after a failure position is -1, which both the host
				// name lookup and RefVariableOf refuse.
				ParseCodedRef(a.c_str(), 0, 2, &r);
				if (a[0] == 'T') {
					const int count = HostVariableCount(caller);
					const char* name =
					    r.position >= 0 && r.position < count ? caller->translationVars[r.position].name : "";
					ReportDetail("Parameter do not match",
					             std::string(name ? name : "") + " is a constant, you must set a -" + expected + "-");
				} else if (const Variable* v = std::strchr("GVP", a[0]) ? RefVariableOf(caller, r) : nullptr) {
					const std::string name = v->name ? v->name : "";
					if (v->varType == VAR_STRUCT) {
						if (v->structIndex != slot.structIndex)
							ReportDetail("Parameter do not match", name + " must be a -" + expected + "- not a " +
							                                           StructName(caller, v->structIndex));
					} else if (v->varType == VAR_INT) {
						ReportDetail("Parameter do not match", name + " must be a -" + expected + "- not an int");
					} else if (v->varType == VAR_FLOAT) {
						ReportDetail("Parameter do not match", name + " must be a -" + expected + "- not a float");
					} else {
						ReportDetail("Parameter do not match", "");
					}
				}
			}
		}
	}
	// The chain is freed only after the loop, so that errors in later arguments are logged too.
	if (*failed) {
		FreeOpNode(head);
		return nullptr;
	}
	return head;
}

OpNode* CompileNodeParamsFonctionsArgs(Fonction* caller, Fonction* callee, const char* list, bool* failed) {
	bool localFailed = false;
	if (!failed) failed = &localFailed;
	const std::vector<std::string> args = SplitArguments(list, true);
	if (args.empty() || !callee) return nullptr;
	if (!CountFits(callee, args.size())) {
		*failed = true;
		return nullptr;
	}
	OpNode *head = nullptr, *last = nullptr;
	for (size_t k = 0; k < args.size(); k++) {
		const std::string& a = args[k];
		OpNode* n = NewArgumentNode();
		if (last)
			last->subscript = n;
		else
			head = n;
		last = n;
		// The slot is written, not compared: the callee keeps the kinds of the latest call
		// compiled, and another call with other arguments changes them.
		Variable& slot = callee->params[k];
		CodedRef r;
		const Variable* v =
		    TwoByteRef(a, "GVP") && ParseCodedRef(a.c_str(), 0, 2, &r) ? RefVariableOf(caller, r) : nullptr;
		if (!a.empty() && a[0] == '"') {
			slot.varType = VAR_STRING;
			callee->hasStringArgs = 1;
			const char* inside = rs_str_apostrophes_return_str(a.c_str());
			n->nodeText = ScriptStrDup(inside ? inside : "");
			n->varIndex = -666;
		} else if (v && v->varType == VAR_STRING) {
			slot.varType = VAR_STRING;
			callee->hasStringArgs = 1;
			n->nodeText = ScriptStrDup(a.c_str());
			n->varIndex = r.position;
		} else if (TypeStructureParam(caller, a.c_str())) {
			slot.varType = VAR_STRUCT;
			n->nodeText = ScriptStrDup(a.c_str());
		} else {
			// Whatever is neither a string nor a structure is passed as a float, int expressions
			// included.
			slot.varType = VAR_FLOAT;
			n->operandB = ValueTree(caller, a, failed);
		}
	}
	if (*failed) {
		FreeOpNode(head);
		return nullptr;
	}
	return head;
}

// [SECTION] Kind tests of arguments

const Variable* RefVariableOf(const Fonction* f, const CodedRef& r) {
	return RefVariable(f, r);
}

bool TypeStructureParam(const Fonction* f, const char* code) {
	CodedRef r;
	const int n = (int)std::strlen(code);
	// strchr also finds the terminator, so an empty code passes the letter test and is stopped by
	// ParseCodedRef's length test.
	if (!std::strchr("VPG", code[0]) || !ParseCodedRef(code, 0, n, &r) || r.end != n) return false;
	const Variable* v = RefVariable(f, r);
	if (!v || v->varType != VAR_STRUCT) return false;
	if (r.field < 0) return true;
	const UDStructure* s = StructureOf(f, v);
	if (!s || r.field >= s->fieldCount) return false;
	return s->fieldKinds[r.field] >= 128 && s->fieldKinds[r.field] <= 130;
}

bool TypeCharParam(const Fonction* f, const char* code) {
	if (code[0] == '"') return true;
	CodedRef r;
	// The exact length keeps out an indexed string reference, which names one character and not
	// the string.
	if (std::strlen(code) != 2 || !std::strchr("VPG", code[0]) || !ParseCodedRef(code, 0, 2, &r)) return false;
	const Variable* v = RefVariable(f, r);
	return v && v->varType == VAR_STRING;
}
