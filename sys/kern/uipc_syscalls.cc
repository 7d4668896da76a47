// The socket system calls: descriptors made into sockets and back, addresses, options,
// message headers and iovecs copied between user space and the socket layer.
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/generic_io.h"
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "kern/protosw.h"
#include "kern/sched.h"
#include "kern/signal.h"
#include "kern/socket.h"
#include "kern/socketcall.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/intr.h"

// Turns system call arguments into calls on the socket layer and copies the results back to user
// space. A call that names a descriptor goes through getsock, which takes a use on the file that
// is given back with file_unuse on the way out. Sends and receives meet in sendit and recvit,
// which work on an IovSet filled by the entry point and on a uio made by build_uio. Names and
// control data travel in mbufs filled by sockargs. A new file has FILE_LARVAL cleared only after
// its socket has been attached.
KERNEL_BEGIN

namespace {

// With KTRFAC_ACTIVE set the answer is false even if I/O tracing was asked for; build_uio then
// saves no iovecs, and sendit and recvit make no ktrgenio call.
bool
traces_genio(const struct proc *p)
{
	return (p->p_traceflag & KTRFAC_GENIO) != 0 && (p->p_traceflag & KTRFAC_ACTIVE) == 0;
}

// FILE_LARVAL is left as it is: callers clear it themselves later, and also give back the use that
// came with falloc.
void
socket_file(struct file *fp, struct socket *so, uint32_t flags)
{
	fp->f_flags = flags;
	fp->f_type = FT_SOCKET;
	fp->f_ops = &socketops;
	fp->f_data = so;
}

/* An interrupted, timed-out or restarted transfer that moved bytes is a success. */
bool
partial_success(int error, const struct uio *uio, uint32_t len)
{
	// A change in uio_resid means bytes moved. With len 100 and 40 left, EINTR becomes a transfer
	// of 60 bytes; with 100 left it stays an error. Other errors, EPIPE among them, are reported
	// even after a partial transfer.
	return uio->uio_resid != len && (error == EINTR || error == ERESTART ||
	    error == EWOULDBLOCK);
}

/* The caller's iovecs in the kernel: the frame's array, or one from "iov". */
struct IovSet {
	struct iovec small[UIO_SMALLIOV];
	// Points at small until load needs more room; the destructor compares the two to know whether
	// there is a heap array to free. A copy of the object would still point into the first one's
	// storage, so it is handed on by pointer.
	struct iovec *iov = small;
	int cnt = 0;

	~IovSet()
	{
		if (iov != small)
			free(iov, M_IOV);
	}
	// Meant to be called once per object, since a second large load would replace iov without
	// freeing the first array. If copyin fails halfway, the array stays with the object and the
	// destructor frees it.
	int load(uaddr32_t uiov, int n)
	{
		// The unsigned cast folds two tests into one: a count of -1 becomes 4294967295 and fails
		// the same limit as one that is too large.
		if ((u_int)n > (u_int)IOV_MAX)
			return EMSGSIZE;
		if (n > UIO_SMALLIOV)
			iov = static_cast<struct iovec *>(malloc((unsigned long)n * sizeof(*iov),
			    M_IOV, M_WAITOK));
		cnt = n;
		for (int i = 0; i < n; i++) {
			struct user_iovec u;
			// The user's array has a stride of 8 bytes, so entry 3 is read at uiov + 24. It is
			// converted field by field because the kernel's iovec holds a real pointer.
			int error = copyin(uaddr_ptr(uiov + (uaddr32_t)i * 8), &u, sizeof(u));
			if (error != 0)
				return error;
			iov[i].iov_base = uaddr_ptr(u.iov_base);
			iov[i].iov_len = u.iov_len;
		}
		return 0;
	}
};

/* The uio over the iovecs, the lengths checked; a saved copy for the tracer. */
int
build_uio(struct proc *p, struct iovec *iov, int cnt, enum uio_rw rw, struct uio *uio,
    struct iovec **ktriov)
{
	*uio = {iov, cnt, 0, 0, UIO_USERSPACE, rw, p};
	for (int i = 0; i < cnt; i++) {
		if ((int32_t)iov[i].iov_len < 0)
			return EINVAL;
		uio->uio_resid += iov[i].iov_len;
		// Each length fits in 31 bits, so one addition can at worst set the sign bit. Two entries
		// of 0x7fffffff give 0xfffffffe, which is negative as int32_t, and the overflow is caught
		// before a third entry could wrap the total to a small number.
		if ((int32_t)uio->uio_resid < 0)
			return EINVAL;
	}
	*ktriov = nullptr;
	if (traces_genio(p)) {
		*ktriov = static_cast<struct iovec *>(malloc((unsigned long)cnt * sizeof(*iov),
		    M_TEMP, M_WAITOK));
		// A transfer advances the iovecs it is given, as sosend_pageloan does with iov_base and
		// iov_len, so the tracer needs the addresses as they stood before.
		memcpy(*ktriov, iov, (size_t)cnt * sizeof(*iov));
	}
	return 0;
}

} // namespace

