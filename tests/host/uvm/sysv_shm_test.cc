// System V shared memory on the started VM system (the address-space fixture): segments,
// attach and detach through real mappings, removal, fork's shared attachment list and
// the detach at exit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/host.h"
#include "uvm_fakes.h"
#include "uvm_space_fixture.h"

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/ipc.h"
#include "kern/msg.h"
#include "kern/sem.h"
#include "kern/param.h"
#include "kern/shm.h"
#include "kern/sysent.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_vmspace.h"

/* The credentials here have no supplementary groups (kern_prot.cc is not linked). */
namespace vx {
// The tests issue the shared memory calls for hand-built processes and check the global slot table
// shmsegs with its counters shm_nused and shm_committed. A segment made by get is mapped by at,
// and its slot is freed once it has been removed and its last attachment is gone, whether through
// dt, exec or the end of the address space. These globals outlive a test, so each test must remove
// its segments and end their attachments, or the next SetUp fails. The last tests read the same
// table, and those of message queues and semaphores, through sysctl as records with fixed byte
// offsets.
int groupmember(gid_t, const struct ucred *) { return 0; }
} // namespace vx

using namespace vx;
using spacefix::peek;
using spacefix::poke;

namespace {

constexpr vaddr_t PG = 4096;
constexpr vaddr_t DEFAULT_VA = 0x400000;

// Ignores its arguments and gives a fixed address, so a test can predict where an attach at
// address 0 lands.
vaddr_t
default_addr(struct proc *, vaddr_t, vsize_t)
{
	return DEFAULT_VA;
}

// The emulation and credentials belong to the fixture and are shared by every process that
// proc_with_space builds. Its uid 100 and pid 77 come back in the status and record checks.
struct Shm : ::testing::Test {
	struct emul em {};
	struct pcred pc {};
	struct ucred uc {};
	spacefix::Proc *pr = nullptr;

