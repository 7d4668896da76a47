/*
 * Socket addresses and families. The socket layer adds its records here; the protocol
 * switch needs only the address head and the family numbers.
 */
#ifndef _KERN_SOCKET_H_
#define _KERN_SOCKET_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/select.h"

KERNEL_BEGIN

struct mbuf;
struct pool;
struct proc;
struct protosw;
struct uio;

/* The families the domain table knows by number. */
#define AF_UNSPEC	0
#define AF_LOCAL	1
#define AF_INET		2
#define AF_ROUTE	17
#define AF_LINK		18	/* link-level address */
#define AF_INET6	24
#define AF_ARP		28
#define AF_KEY		29
#define AF_FULLHDR	30	/* output: the address carries a whole link header */
#define AF_MAX		31

#define SOCK_STREAM	1
#define SOCK_DGRAM	2
#define SOCK_RAW	3

/* The common head of every socket address. */
struct sockaddr {
	uint8_t		sa_len;		/* bytes, this head included */
	uint8_t		sa_family;
	char		sa_data[14];
};


#define SOCK_SEQPACKET	5

/* Socket-level options (level SOL_SOCKET). */
#define SOL_SOCKET	0xffff
#define SO_DEBUG	0x0001
#define SO_ACCEPTCONN	0x0002
#define SO_REUSEADDR	0x0004
#define SO_KEEPALIVE	0x0008
#define SO_DONTROUTE	0x0010
#define SO_BROADCAST	0x0020
#define SO_LOOPBACKCOPY	0x0040
#define SO_LINGER	0x0080
#define SO_OOBINLINE	0x0100
#define SO_SHAREPORT	0x0200
#define SO_RCVSTAMP	0x0400
#define SO_SNDBUF	0x1001
#define SO_RCVBUF	0x1002
#define SO_SNDLOWAT	0x1003
#define SO_RCVLOWAT	0x1004
#define SO_SNDTIMEO	0x1005
#define SO_RCVTIMEO	0x1006
#define SO_ERROR	0x1007
#define SO_TYPE		0x1008
#define SO_DROPCOUNT	0x1009

/* Message flags of send and receive. */
#define MSG_OOB		0x0001
#define MSG_PEEK	0x0002
#define MSG_DONTROUTE	0x0004
#define MSG_EOR		0x0008
#define MSG_TRUNC	0x0010
#define MSG_CTRUNC	0x0020
#define MSG_WAITALL	0x0040
#define MSG_NOWAIT	0x0080	/* never sleep for the buffer lock or for data */

/*
 * The message header of sendmsg and recvmsg (user addresses as 32-bit words) and the
 * control-message head; a message's data starts at 16 and messages align to 8.
 */
struct msghdr {
	uint32_t	msg_name;
	uint32_t	msg_namelen;
	uint32_t	msg_iov;
	int32_t		msg_iovlen;
	uint32_t	msg_control;
	uint32_t	msg_controllen;
	int32_t		msg_flags;
};
static_assert(sizeof(struct msghdr) == 28, "the message header is 28 bytes");

struct cmsghdr {
	uint32_t	cmsg_len;	/* head and data, without trailing padding */
	int32_t		cmsg_level;
	int32_t		cmsg_type;
};
static_assert(sizeof(struct cmsghdr) == 12, "the control-message head is 12 bytes");

#define SCM_RIGHTS	1
#define SCM_TIMESTAMP	2	/* the time of arrival, a timeval */
#define SCM_SENDERCREDS	4

static constexpr int CMSG_ALIGN(int n) { return (n + 7) & ~7; }
static constexpr int CMSG_ALIGN_HDR = 16;	/* the head rounded up as data starts */

/*
 * Checks of outside input: a rights message exactly filling len bytes (its descriptor
 * count through np), and a name of len >= 2 bytes given its length byte and old-style
 * family.
 */
int cmsg_rights_check(const void *data, int len, int *np);
void sockaddr_fixup(void *name, size_t len);

/* so_status */
#define NOFDREF			0x0001
#define SOS_CONNECTED		0x0002
#define SOS_CONNECTING		0x0004
#define SOS_DISCONNECTING	0x0008
#define SOS_CANTSENDMORE	0x0010
#define SOS_CANTRCVMORE		0x0020
#define SOS_RCVATMARK		0x0040
#define SOS_NBIO		0x0080
#define SOS_ASYNC		0x0100
#define SOS_CONFIRMING		0x0200
#define SOS_MORETOCOME		0x0400
#define SOS_DISCONNECTED	0x0800

/* sb_flags */
#define SB_LOCK		0x0001
#define SB_WANTLOCK	0x0002
#define SB_SLEEPING	0x0004
#define SB_SELECTING	0x0008
#define SB_SIGIO	0x0010
#define SB_HASUPCALL	0x0020
#define SB_UNINTR	0x0040
#define SB_HASKNOTES	0x0100
#define SB_NOTIFYMASK	(SB_SLEEPING | SB_SELECTING | SB_SIGIO | SB_HASUPCALL | SB_HASKNOTES)