// On success the file carries a use that keeps it while the caller sleeps, to be paired with one
// file_unuse. On failure no use is held and *fpp is not written, so callers return at once.
int
getsock(struct filedesc *fdp, int fd, struct file **fpp)
{
	struct file *fp = fd_getfile(fdp, fd);
	if (fp == nullptr)
		return EBADF;
	if (fp->f_type != FT_SOCKET)
		return ENOTSOCK;
	file_use(fp);
	*fpp = fp;
	return 0;
}

// On success the caller owns *mp. On failure *mp is left untouched, so a pointer that was null
// before can still go to m_freem.
int
sockargs(struct mbuf **mp, const void *buf, size_t buflen, int type)
{
	if (buflen > (type == MT_SONAME ? 255u : 4096u))
		return EINVAL;
	/* A name too short for its own header could be read past its end. */
	if (type == MT_SONAME && buflen < 2)
		return EINVAL;
	struct mbuf *m = m_get(M_WAIT, type);
	// Data beyond the MLEN bytes inside the mbuf needs outside storage, which must be in place
	// before copyin writes through m_data.
	if (buflen > MLEN)
		(void)so_m_extmalloc(m, buflen, M_WAIT);
	m->m_len = (int32_t)buflen;
	int error = copyin(buf, m->m_data, buflen);
	if (error != 0) {
		(void)m_free(m);
		return error;
	}
	if (type == MT_SONAME)
		sockaddr_fixup(m->m_data, buflen);
	*mp = m;
	return 0;
}

int
sys_socket(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_socket_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int fd;
	int error = falloc(p, &fp, &fd);
	if (error != 0)
		return error;
	fp->f_flags = FF_READ | FF_WRITE;
	fp->f_type = FT_SOCKET;
	fp->f_ops = &socketops;
	struct socket *so;
	error = socreate(uap->domain, &so, uap->type, uap->protocol, p);
	if (error != 0) {
		// The descriptor was reserved before the socket was made, so the failure undoes it in
		// turn: drop the use, empty the table slot, free the file.
		file_unuse(fp, p);
		fdremove(p->p_fd, fd);
		ffree(fp);
		return error;
	}
	fp->f_data = so;
	fp->f_state &= ~FILE_LARVAL;
	file_unuse(fp, p);
	*retval = fd;
	return 0;
}

int
sys_bind(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_bind_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->s, &fp);
	if (error != 0)
		return error;
	struct mbuf *nam;
	error = sockargs(&nam, uaddr_ptr(uap->name), uap->namelen, MT_SONAME);
	// nam has a value only when sockargs succeeded, so its release stays inside this branch.
	// sobind does not take it over.
	if (error == 0) {
		error = sobind(static_cast<struct socket *>(fp->f_data), nam, p);
		m_freem(nam);
	}
	file_unuse(fp, p);
	return error;
}

int
sys_listen(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_listen_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->s, &fp);
	if (error != 0)
		return error;
	error = solisten(static_cast<struct socket *>(fp->f_data), uap->backlog);
	file_unuse(fp, p);
	return error;
}

int
sys_shutdown(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_shutdown_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->s, &fp);
	if (error != 0)
		return error;
	error = soshutdown(static_cast<struct socket *>(fp->f_data), uap->how);
	file_unuse(fp, p);
	return error;
}

