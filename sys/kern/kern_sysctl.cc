/*
 * The sysctl engine: the tree of nodes, the path walk, the query, create, destroy,
 * describe, map and lookup requests, the kernel's creation and removal calls, teardown
 * logs and the system call.
 *
 * Locking: every request runs with sysctl_treelock held exclusively; the system call and
 * the kernel entry points (sysctl_createv, sysctl_destroyv, sysctl_teardown, old_sysctl)
 * take it themselves. Handlers run under it and may sleep.
 *
 * Buffers are user addresses when a request has a calling LWP, kernel addresses
 * otherwise. Node records cross the user boundary in their encoded 96-byte form; kernel
 * callers exchange the in-memory record.
 */
#include "kern/sysctl.h"
#include "kern/errno.h"
#include "kern/lock.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/prf_services.h"
#include "kern/systm.h"
#include "lib/kernel-support/byteorder.h"
#include "uvm/uvm_extern.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_SYSCTLNODE, "sysctlnode", "sysctl node structures");
MALLOC_DEFINE(M_SYSCTLDATA, "sysctldata", "misc sysctl data");

__link_set_decl(sysctl_funcs, void);

/* The root as it stands before sysctl_init: version 1, a writable tree root. */
static constexpr struct sysctlnode
initial_root()
{
	struct sysctlnode n{};
	const char name[] = "(root)";

	n.sysctl_flags = SYSCTL_VERSION | CTLFLAG_ROOT | CTLFLAG_READWRITE | CTLTYPE_NODE;
	for (size_t i = 0; i < sizeof(name); i++)
		n.sysctl_name[i] = name[i];
	n.sysctl_size = SYSCTL_NODE_SIZE;
	return n;
}

constinit struct sysctlnode sysctl_root = initial_root();

static struct lock sysctl_treelock;
void *sysctl_memaddr;
size_t sysctl_memsize;

namespace {

/* Most of a caller's output buffer that is wired for one request (see sysctl_lock). */
constexpr size_t SYSCTL_MAXWIRE = 1024 * 1024;

/* Largest value buffer a user request may have the tree allocate for a node. */
constexpr size_t SYSCTL_OWNDATA_MAX = 128 * 1024;

/* Strings named by a user create request are measured in pieces of this size. */
constexpr size_t SYSCTL_STRPIECE = 4096;

/* Aliases followed in one search step. */
constexpr int SYSCTL_MAXALIAS = 4;

constexpr size_t NODE_KSIZE = sizeof(struct sysctlnode);

/* The user forms' words are little-endian; pointers take 8-byte slots. */
void
put_ptr(uint8_t *p, const void *ptr)
{
	store_le32(p, (uint32_t)(uintptr_t)ptr);
	store_le32(p + 4, 0);
}

void *
get_ptr(const uint8_t *p)
{
	return (void *)(uintptr_t)load_le32(p);
}

bool
version_ok(const struct sysctlnode *node)
{
	return SYSCTL_VERS(node->sysctl_flags) == SYSCTL_VERSION;
}

uint32_t
node_type(const struct sysctlnode *node)
{
	return SYSCTL_TYPE(node->sysctl_flags);
}

/* An inner node that holds a child array (an alias's value area is its target). */
bool
has_children(const struct sysctlnode *node)
{
	return node_type(node) == CTLTYPE_NODE &&
	    !(node->sysctl_flags & CTLFLAG_ALIAS) && node->sysctl_child != nullptr;
}

bool
writable(const struct sysctlnode *node)
{
	return (node->sysctl_flags & CTLFLAG_ACCESS) != 0;
}

struct sysctlnode *
tree_root(struct sysctlnode *node)
{
	while (!(node->sysctl_flags & CTLFLAG_ROOT) && node->sysctl_parent != nullptr)
		node = node->sysctl_parent;
	return node;
}

/*
 * Reads a node record from the request's input: at least a first word carrying record
 * version 1, and exactly one record.
 */
int
record_in(struct lwp *l, const void *newp, size_t newlen, struct sysctlnode *out)
{
	uint32_t word;
	int error;

	if (newp == nullptr || newlen < sizeof(word))
		return EINVAL;
	if ((error = copy_in(l, newp, &word, sizeof(word))) != 0)
		return error;
	if (SYSCTL_VERS(word) != SYSCTL_VERSION)
		return EINVAL;
	if (l != nullptr) {
		uint8_t raw[SYSCTL_NODE_SIZE];

		if (newlen != SYSCTL_NODE_SIZE)
			return EINVAL;
		if ((error = copyin(newp, raw, sizeof(raw))) != 0)
			return error;
		sysctl_node_decode(raw, out);
		return 0;
	}
	if (newlen != NODE_KSIZE)
		return EINVAL;
	return kcopy(newp, out, NODE_KSIZE);
}

/*
 * Writes one node record at dst when at least a record's room is left; the record's
 * length is reported either way. Readers who are not the super-user see no kernel
 * addresses.
 */
int
record_out(struct lwp *l, const struct sysctlnode *node, void *dst, size_t left,
    size_t *lenp)
{
	int error = 0;

	if (dst != nullptr && left >= (l != nullptr ? SYSCTL_NODE_SIZE : NODE_KSIZE)) {
		if (l != nullptr) {
			uint8_t raw[SYSCTL_NODE_SIZE];

			sysctl_node_encode(node, raw, lwp_is_suser(l));
			error = copyout(raw, dst, sizeof(raw));
		} else
			error = kcopy(node, dst, NODE_KSIZE);
	}
	if (lenp != nullptr)
		*lenp = l != nullptr ? SYSCTL_NODE_SIZE : NODE_KSIZE;
	return error;
}

bool
name_ok(const char *name)
{
	size_t i;

	if (name[0] == '\0' || (name[0] >= '0' && name[0] <= '9'))
		return false;
	for (i = 0; i < SYSCTL_NAMELEN && name[i] != '\0'; i++) {
		char c = name[i];
		if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
		    (c >= '0' && c <= '9') || c == '-' || c == '_'))
			return false;
	}
	return i < SYSCTL_NAMELEN;
}

/* The children of a node move: point their own children back at their new place. */
void
reparent(struct sysctlnode *first, uint32_t count)
{
	for (uint32_t i = 0; i < count; i++) {
		struct sysctlnode *n = &first[i];
		if (!has_children(n))
			continue;
		for (uint32_t j = 0; j < n->sysctl_clen; j++)
			n->sysctl_child[j].sysctl_parent = n;
	}
}

/* Raise the versions from a node up to its tree root to the root's version plus one. */
void
bump_versions(struct sysctlnode *node)
{
	uint32_t ver = tree_root(node)->sysctl_ver + 1;

	for (;;) {
		node->sysctl_ver = ver;
		if ((node->sysctl_flags & CTLFLAG_ROOT) || node->sysctl_parent == nullptr)
			break;
		node = node->sysctl_parent;
	}
}

struct sysctlnode *
find_child(const struct sysctlnode *pnode, int num, uint32_t *indexp = nullptr)
{
	if (!has_children(pnode))
		return nullptr;
	for (uint32_t i = 0; i < pnode->sysctl_clen; i++)
		if (pnode->sysctl_child[i].sysctl_num == num) {
			if (indexp != nullptr)
				*indexp = i;
			return &pnode->sysctl_child[i];
		}
	return nullptr;
}

