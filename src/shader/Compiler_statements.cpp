// The statement compiler: a code section split into statements, the names its assignments
// declare, the flow-control statements (loops, conditional blocks, break, continue, discard,
// phase) and the assignments with the move of their value into the destination per dialect.
// Globals: resets nstrings before every statement; uses str_parse's buffer. Threads: main thread only.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Strings.h"
#include "shader/CodeList.h"
#include "shader/CompilerTables.h"
#include "shader/VertexProgram.h"

namespace {

// Copies as much of the text as the field holds.
template <size_t N> void keep_text(char (&to)[N], const char* from) {
	// The count stops at N-1, leaving the last byte for the terminator, so longer text is cut and
	// the field always ends in 0.
	size_t n = strnlen(from, N - 1);
	memcpy(to, from, n);
	to[n] = 0;
}

bool starts(const char* s, const char* p) {
	return strncmp(s, p, strlen(p)) == 0;
}

// The text between the statement's first "(" and the ")" that closes it; empty without either.
std::string condition_of(const char* statement) {
	// Depth counting keeps inner parentheses: "if((a+b)>c)break" gives "(a+b)>c", since the first
	// ")" only brings the depth from 2 back to 1.
	const char* open = strchr(statement, '(');
	if (!open) return "";
	int depth = 0;
	for (const char* p = open; *p; p++) {
		if (*p == '(') depth++;
		if (*p == ')' && --depth == 0) return std::string(open + 1, size_t(p - open - 1));
	}
	return "";
}

std::string without_blanks(const char* s) {
	std::string out;
	for (; *s; s++)
		if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') out += *s;
	return out;
}

enum Row { ROW_BREAK = 1, ROW_CONTINUE, ROW_DISCARD, ROW_ENDIF, ROW_ELSE, ROW_IF_BLOCK, ROW_IF_JUMP, ROW_ENDREP,
           ROW_REP, ROW_ENDWHILE, ROW_WHILE, ROW_ASSIGN, ROW_OTHER };

} // namespace

// The first test that holds decides, so the order carries meaning: "#if(" stands before "if(",
// "endrep" before "rep" and "endwhile" before "while", because each longer word contains the
// shorter one. The "=" test comes after the keywords, so a loop condition with ">=" is not taken
// for an assignment.
static int statement_row(const CVertexProgram& vp, const char* s) {
	if (str_match(s, "break") && vp.model3) return ROW_BREAK;
	if (str_match(s, "continue") && vp.model3) return ROW_CONTINUE;
	if (str_match(s, "discard") && vp.model3) return ROW_DISCARD;
	// An "#endif" with no block open does not get this row; it falls through to ROW_OTHER and
	// becomes a syntax error, which also keeps ifDepth from going below 0.
	if (str_match(s, "#endif") && vp.ifDepth > 0) return ROW_ENDIF;
	if (str_match(s, "#else")) return ROW_ELSE;
	if (str_match(s, "#if(")) return ROW_IF_BLOCK;
	if (str_match(s, "if(")) return ROW_IF_JUMP;
	if (str_match(s, "endrep")) return ROW_ENDREP;
	if (str_match(s, "rep")) return ROW_REP;
	if (str_match(s, "endwhile")) return ROW_ENDWHILE;
	if (str_match(s, "while")) return ROW_WHILE;
	if (strchr(s, '=')) return ROW_ASSIGN;
	return ROW_OTHER;
}

