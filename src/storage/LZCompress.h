// LZCOMPRESS: the engine's own raw-deflate coder (RFC 1951), decoder and encoder in one object.
// The decoder builds each block's two-level lookup tables straight from its code lengths; the single-
// symbol readers walk binary trees of the codes in a fixed pool of nodes, built from the code tables.
// The encoder finds LZ77 matches behind a set of the three-byte sequences seen, codes blocks of
// 1,024 tokens, and never marks a block final: the stream ends where the raw size says.
#pragma once

#include <cstdint>

// One node of a decoding tree; the nodes live in the coder's pool, never on their own.
struct _LZ_Node {
	int value = 0;				// symbol of a leaf, 0 for an inner node
	unsigned int code = 0;		// bit-reversed code as inserted
	int length = 0;				// code length in bits
	_LZ_Node* left = nullptr;	// child for a stream bit of 0
	_LZ_Node* right = nullptr;	// child for a stream bit of 1
};

// One symbol in the encoder's code-length search.
struct repetition {
	unsigned int frequency = 0;
	int length = 0;
	unsigned int symbol = 0;
	unsigned int frequency2 = 0; // the copy the search reads
};

// One entry of a code table: shared by the decoder (which fills it from a block header) and the
// encoder (which fills it from its own search).
struct LZ_Code {
	int length = 0;					// 0 = unused
	unsigned int code = 0;			// canonical code, first bit most significant
	unsigned int reversed = 0;		// the same code, first bit least significant (as it is in the stream)
	unsigned char bits[16] = {};	// the code's bits, first bit first
};

// Decoder failures, left in LZCOMPRESS::error by DEFLATE_block.
enum {
	LZ_OK = 0,
	LZ_ERROR_TRUNCATED = 1,		// the stream ended before the output limit and before a final block
	LZ_ERROR_BLOCK_TYPE = 2,	// reserved block type 3
	LZ_ERROR_HEADER = 3,		// more than 286 literal/length or 30 distance codes
	LZ_ERROR_CODES = 4,			// an oversubscribed set of code lengths
	LZ_ERROR_REPEAT = 5,		// a length repeat before any length
	LZ_ERROR_SYMBOL = 6,		// a bit pattern that is no code of the block
	LZ_ERROR_DISTANCE = 7,		// a distance reaching before the start of the output
	LZ_ERROR_POOL = 8,			// the node pool ran out (only with corrupt code lengths)
};

extern const int LENGTH_LENGTH[32];	  // base lengths of length symbols 257..285, then 259 as an end mark
extern const int LENGTH_EXTRABITS[32];
extern const int DIST_DIST[32];		  // base distances of distance symbols 0..29, then 32769 as an end mark
extern const int DIST_EXTRABITS[32];
extern const int masks_shift[32];	  // entry n = 2^n - 1
extern const int masks_pow[32];		  // entry n = 2^n
// Which build of the decoder's symbol loop runs: -1 (the default) the BMI2 one where ProcessorFeatures() has BMI2,
// 0 the plain one on every processor. Tests set it, before any decoding starts, to run on one processor the build
// another takes.
extern int LZCOMPRESS_Bmi2;

class LZCOMPRESS {
public:
	static constexpr int POOL_NODES = 32768;
	static constexpr int LIT_SYMBOLS = 286;
	static constexpr int DIST_SYMBOLS = 30;
	static constexpr int CL_SYMBOLS = 19;
	static constexpr int LIT_TABLE_BITS = 11; // first-level lookup of the literal/length tree
	static constexpr int DIST_TABLE_BITS = 9; // first-level lookup of the distance tree

	// encoder state
	unsigned char quick = 0;		 // 1 = every block with the fixed codes
	int dynamic = 0;				 // 1 when the last block was coded with dynamic codes
	unsigned int outputLength = 0;	 // bytes of the last stream made by LZ77_Huffman0
	unsigned int bestCost = 0;		 // cheapest cost found by the code-length search
	int currentCounts[500] = {};	 // entry L: symbols given length L in the assignment under test
	int bestCounts[500] = {};		 // the same for the cheapest assignment found
	repetition* symbolRecords = nullptr; // the alphabet being coded, receives the code lengths
	int maxCodeLength = 15;			 // longest code the search may give: 15, or 7 for code-length codes

	// decoder state
	_LZ_Node* pool = nullptr; // POOL_NODES nodes; allocated by the constructor, released by the destructor
	int nodeCount = 0;
	_LZ_Node* rootLitteral = nullptr;
	_LZ_Node* rootDistance = nullptr;
	unsigned int outputLimit = 0;	 // DEFLATE_block stops once the output reaches it
	int lastCodeLength = 0;			 // bits taken by the last code read, extra bits included
	int lastLength = 0;				 // last match length decoded
	int lastDistance = 0;			 // last match distance decoded
	int error = LZ_OK;				 // the failure of the last DEFLATE_block, LZ_OK if none
	bool symbolLoopBmi2 = false;	 // the last Huffman block went through the BMI2 build of the symbol loop

