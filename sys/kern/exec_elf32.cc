/*
 * The ELF format: 32-bit little-endian MIPS programs, with or without an interpreter,
 * their native-note probe, and the auxiliary vector their stack carries.
 */
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/vmparam.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t
elf_trunc(uint32_t a, uint32_t align)
{
	return a & ~(align - 1);
}

constexpr uint32_t
elf_round(uint32_t a, uint32_t align)
{
	return (a + align - 1) & ~(align - 1);
}

bool
in_segment(uint32_t a, uint32_t start, uint32_t size)
{
	return a >= start && a - start < size;
}

/* The program headers of eh, in M_TEMP; null with *error on failure. */
struct Elf32_Phdr *
read_phdrs(struct proc *p, struct vnode *vp, const struct Elf32_Ehdr *eh, int *error)
{
	size_t phsize = (size_t)eh->e_phnum * sizeof(struct Elf32_Phdr);
	auto *ph = static_cast<struct Elf32_Phdr *>(
	    malloc(phsize != 0 ? phsize : sizeof(struct Elf32_Phdr), M_TEMP, M_WAITOK));
	if ((*error = exec_read_from(p, vp, eh->e_phoff, ph, phsize)) != 0) {
		free(ph, M_TEMP);
		return nullptr;
	}
	return ph;
}

/*
 * A segment the loader can place: a power-of-two alignment, and p_vaddr congruent to
 * where it goes modulo that alignment (only the first segment's address is chosen).
 */
bool
segment_placeable(const struct Elf32_Phdr *ph, uint32_t addr)
{
	if (ph->p_align <= 1)
		return true;
	if ((ph->p_align & (ph->p_align - 1)) != 0)
		return false;
	uint32_t diff = ph->p_vaddr - elf_trunc(ph->p_vaddr, ph->p_align);
	return addr - diff == elf_trunc(addr, ph->p_align);
}

/*
 * The load segments each within the user range with their file part inside their memory,
 * paged ones at a file offset that matches their address within a page, each starting
 * at or above the page where the one before it ends. The commands made from them are
 * then ones the map can take: a refusal here comes while the caller's image still
 * stands, a failed command only after it is gone.
 */
bool
loads_fit(const struct Elf32_Phdr *ph, int phnum)
{
	uint32_t prev_end = 0;
	for (int i = 0; i < phnum; i++) {
		const struct Elf32_Phdr *h = &ph[i];
		if (h->p_type != PT_LOAD)
			continue;
		if (h->p_filesz > h->p_memsz || h->p_vaddr > VM_MAXUSER_ADDRESS ||
		    h->p_memsz > VM_MAXUSER_ADDRESS - h->p_vaddr)
			return false;
		if (h->p_align >= PAGE_SIZE && ((h->p_offset ^ h->p_vaddr) & PAGE_MASK) != 0)
			return false;
		if (trunc_page(h->p_vaddr) < prev_end)
			return false;
		prev_end = (uint32_t)round_page(h->p_vaddr + h->p_memsz);
	}
	return true;
}

} // namespace

int
elf32_check_header(const struct Elf32_Ehdr *eh, int type)
{
	if (memcmp(eh->e_ident, ELFMAG, sizeof(ELFMAG)) != 0 ||
	    eh->e_ident[EI_CLASS] != ELFCLASS32)
		return ENOEXEC;
	if (eh->e_machine != EM_MIPS)
		return ENOEXEC;
	if (eh->e_type != type)
		return ENOEXEC;
	if (eh->e_shnum > ELF_MAXSHNUM || eh->e_phnum > ELF_MAXPHNUM)
		return ENOEXEC;
	return 0;
}

/*
 * The commands of one segment at *addr: paged where it may be, the last partial page of
 * a writable segment read (a paged mapping could not zero the rest of that page), and
 * the bss beyond the file's pages zero-mapped. The caller has checked the placement.
 */
