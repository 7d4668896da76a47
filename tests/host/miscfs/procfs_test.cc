// procfs mounted on /proc of the test root, driven through the system calls of a test
// process (a child of process 0 with its own descriptors).
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "vfs_syscalls_world.h"
#include "machine/standin_proc.h"

#include "kern/fcntl.h"
#include "kern/fork.h"
#include "kern/kernel.h"
#include "machine/cpu.h"
#include "uvm/uvm_extern.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "miscfs/genfs/pseudo_dirent.h"
#include "miscfs/procfs/procfs.h"
#include "kern/exec.h"
#include "kern/file.h"
#include "kern/namei.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/tty.h"
#include "kern/uio.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_vmspace.h"

using namespace vx;
using vfscalls::ustr;

namespace {

constexpr int RDONLY = 0, WRONLY = 1, RDWR = 2;	/* the open call's access modes */

struct Entry {
	std::string name;
	uint32_t fileno;
	int type;
	bool operator==(const Entry &o) const
	{
		return name == o.name && fileno == o.fileno && type == o.type;
	}
};

std::ostream &
operator<<(std::ostream &os, const Entry &e)
{
	return os << "{" << e.name << "," << e.fileno << "," << e.type << "}";
}

struct Procfs : vfscalls::World {
	bool mounted = false;

