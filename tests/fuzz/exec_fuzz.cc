// The executable parsers under libFuzzer: the input is the file given to the ELF format
// (both rows), the script format and the machine's recogniser, and also the file an ELF
// program names as its interpreter. The kernel services they call are small stand-ins
// here: memory from the C library, the file as the input's bytes, no address space.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kern/cred.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/filedesc.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "machine/exec.h"
#include "machine/vmparam.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_vmspace.h"

namespace {
const uint8_t *g_data;
size_t g_size;
bool g_interp_ok;
int g_refs;
}

namespace vx {
struct malloc_type M_EXEC[1], M_TEMP[1];
struct pool pnbuf_pool;
struct pool_cache pnbuf_cache;
struct lwp *fpcurlwp;
const struct emul emul_vorlix = {};

void *malloc(unsigned long size, struct malloc_type *, int) { return std::malloc(size ? size : 1); }
void free(void *addr, struct malloc_type *) { std::free(addr); }
void *pool_cache_get_paddr(struct pool_cache *, int, paddr_t *) { return std::malloc(MAXPATHLEN); }
void pool_cache_put_paddr(struct pool_cache *, void *v, paddr_t) { std::free(v); }
[[noreturn]] void panic(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	std::vfprintf(stderr, fmt, ap);
	va_end(ap);
	std::abort();
}
void __assert(const char *t, const char *f, int l, const char *e)
{
	std::fprintf(stderr, "%sassertion \"%s\" failed: %s:%d\n", t, e, f, l);
	std::abort();
}
int printf(const char *, ...) { return 0; }

void vref(struct vnode *) { g_refs++; }
void vrele(struct vnode *) { g_refs--; }
void vput(struct vnode *) { g_refs--; }
int vn_lock(struct vnode *, int) { return 0; }
int VOP_UNLOCK(struct vnode *, int) { return 0; }
int VOP_CLOSE(struct vnode *, int, struct ucred *, struct proc *) { return 0; }
int VOP_ACCESS(struct vnode *, int, struct ucred *, struct proc *) { return 0; }
int VOP_GETATTR(struct vnode *vp, struct vattr *vap, struct ucred *, struct proc *)
{
	std::memset(vap, 0, sizeof(*vap));
	vap->va_type = VREG;
	vap->va_mode = 0755;
	return 0;
}
int vn_marktext(struct vnode *vp) { vp->v_flag |= VTEXT; return 0; }
int fdrelease(struct proc *, int) { return 0; }

int
vn_rdwr(int, struct vnode *, void *base, int len, off_t offset, int segflg, int, struct ucred *,
    size_t *aresid, struct proc *)
{
	if (segflg != UIO_SYSSPACE)
		panic("exec fuzz: a parser read into user space");
	size_t n = 0;
	if (offset >= 0 && (uint64_t)offset < g_size)
		n = g_size - (size_t)offset < (size_t)len ? g_size - (size_t)offset : (size_t)len;
	std::memcpy(base, g_data + offset, n);
	if (aresid != nullptr)
		*aresid = (size_t)len - n;
	else if (n < (size_t)len)
		return EIO;
	return 0;
}

struct vnode g_vnode;
struct mount g_mount;

/* Every path names the input, so an interpreter is the same bytes. */
int
namei(struct lookup_request *ndp)
{
	ndp->vp = &g_vnode;
	g_refs++;
	if (ndp->component.flags & SAVE_NAME) {
		ndp->component.path_buf = static_cast<char *>(std::malloc(MAXPATHLEN));
		std::strcpy(ndp->component.path_buf, "/fuzz");
	}
	return 0;
}

/* The script's interpreter: accepted or refused as the input's last byte says. */
int
check_exec(struct proc *, struct exec_image *epp)
{
	if (!g_interp_ok)
		return ENOEXEC;
	epp->ep_vp = &g_vnode;
	g_refs++;
	epp->ep_ndp->component.path_buf = static_cast<char *>(std::malloc(MAXPATHLEN));
	return 0;
}

int copyargs(struct proc *, struct exec_image *, struct exec_arginfo *, uint32_t *, void *)
{
	panic("exec fuzz: copyargs");
}
int copyout(const void *, void *, size_t) { panic("exec fuzz: copyout"); }
int uvm_map(struct vm_map *, vaddr_t *, vsize_t, struct uvm_object *, int64_t, vsize_t, int)
{
	panic("exec fuzz: uvm_map");
}
int uvm_map_protect(struct vm_map *, vaddr_t, vaddr_t, int, boolean_t) { panic("exec fuzz"); }
struct uvm_object *uvn_attach(struct vnode *, int) { panic("exec fuzz: uvn_attach"); }
void pmap_procwr(struct proc *, vaddr_t, vsize_t) {}
vaddr_t uvm_default_mapaddr(struct proc *, vaddr_t, vsize_t size)
{
	return (0x7ffff000u - 0x2000000u - size) & ~0xfffu;
}
} // namespace vx

using namespace vx;