namespace {

/*
 * The body of accept on the listening file fp, which the caller keeps in use throughout:
 * its socket must outlive the sleeps here, so a close meanwhile waits for the end.
 */
int
accept_on(struct proc *p, struct file *fp, const struct sys_accept_args *uap,
    uint32_t namelen, register_t *retval)
{
	// Held over the whole accept, so that no wakeup from interrupt level can fall between the test
	// of so_readyqlen and the sleep on so_waitchan.
	SplGuard s(splsoftnet());
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	uint32_t lflags = fp->f_flags;
	int error;
	if ((so->so_protosw->pr_flags & PRF_LISTEN) == 0)
		return EOPNOTSUPP;
	if ((so->so_opts & SO_ACCEPTCONN) == 0)
		return EINVAL;
	struct file *nfp;
	struct socket *so2;
	int fd;
	for (;;) {
		if ((so->so_status & SOS_NBIO) && so->so_readyqlen == 0)
			return EWOULDBLOCK;
		while (so->so_readyqlen == 0 && so->so_err == 0) {
			// The error is passed through so_err so that the test after the loop reports and
			// clears it like one set by the protocol.
			if (so->so_status & SOS_CANTRCVMORE) {
				so->so_err = ECONNABORTED;
				break;
			}
			error = ltsleep(&so->so_waitchan, PSOCK | PCATCH, "netcon", 0, nullptr);
			if (error != 0)
				return error;
		}
		// A pending error wins over a waiting connection and is cleared as it is reported, so it
		// fails one accept and not the next.
		if (so->so_err) {
			error = so->so_err;
			so->so_err = 0;
			return error;
		}
		// The descriptor is reserved while the connection is still queued, so a failing falloc
		// leaves the connection for a later accept.
		if ((error = falloc(p, &nfp, &fd)) != 0)
			return error;
		// The falloc may have slept and another accepter taken the connection: wait again.
		if ((so2 = tailq_first(&so->so_readyq)) != nullptr)
			break;
		file_unuse(nfp, p);
		ffree(nfp);
		fdremove(p->p_fd, fd);
	}
	*retval = fd;
	if (so->so_rcv.sb_flags & SB_HASKNOTES)
		knote(so->so_rcv.sb_select.sel_klist, 0);
	// so2 was just seen on the ready queue, so failing to remove it means the queues are damaged.
	// From here the connection belongs to this call and has to end up in nfp, on the error path
	// too.
	if (soqremque(so2, 1) == 0)
		panic("accept");
	socket_file(nfp, so2, lflags & (FF_READ | FF_WRITE | FF_NONBLOCK | FF_ASYNC));
	file_unuse(nfp, p);
	struct mbuf *nam = m_get(M_WAIT, MT_SONAME);
	nam->m_len = 0;
	error = soaccept(so2, nam);
	if (error == 0 && uap->name != 0) {
		// The caller gets the shorter of its buffer and the real address, and the length written
		// back is the number of bytes copied: room for 16 and an address of 30 give 16.
		if (namelen > (uint32_t)nam->m_len)
			namelen = (uint32_t)nam->m_len;
		error = copyout(nam->m_data, uaddr_ptr(uap->name), namelen);
		if (error == 0)
			error = copyout(&namelen, uaddr_ptr(uap->anamelen), sizeof(namelen));
	}
	if (error != 0) {
		/* No descriptor is left to the accepted socket: its file's close ends it. */
		fdremove(p->p_fd, fd);
		// closef uses up a use on the file, and the one from falloc has already been given back,
		// so a fresh one is taken first.
		file_use(nfp);
		nfp->f_state &= ~FILE_LARVAL;
		(void)closef(nfp, p);
	} else
		nfp->f_state &= ~FILE_LARVAL;
	m_freem(nam);
	return error;
}

} // namespace

int
sys_accept(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_accept_args *>(v);
	struct proc *p = l->l_proc;
	uint32_t namelen = 0;
	int error;
	// The length is read before a connection is taken off the queue, so a bad length pointer costs
	// the caller no connection.
	if (uap->name != 0 &&
	    (error = copyin(uaddr_ptr(uap->anamelen), &namelen, sizeof(namelen))) != 0)
		return error;
	struct file *fp;
	if ((error = getsock(p->p_fd, uap->s, &fp)) != 0)
		return error;
	error = accept_on(p, fp, uap, namelen, retval);
	file_unuse(fp, p);
	return error;
}