// Two passes over the same text. The first hands the assignment targets to var so that they are
// declared, the second generates the code, so the second already knows names whose assignment
// comes further down.
void CVertexProgram::compile_script(const char* text, CList<Code>* list) {
	loopDepth = 0;
	ifDepth = 0;
	keepTemporaries = 0;
	currentList = list;
	if (!text) return;
	char statement[STR_MAX_TOKEN + 1];
	int pos = 0;
	while (char* token = str_parse(text, &pos)) {
		snprintf(statement, sizeof statement, "%s", token);
		// Texts taken from the pool for one statement are given up here, so no pointer into it may
		// be kept from one statement to the next.
		nstrings = 0;
		compile_init_variables(statement, list);
	}
	// The second pass cannot know that a statement is the last until str_parse returns null, so GL
	// pixel programs are compiled one statement behind. With A, B, C: A is compiled when B is
	// read, B when C is read, and C after the loop with last = 1.
	bool deferred = api == 1 && inPixelProgram;
	char pending[STR_MAX_TOKEN + 1];
	bool have_pending = false;
	pos = 0;
	while (char* token = str_parse(text, &pos)) {
		snprintf(statement, sizeof statement, "%s", token);
		if (deferred) {
			if (have_pending) {
				if (!syntaxError && !modifierError && !undefinedName)
					keep_text(errorStatement, pending);
				nstrings = 0;
				compile_code(pending, list, 0);
			}
			snprintf(pending, sizeof pending, "%s", statement);
			have_pending = true;
			continue;
		}
		// Updated only while none of the three flags is set, so the text stays at the statement
		// that raised the first of them instead of moving on with the pass.
		if (!syntaxError && !modifierError && !undefinedName)
			keep_text(errorStatement, statement);
		nstrings = 0;
		compile_code(statement, list, 0);
	}
	if (have_pending) {
		if (!syntaxError && !modifierError && !undefinedName)
			keep_text(errorStatement, pending);
		nstrings = 0;
		compile_code(pending, list, 1);
	}
	nstrings = 0;
}

void CVertexProgram::compile_init_variables(const char* statement, CList<Code>*) {
	if (starts(statement, "#if") || starts(statement, "#else") || starts(statement, "#endif")) return;
	if (statement_row(*this, statement) != ROW_ASSIGN) return;
	std::string work = without_blanks(statement);
	size_t eq = work.find('=');
	if (eq == std::string::npos) return;
	std::string left = work.substr(0, eq), right = work.substr(eq + 1);
	// Matrix names are not declared here; compile_code enters them in matrixNames itself. The test
	// is on the bare letters, so it skips every right side that contains "mat" anywhere.
	if (right.find("mat") != std::string::npos) return;
	// The split is at the first "=", so "r0+=v1" leaves "r0+" on the left; the sign has to go
	// before the name is declared.
	if (!left.empty() && (left.back() == '+' || left.back() == '-')) left.pop_back();
	if (left.empty()) return;
	// Must be set before var is called: compile_code compares the statement text of a record with
	// this field to tell a name that the statement itself introduced from an older one.
	keep_text(errorAssignment, statement);
	var(left.c_str(), 1);
}

// Checks that a destination names each component at most once, in any order. A destination without
// a dot passes, and any character outside the two letter sets fails.
bool CVertexProgram::CorrectModifiers(const char* destination) {
	const char* dot = strchr(destination, '.');
	if (!dot) return true;
	int seen[4] = {};
	for (const char* p = dot + 1; *p; p++) {
		const char* at = strchr("xyzwrgba", *p);
		if (!at) return false;
		// Both spellings share an index, so ".xr" is a duplicate: x is 0 and r is 4 % 4 = 0.
		int component = int(at - "xyzwrgba") % 4;
		if (seen[component]++) return false;
	}
	return true;
}

// Cuts the condition at operator characters, sends each piece between them through var and copies
// the operators unchanged: "a>0&&b<1" translates a, 0, b and 1. The result lies in conditionText
// and lasts until the next call.
char* CVertexProgram::result_parse_condition(const char* condition) {
	std::string out;
	std::string operand;
	auto flush = [&]() {
		// Two operator characters in a row, as in "&&" or ">=", leave nothing between them, and
		// var must not be asked for an empty name.
		if (operand.empty()) return;
		out += var(operand.c_str(), 0);
		operand.clear();
	};
	for (const char* p = condition; *p; p++) {
		if (strchr("&|()<=>", *p)) {
			flush();
			out += *p;
		} else {
			operand += *p;
		}
	}
	flush();
	// The comparison is >= because the terminator needs a byte too; a text that does not fit is
	// reported and an empty string returned, never a cut condition.
	if (out.size() >= sizeof conditionText) {
		fail_capacity(condition);
		conditionText[0] = 0;
		return conditionText;
	}
	memcpy(conditionText, out.c_str(), out.size() + 1);
	return conditionText;
}

