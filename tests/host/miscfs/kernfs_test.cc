// kernfs mounted on /kern of the test root, read and written through the system calls;
// the key engine is a recording stand-in holding a list of associations and policies.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vfs_syscalls_world.h"

#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/kernel.h"
#include "kern/mbuf.h"
#include "kern/msgbuf.h"
#include "kern/rootconf.h"
#include "kern/sched.h"
#include "kern/stat.h"
#include "kern/sysctl.h"
#include "kern/uio.h"
#include "lib/kernel-support/libkern.h"
#include "miscfs/genfs/pseudo_dirent.h"
#include "miscfs/kernfs/kernfs.h"

using namespace vx;
using vfscalls::ustr;

// The recording key engine: associations by SPI (host order), policies by id, each dump a
// text; every dump handed out and freed, every policy reference taken and released.
namespace keystub {
// An SPI may appear more than once. Position matters, since key_sa_spi_at counts through this list
// and dumps of one SPI are joined in its order.
std::vector<std::pair<uint32_t, std::string>> sas;	/* list order */
std::map<uint32_t, std::string> sps;
// Both are balances: make and key_getspbyid count up, the m_freem wrapper and key_freesp count
// down. TearDown expects zero in each.
int dumps_out, refs_out;
// Callers get pointers into this map, whose elements keep their addresses as others are added.
// Erasing an id from sps leaves its record here, so an open file's pointer stays usable until
// reset.
std::map<uint32_t, vx::secpolicy> sp_recs;
std::map<struct mbuf *, std::string> dumps;
void reset()
{
	sas.clear();
	sps.clear();
	sp_recs.clear();
	dumps_out = refs_out = 0;
}
struct mbuf *make(const std::string &text)
{
	auto *m = new struct mbuf();
	// The mbuf carries only the length; the bytes stay in dumps under its address.
	m->m_pkthdr.len = (int32_t)text.size();
	dumps[m] = text;
	dumps_out++;
	return m;
}
} // namespace keystub

namespace vx {
char hostname[MAXHOSTNAMELEN];
int hostnamelen;
extern const char copyright[] = "Copyright (c) TEST\n";
extern const char version[] = "Vorlix 3.0 (TEST)\n";

struct mbuf *
key_setdumpsa_spi(uint32_t spi)
{
	// The SPI arrives in network order and the list holds host order. All matches are joined: with
	// dumpA and dumpB under 0x1000 the result is "dumpAdumpB". No match gives null, which a reader
	// sees as error 2.
	std::string all;
	for (auto &[s, text] : keystub::sas)
		if (s == ntohl(spi))
			all += text;
	return all.empty() ? nullptr : keystub::make(all);
}
struct secpolicy *
key_getspbyid(uint32_t id)
{
	if (keystub::sps.count(id) == 0)
		return nullptr;
	keystub::refs_out++;
	// The id is the only field filled in; key_setdumpsp uses it to find the text again.
	keystub::sp_recs[id].id = id;
	return &keystub::sp_recs[id];
}
struct mbuf *
key_setdumpsp(struct secpolicy *sp, uint8_t type, uint32_t seq, uint32_t pid)
{
	EXPECT_EQ(type, 16);
	EXPECT_EQ(seq, 0u);
	EXPECT_EQ(pid, 0u);
	// The text is looked up afresh, so a policy erased from sps yields null even while a reference
	// to its record is held.
	auto it = keystub::sps.find(sp->id);
	return it == keystub::sps.end() ? nullptr : keystub::make(it->second);
}
void key_freesp(struct secpolicy *) { keystub::refs_out--; }
bool
key_sa_spi_at(int index, uint32_t *spi)
{
	// The cast turns a negative index into a huge one, so it ends the walk like an index past the
	// end. Repeated SPIs are returned repeatedly; listing each once is left to the caller.
	if ((size_t)index >= keystub::sas.size())
		return false;
	*spi = htonl(keystub::sas[(size_t)index].first);
	return true;
}
bool
key_sp_id_at(int index, uint32_t *id)
{
	if ((size_t)index >= keystub::sps.size())
		return false;
	auto it = keystub::sps.begin();
	// Policies come in ascending id order, the map's own, and an erase shifts the index of those
	// behind it.
	std::advance(it, index);
	*id = it->first;
	return true;
}
} // namespace vx