void
elf32_load_psection(struct vmcmdset *vcset, struct vnode *vp, const struct Elf32_Phdr *ph,
    uint32_t *addr, uint32_t *size, u_int *prot, int flags)
{
	if (*addr == ELFDEFNNAME_NO_ADDR)
		*addr = ph->p_vaddr;
	uint32_t diff = 0;
	if (ph->p_align > 1) {
		diff = ph->p_vaddr - elf_trunc(ph->p_vaddr, ph->p_align);
		KASSERT(*addr - diff == elf_trunc(*addr, ph->p_align));
		diff &= PAGE_MASK;	/* never map pages before the segment */
	}
	if (ph->p_flags & PF_R)
		*prot |= VM_PROT_READ;
	if (ph->p_flags & PF_W)
		*prot |= VM_PROT_WRITE;
	if (ph->p_flags & PF_X)
		*prot |= VM_PROT_EXECUTE;

	*addr -= diff;
	uint32_t offset = ph->p_offset - diff;
	*size = ph->p_filesz + diff;
	uint32_t msize = ph->p_memsz + diff;

	uint32_t psize;
	bool paged = ph->p_align >= PAGE_SIZE;
	if (paged)
		psize = (ph->p_flags & PF_W) ? elf_trunc(*size, PAGE_SIZE) : elf_round(*size, PAGE_SIZE);
	else
		psize = *size;

	if (psize > 0) {
		new_vmcmd(vcset, paged ? vmcmd_map_pagedvn : vmcmd_map_readvn, psize, *addr, vp,
		    offset, *prot, flags);
		flags &= VMCMD_RELATIVE;
	}
	if (psize < *size)
		new_vmcmd(vcset, vmcmd_map_readvn, *size - psize, *addr + psize, vp,
		    offset + psize, *prot, flags);

	uint32_t rm = elf_round(*addr + msize, PAGE_SIZE);
	uint32_t rf = elf_round(*addr + *size, PAGE_SIZE);
	if (rm != rf) {
		new_vmcmd(vcset, vmcmd_map_zero, rm - rf, rf, nullptr, 0, *prot,
		    flags & VMCMD_RELATIVE);
		*size = msize;
	}
}

