// Core dumps: whether a dump may be written, its file, and the two writers. The other
// LWPs of the process are parked while the dumping one writes, so their saved registers
// hold still.
#include "kern/core.h"
#include "kern/systm.h"
#include "kern/acct.h"
#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "machine/reg.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_pmap.h"
#include "uvm/uvm_vmspace.h"

KERNEL_BEGIN

namespace {

constexpr uint32_t PAGE = 4096;
constexpr char CORE_NOTE_NAME[] = "Vorlix-CORE";
constexpr uint32_t NT_PROCINFO = 1;
constexpr uint32_t NT_REGS = 33;	/* the general-register block */
constexpr uint32_t NT_FPREGS = 35;	/* the floating-point block */
constexpr uint32_t PROCINFO_VERSION = 1;
constexpr uint16_t ET_CORE = 4;
constexpr int CORE_FILE_MODE = 0600;	/* the owner alone may read a dumped memory */

/* The process note's descriptor, 40 words. */
struct procinfo {
	uint32_t	cpi_version;
	uint32_t	cpi_cpisize;
	uint32_t	cpi_signo;
	uint32_t	cpi_sigcode;
	uint32_t	cpi_sigpend[4];
	uint32_t	cpi_sigmask[4];
	uint32_t	cpi_sigignore[4];
	uint32_t	cpi_sigcatch[4];
	int32_t		cpi_pid, cpi_ppid, cpi_pgrp, cpi_sid;
	uint32_t	cpi_ruid, cpi_euid, cpi_svuid;
	uint32_t	cpi_rgid, cpi_egid, cpi_svgid;
	uint32_t	cpi_nlwps;
	char		cpi_name[32];
	int32_t		cpi_siglwp;
};
static_assert(sizeof(struct procinfo) == 160, "process note descriptor is 160 bytes");

uint64_t
align_up(uint64_t v, uint64_t a)
{
	return (v + a - 1) & ~(a - 1);
}

int
write_at(struct lwp *l, struct vnode *vp, struct ucred *cred, const void *base, size_t len,
    uint64_t off, int seg = UIO_SYSSPACE)
{
	return vn_rdwr(UIO_WRITE, vp, const_cast<void *>(base), (int)len, (off_t)off, seg,
	    IO_NODELOCKED | IO_UNIT, cred, nullptr, l->l_proc);
}

struct elf_state {
	int		nsegs;
	uint64_t	offset;		/* next header slot, or next data byte */
	uint64_t	secoff;		/* running data offset for the headers */
};

uint32_t
phdr_flags(int prot)
{
	return ((prot & VM_PROT_READ) ? PF_R : 0) | ((prot & VM_PROT_WRITE) ? PF_W : 0) |
	    ((prot & VM_PROT_EXECUTE) ? PF_X : 0);
}

size_t
note_size(size_t namesz, size_t descsz)
{
	return sizeof(struct Elf32_Nhdr) + align_up(namesz, 4) + descsz;
}

void
fill_procinfo(struct proc *p, struct procinfo *cpi)
{
	memset(cpi, 0, sizeof *cpi);
	cpi->cpi_version = PROCINFO_VERSION;
	cpi->cpi_cpisize = sizeof *cpi;
	cpi->cpi_signo = (uint32_t)p->ps_signo;
	cpi->cpi_sigcode = (uint32_t)p->ps_code;
	memcpy(cpi->cpi_sigpend, p->ps_siglist.__bits, sizeof cpi->cpi_sigpend);
	memcpy(cpi->cpi_sigmask, p->ps_sigmask.__bits, sizeof cpi->cpi_sigmask);
	memcpy(cpi->cpi_sigignore, p->ps_sigignore.__bits, sizeof cpi->cpi_sigignore);
	memcpy(cpi->cpi_sigcatch, p->ps_sigcatch.__bits, sizeof cpi->cpi_sigcatch);
	cpi->cpi_pid = p->p_pid;
	cpi->cpi_ppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
	cpi->cpi_pgrp = p->p_pgrp != nullptr ? p->p_pgrp->pg_id : 0;
	cpi->cpi_sid = p->p_pgrp != nullptr && p->p_pgrp->pg_session != nullptr ?
	    p->p_pgrp->pg_session->s_sid : 0;
	cpi->cpi_ruid = p->p_cred->p_ruid;
	cpi->cpi_euid = p->p_cred->pc_ucred->cr_uid;
	cpi->cpi_svuid = p->p_cred->p_svuid;
	cpi->cpi_rgid = p->p_cred->p_rgid;
	cpi->cpi_egid = p->p_cred->pc_ucred->cr_gid;
	cpi->cpi_svgid = p->p_cred->p_svgid;
	cpi->cpi_nlwps = (uint32_t)p->p_nlwps;
	strlcpy(cpi->cpi_name, p->p_comm, sizeof cpi->cpi_name);
	cpi->cpi_siglwp = p->ps_lwp;
}

} // namespace

