// The scripted user memory and services of user_world.h.
#include "user_world.h"

#include <cstring>

#include "machine/host.h"

#include "kern/errno.h"
#include "kern/sched.h"
#include "kern/systm.h"
#include "machine/cache.h"
#include "machine/locore.h"
#include "machine/switch.h"
#include "machine/trap.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_fault.h"
#include "uvm/uvm_pmap.h"

namespace uw {
// Gives the user half of trap a fake process whose memory is a map of 32-bit words and whose
// kernel services write their calls as text into one ordered log. A test calls World::reset,
// plants words or scripted results, runs trap, then compares calls and signals. Because the
// services share that log, a comparison checks their order as well as their arguments. Memory
// protection is modelled by the read-only set and the opened flag, which links uvm_map_protect to
// suiword.
Memory mem;
std::vector<Signal> signals;
std::vector<std::string> calls;
int fault_result;
int protect_result;
bool have_vmspace;
int g_map_tag, g_vmspace_tag;

std::string hex(uint32_t v)
{
	char b[16];
	::snprintf(b, sizeof b, "0x%x", v);
	return b;
}

namespace {
// Copies the frame's registers as they stand when the signal is posted, so later changes to the
// frame don't alter the record. The initialiser is positional and must follow the field order of
// Signal.
void record_signal(vx::lwp *l, const vx::ksiginfo *ksi)
{
	const uint32_t *r = l->l_md.md_regs->f_regs;
	signals.push_back({ ksi->ksi_flags, ksi->ksi_info.ksi_signo, ksi->ksi_info.ksi_code,
	    ksi->ksi_info.ksi_errno, ksi->ksi_info.ksi_reason.fault.trap, ksi->ksi_info.ksi_reason.fault.addr,
	    r[FRAME_BADVADDR], r[FRAME_CAUSE], r[FRAME_PC] });
}
void icache_sync_all() { calls.push_back("icache sync all"); }
void pdcache_wbinv_all() { calls.push_back("pdcache wbinv all"); }
void sdcache_wbinv_all() { calls.push_back("sdcache wbinv all"); }

// Memory holds whole words, so an unaligned address, a zero length or a length such as 6 is
// refused.
bool word_op(uint32_t u, size_t len) { return (u & 3) == 0 && len != 0 && len % 4 == 0; }
} // namespace

void World::reset()
{
	vxhost::reset();
	// The structures are zeroed before the pointers between them are set below; the other order
	// would wipe the links.
	proc = {};
	lwp = {};
	frame = {};
	pcb = {};
	emul = {};
	mem = Memory{};
	signals.clear();
	calls.clear();
	fault_result = 0;
	protect_result = 0;
	have_vmspace = true;
	vx::llstate = {};
	vx::fpcurlwp = nullptr;
	vx::fpu_id = 0x2320;	// an R5000's unit
	emul.e_trapsignal = record_signal;
	proc.p_emul = &emul;
	proc.p_pid = 7;
	::strcpy(proc.p_comm, "victim");
	proc.p_vmspace = reinterpret_cast<vx::vmspace *>(&g_vmspace_tag);
	lwp.l_proc = &proc;
	lwp.l_md.md_regs = &frame;
	lwp.l_addr = (vx::vaddr_t)(uintptr_t)&pcb;
	vx::curlwp = &lwp;
	// Operations other than the three set here stay null.
	vx::mips_cache_ops = {};
	vx::mips_cache_ops.icache_sync_all = icache_sync_all;
	vx::mips_cache_ops.pdcache_wbinv_all = pdcache_wbinv_all;
	vx::mips_cache_ops.sdcache_wbinv_all = sdcache_wbinv_all;
}

World::~World()
{
	vx::curlwp = nullptr;
	vx::fpcurlwp = nullptr;
}

} // namespace uw

using namespace uw;

