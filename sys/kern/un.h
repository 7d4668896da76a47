/*
 * The local family: its socket address, the control block of a local socket and the
 * sizes and options of its two protocols.
 */
#ifndef _KERN_UN_H_
#define _KERN_UN_H_

#include "kern/types.h"

KERNEL_BEGIN

struct file;
struct mbuf;
struct proc;
struct socket;
struct vnode;

struct sockaddr_un {
	uint8_t		sun_len;
	uint8_t		sun_family;	/* AF_LOCAL */
	char		sun_path[104];	/* NUL-terminated */
};
static_assert(sizeof(struct sockaddr_un) == 106, "the local address is 106 bytes");

struct local_pcb {
	struct socket	*unp_socket;
	struct vnode	*unp_vnode;	/* the bound socket file, referenced */
	uint32_t	unp_ino;	/* reported by stat; 0 = not yet assigned */
	struct local_pcb *unp_conn;	/* the peer */
	struct local_pcb *unp_refs;	/* first datagram sender connected to this one */
	struct local_pcb *unp_nextref;	/* next sender to the same peer */
	struct sockaddr_un *unp_addr;	/* bound address with a NUL after the path */
	uint32_t	unp_addrlen;	/* its allocated length */
	uint32_t	unp_cc;		/* receive count last seen */
	uint32_t	unp_mbcnt;	/* receive storage last seen */
	int32_t		unp_ctime_sec;	/* attach time */
	int32_t		unp_ctime_nsec;
	uint32_t	unp_flags;
};
#ifndef VORLIX_HOST
static_assert(sizeof(struct local_pcb) == 52, "local_pcb is 52 bytes");
#endif

#define LPCB_SENDCREDS	0x1	/* deliver the sender's credentials */
#define LPCB_WAITACCEPT	0x2	/* a stream connect completes only when accepted */

/* Options at level 0. */
#define LOCAL_OPT_CREDS		1
#define LOCAL_OPT_WAITACCEPT	2

/* Slots of a rights message in flight hold open-file pointers. */
constexpr int UNP_RIGHT_SLOT = (int)sizeof(struct file *);

extern const struct sockaddr_un sun_noname;
extern u_long unpst_sendspace, unpst_recvspace, unpdg_sendspace, unpdg_recvspace;
extern int unp_rights, unp_gcing, unp_defer;
extern uint32_t unp_ino;
extern struct domain unixdomain;

int uipc_usrreq(struct socket *so, int req, struct mbuf *m, struct mbuf *nam,
    struct mbuf *control, struct proc *p);
int uipc_ctloutput(int op, struct socket *so, int level, int optname, struct mbuf **mp);
int unp_externalize(struct mbuf *rights, struct proc *p);
void unp_dispose(struct mbuf *m);
int unp_internalize(struct mbuf *control, struct proc *p);
void unp_gc(void);

/*
 * Socket files, through the file-system layer: bind makes a socket file for path, of
 * mode 0777 & ~the creator's umask, and records so in it (*vpp keeps a reference;
 * EADDRINUSE when the name exists, a suspended write waited out); connect finds the
 * socket recorded in the file at path (ENOTSOCK for another type, write access checked;
 * *vpp referenced, released by unp_vnode_put; *sop null once the socket is gone).
 */
int unp_vnode_bind(const char *path, struct proc *p, struct socket *so, struct vnode **vpp);
int unp_vnode_connect(const char *path, struct proc *p, struct socket **sop,
    struct vnode **vpp);
/* The socket recorded in a file connect found (null once it has closed). */
struct socket *unp_vnode_socket(struct vnode *vp);
void unp_vnode_put(struct vnode *vp);
void unp_vnode_unbind(struct vnode *vp);
/* A passed file that is a directory lies under root. */
bool unp_vnode_isunder(struct file *fp, struct vnode *root, struct proc *p);

KERNEL_END

#endif
