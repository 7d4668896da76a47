// The one transfer helper of the storage image's cases: a request through a disk
// driver's strategy routine and the buffer cache, a write carrying a run's sector pattern,
// a read counting the bytes that differ from it or hashing what came in. The runners
// build and check the image files with the same pattern (storage_pattern.py).
#pragma once
#include "kern/buf.h"
#include "kern/param.h"

namespace storage {

/*
 * Byte i of sector s is s * per_sector + i * per_byte + seed (mod 256): distinct from one
 * sector to the next and from one case's seed to another's. Each run has its own
 * multipliers, which its runner uses for the image files.
 */
struct pattern {
	uint8_t per_sector, per_byte;

	constexpr uint8_t
	at(uint64_t s, int i, int seed) const
	{
		return (uint8_t)(s * per_sector + (uint64_t)i * per_byte + (uint64_t)seed);
	}
};

/* A hash carried over the bytes of one or more reads. */
struct digest {
	uint32_t (*update)(uint32_t h, const uint8_t *p, size_t n);
	uint32_t value;
};

/* FNV-1a, 32 bits; a hash starts at FNV_BASIS. */
constexpr uint32_t FNV_BASIS = 0x811c9dc5u;
uint32_t fnv_update(uint32_t h, const uint8_t *p, size_t n);

/* A device and how its blocks are reached, with the pattern its run writes. */
struct target {
	void (*strategy)(struct buf *);
	dev_t dev;
	pattern pat;
};

/*
 * What a caller learns beyond the error. mismatches: for a read that succeeds, the bytes
 * that differ from the pattern; a caller that does not ask for the residual wants every
 * byte, so what the driver left unmoved counts as differing. hash: continued over the
 * bytes a successful read moved.
 */
struct outcome {
	int *mismatches = nullptr;
	long *resid = nullptr;
	digest *hash = nullptr;
};

/*
 * `bytes` at DEV_BSIZE block `blkno` of the target, read or written; block b of the
 * request carries the pattern's sector key + b with `seed`. Returns biowait's error.
 */
int xfer(const target &t, bool read, daddr_t blkno, long bytes, uint64_t key, int seed,
    const outcome &out = {});

} // namespace storage