// The comparison form: "L op R" with both operands translated, into out; false when the
// condition holds no comparison this form knows.
static bool comparison_form(CVertexProgram* vp, const std::string& condition, std::string* left_text,
                            std::string* op_text, std::string* right_text) {
	// Only <, >, <= and >= are known, so "a==b" returns false. For "a>=b", at is 1, the "=" moves
	// after to 3, and the operands are "a" and "b".
	size_t at = condition.find('>');
	if (at == std::string::npos) at = condition.find('<');
	if (at == std::string::npos || at == 0) return false;
	std::string op(1, condition[at]);
	size_t after = at + 1;
	if (after < condition.size() && condition[after] == '=') {
		op += '=';
		after++;
	}
	std::string left = condition.substr(0, at), right = condition.substr(after);
	// Tested before either operand goes through var, so a refused condition leaves no lookups
	// behind.
	if (right.empty()) return false;
	*left_text = vp->var(left.c_str(), 0);
	*right_text = vp->var(right.c_str(), 0);
	*op_text = op;
	return true;
}

// The high-level dialects do not assign a value of one width to a destination of another as the
// assembly ones do: a one-component value is spread, a wider one gives its first components, and a
// narrower vector, which would leave components unwritten, fails the statement.
void CVertexProgram::move_to_width(const char* destination, const char* value, CList<Code>* list) {
	// Only a component selection counts: "i.t0" or "o.Out" name fields of whole vectors.
	auto width = [&](const char* text, int* dot) {
		*dot = str_last_char(text, '.');
		if (numb(text) || is_scalar_name(text)) return 1;
		if (*dot < 0) return 4;
		size_t n = strlen(text + *dot + 1);
		// A suffix that is no selection of one to four component letters is a field name, and the
		// whole text then counts as four wide.
		if (n < 1 || n > 4 || strspn(text + *dot + 1, "xyzwrgba") != n) return 4;
		return int(n);
	};
	int dot = -1, value_dot = -1;
	int to = width(destination, &dot);
	int from = width(value, &value_dot);
	if (from == to || numb(destination)) {
		put_line(list, "%s = %s", destination, value);
		return;
	}
	// HLSL spreads a scalar over a vector by itself; GLSL and Metal need the constructor of the
	// destination's width.
	if (from == 1) {
		if (api == 1)
			put_line(list, "%s = vec%d( %s )", destination, to, value);
		else if (metal == 1)
			put_line(list, "%s = float%d( %s )", destination, to, value);
		else
			put_line(list, "%s = %s", destination, value);
		return;
	}
	// No line is written in this case; modifierError alone reports it.
	if (from < to) {
		modifierError = 1;
		return;
	}
	static const char* const FIRST[] = {"", "x", "xy", "xyz"};
	// Here from is larger than to, so to is 1 to 3. With to = 2, "r0.xyz" is cut after its second
	// letter to "r0.xy", while "r1" and "i.t0" get ".xy" appended.
	std::string narrowed = value_dot >= 0 && from < 4 ? std::string(value, size_t(value_dot + 1 + to))
	                                                  : std::string(value) + "." + FIRST[to];
	// A full selection such as "r0.wzyx" also has width 4 but must be cut like the shorter ones:
	// for to = 2 it gives "r0.wz".
	if (value_dot >= 0 && from == 4 && strspn(value + value_dot + 1, "xyzwrgba") == 4)
		narrowed = std::string(value, size_t(value_dot + 1 + to));
	put_line(list, "%s = %s", destination, narrowed.c_str());
}

