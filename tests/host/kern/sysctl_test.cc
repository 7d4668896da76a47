// The sysctl engine through its system call and its kernel entry points: the record
// encoding, the request protocol, node life cycles with versions, descriptions, handler
// write validation and the hardening of user requests.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "kern/sysctl_host.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/sysctl.h"
#include "kern/systm.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "machine/vmparam.h"
#include "machine/standin_pmap.h"
#include "../uvm/uvm_space_fixture.h"

using namespace vx;

namespace {

/*
 * User memory for the tests: below 4 GB, so that a user address survives the 32-bit
 * pointer slots of the user record form.
 */
class UserArena {
public:
	// Failure aborts the whole run instead of one test, because the arena is built once and kept
	// for the life of the process.
	UserArena()
	{
		base_ = (char *)mmap(nullptr, kSize, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
		if (base_ == MAP_FAILED)
			abort();
	}
	// Every pointer handed out before is stale after this. The zeroing matters too: a test may
	// expect an output buffer that the kernel did not touch to read as 0.
	void reset() { used_ = 0; std::memset(base_, 0, kSize); }
	void *alloc(size_t n)
	{
		// Rounds the start up to a multiple of 8, so any record or 64-bit value is aligned: with
		// 13 bytes used, (13 + 7) & ~7 gives 16.
		size_t at = (used_ + 7) & ~size_t(7);
		used_ = at + n;
		if (used_ > kSize)
			abort();
		return base_ + at;
	}
	char *base() const { return base_; }
	size_t used() const { return used_; }
	static constexpr size_t size() { return kSize; }
	// Copies the object byte for byte, so T has to be a plain value without pointers to storage of
	// its own.
	template <typename T> T *make(const T &v)
	{
		T *p = (T *)alloc(sizeof(T));
		std::memcpy(p, &v, sizeof(T));
		return p;
	}
	// Copies the terminator as well. A test that wants an unterminated input passes a length that
	// leaves it out.
	char *str(const std::string &s)
	{
		char *p = (char *)alloc(s.size() + 1);
		std::memcpy(p, s.c_str(), s.size() + 1);
		return p;
	}

private:
	static constexpr size_t kSize = 4 << 20;
	char *base_;
	size_t used_ = 0;
};

UserArena &arena()
{
	static UserArena a;
	return a;
}

/* A user-form record at a user address, built from a native node. */
uint8_t *urec(const struct sysctlnode &n)
{
	// The last argument keeps the pointer slots, so an address set in the data or description
	// field reaches the request. A slot carries only the low 32 bits, which is enough for arena
	// addresses.
	uint8_t *p = (uint8_t *)arena().alloc(SYSCTL_NODE_SIZE);
	sysctl_node_encode(&n, p, true);
	return p;
}

// The zeroed fields carry meaning in requests: a version of 0 and an empty name are not compared
// with the node, and a null data, handler or parent pointer asks for nothing.
struct sysctlnode mknode(uint32_t flags, int num, const char *name = "")
{
	struct sysctlnode n;
	std::memset(&n, 0, sizeof(n));
	n.sysctl_flags = SYSCTL_VERSION | flags;
	n.sysctl_num = num;
	// Cuts the name at 31 characters plus terminator, so a test of overlong names has to write the
	// raw field itself.
	vx::strlcpy(n.sysctl_name, name, sizeof(n.sysctl_name));
	return n;
}

// Goes through memcpy because the bytes come from a plain byte buffer, which must not be read
// through an int pointer.
uint32_t rd32(const uint8_t *p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// Storage behind the leaves of the test tree. The kernel reads and writes these variables
// directly, so build_fixture has to give them their start values again for each test.
int g_ro = 11, g_rw = 22, g_any = 33, g_priv = 44, g_lvl1, g_lvl2, g_lvl4;
char g_str[5];

/* A handler that validates a write on a copy: the value must lie in 0..10. */
int g_clamped;
int clamp_calls;
// Serves the request from a copy of the node whose data pointer leads to the local v.
// sysctl_lookup then does the access checks, copies out the old value and stores the new one in v;
// g_clamped changes only after the range check. Writing 11 while the value is 5 returns EINVAL and
// leaves 5.
int clamp_handler(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	int v = g_clamped;
	// Counted before the lookup, so a call that ends in an error counts too. The protocol table
	// relies on this to show that a refused request does not reach the handler.
	clamp_calls++;
	node.sysctl_data = &v;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	// A null newp means a pure read: v still equals g_clamped and there is nothing to validate.
	if (error != 0 || newp == nullptr)
		return error;
	if (v < 0 || v > 10)
		return EINVAL;
	g_clamped = v;
	return 0;
}

/* A set-up routine of the link set, run by every sysctl_init. */
int setup_runs;
SYSCTL_SETUP(sysctl_test_setup, "test set-up")
{
	// Permanent nodes can be made here because the routine runs inside sysctl_init; a later
	// attempt is refused with EPERM. They appear as 50 and 50.1 in every test's tree.
	setup_runs++;
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE, "fixed",
	    nullptr, nullptr, 0, nullptr, 0, 50, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "seven", "a permanent constant", nullptr, 7, nullptr, 0, 50, 1,
	    CTL_EOL);
}

// Gives each test a newly built tree, a process with a real address space that maps the arena, and
// a way to issue the system call from it. Tests may change any global of the tree, since SetUp
// restores the root and rebuilds everything below it.
class SysctlTest : public ::testing::Test {
protected:
	struct pcred cred{};
	struct proc proc{};
	struct lwp user{};
	struct emul emul{};

	void SetUp() override
	{
		spacefix::boot();	/* the kernel allocator and the caller's space */
		// Copied once, on the first pass through here and before the sysctl_init below touches the
		// root. Later tests get their version, number counter and empty child list back from it.
		static const struct sysctlnode pristine = sysctl_root;
		vxhost::reset();
		vxhost::sysctl_standin_reset();
		arena().reset();
		proc.p_cred = &cred;
		proc.p_pid = 10;
		proc.p_emul = &emul;
		user.l_proc = &proc;
		user.l_lid = 1;
		// The current LWP must be the test's caller before its address space is set up and before
		// any tree operation runs. A test that switches it has to switch it back.
		curlwp = &user;
		/* The caller's real space holds the arena at the same addresses. */
		proc.p_vmspace = uvmspace_alloc(0, VM_MAXUSER_ADDRESS);
		spacefix::map_anon(proc.p_vmspace, (vaddr_t)(uintptr_t)arena().base(),
		    (int)(UserArena::size() / PAGE_SIZE), VM_PROT_READ | VM_PROT_WRITE,
		    INH_COPY, true);
		securelevel = 0;
		// The order is fixed: restore the root, let sysctl_init run the set-up routines, then add
		// the test nodes. Restoring later would drop the nodes already made.
		sysctl_root = pristine;
		sysctl_init();
		build_fixture();
		// Comes last, so that a message found on the console was printed by the test and not by
		// the set-up.
		vxhost::console_clear();
	}

	void TearDown() override
	{
		EXPECT_EQ(vxhost::locks_held(), 0);
		// The tree has to go before the blocks are counted, since its child arrays, owned data and
		// descriptions are live allocations. A test that builds a second tree or a log must
		// release it itself or the count below fails.
		sysctl_free(&sysctl_root);
		EXPECT_EQ(vxhost::malloc_live(), 0) << "blocks leaked";
		securelevel = 0;
		uvmspace_free(proc.p_vmspace);
		proc.p_vmspace = nullptr;
	}

	// Creates a node through the kernel entry point and expects success. The assertions leave only
	// this function when they fail; the calling test goes on.
	static void mk(const char *name, int type, uint32_t flags, void *data, size_t size,
	    std::vector<int> path, sysctlfn fn = nullptr, u_quad_t qv = 0)
	{
		// The five slots passed below take at most four components and the terminator, hence the
		// limit on the path.
		int p[CTL_MAXNAME + 1] = {};
		ASSERT_LE(path.size(), 4u);
		for (size_t i = 0; i < path.size(); i++)
			p[i] = path[i];
		// sysctl_createv reads its variable arguments up to CTL_EOL. The path {100, 1} is passed
		// as 100, 1, CTL_EOL, 0, 0 and the zeros are not reached; zero alone would not end a path,
		// as it is a usable number.
		p[path.size()] = CTL_EOL;
		ASSERT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, flags, type, name, nullptr,
		    fn, qv, data, size, p[0], p[1], p[2], p[3], p[4]), 0) << name;
	}