/* The checks that every change of a user request needs. */
int
user_may_change(struct lwp *l, const struct sysctlnode *pnode)
{
	if (l == nullptr)
		return 0;
	if (securelevel > 0)
		return EPERM;
	if (lwp_suser(l) != 0)
		return EPERM;
	if (!writable(pnode))
		return EPERM;
	return 0;
}

/* After start-up, changes need a writable tree root and a writable sysctl_root. */
int
tree_open(struct sysctlnode *node)
{
	if (!(sysctl_root.sysctl_flags & CTLFLAG_PERMANENT))
		return 0;
	if (!writable(tree_root(node)) || !writable(&sysctl_root))
		return EPERM;
	return 0;
}

/*
 * Measures the string a user create request points at, in pieces, up to the largest
 * string a node may hold; the result counts the terminator.
 */
int
user_strlen(const char *ustr, size_t *lenp)
{
	char *piece = (char *)malloc(SYSCTL_STRPIECE, M_SYSCTLDATA, M_MAYFAIL);
	size_t total = 0;
	int error;

	if (piece == nullptr)
		return ENOMEM;
	for (;;) {
		size_t done = 0;

		error = copyinstr(ustr + total, piece, SYSCTL_STRPIECE, &done);
		if (error == 0) {
			total += done;
			break;
		}
		if (error != ENAMETOOLONG)
			break;
		total += SYSCTL_STRPIECE;
		if (total >= SYSCTL_OWNDATA_MAX) {
			error = ERANGE;
			break;
		}
	}
	free(piece, M_SYSCTLDATA);
	if (error == 0 && total > SYSCTL_OWNDATA_MAX)
		error = ERANGE;
	if (error == 0)
		*lenp = total;
	return error;
}

void
free_node_storage(struct sysctlnode *node)
{
	if ((node->sysctl_flags & CTLFLAG_OWNDATA) && node->sysctl_data != nullptr) {
		free(node->sysctl_data, M_SYSCTLDATA);
		node->sysctl_data = nullptr;
	}
	if ((node->sysctl_flags & CTLFLAG_OWNDESC) && node->sysctl_desc != nullptr) {
		free(const_cast<char *>(node->sysctl_desc), M_SYSCTLDATA);
		node->sysctl_desc = nullptr;
	}
}

/* Removes the child at index i of pnode; later siblings move down one slot. */
void
remove_child(struct sysctlnode *pnode, uint32_t i)
{
	struct sysctlnode *child = pnode->sysctl_child;
	uint32_t after = pnode->sysctl_clen - i - 1;

	memmove(&child[i], &child[i + 1], after * NODE_KSIZE);
	pnode->sysctl_clen--;
	reparent(&child[i], after);
	if (pnode->sysctl_clen == 0) {
		free(child, M_SYSCTLNODE);
		pnode->sysctl_child = nullptr;
		pnode->sysctl_csize = 0;
	}
}

/* Gives pnode a child array with a free slot. */
int
make_room(struct sysctlnode *pnode, bool anynumber)
{
	if (pnode->sysctl_child == nullptr) {
		uint32_t slots = anynumber ? 1 : 8;
		auto *a = (struct sysctlnode *)malloc(slots * NODE_KSIZE, M_SYSCTLNODE,
		    M_MAYFAIL | M_ZEROED);
		if (a == nullptr)
			return ENOMEM;
		pnode->sysctl_child = a;
		pnode->sysctl_csize = slots;
		pnode->sysctl_clen = 0;
		return 0;
	}
	if (pnode->sysctl_clen < pnode->sysctl_csize)
		return 0;
	uint32_t slots = pnode->sysctl_csize * 2;
	auto *a = (struct sysctlnode *)malloc(slots * NODE_KSIZE, M_SYSCTLNODE,
	    M_MAYFAIL | M_ZEROED);
	if (a == nullptr)
		return ENOMEM;
	memcpy(a, pnode->sysctl_child, pnode->sysctl_clen * NODE_KSIZE);
	free(pnode->sysctl_child, M_SYSCTLNODE);
	pnode->sysctl_child = a;
	pnode->sysctl_csize = slots;
	reparent(a, pnode->sysctl_clen);
	return 0;
}

/* Appends a description record when it fits; counts its length in any case. */
int
describe_one(struct lwp *l, const struct sysctlnode *node, void *oldp, size_t oldlen,
    size_t *usedp)
{
	const char *text = node->sysctl_desc != nullptr ? node->sysctl_desc : "";
	size_t len = strnlen(text, SYSCTL_DESCR_OUTMAX) + 1;
	size_t reclen;
	int error = 0;

	if (len > SYSCTL_DESCR_OUTMAX) {
		text = "";
		len = 1;
	}
	reclen = SYSCTL_DESCR_RECLEN(len);
	if (oldp != nullptr && *usedp + reclen <= oldlen) {
		char *dst = (char *)oldp + *usedp;
		uint8_t hdr[SYSCTL_DESCR_HDR];
		uint8_t pad[4] = { 0, 0, 0, 0 };

		/* The text's terminator and the padding are written as zeros. */
		store_le32(hdr, (uint32_t)node->sysctl_num);
		store_le32(hdr + 4, node->sysctl_ver);
		store_le32(hdr + 8, (uint32_t)len);
		error = copy_out(l, hdr, dst, sizeof(hdr));
		if (error == 0 && len > 1)
			error = copy_out(l, text, dst + SYSCTL_DESCR_HDR, len - 1);
		if (error == 0)
			error = copy_out(l, pad, dst + SYSCTL_DESCR_HDR + len - 1,
			    reclen - SYSCTL_DESCR_HDR - (len - 1));
	}
	*usedp += reclen;
	return error;
}

/* Sets a node's description from a describe request; see sysctl_describe. */
int
describe_set(struct lwp *l, struct sysctlnode *pnode, const struct sysctlnode *dnode)
{
	struct sysctlnode *node;
	const char *text;
	int error;

	if (l != nullptr && (securelevel > 0 || lwp_suser(l) != 0))
		return EPERM;
	if ((node = find_child(pnode, dnode->sysctl_num)) == nullptr)
		return ENOENT;
	if (dnode->sysctl_ver != 0 && dnode->sysctl_ver != node->sysctl_ver)
		return EINVAL;
	if ((error = tree_open(node)) != 0)
		return error;
	if (node->sysctl_flags & CTLFLAG_PERMANENT)
		return EPERM;
	if (l != nullptr && node->sysctl_desc != nullptr)
		return EPERM;

	if (l != nullptr || (dnode->sysctl_flags & CTLFLAG_OWNDESC)) {
		char *buf = (char *)malloc(SYSCTL_DESCR_MAX, M_SYSCTLDATA, M_MAYFAIL);
		size_t done = 0;

		if (buf == nullptr)
			return ENOMEM;
		if (l != nullptr)
			error = copyinstr(dnode->sysctl_desc, buf, SYSCTL_DESCR_MAX, &done);
		else
			error = copystr(dnode->sysctl_desc, buf, SYSCTL_DESCR_MAX, &done);
		if (error != 0) {
			free(buf, M_SYSCTLDATA);
			return error;
		}
		text = buf;
	} else
		text = dnode->sysctl_desc;

	if (node->sysctl_flags & CTLFLAG_OWNDESC)
		free(const_cast<char *>(node->sysctl_desc), M_SYSCTLDATA);
	node->sysctl_desc = text;
	if (l != nullptr || (dnode->sysctl_flags & CTLFLAG_OWNDESC))
		node->sysctl_flags |= CTLFLAG_OWNDESC;
	else
		node->sysctl_flags &= ~CTLFLAG_OWNDESC;
	return 0;
}

