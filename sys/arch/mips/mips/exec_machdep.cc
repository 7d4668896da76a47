/*
 * Program start on MIPS: the registers a new program begins with, and the machine's own
 * ELF recogniser.
 */
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/lwp.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "machine/exec.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/proc.h"
#include "machine/switch.h"
#include "machine/vmparam.h"
#include "uvm/uvm_pmap.h"

// Prepares a new program's memory map and its first registers. mips_elf_makecmds reads the program
// headers and only queues mapping commands in the exec image, along with the entry point and the
// segment and stack bounds. setregs then fills the trap frame from that entry point and clears the
// floating-point state.
KERNEL_BEGIN

/* User mode with interrupts once the exception return runs: all lines, KSU user, EXL, IE. */
constexpr uint32_t SETREGS_SR = 0xff13;

void
setregs(struct lwp *l, struct exec_image *pack, u_long stack)
{
	struct frame *f = l->l_md.md_regs;
	memset(f, 0, sizeof(*f));
	f->f_regs[FRAME_SP] = (uint32_t)stack;
	// Position-independent MIPS code finds its global pointer from its own address in t9, so t9
	// must equal the starting pc.
	f->f_regs[FRAME_PC] = f->f_regs[FRAME_T9] = pack->ep_entry & ~3u;
	f->f_regs[FRAME_A0] = (uint32_t)stack;
	f->f_regs[FRAME_A3] = l->l_proc->p_psstr;
	f->f_regs[FRAME_SR] = SETREGS_SR;

	// The FPU may still hold the old program's registers. Giving up ownership keeps them from
	// being taken for the state of the new one, which starts from the zeroed pcb.
	if (fpcurlwp == l)
		fpcurlwp = nullptr;
	struct pcb *pcb = reinterpret_cast<struct pcb *>(l->l_addr);
	memset(pcb->pcb_fpregs, 0, sizeof(pcb->pcb_fpregs));
	pcb->pcb_fpcsr = 0;
	l->l_md.md_flags &= ~MDLWP_FPUSED;
	l->l_md.md_ss_addr = 0;
}

int
cpu_exec_aout_makecmds(struct proc *p, struct exec_image *epp)
{
	// No a.out format is handled here: the answer is the ELF recogniser's.
	return mips_elf_makecmds(p, epp);
}