	static void build_fixture()
	{
		// Node 100 is writable and holds one leaf for each access rule; 101 is read-only with
		// three constants; 102 and 103 are private. Tests depend on these numbers and on the child
		// counts, so an added node changes expected listings.
		g_ro = 11; g_rw = 22; g_any = 33; g_priv = 44; g_lvl1 = g_lvl2 = g_lvl4 = 0;
		std::memcpy(g_str, "abcd", 5);
		g_clamped = 5;
		clamp_calls = 0;
		mk("t", CTLTYPE_NODE, CTLFLAG_READWRITE, nullptr, 0, {100});
		mk("ro", CTLTYPE_INT, 0, &g_ro, 4, {100, 1});
		mk("rw", CTLTYPE_INT, CTLFLAG_READWRITE, &g_rw, 4, {100, 2});
		mk("any", CTLTYPE_INT, CTLFLAG_READWRITE | CTLFLAG_ANYWRITE, &g_any, 4, {100, 3});
		mk("priv", CTLTYPE_INT, CTLFLAG_READWRITE | CTLFLAG_PRIVATE, &g_priv, 4, {100, 4});
		mk("str", CTLTYPE_STRING, CTLFLAG_READWRITE, g_str, 5, {100, 5});
		// The value lives in the node itself, so there is no data pointer and the test reads it
		// back from sysctl_qdata.
		mk("q", CTLTYPE_QUAD, CTLFLAG_READWRITE | CTLFLAG_IMMEDIATE, nullptr, 0, {100, 6},
		    nullptr, 0x1122334455667788ull);
		mk("lvl1", CTLTYPE_INT, CTLFLAG_READONLY1, &g_lvl1, 4, {100, 7});
		mk("lvl2", CTLTYPE_INT, CTLFLAG_READONLY2, &g_lvl2, 4, {100, 8});
		// A single bit of the 0x70 write mask, without the bits for 0x10 or 0x20. The protocol
		// table shows that it grants no write even at securelevel -1.
		mk("lvl4", CTLTYPE_INT, 0x40, &g_lvl4, 4, {100, 9});
		// Registered without a data pointer; clamp_handler supplies one in its copy of the node.
		// The size of 4 still decides which input lengths are accepted.
		mk("clamp", CTLTYPE_INT, CTLFLAG_READWRITE, nullptr, 4, {100, 10}, clamp_handler);
		mk("three", CTLTYPE_NODE, 0, nullptr, 0, {101});
		for (int i = 1; i <= 3; i++)
			mk(("c" + std::to_string(i)).c_str(), CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr,
			    0, {101, i}, nullptr, (u_quad_t)i);
		mk("hidden", CTLTYPE_NODE, CTLFLAG_PRIVATE, nullptr, 0, {102});
		mk("inner", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {102, 1}, nullptr, 9);
		// A private node with a handler, so that a user's request below it can show that the
		// refusal comes before the handler is run.
		mk("phandler", CTLTYPE_NODE, CTLFLAG_PRIVATE, nullptr, 0, {103}, clamp_handler);
		mk("x", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {103, 1}, nullptr, 1);
	}

	// Tells whether an address fits a 32-bit argument. Stack and heap buffers of the test usually
	// do not, and call() has to stage them.
	static bool low(const void *p) { return (uintptr_t)p < 0x100000000ull; }
	static uint32_t u32(const void *p) { return (uint32_t)(uintptr_t)p; }

	/* The system call as user space makes it; *oldlen is in and out. */
	int call(std::vector<int> path, void *old, uint32_t *oldlen, const void *nw,
	    size_t newlen, bool super = true)
	{
		// The privilege holds for this one call and is set back to super-user at the end, so
		// direct kernel calls made by a test run with full rights.
		vxhost::set_superuser(super);
		int *upath = (int *)arena().alloc(sizeof(int) * path.size());
		// An empty path is a valid test input. The check avoids a memcpy from the null pointer
		// that an empty vector may return.
		if (!path.empty())
			std::memcpy(upath, path.data(), sizeof(int) * path.size());
		uint32_t *ulen = nullptr;
		if (oldlen != nullptr)
			ulen = arena().make(*oldlen);
		/* Buffers above 4 GB (the test's stack) are staged through the arena. */
		uint32_t room = oldlen != nullptr ? *oldlen : 0;
		// The length on entry is kept in room because the kernel replaces the length with the size
		// it wanted to return, which can be larger than the buffer.
		void *uold = old;
		if (old != nullptr && !low(old))
			uold = arena().alloc(room);
		const void *unew = nw;
		if (nw != nullptr && !low(nw)) {
			void *staged = arena().alloc(newlen);
			std::memcpy(staged, nw, newlen);
			unew = staged;
		}
		// Each pointer is cut to 32 bits here, so everything the request refers to must already
		// lie in the arena or below 4 GB.
		struct sys___sysctl_args a = { u32(upath), (uint32_t)path.size(), u32(uold),
		    u32(ulen), u32(unew), (uint32_t)newlen };
		register_t rv[2] = {};
		/* The request sees the arena through the caller's space; the test reads it back. */
		struct vm_map *map = &proc.p_vmspace->vm_map;
		// Only the used part of the arena is copied into the caller's space and back. Whatever the
		// request needs must have been allocated before this point, and the copy back overwrites
		// the arena with what the kernel left.
		uintptr_t ua = (uintptr_t)arena().base();
		EXPECT_EQ(vxhost::host_user_write(map, ua, arena().base(), arena().used()), 0);
		int error = sys___sysctl(&user, &a, rv);
		EXPECT_EQ(vxhost::host_user_read(map, ua, arena().base(), arena().used()), 0);
		// Copies the full room, even after an error, so bytes that the kernel did not write arrive
		// as the arena's content and not as the caller's old bytes.
		if (uold != old)
			std::memcpy(old, uold, room);
		// Updated on failure as well; the tests for ENOMEM read the needed size from it.
		if (oldlen != nullptr)
			*oldlen = *ulen;
		vxhost::set_superuser(true);
		return error;
	}

	// A len other than 4 sends a wrongly sized input while the value in memory stays complete.
	int write_int(std::vector<int> path, int32_t v, bool super = true, size_t len = 4)
	{
		int32_t *nv = arena().make(v);
		return call(path, nullptr, nullptr, nv, len, super);
	}

	/* The records of a query as user space sees them. */
	int query(std::vector<int> path, std::vector<struct sysctlnode> *out, uint32_t *len,
	    bool super = true)
	{
		// The path is passed by value, so adding the request here does not change the caller's
		// vector.
		path.push_back(CTL_QUERY);
		uint8_t *buf = (uint8_t *)arena().alloc(*len);
		// A blank record with version 0 asks for the listing without tying it to a particular tree
		// version.
		uint8_t *q = urec(mknode(0, 0));
		int error = call(path, buf, len, q, SYSCTL_NODE_SIZE, super);
		if (out != nullptr)
			for (size_t off = 0; off + SYSCTL_NODE_SIZE <= *len &&
			    off + SYSCTL_NODE_SIZE <= 4096; off += SYSCTL_NODE_SIZE) {
				struct sysctlnode n;
				sysctl_node_decode(buf + off, &n);
				out->push_back(n);
			}
		return error;
	}

	// Returns null for any lookup error. The result points into the parent's child array, so it
	// may refer to another node, or to freed memory, once a sibling is added or removed.
	const struct sysctlnode *find(std::vector<int> path)
	{
		const struct sysctlnode *n = nullptr;
		int ni;
		if (sysctl_locate(nullptr, path.data(), (u_int)path.size(), &n, &ni) != 0)
			return nullptr;
		return n;
	}
};

// ---------------------------------------------------------------------------------------
// The record

TEST(SysctlRecord, EncodesFieldsAtTheirOffsetsWithPointerSlotsOf32Bits)
{
	static struct sysctlnode parent;
	static int datum;
	struct sysctlnode n = mknode(CTLTYPE_INT | CTLFLAG_READWRITE, -77, "name_1");
	n.sysctl_ver = 0x01020304;
	n.sysctl_data = &datum;
	n.sysctl_size = 4;
	n.sysctl_func = sysctl_null;
	n.sysctl_parent = &parent;
	n.sysctl_desc = "d";

	uint8_t out[SYSCTL_NODE_SIZE];
	// Filled with a non-zero pattern, so a padding byte or upper slot half that the encoder skips
	// shows up as 0xee instead of 0.
	std::memset(out, 0xee, sizeof(out));
	sysctl_node_encode(&n, out, true);
	// The word combines the record version 0x01000000, the read-write mask 0x70 and the type 2 for
	// int.
	EXPECT_EQ(rd32(out + 0), 0x01000072u);
	EXPECT_EQ((int32_t)rd32(out + 4), -77);
	EXPECT_STREQ((const char *)out + 8, "name_1");
	// Offset 39 is the last byte of the 32-byte name field that starts at 8.
	EXPECT_EQ(out[39], 0);
	EXPECT_EQ(rd32(out + 40), 0x01020304u);
	EXPECT_EQ(rd32(out + 44), 0u);
	// A pointer slot is 8 bytes wide but carries 32 bits: the address sits in the lower word and
	// the upper word must be 0.
	struct { int off; const void *p; } slots[] = {
		{48, &datum}, {72, (const void *)sysctl_null}, {80, &parent}, {88, n.sysctl_desc},
	};
	for (auto &s : slots) {
		EXPECT_EQ(rd32(out + s.off), (uint32_t)(uintptr_t)s.p) << s.off;
		EXPECT_EQ(rd32(out + s.off + 4), 0u) << s.off;
	}
	EXPECT_EQ(rd32(out + 56), 0u);
	EXPECT_EQ(rd32(out + 60), 0u);
	EXPECT_EQ(rd32(out + 64), 4u);
	EXPECT_EQ(rd32(out + 68), 0u);

	/* Without kernel addresses: data, handler and parent are zero; the rest stays. */
	sysctl_node_encode(&n, out, false);
	for (int off : {48, 52, 72, 76, 80, 84})
		EXPECT_EQ(rd32(out + off), 0u) << off;
	EXPECT_EQ(rd32(out + 64), 4u);
}

TEST(SysctlRecord, ValueAreaByKind)
{
	uint8_t out[SYSCTL_NODE_SIZE];
	static struct sysctlnode kids[2];

	// The bytes from offset 48 on are shared by the kinds of node. An inner node keeps capacity at
	// 48, count at 52 and the child array pointer at 56, where a leaf has its value or data
	// pointer at 48 and zeros at 56.
	struct sysctlnode inner = mknode(CTLTYPE_NODE, 1);
	inner.sysctl_csize = 8;
	inner.sysctl_clen = 2;
	inner.sysctl_child = kids;
	sysctl_node_encode(&inner, out, true);
	EXPECT_EQ(rd32(out + 48), 8u);
	EXPECT_EQ(rd32(out + 52), 2u);
	EXPECT_EQ(rd32(out + 56), (uint32_t)(uintptr_t)kids);
	sysctl_node_encode(&inner, out, false);
	EXPECT_EQ(rd32(out + 48), 8u);
	EXPECT_EQ(rd32(out + 56), 0u);

	struct sysctlnode q = mknode(CTLTYPE_QUAD | CTLFLAG_IMMEDIATE, 2);
	q.sysctl_qdata = 0x1122334455667788ull;
	// Encoded without kernel addresses on purpose: an immediate value is data, not an address, and
	// has to survive. The low word 0x55667788 comes first, in little-endian order.
	sysctl_node_encode(&q, out, false);
	EXPECT_EQ(rd32(out + 48), 0x55667788u);
	EXPECT_EQ(rd32(out + 52), 0x11223344u);

	struct sysctlnode alias = mknode(CTLTYPE_NODE | CTLFLAG_ALIAS, 3);
	// An alias stores the number of its target in the value area, although its type is that of an
	// inner node.
	alias.sysctl_alias = 9;
	sysctl_node_encode(&alias, out, false);
	EXPECT_EQ(rd32(out + 48), 9u);

	/* Decoding reads the slots back as 32-bit addresses. */
	struct sysctlnode back;
	sysctl_node_encode(&q, out, true);
	sysctl_node_decode(out, &back);
	EXPECT_EQ(back.sysctl_qdata, q.sysctl_qdata);
	EXPECT_EQ(back.sysctl_num, 2);
}