	void SetUp() override
	{
		World::SetUp();
		struct sys_path_mode_args md = {ustr("/proc"), 0755};
		ASSERT_EQ(call(sys_mkdir, md), 0);
		ASSERT_EQ(mount(0, false), 0);
	}
	void TearDown() override
	{
		for (int fd = 0; fd < p->p_fd->fd_nslots; fd++)
			if (p->p_fd->fd_ofiles[fd] != nullptr)
				(void)close(fd);
		if (mounted) {
			struct sys_unmount_args ua = {ustr("/proc"), 0};
			EXPECT_EQ(call(sys_unmount, ua), 0);
		}
		if (p->p_textvp != nullptr) {
			vrele(p->p_textvp);
			p->p_textvp = nullptr;
		}
		initproc = nullptr;
		securelevel = -1;
		World::TearDown();
	}
	/* Mounts procfs on /proc with the argument record {version, flags} (none: no data). */
	int mount(int flags, bool data = true, int version = PROCFS_ARGSVERSION)
	{
		uint32_t d = 0;
		if (data) {
			auto *a = vxhost::user_new<struct procfs_mount_args>();
			a->version = version;
			a->flags = flags;
			d = vxhost::uaddr(a);
		}
		struct sys_mount_args ma = {ustr("procfs"), ustr("/proc"), 0, d};
		int error = call(sys_mount, ma);
		if (error == 0)
			mounted = true;
		return error;
	}
	void remount(int flags)
	{
		struct sys_unmount_args ua = {ustr("/proc"), 0};
		ASSERT_EQ(call(sys_unmount, ua), 0);
		mounted = false;
		ASSERT_EQ(mount(flags), 0);
	}
	std::string pdir(const struct proc *q) const
	{
		return "/proc/" + std::to_string(q->p_pid);
	}
	int stat(const std::string &path, struct vx::stat *out)
	{
		auto *sb = vxhost::user_new<struct vx::stat>();
		struct sys_stat_args a = {ustr(path), vxhost::uaddr(sb)};
		int error = call(sys___stat13, a);
		if (out != nullptr)
			*out = *sb;
		return error;
	}
	/* The listing read in requests of room bytes from entry from, or {"error", errno}. */
	std::vector<Entry> list(const std::string &path, uint32_t room = 4096, off_t from = 0,
	    bool once = false)
	{
		std::vector<Entry> out;
		int dfd = open(path, 0);
		if (dfd < 0)
			return {{"error", 0, -dfd}};
		fd_getfile(p->p_fd, dfd)->f_offset = from;
		auto *buf = static_cast<uint8_t *>(vxhost::user_low(room));
		for (;;) {
			struct sys_getdents_args gd = {dfd, vxhost::uaddr(buf), room};
			int error = call(sys_getdents, gd);
			if (error != 0) {
				out.push_back({"error", 0, error});
				break;
			}
			if (rv[0] == 0)
				break;
			for (long at = 0; at < rv[0]; at += sizeof(pseudo_dirent)) {
				pseudo_dirent d;
				std::memcpy(&d, buf + at, sizeof d);
				EXPECT_EQ(d.d_reclen, 32);
				out.push_back({std::string(d.d_name, d.d_namlen), d.d_fileno, d.d_type});
			}
			if (once)
				break;
		}
		(void)close(dfd);
		return out;
	}
	/* Writes text to a path opened for writing: 0 or the errno of the open or write. */
	int write_to(const std::string &path, const std::string &text, off_t at = 0)
	{
		int fd = open(path, WRONLY);
		if (fd < 0)
			return -fd;
		char *b = static_cast<char *>(vxhost::user_low(text.size() + 1));
		std::memcpy(b, text.data(), text.size());
		struct sys_pread_args wa = {fd, vxhost::uaddr(b), (uint32_t)text.size(), 0, at};
		int error = call(sys_pwrite, wa);
		(void)close(fd);
		return error;
	}
	/* A whole read from offset at, or the errno as "error N". */
	std::string read_from(const std::string &path, off_t at = 0, uint32_t len = 4096)
	{
		int fd = open(path, RDONLY);
		if (fd < 0)
			return "open error " + std::to_string(-fd);
		char *b = static_cast<char *>(vxhost::user_low(len));
		struct sys_pread_args ra = {fd, vxhost::uaddr(b), len, 0, at};
		int error = call(sys_pread, ra);
		register_t got = rv[0];
		(void)close(fd);
		if (error != 0)
			return "error " + std::to_string(error);
		EXPECT_TRUE(got >= 0 && got <= (register_t)len) << got;
		return std::string(b, (size_t)std::clamp<register_t>(got, 0, (register_t)len));
	}
	std::string readlink(const std::string &path)
	{
		char *buf = static_cast<char *>(vxhost::user_low(64));
		struct sys_readlink_args rl = {ustr(path), vxhost::uaddr(buf), 64};
		int error = call(sys_readlink, rl);
		return error != 0 ? "error " + std::to_string(error) : std::string(buf, (size_t)rv[0]);
	}
	/* Gives p an executable: a file of the test root. */
	void give_text()
	{
		int fd = open("/exe", O_CREAT | RDWR);
		ASSERT_GE(fd, 0);
		auto *vp = static_cast<struct vnode *>(fd_getfile(p->p_fd, fd)->f_data);
		vref(vp);
		p->p_textvp = vp;
		(void)close(fd);
	}
};

constexpr int DIR = PDT_DIR, REG = PDT_REG, LNK = PDT_LNK;

// File numbers: the root 2, "curproc" 3, "self" 4, process N's directory (N + 1) * 32 + 3,
// its files (N + 1) * 32 + type; a root listing with room for five entries, continued.
TEST_F(Procfs, RootListingAndFileNumbers)
{
	EXPECT_EQ(procfs_fileno(7, pfs_procdir, -1), 259u);
	EXPECT_EQ(procfs_fileno(7, pfs_ctl, -1), 264u);
	EXPECT_EQ(procfs_fileno(7, pfs_fd, 3), (8u << 16) | (3u << 5) | 18u);
	std::vector<Entry> want = {{".", 2, DIR}, {"..", 2, DIR}, {"curproc", 3, LNK},
	    {"self", 4, LNK}};
	std::vector<struct proc *> procs;
	for (struct proc *q = list_first(&allproc); q != nullptr; q = list_next(q, &proc::p_list))
		procs.push_back(q);
	ASSERT_GE(procs.size(), 2u);
	for (struct proc *q : procs)
		want.push_back({std::to_string(q->p_pid), (uint32_t)(q->p_pid + 1) * 32 + 3, DIR});
	EXPECT_EQ(list("/proc"), want);
	/* Five entries a request: the fifth is the first process; offset 5 the second. */
	std::vector<Entry> five(want.begin(), want.begin() + 5);
	EXPECT_EQ(list("/proc", 5 * 32, 0, true), five);
	EXPECT_EQ(list("/proc", 32, 5, true), std::vector<Entry>{want[5]});
	EXPECT_EQ(list("/proc", 31), (std::vector<Entry>{{"error", 0, EINVAL}}));
	/* With the compatible nodes the four root files follow the processes. */
	remount(PROCFSMNT_COMPAT);
	auto all = list("/proc");
	ASSERT_EQ(all.size(), want.size() + 4);
	std::vector<Entry> tail(all.end() - 4, all.end());
	EXPECT_EQ(tail, (std::vector<Entry>{{"meminfo", 47, REG}, {"cpuinfo", 48, REG},
	    {"uptime", 51, REG}, {"mounts", 52, REG}}));
}

// The rows of a process directory by its validity tests: a user process with an
// executable lists 14 without the compatible nodes, 16 with them; process 0 (a system
// process, no executable) has no "file", "regs", "fpregs", "map" or "maps".
TEST_F(Procfs, ProcessDirectoryRows)
{
	give_text();
	uint32_t base = (uint32_t)(p->p_pid + 1) * 32;
	std::vector<Entry> user = {{".", base + 3, DIR}, {"..", 2, DIR}, {"fd", base + 18, DIR},
	    {"file", base + 4, REG}, {"mem", base + 5, REG}, {"regs", base + 6, REG},
	    {"fpregs", base + 7, REG}, {"ctl", base + 8, REG}, {"status", base + 10, REG},
	    {"note", base + 11, REG}, {"notepg", base + 12, REG}, {"map", base + 13, REG},
	    {"maps", base + 17, REG}, {"cmdline", base + 14, REG}};
	EXPECT_EQ(list(pdir(p)), user);
	EXPECT_EQ(list(pdir(p), 32), user);	/* one entry a request */
	std::vector<Entry> sys;
	for (const Entry &e : user)
		if (e.name != "file" && e.name != "regs" && e.name != "fpregs" && e.name != "map" &&
		    e.name != "maps")
			sys.push_back({e.name, e.fileno == 2 ? 2 : e.fileno - base + 32, e.type});
	EXPECT_EQ(list("/proc/0"), sys);
	remount(PROCFSMNT_COMPAT);
	auto compat = list(pdir(p));
	ASSERT_EQ(compat.size(), 16u);
	EXPECT_EQ(compat[8], (Entry{"stat", base + 9, REG}));
	EXPECT_EQ(compat[15], (Entry{"exe", base + 4, REG}));
}

// Lookups: "0" is process 0, a name with a letter matches nothing, ".." of the root is
// EIO, "file" hands out the executable itself, a vanished pid is ENOENT.
TEST_F(Procfs, Lookups)
{
	struct vx::stat st;
	EXPECT_EQ(stat("/proc/0", &st), 0);
	EXPECT_EQ(st.st_ino, 35u);
	EXPECT_EQ(st.st_mode, S_IFDIR | 0500u);
	EXPECT_EQ(stat("/proc/1x", nullptr), ENOENT);
	EXPECT_EQ(stat("/proc/99999", nullptr), ENOENT);
	EXPECT_EQ(stat("/proc/99999999999", nullptr), ENOENT);
	EXPECT_EQ(stat(pdir(p) + "/file", nullptr), ENOENT);	/* no executable yet */
	give_text();
	EXPECT_EQ(stat(pdir(p) + "/file", &st), 0);
	struct vx::stat ex;
	ASSERT_EQ(stat("/exe", &ex), 0);
	EXPECT_EQ(st.st_ino, ex.st_ino);
	EXPECT_EQ(stat(pdir(p) + "/regs", &st), 0);
	EXPECT_EQ(st.st_size, 152);
	EXPECT_EQ(st.st_mode, S_IFREG | 0600u);
	EXPECT_EQ(stat(pdir(p) + "/fpregs", &st), 0);
	EXPECT_EQ(st.st_size, 132);
	/* A set-id process: the owner's bits of its memory and registers are gone. */
	p->p_flag |= P_SUGID;
	EXPECT_EQ(stat(pdir(p) + "/regs", &st), 0);
	EXPECT_EQ(st.st_mode & 0777u, 0u);
	EXPECT_EQ(stat(pdir(p) + "/status", &st), 0);
	EXPECT_EQ(st.st_mode & 0777u, 0444u);
	p->p_flag &= ~P_SUGID;
	EXPECT_EQ(readlink("/proc/self"), "curproc");
	EXPECT_EQ(readlink("/proc/curproc"), std::to_string(p->p_pid));
	EXPECT_EQ(stat("/proc/curproc", &st), 0);	/* followed: p's own directory */
	EXPECT_EQ(st.st_ino, (uint32_t)(p->p_pid + 1) * 32 + 3);
}

// Mount arguments: version 2 refused, an update refused, the query answers {1, flags}.
TEST_F(Procfs, MountArguments)
{
	struct sys_unmount_args ua = {ustr("/proc"), 0};
	ASSERT_EQ(call(sys_unmount, ua), 0);
	mounted = false;
	EXPECT_EQ(mount(0, true, 2), EINVAL);
	ASSERT_EQ(mount(PROCFSMNT_COMPAT), 0);
	auto *a = vxhost::user_new<struct procfs_mount_args>();
	a->version = a->flags = -1;
	struct sys_mount_args q = {ustr("procfs"), ustr("/proc"), MNT_GETARGS, vxhost::uaddr(a)};
	EXPECT_EQ(call(sys_mount, q), 0);
	EXPECT_EQ(a->version, 1);
	EXPECT_EQ(a->flags, 1);
	struct sys_mount_args u = {ustr("procfs"), ustr("/proc"), MNT_UPDATE, vxhost::uaddr(a)};
	EXPECT_EQ(call(sys_mount, u), EOPNOTSUPP);
	/* An open node keeps the mount busy. */
	int fd = open(pdir(p) + "/status", RDONLY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(call(sys_unmount, ua), EBUSY);
	(void)close(fd);
}

// The control file: commands at most 8 bytes at offset 0, names of neither table 45,
// attaching to oneself 22; init refuses writes while securelevel is 0 or more.
TEST_F(Procfs, ControlWrites)
{
	struct Row {
		std::string text;
		off_t at;
		int error;
	} rows[] = {
		{"attach", 0, EINVAL},		/* oneself */
		{"attach\n", 0, EINVAL},
		{"bogus", 0, EOPNOTSUPP},
		{"123456789", 0, EMSGSIZE},	/* 9 bytes */
		{"run", 3, EINVAL},		/* not at offset 0 */
		{"run", 0, EPERM},		/* not traced */
		{"detach", 0, EPERM},
		{"wait", 0, EPERM},
		{"step", 0, EPERM},
	};
	for (const Row &r : rows)
		EXPECT_EQ(write_to(pdir(p) + "/ctl", r.text, r.at), r.error) << r.text;
	EXPECT_EQ(read_from(pdir(p) + "/ctl"), "error " + std::to_string(EOPNOTSUPP));
	/* Notes: at most 64 bytes, then nothing delivers them. */
	EXPECT_EQ(write_to(pdir(p) + "/note", std::string(65, 'x')), EMSGSIZE);
	EXPECT_EQ(write_to(pdir(p) + "/note", "hup"), EOPNOTSUPP);
	EXPECT_EQ(read_from(pdir(p) + "/note"), "error " + std::to_string(EINVAL));
	/* Writes to text files are refused. */
	EXPECT_EQ(write_to(pdir(p) + "/status", "x"), EOPNOTSUPP);	/* root may open it */
	initproc = p;
	securelevel = 0;
	EXPECT_EQ(write_to(pdir(p) + "/ctl", "bogus"), EPERM);
	securelevel = -1;
	EXPECT_EQ(write_to(pdir(p) + "/ctl", "bogus"), EOPNOTSUPP);
}

// Attributes change nothing: a size-only request (an open with truncation) passes, a mode
// change is 45, an owner change by a user 1.
TEST_F(Procfs, SetattrRefusesChanges)
{
	int fd = open(pdir(p) + "/ctl", WRONLY | O_TRUNC);
	EXPECT_GE(fd, 0);
	if (fd >= 0)
		(void)close(fd);
	struct sys_path_mode_args cm = {ustr(pdir(p) + "/status"), 0777};
	EXPECT_EQ(call(sys_chmod, cm), EOPNOTSUPP);
	as_user(1000);
	struct sys_chown_args co = {ustr(pdir(p) + "/status"), 0, 0};
	EXPECT_EQ(call(sys_chown, co), EPERM);
	as_user(0, 0);
}

// "status" of a process without a terminal: name, pid, parent, group, session, -1,-1,
// the session flags, start, user and system times, nochan, then the credentials.
TEST_F(Procfs, StatusLine)
{
	std::string s = read_from(pdir(p) + "/status");
	std::string head = std::string(p->p_comm) + " " + std::to_string(p->p_pid) + " 0 " +
	    std::to_string(p->p_pgrp->pg_id) + " " + std::to_string(proc_session(p)->s_sid) +
	    " -1,-1 ";
	EXPECT_EQ(s.substr(0, head.size()), head) << s;
	EXPECT_TRUE(std::regex_match(s.substr(head.size()),
	    std::regex("(noflags|ctty|sldr|ctty,sldr) (-1,-1|\\d+,\\d+) \\d+,\\d+ \\d+,\\d+ \\S+ \\d+ \\d+(,\\d+)*\n")))
	    << s;
	EXPECT_EQ(read_from(pdir(p) + "/status", (off_t)s.size() - 1), "\n");
	/* A system process's arguments are its name in brackets. */
	EXPECT_EQ(read_from("/proc/0/cmdline"), "(" + std::string(proc0.p_comm) + ")");
	EXPECT_EQ(read_from(pdir(p) + "/map", 10), "");
}

} // namespace

namespace {

// "mem": an exclusive writer keeps every further writer or exclusive opener out (16) until
// it closes; a plain writer's bit stays recorded after its close.
TEST_F(Procfs, MemOpens)
{
	const std::string mem = pdir(p) + "/mem";
	int ex = open(mem, WRONLY | O_EXCL);
	ASSERT_GE(ex, 0);
	EXPECT_EQ(open(mem, WRONLY), -EBUSY);
	EXPECT_EQ(open(mem, RDONLY | O_EXCL), -EBUSY);
	int rd = open(mem, RDONLY);
	EXPECT_GE(rd, 0);
	(void)close(rd);
	(void)close(ex);
	int w = open(mem, WRONLY);
	ASSERT_GE(w, 0);
	(void)close(w);
	EXPECT_EQ(open(mem, RDONLY | O_EXCL), -EBUSY);	/* the writer's bit stays */
}

// A set-id exec revokes the nodes opened on the process before: their descriptors stop
// reading; without the set-id flag nothing happens.
TEST_F(Procfs, SetidExecRevokesOpenNodes)
{
	int fd = open(pdir(p) + "/status", RDONLY);
	ASSERT_GE(fd, 0);
	auto *vp = static_cast<struct vnode *>(fd_getfile(p->p_fd, fd)->f_data);
	struct mount *pmp = vp->v_mount;
	auto pread_fd = [&]() {
		char *b = static_cast<char *>(vxhost::user_low(512));
		struct sys_pread_args ra = {fd, vxhost::uaddr(b), 512, 0, 0};
		int error = call(sys_pread, ra);
		return error != 0 ? -error : (int)rv[0];
	};
	EXPECT_GT(pread_fd(), 0);
	procfs_revoke_vnodes(p, pmp);
	EXPECT_GT(pread_fd(), 0);
	EXPECT_EQ(vp->v_tag, VT_PROCFS);
	p->p_flag |= P_SUGID;
	procfs_revoke_vnodes(p, pmp);
	p->p_flag &= ~P_SUGID;
	EXPECT_NE(vp->v_tag, VT_PROCFS);
	EXPECT_LE(pread_fd(), 0);
	(void)close(fd);
}

} // namespace

namespace {

// ctl on a child: "kill" while untraced posts 9 and returns 0; "attach" traces it through
// procfs, posts the stop (17) and keeps the parent; "run" of a running process is 16;
// "detach" clears the tracing; another user's attach is refused by the superuser check.
TEST_F(Procfs, ControlOfAChild)
{
	struct proc *q = pw.spawn(p);
	const std::string ctl = pdir(q) + "/ctl";
	auto &sigs = vxhost::posted_signals();
	sigs.clear();
	EXPECT_EQ(write_to(ctl, "kill"), 0);
	ASSERT_EQ(sigs.size(), 1u);
	EXPECT_EQ(sigs[0].target, q);
	EXPECT_EQ(sigs[0].signo, 9);
	EXPECT_EQ(write_to(ctl, "attach\n"), 0);
	EXPECT_EQ(q->p_flag & (P_TRACED | P_FSTRACE), P_TRACED | P_FSTRACE);
	EXPECT_EQ(q->p_opptr, p);
	EXPECT_EQ(q->p_pptr, p);
	ASSERT_EQ(sigs.size(), 2u);
	EXPECT_EQ(sigs[1].signo, 17);
	EXPECT_EQ(write_to(ctl, "attach"), EBUSY);
	EXPECT_EQ(write_to(ctl, "run"), EBUSY);
	EXPECT_EQ(write_to(ctl, "kill"), EBUSY);	/* traced: a run with the signal */
	EXPECT_EQ(write_to(ctl, "detach"), 0);
	EXPECT_EQ(q->p_flag & (P_TRACED | P_FSTRACE | P_WAITED), 0);
	EXPECT_EQ(q->p_opptr, nullptr);
	/* Its files are the caller's (effective user 1000), its real user another. */
	struct ucred *cr = crdup(q->p_cred->pc_ucred);
	cr->cr_uid = 1000;
	crfree(q->p_cred->pc_ucred);
	q->p_cred->pc_ucred = cr;
	q->p_cred->p_ruid = 5;
	as_user(1000);
	EXPECT_EQ(write_to(ctl, "attach"), EPERM);
	q->p_cred->p_ruid = 1000;
	EXPECT_EQ(write_to(ctl, "attach"), 0);	/* the same user needs no privilege */
	EXPECT_EQ(write_to(ctl, "detach"), 0);
	as_user(0, 0);
}

// The compatible root files: "uptime" 2.5 seconds after boot with 150 idle ticks at
// 100 Hz, "meminfo" from the page counts, "mounts" with procfs shown as "proc".
TEST_F(Procfs, CompatibleRootFiles)
{
	remount(PROCFSMNT_COMPAT);
	vx::timeval saved_boot = boottime;
	struct cpu_info saved_ci = cpu_info_store;
	struct uvmexp saved_uvm = uvmexp;
	boottime = {100, 0};
	cpu_info_store.spc_runtime = {102, 500000};
	cpu_info_store.ci_cp_time[CP_IDLE] = 150;
	EXPECT_EQ(read_from("/proc/uptime"), "2.50 1.50\n");
	uvmexp.vmpages = 1000;
	uvmexp.free = 250;
	uvmexp.file_pages = 100;
	uvmexp.anon_pages = 50;
	uvmexp.exec_pages = 25;
	uvmexp.swpages = 500;
	uvmexp.swpginuse = 100;
	EXPECT_EQ(read_from("/proc/meminfo"),
	    "        total:    used:    free:  shared: buffers: cached:\n"
	    "Mem:   4096000  3072000  1024000        0   409600   716800\n"
	    "Swap:  2048000   409600  1638400\n"
	    "MemTotal:      4000 kB\n"
	    "MemFree:       1000 kB\n"
	    "MemShared:        0 kB\n"
	    "Buffers:        400 kB\n"
	    "Cached:         700 kB\n"
	    "SwapTotal:     2000 kB\n"
	    "SwapFree:      1600 kB\n");
	std::string m = read_from("/proc/mounts");
	EXPECT_NE(m.find("procfs /proc proc rw 0 0\n"), std::string::npos) << m;
	EXPECT_EQ(m.find("procfs /proc procfs"), std::string::npos) << m;
	EXPECT_EQ(read_from("/proc/cpuinfo"), "");
	boottime = saved_boot;
	cpu_info_store = saved_ci;
	uvmexp = saved_uvm;
}

} // namespace

// ---- A process with an address space, a terminal and chosen figures ----

namespace {

/* A hand-made address space: its map's entries and the bytes of a few user pages. */
struct FakeSpace {
	struct vmspace vm = {};
	struct uvm_map_entry e[4] = {};
	vaddr_t base = 0;
	std::vector<uint8_t> mem;
};
FakeSpace *g_space;

} // namespace

KERNEL_BEGIN
struct vm_map *vmspace_map(struct vmspace *vm) { return &vm->vm_map; }
bool vmspace_ref(struct vmspace *vm) { vm->vm_refs++; return true; }
void uvmspace_free(struct vmspace *vm) { vm->vm_refs--; }
/* Reads and writes of the fake space's pages; anything else faults. */
int
uvm_io(struct vm_map *map, struct uio *uio)
{
	if (g_space == nullptr || map != &g_space->vm.vm_map || uio->uio_offset < (off_t)g_space->base ||
	    uio->uio_offset + (off_t)uio->uio_resid > (off_t)(g_space->base + g_space->mem.size()))
		return EFAULT;
	return uiomove(g_space->mem.data() + (uio->uio_offset - (off_t)g_space->base),
	    uio->uio_resid, uio);
}
KERNEL_END

namespace {

constexpr vaddr_t PAGE = 4096, STACK_PAGES = 3, STACK_TOP = 0x80000000;
constexpr uint32_t TTY_MAJOR = 12, TTY_MINOR = 3;

struct ProcfsWorld : Procfs {
	FakeSpace space;
	struct proc *q = nullptr;
	struct tty tty = {};
	struct session saved_sess = {};
	struct ucred *saved_cred = nullptr;
	int saved_flag = 0, saved_stat = 0;