	void SetUp() override
	{
		spacefix::boot();
		// The slot table lives as long as the program, so shminit runs for the first test alone.
		static bool inited;
		if (!inited) {
			shminit();
			inited = true;
		}
		// Every test starts from free slots.
		for (int i = 0; i < shminfo.shmmni; i++)
			ASSERT_EQ(shmsegs[i].shm_perm.mode, SHMSEG_FREE) << i;
		em.e_vm_default_addr = default_addr;
		uc.cr_uid = 100;
		uc.cr_ref = 1;
		pc.pc_ucred = &uc;
		pr = proc_with_space();
	}
	spacefix::Proc *proc_with_space()
	{
		auto *p = spacefix::new_proc();
		p->p.p_cred = &pc;
		p->p.p_emul = &em;
		p->p.p_pid = 77;
		return p;
	}
	int get(int key, uint32_t size, int flg, register_t *id)
	{
		struct sys_shmget_args a = {key, size, flg};
		return sys_shmget(&pr->l, &a, id);
	}
	// The address is narrowed to 32 bits for the argument block, so test addresses must fit in
	// them.
	int at(spacefix::Proc *p, int id, vaddr_t va, int flg, register_t *got)
	{
		struct sys_shmat_args a = {id, (uint32_t)va, flg};
		return sys_shmat(&p->l, &a, got);
	}
	int dt(spacefix::Proc *p, vaddr_t va)
	{
		struct sys_shmdt_args a = {(uint32_t)va};
		register_t rv;
		return sys_shmdt(&p->l, &a, &rv);
	}
	int rm(int id)
	{
		return shmctl1(&pr->l, id, IPC_RMID, nullptr);
	}
	// Gives the length of the whole map entry that holds va, or 0 when nothing is mapped there. It
	// equals the segment's page-rounded size as long as the entry is neither split nor joined to a
	// neighbour.
	static vsize_t mapped(struct vmspace *vm, vaddr_t va)
	{
		struct uvm_map_entry *e;
		if (!uvm_map_lookup_entry(&vm->vm_map, va, &e))
			return 0;
		return e->end - e->start;
	}
	// Looks at the slot index alone and ignores the sequence part of the identifier, so it does
	// not check that the slot still belongs to that segment.
	static int nattch(int id) { return (int)shmsegs[IPCID_TO_IX(id)].shm_nattch; }
};

TEST_F(Shm, SizeRulesOfGet)
{
	register_t id = -1, again = -1;
	EXPECT_EQ(get(5, 0, IPC_CREAT | 0600, &id), EINVAL);	// below the 1-byte minimum
	EXPECT_EQ(get(5, (uint32_t)shminfo.shmmax + 1, IPC_CREAT | 0600, &id), EINVAL);
	ASSERT_EQ(get(5, 100, IPC_CREAT | 0600, &id), 0);
	EXPECT_EQ(get(5, 0, 0600, &again), 0);			// size 0 matches any
	EXPECT_EQ(again, id);
	// The limit is the 100 bytes requested, not the page that holds them: 101 is refused although
	// it would fit in 4096.
	EXPECT_EQ(get(5, 101, 0600, &again), EINVAL);
	EXPECT_EQ(get(5, 10, IPC_CREAT | IPC_EXCL | 0600, &again), EEXIST);
	// No segment has key 6, and without IPC_CREAT none is made.
	EXPECT_EQ(get(6, 10, 0600, &again), ENOENT);
	ASSERT_EQ(rm((int)id), 0);
	EXPECT_EQ(shm_nused, 0);
	EXPECT_EQ(shm_committed, 0);
}

TEST_F(Shm, PagesCommittedAndMapped)
{
	register_t id;
	ASSERT_EQ(get(0, 5000, IPC_CREAT | 0600, &id), 0);
	// The counter is in pages: 5000 bytes need two of 4096, which is also why the mapping below is
	// 8192 bytes long.
	EXPECT_EQ(shm_committed, 2);
	register_t va = 0;
	ASSERT_EQ(at(pr, (int)id, 0, 0, &va), 0);
	EXPECT_EQ((vaddr_t)va, DEFAULT_VA);	// address 0: the emulation's choice
	EXPECT_EQ(mapped(pr->p.p_vmspace, DEFAULT_VA), 8192u);
	// Offset 8191 lies beyond the 5000 bytes requested but inside the second page, so it can be
	// written.
	ASSERT_TRUE(poke(pr->p.p_vmspace, DEFAULT_VA + 8191, 9));
	struct shmid_ds st;
	ASSERT_EQ(shmctl1(&pr->l, (int)id, IPC_STAT, &st), 0);
	EXPECT_EQ(st.shm_segsz, 5000u);
	EXPECT_EQ(st.shm_nattch, 1u);
	EXPECT_EQ(st.shm_cpid, 77);
	EXPECT_EQ(st.shm_lpid, 77);
	// The exported form is a byte layout with the size at offset 28 and the attach count at 40.
	// The fields are copied out with memcpy because the array has no alignment guarantee for a
	// uint32_t.
	uint8_t raw[SHMID_DS_SIZE];
	shmid_export(&st, raw);
	uint32_t w;
	std::memcpy(&w, raw + 28, 4);
	EXPECT_EQ(w, 5000u);
	std::memcpy(&w, raw + 40, 4);
	EXPECT_EQ(w, 1u);
	ASSERT_EQ(dt(pr, DEFAULT_VA), 0);
	EXPECT_EQ(mapped(pr->p.p_vmspace, DEFAULT_VA), 0u);
	// The first detach dropped the attachment record, so the same address no longer matches one.
	EXPECT_EQ(dt(pr, DEFAULT_VA), EINVAL);
	ASSERT_EQ(rm((int)id), 0);
	EXPECT_EQ(shm_committed, 0);
	uvmspace_free(pr->p.p_vmspace);
}

TEST_F(Shm, AttachAddressRules)
{
	register_t id, va;
	ASSERT_EQ(get(0, 100, IPC_CREAT | 0600, &id), 0);
	// 0x1001 is not page aligned and is refused as it stands; with SHM_RND the same address is
	// accepted and rounded. The checks then accept any page-aligned result from 0x1000 up.
	EXPECT_EQ(at(pr, (int)id, 0x1001, 0, &va), EINVAL);
	ASSERT_EQ(at(pr, (int)id, 0x1001, SHM_RND, &va), 0);
	EXPECT_GE((vaddr_t)va, 0x1000u);
	EXPECT_EQ((vaddr_t)va & (PG - 1), 0u);
	EXPECT_EQ(dt(pr, (vaddr_t)va + 1), EINVAL);	// the exact address only
	EXPECT_EQ(at(pr, 0x7fff0000, 0, 0, &va), EINVAL);
	ASSERT_EQ(rm((int)id), 0);
	uvmspace_free(pr->p.p_vmspace);		// shmexit detaches and frees the segment
	EXPECT_EQ(shm_nused, 0);
}

TEST_F(Shm, RemovedWhileAttached)
{
	register_t id, va;
	ASSERT_EQ(get(9, 100, IPC_CREAT | 0600, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	ASSERT_TRUE(poke(pr->p.p_vmspace, (vaddr_t)va, 0x5a));
	ASSERT_EQ(rm((int)id), 0);
	uint8_t b = 0;
	ASSERT_TRUE(peek(pr->p.p_vmspace, (vaddr_t)va, &b));	// the mapping stays
	EXPECT_EQ(b, 0x5a);
	// Removal while attached does not free the slot, so the segment still counts as used.
	EXPECT_EQ(shm_nused, 1);
	register_t id2;
	// The key is released at removal, not at the last detach, so key 9 gives a second segment
	// while the first is still mapped.
	ASSERT_EQ(get(9, 100, IPC_CREAT | 0600, &id2), 0);	// a new segment
	EXPECT_NE(id2, id);
	EXPECT_EQ(shm_nused, 2);
	register_t va2;
	EXPECT_EQ(at(pr, (int)id, 0, 0, &va2), EINVAL);	// removed: not attachable
	ASSERT_EQ(dt(pr, (vaddr_t)va), 0);
	EXPECT_EQ(shm_nused, 1);				// freed at the last detach
	EXPECT_EQ(shmsegs[IPCID_TO_IX((int)id)].shm_perm.mode, SHMSEG_FREE);
	ASSERT_EQ(rm((int)id2), 0);
	uvmspace_free(pr->p.p_vmspace);
}

TEST_F(Shm, LingerKeepsAttachByIdentifier)
{
	register_t id, va;
	// With _SHM_RMLINGER a removed segment can still be attached by its identifier while it has
	// attachments; the test before this one shows the refusal without the flag.
	ASSERT_EQ(get(0, 100, IPC_CREAT | _SHM_RMLINGER | 0600, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	ASSERT_EQ(rm((int)id), 0);
	register_t va2;
	ASSERT_EQ(at(pr, (int)id, 0x900000, 0, &va2), 0);
	EXPECT_EQ(nattch((int)id), 2);
	// One call ends both attachments, taking the count from 2 to 0, and that frees the removed
	// segment.
	uvmspace_free(pr->p.p_vmspace);
	EXPECT_EQ(shm_nused, 0);
}

TEST_F(Shm, ForkSharesTheListUntilAChange)
{
	register_t id, va;
	ASSERT_EQ(get(0, 100, IPC_CREAT | 0600, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	ASSERT_TRUE(poke(pr->p.p_vmspace, 0x800000, 0x11));
	void *list = pr->p.p_vmspace->vm_shmsegs;
	spacefix::Proc *child = proc_with_space();
	// The empty space that came with the new process is released first, as the forked one takes
	// its place.
	uvmspace_free(child->p.p_vmspace);
	child->p.p_vmspace = uvmspace_fork(pr->p.p_vmspace);
	EXPECT_EQ(child->p.p_vmspace->vm_shmsegs, list);
	// Parent and child point at one list, yet the segment counts an attachment for each space.
	EXPECT_EQ(nattch((int)id), 2);
	uint8_t b = 0;
	ASSERT_TRUE(peek(child->p.p_vmspace, 0x800000, &b));	// shared, not copied
	EXPECT_EQ(b, 0x11);
	ASSERT_TRUE(poke(child->p.p_vmspace, 0x800000, 0x22));
	ASSERT_TRUE(peek(pr->p.p_vmspace, 0x800000, &b));
	EXPECT_EQ(b, 0x22);
	// The child's detach gives it its own list; the parent keeps its attachment.
	ASSERT_EQ(dt(child, 0x800000), 0);
	EXPECT_NE(child->p.p_vmspace->vm_shmsegs, list);
	EXPECT_EQ(pr->p.p_vmspace->vm_shmsegs, list);
	EXPECT_EQ(nattch((int)id), 1);
	EXPECT_EQ(mapped(pr->p.p_vmspace, 0x800000), PG);
	EXPECT_EQ(mapped(child->p.p_vmspace, 0x800000), 0u);
	// The child's own list is empty by now, so its end must not lower the count a second time.
	uvmspace_free(child->p.p_vmspace);
	EXPECT_EQ(nattch((int)id), 1);
	// Exit of the last holder detaches through shmexit.
	ASSERT_EQ(rm((int)id), 0);
	EXPECT_EQ(shm_nused, 1);
	uvmspace_free(pr->p.p_vmspace);
	EXPECT_EQ(shm_nused, 0);
	EXPECT_EQ(shm_committed, 0);
}

TEST_F(Shm, ExitOfASharerOnlyCounts)
{
	register_t id, va;
	ASSERT_EQ(get(0, 100, IPC_CREAT | 0600, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	// The fork is used without a process, since the attachment list hangs on the address space.
	struct vmspace *copy = uvmspace_fork(pr->p.p_vmspace);
	EXPECT_EQ(nattch((int)id), 2);
	uvmspace_free(copy);				// shared list: counts drop, list stays
	EXPECT_EQ(nattch((int)id), 1);
	ASSERT_NE(pr->p.p_vmspace->vm_shmsegs, nullptr);
	ASSERT_EQ(dt(pr, 0x800000), 0);
	ASSERT_EQ(rm((int)id), 0);
	uvmspace_free(pr->p.p_vmspace);
}

TEST_F(Shm, GetWaitsForASegmentBeingCreated)
{
	register_t id, again = -1;
	ASSERT_EQ(get(9, 100, IPC_CREAT | 0600, &id), 0);
	struct shmid_ds *s = &shmsegs[IPCID_TO_IX((int)id)];
	// Saved so that the finished state can be put back, both by the scripted creator and before
	// the removal at the end.
	const uint32_t done = s->shm_perm.mode;
	// As a creator leaves it while its object is made: allocated and marked removed.
	s->shm_perm.mode = SHMSEG_ALLOCATED | SHMSEG_REMOVED;
	std::vector<std::string> waits;
	// The script runs in place of a real sleep and its return value is the result of the wait. It
	// can therefore change the segment as another process would while the caller sleeps.
	vxhost::set_sleep_script([&](const volatile void *chan, int pri, const char *wmesg, int) {
		waits.push_back(wmesg);
		EXPECT_EQ(chan, s);
		EXPECT_EQ(pri, 36 | PCATCH);
		// The waiter must set this mark before it sleeps, as it tells the creator that someone is
		// to be woken.
		EXPECT_TRUE(s->shm_perm.mode & SHMSEG_WANTED);
		// The first wakeup leaves the segment unfinished, which forces a second pass; the second
		// restores the mode and lets the lookup succeed.
		if (waits.size() == 2)
			s->shm_perm.mode = done;	// the creator finished meanwhile
		return 0;
	});
	// Woken while still being created, it waits again; then it finds the segment.
	EXPECT_EQ(get(9, 0, 0600, &again), 0);
	EXPECT_EQ(again, id);
	EXPECT_EQ(waits, (std::vector<std::string>{"shmget", "shmget"}));
	// An interrupted wait answers the error.
	s->shm_perm.mode = SHMSEG_ALLOCATED | SHMSEG_REMOVED;
	vxhost::set_sleep_script([](const volatile void *, int, const char *, int) {
		return EINTR;
	});
	EXPECT_EQ(get(9, 0, 0600, &again), EINTR);
	// The mode still says that the segment is being created, so it is restored after this and
	// before rm, which needs an ordinary live segment.
	vxhost::set_sleep_script(nullptr);
	s->shm_perm.mode = done;
	ASSERT_EQ(rm((int)id), 0);
	EXPECT_EQ(shm_nused, 0);
}

TEST_F(Shm, ExecDetachesThroughShmexit)
{
	// The space's only holder: exec empties it, detaching (and freeing the removed
	// segment) first.
	register_t id, va;
	ASSERT_EQ(get(0, 100, IPC_CREAT | 0600, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	ASSERT_EQ(rm((int)id), 0);
	EXPECT_EQ(shm_nused, 1);
	struct vmspace *vm = pr->p.p_vmspace;
	// With one holder the space is emptied in place, so the pointer stays the same while the
	// mappings and the attachment list go.
	uvmspace_exec(&pr->l, vm_map_min(&vm->vm_map), vm_map_max(&vm->vm_map));
	EXPECT_EQ(pr->p.p_vmspace, vm);
	EXPECT_EQ(vm->vm_shmsegs, nullptr);
	EXPECT_EQ(mapped(vm, 0x800000), 0u);
	EXPECT_EQ(shm_nused, 0);
	EXPECT_EQ(shm_committed, 0);

	// A space shared with another holder: exec gives a fresh space; the old one keeps
	// its attachment until its last holder lets it go.
	ASSERT_EQ(get(0, 100, IPC_CREAT | 0600, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	vm = pr->p.p_vmspace;
	// An extra reference stands for a second holder, which makes exec leave this space alone and
	// move the process to a new one.
	vm->vm_refs++;
	uvmspace_exec(&pr->l, vm_map_min(&vm->vm_map), vm_map_max(&vm->vm_map));
	EXPECT_NE(pr->p.p_vmspace, vm);
	EXPECT_EQ(pr->p.p_vmspace->vm_shmsegs, nullptr);
	EXPECT_EQ(nattch((int)id), 1);
	EXPECT_EQ(mapped(vm, 0x800000), PG);
	// Drops that extra reference, now the last one. The count falls to 0, but the segment was not
	// removed, so its slot stays in use until rm.
	uvmspace_free(vm);
	EXPECT_EQ(nattch((int)id), 0);
	ASSERT_EQ(rm((int)id), 0);
	EXPECT_EQ(shm_nused, 0);
}

} // namespace

namespace {

/* kern.sysvipc_info, read as the kernel (no LWP: the buffer is kernel memory). */
struct IpcInfo : Shm {
	// The tests use table 1 for message queues, 2 for semaphores and 3 for shared memory. A null
	// buffer asks for the needed size alone.
	int query(int table, void *buf, size_t *len)
	{
		int name[1] = {table};
		return sysctl_kern_sysvipc(name, 1, buf, len, nullptr, 0, nullptr, nullptr, nullptr);
	}
};

TEST_F(IpcInfo, SharedMemoryBufferRules)
{
	// The limit is global; it is lowered to 8 so that the whole table fits a small buffer, and
	// restored at the end.
	int saved = shminfo.shmmni;
	shminfo.shmmni = 8;
	uint8_t buf[600];
	struct Row { size_t len; int error; size_t got; };
	// The info block is 20 bytes, padded to 24 when records of 64 bytes follow. In the third row,
	// 162 bytes hold the block and two records; the 10 left over cannot take a third, so the
	// length comes back as 152 with ENOMEM.
	const Row rows[] = {
		{20, 0, 20},			// the block alone, unpadded
		{10, ENOMEM, 0},		// shorter than the block
		{24 + 2 * 64 + 10, ENOMEM, 24 + 2 * 64},	// the padded block and 2 of 8
		{24 + 8 * 64, 0, 24 + 8 * 64},
		{600, 0, 24 + 8 * 64},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.len);
		std::memset(buf, 0xee, sizeof buf);
		size_t len = r.len;
		EXPECT_EQ(query(3, buf, &len), r.error);
		EXPECT_EQ(len, r.got);
		if (r.got >= 20) {
			EXPECT_EQ(std::memcmp(buf, &shminfo, 20), 0);
		}
	}
	// A length of 0 is no error without a buffer: the call answers 24 + 8 * 64 = 536.
	size_t len = 0;
	EXPECT_EQ(query(3, nullptr, &len), 0);
	EXPECT_EQ(len, 24u + 8 * 64);
	EXPECT_EQ(query(4, nullptr, &len), EINVAL);
	shminfo.shmmni = saved;
}

TEST_F(IpcInfo, SharedMemoryRecordGolden)
{
	register_t id, va;
	ASSERT_EQ(get(0x77, 5000, IPC_CREAT | 0640, &id), 0);
	ASSERT_EQ(at(pr, (int)id, 0x800000, 0, &va), 0);
	struct shmid_ds *s = &shmsegs[IPCID_TO_IX((int)id)];
	// The times are set by hand to make the record predictable. The detach time is left alone and
	// reads 0, as nothing has detached yet.
	s->shm_atime = 0x1111;
	s->shm_ctime = 0x3333;
	// Room for 128 slots; with more than that configured the query would answer ENOMEM.
	std::vector<uint8_t> buf(24 + 128 * 64);
	size_t len = buf.size();
	ASSERT_EQ(query(3, buf.data(), &len), 0);
	// Records stand in slot order, so the slot index of the identifier gives the position.
	const uint8_t *rec = buf.data() + 24 + IPCID_TO_IX((int)id) * 64;
	// Both readers go through rec into buf, so after the second query they show the refreshed
	// record.
	auto u32 = [&](int off) { uint32_t x; std::memcpy(&x, rec + off, 4); return x; };
	auto u64 = [&](int off) { uint64_t x; std::memcpy(&x, rec + off, 8); return x; };
	EXPECT_EQ(u64(0), 0x77u);		// key, sign-extended
	EXPECT_EQ(u32(8), 100u);		// uid
	EXPECT_EQ(u32(16), 100u);		// creator uid
	EXPECT_EQ(u32(24), 0640u | SHMSEG_ALLOCATED);
	EXPECT_EQ(u32(28) & 0xffff, (uint32_t)IPCID_TO_SEQ((int)id));
	EXPECT_EQ(u64(32), 5000u);		// size as requested
	EXPECT_EQ(u32(40), 77u);		// last attach
	EXPECT_EQ(u32(44), 77u);		// creator pid
	EXPECT_EQ(u32(48), 0x1111u);
	EXPECT_EQ(u32(52), 0u);
	EXPECT_EQ(u32(56), 0x3333u);
	EXPECT_EQ(u32(60), 1u);			// attaches
	ASSERT_EQ(rm((int)id), 0);
	uvmspace_free(pr->p.p_vmspace);
	// Every slot is listed, used or not: the freed one shows its free mode.
	ASSERT_EQ(query(3, buf.data(), &len), 0);
	EXPECT_EQ(u32(24), SHMSEG_FREE);
}

TEST_F(IpcInfo, QueueAndSemaphoreRecords)
{
	// These limits fix the table sizes that the buffers below rely on: 40 queue records of 80
	// bytes and 10 semaphore records of 48.
	msginfo = {16384, 40, 2048, 40, 8, 2048};
	msginit();
	seminfo = {30, 10, 60, 30, 60, 100, 10, 100, 32767, 16384};
	seminit();
	// Slot 1 is filled directly, without a message call. Using a slot other than 0 also checks the
	// record size, as its record starts at 24 + 80 = 104. The negative key shows the sign
	// extension to 64 bits.
	msqids[1].msg_perm = {5, 6, 7, 8, 0600, 3, 0, -2};
	msqids[1].msg_qnum = 4;
	msqids[1].msg_qbytes = 2048;
	msqids[1].msg_cbytes = 99;
	msqids[1].msg_lspid = 41;
	msqids[1].msg_lrpid = 42;
	msqids[1].msg_stime = 1;
	msqids[1].msg_rtime = 2;
	msqids[1].msg_ctime = 3;
	std::vector<uint8_t> buf(24 + 40 * 80);
	size_t len = buf.size();
	ASSERT_EQ(query(1, buf.data(), &len), 0);
	EXPECT_EQ(len, buf.size());
	EXPECT_EQ(std::memcmp(buf.data(), &msginfo, 24), 0);
	const uint8_t *r = buf.data() + 24 + 80;
	auto u32 = [&](const uint8_t *p, int off) { uint32_t x; std::memcpy(&x, p + off, 4); return x; };
	auto u64 = [&](const uint8_t *p, int off) { uint64_t x; std::memcpy(&x, p + off, 8); return x; };
	EXPECT_EQ(u64(r, 0), 0xfffffffffffffffeull);	// key -2 sign-extended
	EXPECT_EQ(u32(r, 8), 5u);
	EXPECT_EQ(u32(r, 20), 8u);
	EXPECT_EQ(u32(r, 24), 0600u);
	EXPECT_EQ(u32(r, 28), 3u);
	EXPECT_EQ(u64(r, 32), 4u);
	EXPECT_EQ(u64(r, 40), 2048u);
	EXPECT_EQ(u64(r, 48), 99u);
	EXPECT_EQ(u32(r, 56), 41u);
	EXPECT_EQ(u32(r, 60), 42u);
	EXPECT_EQ(u32(r, 64), 1u);
	EXPECT_EQ(u32(r, 72), 3u);
	// The last four bytes are padding that brings the record to 80, and they must read as zero.
	EXPECT_EQ(u32(r, 76), 0u);
	sema[2].sem_perm = {1, 2, 3, 4, 0600 | SEM_ALLOC, 9, 0, 12};
	sema[2].sem_nsems = 5;
	sema[2].sem_otime = 70;
	sema[2].sem_ctime = 80;
	std::vector<uint8_t> sb(40 + 10 * 48);
	len = sb.size();
	ASSERT_EQ(query(2, sb.data(), &len), 0);
	EXPECT_EQ(std::memcmp(sb.data(), &seminfo, 40), 0);
	// The 40-byte block is already a multiple of 8 and needs no padding, so the record of set 2
	// starts at 40 + 2 * 48 = 136.
	const uint8_t *sr = sb.data() + 40 + 2 * 48;
	EXPECT_EQ(u64(sr, 0), 12u);
	EXPECT_EQ(u32(sr, 24), 0600u | SEM_ALLOC);
	EXPECT_EQ(u32(sr, 32), 5u);			// 2 bytes then padding
	EXPECT_EQ(u32(sr, 36), 0u);
	EXPECT_EQ(u32(sr, 40), 70u);
	EXPECT_EQ(u32(sr, 44), 80u);
	uvmspace_free(pr->p.p_vmspace);
}

} // namespace
