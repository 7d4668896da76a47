// A program of up to 64 instructions from outside: the validator decides; a valid one
// runs over the packet flat and as a chain of pieces of at least 3 bytes (so that no
// value spans three), the answers must agree, and every load must stay inside the bytes
// it was given (each piece sits in a buffer of exactly its size).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kern/mbuf.h"
#include "net/bpf.h"

#include "bpf_chain.h"

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// {count-1 (6 bits), pieces seed, wire-length delta, count x 8-byte instructions, packet}
	if (size < 3)
		return 0;
	const size_t n = (size_t)(data[0] & 63) + 1;
	const uint8_t seed = data[1];
	const uint8_t extra = data[2];
	data += 3;
	size -= 3;
	if (size < n * sizeof(capture_insn))
		return 0;
	std::vector<capture_insn> prog(n);
	memcpy(prog.data(), data, n * sizeof(capture_insn));
	data += n * sizeof(capture_insn);
	size -= n * sizeof(capture_insn);
	if (!bpf_validate(prog.data(), (int)n))
		return 0;
	if (size == 0)
		return 0;
	const std::vector<uint8_t> pkt(data, data + size);
	const u_int wire = (u_int)size + extra;
	const u_int flat = bpf_filter(prog.data(), pkt.data(), wire, (u_int)size);

	std::vector<size_t> cuts;
	uint32_t r = seed * 2654435761u + 1;
	for (size_t at = 0; at < size;) {
		r = r * 1103515245u + 12345u;
		const size_t piece = 3 + (r >> 16) % 29;
		cuts.push_back(piece);
		at += piece;
	}
	bpfchain::Chain c = bpfchain::make(pkt.data(), pkt.size(), cuts);
	// The last piece may be shorter than 3: a value needing more than it holds runs past
	// the packet's end, which the flat run refuses too.
	const u_int chained = bpf_filter(prog.data(), c.head(), wire, 0);
	if (flat != chained)
		abort();
	return 0;
}
