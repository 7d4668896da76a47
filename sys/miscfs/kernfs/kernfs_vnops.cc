// kernfs contents and vnode operations: the static tables, rendering and storing texts,
// the IPsec directories, run-time entries and types.
#include "miscfs/kernfs/kernfs.h"

#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/mount.h"
#include "kern/msgbuf.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/sysctl.h"
#include "kern/time.h"
#include "kern/uio.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "miscfs/genfs/genfs.h"
#include "miscfs/genfs/pseudo_dirent.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"

// Produces the contents of kernfs files and carries out the vnode operations on them.
// kernfs_lookup matches a name against the static table, the run-time entries or a decimal IPsec
// number, and the kern_target it finds becomes a node whose kfs_type steers later calls. Reads and
// size queries go through kernfs_render, and built-in writes through kernfs_store, while types
// from kernfs_alloctype are served by handler rows kept in a splay tree. A policy node may hold
// one policy reference in kfs_v, which open, render, close and reclaim manage between them.
KERNEL_BEGIN

#define KT(type, name, data, tag, vtype, mode) \
	{type, sizeof(name) - 1, name, data, tag, vtype, mode}

dev_t rrootdev = NODEV;

// Row order matters: kernfs_allocvp derives file numbers from the index, readdir uses the index as
// its offset, and rows 0 and 1 must stay "." and "..". KFSinteger rows are read as an int32_t at
// the data pointer, so pagesize takes the leading 32 bits of uvmexp.
const struct kern_target kern_targets[static_nkern_targets] = {
	KT(PDT_DIR, ".", nullptr, KFSrootdir, VDIR, 0555),
	KT(PDT_DIR, "..", nullptr, KFSparent, VDIR, 0555),
	KT(PDT_REG, "boottime", &boottime.tv_sec, KFSinteger, VREG, 0444),
	KT(PDT_REG, "copyright", const_cast<char *>(copyright), KFStext, VREG, 0444),
	KT(PDT_REG, "hostname", nullptr, KFShostname, VREG, 0644),
	KT(PDT_REG, "hz", &hz, KFSinteger, VREG, 0444),
	KT(PDT_DIR, "ipsecsa", nullptr, KFSsadir, VDIR, 0500),
	KT(PDT_DIR, "ipsecsp", nullptr, KFSspdir, VDIR, 0500),
	KT(PDT_REG, "loadavg", nullptr, KFSloadavg, VREG, 0444),
	KT(PDT_REG, "msgbuf", nullptr, KFSmsgbuf, VREG, 0444),
	KT(PDT_REG, "pagesize", &uvmexp, KFSinteger, VREG, 0444),
	KT(PDT_REG, "physmem", &physmem, KFSinteger, VREG, 0444),
	KT(PDT_BLK, "rootdev", &rootdev, KFSdevice, VBLK, 0444),
	KT(PDT_CHR, "rrootdev", &rrootdev, KFSdevice, VCHR, 0444),
	KT(PDT_REG, "time", nullptr, KFSclock, VREG, 0444),
	KT(PDT_REG, "version", const_cast<char *>(version), KFStext, VREG, 0444),
};
const struct kern_target subdir_targets[2] = {
	KT(PDT_DIR, ".", nullptr, KFSsubdir, VDIR, 0555),
	KT(PDT_DIR, "..", nullptr, KFSrootdir, VDIR, 0555),
};
const struct kern_target ipsecsa_targets[2] = {
	KT(PDT_DIR, ".", nullptr, KFSsadir, VDIR, 0555),
	KT(PDT_DIR, "..", nullptr, KFSrootdir, VDIR, 0555),
};
const struct kern_target ipsecsp_targets[2] = {
	KT(PDT_DIR, ".", nullptr, KFSspdir, VDIR, 0555),
	KT(PDT_DIR, "..", nullptr, KFSrootdir, VDIR, 0555),
};
// Shared by the nodes of the associations; the SPI in kfs_value is what tells them apart in the
// hash.
const struct kern_target ipsecsa_kt = KT(PDT_DIR, "", nullptr, KFSsa, VREG, 0400);
const struct kern_target ipsecsp_kt = KT(PDT_DIR, "", nullptr, KFSsp, VREG, 0400);
#undef KT

// Static rows plus root-level run-time entries; readdir uses it as the length of the root listing.
int nkern_targets = static_nkern_targets;
// Link count of the root: the four VDIR rows of kern_targets, raised by kernfs_addentry for each
// directory added at the root.
int nkern_dirs = 4;
// An empty queue whose tail pointer refers to its own head, so entries can be appended without a
// run-time initialisation.
SimpleQHead<dyn_kern_target> dyn_kern_targets = {nullptr, &dyn_kern_targets.sqh_first};
struct kernfs_fileop *kfsfileoptree;
vop_t *kernfs_vnodeop_p;