	// code tables: the encoder's, the code-length code of the dynamic header being read, and what the
	// tree builder reads (block decoding builds its tables from the lengths alone)
	LZ_Code litteral[288];
	LZ_Code distance[32];
	LZ_Code codeLengths[CL_SYMBOLS];

	LZCOMPRESS();
	~LZCOMPRESS();
	LZCOMPRESS(const LZCOMPRESS&) = delete;
	LZCOMPRESS& operator=(const LZCOMPRESS&) = delete;

	// ---- decoder ----
	// Decodes the raw deflate stream of srcLength bytes at src into dst from output position pos, and
	// stops at the end of a final block or when the output reaches outputLimit (dst holds outputLimit
	// bytes). Returns the output position reached; error is LZ_OK, or says why decoding stopped early.
	unsigned int DEFLATE_block(const char* src, unsigned int srcLength, char* dst, unsigned int pos);
	// The same for a zlib stream: its two header bytes are skipped, its Adler-32 is not read.
	unsigned int DEFLATE_zlibBlock(const char* src, unsigned int srcLength, char* dst, int pos);

	void ALPHABETLITTERAL_fixed();
	void ALPHABETDISTANCE_fixed();
	// Canonical codes from the lengths in the tables; return false when the lengths are oversubscribed.
	bool ALPHABETLITTERAL_();
	bool ALPHABETDISTANCE_();
	bool ALPHABETCODELENGTHS_();

	// Builds both trees from the tables; returns false when the pool runs out or two codes collide.
	bool LZ_Init_tree();
	// returns false when the pool is exhausted or the code runs into another one
	bool LZ_TreeAdd(_LZ_Node** root, int value, unsigned int code, int length);
	_LZ_Node* NewNode(); // null when the pool is exhausted
	// Walks the tree with bits (first bit least significant); returns the value where the walk stops.
	int LZ_GetValue(_LZ_Node** root, unsigned int bits);
	int LZ_GetValue_D(_LZ_Node** root, unsigned int bits);
	// One symbol at bitpos of a stream of srcLength bytes, with its extra bits; -1 when no code matches.
	int decodeLITTERAL_LENGTH(const char* src, unsigned int srcLength, unsigned long long bitpos);
	int decodeDISTANCE(const char* src, unsigned int srcLength, unsigned long long bitpos);
	int decodeCODELENGTHS(const char* src, unsigned int srcLength, unsigned long long bitpos);
	void LZ_Init(_LZ_Node** root) { *root = nullptr; }
	void LZ_Free_tree() {
		nodeCount = 0;
		rootLitteral = nullptr;
		rootDistance = nullptr;
	}
	void LZ_Init_Tab_Nodes() { nodeCount = 0; }
	void LZ_Free_Tab_Nodes() { nodeCount = 0; }

	// ---- encoder ----
	// Encodes size bytes; returns a new buffer (release with free) of at least 4 x size bytes holding
	// the stream, and leaves its length in outputLength. Null when the allocation fails or size is
	// beyond what 32-bit bit positions can address.
	unsigned char* LZ77_Huffman0(unsigned char* src, unsigned int size, int maxTries, int window);
	unsigned char* QuickLZ77_Huffman(char* src, unsigned int size);
	unsigned char* LZ77_Huffman(char* src, unsigned int size);
	// Codes count tokens from entry start as one block at bitpos of out; returns the bit position after it.
	unsigned int CodageHuffman(unsigned int* tokens, unsigned int start, unsigned int count, char* out,
							   unsigned int bitpos, unsigned int final);
	void recursCodelengths2(int symbols, int length, int codes, repetition* records);
	unsigned int CalculeGAIN(int lengths, repetition* records);
	void PrepareCodeLengths();
	void RetiensCodeLengths(unsigned int cost, int lengths);
	void StockeCodeLengths(int lengths);
	int nbrerepetitionsids(repetition* records, int index);
	int n_rdifferentzero(repetition* records, int index);
	void recursCodeLengths(int bits, repetition* records, int count, int depth, int index, int length);
	int CodeLength(unsigned int length);
	int CodeDistance(unsigned int distance);
	void ALPHABETLITTERAL_encode();
	void ALPHABETDISTANCE_encode();
	void ALPHABETCODELENGTHS_encode();
	void ALPHABETLITTERAL_encode_fixed();
	void ALPHABETDISTANCE_encode_fixed();

private:
	// First-level lookup derived from a tree: a leaf, an inner node to walk on from, or no code.
	// Four bytes, so both tables stay in the first-level cache.
	struct FastEntry {
		unsigned short value; // the symbol of a leaf, the pool index of an inner node
		unsigned char length; // bits the entry covers
		unsigned char kind;	  // FAST_LEAF, FAST_NODE or FAST_NONE
	};
	enum { FAST_NONE = 0, FAST_LEAF = 1, FAST_NODE = 2 };
	FastEntry litFast[1 << LIT_TABLE_BITS];
	FastEntry distFast[1 << DIST_TABLE_BITS];
	// The decoding tables of the block being read, built straight from the code lengths. One 32-bit entry
	// tells all a symbol needs (see LZCompress_decode.cpp); codes longer than the first level go on in
	// a second-level table. 286 long codes at most, so 286 second-level tables of 16 entries at most.
	static constexpr int LIT_SECOND = 286 * 16;
	static constexpr int DIST_SECOND = 30 * 64;
	unsigned int litTable[(1 << LIT_TABLE_BITS) + LIT_SECOND];
	unsigned int distTable[(1 << DIST_TABLE_BITS) + DIST_SECOND];
	bool tablesFixed = false; // the tables hold the fixed codes (kept from one fixed block to the next)
	bool buildDecodeTables(unsigned int* table, int tableBits, const unsigned char* lengths, int symbols, bool literals);
	short clFast[128];	   // code-length symbol of each 7-bit pattern, -1 when none
	unsigned char clFastLength[128];
	// prefix sums of the sorted frequencies during a search, 64-bit so that no sum of them wraps;
	// sized with the memo (searchSymbols + 1)
	unsigned long long* prefixCost = nullptr;