/* Records a created node in a teardown log; permanent nodes are never recorded. */
void
log_record(struct sysctllog **logp, const struct sysctlnode *node)
{
	struct sysctllog *log;
	int path[CTL_MAXNAME + 1];
	int n = 0;

	if (logp == nullptr || (node->sysctl_flags & CTLFLAG_PERMANENT))
		return;
	if (*logp == nullptr) {
		log = (struct sysctllog *)malloc(sizeof(*log), M_SYSCTLDATA, M_ZEROED);
		log->log_root = tree_root(const_cast<struct sysctlnode *>(node));
		log->log_size = 16;
		log->log_left = 16;
		log->log_num = (int *)malloc(16 * sizeof(int), M_SYSCTLDATA, M_ZEROED);
		*logp = log;
	}
	log = *logp;
	if (tree_root(const_cast<struct sysctlnode *>(node)) != log->log_root) {
		printf("sysctl: log %p root mismatch (%p)\n", log,
		    tree_root(const_cast<struct sysctlnode *>(node)));
		return;
	}

	/* The path from the log's root down to the node, deepest number last. */
	for (const struct sysctlnode *p = node; p != log->log_root && n <= CTL_MAXNAME;
	    p = p->sysctl_parent)
		path[n++] = p->sysctl_num;

	int need = n + 3;
	while (log->log_left < need) {
		int size = log->log_size * 2;
		int *num = (int *)malloc(size * sizeof(int), M_SYSCTLDATA, M_ZEROED);
		memcpy(num + log->log_size, log->log_num, log->log_size * sizeof(int));
		free(log->log_num, M_SYSCTLDATA);
		log->log_num = num;
		log->log_left += log->log_size;
		log->log_size = size;
	}
	int *e = log->log_num + (log->log_left - need);
	e[0] = node_type(node) == CTLTYPE_NODE ? 0 : (int)node->sysctl_ver;
	e[1] = (int)node_type(node);
	e[2] = n;
	for (int i = 0; i < n; i++)
		e[3 + i] = path[n - 1 - i];
	log->log_left -= need;
}

} // namespace

/* A privilege test that only decides what a reader is shown: no accounting mark. */
bool
lwp_is_suser(struct lwp *l)
{
	return l == nullptr || suser(l->l_proc->p_cred->pc_ucred, nullptr) == 0;
}

int
copy_out(struct lwp *l, const void *k, void *dst, size_t len)
{
	if (l != nullptr)
		return copyout(k, dst, len);
	return kcopy(k, dst, len);
}

int
copy_in(struct lwp *l, const void *src, void *k, size_t len)
{
	if (l != nullptr)
		return copyin(src, k, len);
	return kcopy(src, k, len);
}

bool
sysctl_out_wired(struct lwp *l, const void *dst, size_t len)
{
	if (l == nullptr)
		return true;
	uintptr_t base = (uintptr_t)sysctl_memaddr, d = (uintptr_t)dst;
	return d >= base && d - base <= sysctl_memsize && len <= sysctl_memsize - (d - base);
}

/*
 * The user form of a node record. The value area carries the child counts and array, the
 * data pointer, an immediate value or an alias target, as the node's kind says.
 */
void
sysctl_node_encode(const struct sysctlnode *node, uint8_t out[SYSCTL_NODE_SIZE],
    bool kaddrs)
{
	uint32_t flags = node->sysctl_flags;

	memset(out, 0, SYSCTL_NODE_SIZE);
	store_le32(out + 0, flags);
	store_le32(out + 4, (uint32_t)node->sysctl_num);
	memcpy(out + 8, node->sysctl_name, SYSCTL_NAMELEN);
	out[8 + SYSCTL_NAMELEN - 1] = '\0';
	store_le32(out + 40, node->sysctl_ver);
	if (flags & CTLFLAG_ALIAS)
		store_le32(out + 48, (uint32_t)node->sysctl_alias);
	else if (SYSCTL_TYPE(flags) == CTLTYPE_NODE) {
		store_le32(out + 48, node->sysctl_csize);
		store_le32(out + 52, node->sysctl_clen);
		put_ptr(out + 56, kaddrs ? node->sysctl_child : nullptr);
	} else if (flags & CTLFLAG_IMMEDIATE) {
		if (SYSCTL_TYPE(flags) == CTLTYPE_QUAD) {
			store_le32(out + 48, (uint32_t)node->sysctl_qdata);
			store_le32(out + 52, (uint32_t)(node->sysctl_qdata >> 32));
		} else
			store_le32(out + 48, (uint32_t)node->sysctl_idata);
	} else
		put_ptr(out + 48, kaddrs ? node->sysctl_data : nullptr);
	store_le32(out + 64, (uint32_t)node->sysctl_size);
	put_ptr(out + 72, kaddrs ? (const void *)node->sysctl_func : nullptr);
	put_ptr(out + 80, kaddrs ? node->sysctl_parent : nullptr);
	put_ptr(out + 88, node->sysctl_desc);
}

void
sysctl_node_decode(const uint8_t in[SYSCTL_NODE_SIZE], struct sysctlnode *node)
{
	uint32_t flags = load_le32(in);

	memset(node, 0, sizeof(*node));
	node->sysctl_flags = flags;
	node->sysctl_num = (int32_t)load_le32(in + 4);
	memcpy(node->sysctl_name, in + 8, SYSCTL_NAMELEN);
	node->sysctl_ver = load_le32(in + 40);
	node->__rsvd = load_le32(in + 44);
	if (flags & CTLFLAG_ALIAS)
		node->sysctl_alias = (int32_t)load_le32(in + 48);
	else if (SYSCTL_TYPE(flags) == CTLTYPE_NODE) {
		node->sysctl_csize = load_le32(in + 48);
		node->sysctl_clen = load_le32(in + 52);
		node->sysctl_child = (struct sysctlnode *)get_ptr(in + 56);
	} else if ((flags & CTLFLAG_IMMEDIATE) && SYSCTL_TYPE(flags) == CTLTYPE_QUAD)
		node->sysctl_qdata = (uint64_t)load_le32(in + 48) | (uint64_t)load_le32(in + 52) << 32;
	else if (flags & CTLFLAG_IMMEDIATE)
		node->sysctl_idata = (int32_t)load_le32(in + 48);
	else {
		node->sysctl_data = get_ptr(in + 48);
		node->sysctl_offset = (uint64_t)load_le32(in + 56) | (uint64_t)load_le32(in + 60) << 32;
	}
	/* The upper halves of the slots are zero in a well-formed record. */
	if (load_le32(in + 68) != 0)
		node->sysctl_size = ~(size_t)0;
	else
		node->sysctl_size = load_le32(in + 64);
	node->sysctl_func = (sysctlfn)(uintptr_t)load_le32(in + 72);
	node->sysctl_parent = (struct sysctlnode *)get_ptr(in + 80);
	node->sysctl_desc = (const char *)get_ptr(in + 88);
}

/*
 * The system call: copy the path in, lock (wiring the output buffer), dispatch, unlock,
 * report the output length.
 */