namespace {

constexpr size_t KSTRING = 256;	/* one rendering */
kfstype kernfs_nexttype = KFSlasttype + 1;

// Template copied for each new type, with one row per operation. A null handler means the caller's
// fallback result applies.
const struct kernfs_fileop kernfs_default_fileops[KFSOP_NFILEOPS] = {
	{0, KFSOP_XWRITE, {nullptr}, nullptr, nullptr},
	{0, KFSOP_OPEN, {nullptr}, nullptr, nullptr},
	{0, KFSOP_GETATTR, {kernfs_default_getattr}, nullptr, nullptr},
	{0, KFSOP_IOCTL, {nullptr}, nullptr, nullptr},
	{0, KFSOP_CLOSE, {nullptr}, nullptr, nullptr},
	{0, KFSOP_WRITE, {kernfs_default_write}, nullptr, nullptr},
};

// Orders rows by type first and operation second; a type and operation pair is therefore a unique
// key.
int
kfsfileop_cmp(const struct kernfs_fileop *a, const struct kernfs_fileop *b)
{
	if (a->kf_type != b->kf_type)
		return a->kf_type < b->kf_type ? -1 : 1;
	if ((unsigned)a->kf_fileop != (unsigned)b->kf_fileop)
		return (unsigned)a->kf_fileop < (unsigned)b->kf_fileop ? -1 : 1;
	return 0;
}

/* Top-down splay: the row nearest the key becomes the root. */
void
kfsfileoptree_SPLAY(const struct kernfs_fileop *key)
{
	struct kernfs_fileop node = {};
	// l and r collect the rows known to be smaller and larger than the key. Both start at the
	// dummy node, so at the end its right link holds the smaller tree and its left link the larger
	// one.
	struct kernfs_fileop *l = &node, *r = &node, *t = kfsfileoptree;
	if (t == nullptr)
		return;
	for (;;) {
		int c = kfsfileop_cmp(key, t);
		if (c < 0) {
			if (t->kf_left == nullptr)
				break;
			// Two steps in the same direction: rotating before linking is what shortens long
			// chains and gives the splay its amortised cost.
			if (kfsfileop_cmp(key, t->kf_left) < 0) {
				struct kernfs_fileop *y = t->kf_left;
				t->kf_left = y->kf_right;
				y->kf_right = t;
				t = y;
				if (t->kf_left == nullptr)
					break;
			}
			r->kf_left = t;
			r = t;
			t = t->kf_left;
		} else if (c > 0) {
			if (t->kf_right == nullptr)
				break;
			if (kfsfileop_cmp(key, t->kf_right) > 0) {
				struct kernfs_fileop *y = t->kf_right;
				t->kf_right = y->kf_left;
				y->kf_left = t;
				t = y;
				if (t->kf_right == nullptr)
					break;
			}
			l->kf_right = t;
			l = t;
			t = t->kf_right;
		} else
			break;
	}
	// Reassembly: the children of the final t go to the inner edges of the two side trees, which
	// then become the children of t.
	l->kf_right = t->kf_left;
	r->kf_left = t->kf_right;
	t->kf_left = node.kf_right;
	t->kf_right = node.kf_left;
	kfsfileoptree = t;
}

/* The row already present for the key, or null after inserting e. */
struct kernfs_fileop *
kfsfileoptree_SPLAY_INSERT(struct kernfs_fileop *e)
{
	if (kfsfileoptree == nullptr) {
		e->kf_left = e->kf_right = nullptr;
	} else {
		kfsfileoptree_SPLAY(e);
		// After the splay the root is the key's neighbour, so the tree splits there: a smaller e
		// takes the root's left subtree and puts the root on its right, and a larger e does the
		// mirror image.
		int c = kfsfileop_cmp(e, kfsfileoptree);
		if (c < 0) {
			e->kf_left = kfsfileoptree->kf_left;
			e->kf_right = kfsfileoptree;
			kfsfileoptree->kf_left = nullptr;
		} else if (c > 0) {
			e->kf_right = kfsfileoptree->kf_right;
			e->kf_left = kfsfileoptree;
			kfsfileoptree->kf_right = nullptr;
		} else
			return kfsfileoptree;
	}
	kfsfileoptree = e;
	return nullptr;
}

// Even a lookup reshapes the tree, because the splay moves the nearest row to the root. An exact
// match is therefore at the root, and one comparison settles whether the key exists.
struct kernfs_fileop *
kfsfileop_find(kfstype type, enum kfsfileop op)
{
	if (kfsfileoptree == nullptr)
		return nullptr;
	struct kernfs_fileop key = {};
	key.kf_type = type;
	key.kf_fileop = op;
	kfsfileoptree_SPLAY(&key);
	if (kfsfileop_cmp(&key, kfsfileoptree) == 0)
		return kfsfileoptree;
	return nullptr;
}

struct proc *
kfs_curproc()
{
	// Before there is a current lwp, proc0 stands in.
	return curlwp != nullptr ? curlwp->l_proc : &proc0;
}

} // namespace

// Gives a caller a new type and registers its handlers. The tree links the rows of the allocated
// block in place, so the block has to live as long as the tree does.
kfstype
kernfs_alloctype(int nkf, const struct kernfs_fileop *kf)
{
	/* The type is 8 bits wide: past the last there is no type to give. */
	if (kernfs_nexttype == KFSrootdir)
		return KFSnone;
	kfstype type = kernfs_nexttype;
	auto *dkf = static_cast<struct kernfs_fileop *>(
	    malloc(sizeof(kernfs_default_fileops), M_TEMP, M_WAITOK));
	memcpy(dkf, kernfs_default_fileops, sizeof(kernfs_default_fileops));
	for (int i = 0; i < KFSOP_NFILEOPS; i++) {
		dkf[i].kf_type = type;
		(void)kfsfileoptree_SPLAY_INSERT(&dkf[i]);
	}
	// Replacing handlers after the insertion is fine because the type and operation, which decide
	// a row's place in the tree, stay unchanged. Operations missing from kf keep their defaults,
	// and entries of kf that match no row are ignored.
	for (int i = 0; i < nkf; i++)
		for (int j = 0; j < KFSOP_NFILEOPS; j++)
			if (dkf[j].kf_fileop == kf[i].kf_fileop) {
				dkf[j].kf_vop = kf[i].kf_vop;
				break;
			}
	kernfs_nexttype = (kfstype)(kernfs_nexttype + 1);
	return type;
}