// The dumps are the stand-in's own records: the mbuf calls on them are wrapped.
extern "C" void
__wrap__ZN2vx10m_copydataEPNS_4mbufEiiPv(struct mbuf *m, int off, int len, void *cp)
{
	// The range off to off + len must lie inside the text, as nothing is clamped here. An mbuf
	// that make did not produce makes at() throw.
	std::memcpy(cp, keystub::dumps.at(m).data() + off, (size_t)len);
}
// The linker's --wrap option sends calls of vx::m_freem here. The name holds the mangled
// signature, so a change of the parameter type needs a new name here and in the link options.
extern "C" void
__wrap__ZN2vx7m_freemEPNS_4mbufE(struct mbuf *m)
{
	// On failure the assertion returns from the function, so an unknown or already freed chain is
	// reported but not deleted.
	ASSERT_EQ(keystub::dumps.count(m), 1u);
	keystub::dumps.erase(m);
	keystub::dumps_out--;
	delete m;
}

namespace {

struct Entry {
	std::string name;
	uint32_t fileno;
	// In an "error" entry made by list this holds the errno instead.
	int type;
	bool operator==(const Entry &o) const
	{
		return name == o.name && fileno == o.fileno && type == o.type;
	}
};

// gtest prints entries of a failed comparison through this operator, which it finds because it
// shares Entry's namespace.
std::ostream &
operator<<(std::ostream &os, const Entry &e)
{
	return os << "{" << e.name << "," << e.fileno << "," << e.type << "}";
}

// A header is laid over these bytes, hence the alignment; the 16 bytes after it are the ring.
alignas(8) uint8_t msgbuf_area[MSGBUF_HDRSIZE + 16];

struct Kernfs : vfscalls::World {
	void SetUp() override
	{
		World::SetUp();
		keystub::reset();
		hz = 100;
		// RootListing relies on this: without a root device the two device rows disappear.
		rootdev = NODEV;
		mount_at("/kern");
	}
	void TearDown() override
	{
		// A failed assertion can leave descriptors open. They must go before the unmounts, because
		// open files keep their nodes and policy references in use.
		for (int fd = 0; fd < p->p_fd->fd_nslots; fd++)
			if (p->p_fd->fd_ofiles[fd] != nullptr)
				(void)close(fd);
		// A test may end as another user, as SetattrRefusesChanges does with 100.
		as_user(0, 0);
		// Last mounted, first unmounted.
		for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) {
			struct sys_unmount_args ua = {ustr(*it), 0};
			EXPECT_EQ(call(sys_unmount, ua), 0) << *it;
		}
		// The balances are checked after the unmounts because a node may cache a policy reference
		// until it is reclaimed.
		EXPECT_EQ(keystub::dumps_out, 0) << "a dump chain was kept";
		EXPECT_EQ(keystub::refs_out, 0) << "a policy reference was kept";
		World::TearDown();
	}
	std::vector<std::string> mounted;
	void mount_at(const std::string &on)
	{
		struct sys_path_mode_args md = {ustr(on), 0755};
		ASSERT_EQ(call(sys_mkdir, md), 0);
		struct sys_mount_args ma = {ustr("kernfs"), ustr(on), 0, 0};
		ASSERT_EQ(call(sys_mount, ma), 0);
		// Reached only when both calls succeeded, so TearDown never tries to unmount something
		// that was not mounted.
		mounted.push_back(on);
	}
	/* pread of up to n bytes at off: the text, or "E<errno>". */
	std::string pread(const std::string &path, int64_t off = 0, uint32_t n = 4096)
	{
		int fd = open(path, 0);
		if (fd < 0)
			return "E" + std::to_string(-fd);
		std::string s = pread_fd(fd, off, n);
		(void)close(fd);
		return s;
	}
	std::string pread_fd(int fd, int64_t off, uint32_t n = 4096)
	{
		char *buf = static_cast<char *>(vxhost::user_low(n));
		struct sys_pread_args a = {fd, vxhost::uaddr(buf), n, 0, off};
		int error = call(sys_pread, a);
		if (error != 0)
			return "E" + std::to_string(error);
		// Only the bytes counted in rv[0] are taken; a read at the end of the file gives an empty
		// string.
		return std::string(buf, (size_t)rv[0]);
	}
	int pwrite(const std::string &path, const std::string &text, int64_t off = 0,
	    int flags = 1)
	{
		int fd = open(path, flags);
		if (fd < 0)
			return -fd;
		// The extra byte keeps the request above zero when the text is empty.
		char *buf = static_cast<char *>(vxhost::user_low(text.size() + 1));
		std::memcpy(buf, text.data(), text.size());
		struct sys_pread_args a = {fd, vxhost::uaddr(buf), (uint32_t)text.size(), 0, off};
		int error = call(sys_pwrite, a);
		(void)close(fd);
		return error;
	}
	std::vector<Entry> list(const std::string &path, uint32_t room = 4096)
	{
		std::vector<Entry> out;
		int dfd = open(path, 0);
		if (dfd < 0)
			return {{"error", 0, -dfd}};
		auto *buf = static_cast<uint8_t *>(vxhost::user_low(room));
		// Each call continues at the descriptor's offset until one returns 0 bytes. A small room
		// therefore tests resuming. Entries read before an error stay in the result, with the
		// error last.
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
				out.push_back({std::string(d.d_name, d.d_namlen), d.d_fileno, d.d_type});
			}
		}
		(void)close(dfd);
		return out;
	}
	int stat(const std::string &path, struct vx::stat *out = nullptr)
	{
		auto *sb = vxhost::user_new<struct vx::stat>();
		struct sys_stat_args a = {ustr(path), vxhost::uaddr(sb)};
		int error = call(sys___stat13, a);
		// The record is copied even when the call fails, so check the result before using it.
		if (out != nullptr)
			*out = *sb;
		return error;
	}
};

