/*
 * Exec load commands: the command set a format fills, the three standard commands that
 * execve runs once the old image is gone, the formats' file reader and the standard stack.
 */
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"
#include "machine/pmap.h"

KERNEL_BEGIN

void
vmcmdset_extend(struct vmcmdset *evsp)
{
	if (evsp->evs_used < evsp->evs_cnt)
		panic("vmcmdset_extend: not necessary");
	u_int ocnt = evsp->evs_cnt;
	evsp->evs_cnt = ocnt == 0 ? 9 : ocnt * 2;
	auto *nvcp = static_cast<struct vmcmd *>(
	    malloc(evsp->evs_cnt * sizeof(struct vmcmd), M_EXEC, M_WAITOK));
	if (ocnt != 0) {
		memcpy(nvcp, evsp->evs_cmds, evsp->evs_used * sizeof(struct vmcmd));
		free(evsp->evs_cmds, M_EXEC);
	}
	evsp->evs_cmds = nvcp;
}

void
new_vmcmd(struct vmcmdset *evsp, int (*proc)(struct proc *, struct vmcmd *), uint32_t len,
    uint32_t addr, struct vnode *vp, uint32_t offset, u_int prot, int flags)
{
	if (evsp->evs_used >= evsp->evs_cnt)
		vmcmdset_extend(evsp);
	struct vmcmd *vcp = &evsp->evs_cmds[evsp->evs_used++];
	vcp->ev_proc = proc;
	vcp->ev_len = len;
	vcp->ev_addr = addr;
	if ((vcp->ev_vp = vp) != nullptr)
		vref(vp);
	vcp->ev_offset = offset;
	vcp->ev_prot = prot;
	vcp->ev_flags = flags;
}

void
kill_vmcmds(struct vmcmdset *evsp)
{
	if (evsp->evs_cnt == 0)
		return;
	for (u_int i = 0; i < evsp->evs_used; i++)
		if (evsp->evs_cmds[i].ev_vp != nullptr)
			vrele(evsp->evs_cmds[i].ev_vp);
	evsp->evs_cnt = evsp->evs_used = 0;
	free(evsp->evs_cmds, M_EXEC);
	evsp->evs_cmds = nullptr;
}

namespace {

/* The pages command i covers, a relative one placed after the base before it; false: none. */
bool
command_pages(const struct vmcmdset *set, u_int i, uint32_t *lo, uint32_t *hi)
{
	const struct vmcmd *c = &set->evs_cmds[i];
	uint32_t a = c->ev_addr;
	if (c->ev_flags & VMCMD_RELATIVE) {
		u_int b = i;
		while (b > 0 && !(set->evs_cmds[--b].ev_flags & VMCMD_BASE))
			;
		a += set->evs_cmds[b].ev_addr;
	}
	*lo = (uint32_t)trunc_page(a);
	*hi = (uint32_t)round_page(a + c->ev_len);
	return c->ev_len != 0;
}

} // namespace

bool
vmcmds_disjoint(const struct vmcmdset *set)
{
	for (u_int i = 0; i < set->evs_used; i++) {
		uint32_t lo, hi;
		if (!command_pages(set, i, &lo, &hi))
			continue;
		for (u_int j = 0; j < i; j++) {
			uint32_t lo2, hi2;
			if (command_pages(set, j, &lo2, &hi2) && lo < hi2 && lo2 < hi)
				return false;
		}
	}
	return true;
}

/* Demand-paged, copy-on-write mapping of page-aligned file contents. */
int
vmcmd_map_pagedvn(struct proc *p, struct vmcmd *cmd)
{
	KASSERT(cmd->ev_vp->v_flag & VTEXT);
	if (cmd->ev_len == 0)
		return 0;
	if ((cmd->ev_offset & PAGE_MASK) != 0 || (cmd->ev_addr & PAGE_MASK) != 0 ||
	    (cmd->ev_len & PAGE_MASK) != 0)
		return EINVAL;

	struct uvm_object *uobj = uvn_attach(cmd->ev_vp, VM_PROT_READ | VM_PROT_EXECUTE);
	if (uobj == nullptr)
		return ENOMEM;
	vref(cmd->ev_vp);	/* the mapping's */

	vaddr_t va = cmd->ev_addr;
	int error = uvm_map(&p->p_vmspace->vm_map, &va, cmd->ev_len, uobj, cmd->ev_offset, 0,
	    UVM_MAPFLAG(cmd->ev_prot, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
	    UVM_FLAG_COW | UVM_FLAG_FIXED));
	if (error != 0) {
		uobj->pgops->op_detach(uobj);
		return error;
	}
	cmd->ev_addr = (uint32_t)va;
	return 0;
}