// The last argument is the result when no row or no handler exists, so each caller picks its own
// fallback: 0 for open and close, EINVAL for getattr, EPASSTHROUGH for ioctl.
int
kernfs_try_fileop(kfstype type, enum kfsfileop op, void *v, int error)
{
	struct kernfs_fileop *kf = kfsfileop_find(type, op);
	if (kf != nullptr && kf->kf_vop != nullptr)
		return kf->kf_vop(v);
	return error;
}

int
kernfs_try_xwrite(kfstype type, const struct kernfs_node *kfs, char *bf, size_t len, int error)
{
	struct kernfs_fileop *kf = kfsfileop_find(type, KFSOP_XWRITE);
	if (kf != nullptr && kf->kf_xwrite != nullptr)
		return kf->kf_xwrite(kfs, bf, len);
	return error;
}

// Adds an entry at the root when pkt is null, otherwise to the directory whose kt_data is a
// kernfs_subdir. dkt itself is linked into the queue, so its owner must keep it allocated. The
// counters have to match the queue, since readdir takes its length from them and getattr its link
// count.
int
kernfs_addentry(const struct kern_target *pkt, struct dyn_kern_target *dkt)
{
	struct kernfs_subdir *ks = nullptr;
	if (pkt == nullptr) {
		simpleq_insert_tail(&dyn_kern_targets, dkt, &dyn_kern_target::dkt_queue);
		nkern_targets++;
		if (dkt->dkt_kt.kt_vtype == VDIR)
			nkern_dirs++;
	} else {
		ks = static_cast<struct kernfs_subdir *>(pkt->kt_data);
		simpleq_insert_tail(&ks->ks_entries, dkt, &dyn_kern_target::dkt_queue);
		ks->ks_nentries++;
		if (dkt->dkt_kt.kt_vtype == VDIR)
			ks->ks_dirs++;
	}
	// A directory without data gets its own entry list. Both counts start at 2 for "." and "..",
	// which are never queued; a directory holding one file and one subdirectory thus ends with 4
	// entries and 3 directories.
	if (dkt->dkt_kt.kt_vtype == VDIR && dkt->dkt_kt.kt_data == nullptr) {
		auto *sub = static_cast<struct kernfs_subdir *>(
		    malloc(sizeof(struct kernfs_subdir), M_TEMP, M_WAITOK));
		simpleq_init(&sub->ks_entries);
		sub->ks_nentries = 2;
		sub->ks_dirs = 2;
		// Kept as a pointer to the parent's target because ".." is resolved by passing that
		// pointer to kernfs_allocvp, where it is part of the hash key.
		sub->ks_parent = pkt != nullptr ? pkt : &kern_targets[0];
		dkt->dkt_kt.kt_data = sub;
	}
	return 0;
}

namespace {

/* The PF_KEY dump of a node's association or policy; 55 when key management has none. */
int
kernfs_ipsec_dump(struct kernfs_node *kfs, struct mbuf **mp)
{
	struct mbuf *m;
	if (kfs->kfs_type == KFSsa) {
		/* No dump: no association of this SPI is left, as the open finds too. */
		m = key_setdumpsa_spi(htonl(kfs->kfs_value));
		if (m == nullptr)
			return ENOENT;
	} else {
		// The reference obtained here stays in kfs_v for later calls; close or reclaim gives it
		// back.
		if (kfs->kfs_v == nullptr) {
			kfs->kfs_v = key_getspbyid(kfs->kfs_value);
			if (kfs->kfs_v == nullptr)
				return ENOENT;
		}
		m = key_setdumpsp(kfs->kfs_v, SADB_X_SPDGET, 0, 0);
	}
	if (m == nullptr)
		return ENOBUFS;
	*mp = m;
	return 0;
}

} // namespace

