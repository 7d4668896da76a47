/*
 * Path-name lookup: the component record that the lookup vnode operation, the name
 * cache and the file systems share, and its flags.
 */
#ifndef _KERN_NAMEI_H_
#define _KERN_NAMEI_H_

#include "kern/types.h"

KERNEL_BEGIN

struct proc;
struct ucred;
struct vnode;

struct name_component {
	uint32_t	nameiop;	/* LOOKUP, CREATE, DELETE, RENAME */
	uint32_t	flags;
	struct proc	*proc;
	struct ucred	*cred;
	char		*path_buf;	/* the 1024-byte path buffer */
	const char	*name_ptr;	/* the current component in path_buf */
	int		name_len;
	uint32_t	hash;
	int		consume;	/* bytes beyond the component its lookup used */
};

/* nameiop */
#define LOOKUP		0
#define CREATE		1
#define DELETE		2
#define RENAME		3
#define OPMASK		3

/* flags */
#define LOCK_LEAF	0x00000004
#define LOCK_PARENT	0x00000008
#define WANT_PARENT	0x00000010
#define NO_CACHE	0x00000020
#define FOLLOW		0x00000040
#define NO_CROSS_MOUNT	0x00000100
#define READ_ONLY	0x00000200
#define HAS_BUFFER	0x00000400
#define SAVE_NAME	0x00000800
#define SAVE_START	0x00001000
#define ISDOTDOT	0x00002000
#define MAKE_ENTRY	0x00004000
#define IS_LAST		0x00008000
#define IS_SYMLINK	0x00010000
#define IS_WHITEOUT	0x00020000
#define DO_WHITEOUT	0x00040000
#define REQUIRE_DIR	0x00080000
#define PARENT_UNLOCKED	0x00100000
#define CREATE_DIR	0x00200000

/* One path-name lookup: filled by the caller, answered by namei. */
struct lookup_request {
	const char	*path;		/* user or kernel address, as segment says */
	uint32_t	segment;	/* enum uio_seg */
	struct vnode	*start_dir;
	struct vnode	*root_dir;
	struct vnode	*vp;		/* the vnode named */
	struct vnode	*dvp;		/* the directory holding the last component */
	uint32_t	path_left;
	const char	*next;
	uint32_t	link_count;
	struct name_component component;
};

/* Turns a path into a vnode (0 or an error; on failure nothing is held). */
int namei(struct lookup_request *ndp);

KERNEL_END

#endif