int
mips_elf_makecmds(struct proc *p, struct exec_image *epp)
{
	struct Elf32_Ehdr eh;
	if (epp->ep_hdrvalid < sizeof(eh)) {
		// A short file is simply not ELF, but a header buffer too small for an ELF header would
		// refuse every file, hence the message.
		if (epp->ep_hdrlen < sizeof(eh))
			printf("mips_elf_makecmds: execsw hdrsize too short!\n");
		return ENOEXEC;
	}
	memcpy(&eh, epp->ep_hdr, sizeof(eh));
	if (memcmp(eh.e_ident, ELFMAG, sizeof(ELFMAG)) != 0 ||
	    eh.e_ident[EI_CLASS] != ELFCLASS32 || eh.e_phoff == 0 || eh.e_phnum == 0)
		return ENOEXEC;
	int error = vn_marktext(epp->ep_vp);
	if (error != 0)
		return error;

	epp->ep_entry = eh.e_entry;
	// A size of 0 also means that no segment of that kind has been seen, so the first one sets the
	// address.
	epp->ep_taddr = epp->ep_tsize = epp->ep_daddr = epp->ep_dsize = 0;
	for (int i = 0; i < eh.e_phnum; i++) {
		struct Elf32_Phdr ph;
		size_t resid;
		error = vn_rdwr(UIO_READ, epp->ep_vp, &ph, sizeof(ph),
		    eh.e_phoff + (uint32_t)i * sizeof(ph), UIO_SYSSPACE, 0, p->p_cred->pc_ucred,
		    &resid, p);
		if (error != 0)
			return error;
		if (resid != 0)
			return ENOEXEC;
		if (ph.p_type != PT_LOAD)
			continue;
		/* What the map cannot take fails only once the old image is gone: refuse it now. */
		if (ph.p_filesz > ph.p_memsz || ph.p_vaddr > VM_MAXUSER_ADDRESS ||
		    ph.p_memsz > VM_MAXUSER_ADDRESS - ph.p_vaddr) {
			// Drops what earlier segments queued. The test above subtracts instead of adding, as
			// p_vaddr + p_memsz could wrap.
			kill_vmcmds(&epp->ep_vmcmds);
			return ENOEXEC;
		}
		if (ph.p_flags & PF_W) {
			if (epp->ep_dsize == 0 || ph.p_vaddr < epp->ep_daddr)
				epp->ep_daddr = ph.p_vaddr;
			epp->ep_dsize += ph.p_memsz;
			new_vmcmd(&epp->ep_vmcmds, vmcmd_map_readvn, ph.p_filesz, ph.p_vaddr,
			    epp->ep_vp, ph.p_offset, VM_PROT_ALL, 0);
			// Zero pages begin at the first page boundary after the file data. With 4 KB pages,
			// address 0x10001000, file size 0x234 and memory size 0x3000 give 0x2000 zero bytes at
			// 0x10002000.
			uint32_t fend = (uint32_t)round_page(ph.p_vaddr + ph.p_filesz);
			uint32_t mend = ph.p_vaddr + ph.p_memsz;
			if (ph.p_memsz > ph.p_filesz && mend > fend)
				new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, mend - fend, fend,
				    nullptr, 0, VM_PROT_ALL, 0);
		} else {
			uint32_t start = (uint32_t)trunc_page(ph.p_vaddr);
			if (epp->ep_tsize == 0 || start < epp->ep_taddr)
				epp->ep_taddr = start;
			epp->ep_tsize += ph.p_memsz;
			// Whole pages are mapped from the file: address 0x400400 with 0x1800 bytes becomes
			// 0x2000 bytes at 0x400000. This relies on p_offset and p_vaddr having the same offset
			// within a page.
			uint32_t flen = (uint32_t)round_page(ph.p_vaddr + ph.p_filesz - start);
			new_vmcmd(&epp->ep_vmcmds, vmcmd_map_pagedvn, flen, start, epp->ep_vp,
			    (uint32_t)trunc_page(ph.p_offset), VM_PROT_READ | VM_PROT_EXECUTE, 0);
			uint32_t mend = (uint32_t)round_page(ph.p_vaddr + ph.p_memsz);
			if (mend > start + flen)
				new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, mend - (start + flen),
				    start + flen, nullptr, 0, VM_PROT_READ | VM_PROT_EXECUTE, 0);
		}
	}

	epp->ep_maxsaddr = MIPS_ELF_STACK_LIMIT;
	epp->ep_minsaddr = MIPS_ELF_STACK_TOP;
	epp->ep_ssize = (uint32_t)p->p_limit->pl_rlimit[RLIMIT_STACK].rlim_cur;
	// The part of the largest stack that lies beyond the current limit is reserved without access;
	// the usable part sits right below the top.
	if (epp->ep_ssize < EXEC_STACK_MAX)
		new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, EXEC_STACK_MAX - epp->ep_ssize,
		    MIPS_ELF_STACK_LIMIT, nullptr, 0, VM_PROT_NONE, 0);
	new_vmcmd(&epp->ep_vmcmds, vmcmd_map_zero, epp->ep_ssize,
	    MIPS_ELF_STACK_TOP - epp->ep_ssize, nullptr, 0, VM_PROT_ALL, 0);
	// Catches segments that overlap each other or the stack.
	if (!vmcmds_disjoint(&epp->ep_vmcmds)) {
		kill_vmcmds(&epp->ep_vmcmds);
		return ENOEXEC;
	}
	return 0;
}

KERNEL_END