// Sets *bufp and *wrlen to the bytes available from off. On entry *bufp is the caller's buffer of
// len bytes, but texts and the message buffer redirect it to kernel memory, so the caller must
// read through the returned pointer and may get more than len bytes. A length of 0 means end of
// file.
int
kernfs_render(struct kernfs_node *kfs, off_t off, char **bufp, size_t len, size_t *wrlen)
{
	const struct kern_target *kt = kfs->kfs_kt;
	char *buf = *bufp;
	size_t total = 0;

	switch (kfs->kfs_type) {
	case KFSclock: {
		struct timeval tv;
		microtime(&tv);
		total = (size_t)snprintf(buf, len, "%ld %ld\n", (long)tv.tv_sec, (long)tv.tv_usec);
		break;
	}
	case KFSinteger:
		total = (size_t)snprintf(buf, len, "%d\n", *static_cast<const int32_t *>(kt->kt_data));
		break;
	case KFStext:
		*bufp = buf = static_cast<char *>(kt->kt_data);
		total = strlen(buf);
		break;
	case KFShostname: {
		size_t n = (size_t)hostnamelen;
		// Leaves room for the newline and the terminating null that follow the name.
		if (n >= KSTRING - 2 || n + 2 > len)
			return EINVAL;
		memcpy(buf, hostname, n);
		buf[n] = '\n';
		buf[n + 1] = '\0';
		total = n + 1;
		break;
	}
	case KFSloadavg:
		averunnable.fscale = FSCALE;
		total = (size_t)snprintf(buf, len, "%d %d %d %ld\n", (int)averunnable.ldavg[0],
		    (int)averunnable.ldavg[1], (int)averunnable.ldavg[2], averunnable.fscale);
		break;
	case KFSmsgbuf: {
		if (!msgbufenabled || msgbufp == nullptr || msgbufp->msg_magic != MSG_MAGIC) {
			msgbufenabled = 0;
			return ENXIO;
		}
		off_t size = msgbufp->msg_bufs;
		// Offsets count from the oldest byte, and one full turn of the ring is the end of the
		// file.
		if (off >= size || off < 0) {
			*wrlen = 0;
			return 0;
		}
		// The ring is returned in up to two pieces. With size 100 and msg_bufx 30, offset 0 gives
		// 70 bytes from position 30, offset 70 gives 30 bytes from position 0, and offset 100 ends
		// the file.
		off_t pos = (off + msgbufp->msg_bufx) % size;
		off_t n = size - pos < size - off ? size - pos : size - off;
		*bufp = &msgbufp->msg_bufc[pos];
		*wrlen = (size_t)n;
		return 0;
	}
	case KFSsa:
	case KFSsp: {
		struct mbuf *m;
		int error = kernfs_ipsec_dump(kfs, &m);
		if (error != 0)
			return error;
		off_t mlen = m->m_pkthdr.len;
		size_t n = 0;
		if (off < mlen) {
			// At most len bytes are copied per call: a dump of 600 bytes read through a 256-byte
			// buffer arrives as 256, 256 and 88.
			n = (size_t)(mlen - off) < len ? (size_t)(mlen - off) : len;
			m_copydata(m, (int)off, (int)n, buf);
		}
		/* Nothing of the dump is kept: the next read asks key management again. */
		m_freem(m);
		*wrlen = n;
		return 0;
	}
	default:
		*wrlen = 0;
		return 0;
	}

	// Short texts are rendered whole each time and the offset is applied afterwards: with hz at
	// 100 the text is "100" and a newline, so offset 2 leaves 2 bytes.
	if (off < (off_t)total) {
		*bufp += off;
		*wrlen = total - (size_t)off;
	} else
		*wrlen = 0;
	return 0;
}

int
kernfs_store(struct kernfs_node *kfs, char *bf, size_t len)
{
	switch (kfs->kfs_type) {
	case KFShostname:
		// Drops one trailing newline, as a shell's echo adds: "host" plus newline is 5 bytes in
		// and 4 stored. A longer name is cut to MAXHOSTNAMELEN - 1, which keeps a place for the
		// null.
		if (len > 0 && bf[len - 1] == '\n')
			--len;
		if (len >= MAXHOSTNAMELEN)
			len = MAXHOSTNAMELEN - 1;
		memcpy(hostname, bf, len);
		hostname[len] = '\0';
		hostnamelen = (int)len;
		return 0;
	default:
		return kernfs_try_xwrite(kfs->kfs_type, kfs, bf, len, EIO);
	}
}

// Accepts a value only as one write at offset 0, because nothing is kept between calls to join
// pieces. The bytes are gathered into a terminated string and passed to kernfs_store, which for
// allocated types goes on to their KFSOP_XWRITE handler.
int
kernfs_default_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct uio *uio = ap->a_uio;
	char strbuf[KSTRING];

	if (uio->uio_offset != 0)
		return EINVAL;
	size_t xlen = uio->uio_resid < KSTRING - 1 ? uio->uio_resid : KSTRING - 1;
	int error = uiomove(strbuf, xlen, uio);
	if (error != 0)
		return error;
	// Too long for the buffer: of 300 bytes 255 are consumed and 45 remain, so the write fails and
	// nothing is stored.
	if (uio->uio_resid != 0)
		return EIO;
	strbuf[xlen] = '\0';
	// An embedded null byte ends the value early.
	xlen = strlen(strbuf);
	return kernfs_store(VTOKERN(ap->a_vp), strbuf, xlen);
}

// Fills in only the link count and sizes; kernfs_getattr has set the other attributes before it
// dispatches here.
int
kernfs_default_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	ap->a_vap->va_nlink = 1;
	ap->a_vap->va_size = 0;
	ap->a_vap->va_bytes = 0;
	return 0;
}

namespace {

// Applies the same test as kernfs_allocvp, so readdir leaves out the device entries that a lookup
// would answer with ENOENT.
bool
device_absent(const struct kern_target *kt)
{
	if (kt->kt_tag != KFSdevice)
		return false;
	dev_t dev = *static_cast<const dev_t *>(kt->kt_data);
	struct vnode *vp;
	return dev == NODEV || !vfinddev(dev, (enum vtype)kt->kt_vtype, &vp);
}

int
kernfs_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	struct name_component *cnp = ap->a_cnp;
	struct vnode **vpp = ap->a_vpp;
	struct vnode *dvp = ap->a_dvp;
	const char *pname = cnp->name_ptr;
	const struct kern_target *kt = nullptr;
	uint32_t value = 0;
	int error;

	*vpp = nullptr;
	cnp->flags &= ~PARENT_UNLOCKED;
	uint32_t op = cnp->nameiop & OPMASK;
	if (op == DELETE || op == RENAME)
		return EROFS;
	if (cnp->name_len == 1 && *pname == '.') {
		*vpp = dvp;
		vref(dvp);
		return 0;
	}

