// FIFO vnodes: the read and write ends of a named pipe are two local stream sockets,
// joined so that what goes into the write socket arrives in the read socket. Whatever
// may sleep in the socket layer runs with the vnode unlocked, so that a reader and a
// writer can use the same vnode at once.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/select.h"
#include "kern/socket.h"
#include "kern/uio.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "miscfs/fifofs/fifo.h"
#include "miscfs/genfs/genfs.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

/*
 * The record and what this file keeps beside it: readers and writers inside the socket
 * layer (the vnode unlocked), and whether a forced close ended the FIFO meanwhile. The
 * sockets are then closed by the last of them, not under their feet.
 */
struct fifo_node {
	struct fifoinfo	fn_info;	/* first: v_fifoinfo points here */
	int		fn_inside;
	bool		fn_ended;
};

static_assert(__builtin_offsetof(fifo_node, fn_info) == 0, "the record comes first");

fifo_node *
node_of(struct fifoinfo *fip)
{
	return reinterpret_cast<fifo_node *>(fip);
}

void
fifo_release(struct fifoinfo *fip)
{
	(void)soclose(fip->fi_readsock);
	(void)soclose(fip->fi_writesock);
	free(node_of(fip), M_VNODE);
}

/* Before a call that may sleep in the socket layer; the vnode is unlocked after it. */
void
enter_socket(struct vnode *vp, struct fifoinfo *fip)
{
	node_of(fip)->fn_inside++;
	VOP_UNLOCK(vp, 0);
}

/* After it, the vnode locked again: false when the FIFO ended meanwhile (then the last
 * one out has closed the sockets and nothing of the record may be touched). */
bool
leave_socket(struct vnode *vp, struct fifoinfo *fip)
{
	vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
	fifo_node *fn = node_of(fip);
	if (--fn->fn_inside == 0 && fn->fn_ended) {
		fifo_release(fip);
		return false;
	}
	return !fn->fn_ended;
}

/* What a read open waits for: the read socket would not block a reader. */
bool
readable(const struct socket *so)
{
	return (int32_t)so->so_rcv.sb_cc >= so->so_rcv.sb_lomark ||
	    (so->so_status & SOS_CANTRCVMORE) || so->so_readyqlen != 0 || so->so_err != 0;
}

/* Step 1 of the open: the two sockets, joined, each end one-way. */
int
fifo_make(struct vnode *vp, struct proc *p)
{
	auto *fn = static_cast<fifo_node *>(malloc(sizeof(fifo_node), M_VNODE, M_WAITOK));
	fn->fn_inside = 0;
	fn->fn_ended = false;
	struct fifoinfo *fip = &fn->fn_info;
	struct socket *rso = nullptr, *wso = nullptr;
	int error = socreate(AF_LOCAL, &rso, SOCK_STREAM, 0, p);
	if (error == 0) {
		error = socreate(AF_LOCAL, &wso, SOCK_STREAM, 0, p);
		if (error == 0) {
			error = soconnect2(wso, rso);
			if (error != 0)
				(void)soclose(wso);
		}
		if (error != 0)
			(void)soclose(rso);
	}
	if (error != 0) {
		free(fn, M_VNODE);
		return error;
	}
	fip->fi_readsock = rso;
	fip->fi_writesock = wso;
	fip->fi_readers = fip->fi_writers = 0;
	wso->so_status |= SOS_CANTRCVMORE;
	rso->so_status |= SOS_CANTSENDMORE;
	vp->v_fifoinfo = fip;
	return 0;
}

/* An open that waited and failed takes back what it had counted. */
int
fifo_undo_open(struct vnode *vp, int mode, struct ucred *cred, struct proc *p, int error)
{
	(void)VOP_CLOSE(vp, mode, cred, p);
	return error;
}

/* A socket's file-level entries take an open file: one made for the call. */
struct file
socket_file(struct socket *so, uint32_t flags)
{
	struct file f = {};
	f.f_flags = flags;
	f.f_data = so;
	return f;
}

void
fifo_kq_detach(struct knote *kn, bool read)
{
	auto *so = static_cast<struct socket *>(kn->kn_hook);
	struct socket_buffer *sb = read ? &so->so_rcv : &so->so_snd;
	klist_remove(&sb->sb_select.sel_klist, kn);
	if (sb->sb_select.sel_klist == nullptr)
		sb->sb_flags &= ~SB_HASKNOTES;
}

void fifo_kq_read_detach(struct knote *kn) { fifo_kq_detach(kn, true); }
void fifo_kq_write_detach(struct knote *kn) { fifo_kq_detach(kn, false); }