int
sys_connect(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_connect_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->s, &fp);
	if (error != 0)
		return error;
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	struct mbuf *nam = nullptr;
	bool interrupted = false;
	// An interrupted connect leaves SOS_CONNECTING set; a second call finds it here and gets
	// EALREADY instead of starting over.
	if (so->so_status & SOS_CONNECTING) {
		error = EALREADY;
		goto out;
	}
	if ((error = sockargs(&nam, uaddr_ptr(uap->name), uap->namelen, MT_SONAME)) != 0)
		goto out;
	if ((error = soconnect(so, nam, p)) != 0) {
		so->so_status &= ~SOS_CONNECTING;
		goto out;
	}
	if ((so->so_status & SOS_NBIO) && (so->so_status & SOS_CONNECTING)) {
		error = EINPROGRESS;
		goto out;
	}
	{
		SplGuard s(splsoftnet());
		while ((so->so_status & SOS_CONNECTING) && so->so_err == 0) {
			error = ltsleep(&so->so_waitchan, PSOCK | PCATCH, "netcon", 0, nullptr);
			if (error == EINTR || error == ERESTART)
				interrupted = true;
			if (error != 0)
				break;
		}
		if (error == 0) {
			error = so->so_err;
			so->so_err = 0;
		}
		// A signal ends the wait but not the attempt, so the flag stays for the protocol to
		// finish. In the other cases the attempt is over, and clearing the flag lets a later
		// connect through.
		if (!interrupted)
			so->so_status &= ~SOS_CONNECTING;
	}
out:
	m_freem(nam);
	file_unuse(fp, p);
	// A restarted call would run into the SOS_CONNECTING test above and return EALREADY, so the
	// caller is told EINTR instead.
	return error == ERESTART ? EINTR : error;
}

int
sys_socketpair(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_socketpair_args *>(v);
	struct proc *p = l->l_proc;
	struct socket *so1, *so2;
	int error = socreate(uap->domain, &so1, uap->type, uap->protocol, p);
	if (error != 0)
		return error;
	if ((error = socreate(uap->domain, &so2, uap->type, uap->protocol, p)) != 0) {
		(void)soclose(so1);
		return error;
	}
	struct file *fp1 = nullptr, *fp2 = nullptr;
	int sv[2];
	if ((error = falloc(p, &fp1, &sv[0])) != 0)
		goto fail;
	socket_file(fp1, so1, FF_READ | FF_WRITE);
	if ((error = falloc(p, &fp2, &sv[1])) != 0)
		goto fail;
	socket_file(fp2, so2, FF_READ | FF_WRITE);
	if ((error = soconnect2(so1, so2)) != 0)
		goto fail;
	// For local sockets soconnect2 links a stream both ways at once but a datagram socket only
	// towards its peer, so a datagram pair needs a second call in the other direction.
	if (uap->type == SOCK_DGRAM && (error = soconnect2(so2, so1)) != 0)
		goto fail;
	error = copyout(sv, uaddr_ptr(uap->rsv), sizeof(sv));
	fp1->f_state &= ~FILE_LARVAL;
	fp2->f_state &= ~FILE_LARVAL;
	file_unuse(fp1, p);
	file_unuse(fp2, p);
	if (error != 0) {
		/* Descriptors the caller cannot learn of would only leak. */
		(void)fdrelease(p, sv[1]);
		(void)fdrelease(p, sv[0]);
	}
	return error;
fail:
	// The null tests show how far the set-up got. The sockets are closed separately below, so
	// f_data is cleared first and ffree gets a file with no socket attached.
	if (fp2 != nullptr) {
		file_unuse(fp2, p);
		fdremove(p->p_fd, sv[1]);
		fp2->f_data = nullptr;
		ffree(fp2);
	}
	if (fp1 != nullptr) {
		file_unuse(fp1, p);
		fdremove(p->p_fd, sv[0]);
		fp1->f_data = nullptr;
		ffree(fp1);
	}
	(void)soclose(so2);
	(void)soclose(so1);
	return error;
}

