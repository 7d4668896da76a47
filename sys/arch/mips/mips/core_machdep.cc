// The CPU segment of a native core file: the whole trap frame and the FP registers.
#include "kern/systm.h"
#include "kern/core.h"
#include "kern/lwp.h"
#include "kern/proc.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "lib/kernel-support/byteorder.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/switch.h"

// Writes the register state of one thread as a core segment placed right after the core header,
// and fills in that header's sizes. Floating-point registers still live in the processor are saved
// to memory first, because the copy is taken from there. The segment header goes at offset
// c_hdrsize and the registers directly behind it, so the sizes must be set before either write.
KERNEL_BEGIN

namespace {
constexpr uint32_t MID_MIPS = 0x8b;

struct cpustate {
	uint32_t frame[FRAME_NWORDS];
	uint32_t fpregs[33];
};
// The 33 floating-point words take 132 bytes, which leaves 160 for the frame, or 40 words.
static_assert(sizeof(struct cpustate) == 292, "CPU part is 292 bytes");

void
store_net(uint32_t *w, uint32_t v)
{
	store_be32(reinterpret_cast<uint8_t *>(w), v);
}
} // namespace

int
cpu_coredump(struct lwp *l, struct vnode *vp, struct ucred *cred, struct core *chdr)
{
	store_net(&chdr->c_midmag, CORE_MIDMAG(0, MID_MIPS, COREMAGIC));
	chdr->c_hdrsize = sizeof(struct core);
	chdr->c_seghdrsize = sizeof(struct coreseg);
	chdr->c_cpusize = sizeof(struct cpustate);

	if ((l->l_md.md_flags & MDLWP_FPUSED) && fpcurlwp == l)
		savefpregs(l);
	struct cpustate cs;
	memcpy(cs.frame, l->l_md.md_regs->f_regs, sizeof cs.frame);
	const struct pcb *pcb = reinterpret_cast<const struct pcb *>(l->l_addr);
	memcpy(cs.fpregs, pcb->pcb_fpregs, sizeof pcb->pcb_fpregs);
	cs.fpregs[32] = pcb->pcb_fpcsr;

	struct coreseg seg = {};
	store_net(&seg.c_midmag, CORE_MIDMAG(CORE_CPU, MID_MIPS, CORESEGMAGIC));
	seg.c_addr = 0;
	seg.c_size = chdr->c_cpusize;
	int error = vn_rdwr(UIO_WRITE, vp, &seg, chdr->c_seghdrsize, chdr->c_hdrsize, UIO_SYSSPACE,
	    IO_NODELOCKED | IO_UNIT, cred, nullptr, nullptr);
	if (error != 0)
		return error;
	error = vn_rdwr(UIO_WRITE, vp, &cs, chdr->c_cpusize,
	    (off_t)chdr->c_hdrsize + chdr->c_seghdrsize, UIO_SYSSPACE, IO_NODELOCKED | IO_UNIT,
	    cred, nullptr, nullptr);
	// Counted only after both writes succeed, so a failed dump does not claim this segment.
	if (error == 0)
		chdr->c_nseg++;
	return error;
}

KERNEL_END