// ---------------------------------------------------------------------------------------
// The protocol: (request, node, caller, buffer) -> (result, data, errno)

struct ProtoRow {
	const char *what;
	std::vector<int> path;
	bool super;
	int level;			/* securelevel */
	std::optional<uint32_t> oldlen;	/* no output buffer when empty */
	std::optional<int32_t> write;	/* a 4-byte input */
	int error;
	uint32_t reported;		/* output length afterwards */
	std::optional<int32_t> value;	/* the node's value afterwards */
};

TEST_F(SysctlTest, ProtocolTable)
{
	// A row is one system call on a reset tree. "write as super-user" sends 5 to 100.2 with a
	// 4-byte output buffer, expects 0 and a length of 4, and then reads 5 from the node. Requests
	// refused before producing output leave the caller's length alone: 0 stays 0 and 4 stays 4.
	const ProtoRow rows[] = {
		{"read int", {100, 2}, true, 0, 4, {}, 0, 4, 22},
		{"read int, no buffer", {100, 2}, true, 0, {}, {}, 0, 4, 22},
		{"read int, 1-byte buffer", {100, 2}, true, 0, 1, {}, ENOMEM, 4, 22},
		{"read int as user", {100, 2}, false, 0, 4, {}, 0, 4, 22},
		{"write read-only", {100, 1}, true, 0, 4, 5, EPERM, 4, 11},
		{"write as super-user", {100, 2}, true, 0, 4, 5, 0, 4, 5},
		{"write as user", {100, 2}, false, 0, 4, 5, EPERM, 4, 22},
		{"any-write as user", {100, 3}, false, 0, 4, 5, 0, 4, 5},
		{"private read as user", {100, 4}, false, 0, 4, {}, EPERM, 4, 44},
		{"private read as super-user", {100, 4}, true, 0, 4, {}, 0, 4, 44},
		{"0x10 at level 0", {100, 7}, true, 0, {}, 1, 0, 4, 1},
		{"0x10 at level 1", {100, 7}, true, 1, {}, 1, EPERM, 0, 0},
		{"0x20 at level 1", {100, 8}, true, 1, {}, 1, 0, 4, 1},
		{"0x20 at level 2", {100, 8}, true, 2, {}, 1, EPERM, 0, 0},
		{"0x70 at level 2", {100, 2}, true, 2, {}, 1, 0, 4, 1},
		{"0x40 alone is read-only", {100, 9}, true, -1, {}, 1, EPERM, 0, 0},
		{"missing node", {100, 99}, true, 0, 4, {}, ENOENT, 4, {}},
		{"below a leaf", {100, 2, 1}, true, 0, 4, {}, ENOTDIR, 4, {}},
		{"inner node read", {100}, true, 0, 4, {}, EINVAL, 4, {}},
		{"special -4", {100, CTL_CREATESYM}, true, 0, 4, {}, EOPNOTSUPP, 4, {}},
		{"special -1", {100, CTL_EOL}, true, 0, 4, {}, EOPNOTSUPP, 4, {}},
		{"descend private as user", {102, 1}, false, 0, 4, {}, EPERM, 4, {}},
		{"descend private as super-user", {102, 1}, true, 0, 4, {}, 0, 4, 9},
		{"handler of a refused private node", {103, 1}, false, 0, 4, {}, EPERM, 4, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		// Earlier rows write to these variables, so each row starts from the same values whatever
		// ran before it.
		g_rw = 22; g_any = 33; g_lvl1 = g_lvl2 = g_lvl4 = 0;
		clamp_calls = 0;
		securelevel = r.level;
		int32_t *buf = (int32_t *)arena().alloc(8);
		// Set to -1, which is none of the expected values, so a read that copied nothing out
		// cannot pass.
		buf[0] = buf[1] = -1;
		// The length is passed even without a buffer. A read then succeeds and reports the size it
		// needs.
		uint32_t len = r.oldlen.value_or(0);
		int32_t *nv = r.write ? arena().make(*r.write) : nullptr;
		int error = call(r.path, r.oldlen ? buf : nullptr, &len, nv, nv ? 4 : 0, r.super);
		EXPECT_EQ(error, r.error);
		EXPECT_EQ(len, r.reported);
		// Only pure reads are compared here. In a row that also writes, the buffer receives the
		// value from before the write, not the one in the row.
		if (r.value && !r.write && r.oldlen && *r.oldlen >= 4 && error == 0) {
			EXPECT_EQ(buf[0], *r.value);
		}
		if (r.value) {
			int32_t now = 0;
			uint32_t l4 = 4;
			// The check reads as super-user at level 0, whatever privilege or level the row used,
			// so a private node can be read too.
			securelevel = 0;
			ASSERT_EQ(call(r.path, &now, &l4, nullptr, 0), 0);
			EXPECT_EQ(now, *r.value);
		}
		// Row "handler of a refused private node" is the one that could raise this; the access
		// check on 103 must stop the walk before its handler gets control.
		EXPECT_EQ(clamp_calls, 0);
	}
	/* The 1-byte buffer got exactly one byte of the value. */
	uint8_t *one = (uint8_t *)arena().alloc(4);
	// The 0xff bytes show where the copy ended: the value 22 has its low byte first, and the byte
	// after it must stay 0xff.
	std::memset(one, 0xff, 4);
	uint32_t len = 1;
	EXPECT_EQ(call({100, 2}, one, &len, nullptr, 0), ENOMEM);
	EXPECT_EQ(one[0], 22);
	EXPECT_EQ(one[1], 0xff);
}

TEST_F(SysctlTest, PathLengthIsCheckedBeforeLocking)
{
	// Twelve components are the longest path accepted. Thirteen, or none, are refused before the
	// output buffer is wired, which the empty list of wirings shows. With twelve the walk starts
	// and ends at the second 100, as node 100 has no such child.
	std::vector<int> p13(13, 100);
	uint32_t len = 4;
	void *buf = arena().alloc(4);
	EXPECT_EQ(call(p13, buf, &len, nullptr, 0), EINVAL);
	EXPECT_EQ(call({}, buf, &len, nullptr, 0), EINVAL);
	EXPECT_TRUE(vxhost::wirings().empty());
	std::vector<int> p12(12, 100);
	EXPECT_EQ(call(p12, buf, &len, nullptr, 0), ENOENT);	/* 12 is walked */
}

TEST_F(SysctlTest, WrongInputSizesAndStrings)
{
	// Three bytes for a 4-byte int: the length has to match exactly, and a short input is not
	// widened.
	EXPECT_EQ(write_int({100, 2}, 5, true, 3), EINVAL);
	EXPECT_EQ(g_rw, 22);

	/* A 5-byte string node: a full input needs its terminator; a short one is padded. */
	char *five = arena().str("xyzzy");
	// Passes 5 of the 6 bytes of "xyzzy", so the input fills the node without a terminator.
	// Storing it would leave g_str unterminated.
	EXPECT_EQ(call({100, 5}, nullptr, nullptr, five, 5), EINVAL);
	EXPECT_STREQ(g_str, "abcd");
	char *six = arena().str("xyzzy!");
	EXPECT_EQ(call({100, 5}, nullptr, nullptr, six, 6), EINVAL);
	char *ab = arena().str("ab");
	// The 3 bytes are "ab" and its terminator. The remaining 2 bytes must be cleared, otherwise
	// the old "cd" would partly stay behind the new text.
	EXPECT_EQ(call({100, 5}, nullptr, nullptr, ab, 3), 0);
	EXPECT_EQ(std::memcmp(g_str, "ab\0\0\0", 5), 0);

	/* A string reads as its length with terminator. */
	char *out = (char *)arena().alloc(16);
	uint32_t len = 16;
	EXPECT_EQ(call({100, 5}, out, &len, nullptr, 0), 0);
	EXPECT_EQ(len, 3u);
	EXPECT_STREQ(out, "ab");

	/* An immediate 64-bit value reads and writes in the node. */
	uint64_t *q = (uint64_t *)arena().alloc(8);
	len = 8;
	EXPECT_EQ(call({100, 6}, q, &len, nullptr, 0), 0);
	EXPECT_EQ(*q, 0x1122334455667788ull);
	uint64_t *nq = arena().make<uint64_t>(42);
	EXPECT_EQ(call({100, 6}, nullptr, nullptr, nq, 8), 0);
	// Read from the node directly, to show that the write went into the tree and not into some
	// copy.
	EXPECT_EQ(find({100, 6})->sysctl_qdata, 42u);
}

TEST_F(SysctlTest, QueryListsChildrenAndReportsTheFullSize)
{
	std::vector<struct sysctlnode> got;
	uint32_t len = 200;
	// Three records of 96 bytes need 288. The 200-byte buffer holds two whole ones (192 bytes), so
	// the call fails with ENOMEM but still reports 288 for a second try.
	EXPECT_EQ(query({101}, &got, &len), ENOMEM);
	EXPECT_EQ(len, 288u);
	ASSERT_GE(got.size(), 2u);
	EXPECT_STREQ(got[0].sysctl_name, "c1");
	EXPECT_STREQ(got[1].sysctl_name, "c2");
	EXPECT_EQ(got[1].sysctl_idata, 2);

	got.clear();
	len = 288;
	EXPECT_EQ(query({101}, &got, &len), 0);
	EXPECT_EQ(len, 288u);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[2].sysctl_num, 3);

	/* Top level: the link-set node and the fixture's. */
	got.clear();
	len = 4096;
	EXPECT_EQ(query({}, &got, &len), 0);
	std::vector<int> nums;
	for (size_t i = 0; i < len / SYSCTL_NODE_SIZE; i++)
		nums.push_back(got[i].sysctl_num);
	// Children are listed in ascending number, not in order of creation.
	EXPECT_EQ(nums, (std::vector<int>{50, 100, 101, 102, 103}));

	/* Errors: a leaf, extra components, no or a bad input record, a stale version. */
	uint32_t l2 = 96;
	void *buf = arena().alloc(96);
	EXPECT_EQ(call({100, 2, CTL_QUERY}, buf, &l2, urec(mknode(0, 0)), 96), ENOTDIR);
	EXPECT_EQ(call({101, CTL_QUERY}, buf, &l2, nullptr, 0), EINVAL);
	// One byte less than a full record; the input length must be exactly 96.
	EXPECT_EQ(call({101, CTL_QUERY}, buf, &l2, urec(mknode(0, 0)), 95), EINVAL);
	struct sysctlnode bad = mknode(0, 0);
	bad.sysctl_flags = 0x02000000;
	EXPECT_EQ(call({101, CTL_QUERY}, buf, &l2, urec(bad), 96), EINVAL);
	struct sysctlnode stale = mknode(0, 0);
	// A non-zero version has to match the tree, so a client that works from an old listing is told
	// so.
	stale.sysctl_ver = 999999;
	EXPECT_EQ(call({101, CTL_QUERY}, buf, &l2, urec(stale), 96), EINVAL);
	struct sysctlnode cur = mknode(0, 0);
	cur.sysctl_ver = sysctl_root.sysctl_ver;
	// Raised from 96 because the listing now succeeds in passing the checks and needs room for
	// three records.
	l2 = 288;
	void *b3 = arena().alloc(288);
	EXPECT_EQ(call({101, CTL_QUERY}, b3, &l2, urec(cur), 96), 0);
}