/* Loads the interpreter at *last (or where the chooser says); its commands are relative. */
int
elf32_load_file(struct proc *p, struct exec_image *epp, char *path, struct vmcmdset *vcset,
    uint32_t *entryoff, struct elf_aux_args *, uint32_t *last)
{
	struct ucred *cred = p->p_cred->pc_ucred;
	struct lookup_request nd{};
	struct vattr attr;
	struct Elf32_Ehdr eh;
	struct Elf32_Phdr *ph = nullptr;
	int error;

	nd.path = path;
	nd.segment = UIO_SYSSPACE;
	nd.component.nameiop = LOOKUP;
	nd.component.flags = FOLLOW | LOCK_LEAF;
	nd.component.proc = p;
	nd.component.cred = cred;
	if ((error = namei(&nd)) != 0)
		return error;
	struct vnode *vp = nd.vp;

	if (vp->v_type != VREG) {
		error = EACCES;
		goto badunlock;
	}
	if ((error = VOP_ACCESS(vp, VEXEC, cred, p)) != 0 ||
	    (error = VOP_GETATTR(vp, &attr, cred, p)) != 0)
		goto badunlock;
	if (vp->v_mount->mnt_flag & MNT_NOEXEC) {
		error = EACCES;
		goto badunlock;
	}
	/* A program whose interpreter lies on such a mount does not change credentials. */
	if (vp->v_mount->mnt_flag & MNT_NOSUID)
		epp->ep_vap->va_mode &= ~(S_ISUID | S_ISGID);
	if ((error = vn_marktext(vp)) != 0)
		goto badunlock;
	VOP_UNLOCK(vp, 0);

	if ((error = exec_read_from(p, vp, 0, &eh, sizeof(eh))) != 0 ||
	    (error = elf32_check_header(&eh, ET_DYN)) != 0)
		goto bad;
	if (eh.e_phnum > ELF_MAXPHNUM_LOAD || eh.e_phnum == 0) {
		error = ENOEXEC;
		goto bad;
	}
	if ((ph = read_phdrs(p, vp, &eh, &error)) == nullptr)
		goto bad;
	if (!loads_fit(ph, eh.e_phnum)) {
		error = ENOEXEC;
		goto bad;
	}

	{
		if (*last == ELF_LINK_ADDR && ph[0].p_vaddr < 0x10000)
			*last = ELFDEFNNAME_NO_ADDR;
		const struct Elf32_Phdr *base_ph = nullptr;
		if (*last == ELFDEFNNAME_NO_ADDR) {
			uint32_t limit = 0;
			for (int i = 0; i < eh.e_phnum; i++) {
				if (ph[i].p_type != PT_LOAD)
					continue;
				if (base_ph == nullptr)
					base_ph = &ph[i];
				if (ph[i].p_vaddr + ph[i].p_memsz > limit)
					limit = ph[i].p_vaddr + ph[i].p_memsz;
			}
			if (base_ph == nullptr) {
				error = ENOEXEC;
				goto bad;
			}
			*last = (uint32_t)p->p_emul->e_vm_default_addr(p, epp->ep_daddr,
			    round_page(limit) - trunc_page(base_ph->p_vaddr));
		}

		uint32_t addr = *last;
		const struct Elf32_Phdr *prev = nullptr;
		base_ph = nullptr;
		for (int i = 0; i < eh.e_phnum; i++) {
			const struct Elf32_Phdr *cur = &ph[i];
			if (cur->p_type != PT_LOAD)
				continue;
			int flags;
			if (base_ph == nullptr) {
				/*
				 * Without a file part the first segment's commands carry no base
				 * flag, and the relative ones after it would have nothing to follow.
				 */
				if (cur->p_filesz == 0) {
					error = ENOEXEC;
					goto bad;
				}
				base_ph = cur;
				flags = VMCMD_BASE;
				if (addr == ELF_LINK_ADDR)
					addr = cur->p_vaddr;
				if (cur->p_align > 1 && (cur->p_align & (cur->p_align - 1)) == 0) {
					if (p->p_vmspace->vm_map.flags & VM_MAP_HIGHFIRST)
						addr = elf_trunc(addr, cur->p_align);
					else
						addr = elf_round(addr, cur->p_align);
				}
				/* Its segments, sorted, must still fit below the top once aligned. */
				uint32_t end = 0;
				for (int j = i; j < eh.e_phnum; j++)
					if (ph[j].p_type == PT_LOAD)
						end = ph[j].p_vaddr + ph[j].p_memsz;
				uint32_t span = (uint32_t)(round_page(end) - trunc_page(cur->p_vaddr));
				if (addr > VM_MAXUSER_ADDRESS || span > VM_MAXUSER_ADDRESS - addr) {
					error = ENOEXEC;
					goto bad;
				}
			} else {
				uint32_t limit = round_page(prev->p_vaddr + prev->p_memsz);
				uint32_t start = trunc_page(cur->p_vaddr);
				/* The hole between segments: mapped with no access so it stays free. */
				if (limit != start)
					new_vmcmd(vcset, vmcmd_map_zero, start - limit,
					    limit - base_ph->p_vaddr, nullptr, 0, VM_PROT_NONE,
					    VMCMD_RELATIVE);
				addr = cur->p_vaddr - base_ph->p_vaddr;
				flags = VMCMD_RELATIVE;
			}
			if (!segment_placeable(cur, addr)) {
				error = ENOEXEC;
				goto bad;
			}
			uint32_t size = 0;
			u_int prot = 0;
			elf32_load_psection(vcset, vp, cur, &addr, &size, &prot, flags);
			if (in_segment(eh.e_entry, cur->p_vaddr, size))
				*entryoff = eh.e_entry - base_ph->p_vaddr;
			addr += size;
			prev = cur;
		}
		*last = addr;
	}
	free(ph, M_TEMP);
	vrele(vp);
	return 0;

badunlock:
	vput(vp);
	return error;
bad:
	if (ph != nullptr)
		free(ph, M_TEMP);
	vrele(vp);
	return error;
}

