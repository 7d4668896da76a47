// Export requests from a mount call: the address and mask a user hands in must be
// checked before they are used, whatever their lengths and bytes; repeated requests for
// one key must agree or be refused, and a delete frees every entry of the radix trees.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/cred.h"
#include "kern/domain.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/systm.h"
#include "net/radix.h"

namespace {
// The window of fuzz input that stands for user memory; it is moved to the bytes after each
// record's header.
const uint8_t *g_user;
size_t g_user_len;

bool
in_user(const void *p, size_t len)
{
	auto *b = static_cast<const uint8_t *>(p);
	// The length is compared with the window before it is added to b, so a huge len is refused
	// before the pointer sum can run far past the input.
	return b >= g_user && len <= g_user_len && b + len <= g_user + g_user_len;
}
} // namespace

namespace vx {
[[noreturn]] void
panic(const char *fmt, ...)
{
	fprintf(stderr, "panic: %s\n", fmt);
	abort();
}
int printf(const char *, ...) { return 0; }
void *memcpy(void *d, const void *s, size_t n) { return ::memcpy(d, s, n); }
void *memset(void *d, int c, size_t n) { return ::memset(d, c, n); }
struct malloc_type M_TEMP[1];
void *
malloc(unsigned long size, struct malloc_type *, int flags)
{
	void *p = ::malloc(size);
	if (flags & M_ZEROED)
		::memset(p, 0, size);
	return p;
}
void free(void *p, struct malloc_type *) { ::free(p); }
// Copies everything or nothing: a range that is even partly outside the window gives EFAULT and
// leaves k as it was.
int
copyin(const void *u, void *k, size_t len)
{
	if (!in_user(u, len))
		return EFAULT;
	::memcpy(k, u, len);
	return 0;
}
int copyinstr(const void *, void *, size_t, size_t *) { return EFAULT; }
void vput(struct vnode *) { abort(); }
int
crcvt(struct ucred *cr, const struct export_cred *ex)
{
	// The count is tested while still signed: an input byte of 0xff arrives as -1, which the cast
	// below would turn into a huge unsigned count.
	if (ex->cr_ngroups < 0 || ex->cr_ngroups > NGROUPS)
		return EINVAL;
	cr->cr_uid = ex->cr_uid;
	cr->cr_gid = ex->cr_gid;
	cr->cr_ngroups = (uint32_t)ex->cr_ngroups;
	for (int i = 0; i < ex->cr_ngroups; i++)
		cr->cr_groups[i] = ex->cr_groups[i];
	return 0;
}
int
crcmp(const struct ucred *cr, const struct export_cred *ex)
{
	return cr->cr_uid != ex->cr_uid || cr->cr_gid != ex->cr_gid ||
	    (int)cr->cr_ngroups != ex->cr_ngroups;
}

void log(int, const char *, ...) {}
// rn_init() prepares what all radix trees share, so it comes before the head is made.
int
test_rtattach(void **head, int off)
{
	rn_init();
	return rn_inithead(head, off);
}
struct domain inet6_dom = {24, "inet6", nullptr, nullptr, nullptr, nullptr, nullptr,
    test_rtattach, 64, 28, nullptr, nullptr, nullptr};
struct domain inet_dom = {2, "inet", nullptr, nullptr, nullptr, nullptr, nullptr,
    test_rtattach, 32, 16, nullptr, nullptr, &inet6_dom};
struct domainhead domains = {&inet_dom, &inet6_dom.dom_next};
} // namespace vx

using namespace vx;

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Both are static and outlive the run, so the delete at the end must empty them or one input's
	// entries would affect the next.
	static struct mount mp;
	static struct netexport ne;
	if (size < 8)
		return 0;
	struct export_cred anon{};
	anon.cr_uid = data[0];
	anon.cr_ngroups = (int16_t)(int8_t)data[1];
	// Each record: flags byte, address length, mask length (16-bit, signed), bytes.
	size_t at = 2;
	while (at + 5 <= size) {
		struct export_args a{};
		a.ex_flags = ((data[at] & 1) ? MNT_EXPORTED : 0) | ((data[at] & 2) ? MNT_DELEXPORT : 0);
		a.ex_anon = &anon;
		// The cast to 16 bits makes large values negative: bytes 0xff 0xff give -1.
		a.ex_addrlen = (int16_t)(data[at + 1] | data[at + 2] << 8);
		a.ex_masklen = (int16_t)(data[at + 3] | data[at + 4] << 8);
		at += 5;
		g_user = data + at;
		g_user_len = size - at;
		a.ex_addr = reinterpret_cast<const struct sockaddr *>(g_user);
		size_t alen = a.ex_addrlen > 0 ? (size_t)a.ex_addrlen : 0;
		// The mask follows the address, but the pointer stops at the window's end: with 10 bytes
		// left and an address length of 300, it points just past byte 9.
		a.ex_mask = reinterpret_cast<const struct sockaddr *>(
		    g_user + (alen < g_user_len ? alen : g_user_len));
		(void)vfs_export(&mp, &ne, &a);
		// The lookup gets the pointer directly, without copyin(), so the window must hold 16 bytes
		// and the length in the address's first byte.
		if (g_user_len >= 16 && g_user[0] <= g_user_len)
			(void)vfs_export_lookup(&mp, &ne, reinterpret_cast<const struct sockaddr *>(g_user));
		// Negative lengths count as zero. Lengths 16 and 8 skip 24 bytes; with both zero, the five
		// header bytes already skipped still guarantee progress.
		size_t used = alen + (a.ex_masklen > 0 ? (size_t)a.ex_masklen : 0);
		at += used < g_user_len ? used : g_user_len;
	}
	struct export_args del{};
	del.ex_flags = MNT_DELEXPORT;
	(void)vfs_export(&mp, &ne, &del);
	return 0;
}
