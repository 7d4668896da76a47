/*
 * Interpreter scripts: "#!", the interpreter's path, optional blanks and one optional
 * argument, ended by a newline within the header. The interpreter is loaded in the
 * script's place and gets the interpreter name, the argument, the script path and the
 * caller's arguments from the second on.
 */
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/exec_elf.h"
#include "kern/filio.h"
#include "kern/filedesc.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namei.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"

KERNEL_BEGIN

namespace {

bool
is_blank(char c)
{
	return c == ' ' || c == '\t';
}

char *
dup_string(const char *s, size_t n)
{
	auto *d = static_cast<char *>(malloc(n + 1, M_EXEC, M_WAITOK));
	memcpy(d, s, n);
	d[n] = '\0';
	return d;
}

void
free_fake_args(char **fa)
{
	for (char **it = fa; *it != nullptr; it++)
		free(*it, M_EXEC);
	free(fa, M_EXEC);
}

} // namespace

int
exec_script_makecmds(struct proc *p, struct exec_image *epp)
{
	char *hdr = static_cast<char *>(epp->ep_hdr);
	if ((epp->ep_flags & EXEC_INDIR) || epp->ep_hdrvalid < 2 || hdr[0] != '#' ||
	    hdr[1] != '!')
		return ENOEXEC;

	u_int end = epp->ep_hdrvalid < MAXINTERPHDR ? epp->ep_hdrvalid : MAXINTERPHDR;
	char *cp = hdr + 2;
	while (cp < hdr + end && *cp != '\n')
		cp++;
	if (cp >= hdr + end)
		return ENOEXEC;
	*cp = '\0';

	/* An ELF file behind "#!" is not a script. */
	if (epp->ep_hdrvalid >= 2 + sizeof(ELFMAG) && memcmp(hdr + 2, ELFMAG, sizeof(ELFMAG)) == 0)
		return ENOEXEC;

	cp = hdr + 2;
	while (is_blank(*cp))
		cp++;
	char *shellname = cp;
	while (*cp != '\0' && !is_blank(*cp))
		cp++;
	size_t shellnamelen = (size_t)(cp - shellname);
	char *shellarg = nullptr;
	size_t shellarglen = 0;
	if (*cp != '\0') {
		*cp++ = '\0';
		while (is_blank(*cp))
			cp++;
		if (*cp != '\0') {
			shellarg = cp;
			shellarglen = strlen(cp);
		}
	}

	struct lookup_request *ndp = epp->ep_ndp;
	/*
	 * The script's path as the first lookup copied it: the caller's memory is not read
	 * again, so it cannot change or fault under us.
	 */
	char *scriptbuf = ndp->component.path_buf;
	struct vnode *scriptvp = epp->ep_vp;

	char **fa = static_cast<char **>(malloc(4 * sizeof(char *), M_EXEC, M_WAITOK));
	int n = 0;
	fa[n++] = dup_string(shellname, shellnamelen);
	if (shellarg != nullptr)
		fa[n++] = dup_string(shellarg, shellarglen);
	fa[n++] = dup_string(scriptbuf, strlen(scriptbuf));
	fa[n] = nullptr;

	ndp->path = fa[0];
	ndp->segment = UIO_SYSSPACE;
	epp->ep_flags |= EXEC_INDIR;
	epp->ep_hdrvalid = 0;

	int error = check_exec(p, epp);
	struct ucred *cred = p->p_cred->pc_ucred;
	if (error == 0) {
		epp->ep_flags |= EXEC_DESTR | EXEC_HASES;
		if ((epp->ep_flags & EXEC_HASFD) == 0) {
			while (vn_lock(scriptvp, LK_EXCLUSIVE | LK_RETRY) != 0)
				;
			(void)VOP_CLOSE(scriptvp, FREAD, cred, p);
			vput(scriptvp);
		}
		pool_cache_put(&pnbuf_cache, scriptbuf);
		epp->ep_flags |= EXEC_HASARGL | EXEC_SKIPARG;
		epp->ep_fa = fa;
		return 0;
	}

	ndp->component.path_buf = scriptbuf;
	epp->ep_vp = scriptvp;
	epp->ep_flags |= EXEC_DESTR;
	if (epp->ep_flags & EXEC_HASFD) {
		epp->ep_flags &= ~EXEC_HASFD;
		(void)fdrelease(p, epp->ep_fd);
	} else {
		while (vn_lock(scriptvp, LK_EXCLUSIVE | LK_RETRY) != 0)
			;
		(void)VOP_CLOSE(scriptvp, FREAD, cred, p);
		vput(scriptvp);
	}
	pool_cache_put(&pnbuf_cache, scriptbuf);
	free_fake_args(fa);
	kill_vmcmds(&epp->ep_vmcmds);
	return error;
}

KERNEL_END
