/*
 * The sysctl tree: the node record exchanged with user space, node types and flags, the
 * handler signature, the kernel's creation and removal calls, and the link set of set-up
 * routines that build the tree at start-up.
 *
 * A node record is 96 bytes. On the board it is exchanged with user space unchanged:
 * every pointer sits in an 8-byte slot, the 32-bit pointer in the first four bytes and
 * zero in the other four. On the host (64-bit pointers) the in-memory record has the same
 * offsets, but records cross the user boundary only through sysctl_node_encode and
 * sysctl_node_decode, which write and read that 32-bit form field by field.
 */
#ifndef _KERN_SYSCTL_H_
#define _KERN_SYSCTL_H_

#include "kern/types.h"
#include "kern/link_set.h"

KERNEL_BEGIN

struct lwp;
struct sysctlnode;
struct sysctllog;

/* Longest path a request may name. */
#define CTL_MAXNAME		12

/* Size of the name field, terminator included. */
#define SYSCTL_NAMELEN		32

/* Size of a node record, in memory on the board and always on the wire. */
#define SYSCTL_NODE_SIZE	96

/* Description texts: longest when set, longest when returned (both with terminator). */
#define SYSCTL_DESCR_MAX	1024
#define SYSCTL_DESCR_OUTMAX	1008

/* The flags word: type in bits 0-3, node flags in bits 4-23, record version in 24-31. */
#define SYSCTL_VERS_MASK	0xff000000u
#define SYSCTL_VERS_1		0x01000000u
#define SYSCTL_VERSION		SYSCTL_VERS_1
#define SYSCTL_TYPEMASK		0x0000000fu
#define SYSCTL_FLAGMASK		0x00fffff0u
#define SYSCTL_VERS(f)		((uint32_t)(f) & SYSCTL_VERS_MASK)
#define SYSCTL_TYPE(f)		((uint32_t)(f) & SYSCTL_TYPEMASK)
#define SYSCTL_FLAGS(f)		((uint32_t)(f) & SYSCTL_FLAGMASK)

/* Node types. */
#define CTLTYPE_NODE		1	/* inner node */
#define CTLTYPE_INT		2	/* 4-byte integer */
#define CTLTYPE_STRING		3	/* zero-terminated text */
#define CTLTYPE_QUAD		4	/* 8-byte integer */
#define CTLTYPE_STRUCT		5	/* opaque record */

/* Node flags. */
#define CTLFLAG_READONLY	0x00000000u
#define CTLFLAG_READONLY1	0x00000010u	/* writable while securelevel < 1 */
#define CTLFLAG_READONLY2	0x00000020u	/* writable while securelevel < 2 */
#define CTLFLAG_READWRITE	0x00000070u	/* writable at any security level */
#define CTLFLAG_ACCESS		0x00000070u	/* the write bits together */
#define CTLFLAG_ANYWRITE	0x00000080u	/* any user may write */
#define CTLFLAG_PRIVATE		0x00000100u	/* reading needs the super-user */
#define CTLFLAG_PERMANENT	0x00000200u	/* never destroyed or re-described */
#define CTLFLAG_OWNDATA		0x00000400u	/* the node owns its value buffer */
#define CTLFLAG_IMMEDIATE	0x00000800u	/* the value lives in the node */
#define CTLFLAG_HEX		0x00001000u	/* shown in hexadecimal by user programs */
#define CTLFLAG_ROOT		0x00002000u	/* root of a tree */
#define CTLFLAG_ANYNUMBER	0x00004000u	/* matches every non-negative number */
#define CTLFLAG_HIDDEN		0x00008000u	/* hidden by user programs */
#define CTLFLAG_ALIAS		0x00010000u	/* stands for the sibling it names */
#define CTLFLAG_MMAP		0x00020000u	/* map requests go to its handler */
#define CTLFLAG_OWNDESC		0x00040000u	/* the node owns its description */

/* The only node flags a user request may set. */
#define SYSCTL_USERFLAGS	(CTLFLAG_READONLY1 | CTLFLAG_READONLY2 | 0x40u | \
    CTLFLAG_ANYWRITE | CTLFLAG_PRIVATE | CTLFLAG_OWNDATA | CTLFLAG_IMMEDIATE | \
    CTLFLAG_HEX | CTLFLAG_HIDDEN)