TEST_F(Kernfs, IntegerAndTextRows)
{
	EXPECT_EQ(pread("/kern/hz"), "100\n");
	EXPECT_EQ(pread("/kern/hz", 3), "\n");
	EXPECT_EQ(pread("/kern/hz", 4), "");
	EXPECT_EQ(pread("/kern/hz", -1), "E22");
	EXPECT_EQ(pread("/kern/version"), version);
	EXPECT_EQ(pread("/kern/copyright"), copyright);
	averunnable.ldavg[0] = 1024;
	averunnable.ldavg[1] = 512;
	averunnable.ldavg[2] = 7;
	// Zeroed so that the 2048 ending the line has to come from the read itself and not from an
	// earlier value.
	averunnable.fscale = 0;
	EXPECT_EQ(pread("/kern/loadavg"), "1024 512 7 2048\n");
	struct vx::stat sb;
	ASSERT_EQ(stat("/kern/hz", &sb), 0);
	EXPECT_EQ(sb.st_size, 4);
	EXPECT_EQ(sb.st_mode, S_IFREG | 0444u);
	EXPECT_EQ(sb.st_ino, 7u);	/* 2 + its index */
	EXPECT_EQ(pread("/kern"), "E45");
}

TEST_F(Kernfs, MessageBufferFromTheOldestByte)
{
	auto *mb = reinterpret_cast<struct kern_msgbuf *>(msgbuf_area);
	mb->msg_magic = MSG_MAGIC;
	mb->msg_bufs = 16;
	mb->msg_bufx = 5;	/* the next write goes at 5: 5 is the oldest byte */
	mb->msg_bufr = 0;
	std::memcpy(mb->msg_bufc, "klmnoFGHIJabcdej", 16);
	// Both globals outlive the test, and the damaged magic below clears the enabled flag, so they
	// are put back at the end.
	struct kern_msgbuf *saved = msgbufp;
	int saved_enabled = msgbufenabled;
	msgbufp = mb;
	msgbufenabled = 1;
	int fd = open("/kern/msgbuf", 0);
	ASSERT_GE(fd, 0);
	// Indexes 5 to 15 make 11 bytes, and a read stops there even with room left. Offset 11 wraps
	// to index (5 + 11) mod 16 = 0 for the other 5; offset 16 is the end.
	EXPECT_EQ(pread_fd(fd, 0), "FGHIJabcdej");	/* to the ring's end */
	EXPECT_EQ(pread_fd(fd, 11), "klmno");
	EXPECT_EQ(pread_fd(fd, 16), "");
	mb->msg_magic = 0;	/* damaged: disabled for good */
	// The magic is checked on reading too, so a descriptor opened earlier fails as well.
	EXPECT_EQ(pread_fd(fd, 0), "E6");
	EXPECT_EQ(msgbufenabled, 0);
	(void)close(fd);
	msgbufp = saved;
	msgbufenabled = saved_enabled;
}