// Component selections the high-level dialects cannot take: a selection of a number ("0.5.x"), of
// a scalar variable ("s.xyz"; HLSL takes only .x of one), or a second selection past the width of
// the first ("r0.y.xyz"). A built-in form that produced one does not serve the operand or
// destination shapes it was given.
bool CVertexProgram::selections_fit(const char* line) {
	// Walks the words of the line and follows the width through each chain of selections. In
	// "r0.y.xyz" the register is 4 wide and ".y" makes it 1, so the second letter of ".xyz", index
	// 1, no longer fits.
	const char* p = line;
	auto word = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; };
	auto swizzle = [](const std::string& part) {
		return !part.empty() && part.size() <= 4 && strspn(part.c_str(), "xyzwrgba") == part.size();
	};
	while (*p) {
		if (!word(*p)) {
			p++;
			continue;
		}
		const char* start = p;
		while (word(*p)) p++;
		std::string token(start, size_t(p - start));
		if (token.find('.') == std::string::npos) continue;
		std::vector<std::string> parts;
		size_t at = 0;
		while (true) {
			size_t dot = token.find('.', at);
			parts.push_back(token.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
			if (dot == std::string::npos) break;
			at = dot + 1;
		}
		if (isdigit(static_cast<unsigned char>(token[0]))) {
			// "0.5" and "1.0f" are numbers; anything after them is a selection of a number
			if (parts.size() > 2 || (parts.size() == 2 && swizzle(parts[1]))) return false;
			continue;
		}
		if (start > line && (start[-1] == '.')) continue;
		size_t width = is_scalar_name(parts[0].c_str()) ? 1 : 4;
		// GLSL has no selection on a scalar, so even ".x" fails there; under HLSL the width of 1
		// lets ".x" through and stops the rest.
		if (width == 1 && api == 1 && parts.size() > 1) return false;
		for (size_t k = 1; k < parts.size(); k++) {
			if (!swizzle(parts[k])) {
				width = 4; // a structure field: a whole vector
				continue;
			}
			for (char c : parts[k]) {
				const char* in = strchr("xyzwrgba", c);
				size_t index = size_t(in - "xyzwrgba") % 4;
				if (index >= width) return false;
			}
			width = parts[k].size();
		}
	}
	return true;
}