int coredump_countsegs_elf32(struct lwp *, struct vnode *, struct ucred *, struct uvm_coredump_state *us);
int coredump_writeseghdrs_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred,
    struct uvm_coredump_state *us);
int coredump_writesegs_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred,
    struct uvm_coredump_state *us);
int coredump_writenote_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred,
    const char *name, uint32_t type, const void *desc, size_t descsz, uint64_t offset);
int coredump_note_elf32(struct lwp *l, struct lwp *t, struct vnode *vp, struct ucred *cred,
    size_t *sizep, uint64_t offset);
int coredump_notes_elf32(struct proc *p, struct lwp *l, struct vnode *vp, struct ucred *cred,
    size_t *sizep, uint64_t offset);
int coredump_writesegs_vorlix(struct lwp *l, struct vnode *vp, struct ucred *cred,
    struct uvm_coredump_state *us);

int
corename_expand(struct proc *p, char *buf, const char *pattern, size_t size)
{
	size_t n = 0;
	char tmp[24];
	for (const char *c = pattern; *c != '\0'; c++) {
		const char *add = nullptr;
		size_t addlen = 0;
		if (c[0] == '%') {
			switch (c[1]) {
			case 'n':
				add = p->p_comm;
				addlen = strlen(add);
				break;
			case 'p':
				addlen = (size_t)snprintf(tmp, sizeof tmp, "%d", (int)p->p_pid);
				add = tmp;
				break;
			case 't':
				addlen = (size_t)snprintf(tmp, sizeof tmp, "%ld",
				    (long)p->p_stats->pst_start.tv_sec);
				add = tmp;
				break;
			case 'u': {
				const struct session *s = p->p_pgrp != nullptr ? p->p_pgrp->pg_session : nullptr;
				add = s != nullptr ? s->s_login : "";
				addlen = strnlen(add, sizeof s->s_login);
				break;
			}
			}
		}
		if (add != nullptr) {
			c++;
		} else {
			add = c;
			addlen = 1;
		}
		if (n + addlen >= size)
			return ENAMETOOLONG;
		memcpy(buf + n, add, addlen);
		n += addlen;
	}
	if (n >= size)
		return ENAMETOOLONG;
	buf[n] = '\0';
	return 0;
}