static int
sendit(struct proc *p, int s, struct msghdr *mp, int flags, register_t *retsize, IovSet *iovs)
{
	struct file *fp;
	int error = getsock(p->p_fd, s, &fp);
	if (error != 0)
		return error;
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	struct mbuf *to = nullptr, *control = nullptr;
	struct iovec *ktriov = nullptr;
	struct uio auio;
	uint32_t len;
	if ((error = build_uio(p, iovs->iov, iovs->cnt, UIO_WRITE, &auio, &ktriov)) != 0)
		goto bad;
	if (mp->msg_name != 0 &&
	    (error = sockargs(&to, uaddr_ptr(mp->msg_name), mp->msg_namelen, MT_SONAME)) != 0)
		goto bad;
	if (mp->msg_control != 0) {
		// A control buffer must at least hold its header, which is read first to learn the
		// message's type and length.
		if (mp->msg_controllen < sizeof(struct cmsghdr)) {
			error = EINVAL;
			goto bad;
		}
		if ((error = sockargs(&control, uaddr_ptr(mp->msg_control), mp->msg_controllen,
		    MT_CONTROL)) != 0)
			goto bad;
	}
	len = auio.uio_resid;
	// The send function takes over control here, and no jump to bad happens once control is set,
	// so the exit path frees the name but not the control data.
	error = (*so->so_sendfn)(so, to, &auio, nullptr, control, flags, p);
	if (error != 0 && partial_success(error, &auio, len))
		error = 0;
	if (error == EPIPE)
		psignal(p, SIGPIPE);
	if (error == 0) {
		*retsize = (register_t)(len - auio.uio_resid);
		if (ktriov != nullptr)
			ktrgenio(p, s, UIO_WRITE, ktriov, (int)*retsize, 0);
	}
bad:
	if (ktriov != nullptr)
		free(ktriov, M_TEMP);
	m_freem(to);
	file_unuse(fp, p);
	return error;
}

int
sys_sendto(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_sendto_args *>(v);
	// A plain send is dressed up as a message with no control data. msg_iov stays 0 because the
	// single iovec is already in iovs.
	struct msghdr msg = {uap->to, uap->tolen, 0, 1, 0, 0, 0};
	IovSet iovs;
	iovs.cnt = 1;
	iovs.iov[0].iov_base = uaddr_ptr(uap->buf);
	iovs.iov[0].iov_len = uap->len;
	return sendit(l->l_proc, uap->s, &msg, uap->flags, retval, &iovs);
}

int
sys_sendmsg(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_sendmsg_args *>(v);
	struct msghdr msg;
	int error = copyin(uaddr_ptr(uap->msg), &msg, sizeof(msg));
	if (error != 0)
		return error;
	IovSet iovs;
	if ((error = iovs.load(msg.msg_iov, msg.msg_iovlen)) != 0)
		return error;
	msg.msg_flags = 0;
	return sendit(l->l_proc, uap->s, &msg, uap->flags, retval, &iovs);
}

// Closes the descriptors that do not fit whole into the first room bytes of a rights message. Take
// three descriptors, cmsg_len CMSG_ALIGN_HDR + 12, and room for CMSG_ALIGN_HDR + 6: from is 6 / 4
// = 1, so the second and third are closed, the second because just half of its number would be
// copied. They are already in the table of p, where the process could not learn of them.
void
recvit_release_rights(struct mbuf *m, int room, struct proc *p)
{
	struct cmsghdr cm;
	memcpy(&cm, m->m_data, sizeof(cm));
	int n = cm.cmsg_len < (uint32_t)CMSG_ALIGN_HDR ? 0 :
	    (int)(cm.cmsg_len - CMSG_ALIGN_HDR) / 4;
	int from = room < CMSG_ALIGN_HDR ? 0 : (room - CMSG_ALIGN_HDR) / 4;
	for (int i = from; i < n; i++) {
		int32_t fd;
		memcpy(&fd, m->m_data + CMSG_ALIGN_HDR + i * 4, sizeof(fd));
		(void)fdrelease(p, fd);
	}
}

static bool
is_rights(struct mbuf *m)
{
	struct cmsghdr cm;
	if (m->m_len < (int)sizeof(cm))
		return false;
	memcpy(&cm, m->m_data, sizeof(cm));
	return cm.cmsg_type == SCM_RIGHTS;
}