int
sys___sysctl(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys___sysctl_args *>(v);
	void *oldp = uaddr_ptr(uap->old);
	void *oldlenp = uaddr_ptr(uap->oldlenp);
	int name[CTL_MAXNAME];
	uint32_t ulen = 0;
	size_t oldlen, savelen;
	int error, error2;

	if (oldlenp != nullptr && (error = copyin(oldlenp, &ulen, sizeof(ulen))) != 0)
		return error;
	oldlen = savelen = ulen;
	if (uap->namelen < 1 || uap->namelen > CTL_MAXNAME)
		return EINVAL;
	if ((error = copyin(uaddr_ptr(uap->name), name, uap->namelen * sizeof(int))) != 0)
		return error;

	if ((error = sysctl_lock(l, oldp, savelen)) != 0)
		return error;
	error = sysctl_dispatch(name, uap->namelen, oldp, &oldlen, uaddr_ptr(uap->new_),
	    uap->newlen, name, l, nullptr);
	sysctl_unlock(l);

	if (oldlenp != nullptr) {
		ulen = (uint32_t)oldlen;
		error2 = copyout(&ulen, oldlenp, sizeof(ulen));
		if (error == 0)
			error = error2;
	}
	if (error == 0 && oldp != nullptr && savelen < oldlen)
		error = ENOMEM;
	return error;
}

int
old_sysctl(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, struct lwp *l)
{
	size_t oldlen = oldlenp != nullptr ? *oldlenp : 0;
	size_t savelen = oldlen;
	int error;

	if ((error = sysctl_lock(l, oldp, savelen)) != 0)
		return error;
	error = sysctl_dispatch(name, namelen, oldp, &oldlen, newp, newlen, name, l,
	    nullptr);
	sysctl_unlock(l);
	if (error == 0 && oldp != nullptr && savelen < oldlen)
		error = ENOMEM;
	if (oldlenp != nullptr)
		*oldlenp = oldlen;
	return error;
}

/*
 * Takes the tree lock and, for a user with an output buffer, wires that buffer. Only its
 * first SYSCTL_MAXWIRE bytes are wired: the length is the caller's to choose, and copies
 * beyond the wired part still work, they may merely fault.
 */
int
sysctl_lock(struct lwp *l, void *oldp, size_t savelen)
{
	int error;

	error = lockmgr(&sysctl_treelock, LK_REQ_EXCLUSIVE, nullptr);
	if (error != 0)
		return error;
	if (l != nullptr && oldp != nullptr && savelen != 0) {
		size_t wire = savelen < SYSCTL_MAXWIRE ? savelen : SYSCTL_MAXWIRE;

		error = uvm_vslock(l->l_proc, oldp, wire, 2 /* write */);
		if (error != 0) {
			lockmgr(&sysctl_treelock, LK_REQ_RELEASE, nullptr);
			return error;
		}
		sysctl_memaddr = oldp;
		sysctl_memsize = wire;
	}
	return 0;
}

void
sysctl_unlock(struct lwp *l)
{
	if (sysctl_memsize != 0) {
		uvm_vsunlock(l->l_proc, sysctl_memaddr, sysctl_memsize);
		sysctl_memaddr = nullptr;
		sysctl_memsize = 0;
	}
	lockmgr(&sysctl_treelock, LK_REQ_RELEASE, nullptr);
}

/*
 * Resolves the path and picks the handler: the deepest node's own handler, which takes
 * any unconsumed components as arguments; else the default leaf handler or the request a
 * final special number names.
 */
int
sysctl_dispatch(SYSCTLFN_ARGS)
{
	int error, ni = 0;

	if (rnode != nullptr && !version_ok(rnode)) {
		printf("sysctl_dispatch: rnode %p wrong version\n", rnode);
		return EINVAL;
	}
	error = sysctl_locate(l, name, namelen, &rnode, &ni);

	/* A private node refused its caller: no handler below it runs for them. */
	if (error == EPERM)
		return error;

	if (rnode->sysctl_func != nullptr)
		return rnode->sysctl_func(name + ni, namelen - ni, oldp, oldlenp, newp,
		    newlen, oname, l, rnode);
	if (error == 0)
		return sysctl_lookup(name + ni, namelen - ni, oldp, oldlenp, newp, newlen,
		    oname, l, rnode);
	if (error == ENOENT && (u_int)ni + 1 == namelen && name[ni] < 0) {
		const int *rest = name + ni;
		switch (name[ni]) {
		case CTL_QUERY:
			return sysctl_query(rest, 1, oldp, oldlenp, newp, newlen, oname, l, rnode);
		case CTL_CREATE:
			return sysctl_create(rest, 1, oldp, oldlenp, newp, newlen, oname, l, rnode);
		case CTL_DESTROY:
			return sysctl_destroy(rest, 1, oldp, oldlenp, newp, newlen, oname, l, rnode);
		case CTL_MMAP:
			return sysctl_mmap(rest, 1, oldp, oldlenp, newp, newlen, oname, l, rnode);
		case CTL_DESCRIBE:
			return sysctl_describe(rest, 1, oldp, oldlenp, newp, newlen, oname, l, rnode);
		default:
			return EOPNOTSUPP;
		}
	}
	return error;
}

/* The path walk: returns the deepest node reached and the components consumed. */
int
sysctl_locate(struct lwp *l, const int *name, u_int namelen,
    const struct sysctlnode **rnode, int *nip)
{
	const struct sysctlnode *node = *rnode != nullptr ? *rnode : &sysctl_root;
	u_int ni;

	if (nip != nullptr)
		*nip = 0;
	*rnode = node;
	if (namelen == 0)
		return 0;
	if (!version_ok(node)) {
		printf("sysctl_locate: pnode %p wrong version\n", node);
		return EINVAL;
	}

	for (ni = 0; ni < namelen; ni++) {
		*rnode = node;
		if (nip != nullptr)
			*nip = (int)ni;
		if (node_type(node) != CTLTYPE_NODE)
			return ENOTDIR;
		if (!has_children(node))
			return ENOENT;
		if ((node->sysctl_flags & CTLFLAG_PRIVATE) && l != nullptr) {
			int error = lwp_suser(l);
			if (error != 0)
				return error;
		}

		const struct sysctlnode *child = &node->sysctl_child[0];
		if ((child->sysctl_flags & CTLFLAG_ANYNUMBER) && name[ni] >= 0) {
			node = child;
			continue;
		}
		int want = name[ni];
		int aliases = 0;
		for (;;) {
			child = find_child(node, want);
			if (child == nullptr)
				return ENOENT;
			if (!(child->sysctl_flags & CTLFLAG_ALIAS))
				break;
			if (++aliases > SYSCTL_MAXALIAS)
				return ENOENT;
			want = child->sysctl_alias;
		}
		node = child;
	}
	*rnode = node;
	if (nip != nullptr)
		*nip = (int)namelen;
	return 0;
}

/*
 * Lists the children of an inner node, as seen by the caller's emulation: leaves of the
 * emulation's overlay tree stand in for the real children of the same number.
 */