int
fifo_kq_read_event(struct knote *kn, long)
{
	auto *so = static_cast<struct socket *>(kn->kn_hook);
	kn->kn_kevent.data = so->so_rcv.sb_cc;
	if (so->so_status & SOS_CANTRCVMORE) {
		kn->kn_kevent.flags |= KEV_EOF;
		return 1;
	}
	kn->kn_kevent.flags &= ~KEV_EOF;
	return kn->kn_kevent.data > 0;
}

int
fifo_kq_write_event(struct knote *kn, long)
{
	auto *so = static_cast<struct socket *>(kn->kn_hook);
	kn->kn_kevent.data = sb_space(&so->so_snd);
	if (so->so_status & SOS_CANTSENDMORE) {
		kn->kn_kevent.flags |= KEV_EOF;
		return 1;
	}
	kn->kn_kevent.flags &= ~KEV_EOF;
	return kn->kn_kevent.data >= so->so_snd.sb_lomark;
}

const struct filtops fifo_read_filtops = {1, nullptr, fifo_kq_read_detach, fifo_kq_read_event};
const struct filtops fifo_write_filtops = {1, nullptr, fifo_kq_write_detach,
    fifo_kq_write_event};

} // namespace

int
fifo_lookup(void *v)
{
	auto *ap = static_cast<struct vop_lookup_args *>(v);
	*ap->a_vpp = nullptr;
	return ENOTDIR;
}

int
fifo_open(void *v)
{
	auto *ap = static_cast<struct vop_open_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct proc *p = ap->a_p;
	int error;

	/* 1. */
	if (vp->v_fifoinfo == nullptr && (error = fifo_make(vp, p)) != 0)
		return error;
	struct fifoinfo *fip = vp->v_fifoinfo;

	/* 2, 3. */
	if (ap->a_mode & FREAD) {
		if (fip->fi_readers++ == 0) {
			fip->fi_writesock->so_status &= ~SOS_CANTSENDMORE;
			if (fip->fi_writers > 0)
				wakeup(&fip->fi_writers);
		}
	}
	if (ap->a_mode & FWRITE) {
		if (fip->fi_writers++ == 0) {
			fip->fi_readsock->so_status &= ~SOS_CANTRCVMORE;
			if (fip->fi_readers > 0)
				wakeup(&fip->fi_readers);
		}
	}

	/* 4. */
	if ((ap->a_mode & FREAD) && (ap->a_mode & FF_NONBLOCK) == 0) {
		while (!readable(fip->fi_readsock) && fip->fi_writers == 0) {
			VOP_UNLOCK(vp, 0);
			error = tsleep(&fip->fi_readers, PSOCK | PCATCH, "fifor", 0);
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			/* A forced close ended the FIFO meanwhile: nothing left to undo. */
			if (vp->v_fifoinfo != fip)
				return EIO;
			if (error != 0)
				return fifo_undo_open(vp, ap->a_mode, ap->a_cred, p, error);
		}
	}

	/* 5. */
	if (ap->a_mode & FWRITE) {
		if (fip->fi_readers > 0)
			return 0;
		if (ap->a_mode & FF_NONBLOCK)
			return fifo_undo_open(vp, ap->a_mode, ap->a_cred, p, ENXIO);
		while (fip->fi_readers == 0) {
			VOP_UNLOCK(vp, 0);
			error = tsleep(&fip->fi_writers, PSOCK | PCATCH, "fifow", 0);
			vn_lock(vp, LK_EXCLUSIVE | LK_RETRY);
			if (vp->v_fifoinfo != fip)
				return EIO;
			if (error != 0)
				return fifo_undo_open(vp, ap->a_mode, ap->a_cred, p, error);
		}
	}
	return 0;
}

int
fifo_read(void *v)
{
	auto *ap = static_cast<struct vop_read_args *>(v);
	struct uio *uio = ap->a_uio;
	if (uio->uio_direction != UIO_READ)
		panic("fifo_read mode");
	if (uio->uio_resid == 0)
		return 0;
	struct vnode *vp = ap->a_vp;
	struct fifoinfo *fip = vp->v_fifoinfo;
	struct socket *rso = fip->fi_readsock;
	const bool nbio = (ap->a_ioflag & IO_NDELAY) != 0;
	if (nbio)
		rso->so_status |= SOS_NBIO;
	const uint32_t before = uio->uio_resid;
	enter_socket(vp, fip);
	int error = (*rso->so_recvfn)(rso, nullptr, uio, nullptr, nullptr, nullptr);
	if (!leave_socket(vp, fip))
		return error;
	/* End of file is reported once: the next read waits for a writer's data again. */
	if (uio->uio_resid == before)
		rso->so_status &= ~SOS_CANTRCVMORE;
	if (nbio) {
		rso->so_status &= ~SOS_NBIO;
		if (error == EWOULDBLOCK && fip->fi_writers == 0)
			error = 0;
	}
	return error;
}