/* Special numbers, as the last component of a path. */
#define CTL_EOL			(-1)	/* end of a sysctl_createv/destroyv path */
#define CTL_QUERY		(-2)	/* list the children */
#define CTL_CREATE		(-3)	/* create a child; as a number: choose one */
#define CTL_CREATESYM		(-4)	/* accepted nowhere */
#define CTL_DESTROY		(-5)	/* destroy a child */
#define CTL_MMAP		(-6)	/* map a node through its handler */
#define CTL_DESCRIBE		(-7)	/* read or set descriptions */

/* Top-level nodes. */
#define CTL_KERN		1
#define CTL_VM			2
#define CTL_VFS			3
#define CTL_NET			4
#define CTL_DEBUG		5
#define CTL_HW			6
#define CTL_MACHDEP		7
#define CTL_USER		8
#define CTL_DDB			9
#define CTL_PROC		10
#define CTL_VENDOR		11
#define CTL_EMUL		12

/* Below kern. */
#define KERN_OSTYPE		1
#define KERN_OSRELEASE		2
#define KERN_OSREV		3
#define KERN_VERSION		4
#define KERN_MAXVNODES		5
#define KERN_MAXPROC		6
#define KERN_MAXFILES		7
#define KERN_ARGMAX		8
#define KERN_SECURELVL		9
#define KERN_HOSTNAME		10
#define KERN_HOSTID		11
#define KERN_CLOCKRATE		12
#define KERN_VNODE		13
#define KERN_PROC		14
#define KERN_FILE		15
#define KERN_PROF		16
#define KERN_POSIX1		17
#define KERN_NGROUPS		18
#define KERN_JOB_CONTROL	19
#define KERN_SAVED_IDS		20
#define KERN_BOOTTIME		21
#define KERN_DOMAINNAME		22
#define KERN_MAXPARTITIONS	23
#define KERN_RAWPARTITION	24
#define KERN_NTPTIME		25
#define KERN_TIMEX		26
#define KERN_AUTONICETIME	27
#define KERN_AUTONICEVAL	28
#define KERN_RTC_OFFSET		29
#define KERN_ROOT_DEVICE	30
#define KERN_MSGBUFSIZE		31
#define KERN_FSYNC		32
#define KERN_SYSVMSG		33
#define KERN_SYSVSEM		34
#define KERN_SYSVSHM		35
#define KERN_SYNCHRONIZED_IO	37
#define KERN_IOV_MAX		38
#define KERN_MBUF		39
#define KERN_MAPPED_FILES	40
#define KERN_MEMLOCK		41
#define KERN_MEMLOCK_RANGE	42
#define KERN_MEMORY_PROTECTION	43
#define KERN_LOGIN_NAME_MAX	44
#define KERN_DEFCORENAME	45
#define KERN_LOGSIGEXIT		46
#define KERN_PROC2		47
#define KERN_PROC_ARGS		48
#define KERN_FSCALE		49
#define KERN_CCPU		50
#define KERN_CP_TIME		51
#define KERN_SYSVIPC_INFO	52
#define KERN_MSGBUF		53
#define KERN_CONSDEV		54
#define KERN_MAXPTYS		55
#define KERN_MAXPHYS		57
#define KERN_SBMAX		58
#define KERN_MONOTONIC_CLOCK	60
#define KERN_URND		61
#define KERN_LABELSECTOR	62
#define KERN_LABELOFFSET	63
#define KERN_LWP		64
#define KERN_FORKFSLEEP		65
#define KERN_POSIX_THREADS	66
#define KERN_POSIX_SEMAPHORES	67
#define KERN_POSIX_BARRIERS	68
#define KERN_POSIX_TIMERS	69
#define KERN_POSIX_SPIN_LOCKS	70
#define KERN_POSIX_READER_WRITER_LOCKS 71
#define KERN_DUMP_ON_PANIC	72
#define KERN_SOMAXKVA		73
#define KERN_ROOT_PARTITION	74
#define KERN_DRIVERS		75
#define KERN_BUF		76
#define KERN_FILE2		77

/* Below hw. */
#define HW_MACHINE		1
#define HW_MODEL		2
#define HW_NCPU			3
#define HW_BYTEORDER		4
#define HW_PHYSMEM		5
#define HW_USERMEM		6
#define HW_PAGESIZE		7
#define HW_DISKNAMES		8
#define HW_DISKSTATS		9
#define HW_MACHINE_ARCH		10
#define HW_ALIGNBYTES		11
#define HW_CNMAGIC		12
#define HW_PHYSMEM64		13
#define HW_USERMEM64		14

/*
 * The handler signature: remaining path and its length, output buffer and in/out output
 * length, input buffer and its length, the full path as the caller passed it, the calling
 * LWP (none for kernel callers) and the node. Buffers are user addresses when there is a
 * calling LWP, kernel addresses otherwise.
 */
