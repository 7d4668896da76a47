// Sockets as open files: the generic file operations translated into socket calls.
#include "kern/errno.h"
#include "kern/event.h"
#include "kern/fcntl.h"
#include "kern/file.h"
#include "kern/filio.h"
#include "kern/ttycom.h"
#include "kern/protosw.h"
#include "kern/select.h"
#include "kern/sigio.h"
#include "kern/socket.h"
#include "kern/stat.h"
#include "kern/systm.h"
#include "kern/uio.h"
#include "machine/intr.h"

KERNEL_BEGIN

static struct socket *
fp_socket(struct file *fp)
{
	return static_cast<struct socket *>(fp->f_data);
}

int
soo_read(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	struct socket *so = fp_socket(fp);
	return (*so->so_recvfn)(so, nullptr, uio, nullptr, nullptr, nullptr);
}

int
soo_write(struct file *fp, off_t *, struct uio *uio, struct ucred *, int)
{
	struct socket *so = fp_socket(fp);
	return (*so->so_sendfn)(so, nullptr, uio, nullptr, nullptr, 0, uio->uio_procp);
}

static int32_t
sb_send_space(const struct socket_buffer *sb)
{
	if (sb->sb_cc > sb->sb_himark || sb->sb_mbbytes > sb->sb_mbmax)
		return 0;
	return sb_space(sb);
}

int
soo_ioctl(struct file *fp, u_long cmd, void *data, struct proc *p)
{
	struct socket *so = fp_socket(fp);
	int v;
	switch (cmd) {
	case FIONBIO:
		memcpy(&v, data, sizeof(v));
		if (v)
			so->so_status |= SOS_NBIO;
		else
			so->so_status &= ~SOS_NBIO;
		return 0;
	case FIOASYNC:
		memcpy(&v, data, sizeof(v));
		if (v) {
			so->so_status |= SOS_ASYNC;
			so->so_rcv.sb_flags |= SB_SIGIO;
			so->so_snd.sb_flags |= SB_SIGIO;
		} else {
			so->so_status &= ~SOS_ASYNC;
			so->so_rcv.sb_flags &= ~SB_SIGIO;
			so->so_snd.sb_flags &= ~SB_SIGIO;
		}
		return 0;
	case FIONREAD:
		v = (int)so->so_rcv.sb_cc;
		break;
	case FIONWRITE:
		v = (int)so->so_snd.sb_cc;
		break;
	case FIONSPACE:
		v = sb_send_space(&so->so_snd);
		break;
	case FIOSETOWN: case SIOCSPGRP: case TIOCSPGRP: {
		pid_t owner = so->so_sigowner;
		int error = fsetown(p, &owner, cmd, data);
		so->so_sigowner = owner;
		return error;
	}
	case FIOGETOWN: case SIOCGPGRP: case TIOCGPGRP:
		return fgetown(p, so->so_sigowner, cmd, data);
	case SIOCATMARK:
		v = (so->so_status & SOS_RCVATMARK) ? 1 : 0;
		break;
	default:
		if (IOCGROUP(cmd) == 'i')
			return ifioctl(so, cmd, data, p);
		if (IOCGROUP(cmd) == 'r')
			return rtioctl(cmd, data, p);
		return (*so->so_protosw->pr_usrreq)(so, REQ_CONTROL,
		    reinterpret_cast<struct mbuf *>(cmd), static_cast<struct mbuf *>(data),
		    nullptr, p);
	}
	memcpy(data, &v, sizeof(v));
	return 0;
}

int
soo_fcntl(struct file *, u_int cmd, void *, struct proc *)
{
	return cmd == F_SETFL ? 0 : EOPNOTSUPP;
}

int
soo_poll(struct file *fp, int events, struct proc *p)
{
	struct socket *so = fp_socket(fp);
	int revents = 0;
	SplGuard s(splsoftnet());
	if (events & (POLLIN | POLLRDNORM))
		if ((int32_t)so->so_rcv.sb_cc >= so->so_rcv.sb_lomark ||
		    (so->so_status & SOS_CANTRCVMORE) || so->so_readyqlen != 0 || so->so_err)
			revents |= events & (POLLIN | POLLRDNORM);
	if (events & (POLLOUT | POLLWRNORM)) {
		int32_t space = sb_send_space(&so->so_snd);
		bool ready;
		if (space < so->so_snd.sb_lomark)
			ready = (so->so_status & SOS_CANTSENDMORE) || so->so_err;
		else
			ready = (so->so_status & SOS_CONNECTED) ||
			    (so->so_protosw->pr_flags & PRF_CONNREQUIRED) == 0 ||
			    (so->so_status & SOS_CANTSENDMORE) || so->so_err;
		if (ready)
			revents |= events & (POLLOUT | POLLWRNORM);
	}
	if (events & (POLLPRI | POLLRDBAND))
		if (so->so_oobmark || (so->so_status & SOS_RCVATMARK))
			revents |= events & (POLLPRI | POLLRDBAND);
	if (revents == 0) {
		if (events & (POLLIN | POLLPRI | POLLRDNORM | POLLRDBAND)) {
			selrecord(p, &so->so_rcv.sb_select);
			so->so_rcv.sb_flags |= SB_SELECTING;
		}
		if (events & (POLLOUT | POLLWRNORM)) {
			selrecord(p, &so->so_snd.sb_select);
			so->so_snd.sb_flags |= SB_SELECTING;
		}
	}
	return revents;
}

int
soo_stat(struct file *fp, struct stat *st, struct proc *p)
{
	struct socket *so = fp_socket(fp);
	memset(st, 0, sizeof(*st));
	st->st_mode = S_IFSOCK;
	return (*so->so_protosw->pr_usrreq)(so, REQ_SENSE, reinterpret_cast<struct mbuf *>(st),
	    nullptr, nullptr, p);
}

int
soo_close(struct file *fp, struct proc *)
{
	int error = 0;
	if (fp->f_data != nullptr)
		error = soclose(fp_socket(fp));
	fp->f_data = nullptr;
	return error;
}

const struct fileops socketops = {soo_read, soo_write, soo_ioctl, soo_fcntl, soo_poll,
    soo_stat, soo_close, soo_kqfilter};

KERNEL_END