// On success mp holds the lengths and flags really used, which sys_recvmsg writes back as a whole.
// sys_recvfrom has its name length written through namelenp instead, which is 0 for recvmsg.
static int
recvit(struct proc *p, int s, struct msghdr *mp, uaddr32_t namelenp, register_t *retsize,
    IovSet *iovs)
{
	struct file *fp;
	int error = getsock(p->p_fd, s, &fp);
	if (error != 0)
		return error;
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	struct mbuf *from = nullptr, *control = nullptr;
	struct iovec *ktriov = nullptr;
	struct uio auio;
	uint32_t len;
	if ((error = build_uio(p, iovs->iov, iovs->cnt, UIO_READ, &auio, &ktriov)) != 0)
		goto out;
	len = auio.uio_resid;
	error = (*so->so_recvfn)(so, &from, &auio, nullptr,
	    mp->msg_control != 0 ? &control : nullptr, &mp->msg_flags);
	if (error != 0 && partial_success(error, &auio, len))
		error = 0;
	if (error == 0 && ktriov != nullptr)
		ktrgenio(p, s, UIO_READ, ktriov, (int)(len - auio.uio_resid), 0);
	if (error != 0)
		goto out;
	*retsize = (register_t)(len - auio.uio_resid);
	if (mp->msg_name != 0) {
		uint32_t nl = mp->msg_namelen;
		if ((int32_t)nl <= 0 || from == nullptr)
			nl = 0;
		else {
			if (nl > (uint32_t)from->m_len)
				nl = (uint32_t)from->m_len;
			if ((error = copyout(from->m_data, uaddr_ptr(mp->msg_name), nl)) != 0)
				goto out;
		}
		mp->msg_namelen = nl;
		if (namelenp != 0 &&
		    (error = copyout(&nl, uaddr_ptr(namelenp), sizeof(nl))) != 0)
			goto out;
	}
	if (mp->msg_control != 0) {
		// used includes the padding between messages. With room 40 and two messages of 24 bytes,
		// the first leaves 16, so the second is cut to 16 and MSG_CTRUNC is set.
		uint32_t room = mp->msg_controllen, used = 0;
		struct mbuf *m = control;
		while (m != nullptr && room > used) {
			uint32_t left = room - used;
			uint32_t n = (uint32_t)m->m_len;
			if (n > left) {
				mp->msg_flags |= MSG_CTRUNC;
				if (is_rights(m))
					recvit_release_rights(m, (int)left, p);
				n = left;
			}
			error = copyout(m->m_data, uaddr_ptr(mp->msg_control + used), n);
			used += n;
			m = m->m_next;
			// n == left means the buffer is full. m has already moved on, so the loop below
			// releases only the messages after this one.
			if (error != 0 || n == left)
				break;
			if (m != nullptr)
				used = (uint32_t)CMSG_ALIGN((int)used);
		}
		/* Descriptors of messages that never reached the caller are closed. */
		for (; m != nullptr; m = m->m_next)
			if (is_rights(m))
				recvit_release_rights(m, 0, p);
		// Aligning used can step past the end of the buffer, and the caller must not be told of
		// more bytes than it gave room for.
		mp->msg_controllen = used > room ? room : used;
	}
out:
	if (ktriov != nullptr)
		free(ktriov, M_TEMP);
	m_freem(from);
	m_freem(control);
	file_unuse(fp, p);
	return error;
}

int
sys_recvfrom(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_recvfrom_args *>(v);
	// Without a length pointer msg_namelen stays 0, and recvit then copies no address bytes even
	// if from is set.
	struct msghdr msg = {uap->from, 0, 0, 1, 0, 0, uap->flags};
	if (uap->fromlenaddr != 0) {
		int error = copyin(uaddr_ptr(uap->fromlenaddr), &msg.msg_namelen,
		    sizeof(msg.msg_namelen));
		if (error != 0)
			return error;
	}
	IovSet iovs;
	iovs.cnt = 1;
	iovs.iov[0].iov_base = uaddr_ptr(uap->buf);
	iovs.iov[0].iov_len = uap->len;
	return recvit(l->l_proc, uap->s, &msg, uap->fromlenaddr, retval, &iovs);
}

int
sys_recvmsg(struct lwp *l, const void *v, register_t *retval)
{
	const auto *uap = static_cast<const struct sys_recvmsg_args *>(v);
	struct msghdr msg;
	int error = copyin(uaddr_ptr(uap->msg), &msg, sizeof(msg));
	if (error != 0)
		return error;
	IovSet iovs;
	if ((error = iovs.load(msg.msg_iov, msg.msg_iovlen)) != 0)
		return error;
	// The request flags come from the call's own argument, replacing what the user left in the
	// header; recvit then turns them into the result flags.
	msg.msg_flags = uap->flags;
	error = recvit(l->l_proc, uap->s, &msg, 0, retval, &iovs);
	if (error == 0)
		error = copyout(&msg, uaddr_ptr(uap->msg), sizeof(msg));
	return error;
}

