// Deflate for IPComp: zlib reads each mbuf of the range in place and writes straight
// into fresh output mbufs, each with 4 bytes of leading space (the first one's for the
// IPComp header). Every failure frees the packet.
#include <zlib.h>

#include "netinet6/ipcomp.h"

#include "kern/errno.h"
#include "kern/log.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/systm.h"
#include "netinet6/ipsec.h"

KERNEL_BEGIN

namespace {

int deflate_level = Z_DEFAULT_COMPRESSION;
int deflate_window_out = -12;	/* raw deflate, 4 KB window */
int deflate_memlevel = MAX_MEM_LEVEL;
constexpr int kWindowIn = -15;	/* raw, any window a peer may use */
constexpr int kLeading = 4;

const struct ipcomp_algorithm ipcomp_algorithms[] = {
	{ deflate_compress, deflate_decompress, 90 },
};

void *
deflate_alloc(void *, u_int items, u_int size)
{
	if (size != 0 && items > ~0ul / size)
		return nullptr;
	return malloc((unsigned long)items * size, M_TEMP, M_NOSLEEP);
}

void
deflate_free(void *, void *ptr)
{
	free(ptr, M_TEMP);
}

/* The output chain being built and its open buffer. */
struct outchain {
	struct mbuf *head = nullptr, *tail = nullptr, *cur = nullptr;
	int space = 0;
};

void
close_buffer(outchain *o, z_stream *zs)
{
	if (o->cur == nullptr)
		return;
	o->cur->m_len = o->space - (int)zs->avail_out;
	if (o->head == nullptr)
		o->head = o->cur;
	else
		o->tail->m_next = o->cur;
	o->tail = o->cur;
	o->cur = nullptr;
}

/* Gives zlib output space when it has none; false when no mbuf can be had. */
bool
ensure_space(outchain *o, z_stream *zs)
{
	if (o->cur != nullptr && zs->avail_out != 0)
		return true;
	close_buffer(o, zs);
	struct mbuf *n = m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return false;
	m_clget(n, M_DONTWAIT);	/* without a cluster the mbuf's own room serves */
	n->m_data += kLeading;
	n->m_len = 0;
	o->cur = n;
	o->space = m_trailingspace(n);
	zs->next_out = reinterpret_cast<Bytef *>(n->m_data);
	zs->avail_out = (uInt)o->space;
	return true;
}

void
log_zerror(int mode, const char *where, z_stream *zs, int zerror)
{
	if (zs->msg != nullptr)
		ipseclog((LOG_ERR, "ipcomp_%scompress: %sflate(%s): %s\n", mode ? "de" : "",
		    mode ? "in" : "de", where, zs->msg));
	else
		ipseclog((LOG_ERR, "ipcomp_%scompress: %sflate(%s): unknown error (%d)\n",
		    mode ? "de" : "", mode ? "in" : "de", where, zerror));
}

/* mode 0 compresses, 1 decompresses (at most limit bytes). */
int
deflate_common(struct mbuf *m, struct mbuf *md, size_t *lenp, int mode, size_t limit)
{
	struct mbuf *mprev = m;
	while (mprev != nullptr && mprev->m_next != md)
		mprev = mprev->m_next;
	if (mprev == nullptr)
		panic("md is not in m in deflate_common");

	z_stream zs;
	memset(&zs, 0, sizeof(zs));
	zs.zalloc = deflate_alloc;
	zs.zfree = deflate_free;
	int zerror = mode ? inflateInit2(&zs, kWindowIn)
	    : deflateInit2(&zs, deflate_level, Z_DEFLATED, deflate_window_out, deflate_memlevel,
		Z_DEFAULT_STRATEGY);
	if (zerror != Z_OK) {
		m_freem(m);
		return ENOBUFS;
	}
	auto run = [&](int flush) { return mode ? inflate(&zs, flush) : deflate(&zs, flush); };
	auto end = [&]() { return mode ? inflateEnd(&zs) : deflateEnd(&zs); };

	outchain o;
	int error = 0;
	bool ended = false, complete = false;
	struct mbuf *mi = md;
	for (;;) {
		if (zs.avail_in == 0) {
			while (mi != nullptr && mi->m_len == 0)
				mi = mi->m_next;
			if (mi == nullptr)
				break;
			zs.next_in = reinterpret_cast<Bytef *>(mi->m_data);
			zs.avail_in = (uInt)mi->m_len;
			mi = mi->m_next;
		}
		if (!ensure_space(&o, &zs)) {
			error = ENOBUFS;
			break;
		}
		zerror = run(Z_NO_FLUSH);
		if (mode && zs.total_out > limit) {
			ipseclog((LOG_ERR, "ipcomp_decompress: output passes %lu bytes\n",
			    (unsigned long)limit));
			error = EINVAL;
			break;
		}
		if (zerror == Z_STREAM_END) {
			ended = true;
			break;
		}
		if (zerror != Z_OK) {
			log_zerror(mode, "Z_NO_FLUSH", &zs, zerror);
			error = EINVAL;
			break;
		}
		if (mode && zs.avail_in == 0 && mi == nullptr && zs.avail_out != 0) {
			complete = true;
			break;
		}
	}
	while (error == 0 && !ended && !complete) {
		if (!ensure_space(&o, &zs)) {
			error = ENOBUFS;
			break;
		}
		zerror = run(mode ? Z_SYNC_FLUSH : Z_FINISH);
		if (mode && zs.total_out > limit) {
			ipseclog((LOG_ERR, "ipcomp_decompress: output passes %lu bytes\n",
			    (unsigned long)limit));
			error = EINVAL;
			break;
		}
		if (zerror == Z_STREAM_END)
			break;
		if (zerror == Z_OK) {
			if (mode && zs.avail_out != 0)
				break;
			continue;
		}
		/* Inflate has nothing left to give: all input was taken, all output written. */
		if (mode && zerror == Z_BUF_ERROR && zs.avail_in == 0)
			break;
		log_zerror(mode, "Z_FINISH", &zs, zerror);
		error = EINVAL;
	}
	if (error) {
		end();
		close_buffer(&o, &zs);
		m_freem(o.head);
		m_freem(m);
		return error;
	}
	zerror = end();
	close_buffer(&o, &zs);
	if (zerror != Z_OK) {
		if (zs.msg != nullptr)
			ipseclog((LOG_ERR, "ipcomp_%scompress: %sflateEnd: %s\n", mode ? "de" : "",
			    mode ? "in" : "de", zs.msg));
		else
			ipseclog((LOG_ERR, "ipcomp_%scompress: %sflateEnd: unknown error (%d)\n",
			    mode ? "de" : "", mode ? "in" : "de", zerror));
		m_freem(o.head);
		m_freem(m);
		return EINVAL;
	}
	mprev->m_next = o.head;
	m_freem(md);
	*lenp = zs.total_out;
	return 0;
}

} // namespace

const struct ipcomp_algorithm *
ipcomp_algorithm_lookup(int id)
{
	return id == IPCOMP_CPI_DEFLATE ? &ipcomp_algorithms[0] : nullptr;
}

int
deflate_compress(struct mbuf *m, struct mbuf *md, size_t *lenp)
{
	if (m == nullptr)
		panic("m == NULL in deflate_compress");
	if (md == nullptr)
		panic("md == NULL in deflate_compress");
	if (lenp == nullptr)
		panic("lenp == NULL in deflate_compress");
	return deflate_common(m, md, lenp, 0, 0);
}

int
deflate_decompress(struct mbuf *m, struct mbuf *md, size_t *lenp, size_t limit)
{
	if (m == nullptr)
		panic("m == NULL in deflate_decompress");
	if (md == nullptr)
		panic("md == NULL in deflate_decompress");
	if (lenp == nullptr)
		panic("lenp == NULL in deflate_decompress");
	return deflate_common(m, md, lenp, 1, limit);
}

KERNEL_END