TEST_F(SysctlTest, EmulationOverlayReplacesLeavesInQueries)
{
	/* An overlay tree with a different c2 under the same path. */
	static struct sysctlnode ovroot;
	ovroot = mknode(CTLTYPE_NODE | CTLFLAG_ROOT | CTLFLAG_READWRITE, 0, "(ovly)");
	ovroot.sysctl_size = SYSCTL_NODE_SIZE;
	const struct sysctlnode *ov = &ovroot;
	// The overlay repeats the path number 101 of the real tree; the engine pairs the two nodes by
	// number, and then their children.
	ASSERT_EQ(sysctl_createv(nullptr, 0, &ov, nullptr, 0, CTLTYPE_NODE, "three", nullptr,
	    nullptr, 0, nullptr, 0, 101, CTL_EOL), 0);
	ASSERT_EQ(sysctl_createv(nullptr, 0, &ov, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "other", nullptr, nullptr, 222, nullptr, 0, 101, 2, CTL_EOL), 0);
	// Hooked in only after it is complete, as queries start to consult it from here on.
	emul.e_sysctlovly = &ovroot;

	std::vector<struct sysctlnode> got;
	uint32_t len = 288;
	EXPECT_EQ(query({101}, &got, &len), 0);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_STREQ(got[0].sysctl_name, "c1");
	EXPECT_STREQ(got[1].sysctl_name, "other");
	EXPECT_EQ(got[1].sysctl_idata, 222);
	EXPECT_STREQ(got[2].sysctl_name, "c3");

	/* The top level has an inner overlay child: it does not replace the real one. */
	got.clear();
	len = 4096;
	EXPECT_EQ(query({}, &got, &len), 0);
	// Index 2 is node 101, after 50 and 100. The overlay's own 101 has one child and the real one
	// three, so a count of 1 would mean that the wrong node was listed.
	EXPECT_STREQ(got[2].sysctl_name, "three");
	EXPECT_NE(got[2].sysctl_clen, 1u);

	// Taken out of the emulation before it is freed, so no request can walk released nodes.
	// Freeing it by hand is needed because TearDown frees only the main tree.
	emul.e_sysctlovly = nullptr;
	sysctl_free(&ovroot);
}