int
coredump(struct lwp *l, const char *pattern)
{
	struct proc *p = l->l_proc;
	struct ucred *cred = p->p_cred->pc_ucred;
	struct vmspace *vm = p->p_vmspace;

	if (p->p_flag & P_SUGID)
		return EPERM;
	if (8192 + ((uint64_t)vm->vm_data_pages + (uint64_t)vm->vm_stack_pages) * PAGE >=
	    (uint64_t)p->p_limit->pl_rlimit[RLIMIT_CORE].rlim_cur)
		return EFBIG;

	char *name = static_cast<char *>(malloc(MAXCORENAME, M_TEMP, M_WAITOK));
	struct vnode *vp;
	struct mount *wmp = nullptr;
	int error;
restart:
	{
		struct vnode *cwd = p->p_cwdi != nullptr ? p->p_cwdi->cwdi_curdir : nullptr;
		if (cwd == nullptr || cwd->v_mount == nullptr ||
		    (cwd->v_mount->mnt_flag & MNT_NOCOREDUMP)) {
			error = EPERM;
			goto done;
		}
	}
	if ((error = corename_expand(p, name, pattern != nullptr ? pattern : p->p_limit->pl_corename,
	    MAXCORENAME)) != 0)
		goto done;
	{
		struct lookup_request nd = {};
		nd.path = name;
		nd.segment = UIO_SYSSPACE;
		nd.component.proc = p;
		nd.component.cred = cred;
		if ((error = vn_open(&nd, O_CREAT | O_NOFOLLOW | FF_WRITE, CORE_FILE_MODE)) != 0)
			goto done;
		vp = nd.vp;
	}
	// An absolute name (or a tracer's path) may lead to a mount that forbids cores.
	if (vp->v_mount == nullptr || (vp->v_mount->mnt_flag & MNT_NOCOREDUMP)) {
		VOP_UNLOCK(vp, 0);
		(void)vn_close(vp, FF_WRITE, cred, p);
		error = EPERM;
		goto done;
	}
	if (vn_begin_write(vp, &wmp, WG_NOWAIT) != 0) {
		VOP_UNLOCK(vp, 0);
		if ((error = vn_close(vp, FF_WRITE, cred, p)) != 0)
			goto done;
		if ((error = vn_begin_write(nullptr, &wmp, WG_WAIT | WG_SLEEPONLY | WG_CATCH)) != 0)
			goto done;
		goto restart;
	}
	{
		struct vattr va;
		if ((error = VOP_GETATTR(vp, &va, cred, p)) == 0 &&
		    (va.va_type != VREG || va.va_nlink != 1))
			error = EINVAL;
		if (error == 0) {
			vattr_null(&va);
			va.va_size = 0;
			VOP_LEASE(vp, p, cred, LEASE_WRITE);
			error = VOP_SETATTR(vp, &va, cred, p);
		}
		if (error == 0) {
			p->p_acflag |= ACORE;
			error = p->p_execsw->es_coredump(l, vp, cred);
		}
	}
	VOP_UNLOCK(vp, 0);
	vn_finished_write(wmp, 0);
	{
		const int cerror = vn_close(vp, FF_WRITE, cred, p);
		if (error == 0)
			error = cerror;
	}
done:
	free(name, M_TEMP);
	return error;
}

int
coredump_countsegs_elf32(struct lwp *, struct vnode *, struct ucred *, struct uvm_coredump_state *us)
{
	static_cast<struct elf_state *>(us->cookie)->nsegs++;
	return 0;
}

int
coredump_writeseghdrs_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred,
    struct uvm_coredump_state *us)
{
	auto *cs = static_cast<struct elf_state *>(us->cookie);
	struct Elf32_Phdr ph = {};
	ph.p_type = PT_LOAD;
	ph.p_offset = (uint32_t)cs->secoff;
	ph.p_vaddr = (uint32_t)us->start;
	ph.p_paddr = 0;
	ph.p_memsz = (uint32_t)(us->end - us->start);
	ph.p_filesz = (us->flags & UVM_COREDUMP_NODUMP) ? 0 : ph.p_memsz;
	ph.p_flags = phdr_flags(us->prot);
	ph.p_align = PAGE;
	cs->secoff += ph.p_filesz;
	int error = write_at(l, vp, cred, &ph, sizeof ph, cs->offset);
	if (error == 0)
		cs->offset += sizeof ph;
	return error;
}

int
coredump_writesegs_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred,
    struct uvm_coredump_state *us)
{
	auto *cs = static_cast<struct elf_state *>(us->cookie);
	if (us->flags & UVM_COREDUMP_NODUMP)
		return 0;
	const size_t len = us->end - us->start;
	int error = write_at(l, vp, cred, (const void *)(uintptr_t)us->start, len, cs->offset,
	    UIO_USERSPACE);
	if (error == 0)
		cs->offset += len;
	return error;
}

int
coredump_writenote_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred,
    const char *name, uint32_t type, const void *desc, size_t descsz, uint64_t offset)
{
	const size_t namesz = strlen(name) + 1;
	char head[sizeof(struct Elf32_Nhdr) + 32] = {};
	struct Elf32_Nhdr nh = {(uint32_t)namesz, (uint32_t)descsz, type};
	memcpy(head, &nh, sizeof nh);
	memcpy(head + sizeof nh, name, namesz);
	const size_t hlen = sizeof nh + align_up(namesz, 4);
	int error = write_at(l, vp, cred, head, hlen, offset);
	if (error == 0)
		error = write_at(l, vp, cred, desc, descsz, offset + hlen);
	return error;
}