int
sysctl_query(SYSCTLFN_ARGS)
{
	struct sysctlnode qnode;
	const struct sysctlnode *enode = nullptr;
	const struct sysctlnode *eend = nullptr;
	size_t left, used = 0, sz;
	int error;

	if (node_type(rnode) != CTLTYPE_NODE)
		return ENOTDIR;
	if (namelen != 1 || name[0] != CTL_QUERY)
		return EINVAL;
	if ((error = record_in(l, newp, newlen, &qnode)) != 0)
		return EINVAL;
	if (qnode.sysctl_ver != 0 && qnode.sysctl_ver != rnode->sysctl_ver &&
	    qnode.sysctl_ver != tree_root(const_cast<struct sysctlnode *>(rnode))->sysctl_ver)
		return EINVAL;

	if (l != nullptr && l->l_proc->p_emul != nullptr &&
	    l->l_proc->p_emul->e_sysctlovly != nullptr) {
		const struct sysctlnode *ovly = l->l_proc->p_emul->e_sysctlovly;
		if (sysctl_locate(l, oname, (u_int)(name - oname), &ovly, nullptr) == 0 &&
		    has_children(ovly)) {
			enode = ovly->sysctl_child;
			eend = enode + ovly->sysctl_clen;
		}
	}

	left = oldlenp != nullptr ? *oldlenp : 0;
	for (uint32_t i = 0; has_children(rnode) && i < rnode->sysctl_clen; i++) {
		const struct sysctlnode *node = &rnode->sysctl_child[i];

		if (enode != nullptr && enode->sysctl_num == node->sysctl_num) {
			if (node_type(enode) != CTLTYPE_NODE)
				node = enode;
			if (++enode == eend)
				enode = nullptr;
		}
		error = record_out(l, node, oldp != nullptr ? (char *)oldp + used : nullptr,
		    left, &sz);
		if (error != 0)
			return error;
		if (left >= sz)
			left -= sz;
		else
			left = 0;
		used += sz;
	}
	KASSERT(enode == NULL);
	if (oldlenp != nullptr)
		*oldlenp = used;
	return 0;
}

int
sysctl_create(SYSCTLFN_ARGS)
{
	struct sysctlnode *pnode = const_cast<struct sysctlnode *>(rnode);
	struct sysctlnode nnode, *node;
	void *own = nullptr;
	size_t sz;
	uint32_t type, flags, at;
	int error;

	/* 1: the parent and the request. */
	if (!version_ok(rnode)) {
		printf("sysctl_create: rnode %p wrong version\n", rnode);
		return EINVAL;
	}
	if (namelen != 1 || name[0] != CTL_CREATE)
		return EINVAL;

	/* 2-4: who may add here. */
	if ((error = user_may_change(l, pnode)) != 0)
		return error;
	if ((error = tree_open(pnode)) != 0)
		return error;
	if (node_type(pnode) != CTLTYPE_NODE)
		return ENOTDIR;
	if (pnode->sysctl_flags & CTLFLAG_ALIAS) {
		printf("sysctl_create: attempt to add node to aliased node %p\n", pnode);
		return EINVAL;
	}

	/* 5-7: the record, its number and name, and the any-number rules. */
	if ((error = record_in(l, newp, newlen, &nnode)) != 0)
		return EINVAL;
	if (nnode.sysctl_parent != nullptr)
		return EINVAL;
	if (nnode.sysctl_num < 0 && nnode.sysctl_num != CTL_CREATE)
		return EINVAL;
	if (!name_ok(nnode.sysctl_name))
		return EINVAL;
	flags = nnode.sysctl_flags;
	type = SYSCTL_TYPE(flags);
	if (flags & CTLFLAG_ANYNUMBER) {
		if (pnode->sysctl_child != nullptr)
			return EINVAL;
	} else if (has_children(pnode) &&
	    (pnode->sysctl_child[0].sysctl_flags & CTLFLAG_ANYNUMBER))
		return EINVAL;

	/* 8: an existing sibling of that number or name is the answer. */
	for (uint32_t i = 0; has_children(pnode) && i < pnode->sysctl_clen; i++) {
		struct sysctlnode *sib = &pnode->sysctl_child[i];
		if (sib->sysctl_num == nnode.sysctl_num ||
		    strcmp(sib->sysctl_name, nnode.sysctl_name) == 0) {
			record_out(l, sib, oldp, oldlenp != nullptr ? *oldlenp : 0, oldlenp);
			return EEXIST;
		}
	}

	/* 9: a version, when given, must be current. */
	if (nnode.sysctl_ver != 0 && nnode.sysctl_ver != tree_root(pnode)->sysctl_ver &&
	    nnode.sysctl_ver != pnode->sysctl_ver)
		return EINVAL;

	/* 10: what the caller may ask for. */
	if (l != nullptr && (nnode.sysctl_func != nullptr ||
	    (SYSCTL_FLAGS(flags) & ~SYSCTL_USERFLAGS) != 0))
		return EPERM;
	if ((flags & CTLFLAG_PERMANENT) && (sysctl_root.sysctl_flags & CTLFLAG_PERMANENT))
		return EPERM;
	if ((flags & CTLFLAG_OWNDATA) && (flags & CTLFLAG_IMMEDIATE))
		return EINVAL;
	if ((flags & CTLFLAG_IMMEDIATE) && type != CTLTYPE_INT && type != CTLTYPE_QUAD)
		return EINVAL;

	/*
	 * A user's leaf holds its value in the node or in a buffer the tree owns; a data
	 * pointer of its own would make the node read and write that kernel address.
	 */
	if (l != nullptr && type != CTLTYPE_NODE &&
	    !(flags & (CTLFLAG_OWNDATA | CTLFLAG_IMMEDIATE)))
		return EINVAL;

	/* 11: the size by type. */
	sz = nnode.sysctl_size;
	switch (type) {
	case CTLTYPE_NODE:
		if (flags & CTLFLAG_ALIAS) {
			if (sz != 0 || nnode.sysctl_alias < 0)
				return EINVAL;
		} else if (sz != 0 || nnode.sysctl_csize != 0 || nnode.sysctl_clen != 0 ||
		    nnode.sysctl_child != nullptr)
			return EINVAL;
		if (flags & CTLFLAG_OWNDATA)
			return EINVAL;
		sz = SYSCTL_NODE_SIZE;
		break;
	case CTLTYPE_INT:
		if (sz != 0 && sz != sizeof(int32_t))
			return EINVAL;
		sz = sizeof(int32_t);
		break;
	case CTLTYPE_QUAD:
		if (sz != 0 && sz != sizeof(int64_t))
			return EINVAL;
		sz = sizeof(int64_t);
		break;
	case CTLTYPE_STRING:
		if (sz != 0)
			break;
		if (l != nullptr) {
			if (nnode.sysctl_data == nullptr)
				return EINVAL;
			if ((error = user_strlen((const char *)nnode.sysctl_data, &sz)) != 0)
				return error;
		} else if (nnode.sysctl_func == nullptr || nnode.sysctl_data != nullptr) {
			if (nnode.sysctl_data == nullptr)
				return EINVAL;
			sz = strlen((const char *)nnode.sysctl_data) + 1;
		}
		break;
	case CTLTYPE_STRUCT:
		if (sz == 0 && (l != nullptr || nnode.sysctl_func == nullptr ||
		    (flags & CTLFLAG_OWNDATA)))
			return EINVAL;
		break;
	default:
		return EINVAL;
	}

	/* A user's own-data buffer is bounded, and its allocation may fail. */
	if (l != nullptr && (flags & CTLFLAG_OWNDATA) && sz > SYSCTL_OWNDATA_MAX)
		return EINVAL;

	/* 12: the value buffer the node owns. */
	if (flags & CTLFLAG_OWNDATA) {
		own = malloc(sz, M_SYSCTLDATA, M_MAYFAIL | M_ZEROED);
		if (own == nullptr)
			return ENOMEM;
		if (nnode.sysctl_data != nullptr) {
			error = copy_in(l, nnode.sysctl_data, own, sz);
			if (error != 0) {
				free(own, M_SYSCTLDATA);
				return error;
			}
			if (type == CTLTYPE_STRING && sz > 0)
				((char *)own)[sz - 1] = '\0';
		}
	}

	/* 13: the node must have something to serve. */
	if (type != CTLTYPE_NODE && nnode.sysctl_data == nullptr &&
	    !(flags & (CTLFLAG_IMMEDIATE | CTLFLAG_OWNDATA)) &&
	    (l != nullptr || nnode.sysctl_func == nullptr)) {
		return EINVAL;
	}

	/* 14: a free slot in the parent's array. */
	if ((error = make_room(pnode, (flags & CTLFLAG_ANYNUMBER) != 0)) != 0) {
		if (own != nullptr)
			free(own, M_SYSCTLDATA);
		return error;
	}

	/* 15: a chosen number comes from the root's counter. */
	if (nnode.sysctl_num == CTL_CREATE) {
		int num = ++sysctl_root.sysctl_num;
		while (find_child(pnode, num) != nullptr)
			num++;
		nnode.sysctl_num = num;
	}

	/* 16: insert at the sorted position. */
	for (at = 0; at < pnode->sysctl_clen; at++)
		if (pnode->sysctl_child[at].sysctl_num > nnode.sysctl_num)
			break;
	node = &pnode->sysctl_child[at];
	memmove(node + 1, node, (pnode->sysctl_clen - at) * NODE_KSIZE);
	pnode->sysctl_clen++;
	reparent(node + 1, pnode->sysctl_clen - at - 1);

	memset(node, 0, NODE_KSIZE);
	strlcpy(node->sysctl_name, nnode.sysctl_name, SYSCTL_NAMELEN);
	node->sysctl_flags = SYSCTL_FLAGS(flags) | type | SYSCTL_VERSION;
	node->sysctl_num = nnode.sysctl_num;
	node->sysctl_size = sz;
	if (own != nullptr)
		node->sysctl_data = own;
	else if (flags & CTLFLAG_ALIAS)
		node->sysctl_alias = nnode.sysctl_alias;
	else if (type == CTLTYPE_NODE)
		;	/* no children yet */
	else if (flags & CTLFLAG_IMMEDIATE)
		node->sysctl_un = nnode.sysctl_un;
	else {
		node->sysctl_data = nnode.sysctl_data;
		node->sysctl_flags &= ~CTLFLAG_OWNDATA;
	}
	node->sysctl_func = nnode.sysctl_func;
	node->sysctl_parent = pnode;

	/* 17-18: versions, and the new node as the result. */
	bump_versions(node);
	error = record_out(l, node, oldp, oldlenp != nullptr ? *oldlenp : 0, oldlenp);
	if (error != 0) {
		/* The caller never learns of the node: take it out again. */
		free_node_storage(node);
		remove_child(pnode, at);
		bump_versions(pnode);
	}
	return error;
}