	void SetUp() override
	{
		Procfs::SetUp();
		give_text();
		q = pw.spawn(p);
		q->p_textvp = p->p_textvp;
		vref(q->p_textvp);
		/* text from the executable, data and stack anonymous, one submap between */
		struct entry_row {
			vaddr_t start, end;
			int type, prot, max, inherit, wirings, advice;
			int64_t offset;
		} rows[4] = {
			{0x400000, 0x40a000, ET_OBJECT | ET_COPYONWRITE, 5, 7, 1, 0, 0, 0x1000},
			{0x41a000, 0x41c000, ET_COPYONWRITE | ET_NEEDSCOPY, 3, 7, 1, 2, 3, 0},
			{0x50000000, 0x50100000, ET_SUBMAP, 3, 7, 0, 0, 0, 0},
			{STACK_TOP - STACK_PAGES * PAGE, STACK_TOP, ET_COPYONWRITE, 3, 7, 0, 0, 0, 0},
		};
		struct uvm_map_entry *h = &space.vm.vm_map.header, *prev = h;
		for (int i = 0; i < 4; i++) {
			struct uvm_map_entry *e = &space.e[i];
			e->start = rows[i].start;
			e->end = rows[i].end;
			e->entry_type = rows[i].type;
			e->prot = rows[i].prot;
			e->max_prot = rows[i].max;
			e->inherit = rows[i].inherit;
			e->wirings = rows[i].wirings;
			e->advice = rows[i].advice;
			e->offset = rows[i].offset;
			e->prev = prev;
			prev->next = e;
			prev = e;
		}
		prev->next = h;
		h->prev = prev;
		q->p_textvp->v_uobj.pgops = &uvm_vnodeops;
		space.e[0].object.uvm_obj = &q->p_textvp->v_uobj;
		space.vm.vm_refs = 1;
		space.base = STACK_TOP - STACK_PAGES * PAGE;
		space.mem.assign(STACK_PAGES * PAGE, 0);
		q->p_vmspace = &space.vm;
		g_space = &space;
		saved_sess = *proc_session(q);
		saved_flag = q->p_flag;
		saved_stat = q->p_stat;
		saved_cred = q->p_cred->pc_ucred;
	}
	void TearDown() override
	{
		*proc_session(q) = saved_sess;
		q->p_flag = saved_flag;
		q->p_stat = saved_stat;
		if (q->p_cred->pc_ucred != saved_cred) {
			crfree(q->p_cred->pc_ucred);
			q->p_cred->pc_ucred = saved_cred;
		}
		struct lwp *l = list_first(&q->p_lwps);
		l->l_wchan = nullptr;
		l->l_wmesg = nullptr;
		q->p_vmspace = nullptr;
		g_space = nullptr;
		vrele(q->p_textvp);
		q->p_textvp = nullptr;
		Procfs::TearDown();
	}
	/* The argument strings at va, one after the other, the records cmdline reads. */
	void put_args(vaddr_t va, const std::vector<std::string> &args)
	{
		auto at = [&](vaddr_t a) { return space.mem.data() + (a - space.base); };
		vaddr_t s = va;
		std::vector<uint32_t> ptrs;
		for (const std::string &a : args) {
			ptrs.push_back((uint32_t)s);
			std::memcpy(at(s), a.c_str(), a.size() + 1);
			s += a.size() + 1;
		}
		vaddr_t vec = space.base + 16;
		std::memcpy(at(vec), ptrs.data(), ptrs.size() * 4);
		struct exec_arginfo ai = {(uint32_t)vec, (uint32_t)args.size(), 0, 0};
		std::memcpy(at(space.base), &ai, sizeof ai);
		q->p_psstr = (uint32_t)space.base;
	}
	/* A file of the given kind in a new descriptor slot of p. */
	int install(uint32_t type, void *data, const struct fileops *ops)
	{
		struct file *fp;
		int fd;
		EXPECT_EQ(falloc(p, &fp, &fd), 0);
		fp->f_flags = FF_READ | FF_WRITE;
		fp->f_type = type;
		fp->f_data = data;
		fp->f_ops = ops;
		fp->f_state &= ~FILE_LARVAL;
		file_unuse(fp, p);
		return fd;
	}
	/* Lines of a text, each with its newline. */
	static std::vector<std::string> lines(const std::string &s)
	{
		std::vector<std::string> out;
		for (size_t at = 0; at < s.size();) {
			size_t nl = s.find('\n', at);
			size_t end = nl == std::string::npos ? s.size() : nl + 1;
			out.push_back(s.substr(at, end - at));
			at = end;
		}
		return out;
	}
};

// "map" and "maps" of the address space, line by line: entries in address order, the
// submap left out, the text line of "maps" naming the executable's device and inode (no
// path: the name cache finds names backwards for directories only); a line longer than
// the request is 27.
TEST_F(ProcfsWorld, MapAndMapsGoldens)
{
	EXPECT_EQ(lines(read_from(pdir(q) + "/map")), (std::vector<std::string>{
	    "0x400000 0x40a000 r-x rwx COW NNC 1 0 0\n",
	    "0x41a000 0x41c000 rw- rwx COW NC 1 2 3\n",
	    "0x7fffd000 0x80000000 rw- rwx COW NNC 0 0 0\n"}));
	EXPECT_EQ(read_from(pdir(q) + "/map", 0, 20), "error " + std::to_string(EFBIG));
	struct vx::stat exe;
	ASSERT_EQ(stat("/exe", &exe), 0);
	remount(PROCFSMNT_COMPAT);
	char text[128];
	std::snprintf(text, sizeof text, "00400000-0040a000 r-xp 00001000 %02x:%02x %u     \n",
	    (unsigned)major(exe.st_dev), (unsigned)minor(exe.st_dev), (unsigned)exe.st_ino);
	EXPECT_EQ(lines(read_from(pdir(q) + "/maps")), (std::vector<std::string>{text,
	    "0041a000-0041c000 rw-p 00000000 00:00 0     \n",
	    "7fffd000-80000000 rw-p 00000000 00:00 0     \n"}));
}

// "cmdline": the arguments apart by single NULs, none after the last, read across the
// page the strings cross; from offset 3 the rest.
TEST_F(ProcfsWorld, CmdlineAcrossAPage)
{
	put_args(space.base + PAGE - 4, {"ab", "cd", "efgh"});	/* "ab\0c" | "d\0efgh\0" */
	EXPECT_EQ(read_from(pdir(q) + "/cmdline"), std::string("ab\0cd\0efgh", 10));
	EXPECT_EQ(read_from(pdir(q) + "/cmdline", 3), std::string("cd\0efgh", 7));
	EXPECT_EQ(read_from(pdir(q) + "/cmdline", 0, 4), std::string("ab\0c", 4));
	/* Strings the space does not hold: the read's fault. */
	q->p_psstr = 0x1000;
	EXPECT_EQ(read_from(pdir(q) + "/cmdline"), "error " + std::to_string(EFAULT));
}

// "status" and "stat" of a process with a controlling terminal, a wait message, chosen
// start, run time, usage and credentials.
TEST_F(ProcfsWorld, StatusAndStatGoldens)
{
	struct session *sess = proc_session(q);
	tty.t_dev = makedev(TTY_MAJOR, TTY_MINOR);
	tty.t_pgrp = q->p_pgrp;
	sess->s_ttyp = &tty;
	sess->s_ttyvp = p->p_textvp;	/* any vnode: only its presence shows */
	q->p_flag |= P_CONTROLT;
	struct lwp *l = list_first(&q->p_lwps);
	static int chan;
	l->l_flag |= L_INMEM;
	l->l_stat = LSSLEEP;
	l->l_wchan = &chan;
	l->l_wmesg = "piperd";
	q->p_stats->pst_start = {1700000123, 456789};
	q->p_rtime = {8, 0};
	q->p_uticks = 3;	/* 8 s of run time: 6 in user mode, 2 in the system */
	q->p_sticks = 1;
	q->p_iticks = 0;
	struct ucred *cr = crdup(q->p_cred->pc_ucred);
	cr->cr_uid = 1000;
	cr->cr_gid = 20;
	cr->cr_ngroups = 3;
	cr->cr_groups[0] = 20;
	cr->cr_groups[1] = 5;
	cr->cr_groups[2] = 7;
	q->p_cred->pc_ucred = cr;
	char want[256];
	std::snprintf(want, sizeof want, "%s %d %d %d %d %u,%u ctty 1700000123,456789 6,0 2,0 piperd "
	    "1000 20,20,5,7\n", q->p_comm, (int)q->p_pid, (int)p->p_pid, (int)q->p_pgrp->pg_id,
	    (int)sess->s_sid, TTY_MAJOR, TTY_MINOR);
	EXPECT_EQ(read_from(pdir(q) + "/status"), want);

	struct vx::rusage *ru = &q->p_stats->pst_ru, *cru = &q->p_stats->pst_cru;
	ru->ru_minflt = 11;
	cru->ru_minflt = 12;
	ru->ru_majflt = 13;
	cru->ru_majflt = 14;
	cru->ru_utime.tv_sec = 15;
	cru->ru_stime.tv_sec = 16;
	ru->ru_ixrss = 1;
	ru->ru_idrss = 2;
	ru->ru_isrss = 4;
	ru->ru_maxrss = 17;
	ru->ru_nvcsw = 18;
	ru->ru_nivcsw = 19;
	q->p_nice = NZERO + 3;
	q->p_exitsig = 20;
	q->p_stat = SSTOP;
	sigemptyset(&q->ps_siglist);
	sigemptyset(&q->ps_sigmask);
	sigemptyset(&q->ps_sigignore);
	sigemptyset(&q->ps_sigcatch);
	sigaddset(&q->ps_siglist, 2);
	sigaddset(&q->ps_sigmask, 3);
	sigaddset(&q->ps_sigignore, 4);
	sigaddset(&q->ps_sigcatch, 5);
	remount(PROCFSMNT_COMPAT);
	char stat_want[512];
	std::snprintf(stat_want, sizeof stat_want,
	    "%d (%s) S %d %d %d %d %d %u 11 12 13 14 6 2 15 16 3 3 0 8 1700000123 7 17 %llu "
	    "4194304 4235264 2147479552 0 0 2 4 8 16 %lu 18 19 20 0\n",
	    (int)q->p_pid, q->p_comm, (int)p->p_pid, (int)q->p_pgrp->pg_id, (int)sess->s_sid,
	    (int)makedev(TTY_MAJOR, TTY_MINOR), (int)q->p_pgrp->pg_id, (unsigned)q->p_flag,
	    (unsigned long long)q->p_limit->pl_rlimit[RLIMIT_RSS].rlim_cur,
	    (unsigned long)(uintptr_t)&chan);
	EXPECT_EQ(read_from(pdir(q) + "/stat"), stat_want);
}

int
fake_close(struct file *, struct proc *)
{
	return 0;
}

// Descriptor entries: a terminal's is the terminal's own vnode; a socket's a node of
// socket type, mode 0600, owned by the file's opener, with its descriptor file number;
// a kqueue's and another kind's are links reading "[kqueue]" and "[misc]".
TEST_F(ProcfsWorld, DescriptorNodes)
{
	struct sys_mknod_args mk = {ustr("/tty0"), (int32_t)(S_IFCHR | 0620),
	    (int32_t)makedev(TTY_MAJOR, TTY_MINOR)};
	ASSERT_EQ(call(sys_mknod, mk), 0);
	struct lookup_request nd = {};
	nd.path = "/tty0";
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW;
	nd.component.proc = p;
	nd.component.cred = p->p_cred->pc_ucred;
	ASSERT_EQ(namei(&nd), 0);
	/* Never opened, so never closed as a device: the test drops its reference. */
	static const struct fileops fake_ops = {nullptr, nullptr, nullptr, nullptr, nullptr,
	    nullptr, fake_close, nullptr};
	int tty_fd = install(FT_VNODE, nd.vp, &fake_ops);
	static int sock, kq, misc;
	int sock_fd = install(FT_SOCKET, &sock, &fake_ops);
	int kq_fd = install(FT_KQUEUE, &kq, &fake_ops);
	int misc_fd = install(FT_MISC, &misc, &fake_ops);
	const std::string fd = pdir(p) + "/fd/";

	struct vx::stat st, dev;
	ASSERT_EQ(stat("/tty0", &dev), 0);
	ASSERT_EQ(stat(fd + std::to_string(tty_fd), &st), 0);
	EXPECT_EQ(st.st_mode, dev.st_mode);
	EXPECT_TRUE(S_ISCHR(st.st_mode));
	EXPECT_EQ(st.st_rdev, makedev(TTY_MAJOR, TTY_MINOR));
	EXPECT_EQ(st.st_ino, dev.st_ino);

	ASSERT_EQ(stat(fd + std::to_string(sock_fd), &st), 0);
	EXPECT_EQ(st.st_mode, S_IFSOCK | 0600u);
	EXPECT_EQ(st.st_ino, ((uint32_t)(p->p_pid + 1) << 16) | ((uint32_t)sock_fd << 5) | 18u);
	EXPECT_EQ(st.st_size, 0);
	EXPECT_EQ(st.st_uid, p->p_cred->pc_ucred->cr_uid);

	EXPECT_EQ(readlink(fd + std::to_string(kq_fd)), "[kqueue]");
	EXPECT_EQ(readlink(fd + std::to_string(misc_fd)), "[misc]");
	/* Listed by number with type 0 and the descriptor file numbers. */
	auto listed = list(pdir(p) + "/fd");
	for (int n : {tty_fd, sock_fd, kq_fd, misc_fd}) {
		Entry want{std::to_string(n),
		    ((uint32_t)(p->p_pid + 1) << 16) | ((uint32_t)n << 5) | 18u, PDT_UNKNOWN};
		EXPECT_NE(std::find(listed.begin(), listed.end(), want), listed.end()) << n;
	}
	(void)close(tty_fd);
	vrele(nd.vp);
}

} // namespace