namespace {

struct emul g_emul;
struct proc g_proc;
struct pcred g_pcred;
struct ucred g_ucred;
struct plimit g_limit;
struct vmspace g_vm;

/*
 * The commands an accepted file leaves, placed as execve places them (a relative one after
 * its base): each must fit below the top of user space, and no two may share a page, or
 * mapping them would fail only after the caller's image is gone.
 */
void
check_commands(const struct vmcmdset *set)
{
	const struct vmcmd *base = nullptr;
	static uint32_t lo[1024], hi[1024];
	u_int n = 0;
	for (u_int i = 0; i < set->evs_used; i++) {
		const struct vmcmd *c = &set->evs_cmds[i];
		uint32_t addr = c->ev_addr;
		if (c->ev_flags & VMCMD_RELATIVE) {
			if (base == nullptr)
				panic("exec fuzz: command %u relative with no base", i);
			if (addr > UINT32_MAX - base->ev_addr)
				panic("exec fuzz: command %u wraps from its base", i);
			addr += base->ev_addr;
		}
		if (c->ev_len > VM_MAXUSER_ADDRESS || addr > VM_MAXUSER_ADDRESS - c->ev_len)
			panic("exec fuzz: command %u at %#x, %#x bytes, leaves user space", i,
			    addr, c->ev_len);
		if (c->ev_len != 0 && n < 1024) {
			lo[n] = addr & ~0xfffu;
			hi[n] = (uint32_t)(((uint64_t)addr + c->ev_len + 0xfff) & ~0xfffull);
			for (u_int j = 0; j < n; j++)
				if (lo[n] < hi[j] && lo[j] < hi[n])
					panic("exec fuzz: command %u at %#x shares a page with another",
					    i, addr);
			n++;
		}
		if (c->ev_flags & VMCMD_BASE)
			base = c;
	}
}

void
run(int (*makecmds)(struct proc *, struct exec_image *), const struct execsw *row)
{
	static char hdr[MAXINTERPHDR];
	struct lookup_request nd{};
	struct vattr attr{};
	struct exec_image pack{};
	size_t n = g_size < sizeof(hdr) ? g_size : sizeof(hdr);
	std::memcpy(hdr, g_data, n);
	int refs = g_refs;
	g_refs++;	/* the lookup's reference, as check_exec holds it */
	char *pb = static_cast<char *>(std::malloc(MAXPATHLEN));
	std::strcpy(pb, "/fuzz");
	nd.component.path_buf = pb;
	pack.ep_hdr = hdr;
	pack.ep_hdrlen = sizeof(hdr);
	pack.ep_hdrvalid = (u_int)n;
	pack.ep_ndp = &nd;
	pack.ep_vp = &g_vnode;
	pack.ep_vap = &attr;
	pack.ep_esch = row;
	int error = makecmds(&g_proc, &pack);
	if (error == 0)
		check_commands(&pack.ep_vmcmds);
	if (pack.ep_flags & EXEC_DESTR) {
		/* The script format let the script's vnode and path buffer go. */
		if (error == 0) {
			std::free(nd.component.path_buf);
			g_refs--;
			for (char **a = pack.ep_fa; *a != nullptr; a++)
				std::free(*a);
			std::free(pack.ep_fa);
		}
	} else {
		std::free(pb);
		g_refs--;
	}
	/* As check_exec does after the formats, success or not. */
	kill_vmcmds(&pack.ep_vmcmds);
	if (error == 0)
		std::free(pack.ep_emul_arg);
	if (g_refs != refs)
		panic("exec fuzz: references %d, were %d", g_refs, refs);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	g_data = data;
	g_size = size;
	g_interp_ok = size > 0 && (data[size - 1] & 1);
	g_emul.e_vm_default_addr = uvm_default_mapaddr;
	g_ucred.cr_ref = 1;
	g_pcred.pc_ucred = &g_ucred;
	g_proc.p_cred = &g_pcred;
	for (auto &r : g_limit.pl_rlimit)
		r.rlim_cur = r.rlim_max = 2 << 20;
	g_proc.p_limit = &g_limit;
	g_proc.p_emul = &g_emul;
	g_proc.p_vmspace = &g_vm;
	g_mount.mnt_flag = 0;
	g_vnode.v_mount = &g_mount;
	g_vnode.v_type = VREG;

	static const struct execsw row1 = {52, exec_elf32_makecmds, vorlix_elf32_probe, nullptr,
	    0, 24, nullptr, nullptr, nullptr, exec_setup_stack};
	static const struct execsw row2 = {52, exec_elf32_makecmds, nullptr, nullptr, 2, 24,
	    nullptr, nullptr, nullptr, exec_setup_stack};
	static const struct execsw row0 = {MAXINTERPHDR, exec_script_makecmds, nullptr, nullptr,
	    0, 0, nullptr, nullptr, nullptr, exec_setup_stack};
	run(exec_elf32_makecmds, &row1);
	run(exec_elf32_makecmds, &row2);
	run(exec_script_makecmds, &row0);
	run(mips_elf_makecmds, &row2);
	return 0;
}