int
coredump_note_elf32(struct lwp *l, struct lwp *t, struct vnode *vp, struct ucred *cred,
    size_t *sizep, uint64_t offset)
{
	char name[32];
	snprintf(name, sizeof name, "%s@%d", CORE_NOTE_NAME, (int)t->l_lid);
	const size_t namesz = strlen(name) + 1;
	const size_t regsz = note_size(namesz, sizeof(struct reg));
	*sizep = regsz + note_size(namesz, sizeof(struct fpreg));
	if (offset == 0)
		return 0;

	struct reg regs;
	struct fpreg fpregs;
	// The LWP's registers live in its u-area: keep it in memory while reading them.
	const bool held = t->l_holdcnt != 0;
	t->l_holdcnt++;
	if (!held && (t->l_flag & L_INMEM) == 0)
		uvm_swapin(t);
	(void)process_read_regs(t, &regs);
	(void)process_read_fpregs(t, &fpregs);
	t->l_holdcnt--;
	int error = coredump_writenote_elf32(l, vp, cred, name, NT_REGS, &regs, sizeof regs, offset);
	if (error == 0)
		error = coredump_writenote_elf32(l, vp, cred, name, NT_FPREGS, &fpregs, sizeof fpregs,
		    offset + regsz);
	return error;
}

int
coredump_notes_elf32(struct proc *p, struct lwp *l, struct vnode *vp, struct ucred *cred,
    size_t *sizep, uint64_t offset)
{
	const size_t pisz = note_size(sizeof CORE_NOTE_NAME, sizeof(struct procinfo));
	size_t size = pisz;
	int error;
	if (offset != 0) {
		struct procinfo cpi;
		fill_procinfo(p, &cpi);
		if ((error = coredump_writenote_elf32(l, vp, cred, CORE_NOTE_NAME, NT_PROCINFO, &cpi,
		    sizeof cpi, offset)) != 0)
			return error;
	}
	size_t one;
	if ((error = coredump_note_elf32(l, l, vp, cred, &one, offset != 0 ? offset + size : 0)) != 0)
		return error;
	size += one;
	for (struct lwp *t = list_first(&p->p_lwps); t != nullptr; t = list_next(t, &lwp::l_sibling)) {
		if (t == l)
			continue;
		if ((error = coredump_note_elf32(l, t, vp, cred, &one, offset != 0 ? offset + size : 0)) != 0)
			return error;
		size += one;
	}
	*sizep = size;
	return 0;
}

int
coredump_elf32(struct lwp *l, struct vnode *vp, struct ucred *cred)
{
	struct proc *p = l->l_proc;
	struct elf_state cs = {};
	int error = uvm_coredump_walkmap(l, vp, cred, coredump_countsegs_elf32, &cs);
	if (error != 0)
		return error;
	size_t notesize;
	if ((error = coredump_notes_elf32(p, l, vp, cred, &notesize, 0)) != 0)
		return error;

	struct Elf32_Ehdr eh = {};
	memcpy(eh.e_ident, ELFMAG, sizeof ELFMAG);
	eh.e_ident[EI_CLASS] = ELFCLASS32;
	eh.e_ident[5] = 1;	/* little-endian */
	eh.e_ident[6] = 1;	/* version */
	eh.e_type = ET_CORE;
	eh.e_machine = EM_MIPS;
	eh.e_version = 1;
	eh.e_phoff = sizeof eh;
	eh.e_ehsize = sizeof eh;
	eh.e_phentsize = sizeof(struct Elf32_Phdr);
	eh.e_phnum = (uint16_t)(cs.nsegs + 1);
	if ((error = write_at(l, vp, cred, &eh, sizeof eh, 0)) != 0)
		return error;

	const uint64_t notestart = sizeof eh + (uint64_t)sizeof(struct Elf32_Phdr) * eh.e_phnum;
	const uint64_t secstart = align_up(notestart + notesize, PAGE);
	cs.offset = sizeof eh;
	cs.secoff = secstart;
	if ((error = uvm_coredump_walkmap(l, vp, cred, coredump_writeseghdrs_elf32, &cs)) != 0)
		return error;

	struct Elf32_Phdr ph = {};
	ph.p_type = PT_NOTE;
	ph.p_offset = (uint32_t)notestart;
	ph.p_filesz = (uint32_t)notesize;
	ph.p_flags = PF_R;
	ph.p_align = 4;
	if ((error = write_at(l, vp, cred, &ph, sizeof ph, cs.offset)) != 0)
		return error;
	cs.offset += sizeof ph;
	if (cs.offset != notestart)
		panic("coredump: offset %lld != notestart %lld", (long long)cs.offset,
		    (long long)notestart);

	size_t written;
	if ((error = coredump_notes_elf32(p, l, vp, cred, &written, notestart)) != 0)
		return error;
	cs.offset = align_up(notestart + written, PAGE);
	if (cs.offset != secstart)
		panic("coredump: offset %lld != secstart %lld", (long long)cs.offset,
		    (long long)secstart);
	return uvm_coredump_walkmap(l, vp, cred, coredump_writesegs_elf32, &cs);
}