int
sysctl_destroy(SYSCTLFN_ARGS)
{
	struct sysctlnode *pnode = const_cast<struct sysctlnode *>(rnode);
	struct sysctlnode dnode, *node, copy;
	uint32_t at;
	int error;

	if (!version_ok(rnode)) {
		printf("sysctl_destroy: rnode %p wrong version\n", rnode);
		return EINVAL;
	}
	if (namelen != 1 || name[0] != CTL_DESTROY)
		return EINVAL;
	if ((error = user_may_change(l, pnode)) != 0)
		return error;
	if ((error = tree_open(pnode)) != 0)
		return error;
	if ((error = record_in(l, newp, newlen, &dnode)) != 0)
		return EINVAL;

	node = find_child(pnode, dnode.sysctl_num, &at);
	if (node == nullptr)
		return ENOENT;
	dnode.sysctl_name[SYSCTL_NAMELEN - 1] = '\0';
	if (dnode.sysctl_name[0] != '\0' && strcmp(dnode.sysctl_name, node->sysctl_name) != 0)
		return ENOENT;
	if (dnode.sysctl_ver != 0 && dnode.sysctl_ver != node->sysctl_ver)
		return ENOENT;
	if (node->sysctl_flags & CTLFLAG_PERMANENT)
		return EPERM;
	if (has_children(node) && node->sysctl_clen != 0)
		return ENOTEMPTY;

	free_node_storage(node);
	copy = *node;
	remove_child(pnode, at);
	bump_versions(pnode);

	copy.sysctl_parent = nullptr;
	return record_out(l, &copy, oldp, oldlenp != nullptr ? *oldlenp : 0, oldlenp);
}

/*
 * Reads descriptions, and with an input record that carries a text sets one first. A
 * description set stays set when writing the result fails.
 */
int
sysctl_describe(SYSCTLFN_ARGS)
{
	struct sysctlnode *pnode = const_cast<struct sysctlnode *>(rnode);
	struct sysctlnode dnode;
	size_t oldlen = oldlenp != nullptr ? *oldlenp : 0, used = 0;
	bool one = false, found = false, priv_ok;
	int error;

	if (!version_ok(rnode))
		return EINVAL;
	if (node_type(rnode) != CTLTYPE_NODE)
		return ENOTDIR;
	if (namelen != 1 || name[0] != CTL_DESCRIBE)
		return EINVAL;

	if (newp != nullptr) {
		if ((error = record_in(l, newp, newlen, &dnode)) != 0)
			return error;
		one = true;
		if (dnode.sysctl_desc != nullptr &&
		    (error = describe_set(l, pnode, &dnode)) != 0)
			return error;
	}

	priv_ok = lwp_is_suser(l);
	for (uint32_t i = 0; has_children(rnode) && i < rnode->sysctl_clen; i++) {
		const struct sysctlnode *node = &rnode->sysctl_child[i];

		if (one && node->sysctl_num != dnode.sysctl_num)
			continue;
		if ((node->sysctl_flags & CTLFLAG_PRIVATE) && !priv_ok)
			continue;
		found = true;
		if ((error = describe_one(l, node, oldp, oldlen, &used)) != 0)
			return error;
	}
	if (one && !found)
		return ENOENT;
	if (oldlenp != nullptr)
		*oldlenp = used;
	return 0;
}

/* Hands a map request for a mappable child to that child's handler. */
int
sysctl_mmap(SYSCTLFN_ARGS)
{
	struct sysctlnode nnode;
	const struct sysctlnode *node;
	int error, ni;

	if (!version_ok(rnode)) {
		printf("sysctl_mmap: rnode %p wrong version\n", rnode);
		return EINVAL;
	}
	if (l == nullptr)
		return EPERM;
	if (newp == nullptr || newlen != SYSCTL_NODE_SIZE)
		return EINVAL;
	if ((error = record_in(l, newp, newlen, &nnode)) != 0)
		return EINVAL;
	if (namelen != 1 || name[0] != CTL_MMAP)
		return EOPNOTSUPP;

	node = rnode;
	error = sysctl_locate(l, &nnode.sysctl_num, 1, &node, &ni);
	if (error != 0)
		return error;
	if (node->sysctl_func == nullptr || !(node->sysctl_flags & CTLFLAG_MMAP))
		return EOPNOTSUPP;
	return node->sysctl_func(name, namelen, oldp, oldlenp, newp, newlen, oname, l, node);
}