/* Private anonymous memory filled from the file, for pieces that cannot be paged. */
int
vmcmd_map_readvn(struct proc *p, struct vmcmd *cmd)
{
	if (cmd->ev_len == 0)
		return 0;
	uint32_t diff = cmd->ev_addr & PAGE_MASK;
	cmd->ev_addr -= diff;
	cmd->ev_offset -= diff;
	cmd->ev_len += diff;

	vaddr_t va = cmd->ev_addr;
	int error = uvm_map(&p->p_vmspace->vm_map, &va, round_page(cmd->ev_len), nullptr,
	    UVM_UNKNOWN_OFFSET, 0, UVM_MAPFLAG(VM_PROT_ALL, VM_PROT_ALL, INH_COPY,
	    UVM_ADV_NORMAL, UVM_FLAG_FIXED | UVM_FLAG_AMAPNOW | UVM_FLAG_COW));
	if (error != 0)
		return error;
	cmd->ev_addr = (uint32_t)va;
	return vmcmd_readvn(p, cmd);
}

int
vmcmd_readvn(struct proc *p, struct vmcmd *cmd)
{
	int error = vn_rdwr(UIO_READ, cmd->ev_vp, uaddr_ptr(cmd->ev_addr), (int)cmd->ev_len,
	    cmd->ev_offset, UIO_USERSPACE, IO_UNIT, p->p_cred->pc_ucred, nullptr, p);
	if (error != 0)
		return error;
	if (cmd->ev_prot & VM_PROT_EXECUTE)
		pmap_procwr(p, cmd->ev_addr, cmd->ev_len);
	if (cmd->ev_prot != VM_PROT_ALL)
		return uvm_map_protect(&p->p_vmspace->vm_map, trunc_page(cmd->ev_addr),
		    round_page(cmd->ev_addr + cmd->ev_len), (int)cmd->ev_prot, 0);
	return 0;
}

/* Zero-filled memory: bss, and the reserve the stack may grow into. */
int
vmcmd_map_zero(struct proc *p, struct vmcmd *cmd)
{
	uint32_t diff = cmd->ev_addr & PAGE_MASK;
	cmd->ev_addr -= diff;
	cmd->ev_len += diff;
	vaddr_t va = cmd->ev_addr;
	int error = uvm_map(&p->p_vmspace->vm_map, &va, round_page(cmd->ev_len), nullptr,
	    UVM_UNKNOWN_OFFSET, 0, UVM_MAPFLAG(cmd->ev_prot, VM_PROT_ALL, INH_COPY,
	    UVM_ADV_NORMAL, UVM_FLAG_FIXED | UVM_FLAG_COW));
	if (error == 0)
		cmd->ev_addr = (uint32_t)va;
	return error;
}

/* A truncated file is simply not of the format asking. */
int
exec_read_from(struct proc *p, struct vnode *vp, uint32_t off, void *buf, size_t size)
{
	size_t resid;
	int error = vn_rdwr(UIO_READ, vp, buf, (int)size, off, UIO_SYSSPACE, 0,
	    p->p_cred->pc_ucred, &resid, p);
	if (error != 0)
		return error;
	return resid != 0 ? ENOEXEC : 0;
}

/*
 * The stack: read/write pages of the current limit below the top, and the rest of the
 * 32 MB region reserved with no access so that nothing else is mapped where it grows.
 */
int
exec_setup_stack(struct proc *p, struct exec_image *epp)
{
	epp->ep_minsaddr = (epp->ep_flags & EXEC_32) ? EXEC_STACK_TOP_ALT : EXEC_STACK_TOP;
	epp->ep_maxsaddr = epp->ep_minsaddr - EXEC_STACK_MAX;
	epp->ep_ssize = (uint32_t)p->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur;

	uint32_t access_size = epp->ep_ssize;
	/* A zero limit leaves no room for even the arguments. */
	if (access_size == 0)
		return ENOMEM;
	uint32_t noaccess_size = EXEC_STACK_MAX - access_size;
	if (access_size != EXEC_STACK_MAX)
		new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, noaccess_size, epp->ep_maxsaddr,
		    nullptr, 0, VM_PROT_NONE, 0);
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, access_size, epp->ep_minsaddr - access_size,
	    nullptr, 0, VM_PROT_READ | VM_PROT_WRITE, 0);
	return 0;
}

KERNEL_END