TEST_F(SysctlTest, AliasesAreFollowedAtMostFourTimes)
{
	/* a1 -> a2 -> ... -> a5 -> 1 (ro): four hops resolve, five do not. */
	for (int i = 1; i <= 5; i++)
		mk(("a" + std::to_string(i)).c_str(), CTLTYPE_NODE, CTLFLAG_ALIAS, nullptr, 0,
		    {100, 20 + i}, nullptr, i == 5 ? 1 : 20 + i + 1);
	uint32_t len = 4;
	int32_t *buf = (int32_t *)arena().alloc(4);
	EXPECT_EQ(call({100, 25}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(*buf, 11);
	// From 22 the way is 23, 24, 25, 1, which is four hops. Starting at 21 adds a fifth and ends
	// in ENOENT, which also bounds a loop of aliases.
	EXPECT_EQ(call({100, 22}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(call({100, 21}, buf, &len, nullptr, 0), ENOENT);
	/* Nothing may be added to an alias itself. */
	const struct sysctlnode *t = find({100}), *alias = nullptr;
	// Picks the entry straight from the child array, so that the alias itself is passed as the
	// start node and not its target.
	for (uint32_t i = 0; i < t->sysctl_clen; i++)
		if (t->sysctl_child[i].sysctl_num == 25)
			alias = &t->sysctl_child[i];
	ASSERT_NE(alias, nullptr);
	EXPECT_EQ(sysctl_createv(nullptr, 0, &alias, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "under", nullptr, nullptr, 0, nullptr, 0, 1, CTL_EOL), EINVAL);
	EXPECT_NE(vxhost::console().find("attempt to add node to aliased node"),
	    std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Creation and destruction through user requests, with versions

TEST_F(SysctlTest, CreateDestroyLifeCycleRaisesVersionsToTheRoot)
{
	// Both versions are taken before the create: the root's as the base to count from, and that of
	// 101 to show that a branch off the path is not touched.
	const uint32_t v0 = sysctl_root.sysctl_ver;
	const uint32_t other = find({101})->sysctl_ver;
	struct sysctlnode n = mknode(CTLTYPE_INT | CTLFLAG_READWRITE | CTLFLAG_OWNDATA, 40, "mine");
	int32_t *init = arena().make<int32_t>(123);
	// With owned data this is a user address the initial value is read from. The kernel allocates
	// its own buffer for the node, as the pointer comparison further down confirms.
	n.sysctl_data = init;
	uint8_t *res = (uint8_t *)arena().alloc(96);
	uint32_t len = 96;
	ASSERT_EQ(call({100, CTL_CREATE}, res, &len, urec(n), 96), 0);
	EXPECT_EQ(len, 96u);
	struct sysctlnode made;
	sysctl_node_decode(res, &made);
	EXPECT_EQ(made.sysctl_num, 40);
	// One new version is stamped on the created node and on each node above it up to the root, so
	// all three read v0 + 1.
	EXPECT_EQ(made.sysctl_ver, v0 + 1);
	EXPECT_EQ(SYSCTL_TYPE(made.sysctl_flags), (uint32_t)CTLTYPE_INT);
	EXPECT_EQ(sysctl_root.sysctl_ver, v0 + 1);
	EXPECT_EQ(find({100})->sysctl_ver, v0 + 1);
	EXPECT_EQ(find({100, 40})->sysctl_ver, v0 + 1);
	EXPECT_EQ(find({101})->sysctl_ver, other);	/* off the path: unchanged */

	/* The owned buffer holds the initial value; the node reads and writes it. */
	int32_t *out = (int32_t *)arena().alloc(4);
	len = 4;
	EXPECT_EQ(call({100, 40}, out, &len, nullptr, 0), 0);
	EXPECT_EQ(*out, 123);
	EXPECT_NE(find({100, 40})->sysctl_data, (void *)init);

	/* Destroy: wrong name or version is ENOENT, then it goes and versions rise again. */
	struct sysctlnode d = mknode(0, 40, "other");
	EXPECT_EQ(call({100, CTL_DESTROY}, nullptr, nullptr, urec(d), 96), ENOENT);
	// The empty name leaves only the wrong version to cause the error.
	d = mknode(0, 40);
	d.sysctl_ver = 12345;
	EXPECT_EQ(call({100, CTL_DESTROY}, nullptr, nullptr, urec(d), 96), ENOENT);
	d = mknode(0, 40, "mine");
	EXPECT_EQ(call({100, CTL_DESTROY}, nullptr, nullptr, urec(d), 96, false), EPERM);
	len = 96;
	EXPECT_EQ(call({100, CTL_DESTROY}, res, &len, urec(d), 96), 0);
	// The result of a destroy is the record of the node that was removed, encoded before it is
	// gone.
	sysctl_node_decode(res, &made);
	EXPECT_STREQ(made.sysctl_name, "mine");
	EXPECT_EQ(find({100, 40}), nullptr);
	// Only the successful destroy counts: the two ENOENT attempts and the EPERM one have left the
	// version at v0 + 1.
	EXPECT_EQ(sysctl_root.sysctl_ver, v0 + 2);
	EXPECT_EQ(find({100})->sysctl_ver, v0 + 2);
}

TEST_F(SysctlTest, CreateRefusals)
{
	// Sends the record to node 100 as super-user unless told otherwise, so a row needs to state
	// only what makes it fail.
	auto create = [&](struct sysctlnode n, std::vector<int> at = {100}, bool super = true) {
		at.push_back(CTL_CREATE);
		return call(at, nullptr, nullptr, urec(n), 96, super);
	};
	const uint32_t imm = CTLTYPE_INT | CTLFLAG_IMMEDIATE;
	// Each row departs from an acceptable request in one respect, so the expected error can come
	// from that rule alone. Most use number 41, which must still be missing afterwards.
	struct { const char *what; struct sysctlnode n; std::vector<int> at; bool super;
	    int level; int error; } rows[] = {
		{"user, not super-user", mknode(imm, 41, "a"), {100}, false, 0, EPERM},
		{"securelevel 1", mknode(imm, 41, "a"), {100}, true, 1, EPERM},
		{"read-only parent", mknode(imm, 41, "a"), {101}, true, 0, EPERM},
		{"parent is a leaf", mknode(imm, 41, "a"), {100, 2}, true, 0, ENOTDIR},
		{"kernel-only flag", mknode(imm | CTLFLAG_ALIAS, 41, "a"), {100}, true, 0, EPERM},
		{"permanent", mknode(imm | CTLFLAG_PERMANENT, 41, "a"), {100}, true, 0, EPERM},
		{"own data and immediate", mknode(imm | CTLFLAG_OWNDATA, 41, "a"), {100}, true, 0, EINVAL},
		{"immediate string", mknode(CTLTYPE_STRING | CTLFLAG_IMMEDIATE, 41, "a"), {100}, true, 0, EINVAL},
		{"type 0", mknode(CTLFLAG_IMMEDIATE, 41, "a"), {100}, true, 0, EINVAL},
		{"type 6", mknode(6 | CTLFLAG_OWNDATA, 41, "a"), {100}, true, 0, EINVAL},
		{"negative number", mknode(imm, -9, "a"), {100}, true, 0, EINVAL},
		{"same number", mknode(imm, 2, "fresh"), {100}, true, 0, EEXIST},
		{"same name", mknode(imm, 41, "rw"), {100}, true, 0, EEXIST},
		{"leaf with nothing to serve", mknode(CTLTYPE_INT, 41, "a"), {100}, true, 0, EINVAL},
		{"own-data struct of size 0", mknode(CTLTYPE_STRUCT | CTLFLAG_OWNDATA, 41, "a"), {100}, true, 0, EINVAL},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		securelevel = r.level;
		EXPECT_EQ(create(r.n, r.at, r.super), r.error);
		// Back to 0 before the next row, or the level would refuse requests meant to fail for
		// another reason.
		securelevel = 0;
		EXPECT_EQ(find({100, 41}), nullptr);
	}
	/* A handler is the kernel's to give. */
	struct sysctlnode h = mknode(imm, 41, "a");
	h.sysctl_func = sysctl_null;
	EXPECT_EQ(create(h), EPERM);
	/* So is a parent pointer. */
	struct sysctlnode p = mknode(imm, 41, "a");
	p.sysctl_parent = &sysctl_root;
	EXPECT_EQ(create(p), EINVAL);
}

TEST_F(SysctlTest, CreateNameRules)
{
	struct { const char *name; int error; } rows[] = {
		{"9lives", EINVAL}, {"", EINVAL}, {"has.dot", EINVAL}, {"sp ace", EINVAL},
		{"abcdefghijabcdefghijabcdefghij12", EINVAL},	/* 32 characters */
		{"abcdefghijabcdefghijabcdefghij1", 0},		/* 31 characters */
		{"a-b_c9", 0}, {"Z", 0},
	};
	int num = 60;
	for (auto &r : rows) {
		SCOPED_TRACE(r.name);
		// Encoded with an empty name, which is then overwritten in place, because mknode would cut
		// the 32-character case to a valid 31.
		uint8_t *rec = urec(mknode(CTLTYPE_INT | CTLFLAG_IMMEDIATE, num));
		size_t len = std::strlen(r.name);
		// A short name is copied with its terminator. The 32-character one fills the field and has
		// none, so the kernel must not read on past the field to find the end.
		std::memcpy(rec + 8, r.name, len < 32 ? len + 1 : 32);	/* raw name field */
		EXPECT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, rec, 96), r.error);
		// A new number for each row keeps an accepted name from turning the next row into an
		// EEXIST.
		num++;
	}
}

TEST_F(SysctlTest, ChosenNumbersComeFromTheRootCounter)
{
	// Asks the kernel to choose the number by ending the path in CTL_CREATE, and returns the
	// number it gave, or -1.
	auto choose = [](std::vector<int> at, const char *name) {
		const struct sysctlnode *made = nullptr;
		// At least one CTL_EOL must remain after CTL_CREATE, so the parent path may have at most
		// two components.
		int p[4] = {CTL_EOL, CTL_EOL, CTL_EOL, CTL_EOL};
		for (size_t i = 0; i < at.size(); i++)
			p[i] = at[i];
		p[at.size()] = CTL_CREATE;
		EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, &made, CTLFLAG_IMMEDIATE,
		    CTLTYPE_INT, name, nullptr, nullptr, 0, nullptr, 0, p[0], p[1], p[2], p[3]), 0);
		return made != nullptr ? made->sysctl_num : -1;
	};
	EXPECT_EQ(sysctl_root.sysctl_num, 1024);
	EXPECT_EQ(choose({100}, "a"), 1025);
	EXPECT_EQ(choose({100}, "b"), 1026);

	/* Taken numbers are skipped; the counter keeps the number it handed on. */
	mk("taken", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {101, 1027});
	// The counter stands at 1026, and 1027 is taken under 101, so 1028 is given out. The counter
	// itself ends at 1027.
	EXPECT_EQ(choose({101}, "c"), 1028);
	EXPECT_EQ(sysctl_root.sysctl_num, 1027);

	/* Through a user request, the number is in the result record. */
	struct sysctlnode n = mknode(CTLTYPE_INT | CTLFLAG_IMMEDIATE, CTL_CREATE, "d");
	uint8_t *res = (uint8_t *)arena().alloc(96);
	uint32_t len = 96;
	ASSERT_EQ(call({100, CTL_CREATE}, res, &len, urec(n), 96), 0);
	struct sysctlnode made;
	sysctl_node_decode(res, &made);
	// Again 1028: the search continues from 1027 and looks only at the children of 100, where 1028
	// is free although 101 already uses it. Numbers are unique within a parent, not in the whole
	// tree.
	EXPECT_EQ(made.sysctl_num, 1028);
	EXPECT_NE(find({100, 1028}), nullptr);
}

TEST_F(SysctlTest, ChildArraysGrowAndKeepParentsRight)
{
	/* 20 children in ascending order: the array grows twice without shifting. */
	mk("big", CTLTYPE_NODE, CTLFLAG_READWRITE, nullptr, 0, {100, 50});
	for (int i = 2; i <= 21; i++) {
		mk(("n" + std::to_string(i)).c_str(), CTLTYPE_NODE, 0, nullptr, 0, {100, 50, i});
		// Each child gets a leaf of its own, because the leaf's parent pointer is what goes wrong
		// if the child moves and its children are not updated.
		mk("leaf", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {100, 50, i, 1}, nullptr,
		    (u_quad_t)i);
	}
	// The pointer stays good for the rest of the test, since no child is added to or removed from
	// node 100 from here on.
	const struct sysctlnode *big = find({100, 50});
	ASSERT_EQ(big->sysctl_clen, 20u);
	// This is the capacity, not the count: 32 slots for 20 children, so the insertion below has
	// room and tests shifting alone.
	EXPECT_EQ(big->sysctl_csize, 32u);
	for (uint32_t i = 0; i < 20; i++)
		EXPECT_EQ(big->sysctl_child[i].sysctl_child[0].sysctl_parent, &big->sysctl_child[i]);
	/* One at the front shifts all the others. */
	mk("n1", CTLTYPE_NODE, 0, nullptr, 0, {100, 50, 1});
	mk("leaf", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {100, 50, 1, 1}, nullptr, 1);
	ASSERT_EQ(big->sysctl_clen, 21u);
	for (uint32_t i = 0; i < 21; i++) {
		const struct sysctlnode *c = &big->sysctl_child[i];
		EXPECT_EQ(c->sysctl_num, (int)i + 1);
		EXPECT_EQ(c->sysctl_parent, big);
		EXPECT_EQ(c->sysctl_child[0].sysctl_parent, c);
		EXPECT_EQ(c->sysctl_child[0].sysctl_idata, (int)i + 1);
	}
	/* Removing one moves the later ones down; their children follow. */
	ASSERT_EQ(sysctl_destroyv(nullptr, 100, 50, 3, 1, CTL_EOL), 0);
	ASSERT_EQ(sysctl_destroyv(nullptr, 100, 50, 3, CTL_EOL), 0);
	EXPECT_EQ(big->sysctl_clen, 20u);
	for (uint32_t i = 0; i < 20; i++)
		EXPECT_EQ(big->sysctl_child[i].sysctl_child[0].sysctl_parent, &big->sysctl_child[i]);
}

TEST_F(SysctlTest, AnyNumberChildMustBeAlone)
{
	mk("wild", CTLTYPE_NODE, CTLFLAG_READWRITE, nullptr, 0, {100, 51});
	// With this flag the child answers for whatever number is asked; 100.51.12345 below reads its
	// value 5.
	mk("each", CTLTYPE_INT, CTLFLAG_IMMEDIATE | CTLFLAG_ANYNUMBER, nullptr, 0,
	    {100, 51, 0}, nullptr, 5);
	// One slot is enough, because such a node cannot have siblings: neither a second child beside
	// it nor one like it in a populated parent is accepted.
	EXPECT_EQ(find({100, 51})->sysctl_csize, 1u);
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT,
	    "more", nullptr, nullptr, 0, nullptr, 0, 100, 51, 7, CTL_EOL), EINVAL);
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_IMMEDIATE |
	    CTLFLAG_ANYNUMBER, CTLTYPE_INT, "every", nullptr, nullptr, 0, nullptr, 0, 100, 60,
	    CTL_EOL), EINVAL);	/* t has children */
	int32_t *buf = (int32_t *)arena().alloc(4);
	uint32_t len = 4;
	EXPECT_EQ(call({100, 51, 12345}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(*buf, 5);
}

TEST_F(SysctlTest, NonEmptyNodesAndPermanentNodes)
{
	// A user request gets the real reason: ENOENT for a missing node and, below, ENOTEMPTY for one
	// with children. The kernel's entry point reports success in both cases.
	EXPECT_EQ(call({100, CTL_DESTROY}, nullptr, nullptr, urec(mknode(0, 99)), 96), ENOENT);

	mk("sub", CTLTYPE_NODE, 0, nullptr, 0, {100, 52});
	mk("k", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {100, 52, 1});
	EXPECT_EQ(call({100, CTL_DESTROY}, nullptr, nullptr, urec(mknode(0, 52)), 96), ENOTEMPTY);
	/* The kernel's removal of a non-empty node succeeds and leaves it in place. */
	EXPECT_EQ(sysctl_destroyv(nullptr, 100, 52, CTL_EOL), 0);
	EXPECT_NE(find({100, 52}), nullptr);
	/* A missing parent counts as done. */
	EXPECT_EQ(sysctl_destroyv(nullptr, 100, 77, 1, CTL_EOL), 0);

	/* Permanent nodes from the set-up routines stay. */
	EXPECT_EQ(setup_runs > 0, true);
	// Even the kernel's own call cannot remove a permanent node, unlike the cases above, which
	// count as done.
	EXPECT_EQ(sysctl_destroyv(nullptr, 50, 1, CTL_EOL), EPERM);
	EXPECT_NE(find({50, 1}), nullptr);
	/* And no new permanent node after start-up. */
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, CTLFLAG_PERMANENT |
	    CTLFLAG_IMMEDIATE, CTLTYPE_INT, "late", nullptr, nullptr, 0, nullptr, 0, 100, 53,
	    CTL_EOL), EPERM);
}