TEST_F(Kernfs, HostName)
{
	// The newline is dropped when the name is stored and added again when it is read.
	EXPECT_EQ(pwrite("/kern/hostname", "myhost\n"), 0);
	EXPECT_EQ(std::string(hostname, (size_t)hostnamelen), "myhost");
	EXPECT_EQ(pread("/kern/hostname"), "myhost\n");
	// The 3 is the offset, not the flags: a name can only be written from offset 0.
	EXPECT_EQ(pwrite("/kern/hostname", "other", 3), EINVAL);
	EXPECT_EQ(pwrite("/kern/hostname", std::string(256, 'h')), EIO);
	EXPECT_EQ(std::string(hostname, (size_t)hostnamelen), "myhost");	/* nothing stored */
	/* An open with truncation, as a shell's redirection does. */
	EXPECT_EQ(pwrite("/kern/hostname", "trunc\n", 0, 1 | O_TRUNC), 0);
	EXPECT_EQ(std::string(hostname, (size_t)hostnamelen), "trunc");
	std::memset(hostname, 'x', 254);
	hostname[254] = '\0';
	hostnamelen = 254;
	EXPECT_EQ(pread("/kern/hostname"), "E22");
	// The name is global and reset does not touch it, so it is cleared for later tests.
	hostnamelen = 0;
	hostname[0] = '\0';
}

TEST_F(Kernfs, SetattrRefusesChanges)
{
	struct sys_path_mode_args cm = {ustr("/kern/hz"), 0600};
	EXPECT_EQ(call(sys_chmod, cm), EOPNOTSUPP);
	as_user(100);
	struct sys_chown_args co = {ustr("/kern/hz"), 100, 100};
	EXPECT_EQ(call(sys_chown, co), EPERM);
}

TEST_F(Kernfs, RootListing)
{
	// File numbers are 2 plus the row's index. The jump from 13 to 16 is the two absent device
	// rows, which keep their numbers.
	std::vector<Entry> want = {
	    {".", 2, 4}, {"..", 2, 4}, {"boottime", 4, 8}, {"copyright", 5, 8},
	    {"hostname", 6, 8}, {"hz", 7, 8}, {"ipsecsa", 8, 4}, {"ipsecsp", 9, 4},
	    {"loadavg", 10, 8}, {"msgbuf", 11, 8}, {"pagesize", 12, 8}, {"physmem", 13, 8},
	    {"time", 16, 8}, {"version", 17, 8}};	/* no root device: both device rows absent */
	EXPECT_EQ(list("/kern"), want);
	// 32 bytes hold exactly one entry, so each comes from its own request; 31 hold none and are
	// refused.
	EXPECT_EQ(list("/kern", 32), want);
	EXPECT_EQ(stat("/kern/rootdev"), ENOENT);
	EXPECT_EQ(list("/kern", 31), (std::vector<Entry>{{"error", 0, EINVAL}}));
	EXPECT_EQ(list("/kern/hz"), (std::vector<Entry>{{"error", 0, EINVAL}}));	/* the call's own refusal */
}

TEST_F(Kernfs, IpsecAssociationsOverTheKeyEngine)
{
	keystub::sas = {{0x1000, "dumpA"}, {7, "seven"}, {0x1000, "dumpB"}};
	auto sa = list("/kern/ipsecsa");
	ASSERT_EQ(sa.size(), 4u);	/* each SPI once */
	EXPECT_EQ(sa[0], (Entry{".", 8, 4}));
	EXPECT_EQ(sa[1], (Entry{"..", 2, 4}));
	EXPECT_EQ(sa[2].name, "4096");
	EXPECT_EQ(sa[3].name, "7");
	EXPECT_EQ(sa[2].fileno & 63, KFSsa);	/* (cookie + 1) << 6 | type */
	EXPECT_EQ(sa[3].fileno & 63, KFSsa);
	EXPECT_NE(sa[2].fileno, sa[3].fileno);
	EXPECT_EQ(sa[2].type, 8);
	EXPECT_EQ(pread("/kern/ipsecsa/4096"), "dumpAdumpB");
	// The offset runs across the joined dumps: 5 bytes of dumpA, then 2 of dumpB, leaves "mpB".
	EXPECT_EQ(pread("/kern/ipsecsa/4096", 7), "mpB");
	EXPECT_EQ(pread("/kern/ipsecsa/4096", 10), "");
	EXPECT_EQ(pread("/kern/ipsecsa/12"), "E2");	/* none with this SPI */
	EXPECT_EQ(stat("/kern/ipsecsa/0x10"), ENOENT);
	EXPECT_EQ(stat("/kern/ipsecsa/12a"), ENOENT);
	struct vx::stat sb;
	ASSERT_EQ(stat("/kern/ipsecsa/7", &sb), 0);
	EXPECT_EQ(sb.st_mode, S_IFREG | 0400u);
	EXPECT_EQ(sb.st_size, 5);

	// Revocation: while another association of the SPI remains the file lives on.
	int fd = open("/kern/ipsecsa/4096", 0);
	ASSERT_GE(fd, 0);
	struct secasvar sav = {};
	sav.spi = htonl(0x1000);
	// The association leaves the list before the revocation, which spares the file only while
	// another one with that SPI remains.
	keystub::sas.erase(keystub::sas.begin());
	kernfs_revoke_sa(&sav);
	EXPECT_EQ(pread_fd(fd, 0), "dumpB");
	// The list is now 7, 0x1000, so this removes dumpB and leaves SPI 7 alone.
	keystub::sas.pop_back();
	kernfs_revoke_sa(&sav);
	EXPECT_EQ(pread_fd(fd, 0), "E5");	/* revoked */
	(void)close(fd);
	EXPECT_EQ(pread("/kern/ipsecsa/4096"), "E2");
}