int
fifo_write(void *v)
{
	auto *ap = static_cast<struct vop_write_args *>(v);
	struct uio *uio = ap->a_uio;
	if (uio->uio_direction != UIO_WRITE)
		panic("fifo_write mode");
	struct vnode *vp = ap->a_vp;
	struct fifoinfo *fip = vp->v_fifoinfo;
	struct socket *wso = fip->fi_writesock;
	const bool nbio = (ap->a_ioflag & IO_NDELAY) != 0;
	if (nbio)
		wso->so_status |= SOS_NBIO;
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	enter_socket(vp, fip);
	int error = (*wso->so_sendfn)(wso, nullptr, uio, nullptr, nullptr, 0, p);
	if (leave_socket(vp, fip) && nbio)
		wso->so_status &= ~SOS_NBIO;
	return error;
}

int
fifo_close(void *v)
{
	auto *ap = static_cast<struct vop_close_args *>(v);
	struct vnode *vp = ap->a_vp;
	struct fifoinfo *fip = vp->v_fifoinfo;
	if (fip == nullptr)
		return 0;

	if (ap->a_fflag == (int)FF_NONBLOCK) {
		/* 1. The forced close of a cleaning: every sleeper sees the end. */
		if (fip->fi_readers > 0) {
			fip->fi_readers = 0;
			socantsendmore(fip->fi_writesock);
		}
		if (fip->fi_writers > 0) {
			fip->fi_writers = 0;
			socantrcvmore(fip->fi_readsock);
		}
		/* Openers waiting for the other end see the FIFO gone. */
		wakeup(&fip->fi_readers);
		wakeup(&fip->fi_writers);
	} else {
		/* 2. */
		if ((ap->a_fflag & FREAD) && --fip->fi_readers == 0)
			socantsendmore(fip->fi_writesock);
		if ((ap->a_fflag & FWRITE) && --fip->fi_writers == 0)
			socantrcvmore(fip->fi_readsock);
	}

	/* 3. */
	if (fip->fi_readers == 0 && fip->fi_writers == 0) {
		vp->v_fifoinfo = nullptr;
		if (node_of(fip)->fn_inside > 0)
			node_of(fip)->fn_ended = true;
		else
			fifo_release(fip);
	}
	return 0;
}

int
fifo_ioctl(void *v)
{
	auto *ap = static_cast<struct vop_ioctl_args *>(v);
	if (ap->a_command == FIONBIO)
		return 0;
	struct fifoinfo *fip = ap->a_vp->v_fifoinfo;
	if (ap->a_fflag & FREAD) {
		struct file f = socket_file(fip->fi_readsock, (uint32_t)ap->a_fflag);
		int error = soo_ioctl(&f, ap->a_command, ap->a_data, ap->a_p);
		if (error != 0)
			return error;
	}
	if (ap->a_fflag & FWRITE) {
		struct file f = socket_file(fip->fi_writesock, (uint32_t)ap->a_fflag);
		int error = soo_ioctl(&f, ap->a_command, ap->a_data, ap->a_p);
		if (error != 0)
			return error;
	}
	return 0;
}

int
fifo_poll(void *v)
{
	auto *ap = static_cast<struct vop_poll_args *>(v);
	struct fifoinfo *fip = ap->a_vp->v_fifoinfo;
	int revents = 0;
	const int in = ap->a_events & (POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND);
	const int out = ap->a_events & (POLLOUT | POLLWRNORM | POLLWRBAND);
	if (in != 0 && fip != nullptr && fip->fi_readsock != nullptr) {
		struct file f = socket_file(fip->fi_readsock, FREAD);
		revents |= soo_poll(&f, in, ap->a_p);
	}
	if (out != 0 && fip != nullptr && fip->fi_writesock != nullptr) {
		struct file f = socket_file(fip->fi_writesock, FWRITE);
		revents |= soo_poll(&f, out, ap->a_p);
	}
	return revents;
}