/* What sbcompress merges into a previous mbuf: a quarter of a cluster at most. */
#define SB_COMPRESS_MAX	512
/* Storage charged per mbuf held, whatever its data. */
#define SB_MBUF_CHARGE	256

/*
 * One direction of a socket: a queue of records (first mbufs linked by m_nextpkt) and
 * the counters that bound it. Changed at splsoftnet; SB_LOCK serialises whole sends or
 * receives between threads across their sleeps.
 */
struct socket_buffer {
	struct select_info sb_select;
	uint32_t	sb_cc;		/* data bytes held */
	uint32_t	sb_himark;	/* size in data bytes */
	uint32_t	sb_mbbytes;	/* storage charged */
	uint32_t	sb_mbmax;	/* storage allowed */
	int32_t		sb_lomark;
	struct mbuf	*sb_mb;		/* first mbuf of the first record */
	struct mbuf	*sb_mbtail;	/* last mbuf of the last record */
	struct mbuf	*sb_lastrecord;	/* first mbuf of the last record */
	int32_t		sb_flags;
	int32_t		sb_waittime;	/* ticks, 0 = no timeout */
	uint32_t	sb_drops;	/* datagrams dropped for want of space */
};

struct socket {
	int16_t		so_socktype;
	uint16_t	so_opts;
	int16_t		so_lingersecs;
	uint16_t	so_status;
	void		*so_ctlblock;	/* null once the protocol has detached */
	const struct protosw *so_protosw;
	struct socket	*so_listener;	/* whose queue holds this one */
	TailQHead<socket> *so_whichq;
	TailQHead<socket> so_partialq;	/* incomplete connections */
	TailQHead<socket> so_readyq;	/* completed, waiting for accept */
	TailQEntry<socket> so_qlink;
	int16_t		so_partialqlen;
	int16_t		so_readyqlen;
	int16_t		so_queuemax;
	uint16_t	so_waitchan;	/* its address: connect, accept and linger waits */
	uint16_t	so_err;		/* pending error, reported once */
	int32_t		so_sigowner;	/* pid, or -pgid */
	uint32_t	so_oobmark;
	struct socket_buffer so_snd;
	struct socket_buffer so_rcv;
	void		(*so_upcallfn)(struct socket *, void *, int);
	void		*so_upcallarg;
	int		(*so_sendfn)(struct socket *, struct mbuf *, struct uio *,
			    struct mbuf *, struct mbuf *, int, struct proc *);
	int		(*so_recvfn)(struct socket *, struct mbuf **, struct uio *,
			    struct mbuf **, struct mbuf **, int *);
	uint32_t	so_owneruid;	/* 0x7fffffff: made without a process */
};

#ifndef VORLIX_HOST
static_assert(sizeof(struct socket_buffer) == 56, "socket_buffer is 56 bytes");
static_assert(__builtin_offsetof(struct socket, so_err) == 56, "socket layout");
static_assert(__builtin_offsetof(struct socket, so_snd) == 68, "socket layout");
static_assert(__builtin_offsetof(struct socket, so_rcv) == 124, "socket layout");
static_assert(sizeof(struct socket) == 200, "socket is 200 bytes");
#endif

#define SO_OWNER_NONE	0x7fffffffu

extern u_long sb_max;
extern u_long sb_max_reserve;
extern int somaxconn;
extern struct pool socket_pool;	/* "sockpl" */

/* Free space: either limit may already be passed, so the answer can be negative. */
static inline int32_t
sb_space(const struct socket_buffer *sb)
{
	int32_t a = (int32_t)sb->sb_himark - (int32_t)sb->sb_cc;
	int32_t b = (int32_t)sb->sb_mbmax - (int32_t)sb->sb_mbbytes;
	return a < b ? a : b;
}

/* Gives an mbuf without storage malloc'ed storage of its type; false when none. */
bool so_m_extmalloc(struct mbuf *m, size_t size, int how);
void sb_charge(struct socket_buffer *sb, struct mbuf *m);
void sb_uncharge(struct socket_buffer *sb, struct mbuf *m);

int sbwait(struct socket_buffer *sb);
int sb_lock(struct socket_buffer *sb);
int sb_take(struct socket_buffer *sb, bool maywait);
void sb_unlock(struct socket_buffer *sb);
void sowakeup(struct socket *so, struct socket_buffer *sb, int code);
void so_wake_readers(struct socket *so);
void so_wake_writers(struct socket *so);

int sb_max_set(u_long n);
int soreserve(struct socket *so, u_long sndcc, u_long rcvcc);
int sbreserve(struct socket_buffer *sb, u_long cc, struct socket *so);
void sbrelease(struct socket_buffer *sb, struct socket *so);

void sbappend(struct socket_buffer *sb, struct mbuf *m);
void sbappendstream(struct socket_buffer *sb, struct mbuf *m);
void sbappendrecord(struct socket_buffer *sb, struct mbuf *m0);
void sbinsertoob(struct socket_buffer *sb, struct mbuf *m0);
int sbappendaddr(struct socket_buffer *sb, const struct sockaddr *asa, struct mbuf *m0,
    struct mbuf *control);