	auto named = [&](const struct kern_target *t) {
		// The lengths are compared first, so a mere prefix of a target name does not match.
		return cnp->name_len == t->kt_namlen &&
		    memcmp(t->kt_name, pname, (size_t)cnp->name_len) == 0;
	};
	struct kernfs_node *kfs = VTOKERN(dvp);
	switch (kfs->kfs_type) {
	case KFSrootdir:
		// The root has no parent inside this file system.
		if (cnp->flags & ISDOTDOT)
			return EIO;
		for (int i = 0; i < static_nkern_targets; i++)
			if (named(&kern_targets[i])) {
				kt = &kern_targets[i];
				break;
			}
		if (kt == nullptr)
			for (struct dyn_kern_target *d = simpleq_first(&dyn_kern_targets);
			    d != nullptr; d = simpleq_next(d, &dyn_kern_target::dkt_queue))
				if (named(&d->dkt_kt)) {
					kt = &d->dkt_kt;
					break;
				}
		break;
	case KFSsadir:
	case KFSspdir: {
		if (cnp->flags & ISDOTDOT) {
			kt = &kern_targets[0];
			break;
		}
		/* The whole name as a decimal number, and nothing else. */
		char name[24];
		// Names of up to 23 characters fit with their null; longer ones leave kt null and count as
		// not found.
		if (cnp->name_len <= 0 || (size_t)cnp->name_len >= sizeof name)
			break;
		memcpy(name, pname, (size_t)cnp->name_len);
		name[cnp->name_len] = '\0';
		char *ep;
		unsigned long n = strtoul(name, &ep, 10);
		// The first character is checked because strtoul itself accepts leading blanks and a sign,
		// so "+5" or "-1" would otherwise pass.
		if (ep == name || *ep != '\0' || name[0] < '0' || name[0] > '9')
			break;
		value = (uint32_t)n;
		// Whether the association or policy exists is not tested here. A node is created for the
		// number anyway; kernfs_open reports ENOENT and kernfs_inactive recycles the node.
		kt = kfs->kfs_type == KFSsadir ? &ipsecsa_kt : &ipsecsp_kt;
		break;
	}
	case KFSsubdir: {
		auto *ks = static_cast<struct kernfs_subdir *>(kfs->kfs_kt->kt_data);
		if (cnp->flags & ISDOTDOT) {
			kt = ks->ks_parent;
			break;
		}
		for (struct dyn_kern_target *d = simpleq_first(&ks->ks_entries); d != nullptr;
		    d = simpleq_next(d, &dyn_kern_target::dkt_queue))
			if (named(&d->dkt_kt)) {
				kt = &d->dkt_kt;
				break;
			}
		break;
	}
	default:
		return ENOTDIR;
	}

	if (kt == nullptr)
		return op == LOOKUP ? ENOENT : EROFS;
	if (kt->kt_tag == KFSrootdir && (cnp->flags & ISDOTDOT)) {
		// Locks are taken from parent to child, so the child is released before the root is
		// locked; holding it could deadlock with a lookup coming down. It is locked again only if
		// the caller wants the parent locked on the last component.
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
		error = kernfs_allocvp(dvp->v_mount, vpp, kt->kt_tag, kt, value);
		if ((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST)) {
			(void)vn_lock(dvp, LK_REQ_EXCLUSIVE | LK_RETRY);
			cnp->flags &= ~PARENT_UNLOCKED;
		}
		return error;
	}
	error = kernfs_allocvp(dvp->v_mount, vpp, kt->kt_tag, kt, value);
	if (error != 0)
		return error;
	// The parent stays locked only for the last component with LOCK_PARENT; otherwise
	// PARENT_UNLOCKED tells the caller that the lock is gone.
	if (!((cnp->flags & LOCK_PARENT) && (cnp->flags & IS_LAST))) {
		VOP_UNLOCK(dvp, 0);
		cnp->flags |= PARENT_UNLOCKED;
	}
	return 0;
}

// Opening an IPsec file checks that its subject still exists. For an association the dump is built
// and dropped just for that test; for a policy the reference found is kept.
int
kernfs_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	switch (kfs->kfs_type) {
	case KFSsa: {
		struct mbuf *m = key_setdumpsa_spi(htonl(kfs->kfs_value));
		if (m == nullptr)
			return ENOENT;
		m_freem(m);
		return 0;
	}
	case KFSsp: {
		struct secpolicy *sp = key_getspbyid(kfs->kfs_value);
		if (sp == nullptr)
			return ENOENT;
		// The node has room for one reference, so the earlier one is released before the new one
		// replaces it.
		if (kfs->kfs_v != nullptr)
			key_freesp(kfs->kfs_v);
		kfs->kfs_v = sp;
		return 0;
	}
	default:
		return kernfs_try_fileop(kfs->kfs_type, KFSOP_OPEN, v, 0);
	}
}

int
kernfs_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	if (kfs->kfs_type == KFSsp) {
		// With several openers the first close already clears kfs_v; a later read fetches the
		// policy again in kernfs_ipsec_dump.
		if (kfs->kfs_v != nullptr) {
			key_freesp(kfs->kfs_v);
			kfs->kfs_v = nullptr;
		}
		return 0;
	}
	return kernfs_try_fileop(kfs->kfs_type, KFSOP_CLOSE, v, 0);
}

int
kernfs_access(void *v)
{
	auto *ap = static_cast<struct vop_access_args *>(v);
	struct vattr va;
	int error = VOP_GETATTR(ap->a_vp, &va, ap->a_cred, ap->a_p);
	if (error != 0)
		return error;
	return vaccess(va.va_type, (mode_t)va.va_mode, va.va_uid, va.va_gid, (mode_t)ap->a_mode,
	    ap->a_cred);
}