/* The default leaf handler: read the value, and write a new one where allowed. */
int
sysctl_lookup(SYSCTLFN_ARGS)
{
	struct sysctlnode *node = const_cast<struct sysctlnode *>(rnode);
	uint32_t type = node_type(rnode);
	void *d;
	size_t sz;
	int error;

	if (!version_ok(rnode)) {
		printf("sysctl_lookup: rnode %p wrong version\n", rnode);
		return EINVAL;
	}
	if (type == CTLTYPE_NODE || namelen != 0)
		return EINVAL;

	/* 2-3: who may read and write. */
	if (l != nullptr) {
		if ((rnode->sysctl_flags & CTLFLAG_PRIVATE) && lwp_suser(l) != 0)
			return EPERM;
		if (newp != nullptr && !(rnode->sysctl_flags & CTLFLAG_ANYWRITE) &&
		    lwp_suser(l) != 0)
			return EPERM;
	}
	if (newp != nullptr) {
		bool ok;
		switch (rnode->sysctl_flags & CTLFLAG_ACCESS) {
		case CTLFLAG_READONLY1:
			ok = securelevel < 1;
			break;
		case CTLFLAG_READONLY2:
			ok = securelevel < 2;
			break;
		case CTLFLAG_READWRITE:
			ok = true;
			break;
		default:
			ok = false;
			break;
		}
		if (!ok)
			return EPERM;
	}

	/* 4: where the value lives and how big it is. */
	if (rnode->sysctl_flags & CTLFLAG_IMMEDIATE) {
		if (type == CTLTYPE_INT)
			d = &node->sysctl_idata;
		else if (type == CTLTYPE_QUAD)
			d = &node->sysctl_qdata;
		else
			return EINVAL;
	} else
		d = rnode->sysctl_data;
	if (d == nullptr)
		return EINVAL;
	sz = rnode->sysctl_size;
	if (type == CTLTYPE_STRING) {
		size_t len = strnlen((const char *)d, sz);
		sz = len < sz ? len + 1 : sz;
	}

	/* 5: the read. */
	if (oldp != nullptr && oldlenp != nullptr) {
		size_t n = *oldlenp < sz ? *oldlenp : sz;
		if (n != 0 && (error = copy_out(l, d, oldp, n)) != 0)
			return error;
	}
	if (oldlenp != nullptr)
		*oldlenp = sz;

	/* 6: the write. */
	if (newp == nullptr || newlen == 0)
		return 0;
	switch (type) {
	case CTLTYPE_STRING: {
		size_t cap = rnode->sysctl_size;
		char *tmp;

		if (newlen > cap)
			return EINVAL;
		tmp = (char *)malloc(newlen, M_SYSCTLDATA, M_MAYFAIL);
		if (tmp == nullptr)
			return ENOMEM;
		if ((error = copy_in(l, newp, tmp, newlen)) != 0) {
			free(tmp, M_SYSCTLDATA);
			return error;
		}
		if (newlen == cap && tmp[newlen - 1] != '\0') {
			free(tmp, M_SYSCTLDATA);
			return EINVAL;
		}
		memcpy(d, tmp, newlen);
		memset((char *)d + newlen, 0, cap - newlen);
		free(tmp, M_SYSCTLDATA);
		return 0;
	}
	case CTLTYPE_INT:
	case CTLTYPE_QUAD:
	case CTLTYPE_STRUCT:
		if (newlen != rnode->sysctl_size)
			return EINVAL;
		return copy_in(l, newp, d, newlen);
	default:
		return EINVAL;
	}
}

/* For features not built in: queries work, anything else is not supported. */
int
sysctl_notavail(SYSCTLFN_ARGS)
{
	if (namelen == 1 && name[0] == CTL_QUERY)
		return sysctl_query(SYSCTLFN_CALL(rnode));
	return EOPNOTSUPP;
}

int
sysctl_null(SYSCTLFN_ARGS)
{
	if (oldlenp != nullptr)
		*oldlenp = 0;
	return 0;
}

/* A node that should have had a handler: serve its data read-only and say so. */
int
sysctl_needfunc(SYSCTLFN_ARGS)
{
	int error;

	printf("!!SYSCTL_NEEDFUNC!!\n");
	if (namelen != 0 || newp != nullptr)
		return EOPNOTSUPP;
	if (oldp != nullptr && oldlenp != nullptr) {
		size_t n = *oldlenp < rnode->sysctl_size ? *oldlenp : rnode->sysctl_size;
		if (n != 0 && (error = copy_out(l, rnode->sysctl_data, oldp, n)) != 0)
			return error;
	}
	if (oldlenp != nullptr)
		*oldlenp = rnode->sysctl_size;
	return 0;
}

/* Reads a path of at most CTL_MAXNAME numbers ending in CTL_EOL (or CTL_CREATE). */
static int
read_path(va_list ap, int *path, u_int *lenp, bool create)
{
	u_int n = 0;

	for (;;) {
		int num = va_arg(ap, int);
		if (num == CTL_EOL)
			break;
		if (n == CTL_MAXNAME)
			return ENAMETOOLONG;
		if (num == CTL_CREATESYM)
			return EINVAL;
		path[n++] = num;
		if (create && num == CTL_CREATE)
			break;
	}
	*lenp = n;
	return 0;
}