	bool assignCodes(LZ_Code* table, int symbols, int maxBits);
	void encodeCodes(LZ_Code* table, int symbols);
	void buildFast(FastEntry* table, int tableBits, _LZ_Node* root);
	void fillFast(FastEntry* table, int tableBits, _LZ_Node* node, unsigned int pattern, int depth);
	bool buildCodeLengthFast();
	int decodeFast(const FastEntry* table, int tableBits, unsigned long long bits, int* length) const;
	// One block's symbols; the same code built twice, once for processors with the BMI2 shifts, chosen at run time.
	bool decodeHuffmanBlock(const unsigned char* src, unsigned int srcLength, unsigned long long& p, unsigned char* dst,
							unsigned int& out);
	bool decodeHuffmanBlockBody(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
								unsigned char* dst, unsigned int& out);
	bool decodeHuffmanBlockPlain(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
								 unsigned char* dst, unsigned int& out);
	bool decodeHuffmanBlockBmi2(const unsigned char* src, unsigned int srcLength, unsigned long long& p,
								unsigned char* dst, unsigned int& out);
	void searchCodeLengths(repetition* records, int used, int maxLength);
	void completeCodeLengths(repetition* records, int used);

	// The code-length search's remembered nodes below length 7, kept by diagonal: the nodes (symbols
	// left a, free codes c) with the same a - c at one length share their children, so one pass along
	// the diagonal, with a running minimum, prices all of them (see cheapestBelow).
	struct SearchNode {
		unsigned long long cost; // cheapest continuation, ~0 when none
		int choice;				 // symbols given the node's length on the way to it
	};
	// How far along a diagonal the nodes are priced, and the running minimum there.
	struct SearchDiagonal {
		unsigned long long best; // the cheapest child so far: its cost plus L x the frequencies before it
		unsigned int stamp;		 // the search that filled it, 0 for none
		int reached;			 // the nodes up to this many symbols left are priced
		int argument;			 // the symbols left at the child of that minimum
		int feasible;			 // at length 6, the fewest symbols left of a child whose road ends in time
	};
	static constexpr int SEARCH_LENGTHS = 7; // lengths 1 to 6 are remembered
	static constexpr int SEARCH_CODES = 65;	 // free codes reach 64 at length 6 at most
	SearchNode* searchMemo = nullptr;		 // calloc, released by the destructor
	SearchDiagonal* searchDiagonals = nullptr;
	// the match finder's arrays, kept from one stream to the next (released by the destructor)
	unsigned char* encodeSeen = nullptr; // clear between streams
	int* encodeHead = nullptr;
	int* encodePrev = nullptr;
	unsigned int encodePrevSize = 0;
	// the chain of the runs of one byte value by their length and the bytes around them: heads, and in rings of
	// encodePrevSize the links and each position's key
	int* encodeRunHead = nullptr;
	int* encodeRunPrev = nullptr;
	unsigned int* encodeRunKey = nullptr;
	// the chains of the positions by their 8, 16 and 32 bytes: heads, then links in rings of encodePrevSize each
	int* encodeLongHead = nullptr;
	int* encodeLongPrev = nullptr;
	unsigned int searchStamp = 0;
	int searchSymbols = 0; // records the memo has room for
	const repetition* searchRecords = nullptr;
	int searchUsed = 0;	 // records the search assigns
	unsigned long long frequencySum(int from, int n) const;
	SearchNode& node(int a, int L, int count);
	unsigned long long cheapestBelow(int a, int L, int count);
	unsigned long long cheapestAtSix(int a, int count);
};

// The one coder: static storage, built before main; one encoding or decoding at a time, on one thread.
extern LZCOMPRESS TheClassForCompatibility;
