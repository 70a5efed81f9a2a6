// A translator made afresh for each fuzz input, in one block kept from input to input. Its reset leaves much of a
// translation behind (register and function tables, lists, the emulated programs' state), and a new one from the
// heap is a megabyte of fresh pages to fault in. The class's own allocation hands out storage as it was left;
// here the kept block is filled with one fixed byte before each construction, so that an input replays alone
// and a read of storage the translator never wrote meets the same non-zero bytes every time.
#pragma once

#include "shader/VertexProgram.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

class FreshVertexProgram {
public:
	FreshVertexProgram() : block_(std::aligned_alloc(alignof(std::max_align_t), Size())) {
		if (!block_) std::abort();
	}
	~FreshVertexProgram() {
		Drop();
		std::free(block_);
	}
	FreshVertexProgram(const FreshVertexProgram&) = delete;
	FreshVertexProgram& operator=(const FreshVertexProgram&) = delete;

	// A new translator; the one made before goes first.
	CVertexProgram* Make() {
		Drop();
		std::memset(block_, 0xa5, Size());
		program_ = ::new (block_) CVertexProgram;
		return program_;
	}
	// Frees what the translator holds.
	void Drop() {
		if (!program_) return;
		program_->Free();
		program_->~CVertexProgram();
		program_ = nullptr;
	}

private:
	static size_t Size() {
		const size_t a = alignof(std::max_align_t);
		return (sizeof(CVertexProgram) + a - 1) / a * a;
	}
	void* block_;
	CVertexProgram* program_ = nullptr;
};