namespace vx {
struct uvmexp uvmexp;
struct lwp *fpcurlwp;
uint32_t fpu_id;

long fuiword(const void *u)
{
	// A missing word reads as -1. Where long is 64 bits, a stored 0xffffffff is zero-extended and
	// stays distinct from it.
	auto it = mem.words.find((uint32_t)(uintptr_t)u);
	return it == mem.words.end() ? -1 : (long)it->second;
}
int suiword(void *u, long w)
{
	const uint32_t a = (uint32_t)(uintptr_t)u;
	auto it = mem.words.find(a);
	if (it == mem.words.end())
		return -1;
	// A read-only word takes a store just while uvm_map_protect has it opened, and not even then
	// if store_fails_open is set.
	if (mem.readonly.count(a) && (!mem.opened || mem.store_fails_open))
		return -1;
	it->second = (uint32_t)w;
	return 0;
}
int copyin(const void *u, void *k, size_t len)
{
	const uint32_t a = (uint32_t)(uintptr_t)u;
	if (!word_op(a, len))
		return EFAULT;
	// Checked in full before copying, so a failure leaves the destination untouched and the
	// indexing below inserts no new words.
	for (size_t i = 0; i < len; i += 4)
		if (!mem.words.count(a + i))
			return EFAULT;
	for (size_t i = 0; i < len; i += 4)
		std::memcpy(static_cast<char *>(k) + i, &mem.words[a + i], 4);
	return 0;
}
int copyout(const void *k, void *u, size_t len)
{
	const uint32_t a = (uint32_t)(uintptr_t)u;
	if (!word_op(a, len))
		return EFAULT;
	for (size_t i = 0; i < len; i += 4)
		if (!mem.words.count(a + i) || mem.readonly.count(a + i))
			return EFAULT;
	for (size_t i = 0; i < len; i += 4)
		std::memcpy(&mem.words[a + i], static_cast<const char *>(k) + i, 4);
	return 0;
}

int uvm_fault(struct vm_map *map, vaddr_t va, int, int access)
{
	// The " sa" suffix samples the LWP's flag during the call, which shows that it was set for the
	// fault even if it is cleared afterwards.
	calls.push_back("fault " + hex((uint32_t)va) + " " + std::to_string(access) +
	    (map == reinterpret_cast<vm_map *>(&g_map_tag) ? "" : " other map") +
	    ((curlwp->l_flag & L_SA_PAGEFAULT) ? " sa" : ""));
	return fault_result;
}
struct vm_map *vmspace_map(struct vmspace *) { return reinterpret_cast<vm_map *>(&g_map_tag); }
vaddr_t vmspace_stack_limit(const struct vmspace *) { return STACK_LIMIT; }
int uvm_grow(struct proc *, vaddr_t va)
{
	calls.push_back("grow " + hex((uint32_t)va));
	return 1;
}
int uvm_map_protect(struct vm_map *, vaddr_t s, vaddr_t e, int prot, boolean_t setmax)
{
	calls.push_back("protect " + hex((uint32_t)s) + "-" + hex((uint32_t)e) + " " +
	    std::to_string(prot) + (setmax ? " max" : ""));
	// A refused change leaves the state as it was. On success protection 7 opens the text for
	// writing and 5 closes it.
	if (protect_result == 0)
		mem.opened = (prot & VM_PROT_WRITE) != 0;
	return protect_result;
}
void sa_set_faultaddr(struct lwp *, vaddr_t va) { calls.push_back("sa fault " + hex((uint32_t)va)); }
void userret(struct lwp *) { calls.push_back("userret"); }
void savefpregs(struct lwp *l) { calls.push_back(l == curlwp ? "save fp self" : "save fp other"); }
void loadfpregs(struct lwp *l) { calls.push_back(l == curlwp ? "load fp self" : "load fp other"); }
void MachFPTrap(uint32_t, uint32_t cause, uint32_t pc, struct frame *)
{
	calls.push_back("fptrap " + hex(cause) + " " + hex(pc));
}
void MachEmulateFP(uint32_t insn, struct frame *, uint32_t)
{
	calls.push_back("emulate fp " + hex(insn));
}
} // namespace vx