TEST_F(SysctlTest, CreatevSemantics)
{
	/* Re-creating an identical node succeeds; a different one is EEXIST. */
	mk("rw", CTLTYPE_INT, CTLFLAG_READWRITE, &g_rw, 4, {100, 2});
	// Same number and name as the existing node, but without the write flags and with a handler;
	// either difference makes it another node.
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, 0, CTLTYPE_INT, "rw", nullptr,
	    sysctl_null, 0, &g_rw, 4, 100, 2, CTL_EOL), EEXIST);
	// A non-zero second argument is refused, although the rest of the call is valid.
	EXPECT_EQ(sysctl_createv(nullptr, 1, nullptr, nullptr, 0, CTLTYPE_INT, "c", nullptr,
	    nullptr, 0, &g_rw, 4, 100, 60, CTL_EOL), EINVAL);
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, 0, CTLTYPE_INT,
	    "abcdefghijabcdefghijabcdefghij12", nullptr, nullptr, 0, &g_rw, 4, 100, 60,
	    CTL_EOL), ENAMETOOLONG);
	// Thirteen components, one above the limit. Here the error is ENAMETOOLONG, while the system
	// call answers EINVAL for the same length.
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, 0, CTLTYPE_INT, "c", nullptr,
	    nullptr, 0, &g_rw, 4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, CTL_EOL),
	    ENAMETOOLONG);
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, 0, CTLTYPE_INT, "c", nullptr,
	    nullptr, 0, &g_rw, 4, 100, CTL_CREATESYM, CTL_EOL), EINVAL);
	// Node 99 does not exist, so the parent cannot be found. The 2 in the console message checked
	// next is ENOENT.
	EXPECT_EQ(sysctl_createv(nullptr, 0, nullptr, nullptr, 0, CTLTYPE_INT, "c", nullptr,
	    nullptr, 0, &g_rw, 4, 99, 1, CTL_EOL), ENOENT);
	EXPECT_NE(vxhost::console().find("sysctl_createv: sysctl_locate(c) returned 2\n"),
	    std::string::npos);
	// The argument points to a null pointer, which differs from passing nullptr: the latter means
	// the main tree, the former is an error.
	const struct sysctlnode *none = nullptr;
	EXPECT_EQ(sysctl_createv(nullptr, 0, &none, nullptr, 0, CTLTYPE_INT, "c", nullptr,
	    nullptr, 0, &g_rw, 4, 1, CTL_EOL), EINVAL);
	EXPECT_NE(vxhost::console().find("sysctl_createv: rnode NULL\n"), std::string::npos);
}

TEST_F(SysctlTest, TeardownRemovesWhatTheLogRecordedNewestFirst)
{
	struct sysctllog *log = nullptr;
	const struct sysctlnode *mod = nullptr;
	ASSERT_EQ(sysctl_createv(&log, 0, nullptr, &mod, CTLFLAG_PERMANENT | CTLFLAG_READWRITE,
	    CTLTYPE_NODE, "mod", nullptr, nullptr, 0, nullptr, 0, 100, 70, CTL_EOL), 0);
	EXPECT_FALSE(mod->sysctl_flags & CTLFLAG_PERMANENT);	/* logged nodes can go */
	/* Enough nodes to grow the log past its first 16 words. */
	for (int i = 1; i <= 8; i++)
		ASSERT_EQ(sysctl_createv(&log, 0, nullptr, nullptr, CTLFLAG_IMMEDIATE, CTLTYPE_INT,
		    ("v" + std::to_string(i)).c_str(), "text", nullptr, (u_quad_t)i, nullptr, 0,
		    100, 70, i, CTL_EOL), 0);
	ASSERT_NE(log, nullptr);
	EXPECT_GT(log->log_size, 16);
	EXPECT_EQ(find({100, 70})->sysctl_clen, 8u);
	const uint32_t before = sysctl_root.sysctl_ver;

	// The parent was logged first and its children after it, so going backwards empties it before
	// its turn. In the other order it would be skipped as non-empty and stay in the tree.
	sysctl_teardown(&log);
	EXPECT_EQ(log, nullptr);
	EXPECT_EQ(find({100, 70}), nullptr);
	EXPECT_GT(sysctl_root.sysctl_ver, before);
	EXPECT_NE(find({100, 2}), nullptr);
}

// ---------------------------------------------------------------------------------------
// Descriptions

struct Descr { int num; uint32_t ver; std::string text; };

// Splits a describe result into records: number at 0, version at 4, text length with terminator at
// 8, text at 12, then zero padding. "kernel text" takes 12 + 12 = 24 bytes and an empty text 12 +
// 1, padded to 16. The length passed in must not exceed what was written, so it cannot be used on
// an ENOMEM result.
std::vector<Descr> parse_descr(const uint8_t *p, size_t len)
{
	std::vector<Descr> out;
	size_t off = 0;
	while (off + SYSCTL_DESCR_HDR <= len) {
		Descr d{(int)rd32(p + off), rd32(p + off + 4), ""};
		uint32_t tl = rd32(p + off + 8);
		d.text.assign((const char *)p + off + 12, tl - 1);
		EXPECT_EQ(p[off + 12 + tl - 1], 0);
		for (size_t i = off + 12 + tl; i < off + SYSCTL_DESCR_RECLEN(tl); i++)
			EXPECT_EQ(p[i], 0) << "padding";
		out.push_back(d);
		off += SYSCTL_DESCR_RECLEN(tl);
	}
	return out;
}

TEST_F(SysctlTest, DescribeSetsReadsAndRefusesUserReplacement)
{
	/* Set c2's description as a user request: the result is c2's record. */
	struct sysctlnode d = mknode(0, 2);
	d.sysctl_desc = arena().str("second child");
	uint8_t *out = (uint8_t *)arena().alloc(256);
	uint32_t len = 256;
	EXPECT_EQ(call({101, CTL_DESCRIBE}, out, &len, urec(d), 96, false), EPERM);
	ASSERT_EQ(call({101, CTL_DESCRIBE}, out, &len, urec(d), 96), 0);
	// 13 is the 12 characters of the text plus the terminator; setting a description returns the
	// child's record in the same form as reading it.
	EXPECT_EQ(len, SYSCTL_DESCR_RECLEN(13));
	auto got = parse_descr(out, len);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0].num, 2);
	EXPECT_EQ(got[0].text, "second child");
	// The kernel keeps a private copy of a user's text, and this flag marks it as memory to free
	// with the node or on replacement.
	EXPECT_TRUE(find({101, 2})->sysctl_flags & CTLFLAG_OWNDESC);

	/* A user may not replace it; the kernel may. */
	d.sysctl_desc = arena().str("other");
	EXPECT_EQ(call({101, CTL_DESCRIBE}, out, &len, urec(d), 96), EPERM);
	static const char ktext[] = "kernel text";
	struct sysctlnode kd = mknode(0, 2);
	kd.sysctl_desc = ktext;
	// With no output buffer and a length of 0 the call only sets the description; it does not fail
	// for lack of room.
	size_t klen = 0;
	int de = CTL_DESCRIBE;
	// Calls the handler as the kernel would: the null LWP marks a kernel caller, the input is a
	// native node instead of a 96-byte record, and the last argument is the parent whose child is
	// described.
	EXPECT_EQ(sysctl_describe(&de, 1, nullptr, &klen, &kd, sizeof(kd), &de, nullptr,
	    find({101})), 0);
	EXPECT_EQ(find({101, 2})->sysctl_desc, ktext);	/* referenced, not copied */
	EXPECT_FALSE(find({101, 2})->sysctl_flags & CTLFLAG_OWNDESC);

	/* All children, without an input: undescribed ones have an empty text. */
	len = 256;
	ASSERT_EQ(call({101, CTL_DESCRIBE}, out, &len, nullptr, 0), 0);
	got = parse_descr(out, len);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].text, "");
	EXPECT_EQ(got[1].text, "kernel text");
	EXPECT_EQ(got[1].ver, find({101, 2})->sysctl_ver);

	/* A short buffer holds only whole records; the length reports them all. */
	len = 20;
	// Only the first record of 16 bytes fits into 20; the second needs 24 more. The reported
	// length is still the sum for all three children, 56.
	ASSERT_EQ(call({101, CTL_DESCRIBE}, out, &len, nullptr, 0), ENOMEM);
	EXPECT_EQ(len, 16u + 24u + 16u);

	/* A requested child that is missing, and the permanent one of the set-up. */
	EXPECT_EQ(call({101, CTL_DESCRIBE}, out, &len, urec(mknode(0, 9)), 96), ENOENT);
	struct sysctlnode pd = mknode(0, 1);
	pd.sysctl_desc = arena().str("again");
	// Text supplied by a user is refused for a permanent node, even by a super-user. Reading its
	// description works, as the next request shows.
	EXPECT_EQ(call({50, CTL_DESCRIBE}, out, &len, urec(pd), 96), EPERM);
	len = 256;
	ASSERT_EQ(call({50, CTL_DESCRIBE}, out, &len, urec(mknode(0, 1)), 96), 0);
	EXPECT_EQ(parse_descr(out, len)[0].text, "a permanent constant");
}