int
sys_setsockopt(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_setsockopt_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->s, &fp);
	if (error != 0)
		return error;
	struct mbuf *m = nullptr;
	if (uap->valsize > MCLBYTES) {
		error = EINVAL;
		goto out;
	}
	if (uap->val != 0) {
		m = m_get(M_WAIT, MT_SOOPTS);
		if (uap->valsize > MLEN) {
			m_clget(m, M_WAIT);
			/* No cluster at the pool's limit: the value would not fit the mbuf. */
			if ((m->m_flags & MB_EXTERNAL) == 0) {
				(void)m_free(m);
				error = ENOBUFS;
				goto out;
			}
		}
		if ((error = copyin(uaddr_ptr(uap->val), m->m_data, uap->valsize)) != 0) {
			(void)m_free(m);
			goto out;
		}
		m->m_len = (int32_t)uap->valsize;
	}
	// The mbuf is not freed after this call: uipc_ctloutput, for one, frees it on each of its
	// paths for setting.
	error = sosetopt(static_cast<struct socket *>(fp->f_data), uap->level, uap->name, m);
out:
	file_unuse(fp, p);
	return error;
}

int
sys_getsockopt(struct lwp *l, const void *v, register_t *)
{
	const auto *uap = static_cast<const struct sys_getsockopt_args *>(v);
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->s, &fp);
	if (error != 0)
		return error;
	uint32_t valsize = 0;
	struct mbuf *m = nullptr;
	if (uap->val != 0 &&
	    (error = copyin(uaddr_ptr(uap->avalsize), &valsize, sizeof(valsize))) != 0)
		goto out;
	error = sogetopt(static_cast<struct socket *>(fp->f_data), uap->level, uap->name, &m);
	if (error == 0 && uap->val != 0 && valsize != 0 && m != nullptr) {
		// The value may span several mbufs, each freed once copied. copied ends as the smaller of
		// the caller's room and the value's length; mbufs left over when the room runs out are
		// freed after the loop.
		uint32_t copied = 0;
		while (m != nullptr && copied < valsize && error == 0) {
			uint32_t n = valsize - copied < (uint32_t)m->m_len ? valsize - copied :
			    (uint32_t)m->m_len;
			error = copyout(m->m_data, uaddr_ptr(uap->val + copied), n);
			copied += n;
			m = m_free(m);
		}
		if (error == 0)
			error = copyout(&copied, uaddr_ptr(uap->avalsize), sizeof(copied));
	}
	m_freem(m);
out:
	file_unuse(fp, p);
	return error;
}

static int
getname(struct lwp *l, const struct sys_getsockname_args *uap, int req)
{
	struct proc *p = l->l_proc;
	struct file *fp;
	int error = getsock(p->p_fd, uap->fdes, &fp);
	if (error != 0)
		return error;
	struct socket *so = static_cast<struct socket *>(fp->f_data);
	uint32_t len;
	struct mbuf *m = nullptr;
	if ((error = copyin(uaddr_ptr(uap->alen), &len, sizeof(len))) != 0)
		goto out;
	if (req == REQ_PEERADDR && (so->so_status & (SOS_CONNECTED | SOS_CONFIRMING)) == 0) {
		error = ENOTCONN;
		goto out;
	}
	m = m_getclr(M_WAIT, MT_SONAME);
	{
		// Only the protocol request runs at splsoftnet; the copyouts, which may fault and sleep,
		// come after the guard's block has ended.
		SplGuard s(splsoftnet());
		error = (*so->so_protosw->pr_usrreq)(so, req, nullptr, m, nullptr, p);
	}
	if (error == 0) {
		if (len > (uint32_t)m->m_len)
			len = (uint32_t)m->m_len;
		error = copyout(m->m_data, uaddr_ptr(uap->asa), len);
		if (error == 0)
			error = copyout(&len, uaddr_ptr(uap->alen), sizeof(len));
	}
	m_freem(m);
out:
	file_unuse(fp, p);
	return error;
}

int
sys_getsockname(struct lwp *l, const void *v, register_t *)
{
	return getname(l, static_cast<const struct sys_getsockname_args *>(v), REQ_SOCKADDR);
}

int
sys_getpeername(struct lwp *l, const void *v, register_t *)
{
	return getname(l, static_cast<const struct sys_getsockname_args *>(v), REQ_PEERADDR);
}

KERNEL_END
