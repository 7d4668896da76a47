// Pull-down, a contiguous writable view of bytes anywhere in a packet, and packet tags.
#include "kern/mbuf.h"
#include "kern/systm.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_PACKET_TAGS, "packet tags", "packet-attached information");

struct mbuf *
m_pulldown(struct mbuf *m, int off, int len, int *offp)
{
	struct mbuf *n, *o;
	int hlen, tlen, olen;

	if (m == nullptr)
		panic("m == NULL in m_pulldown()");
	if (len > MCLBYTES) {
		m_freem(m);
		return nullptr;
	}

	n = m;
	while (n != nullptr && off > 0) {
		if (n->m_len > off)
			break;
		off -= n->m_len;
		n = n->m_next;
	}
	while (n != nullptr && n->m_len == 0)
		n = n->m_next;
	if (n == nullptr) {
		m_freem(m);
		return nullptr;
	}

	bool shared = m_readonly(n);
	bool here = off == 0 || offp != nullptr;

	if (here && len <= n->m_len - off && !shared)
		goto ok;

	if (len <= n->m_len - off) {
		/*
		 * The bytes are in n but must start an mbuf, or n may not be written. The
		 * duplicate follows the packet's first mbuf, so it never takes its header.
		 */
		uint32_t flags = n->m_flags;
		n->m_flags &= ~M_PKTHDR;
		o = m_dup(n, off, n->m_len - off, M_DONTWAIT);
		n->m_flags = flags;
		if (o == nullptr || o->m_len < len) {
			m_freem(o);
			m_freem(m);
			return nullptr;
		}
		n->m_len = off;
		struct mbuf *last = o;
		while (last->m_next != nullptr)
			last = last->m_next;
		last->m_next = n->m_next;
		n->m_next = o;
		n = o;
		off = 0;
		goto ok;
	}

	hlen = n->m_len - off;
	tlen = len - hlen;
	olen = 0;
	for (o = n->m_next; o != nullptr; o = o->m_next)
		olen += o->m_len;
	if (hlen + olen < len) {
		m_freem(m);
		return nullptr;
	}

	if (here && m_trailingspace(n) >= tlen && !shared) {
		m_copydata(n->m_next, 0, tlen, n->m_data + n->m_len);
		n->m_len += tlen;
		m_adj(n->m_next, tlen);
		goto ok;
	}
	if (here && m_leadingspace(n->m_next) >= hlen && !shared && n->m_next->m_len >= tlen) {
		n->m_next->m_data -= hlen;
		n->m_next->m_len += hlen;
		memcpy(n->m_next->m_data, n->m_data + off, (size_t)hlen);
		n->m_len -= hlen;
		n = n->m_next;
		off = 0;
		goto ok;
	}

	o = m_get(M_DONTWAIT, m->m_type);
	if (o != nullptr && len > MLEN) {
		m_clget(o, M_DONTWAIT);
		if ((o->m_flags & MB_EXTERNAL) == 0) {
			(void)m_free(o);
			o = nullptr;
		}
	}
	if (o == nullptr) {
		m_freem(m);
		return nullptr;
	}
	o->m_len = hlen;
	memcpy(o->m_data, n->m_data + off, (size_t)hlen);
	n->m_len -= hlen;
	m_copydata(n->m_next, 0, tlen, o->m_data + o->m_len);
	o->m_len += tlen;
	m_adj(n->m_next, tlen);
	o->m_next = n->m_next;
	n->m_next = o;
	n = o;
	off = 0;

ok:
	if (offp != nullptr)
		*offp = off;
	return n;
}

// ---- Packet tags ----

struct m_tag *
m_tag_get(int type, int len, int wait)
{
	/* The length must fit its 16-bit field, or a copy would take less than this holds. */
	if (len < 0 || len > 0xffff)
		return nullptr;
	auto *t = static_cast<struct m_tag *>(
	    malloc(sizeof(struct m_tag) + (unsigned long)len, M_PACKET_TAGS, wait));
	if (t == nullptr)
		return nullptr;
	t->m_tag_id = (uint16_t)type;
	t->m_tag_len = (uint16_t)len;
	return t;
}

void
m_tag_free(struct m_tag *t)
{
	free(t, M_PACKET_TAGS);
}

void
m_tag_prepend(struct mbuf *m, struct m_tag *t)
{
	t->m_tag_link = m->m_pkthdr.tags;
	m->m_pkthdr.tags = t;
}

void
m_tag_unlink(struct mbuf *m, struct m_tag *t)
{
	if (m->m_pkthdr.tags == t) {
		m->m_pkthdr.tags = t->m_tag_link;
		return;
	}
	struct m_tag *p = m->m_pkthdr.tags;
	while (p->m_tag_link != t)
		p = p->m_tag_link;
	p->m_tag_link = t->m_tag_link;
}

void
m_tag_delete(struct mbuf *m, struct m_tag *t)
{
	m_tag_unlink(m, t);
	m_tag_free(t);
}

void
m_tag_delete_chain(struct mbuf *m, struct m_tag *t)
{
	struct m_tag **pp = &m->m_pkthdr.tags;
	if (t != nullptr)
		while (*pp != t)
			pp = &(*pp)->m_tag_link;
	struct m_tag *p = *pp;
	*pp = nullptr;
	while (p != nullptr) {
		struct m_tag *q = p->m_tag_link;
		m_tag_free(p);
		p = q;
	}
}

void
m_tag_delete_nonpersistent(struct mbuf *m)
{
	m_tag_delete_chain(m, nullptr);
}

struct m_tag *
m_tag_find(struct mbuf *m, int type, struct m_tag *t)
{
	struct m_tag *p = t == nullptr ? m->m_pkthdr.tags : t->m_tag_link;
	for (; p != nullptr; p = p->m_tag_link)
		if (p->m_tag_id == type)
			return p;
	return nullptr;
}

struct m_tag *
m_tag_copy(struct m_tag *t)
{
	struct m_tag *p = m_tag_get(t->m_tag_id, t->m_tag_len, M_NOSLEEP);
	if (p == nullptr)
		return nullptr;
	memcpy(p + 1, t + 1, t->m_tag_len);
	return p;
}

int
m_tag_copy_chain(struct mbuf *to, struct mbuf *from)
{
	struct m_tag *prev = nullptr;

	m_tag_delete_chain(to, nullptr);
	for (struct m_tag *t = from->m_pkthdr.tags; t != nullptr; t = t->m_tag_link) {
		struct m_tag *p = m_tag_copy(t);
		if (p == nullptr) {
			m_tag_delete_chain(to, nullptr);
			return 0;
		}
		p->m_tag_link = nullptr;
		if (prev == nullptr)
			to->m_pkthdr.tags = p;
		else
			prev->m_tag_link = p;
		prev = p;
	}
	return 1;
}

void
m_tag_init(struct mbuf *m)
{
	m->m_pkthdr.tags = nullptr;
}

struct m_tag *
m_tag_first(struct mbuf *m)
{
	return m->m_pkthdr.tags;
}

struct m_tag *
m_tag_next(struct mbuf *m, struct m_tag *t)
{
	return t->m_tag_link;
}

KERNEL_END