// Sets the attributes common to all nodes first, then those that depend on the type. Handlers of
// allocated types receive the same arguments and so only need to change what differs.
int
kernfs_getattr(void *v)
{
	auto *ap = static_cast<struct vop_getattr_args *>(v);
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	const struct kern_target *kt = kfs->kfs_kt;
	struct vattr *vap = ap->a_vap;
	int error = 0;
	char strbuf[KSTRING];

	vattr_null(vap);
	vap->va_type = ap->a_vp->v_type;
	vap->va_uid = 0;
	vap->va_gid = 0;
	vap->va_mode = kfs->kfs_mode;
	vap->va_fileid = (int32_t)kfs->kfs_fileno;
	vap->va_flags = 0;
	vap->va_size = 0;
	vap->va_blocksize = 512;
	struct timeval tv;
	// boottime carries the boot time as its timestamps; other files show the current time. The
	// length test guards the memcmp against shorter names.
	if (kt->kt_namlen == 8 && memcmp(kt->kt_name, "boottime", 8) == 0)
		tv = boottime;
	else
		tv = time;
	vap->va_atime = vap->va_mtime = vap->va_ctime =
	    {(int32_t)tv.tv_sec, (int32_t)(tv.tv_usec * 1000)};
	vap->va_gen = 0;
	vap->va_rdev = 0;
	vap->va_bytes = 0;

	switch (kfs->kfs_type) {
	case KFSrootdir:
		vap->va_nlink = (uint32_t)nkern_dirs;
		vap->va_bytes = vap->va_size = 512;
		break;
	case KFSparent:
		vap->va_nlink = 1;
		vap->va_bytes = vap->va_size = 512;
		break;
	case KFSsadir:
	case KFSspdir:
		vap->va_nlink = 2;
		vap->va_bytes = vap->va_size = 512;
		break;
	case KFSsubdir:
		vap->va_nlink = static_cast<struct kernfs_subdir *>(kt->kt_data)->ks_dirs;
		vap->va_bytes = vap->va_size = 512;
		break;
	case KFSnone:
	case KFSclock:
	case KFSinteger:
	case KFStext:
	case KFShostname:
	case KFSloadavg:
	case KFSdevice:
	case KFSmsgbuf:
	case KFSsa:
	case KFSsp: {
		vap->va_nlink = 1;
		size_t total = 0;
		// The size is found by rendering the whole file piece by piece until a length of 0. The
		// pointer is reset each round because kernfs_render may have moved it. An error, such as a
		// vanished association, becomes the result.
		for (off_t off = 0;;) {
			char *bf = strbuf;
			size_t n;
			error = kernfs_render(kfs, off, &bf, sizeof strbuf, &n);
			if (error != 0 || n == 0)
				break;
			total += n;
			off += (off_t)n;
		}
		vap->va_bytes = vap->va_size = total;
		break;
	}
	default:
		error = kernfs_try_fileop(kfs->kfs_type, KFSOP_GETATTR, v, EINVAL);
		break;
	}
	return error;
}

/* A size-only request (an open with truncation) passes; nothing else can be changed. */
int
kernfs_setattr(void *v)
{
	auto *ap = static_cast<struct vop_setattr_args *>(v);
	struct vattr *vap = ap->a_vap;
	if (pseudo_setattr_size_only(vap))
		return 0;
	if ((vap->va_uid != (uint32_t)VNOVAL || vap->va_gid != (uint32_t)VNOVAL) &&
	    ap->a_cred->cr_uid != 0)
		return EPERM;
	return EOPNOTSUPP;
}

// Returns one contiguous piece per call, so a read may come back short, for instance where the
// message buffer wraps, and the reader continues from the advanced offset.
int
kernfs_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct uio *uio = ap->a_uio;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	char strbuf[KSTRING];
	char *bf = strbuf;
	size_t len;

	if (ap->a_vp->v_type == VDIR)
		return EOPNOTSUPP;
	if (uio->uio_offset < 0)
		return EINVAL;
	int error = kernfs_render(kfs, uio->uio_offset, &bf, sizeof strbuf, &len);
	if (error != 0)
		return error;
	// The piece may be larger than the request, since kernfs_render is not told the caller's size.
	if (len > uio->uio_resid)
		len = uio->uio_resid;
	return uiomove(bf, len, uio);
}

int
kernfs_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	// Allocated types can replace the write handler; their default row leads back to
	// kernfs_default_write.
	if (kfs->kfs_type > KFSlasttype)
		return kernfs_try_fileop(kfs->kfs_type, KFSOP_WRITE, v, 0);
	return kernfs_default_write(v);
}

int
kernfs_ioctl(void *v)
{
	auto *ap = static_cast<struct vop_ioctl_args *>(v);
	return kernfs_try_fileop(VTOKERN(ap->a_vp)->kfs_type, KFSOP_IOCTL, v, EPASSTHROUGH);
}

/* The file number of an entry: its node's, or the device vnode's file id. */
int
kernfs_entry_fileno(struct kernfs_node *dkfs, const struct kern_target *kt, uint32_t value,
    struct vop_readdir_args *ap, uint32_t *fileno)
{
	// Answers from the directory itself instead of asking kernfs_allocvp, which would try to lock
	// a vnode that is already locked. This is how ".." in the root gets the root's own number, 2.
	if (kt == dkfs->kfs_kt) {
		*fileno = dkfs->kfs_fileno;
		return 0;
	}
	struct vnode *vp;
	int error = kernfs_allocvp(ap->a_vp->v_mount, &vp, kt->kt_tag, kt, value);
	if (error != 0)
		return error;
	// The vnode belongs to another file system's node here, so its number has to come from
	// VOP_GETATTR.
	if (kt->kt_tag == KFSdevice) {
		struct vattr va;
		struct proc *p = ap->a_uio->uio_space == UIO_SYSSPACE ? &proc0 : kfs_curproc();
		error = VOP_GETATTR(vp, &va, ap->a_cred, p);
		if (error == 0)
			*fileno = (uint32_t)va.va_fileid;
	} else
		*fileno = VTOKERN(vp)->kfs_fileno;
	vput(vp);
	return error;
}

