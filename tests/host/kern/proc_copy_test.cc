// Copies into and out of another process's address space: real spaces on the VM fixture,
// with uvm_io wrapped to see the reference the copy holds while it may sleep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/host.h"
#include "../uvm/uvm_space_fixture.h"

#include "kern/errno.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

using namespace vx;

namespace {
struct {
	struct vmspace *watched = nullptr;
	std::vector<int> refs_inside;	/* the watched space's references at each call */
} g_io;
} // namespace

extern "C" int __real__ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE(struct vm_map *, struct uio *);
extern "C" int
__wrap__ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE(struct vm_map *map, struct uio *uio)
{
	if (g_io.watched != nullptr)
		g_io.refs_inside.push_back(g_io.watched->vm_refs);
	return __real__ZN2vx6uvm_ioEPNS_6vm_mapEPNS_3uioE(map, uio);
}

namespace {
constexpr vaddr_t VA = 0x400000;
constexpr int PG = 4096;

struct ProcCopy : ::testing::Test {
	spacefix::Proc *other = nullptr;
	void SetUp() override
	{
		spacefix::boot();
		other = spacefix::new_proc();
		spacefix::map_anon(other->p.p_vmspace, VA, 2, VM_PROT_READ | VM_PROT_WRITE,
		    INH_COPY, true);
		for (int i = 0; i < 2 * PG; i += 0x400)
			ASSERT_TRUE(spacefix::poke(other->p.p_vmspace, VA + i, (uint8_t)(i >> 10)));
		g_io = {};
	}
	void TearDown() override
	{
		g_io = {};
		uvmspace_free(other->p.p_vmspace);
		delete other;
	}
	const void *ua(vaddr_t va) { return reinterpret_cast<const void *>((uintptr_t)va); }
	void *uaw(vaddr_t va) { return reinterpret_cast<void *>((uintptr_t)va); }
};

TEST_F(ProcCopy, ReadsAndWritesTheOtherSpaceAcrossAPageHoldingAReference)
{
	struct vmspace *vm = other->p.p_vmspace;
	int refs = vm->vm_refs;
	g_io.watched = vm;

	uint8_t buf[0x802];
	ASSERT_EQ(copyin_proc(&other->p, ua(VA + PG - 0x401), buf, sizeof buf), 0);
	EXPECT_EQ(buf[1], 3);		/* VA + 0xc00 */
	EXPECT_EQ(buf[0x401], 4);	/* VA + 0x1000, the second page */
	EXPECT_EQ(buf[0x801], 5);

	const uint8_t w[4] = {0xde, 0xad, 0xbe, 0xef};
	ASSERT_EQ(copyout_proc(&other->p, w, uaw(VA + PG - 2), sizeof w), 0);
	uint8_t v = 0;
	for (int i = 0; i < 4; i++) {
		ASSERT_TRUE(spacefix::peek(vm, VA + PG - 2 + i, &v));
		EXPECT_EQ(v, w[i]) << i;
	}

	EXPECT_EQ(g_io.refs_inside, (std::vector<int>{refs + 1, refs + 1}));
	EXPECT_EQ(vm->vm_refs, refs);
}

TEST_F(ProcCopy, RefusalsAndTheEmptyCopy)
{
	struct vmspace *vm = other->p.p_vmspace;
	uint8_t buf[8] = {};
	g_io.watched = vm;

	/* Nothing to move: no look at the process at all. */
	other->p.p_flag |= P_WEXIT;
	EXPECT_EQ(copyin_proc(&other->p, ua(VA), buf, 0), 0);
	EXPECT_EQ(copyout_proc(&other->p, buf, uaw(VA), 0), 0);
	/* An exiting process. */
	EXPECT_EQ(copyin_proc(&other->p, ua(VA), buf, sizeof buf), EFAULT);
	EXPECT_EQ(copyout_proc(&other->p, buf, uaw(VA), sizeof buf), EFAULT);
	other->p.p_flag &= ~P_WEXIT;
	/* A space whose last reference is gone. */
	int refs = vm->vm_refs;
	vm->vm_refs = 0;
	EXPECT_EQ(copyin_proc(&other->p, ua(VA), buf, sizeof buf), EFAULT);
	EXPECT_EQ(copyout_proc(&other->p, buf, uaw(VA), sizeof buf), EFAULT);
	vm->vm_refs = refs;
	EXPECT_TRUE(g_io.refs_inside.empty());

	/* An address the space does not map: uvm_io's own answer, the reference returned. */
	int got = copyin_proc(&other->p, ua(VA + 16 * PG), buf, sizeof buf);
	EXPECT_NE(got, 0);
	EXPECT_EQ(vm->vm_refs, refs);
}

TEST_F(ProcCopy, UiomoveForAnotherProcessGoesThroughItsSpace)
{
	char src[] = "hello";
	struct iovec iov = {uaw(VA + 0x10), 5};
	struct uio uio = {&iov, 1, 0, 5, UIO_USERSPACE, UIO_READ, &other->p};
	ASSERT_EQ(uiomove(src, 5, &uio), 0);
	EXPECT_EQ(uio.uio_resid, 0u);
	char back[5];
	ASSERT_EQ(copyin_proc(&other->p, ua(VA + 0x10), back, 5), 0);
	EXPECT_EQ(std::memcmp(back, "hello", 5), 0);
}
} // namespace