#define SYSCTLFN_PROTO	const int *name, u_int namelen, void *oldp, size_t *oldlenp, \
			const void *newp, size_t newlen, const int *oname, \
			struct lwp *l, const struct sysctlnode *rnode
#define SYSCTLFN_ARGS	SYSCTLFN_PROTO
#define SYSCTLFN_RWPROTO SYSCTLFN_PROTO
#define SYSCTLFN_CALL(node) name, namelen, oldp, oldlenp, newp, newlen, oname, l, node

typedef int (*sysctlfn)(SYSCTLFN_PROTO);

/* On the board a pointer fills half of its 8-byte slot; on the host all of it. */
#ifdef VORLIX_HOST
#define SYSCTL_SLOT_PAD(n)
#else
#define SYSCTL_SLOT_PAD(n)	uint32_t n;
#endif

/* A node of the tree. Children of a node live in one array sorted by number. */
struct sysctlnode {
	uint32_t	sysctl_flags;	/* type | flags | record version */
	int32_t		sysctl_num;	/* unique among siblings */
	char		sysctl_name[SYSCTL_NAMELEN];
	uint32_t	sysctl_ver;	/* root's counter + 1 at the last change */
	uint32_t	__rsvd;
	union {
		struct {
			uint32_t suc_csize;	/* child-array capacity */
			uint32_t suc_clen;	/* children in use */
			struct sysctlnode *suc_child;
			SYSCTL_SLOT_PAD(__suc_pad)
		} scu_child;
		struct {
			void	*sud_data;
			SYSCTL_SLOT_PAD(__sud_pad)
			uint64_t sud_offset;	/* always 0 */
		} scu_data;
		int32_t		scu_alias;	/* alias: the target's number */
		int32_t		scu_idata;	/* immediate int */
		uint64_t	scu_qdata;	/* immediate 64-bit value */
	} sysctl_un;
	size_t		sysctl_size;
	SYSCTL_SLOT_PAD(__size_pad)
	sysctlfn	sysctl_func;
	SYSCTL_SLOT_PAD(__func_pad)
	struct sysctlnode *sysctl_parent;
	SYSCTL_SLOT_PAD(__parent_pad)
	const char	*sysctl_desc;
	SYSCTL_SLOT_PAD(__desc_pad)
};

#define sysctl_csize	sysctl_un.scu_child.suc_csize
#define sysctl_clen	sysctl_un.scu_child.suc_clen
#define sysctl_child	sysctl_un.scu_child.suc_child
#define sysctl_data	sysctl_un.scu_data.sud_data
#define sysctl_offset	sysctl_un.scu_data.sud_offset
#define sysctl_alias	sysctl_un.scu_alias
#define sysctl_idata	sysctl_un.scu_idata
#define sysctl_qdata	sysctl_un.scu_qdata

#ifndef VORLIX_HOST
static_assert(sizeof(struct sysctlnode) == SYSCTL_NODE_SIZE, "sysctlnode is 96 bytes");
static_assert(offsetof(struct sysctlnode, sysctl_name) == 8);
static_assert(offsetof(struct sysctlnode, sysctl_ver) == 40);
static_assert(offsetof(struct sysctlnode, sysctl_un) == 48);
static_assert(offsetof(struct sysctlnode, sysctl_size) == 64);
static_assert(offsetof(struct sysctlnode, sysctl_func) == 72);
static_assert(offsetof(struct sysctlnode, sysctl_parent) == 80);
static_assert(offsetof(struct sysctlnode, sysctl_desc) == 88);
#endif

/*
 * The user form of a node record, field by field. Encoding writes every pointer as its low
 * 32 bits and zero (on the board: the pointer itself); with kaddrs false the kernel
 * addresses (child array, data, handler, parent) are written as zero. Decoding reads
 * pointer slots as 32-bit user addresses.
 */
void sysctl_node_encode(const struct sysctlnode *node, uint8_t out[SYSCTL_NODE_SIZE],
    bool kaddrs);
void sysctl_node_decode(const uint8_t in[SYSCTL_NODE_SIZE], struct sysctlnode *node);

/*
 * A description record as describe requests return it: number, version, text length
 * with terminator, then the text padded with zeros to a multiple of 4.
 */
struct sysctldesc {
	uint32_t	descr_num;
	uint32_t	descr_ver;
	uint32_t	descr_len;
	char		descr_str[4];
};
static_assert(sizeof(struct sysctldesc) == 16);
#define SYSCTL_DESCR_HDR	12
#define SYSCTL_DESCR_RECLEN(len) (SYSCTL_DESCR_HDR + (((len) + 3) & ~3u))