namespace {
struct vorlix_state {
	struct core	hdr;
	uint64_t	offset;
};
} // namespace

int
coredump_writesegs_vorlix(struct lwp *l, struct vnode *vp, struct ucred *cred,
    struct uvm_coredump_state *us)
{
	auto *cs = static_cast<struct vorlix_state *>(us->cookie);
	if (us->flags & UVM_COREDUMP_NODUMP)
		return 0;
	const uint32_t flag = (us->flags & UVM_COREDUMP_STACK) ? CORE_STACK : CORE_DATA;
	uint8_t mid[4];
	memcpy(mid, &cs->hdr.c_midmag, 4);	/* network order */
	const uint32_t machine = CORE_GETMID((uint32_t)mid[0] << 24 | mid[1] << 16 | mid[2] << 8 | mid[3]);
	struct coreseg seg = {};
	const uint32_t w = CORE_MIDMAG(flag, machine, CORESEGMAGIC);
	uint8_t *b = reinterpret_cast<uint8_t *>(&seg.c_midmag);
	b[0] = (uint8_t)(w >> 24);
	b[1] = (uint8_t)(w >> 16);
	b[2] = (uint8_t)(w >> 8);
	b[3] = (uint8_t)w;
	seg.c_addr = (uint32_t)us->start;
	seg.c_size = (uint32_t)(us->end - us->start);
	int error = write_at(l, vp, cred, &seg, cs->hdr.c_seghdrsize, cs->offset);
	if (error != 0)
		return error;
	cs->offset += cs->hdr.c_seghdrsize;
	if ((error = write_at(l, vp, cred, (const void *)(uintptr_t)us->start, seg.c_size,
	    cs->offset, UIO_USERSPACE)) != 0)
		return error;
	cs->offset += seg.c_size;
	cs->hdr.c_nseg++;
	return 0;
}

int
coredump_vorlix(struct lwp *l, struct vnode *vp, struct ucred *cred)
{
	struct proc *p = l->l_proc;
	struct vmspace *vm = p->p_vmspace;
	struct vorlix_state cs = {};
	cs.hdr.c_midmag = 0;
	strlcpy(cs.hdr.c_name, p->p_comm, sizeof cs.hdr.c_name);
	cs.hdr.c_nseg = 0;
	cs.hdr.c_signo = (uint32_t)p->ps_signo;
	cs.hdr.c_ucode = (uint32_t)p->ps_code;
	cs.hdr.c_cpusize = 0;
	cs.hdr.c_tsize = (uint32_t)vm->vm_text_pages * PAGE;
	cs.hdr.c_dsize = (uint32_t)vm->vm_data_pages * PAGE;
	cs.hdr.c_ssize = (uint32_t)vm->vm_stack_pages * PAGE;
	int error = cpu_coredump(l, vp, cred, &cs.hdr);
	if (error != 0)
		return error;
	cs.offset = (uint64_t)cs.hdr.c_hdrsize + cs.hdr.c_seghdrsize + cs.hdr.c_cpusize;
	if ((error = uvm_coredump_walkmap(l, vp, cred, coredump_writesegs_vorlix, &cs)) != 0)
		return error;
	return write_at(l, vp, cred, &cs.hdr, sizeof cs.hdr, 0);
}

KERNEL_END