int sbappendaddrchain(struct socket_buffer *sb, const struct sockaddr *asa,
    struct mbuf *m0, int priority);
int sbappendcontrol(struct socket_buffer *sb, struct mbuf *m0, struct mbuf *control);
void sbcompress(struct socket_buffer *sb, struct mbuf *m, struct mbuf *n);
struct mbuf *sbcreatecontrol(const void *p, int size, int type, int level);
void sbflush(struct socket_buffer *sb);
void sbdrop(struct socket_buffer *sb, int len);
void sbdroprecord(struct socket_buffer *sb);

void soqinsque(struct socket *head, struct socket *so, int q);
int soqremque(struct socket *so, int q);
struct socket *sonewconn1(struct socket *head, int connstatus);
void soisconnecting(struct socket *so);
void soisconnected(struct socket *so);
void soisdisconnecting(struct socket *so);
void soisdisconnected(struct socket *so);
void socantsendmore(struct socket *so);
void socantrcvmore(struct socket *so);

/* The socket life cycle (uipc_socket.cc). */
struct file;
struct knote;
void soinit(void);
/* kern.sbmax and the net.local listing (uipc_sysctl.cc). */
void socket_sysctl_setup(void);
int socreate(int dom, struct socket **aso, int type, int proto, struct proc *p);
int sobind(struct socket *so, struct mbuf *nam, struct proc *p);
int solisten(struct socket *so, int backlog);
void sofree(struct socket *so);
int soclose(struct socket *so);
int soabort(struct socket *so);
int soaccept(struct socket *so, struct mbuf *nam);
int soconnect(struct socket *so, struct mbuf *nam, struct proc *p);
int soconnect2(struct socket *so1, struct socket *so2);
int sodisconnect(struct socket *so);
int soshutdown(struct socket *so, int how);
void sorflush(struct socket *so);
int sosetopt(struct socket *so, int level, int optname, struct mbuf *m);
int sogetopt(struct socket *so, int level, int optname, struct mbuf **mp);
void sohasoutofband(struct socket *so);
int soo_kqfilter(struct file *fp, struct knote *kn);
/*
 * Page-loan sends: kernel space for the loaned pages is accounted against somaxkva
 * (kern.somaxkva, never below SOMAXKVA_MIN); loaned-page mbufs freed by the protocol wait
 * on so_pendfree (linked through m_next) until so_pendfree_run releases them.
 */
#define SOMAXKVA_MIN	16777216u
struct vm_page;
extern int use_sosend_loan;
extern vsize_t somaxkva;
extern vsize_t socurkva;
extern int sokvawaiters;
extern struct mbuf *so_pendfree;
vaddr_t sokvaalloc(vsize_t len, struct socket *so);
void sokvafree(vaddr_t va, vsize_t len);
void sodoloanfree(struct vm_page **pgs, caddr_t buf, size_t size);
void soloanfree(struct mbuf *m, caddr_t buf, size_t size, void *arg);
int so_pendfree_run(void);
/* The loan step of sosend: bytes lent from the current iovec (0: copy instead). */
struct uio;
long sosend_pageloan(struct socket *so, struct uio *uio, struct mbuf *m, long space);
/* kern.somaxkva's setter: EINVAL below SOMAXKVA_MIN. */
int somaxkva_set(u_long v);

/* Sockets as open files (sys_socket.cc). */
struct fileops;
struct stat;
struct ucred;
extern const struct fileops socketops;
int soo_read(struct file *fp, off_t *off, struct uio *uio, struct ucred *cred, int flags);
int soo_write(struct file *fp, off_t *off, struct uio *uio, struct ucred *cred, int flags);
int soo_ioctl(struct file *fp, u_long cmd, void *data, struct proc *p);
int soo_fcntl(struct file *fp, u_int cmd, void *data, struct proc *p);
int soo_poll(struct file *fp, int events, struct proc *p);
int soo_stat(struct file *fp, struct stat *st, struct proc *p);
int soo_close(struct file *fp, struct proc *p);

/* The network layers' entries the socket layer calls. */
void raw_init(void);
void raw_input(struct mbuf *, ...);
void *raw_ctlinput(int, struct sockaddr *, void *);
int raw_usrreq(struct socket *, int, struct mbuf *, struct mbuf *, struct mbuf *,
    struct proc *);
int ifioctl(struct socket *so, u_long cmd, void *data, struct proc *p);
int rtioctl(u_long cmd, void *data, struct proc *p);
int sosend(struct socket *so, struct mbuf *addr, struct uio *uio, struct mbuf *top,
    struct mbuf *control, int flags, struct proc *p);
int soreceive(struct socket *so, struct mbuf **paddr, struct uio *uio, struct mbuf **mp0,
    struct mbuf **controlp, int *flagsp);

KERNEL_END

#endif