int
fifo_kqfilter(void *v)
{
	auto *ap = static_cast<struct vop_kqfilter_args *>(v);
	struct fifoinfo *fip = ap->a_vp->v_fifoinfo;
	struct knote *kn = ap->a_kn;
	struct socket *so;
	struct socket_buffer *sb;
	switch (kn->kn_kevent.filter) {
	case EVFILT_READ:
		kn->kn_filtops = &fifo_read_filtops;
		so = fip->fi_readsock;
		sb = &so->so_rcv;
		break;
	case EVFILT_WRITE:
		kn->kn_filtops = &fifo_write_filtops;
		so = fip->fi_writesock;
		sb = &so->so_snd;
		break;
	default:
		return 1;
	}
	kn->kn_hook = so;
	klist_insert(&sb->sb_select.sel_klist, kn);
	sb->sb_flags |= SB_HASKNOTES;
	return 0;
}

int
fifo_inactive(void *v)
{
	auto *ap = static_cast<struct vop_inactive_args *>(v);
	VOP_UNLOCK(ap->a_vp, 0);
	return 0;
}

int
fifo_bmap(void *v)
{
	auto *ap = static_cast<struct vop_bmap_args *>(v);
	if (ap->a_vpp != nullptr)
		*ap->a_vpp = ap->a_vp;
	if (ap->a_bnp != nullptr)
		*ap->a_bnp = ap->a_bn;
	if (ap->a_runp != nullptr)
		*ap->a_runp = 0;
	return 0;
}

void
fifo_printinfo(struct vnode *vp)
{
	struct fifoinfo *fip = vp->v_fifoinfo;
	printf(", fifo with %ld readers and %ld writers", fip != nullptr ? fip->fi_readers : 0L,
	    fip != nullptr ? fip->fi_writers : 0L);
}

int
fifo_print(void *v)
{
	auto *ap = static_cast<struct vop_print_args *>(v);
	printf("tag VT_NON");
	fifo_printinfo(ap->a_vp);
	printf("\n");
	return 0;
}

int
fifo_pathconf(void *v)
{
	auto *ap = static_cast<struct vop_pathconf_args *>(v);
	switch (ap->a_name) {
	case 1:
		*ap->a_retval = 32767;
		return 0;
	case 6:
		*ap->a_retval = 512;
		return 0;
	case 7:
	case 10:
		*ap->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

namespace {

const struct vnodeop_entry fifo_vnodeop_entries[] = {
	{&vop_default_desc, vn_default_error},
	{&vop_lookup_desc, fifo_lookup},
	{&vop_create_desc, genfs_badop},
	{&vop_mknod_desc, genfs_badop},
	{&vop_open_desc, fifo_open},
	{&vop_close_desc, fifo_close},
	{&vop_access_desc, genfs_ebadf},
	{&vop_getattr_desc, genfs_ebadf},
	{&vop_setattr_desc, genfs_ebadf},
	{&vop_read_desc, fifo_read},
	{&vop_write_desc, fifo_write},
	{&vop_lease_desc, genfs_nullop},
	{&vop_ioctl_desc, fifo_ioctl},
	{&vop_poll_desc, fifo_poll},
	{&vop_kqfilter_desc, fifo_kqfilter},
	{&vop_revoke_desc, genfs_revoke},
	{&vop_mmap_desc, genfs_badop},
	{&vop_fsync_desc, genfs_nullop},
	{&vop_seek_desc, genfs_badop},
	{&vop_remove_desc, genfs_badop},
	{&vop_link_desc, genfs_badop},
	{&vop_rename_desc, genfs_badop},
	{&vop_mkdir_desc, genfs_badop},
	{&vop_rmdir_desc, genfs_badop},
	{&vop_symlink_desc, genfs_badop},
	{&vop_readdir_desc, genfs_badop},
	{&vop_readlink_desc, genfs_badop},
	{&vop_abortop_desc, genfs_badop},
	{&vop_inactive_desc, fifo_inactive},
	{&vop_reclaim_desc, genfs_nullop},
	{&vop_lock_desc, genfs_lock},
	{&vop_unlock_desc, genfs_unlock},
	{&vop_bmap_desc, fifo_bmap},
	{&vop_strategy_desc, genfs_badop},
	{&vop_print_desc, fifo_print},
	{&vop_islocked_desc, genfs_islocked},
	{&vop_pathconf_desc, fifo_pathconf},
	{&vop_advlock_desc, genfs_einval},
	{&vop_blkatoff_desc, genfs_badop},
	{&vop_valloc_desc, genfs_badop},
	{&vop_vfree_desc, genfs_badop},
	{&vop_truncate_desc, genfs_nullop},
	{&vop_update_desc, genfs_nullop},
	{&vop_bwrite_desc, genfs_nullop},
	{&vop_putpages_desc, genfs_null_putpages},
	{nullptr, nullptr},
};

} // namespace

extern const struct vnodeop_opv_desc fifo_vnodeop_opv_desc = {&fifo_vnodeop_p,
    fifo_vnodeop_entries};

KERNEL_END