int
vorlix_elf32_signature(struct proc *p, struct exec_image *epp, const struct Elf32_Ehdr *eh)
{
	if (eh->e_phnum > ELF_MAXPHNUM_LOAD)
		return ENOEXEC;
	int error;
	struct Elf32_Phdr *ph = read_phdrs(p, epp->ep_vp, eh, &error);
	if (ph == nullptr)
		return error;
	error = ENOEXEC;
	for (int i = 0; i < eh->e_phnum && error != 0; i++) {
		if (ph[i].p_type != PT_NOTE || ph[i].p_filesz <= 18 ||
		    ph[i].p_filesz > ELF_MAXNOTESZ)
			continue;
		auto *np = static_cast<uint8_t *>(malloc(ph[i].p_filesz, M_TEMP, M_WAITOK));
		if (exec_read_from(p, epp->ep_vp, ph[i].p_offset, np, ph[i].p_filesz) == 0) {
			struct Elf32_Nhdr nh;
			memcpy(&nh, np, sizeof(nh));
			if (nh.n_type == ELF_NOTE_TYPE_VORLIX &&
			    nh.n_namesz == ELF_NOTE_VORLIX_NAMESZ &&
			    nh.n_descsz == ELF_NOTE_VORLIX_DESCSZ &&
			    memcmp(np + sizeof(nh), ELF_NOTE_VORLIX_NAME,
			    ELF_NOTE_VORLIX_NAMESZ) == 0)
				error = 0;
		}
		free(np, M_TEMP);
	}
	free(ph, M_TEMP);
	return error;
}

int
vorlix_elf32_probe(struct proc *p, struct exec_image *epp, void *eh, char *, uint32_t *pos)
{
	int error = vorlix_elf32_signature(p, epp, static_cast<const struct Elf32_Ehdr *>(eh));
	if (error != 0)
		return error;
	*pos = ELF_LINK_ADDR;
	return 0;
}

int
exec_elf32_makecmds(struct proc *p, struct exec_image *epp)
{
	struct Elf32_Ehdr eh;
	struct Elf32_Phdr *ph = nullptr;
	char *interp = nullptr;
	uint32_t phdr = 0, pos = ELFDEFNNAME_NO_ADDR;
	int error, nload = 0;

	if (epp->ep_hdrvalid < sizeof(eh))
		return ENOEXEC;
	memcpy(&eh, epp->ep_hdr, sizeof(eh));
	if (elf32_check_header(&eh, ET_EXEC) != 0 && elf32_check_header(&eh, ET_DYN) != 0)
		return ENOEXEC;
	if (eh.e_phnum > ELF_MAXPHNUM_LOAD)
		return ENOEXEC;
	if ((error = vn_marktext(epp->ep_vp)) != 0)
		return error;

	if ((ph = read_phdrs(p, epp->ep_vp, &eh, &error)) == nullptr || !loads_fit(ph, eh.e_phnum))
		goto bad;
	epp->ep_taddr = epp->ep_tsize = ELFDEFNNAME_NO_ADDR;
	epp->ep_daddr = epp->ep_dsize = ELFDEFNNAME_NO_ADDR;

	for (int i = 0; i < eh.e_phnum; i++) {
		if (ph[i].p_type != PT_INTERP)
			continue;
		if (ph[i].p_filesz >= ELF_MAXINTERP || ph[i].p_filesz == 0)
			goto bad;
		interp = static_cast<char *>(malloc(MAXPATHLEN, M_TEMP, M_WAITOK));
		interp[0] = '\0';
		if (exec_read_from(p, epp->ep_vp, ph[i].p_offset, interp, ph[i].p_filesz) != 0)
			goto bad;
		/* The path must end within the segment. */
		if (interp[ph[i].p_filesz - 1] != '\0')
			goto bad;
		break;
	}

	if (epp->ep_esch->es_probe != nullptr) {
		if (epp->ep_esch->es_probe(p, epp, &eh, interp, &pos) != 0)
			goto bad;
	}

	for (int i = 0; i < eh.e_phnum; i++) {
		switch (ph[i].p_type) {
		case PT_LOAD: {
			if (++nload > 2)
				goto bad;
			uint32_t addr = ELFDEFNNAME_NO_ADDR, size = 0;
			u_int prot = 0;
			if (!segment_placeable(&ph[i], ph[i].p_vaddr))
				goto bad;
			elf32_load_psection(&epp->ep_vmcmds, epp->ep_vp, &ph[i], &addr, &size,
			    &prot, VMCMD_FIXED);
			if (in_segment(eh.e_entry, addr, size)) {
				epp->ep_taddr = addr;
				epp->ep_tsize = size;
				if (epp->ep_daddr == ELFDEFNNAME_NO_ADDR) {
					epp->ep_daddr = addr;
					epp->ep_dsize = size;
				}
			} else {
				epp->ep_daddr = addr;
				epp->ep_dsize = size;
			}
			break;
		}
		case PT_PHDR:
			phdr = ph[i].p_vaddr;
			break;
		default:
			break;
		}
	}

	if (interp != nullptr) {
		u_int first = epp->ep_vmcmds.evs_used;
		uint32_t entryoff = 0;
		auto *ap = static_cast<struct elf_aux_args *>(
		    malloc(sizeof(struct elf_aux_args), M_TEMP, M_WAITOK));
		if (elf32_load_file(p, epp, interp, &epp->ep_vmcmds, &entryoff, ap, &pos) != 0 ||
		    epp->ep_vmcmds.evs_used == first) {
			free(ap, M_TEMP);
			goto bad;
		}
		uint32_t base = epp->ep_vmcmds.evs_cmds[first].ev_addr;
		epp->ep_entry = base + entryoff;
		ap->entry = eh.e_entry;
		ap->interp_base = base;
		ap->phdr = phdr;
		ap->phentsize = eh.e_phentsize;
		ap->phnum = eh.e_phnum;
		epp->ep_emul_arg = ap;
		free(interp, M_TEMP);
		interp = nullptr;
	} else
		epp->ep_entry = eh.e_entry;

	free(ph, M_TEMP);
	error = epp->ep_esch->es_setup_stack(p, epp);
	if (error == 0 && !vmcmds_disjoint(&epp->ep_vmcmds)) {
		if (epp->ep_emul_arg != nullptr)
			free(epp->ep_emul_arg, M_TEMP);
		epp->ep_emul_arg = nullptr;
		kill_vmcmds(&epp->ep_vmcmds);
		return ENOEXEC;
	}
	return error;

bad:
	if (interp != nullptr)
		free(interp, M_TEMP);
	if (ph != nullptr)
		free(ph, M_TEMP);
	kill_vmcmds(&epp->ep_vmcmds);
	return ENOEXEC;
}