int
sysctl_createv(struct sysctllog **log, int cflags,
    const struct sysctlnode **rnode, const struct sysctlnode **cnode,
    int flags, int type, const char *namep, const char *desc,
    sysctlfn func, u_quad_t qv, void *newp, size_t newlen, ...)
{
	struct sysctlnode nnode, onode;
	const struct sysctlnode *pnode;
	int path[CTL_MAXNAME], ni, error;
	size_t oldlen;
	u_int namelen;
	va_list ap;

	/* 1: the start node and the result holder. */
	if (rnode != nullptr && *rnode == nullptr) {
		printf("sysctl_createv: rnode NULL\n");
		return EINVAL;
	}
	if (cnode != nullptr)
		*cnode = nullptr;
	if (cflags != 0)
		return EINVAL;

	/* 2: the flags word. */
	flags = (int)(((uint32_t)flags & SYSCTL_FLAGMASK) | (uint32_t)type | SYSCTL_VERSION);
	if (log != nullptr)
		flags &= ~(int)CTLFLAG_PERMANENT;

	/* 3: the path; its last number is the new node's. */
	va_start(ap, newlen);
	error = read_path(ap, path, &namelen, true);
	va_end(ap);
	if (error != 0)
		return error;
	if (namelen == 0)
		return EINVAL;

	/* 4-5: the record. */
	memset(&nnode, 0, sizeof(nnode));
	if (strlen(namep) >= SYSCTL_NAMELEN)
		return ENAMETOOLONG;
	strlcpy(nnode.sysctl_name, namep, SYSCTL_NAMELEN);
	nnode.sysctl_flags = (uint32_t)flags;
	nnode.sysctl_num = path[namelen - 1];
	if (type == CTLTYPE_NODE) {
		if (flags & CTLFLAG_ALIAS)
			nnode.sysctl_alias = (int32_t)(uint32_t)qv;
	} else if (flags & CTLFLAG_IMMEDIATE) {
		if (type == CTLTYPE_INT)
			nnode.sysctl_idata = (int32_t)qv;
		else if (type == CTLTYPE_QUAD)
			nnode.sysctl_qdata = qv;
		else
			return EINVAL;
	} else
		nnode.sysctl_data = newp;
	nnode.sysctl_size = newlen;
	nnode.sysctl_func = func;
	nnode.sysctl_ver = 0;

	/* 6: the parent. */
	if ((error = sysctl_lock(nullptr, nullptr, 0)) != 0)
		return error;
	pnode = rnode != nullptr ? *rnode : nullptr;
	error = sysctl_locate(nullptr, path, namelen - 1, &pnode, &ni);
	if (error != 0) {
		printf("sysctl_createv: sysctl_locate(%s) returned %d\n", nnode.sysctl_name,
		    error);
		sysctl_unlock(nullptr);
		return error;
	}

	/* 7: create; an identical node already there is success. */
	int cr = CTL_CREATE;
	oldlen = sizeof(onode);
	error = sysctl_create(&cr, 1, &onode, &oldlen, &nnode, sizeof(nnode), path,
	    nullptr, pnode);
	if (error == EEXIST && strcmp(onode.sysctl_name, nnode.sysctl_name) == 0 &&
	    onode.sysctl_func == nnode.sysctl_func &&
	    (onode.sysctl_num == nnode.sysctl_num || nnode.sysctl_num == CTL_CREATE))
		error = 0;

	/* 8: log it, hand it back, describe it. */
	if (error == 0 && (cnode != nullptr || log != nullptr || desc != nullptr)) {
		struct sysctlnode *n = find_child(pnode, onode.sysctl_num);

		if (n == nullptr) {
			printf("sysctl_create succeeded but node not found?!\n");
		} else {

			log_record(log, n);
			if (cnode != nullptr)
				*cnode = n;
			if (desc != nullptr && n->sysctl_desc == nullptr) {
				if (flags & CTLFLAG_OWNDESC) {
					size_t len = strlen(desc) + 1;
					char *d = (char *)malloc(len, M_SYSCTLDATA, M_MAYFAIL | M_NOSLEEP);
					if (d != nullptr) {
						memcpy(d, desc, len);
						n->sysctl_desc = d;
						n->sysctl_flags |= CTLFLAG_OWNDESC;
					}
				} else {
					n->sysctl_desc = desc;
					n->sysctl_flags &= ~CTLFLAG_OWNDESC;
				}
			}
		}
	}

	/* 9. */
	sysctl_unlock(nullptr);
	if (error != 0)
		printf("sysctl_createv: sysctl_create(%s) returned %d\n", nnode.sysctl_name,
		    error);
	return error;
}

int
sysctl_destroyv(struct sysctlnode *rnode, ...)
{
	struct sysctlnode dnode, onode;
	const struct sysctlnode *pnode;
	int path[CTL_MAXNAME], ni, error;
	size_t oldlen;
	u_int namelen;
	va_list ap;

	va_start(ap, rnode);
	error = read_path(ap, path, &namelen, false);
	va_end(ap);
	if (error != 0)
		return error;
	if (namelen == 0)
		return EINVAL;

	if ((error = sysctl_lock(nullptr, nullptr, 0)) != 0)
		return error;
	pnode = rnode;
	error = sysctl_locate(nullptr, path, namelen - 1, &pnode, &ni);
	if (error != 0) {
		sysctl_unlock(nullptr);
		return error == ENOENT ? 0 : error;
	}

	memset(&dnode, 0, sizeof(dnode));
	dnode.sysctl_flags = SYSCTL_VERSION;
	dnode.sysctl_num = path[namelen - 1];
	int de = CTL_DESTROY;
	oldlen = sizeof(onode);
	error = sysctl_destroy(&de, 1, &onode, &oldlen, &dnode, sizeof(dnode), path,
	    nullptr, pnode);
	if (error == ENOTEMPTY) {
		/* The node stays: keep its description alive past its creator. */
		struct sysctlnode *node = find_child(pnode, dnode.sysctl_num);

		error = 0;
		if (node != nullptr && node->sysctl_desc != nullptr &&
		    !(node->sysctl_flags & (CTLFLAG_PERMANENT | CTLFLAG_OWNDESC))) {
			size_t len = strlen(node->sysctl_desc) + 1;
			char *d = (char *)malloc(len, M_SYSCTLDATA, M_MAYFAIL | M_NOSLEEP);
			if (d != nullptr) {
				memcpy(d, node->sysctl_desc, len);
				node->sysctl_desc = d;
				node->sysctl_flags |= CTLFLAG_OWNDESC;
			} else
				node->sysctl_desc = nullptr;
		}
	}
	sysctl_unlock(nullptr);
	return error;
}

/* Destroys, newest first, everything a log recorded, then frees the log. */
void
sysctl_teardown(struct sysctllog **logp)
{
	struct sysctllog *log;

	if (logp == nullptr || *logp == nullptr)
		return;
	log = *logp;
	if (sysctl_lock(nullptr, nullptr, 0) != 0)
		return;

	while (log->log_left < log->log_size) {
		KASSERT((log->log_left + 3 < log->log_size) &&
		    (log->log_left + log->log_num[log->log_left + 2] <= log->log_size));
		const int *e = log->log_num + log->log_left;
		int ver = e[0], type = e[1], n = e[2];
		const struct sysctlnode *pnode = log->log_root;
		int ni;

		if (n >= 1 && sysctl_locate(nullptr, e + 3, (u_int)(n - 1), &pnode, &ni) == 0) {
			struct sysctlnode dnode, onode;
			size_t oldlen = sizeof(onode);
			int de = CTL_DESTROY;

			memset(&dnode, 0, sizeof(dnode));
			dnode.sysctl_flags = SYSCTL_VERSION | (uint32_t)type;
			dnode.sysctl_num = e[3 + n - 1];
			dnode.sysctl_ver = (uint32_t)ver;
			(void)sysctl_destroy(&de, 1, &onode, &oldlen, &dnode, sizeof(dnode),
			    e + 3, nullptr, pnode);
		}
		log->log_left += 3 + n;
	}
	KASSERT(log->log_size == log->log_left);
	free(log->log_num, M_SYSCTLDATA);
	free(log, M_SYSCTLDATA);
	*logp = nullptr;
	sysctl_unlock(nullptr);
}

/* Frees everything below a node: owned values and descriptions, child arrays. */
void
sysctl_free(struct sysctlnode *rnode)
{
	if (rnode == nullptr)
		rnode = &sysctl_root;
	if (!version_ok(rnode)) {
		printf("sysctl_free: rnode %p wrong version\n", rnode);
		return;
	}
	if (!has_children(rnode))
		return;
	for (uint32_t i = 0; i < rnode->sysctl_clen; i++) {
		struct sysctlnode *node = &rnode->sysctl_child[i];
		sysctl_free(node);
		free_node_storage(node);
	}
	free(rnode->sysctl_child, M_SYSCTLNODE);
	rnode->sysctl_child = nullptr;
	rnode->sysctl_clen = 0;
	rnode->sysctl_csize = 0;
}

/* Start-up: the tree lock, the number counter, every set-up routine, then closed. */
void
sysctl_init(void)
{
	void *const *fp;

	lockinit(&sysctl_treelock, PRIBIO | PCATCH, "sysctl", 0, 0);
	sysctl_root.sysctl_num = 1024;
	for (fp = (void *const *)__link_set_start(sysctl_funcs);
	    fp < (void *const *)__link_set_end(sysctl_funcs); fp++)
		(*(sysctl_setup_func)*fp)(nullptr);
	sysctl_root.sysctl_flags |= CTLFLAG_PERMANENT;
}

KERNEL_END