// Lists a directory as fixed-size records. The uio offset is an entry index, not a byte position,
// and each call works out its entry from that index again. On success the caller takes over the
// cookie array; on failure it is freed here.
int
kernfs_readdir(void *v)
{
	auto *ap = static_cast<struct vop_readdir_args *>(v);
	struct uio *uio = ap->a_uio;
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	struct pseudo_dirent d;
	off_t *cookies = nullptr;
	int ncookies = 0, made = 0;
	int error = 0;

	if (uio->uio_resid < sizeof d || uio->uio_offset < 0)
		return EINVAL;
	off_t i = uio->uio_offset;
	int room = (int)(uio->uio_resid / sizeof d);

	/* The entries of this directory as a list: index to target and value. */
	struct kernfs_subdir *ks = nullptr;
	long total;
	switch (kfs->kfs_type) {
	case KFSrootdir:
		total = nkern_targets;
		break;
	case KFSparent:
		total = 2;
		break;
	case KFSsadir:
	case KFSspdir: {
		total = 2;
		uint32_t x;
		// Counts associations with repeated SPIs, so for ipsecsa the total is an upper bound; the
		// search below ends the listing earlier when the distinct ones run out.
		for (int n = 0; kfs->kfs_type == KFSsadir ? key_sa_spi_at(n, &x) : key_sp_id_at(n, &x);
		    n++)
			total++;
		break;
	}
	case KFSsubdir:
		ks = static_cast<struct kernfs_subdir *>(kfs->kfs_kt->kt_data);
		total = ks->ks_nentries;
		break;
	default:
		return ENOTDIR;
	}

	if (ap->a_ncookies != nullptr) {
		// Room for as many cookies as records can fit or remain, whichever is less. Absent devices
		// are skipped, so fewer may be used, and made is the number reported.
		long left = total - i;
		ncookies = left < 0 ? 0 : (room < left ? room : (int)left);
		if (ncookies > 0)
			cookies = static_cast<off_t *>(
			    malloc((size_t)ncookies * sizeof(off_t), M_TEMP, M_WAITOK));
		*ap->a_cookies = cookies;
	}

	for (; i < total && uio->uio_resid >= sizeof d; i++) {
		const struct kern_target *kt = nullptr;
		uint32_t value = 0;
		char num[12];
		const char *name = nullptr;
		uint8_t namlen = 0, dtype = 0;

		switch (kfs->kfs_type) {
		case KFSrootdir:
			if (i < static_nkern_targets)
				kt = &kern_targets[i];
			else {
				// Static rows come first, so run-time entry 0 has index static_nkern_targets; the
				// queue is walked from its head for each record.
				struct dyn_kern_target *dkt = simpleq_first(&dyn_kern_targets);
				for (off_t j = static_nkern_targets; j < i && dkt != nullptr; j++)
					dkt = simpleq_next(dkt, &dyn_kern_target::dkt_queue);
				if (dkt == nullptr)
					goto done;
				kt = &dkt->dkt_kt;
			}
			if (device_absent(kt))
				continue;
			break;
		case KFSparent:
			kt = &kern_targets[i];
			break;
		case KFSsadir:
		case KFSspdir:
			if (i < 2) {
				kt = kfs->kfs_type == KFSsadir ? &ipsecsa_targets[i] : &ipsecsp_targets[i];
				break;
			}
			if (kfs->kfs_type == KFSsadir) {
				/* The i-2nd distinct SPI in list order. */
				uint32_t spi;
				// Example: for SPIs 5, 5 and 9 the total is 5. Index 2 gives 5, index 3 skips the
				// repeat and gives 9, and index 4 finds no third distinct value and stops.
				off_t seen = -1;
				for (int n = 0; key_sa_spi_at(n, &spi); n++) {
					bool dup = false;
					uint32_t earlier;
					for (int m = 0; m < n && key_sa_spi_at(m, &earlier); m++)
						if (earlier == spi)
							dup = true;
					if (!dup && ++seen == i - 2)
						break;
				}
				if (seen != i - 2)
					goto done;
				value = ntohl(spi);
				kt = &ipsecsa_kt;
			} else {
				if (!key_sp_id_at((int)(i - 2), &value))
					goto done;
				kt = &ipsecsp_kt;
			}
			(void)snprintf(num, sizeof num, "%u", value);
			// Ten digits and a null are the longest result, which fits the 12 bytes of num.
			name = num;
			namlen = (uint8_t)strlen(num);
			dtype = PDT_REG;
			break;
		case KFSsubdir:
			if (i < 2)
				kt = &subdir_targets[i];
			else {
				struct dyn_kern_target *dkt = simpleq_first(&ks->ks_entries);
				for (off_t j = 2; j < i && dkt != nullptr; j++)
					dkt = simpleq_next(dkt, &dyn_kern_target::dkt_queue);
				if (dkt == nullptr)
					goto done;
				kt = &dkt->dkt_kt;
			}
			if (device_absent(kt))
				continue;
			break;
		default:
			break;
		}
		if (name == nullptr) {
			name = kt->kt_name;
			namlen = kt->kt_namlen;
			dtype = kt->kt_type;
		}

		/* File numbers: "." the directory's, ".." its parent's, the rest their node's. */
		uint32_t fileno = 0;
		// Index 0 needs no lookup, and for a KFSparent directory index 1 is computed as 3,
		// matching its place in kern_targets.
		if (i == 0)
			fileno = kfs->kfs_fileno;
		else if (i == 1 && kfs->kfs_type != KFSparent) {
			const struct kern_target *pkt = kfs->kfs_type == KFSsubdir ? ks->ks_parent
			    : &kern_targets[0];
			error = kernfs_entry_fileno(kfs, pkt, 0, ap, &fileno);
		} else if (kfs->kfs_type == KFSparent)
			fileno = 2 + (uint32_t)i;
		else
			error = kernfs_entry_fileno(kfs, kt, value, ap, &fileno);
		if (error != 0)
			break;

		// The whole record is copied out, so clearing it keeps stale stack bytes from the reader
		// and leaves the shortened name null-terminated.
		memset(&d, 0, sizeof d);
		d.d_reclen = sizeof d;
		d.d_fileno = fileno;
		d.d_type = dtype;
		d.d_namlen = namlen < PSEUDO_DIRENT_NAMELEN ? namlen : PSEUDO_DIRENT_NAMELEN - 1;
		memcpy(d.d_name, name, d.d_namlen);
		if ((error = uiomove(&d, sizeof d, uio)) != 0)
			break;
		if (cookies != nullptr && made < ncookies)
			cookies[made++] = i + 1;
	}
done:
	if (ap->a_ncookies != nullptr) {
		if (error != 0) {
			if (cookies != nullptr)
				free(cookies, M_TEMP);
			*ap->a_ncookies = 0;
			*ap->a_cookies = nullptr;
		} else
			*ap->a_ncookies = made;
	}
	// After a failure i still points at the entry that was not delivered, so a later call starts
	// with it.
	uio->uio_offset = i;
	return error;
}