int
elf32_copyargs(struct proc *p, struct exec_image *epp, struct exec_arginfo *arginfo,
    uint32_t *stackp, void *argp)
{
	int error = copyargs(p, epp, arginfo, stackp, argp);
	if (error != 0)
		return error;

	uint32_t ai[2 * ELF_AUX_ENTRIES];
	int n = 0;
	auto *ap = static_cast<struct elf_aux_args *>(epp->ep_emul_arg);
	if (ap != nullptr) {
		const struct vattr *va = epp->ep_vap;
		const struct pcred *pc = p->p_cred;
		const uint32_t pairs[][2] = {
			{AT_PHDR, ap->phdr},
			{AT_PHENT, ap->phentsize},
			{AT_PHNUM, ap->phnum},
			{AT_PAGESZ, PAGE_SIZE},
			{AT_BASE, ap->interp_base},
			{AT_FLAGS, 0},
			{AT_ENTRY, ap->entry},
			{AT_EUID, (va->va_mode & S_ISUID) ? va->va_uid : pc->pc_ucred->cr_uid},
			{AT_RUID, pc->p_ruid},
			{AT_EGID, (va->va_mode & S_ISGID) ? va->va_gid : pc->pc_ucred->cr_gid},
			{AT_RGID, pc->p_rgid},
		};
		for (const auto &pr : pairs) {
			ai[n++] = pr[0];
			ai[n++] = pr[1];
		}
		free(ap, M_TEMP);
		epp->ep_emul_arg = nullptr;
	}
	ai[n++] = AT_NULL;
	ai[n++] = 0;
	size_t len = (size_t)n * sizeof(ai[0]);
	if ((error = copyout(ai, uaddr_ptr(*stackp), len)) != 0)
		return error;
	*stackp += (uint32_t)len;
	return 0;
}

KERNEL_END
