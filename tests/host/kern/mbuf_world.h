/*
 * The mbuf tests' world: the real pools and malloc over the allocator stand-ins, failure
 * injection at pool_cache_get_paddr (a link-time wrapper), caller-owned buffers whose free
 * routine records its calls, the structural checks of a chain, and the byte-wise
 * RFC 1071 reference checksum. Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_MBUF_WORLD_H_
#define _TESTS_HOST_KERN_MBUF_WORLD_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kern/mbuf.h"

namespace mbw {

/* kmeminit and mbinit once per program; failure controls and console reset each time. */
void start();

/*
 * Failure injection: the hook sees every request to the mbuf cache (cluster false) and
 * the cluster cache (cluster true) and fails it by answering true. Null: none fails.
 */
void set_fail(std::function<bool(bool cluster)> hook);
/* Fail the next n-th mbuf (or cluster) request, counting from 0; -1 clears. */
void fail_mbuf_at(int n);
void fail_cluster_at(int n);
void fail_all_clusters(bool on);

/* Blocks of a malloc type handed out and not freed (malloc and free are wrapped). */
long malloc_live(const vx::malloc_type *type);
/* The n-th next malloc of the type (0 = the next) fails; -1 clears. */
void fail_malloc_at(const vx::malloc_type *type, int n);

/* mbufs in use by mbstat's per-type counts, all types together. */
long mbufs_in_use();

/* A caller-owned buffer attached as external storage, with a free routine that records. */
struct CallerBuf {
	std::vector<uint8_t> storage;
	int free_calls = 0;
	bool ring_alone_at_free = true;	/* the freed mbuf was the ring's only member */
};
/* Attaches buf (kept alive by the caller) to m as external storage. */
void attach_caller(vx::mbuf *m, CallerBuf *buf, bool writable);
/* Attaches malloc-backed storage of size bytes (type M_MBUF). */
bool attach_malloc(vx::mbuf *m, size_t size);

/* The bytes of a chain as m_copydata reads them. */
std::vector<uint8_t> bytes_of(vx::mbuf *m);
int chain_len(vx::mbuf *m);
int chain_count(vx::mbuf *m);

/*
 * Structural checks of one chain: M_PKTHDR only on the first mbuf, m_data/m_len inside
 * its storage, symmetric rings with one descriptor and storage-flag set. Returns "" or
 * what is wrong.
 */
std::string check_chain(vx::mbuf *m);

/* RFC 1071 over bytes in network order; the value as a stored word of the CPU reads. */
uint16_t ref_cksum(const std::vector<uint8_t> &bytes);
uint16_t as_stored(uint16_t network_order);

} // namespace mbw

#endif
