// The file-system call tests' world (vfs_syscalls_world.h) and the stand-ins it needs.
#include <gtest/gtest.h>

#include "vfs_syscalls_world.h"

#include "kern/buf.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "uvm/uvm_object.h"

namespace vx {
// Root selection's globals start out unset: no device number, no chosen root routine and a null
// device.
dev_t rootdev = NODEV;
mountroot_t mountroot;
struct device *root_device;
const struct uvm_pagerops uvm_vnodeops = {};
// Reaching the memory wait ends the test with a Panic carrying the wait's message; returning would
// tell the caller that memory had come.
void uvm_wait(const char *wmsg) { throw vxhost::Panic(std::string("uvm_wait: ") + wmsg); }
// Hands back the object embedded in the vnode, so nothing is allocated and no reference is taken.
struct uvm_object *uvn_attach(struct vnode *vp, int) { return &vp->v_uobj; }

// The syncer's lock and vnodes: a mount's syncer vnode is a marker here.
struct lock syncer_lock;
static struct vnode fake_syncer;
int vfs_allocate_syncvnode(struct mount *mp)
{
	// Mounts share one marker vnode, so mnt_syncer cannot tell them apart; the list records which
	// mounts asked.
	vfscalls::syncer_allocs.push_back(mp);
	mp->mnt_syncer = &fake_syncer;
	return 0;
}
void vfs_deallocate_syncvnode(struct mount *mp) { mp->mnt_syncer = nullptr; }
struct bio_ops bioops;
int buf_syncwait(void) { return vfscalls::busy_buffers; }
void suspendsched(void) { vfscalls::suspends++; }
} // namespace vx

namespace vfscalls {

std::vector<struct mount *> syncer_allocs;
int busy_buffers;
int suspends;

void
World::SetUp()
{
	// The tables are set up once per process, while the process world is booted for each test, and
	// the first time before filedesc_init and vfsinit run.
	static bool inited;
	if (!inited) {
		vxhost::reset();
		pw.boot();
		filedesc_init();
		vfsinit();
		lockinit(&syncer_lock, PVFS, "synclk", 0, 0);
		inited = true;
	} else
		pw.boot();
	vxhost::set_superuser(true);
	syncer_allocs.clear();
	busy_buffers = 0;
	suspends = 0;
	testfs_reset();
	ASSERT_EQ(vfs_attach(&testfs_vfsops), 0);
	ASSERT_EQ(testfs_mount_new(&mp), 0);
	strlcpy(mp->mnt_stat.f_mntonname, "/", sizeof mp->mnt_stat.f_mntonname);
	struct vnode *rvp;
	ASSERT_EQ(testfs_vget(mp, TESTFS_ROOTINO, &rvp), 0);
	VOP_UNLOCK(rvp, 0);
	rootvnode = rvp;
	// Two references are now held: the one from testfs_vget belongs to rootvnode, this one to
	// process 0's current directory. TearDown drops them separately.
	vref(rvp);
	cwdi0.cwdi_curdir = rvp;
	cwdi0.cwdi_rootdir = nullptr;
	cwdi0.cwdi_umask = 022;
	curlwp = &lwp0;
	p = pw.spawn(&proc0);
	p->p_fd = fdinit(p);
	p->p_cwdi = cwdinit(&proc0);
	refs_at_start = 0;
	pnbufs_at_start = pnbufs_out();
}

void
World::TearDown()
{
	(void)pw.as(p, [&](lwp *) {
		fdfree(p);
		return 0;
	});
	cwdfree(p->p_cwdi);
	p->p_cwdi = nullptr;
	if (cwdi0.cwdi_curdir != nullptr)
		vrele(cwdi0.cwdi_curdir);
	cwdi0.cwdi_curdir = nullptr;
	if (rootvnode != nullptr)
		vrele(rootvnode);
	rootvnode = nullptr;
	// The FIFO class has only its default entry yet: FIFO vnodes are cleaned through
	// the file system's own vector.
	for (auto &n : testfs_nodes)
		if (n.tn_used && n.tn_vnode != nullptr && n.tn_vnode->v_type == VFIFO)
			n.tn_vnode->v_op = testfs_vnodeop_p;
	// Whatever the test mounted, newest first, then the root.
	while (!tailq_empty(&mountlist)) {
		// A later mount may cover a vnode of an earlier one, so the covered vnode is unhooked and
		// released before its own file system's turn comes.
		struct mount *m = tailq_last(&mountlist, &mount::mnt_list);
		if (m->mnt_vnodecovered != nullptr) {
			struct vnode *cvp = m->mnt_vnodecovered;
			cvp->v_mountedhere = nullptr;
			m->mnt_vnodecovered = nullptr;
			vrele(cvp);
		}
		(void)testfs_unmount(m, VFLUSH_FORCE);
	}
	(void)vfs_drainvnodes(0, nullptr);
	// Repeats until detach reports an error, since a leftover attachment would make the next
	// SetUp's vfs_attach fail.
	while (vfs_detach(&testfs_vfsops) == 0) {
	}
	vxhost::set_sleep_script(nullptr);
	curlwp = nullptr;
}

struct testfs_node *
World::node(const std::string &path, struct mount *m)
{
	if (m == nullptr)
		m = mp;
	vx::ino_t dir = static_cast<struct testfs_mount *>(m->mnt_data)->tm_root;
	// Walks the node table directly, taking no vnode lock or reference. The path "a//b" gives "a",
	// "" and "b"; the empty part is skipped, and an empty path answers the root.
	struct testfs_node *n = &testfs_nodes[dir];
	size_t pos = 0;
	while (pos < path.size()) {
		size_t slash = path.find('/', pos);
		std::string comp = path.substr(pos, slash == std::string::npos ? std::string::npos
		    : slash - pos);
		pos = slash == std::string::npos ? path.size() : slash + 1;
		if (comp.empty())
			continue;
		struct testfs_node *found = nullptr;
		for (auto &c : testfs_nodes)
			if (c.tn_used && !c.tn_whiteout && c.tn_mount == m && c.tn_parent == n->tn_ino &&
			    &c != n && comp == c.tn_name)
				found = &c;
		if (found == nullptr)
			return nullptr;
		n = found;
	}
	return n;
}

int
World::open(const std::string &path, int flags, int mode)
{
	struct sys_open_args a = {ustr(path), flags, mode};
	int error = call(sys_open, a);
	// One int carries both outcomes: a descriptor is zero or more, an errno comes back negated.
	return error != 0 ? -error : static_cast<int>(rv[0]);
}

int
World::close(int fd)
{
	struct sys_close_args a = {fd};
	return call(sys_close, a);
}

unsigned
World::pnbufs_out() const
{
	// Buffers parked in the cache still count as out of the pool. With 5 out and 3 cached, callers
	// hold 2.
	return pnbuf_pool.pr_nout - static_cast<unsigned>(pnbuf_cache.pc_nitems);
}

} // namespace vfscalls