TEST_F(Kernfs, IpsecPoliciesOverTheKeyEngine)
{
	keystub::sps = {{3, "three"}, {9, "nine"}};
	auto sp = list("/kern/ipsecsp");
	ASSERT_EQ(sp.size(), 4u);
	EXPECT_EQ(sp[0], (Entry{".", 9, 4}));
	EXPECT_EQ(sp[2].name, "3");
	EXPECT_EQ(sp[3].name, "9");
	EXPECT_EQ(sp[3].fileno & 63, KFSsp);
	int fd = open("/kern/ipsecsp/9", 0);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(keystub::refs_out, 1);	/* held from open to close */
	EXPECT_EQ(pread_fd(fd, 0), "nine");
	// A second descriptor shows that one revocation reaches every open of the policy.
	int fd2 = open("/kern/ipsecsp/9", 0);
	ASSERT_GE(fd2, 0);
	keystub::sps.erase(9);
	kernfs_revoke_sp(9);
	EXPECT_EQ(pread_fd(fd, 0), "E5");
	EXPECT_EQ(pread_fd(fd2, 0), "E5");
	(void)close(fd);
	(void)close(fd2);
	EXPECT_EQ(pread("/kern/ipsecsp/9"), "E2");
	// An attribute query without an open caches a reference; reclaim gives it back.
	struct vx::stat sb;
	ASSERT_EQ(stat("/kern/ipsecsp/3", &sb), 0);
	EXPECT_EQ(sb.st_size, 5);
	(void)vfs_drainvnodes(0, nullptr);
}

// Dynamic entries, directories and types.
int dyn_writes;
std::string dyn_written;
int
dyn_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	dyn_writes++;
	char buf[64] = {};
	// Taken before uiomove, which counts uio_resid down as it copies.
	size_t n = ap->a_uio->uio_resid < sizeof buf ? ap->a_uio->uio_resid : sizeof buf;
	(void)uiomove(buf, n, ap->a_uio);
	dyn_written.assign(buf, n);
	return 0;
}

struct dyn_kern_target dyn_dir, dyn_a, dyn_b, dyn_file;
kfstype dyn_type, plain_type;