/*
 * A teardown log: 32-bit words filled from the top down; each entry, read upwards, is
 * version, type, path length n and the n path numbers from the log's root.
 */
struct sysctllog {
	const struct sysctlnode *log_root;
	int		*log_num;
	int		log_size;
	int		log_left;
};

/* The root of the tree and the wired output buffer of the request in progress. */
extern struct sysctlnode sysctl_root;
extern void *sysctl_memaddr;
extern size_t sysctl_memsize;

/* Set-up routines: each takes the log to record its nodes in (none at start-up). */
typedef void (*sysctl_setup_func)(struct sysctllog **);

/*
 * SYSCTL_SETUP(name, "text") { ... }: a set-up routine that sysctl_init runs in link
 * order; its body sees the log as clog.
 */
#define SYSCTL_SETUP_PROTO(name)	void name(struct sysctllog **)
#define SYSCTL_SETUP(name, desc)					\
	static void name(struct sysctllog **);				\
	__link_set_add_text(sysctl_funcs, name);			\
	static void name(struct sysctllog **clog __unused)

/* Start-up: builds the tree, then closes it to new permanent nodes. */
void sysctl_init(void);

/* The system call and its compatibility form. */
struct sys___sysctl_args {
	uint32_t	name;		/* user addresses, as in every argument block */
	uint32_t	namelen;
	uint32_t	old;
	uint32_t	oldlenp;
	uint32_t	new_;
	uint32_t	newlen;
};
int sys___sysctl(struct lwp *l, const void *v, register_t *retval);
int old_sysctl(const int *name, u_int namelen, void *oldp, size_t *oldlenp,
    const void *newp, size_t newlen, struct lwp *l);

/* The engine. */
int sysctl_lock(struct lwp *l, void *oldp, size_t savelen);
void sysctl_unlock(struct lwp *l);
int sysctl_dispatch(SYSCTLFN_PROTO);
int sysctl_locate(struct lwp *l, const int *name, u_int namelen,
    const struct sysctlnode **rnode, int *nip);
int sysctl_query(SYSCTLFN_PROTO);
int sysctl_create(SYSCTLFN_PROTO);
int sysctl_destroy(SYSCTLFN_PROTO);
int sysctl_describe(SYSCTLFN_PROTO);
int sysctl_mmap(SYSCTLFN_PROTO);
int sysctl_lookup(SYSCTLFN_PROTO);

/*
 * Transfers for handlers: user copies for a calling LWP, kcopy for a kernel caller; the
 * privilege test that decides what a reader is shown without marking the caller as having
 * used super-user rights; and whether len bytes at dst lie in the wired part of the
 * output buffer (always for a kernel caller), which a handler copying out under a lock
 * that a fault must not sleep through has to check first.
 */
int copy_out(struct lwp *l, const void *k, void *dst, size_t len);
int copy_in(struct lwp *l, const void *src, void *k, size_t len);
bool lwp_is_suser(struct lwp *l);
bool sysctl_out_wired(struct lwp *l, const void *dst, size_t len);

/* Ready-made handlers. */
int sysctl_notavail(SYSCTLFN_PROTO);
int sysctl_null(SYSCTLFN_PROTO);
int sysctl_needfunc(SYSCTLFN_PROTO);

/*
 * Creation for kernel code: the trailing arguments are the path of numbers, ending in
 * CTL_EOL or in CTL_CREATE (choose a free number). The last number is the new node's.
 */
int sysctl_createv(struct sysctllog **log, int cflags,
    const struct sysctlnode **rnode, const struct sysctlnode **cnode,
    int flags, int type, const char *namep, const char *desc,
    sysctlfn func, u_quad_t qv, void *newp, size_t newlen, ...);
int sysctl_destroyv(struct sysctlnode *rnode, ...);
void sysctl_teardown(struct sysctllog **log);
void sysctl_free(struct sysctlnode *rnode);

/* Variables of the kern nodes that no other subsystem owns. */
extern char hostname[];		/* MAXHOSTNAMELEN bytes */
extern int hostnamelen;
extern char domainname[];	/* MAXHOSTNAMELEN bytes */
extern int domainnamelen;
extern int hostid;

/* Value handlers of the kern nodes that other code names. */
int sysctl_root_device(SYSCTLFN_PROTO);
int sysctl_consdev(SYSCTLFN_PROTO);

KERNEL_END

#endif