void CVertexProgram::compile_code(const char* statement, CList<Code>* list, int last) {
	int row = statement_row(*this, statement);
	// Remembers the end of the list, so that the check at the bottom looks only at lines this
	// statement added.
	CElement<Code>* before = list ? list->Last : nullptr;
	bool assembly_d3d = api == 0 && !model3 && !model2;
	bool loop_prefix = api == 0 && metal == 0;
	switch (row) {
	case ROW_BREAK: AddInst(list, "break"); break;
	case ROW_CONTINUE: AddInst(list, "continue"); break;
	case ROW_DISCARD: AddInst(list, discardText); break;
	case ROW_ENDIF:
		AddInst00(list, "}");
		ifDepth--;
		break;
	case ROW_ELSE:
		// One block closes and another opens, so ifDepth stays as it is.
		AddInst00(list, "}");
		AddInst00(list, "else");
		AddInst00(list, "{");
		break;
	case ROW_IF_BLOCK:
	case ROW_IF_JUMP: {
		std::string condition = condition_of(statement);
		snprintf(str_sname, sizeof str_sname, "%s", condition.c_str());
		// Both flags apply only while the operands of the condition are translated; every branch
		// below runs on to the lines that clear them.
		checkDefined = 1;
		scalarTarget = 1;
		if (row == ROW_IF_BLOCK && model3) {
			put_line2(list, "if (%s)", result_parse_condition(condition.c_str()));
			AddInst00(list, "{");
			ifDepth++;
		} else {
			std::string l, op, r;
			if (!comparison_form(this, condition, &l, &op, &r)) {
				// No block is opened and ifDepth is not raised, so the "#endif" belonging to an
				// outermost failed condition is then counted as a syntax error.
				conditionError = 1;
			} else if (row == ROW_IF_BLOCK) {
				put_line2(list, "if (%s%s%s)", l.c_str(), op.c_str(), r.c_str());
				AddInst00(list, "{");
				ifDepth++;
			} else if (str_match(statement, "break")) {
				put_line(list, "if (%s%s%s) break", l.c_str(), op.c_str(), r.c_str());
			} else if (str_match(statement, "continue")) {
				put_line(list, "if (%s%s%s) continue", l.c_str(), op.c_str(), r.c_str());
			} else if (str_match(statement, "discard")) {
				put_line(list, "if (%s%s%s) %s", l.c_str(), op.c_str(), r.c_str(), discardText);
			}
		}
		checkDefined = 0;
		scalarTarget = 0;
		break;
	}
	case ROW_ENDREP:
	case ROW_ENDWHILE: {
		unsigned char keep = terminateLines;
		terminateLines = 0;
		AddInst(list, "}");
		terminateLines = keep;
		// An end without its loop takes loopDepth below 0, which the rep row tests before it picks
		// a counter name.
		loopDepth--;
		openLoops--;
		break;
	}
	case ROW_REP:
	case ROW_WHILE: {
		keep_text(loopStatement, statement);
		openLoops++;
		std::string condition = condition_of(statement);
		unsigned char keep = terminateLines;
		// A terminator after the head of a for or while would become the whole loop body, so
		// terminateLines is 0 for the head and brace, then restored.
		terminateLines = 0;
		if (row == ROW_REP) {
			// Counters are named a0, b1, c2, d3: four nested loops at most, each with a count.
			if (loopDepth < 0 || loopDepth > 3 || condition.empty() || !str_int(condition.c_str()) ||
			    condition.size() > 9) {
				loopError = 1;
			} else {
				// The depth gives both letter and digit: "rep(5)" inside one other loop writes
				// "for (int b1=0;b1<5;b1++)". The limit of nine characters keeps the count at
				// 999999999 or less, which fits a 32-bit int.
				char c = "abcd"[loopDepth];
				int d = loopDepth, n = atoi(condition.c_str());
				put_line(list, loop_prefix ? "[loop] for (int %c%d=0;%c%d<%d;%c%d++)" : "for (int %c%d=0;%c%d<%d;%c%d++)", c, d,
				     c, d, n, c, d);
				AddInst(list, "{");
			}
		} else {
			std::string head;
			if (model3) {
				head = result_parse_condition(condition.c_str());
			} else {
				std::string l, op, r;
				if (comparison_form(this, condition, &l, &op, &r))
					head = l + op + r;
				else
					conditionError = 1;
			}
			// Written even after a failed comparison, with an empty head, so that the brace from
			// the matching endwhile still has a partner.
			put_line(list, loop_prefix ? "[loop] while (%s)" : "while (%s)", head.c_str());
			AddInst(list, "{");
		}
		terminateLines = keep;
		// Raised after a loopError too, since the matching endrep lowers it regardless.
		loopDepth++;
		break;
	}
	case ROW_ASSIGN: {
		keep_text(errorAssignment, statement);
		std::string work = without_blanks(statement);
		size_t eq = work.find('=');
		// Dtext owns the characters D points to, so it must stay unchanged for the rest of the
		// case.
		std::string Dtext = work.substr(0, eq), S = work.substr(eq + 1);
		const char* D = Dtext.c_str();
		auto reset_mark = [&]() { temporaryMark = keepTemporaries ? savedTemporaryMark : namedRegisterCount; };

		if (S.find("mat") != std::string::npos && std::count(S.begin(), S.end(), '(') == 1 &&
		    std::count(S.begin(), S.end(), ')') == 1 && S.find("_mat") == std::string::npos) {
			destinationComponents = 4;
			if (model2) {
				add_name_once(matrixNames, matrix_var_count, D);
				checkDefined = 1;
				compile(S.c_str(), scratch_copy(D), list);
				checkDefined = 0;
				// Comes after the compile, so the right side is translated under checkDefined
				// before D is recorded as assigned.
				assign_name(D);
			}
			break;
		}
		// A number into a new name makes a scalar variable; into a vector variable it fills the vector,
		// which a new scalar of the same name would only hide.
		// (a record this statement made itself does not count: the name is new)
		auto known = [&](CList<Translation>& table) {
			for (CElement<Translation>* node = list_first(table); node; node = list_next(node)) {
				const Translation* t = list_value(node);
				if (!strcmp(t->name, D) && strcmp(t->statement, errorAssignment) != 0) return true;
			}
			return false;
		};
		const bool vector_variable = !is_scalar_name(D) && (known(symbols) || (keepTemporaries && known(macroSymbols)));
		if ((S.find("float") != std::string::npos || floating(S.c_str())) && str_last_char(D, '.') < 0 &&
		    !vector_variable) {
			destinationComponents = 1;
			if (!model2) break;
			// Only the first assignment declares the variable; later ones find D in scalarNames
			// and write the value alone.
			if (!is_scalar_name(D)) {
				put_line(list, api == 1 ? "float %s" : "float %s;", D);
				add_name_once(scalarNames, float_var_count, D);
				newScalar = 1;
			} else {
				newScalar = 0;
			}
			reset_mark();
			checkDefined = 1;
			scalarTarget = 1;
			char* target = scratch_copy(D);
			char* T = compile(S.c_str(), target, list);
			scalarTarget = newScalar = checkDefined = 0;
			if (!keepTemporaries) close_temp_register();
			// compile returns the place where the value ended up; when that is D itself, the value
			// is already there and a move would be redundant.
			if (strcmp(T, D)) put_line(list, "%s = %s", D, T);
			assign_name(D);
			break;
		}

		// Set when the right side uses D, whose old value an early write would destroy, or when D
		// is a write-only register, which cannot be read back.
		destinationRead = str_cmp_match(S.c_str(), D) ? 1 : (register_writeonly(D) ? 1 : 0);
		pixelOutputTarget = (!strcmp(D, "Out") || starts(D, "Depth")) ? 1 : 0;
		if (!numb(D) && is_scalar_name(D)) scalarTarget = 1;
		if (strchr(D, '.') && !CorrectModifiers(D)) modifierError = 1;
		char* Dp = scratch_copy(var(D, 0));
		reset_mark();
		// The final statement of an ARB pixel program delivers the colour, so its value goes to
		// result.color whatever name stands on the left.
		if (last == 1 && !model2) {
			checkDefined = 1;
			char* fixed = scratch_copy("result.color");
			char* T = compile(S.c_str(), fixed, list);
			checkDefined = 0;
			close_temp_register();
			if (strcmp(T, "result.color")) put_line(list, "%s %s,%s", inst(I_MOV), "result.color", T);
			scalarTarget = 0;
			break;
		}
		// "r0.xyz" counts 3 components; no dot, or a field name beginning with "v", counts as a
		// whole vector of 4, and a number as 0.
		int dot = str_last_char(Dp, '.');
		if (numb(Dp))
			destinationComponents = 0;
		else if (dot < 0 || Dp[dot + 1] == 'v')
			destinationComponents = 4;
		else
			destinationComponents = int(strlen(Dp + dot + 1));
		checkDefined = 1;
		char* T = compile(S.c_str(), Dp, list);
		checkDefined = 0;
		if (!keepTemporaries) close_temp_register();
		if (strcmp(T, Dp)) {
			if (api == 2)
				emulate(E_MOV, Dp, T, nullptr);
			else if ((api == 0 && model3) || (api == 1 && model2))
				move_to_width(Dp, T, list);
			else
				put_line(list, "%s %s,%s", inst(I_MOV), Dp, T);
		}
		assign_name(D);
		scalarTarget = 0;
		break;
	}
	default:
		// "phase" has no "=" and matches no keyword, so it arrives here; only the Direct3D
		// assembly dialect accepts it, and the line itself is written after the switch.
		if (!(assembly_d3d && !strcmp(statement, "phase"))) {
			syntaxError = 1;
			keep_text(errorStatement, statement);
		}
		break;
	}
	if (assembly_d3d && !strcmp(statement, "phase")) {
		AddInst(list, "phase");
		phaseSeen = 1;
	}
	// A null before means the list was empty when the statement began, so the check starts at its
	// first node.
	if (row == ROW_ASSIGN && list && ((api == 0 && model3) || (api == 1 && model2)))
		for (CElement<Code>* node = before ? before->next : list_first(*list); node; node = list_next(node))
			if (!selections_fit(list_value(node)->text)) modifierError = 1;
}