TEST_F(SysctlTest, DescribeHidesPrivateChildrenAndLongTexts)
{
	mk("d", CTLTYPE_NODE, CTLFLAG_READWRITE, nullptr, 0, {100, 54});
	mk("pub", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {100, 54, 1});
	mk("sec", CTLTYPE_INT, CTLFLAG_IMMEDIATE | CTLFLAG_PRIVATE, nullptr, 0, {100, 54, 2});
	mk("long", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {100, 54, 3});
	// Static because the node keeps the pointer instead of a copy, and the tree is freed only in
	// TearDown, after the locals of the test are gone. Its 1010 characters and terminator come to
	// 1011 bytes, over the limit of 1008.
	static std::string big(1010, 'x');
	struct sysctlnode kd = mknode(0, 3);
	kd.sysctl_desc = big.c_str();
	size_t klen = 0;
	int de = CTL_DESCRIBE;
	ASSERT_EQ(sysctl_describe(&de, 1, nullptr, &klen, &kd, sizeof(kd), &de, nullptr,
	    find({100, 54})), 0);

	uint8_t *out = (uint8_t *)arena().alloc(256);
	uint32_t len = 256;
	ASSERT_EQ(call({100, 54, CTL_DESCRIBE}, out, &len, nullptr, 0, false), 0);
	auto got = parse_descr(out, len);
	ASSERT_EQ(got.size(), 2u);
	EXPECT_EQ(got[0].num, 1);
	EXPECT_EQ(got[1].num, 3);
	EXPECT_EQ(got[1].text, "");	/* over 1008 bytes: returned empty */
	// Asking for the private child by number gives the same ENOENT as a child that does not exist,
	// so the answer does not reveal it.
	EXPECT_EQ(call({100, 54, CTL_DESCRIBE}, out, &len, urec(mknode(0, 2)), 96, false), ENOENT);
	// Set again because the previous requests wrote their own result into it.
	len = 256;
	EXPECT_EQ(call({100, 54, CTL_DESCRIBE}, out, &len, nullptr, 0, true), 0);
	EXPECT_EQ(parse_descr(out, len).size(), 3u);

	/* A user's text longer than 1024 bytes is refused. */
	mk("fresh", CTLTYPE_INT, CTLFLAG_IMMEDIATE, nullptr, 0, {100, 54, 4});
	struct sysctlnode ud = mknode(0, 4);
	// 1024 characters need 1025 bytes with the terminator, one more than is allowed.
	ud.sysctl_desc = arena().str(std::string(1024, 'y'));
	EXPECT_EQ(call({100, 54, CTL_DESCRIBE}, out, &len, urec(ud), 96), ENAMETOOLONG);
	EXPECT_EQ(find({100, 54, 4})->sysctl_desc, nullptr);
}

// ---------------------------------------------------------------------------------------
// Handlers

TEST_F(SysctlTest, HandlerValidatesWritesOnACopy)
{
	struct { const char *what; int32_t v; size_t len; bool super; int error; int after; } rows[] = {
		{"out of range", 11, 4, true, EINVAL, 5},
		{"negative", -1, 4, true, EINVAL, 5},
		{"wrong size", 7, 2, true, EINVAL, 5},
		{"not super-user", 7, 4, false, EPERM, 5},
		{"accepted", 7, 4, true, 0, 7},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		// The accepted row changes the value, so it is set again to keep the rows independent of
		// their order.
		g_clamped = 5;
		int32_t *out = (int32_t *)arena().alloc(4);
		uint32_t len = 4;
		int32_t *nv = arena().make(r.v);
		EXPECT_EQ(call({100, 10}, out, &len, nv, r.len, r.super), r.error);
		EXPECT_EQ(g_clamped, r.after);
		// A request refused for lack of privilege promises nothing about the output. The others
		// deliver 5 even when the write fails, and the accepted one returns 5 while the value
		// becomes 7.
		if (r.error != EPERM) {
			EXPECT_EQ(*out, 5);	/* the old value is read before the write */
		}
	}
}

TEST_F(SysctlTest, ReadyMadeHandlersAndMapRequests)
{
	static int mapped_calls;
	mapped_calls = 0;
	// Stands for a subtree that is not available: a query succeeds with an empty listing, and any
	// path below it gives EOPNOTSUPP.
	mk("na", CTLTYPE_NODE, 0, nullptr, 0, {100, 55}, sysctl_notavail);
	// Reads succeed with a length of 0, although the node declares 8 bytes.
	mk("nul", CTLTYPE_STRUCT, 0, nullptr, 8, {100, 56}, sysctl_null);
	static int need = 77;
	// Passes the read through but prints a warning on the console, and refuses writes.
	mk("need", CTLTYPE_INT, 0, &need, 4, {100, 57}, sysctl_needfunc);
	// Counts its calls in a static, because a lambda with captures could not be converted to the
	// handler's function pointer type.
	sysctlfn mapper = [](SYSCTLFN_ARGS) -> int { mapped_calls++; return 0; };
	mk("mappable", CTLTYPE_STRUCT, CTLFLAG_MMAP, nullptr, 8, {100, 58}, mapper);
	mk("plain", CTLTYPE_STRUCT, 0, nullptr, 8, {100, 59}, mapper);

	uint8_t *buf = (uint8_t *)arena().alloc(96);
	uint32_t len = 96;
	EXPECT_EQ(call({100, 55, CTL_QUERY}, buf, &len, urec(mknode(0, 0)), 96), 0);
	EXPECT_EQ(len, 0u);
	EXPECT_EQ(call({100, 55, 1}, buf, &len, nullptr, 0), EOPNOTSUPP);
	len = 8;
	EXPECT_EQ(call({100, 56}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(len, 0u);
	len = 4;
	EXPECT_EQ(call({100, 57}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(rd32(buf), 77u);
	EXPECT_NE(vxhost::console().find("!!SYSCTL_NEEDFUNC!!\n"), std::string::npos);
	EXPECT_EQ(write_int({100, 57}, 1), EOPNOTSUPP);

	// The request goes to the parent and the input record names the child by number; the child's
	// handler runs only if the node carries CTLFLAG_MMAP.
	EXPECT_EQ(call({100, CTL_MMAP}, buf, &len, urec(mknode(0, 58)), 96), 0);
	EXPECT_EQ(mapped_calls, 1);
	EXPECT_EQ(call({100, CTL_MMAP}, buf, &len, urec(mknode(0, 59)), 96), EOPNOTSUPP);
	EXPECT_EQ(call({100, CTL_MMAP}, buf, &len, urec(mknode(0, 58)), 95), EINVAL);
	int mm = CTL_MMAP;
	struct sysctlnode k = mknode(0, 58);
	// The null LWP makes this a kernel call, and mapping has no meaning without a user process to
	// map into.
	EXPECT_EQ(sysctl_mmap(&mm, 1, nullptr, nullptr, &k, sizeof(k), &mm, nullptr,
	    find({100})), EPERM);
	// Still 1: the missing flag, the short record and the kernel caller were each turned away
	// before the handler.
	EXPECT_EQ(mapped_calls, 1);
}

// ---------------------------------------------------------------------------------------
// Hardening of user requests

TEST_F(SysctlTest, UserRequestMayNotNameAKernelDataAddress)
{
	static int victim = 1234;
	struct sysctlnode n = mknode(CTLTYPE_INT | CTLFLAG_READWRITE, 80, "evil");
	n.sysctl_data = &victim;	/* a kernel address, without own data */
	n.sysctl_size = 4;
	EXPECT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, urec(n), 96), EINVAL);
	EXPECT_EQ(find({100, 80}), nullptr);
	struct sysctlnode s = mknode(CTLTYPE_STRING | CTLFLAG_READWRITE, 80, "evil");
	// The address now lies in the caller's own memory and is refused all the same. What counts is
	// that the node would refer to it instead of owning its data.
	s.sysctl_data = arena().str("text");
	EXPECT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, urec(s), 96), EINVAL);

	/* With own data the address is only where the initial value is read from. */
	s.sysctl_flags |= CTLFLAG_OWNDATA;
	ASSERT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, urec(s), 96), 0);
	const struct sysctlnode *made = find({100, 80});
	// No size was given, so it is measured from the text: 4 characters and the terminator.
	EXPECT_EQ(made->sysctl_size, 5u);
	EXPECT_NE(made->sysctl_data, (void *)s.sysctl_data);
	EXPECT_STREQ((const char *)made->sysctl_data, "text");
}