TEST_F(Kernfs, DynamicEntriesAndTypes)
{
	// Types and entries outlive the mount, so a repeated run in one process must not add them
	// again; new types would not be 15 and 16.
	static bool added;
	if (!added) {
		struct kernfs_fileop ops[] = {{0, KFSOP_WRITE, {dyn_write}, nullptr, nullptr}};
		dyn_type = kernfs_alloctype(1, ops);
		plain_type = kernfs_alloctype(0, nullptr);
		EXPECT_EQ(dyn_type, 15);
		EXPECT_EQ(plain_type, 16);
		// The second field is the name's length and has to match it: 3 for "dyn", 4 for "dynf".
		dyn_dir.dkt_kt = {PDT_DIR, 3, "dyn", nullptr, KFSsubdir, VDIR, 0555};
		dyn_a.dkt_kt = {PDT_REG, 1, "a", nullptr, dyn_type, VREG, 0644};
		dyn_b.dkt_kt = {PDT_REG, 1, "b", nullptr, plain_type, VREG, 0644};
		dyn_file.dkt_kt = {PDT_REG, 4, "dynf", nullptr, dyn_type, VREG, 0644};
		// A null parent means the root. The directory is added before the entries placed in it.
		ASSERT_EQ(kernfs_addentry(nullptr, &dyn_dir), 0);
		ASSERT_EQ(kernfs_addentry(&dyn_dir.dkt_kt, &dyn_a), 0);
		ASSERT_EQ(kernfs_addentry(&dyn_dir.dkt_kt, &dyn_b), 0);
		ASSERT_EQ(kernfs_addentry(nullptr, &dyn_file), 0);
		added = true;
	}
	auto root = list("/kern");
	ASSERT_GE(root.size(), 2u);
	// Added entries follow the fixed rows in the order they were added.
	EXPECT_EQ(root[root.size() - 2].name, "dyn");
	EXPECT_EQ(root.back().name, "dynf");
	auto sub = list("/kern/dyn", 32);
	ASSERT_EQ(sub.size(), 4u);
	EXPECT_EQ(sub[0].name, ".");
	EXPECT_EQ(sub[1], (Entry{"..", 2, 4}));
	EXPECT_EQ(sub[2].name, "a");
	EXPECT_EQ(sub[3].name, "b");
	EXPECT_EQ(sub[2].fileno & 63, dyn_type);
	struct vx::stat sb;
	ASSERT_EQ(stat("/kern/dyn", &sb), 0);
	EXPECT_EQ(sb.st_nlink, 2u);
	ASSERT_EQ(stat("/kern/dyn/..", &sb), 0);
	EXPECT_EQ(sb.st_ino, 2u);

	dyn_writes = 0;
	EXPECT_EQ(pwrite("/kern/dyn/a", "hello"), 0);
	EXPECT_EQ(dyn_writes, 1);
	EXPECT_EQ(dyn_written, "hello");
	EXPECT_EQ(pwrite("/kern/dyn/b", "x"), EIO);	/* default write, no text store */
	ASSERT_EQ(stat("/kern/dyn/b", &sb), 0);	/* default getattr */
	EXPECT_EQ(sb.st_nlink, 1u);
	EXPECT_EQ(sb.st_size, 0);
}

// Cookies: the lowest free one is taken again; a second mount counts on its own.
TEST_F(Kernfs, CookiesAndTwoMounts)
{
	keystub::sas = {{1, "1"}, {2, "2"}, {3, "3"}};
	struct vx::stat sb;
	std::vector<uint32_t> ino;
	std::vector<int> fds;
	for (const char *n : {"1", "2", "3"}) {
		std::string path = std::string("/kern/ipsecsa/") + n;
		fds.push_back(open(path, 0));	/* held: the nodes stay */
		ASSERT_GE(fds.back(), 0);
		ASSERT_EQ(stat(path, &sb), 0);
		ino.push_back(sb.st_ino);
	}
	// The cookie sits above the 6 type bits, so the next cookie raises the file number by 1 << 6 =
	// 64.
	EXPECT_EQ(ino[1], ino[0] + 64);
	EXPECT_EQ(ino[2], ino[1] + 64);
	// The node of SPI 2 goes with its association and its last close.
	keystub::sas.erase(keystub::sas.begin() + 1);
	(void)close(fds[1]);
	// Added only after SPI 2's node is gone, so its cookie is the lowest free one.
	keystub::sas.push_back({4, "4"});
	ASSERT_EQ(stat("/kern/ipsecsa/4", &sb), 0);
	EXPECT_EQ(sb.st_ino, ino[1]) << "the freed cookie is used again";
	keystub::sas.push_back({5, "5"});
	ASSERT_EQ(stat("/kern/ipsecsa/5", &sb), 0);
	EXPECT_NE(sb.st_ino, ino[1]);

	// The second mount's root and "ipsecsa" take its cookies 0 and 1.
	mount_at("/kern2");
	ASSERT_EQ(stat("/kern2/ipsecsa/4", &sb), 0);
	EXPECT_EQ(sb.st_ino, (uint32_t)(((2 + 1) << 6) | KFSsa));
	EXPECT_EQ(pread("/kern2/hz"), "100\n");
}

// Run last: the type counter is 8 bits wide and no node has type 2.
TEST_F(Kernfs, TypesRunOut)
{
	kfstype last = 0;
	// An 8-bit counter has 256 values, so 300 tries are enough to exhaust it, and the bound ends
	// the loop if KFSnone never comes.
	for (int i = 0; i < 300 && last != KFSnone; i++)
		last = kernfs_alloctype(0, nullptr);
	EXPECT_EQ(last, KFSnone);
	EXPECT_EQ(kernfs_alloctype(0, nullptr), KFSnone);
}

} // namespace
