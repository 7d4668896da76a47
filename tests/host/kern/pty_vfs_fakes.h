/*
 * Fake device nodes under /dev for the pseudo-terminal tests, standing in for the name
 * lookup, the vnode operations the multiplexor uses and the vnode file layer: each node
 * forwards opens, closes, reads, writes and requests to its device's switch entry, and
 * records attribute changes, revocations, its lock and its uses. Include after system
 * and GoogleTest headers.
 */
#ifndef _TESTS_HOST_KERN_PTY_VFS_FAKES_H_
#define _TESTS_HOST_KERN_PTY_VFS_FAKES_H_

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kern/mount.h"
#include "kern/vnode.h"

namespace ptyfake {

struct Node {
	vx::vnode vn{};			/* first: a vnode pointer is the node's */
	vx::specinfo si{};
	std::string path;
	vx::dev_t dev = 0;
	bool locked = false;
	int opens = 0, closes = 0, revokes = 0, setattrs = 0;
	uint32_t uid = 1234, gid = 1234, mode = 0;
};

/* A node for each of /dev/ptyXX and /dev/ttyXX of minors [0, n), on mount m. */
void make_pairs(int n);
Node *node(const std::string &path);
Node *node_of(vx::vnode *vp);
void remove(const std::string &path);
void reset();

extern vx::mount dev_mount;		/* the file system of every node; its flags are the test's */
extern int setattr_error;		/* VOP_SETATTR answers it */
extern std::function<void(Node *)> before_open;	/* runs inside VOP_OPEN first */
extern std::vector<std::string> lookups;	/* paths namei was asked for */

} // namespace ptyfake

#endif