TEST_F(SysctlTest, WiredOutputBufferIsBounded)
{
	char *buf = (char *)arena().alloc(4);
	uint32_t len = 64u << 20;	/* the caller claims 64 MB */
	const int wired = spacefix::wired_pages();
	EXPECT_EQ(call({100, 2}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(spacefix::wired_pages(), wired);	/* the caller's pages were unwired */
	ASSERT_EQ(vxhost::wirings().size(), 1u);
	EXPECT_EQ(vxhost::wirings()[0].addr, buf);
	// Wiring is capped at 1 MB whatever length is claimed, so a request cannot pin memory in
	// proportion to a number it makes up. A smaller claim, such as the 100 bytes below, is wired
	// as it stands.
	EXPECT_EQ(vxhost::wirings()[0].len, 1024u * 1024u);
	EXPECT_FALSE(vxhost::wirings()[0].wired);	/* unwired after the request */
	EXPECT_EQ(len, 4u);

	len = 100;
	EXPECT_EQ(call({100, 2}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(vxhost::wirings()[1].len, 100u);

	/* A wiring failure is the request's error; the tree lock is free again. */
	vxhost::vslock_error(EFAULT);
	EXPECT_EQ(call({100, 2}, buf, &len, nullptr, 0), EFAULT);
	// The tree is locked before the buffer is wired, so this error path has to release the lock
	// itself.
	EXPECT_EQ(vxhost::locks_held(), 0);
	vxhost::vslock_error(0);

	/* A buffer the caller has not mapped cannot be wired: the request faults. */
	char *unmapped = arena().base() + UserArena::size();
	len = 4;
	EXPECT_EQ(call({100, 2}, unmapped, &len, nullptr, 0), EFAULT);
	// Both earlier successful requests are listed, but neither of the two failed ones, so there is
	// nothing left to unwire.
	EXPECT_EQ(vxhost::wirings().size(), 2u);
	EXPECT_EQ(vxhost::locks_held(), 0);
}

TEST_F(SysctlTest, OwnDataSizeIsBoundedAndAllocationMayFail)
{
	struct sysctlnode big = mknode(CTLTYPE_STRUCT | CTLFLAG_OWNDATA | CTLFLAG_READWRITE, 81, "big");
	// One byte above the limit of 128 KB.
	big.sysctl_size = 128 * 1024 + 1;
	EXPECT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, urec(big), 96), EINVAL);
	// A size close to the 32-bit maximum: adding as little as 16 would wrap it to 0, so the limit
	// has to be applied to the value as given.
	big.sysctl_size = 0xfffffff0u;
	EXPECT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, urec(big), 96), EINVAL);

	/* A string longer than 128 KB cannot be measured in. */
	struct sysctlnode s = mknode(CTLTYPE_STRING | CTLFLAG_OWNDATA, 81, "s");
	s.sysctl_data = arena().str(std::string(128 * 1024, 'z'));
	EXPECT_EQ(call({100, CTL_CREATE}, nullptr, nullptr, urec(s), 96), ERANGE);

	/* Every allocation of a create may fail: the request fails, the tree is unchanged. */
	const uint32_t ver = sysctl_root.sysctl_ver;
	// Taken before the parent below is made, which is why the final count is one higher.
	const uint32_t kids = find({100})->sysctl_clen;
	mk("empty", CTLTYPE_NODE, CTLFLAG_READWRITE, nullptr, 0, {100, 82});
	// Measured once the parent exists, so the parent's own blocks belong to the base and only what
	// a failed create leaves behind would show.
	const long live = vxhost::malloc_live();
	for (int at = 0; at < 2; at++) {
		SCOPED_TRACE(at);
		struct sysctlnode ok = mknode(CTLTYPE_STRUCT | CTLFLAG_OWNDATA | CTLFLAG_READWRITE, 1, "ok");
		ok.sysctl_size = 64;
		// Makes the allocation with this index fail, counted from 0, and -1 switches it off again.
		// Each round hits a different point of the create, and what was allocated before it must
		// be given back.
		vxhost::malloc_fail_at(at);
		EXPECT_EQ(call({100, 82, CTL_CREATE}, nullptr, nullptr, urec(ok), 96), ENOMEM);
		vxhost::malloc_fail_at(-1);
		EXPECT_EQ(find({100, 82, 1}), nullptr);
		EXPECT_EQ(vxhost::malloc_live(), live);
	}
	EXPECT_EQ(find({100})->sysctl_clen, kids + 1);
	EXPECT_GT(sysctl_root.sysctl_ver, ver);

	/* A string write needs a temporary buffer: its failure changes nothing. */
	char *ab = arena().str("zz");
	vxhost::malloc_fail_at(0);
	// The new text is collected in the temporary buffer before the node is touched, so a failure
	// here cannot leave a half-written string.
	EXPECT_EQ(call({100, 5}, nullptr, nullptr, ab, 3), ENOMEM);
	vxhost::malloc_fail_at(-1);
	EXPECT_STREQ(g_str, "abcd");
}

TEST_F(SysctlTest, QueryHidesKernelAddressesFromUsers)
{
	for (bool super : {false, true}) {
		SCOPED_TRACE(super);
		uint8_t *buf = (uint8_t *)arena().alloc(96 * 11);
		uint32_t len = 96 * 11;
		ASSERT_EQ(call({100, CTL_QUERY}, buf, &len, urec(mknode(0, 0)), 96, super), 0);
		// The ten children of node 100 are all listed for a plain user too, the private one
		// included.
		ASSERT_GE(len, 96u * 10);
		bool any_kaddr = false;
		for (uint32_t off = 0; off < len; off += 96) {
			const uint8_t *r = buf + off;
			uint32_t flags = rd32(r);
			bool imm = flags & CTLFLAG_IMMEDIATE;
			// The words at 48, 72 and 80 are the data, handler and parent slots. For an immediate
			// node the word at 48 is its value, so it is left out.
			uint32_t kwords[] = { imm ? 0u : rd32(r + 48), rd32(r + 72), rd32(r + 80) };
			for (uint32_t w : kwords) {
				if (!super) {
					EXPECT_EQ(w, 0u) << rd32(r + 4);
				}
				any_kaddr |= w != 0;
			}
			EXPECT_EQ(rd32(r + 64) != 0, true);	/* sizes stay */
		}
		// The super-user pass must find at least one address, which proves that the zeros in the
		// user pass come from hiding and not from looking at the wrong offsets.
		EXPECT_EQ(any_kaddr, super);
	}
	/* Child counts stay, the child array pointer goes. */
	uint8_t *top = (uint8_t *)arena().alloc(96 * 8);
	uint32_t len = 96 * 8;
	ASSERT_EQ(call({CTL_QUERY}, top, &len, urec(mknode(0, 0)), 96, false), 0);
	// The third record of the top level, after 50 and 100.
	const uint8_t *three = top + 96 * 2;
	EXPECT_EQ(rd32(three + 4), 101u);
	EXPECT_EQ(rd32(three + 52), 3u);
	EXPECT_EQ(rd32(three + 56), 0u);
}

} // namespace

namespace {

TEST_F(SysctlTest, TreeLockWaitIsInterruptible)
{
	/* Another LWP holds the tree; the caller's wait ends on a signal. */
	struct proc other_proc{};
	other_proc.p_pid = 20;
	other_proc.p_cred = &cred;
	struct lwp other{};
	other.l_proc = &other_proc;
	// The same LWP number as the caller, in another process, so the lock has to tell holders apart
	// by more than this number.
	other.l_lid = 1;
	curlwp = &other;
	// Taken with curlwp set to the other LWP, which becomes the holder. No output buffer is given,
	// so nothing is wired.
	ASSERT_EQ(sysctl_lock(nullptr, nullptr, 0), 0);
	curlwp = &user;

	// Replaces the sleep: it returns at once with EINTR, as if a signal had arrived.
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) { return EINTR; });
	int32_t *buf = (int32_t *)arena().alloc(4);
	uint32_t len = 4;
	EXPECT_EQ(call({100, 2}, buf, &len, nullptr, 0), EINTR);
	ASSERT_EQ(vxhost::sleeps().size(), 1u);
	// PCATCH is what lets a signal end the wait; without it the caller would hang for as long as
	// the lock is held.
	EXPECT_EQ(vxhost::sleeps()[0].pri, PRIBIO | PCATCH);
	EXPECT_EQ(vxhost::sleeps()[0].wmesg, "sysctl");
	// The lock is obtained before the buffer is wired, so an interrupted wait has nothing to undo.
	EXPECT_TRUE(vxhost::wirings().empty());
	EXPECT_EQ(*buf, 0);

	// The unlock must be made as the holder, so curlwp is switched for it and then switched back.
	curlwp = &other;
	sysctl_unlock(nullptr);
	curlwp = &user;
	vxhost::set_sleep_script(nullptr);
	EXPECT_EQ(call({100, 2}, buf, &len, nullptr, 0), 0);
	EXPECT_EQ(*buf, 22);
}

} // namespace

namespace {

TEST_F(SysctlTest, CreateWhoseResultCannotBeWrittenLeavesNoNode)
{
	struct sysctlnode n = mknode(CTLTYPE_STRUCT | CTLFLAG_OWNDATA | CTLFLAG_READWRITE, 90, "lost");
	n.sysctl_size = 16;
	uint8_t *res = (uint8_t *)arena().alloc(96);
	// Built before the fault is armed, so the request can read its input and fails only when it
	// writes the result.
	uint8_t *rec = urec(n);
	// Covers exactly the 96 bytes of the result record. The create itself succeeds, and the error
	// appears when the new node is copied out.
	vxhost::set_user_fault(res, res + 96);
	uint32_t len = 96;
	EXPECT_EQ(call({100, CTL_CREATE}, res, &len, rec, 96), EFAULT);
	vxhost::clear_user_fault();
	// A caller that sees EFAULT has no record of the node, so the create is undone and the number
	// 90 is free again.
	EXPECT_EQ(find({100, 90}), nullptr);
	/* Its owned buffer went with it (TearDown counts the blocks). */
}

} // namespace