// Runs when the last user lets go. The vnode is unlocked on every path, and then the node is
// recycled at once if key management no longer knows its SPI or policy id; other nodes stay in the
// hash for reuse.
int
kernfs_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct kernfs_node *kfs = VTOKERN(vp);
	VOP_UNLOCK(vp, 0);
	/* A vnode being cleaned (a revocation) is on its way out already. */
	if (vp->v_flag & VXLOCK)
		return 0;
	bool gone = false;
	if (kfs->kfs_type == KFSsa) {
		struct mbuf *m = key_setdumpsa_spi(htonl(kfs->kfs_value));
		if (m != nullptr)
			m_freem(m);
		else
			gone = true;
	} else if (kfs->kfs_type == KFSsp) {
		struct secpolicy *sp = key_getspbyid(kfs->kfs_value);
		if (sp != nullptr)
			key_freesp(sp);
		else
			gone = true;
	}
	/* Its association or policy is gone: so is the node, once nobody uses it. */
	if (gone)
		(void)vrecycle(vp, nullptr, ap->a_p);
	return 0;
}

int
kernfs_reclaim(void *v)
{
	auto *ap = static_cast<struct vop_reclaim_args *>(v);
	struct kernfs_node *kfs = VTOKERN(ap->a_vp);
	/* A policy cached by a read or an attribute query without an open goes here. */
	if (kfs->kfs_v != nullptr) {
		key_freesp(kfs->kfs_v);
		kfs->kfs_v = nullptr;
	}
	// Comes last because it frees the node, after which kfs must not be used.
	kernfs_freevp(ap->a_vp);
	return 0;
}

int
kernfs_print(void *)
{
	printf("tag VT_KERNFS, kernfs vnode\n");
	return 0;
}

// Operation table: the default entry covers operations not listed, and the null pair ends it.
// Creating, removing and renaming are refused; existing files change only through kernfs_write and
// the handlers of allocated types.
const struct vnodeop_entry kernfs_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, kernfs_lookup},
	{&vop_create_desc, genfs_eopnotsupp},
	{&vop_mknod_desc, genfs_eopnotsupp},
	{&vop_open_desc, kernfs_open},
	{&vop_close_desc, kernfs_close},
	{&vop_access_desc, kernfs_access},
	{&vop_getattr_desc, kernfs_getattr},
	{&vop_setattr_desc, kernfs_setattr},
	{&vop_read_desc, kernfs_read},
	{&vop_write_desc, kernfs_write},
	{&vop_fcntl_desc, genfs_fcntl},
	{&vop_ioctl_desc, kernfs_ioctl},
	{&vop_poll_desc, genfs_poll},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_nullop},
	{&vop_remove_desc, genfs_eopnotsupp},
	{&vop_link_desc, pseudo_link},
	{&vop_rename_desc, genfs_eopnotsupp},
	{&vop_mkdir_desc, genfs_eopnotsupp},
	{&vop_rmdir_desc, genfs_eopnotsupp},
	{&vop_symlink_desc, pseudo_symlink},
	{&vop_readdir_desc, kernfs_readdir},
	{&vop_readlink_desc, genfs_eopnotsupp},
	{&vop_abortop_desc, genfs_abortop},
	{&vop_inactive_desc, kernfs_inactive},
	{&vop_reclaim_desc, kernfs_reclaim},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, genfs_badop},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, kernfs_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, pseudo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_eopnotsupp},
	{&vop_valloc_desc, genfs_eopnotsupp},
	{&vop_vfree_desc, genfs_nullop},
	{&vop_truncate_desc, genfs_eopnotsupp},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, genfs_eopnotsupp},
	{&vop_putpages_desc, genfs_putpages},
	{nullptr, nullptr},
};

} // namespace

// Ties the table to kernfs_vnodeop_p, the vector kernfs_allocvp gives to new vnodes. The VFS layer
// fills it in from kernfs_vfsops, which must happen before the first node is created.
const struct vnodeop_opv_desc kernfs_vnodeop_opv_desc = {&kernfs_vnodeop_p, kernfs_vnodeop_entries};

KERNEL_END
