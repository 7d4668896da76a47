/*
 * The diskless boot: the record the root mount is built in, the interface set-up and the
 * BOOTP/DHCP exchange (nfs_boot.cc), and the NFS root mount over it (nfs_mountroot.cc).
 */
#ifndef _NFS_NFSDISKLESS_H_
#define _NFS_NFSDISKLESS_H_

#include "kern/types.h"
#include "netinet/in.h"
#include "nfs/nfs.h"

KERNEL_BEGIN

struct ifnet;
struct mbuf;
struct proc;
struct socket;

#define NFS_DL_HOSTLEN	90	/* "server:path" with its terminating zero */
#define NFS_DL_FHMAX	64

/*
 * What the root mount needs: its arguments, the server, the host text and the handle.
 * The arguments' address fields are user addresses and stay 0 here: mountnfs is handed
 * the server address, the handle and the host text themselves.
 */
struct nfs_dlmount {
	struct nfs_args	ndm_args;
	struct sockaddr_in ndm_saddr;
	char		ndm_host[NFS_DL_HOSTLEN];
	uint8_t		ndm_fh[NFS_DL_FHMAX];
};

/* The diskless boot record, owned by nfs_mountroot (M_NFSMNT, zero-filled). */
struct nfs_diskless_info {
	struct ifnet	*nd_ifp;
	struct in_addr	nd_myip;
	struct in_addr	nd_mask;
	struct in_addr	nd_gwip;
	struct nfs_dlmount nd_root;
};

/* BOOTP/DHCP packets: requests are this long; replies up to one Ethernet frame's UDP. */
#define BOOTP_REQSIZE	548
#define BOOTP_REPLYMIN	300
#define BOOTP_REPLYMAX	1472

/* The configured method; 0 leaves nfs_boot_init without one. */
extern int nfs_boot_rfc951;
/* The transaction-id counter of the exchanges. */
extern uint32_t nfs_bootpc_xid;

/* The send hook may update the packet before each transmission (seconds waited so far). */
typedef int nfs_boot_sndproc_t(struct mbuf *pkt, void *context, int waited);
/*
 * The receive check: 0 accepts. from is the sender's address (an MT_SONAME mbuf, or
 * null), so a caller can refuse replies from anyone but the host it asked.
 */
typedef int nfs_boot_rcvproc_t(struct mbuf *reply, struct mbuf *from, void *context);

int nfs_boot_init(struct nfs_diskless_info *nd, struct proc *p);
void nfs_boot_cleanup(struct nfs_diskless_info *nd, struct proc *p);
int nfs_boot_ifupdown(struct ifnet *ifp, struct proc *p, int up);
int nfs_boot_setaddress(struct ifnet *ifp, struct proc *p, uint32_t addr, uint32_t netmask,
    uint32_t braddr);
int nfs_boot_deladdress(struct ifnet *ifp, struct proc *p, uint32_t addr);
int nfs_boot_setrecvtimo(struct socket *so);
int nfs_boot_enbroadcast(struct socket *so);
int nfs_boot_sobind_ipport(struct socket *so, uint16_t port, struct proc *p);
int nfs_boot_sendrecv(struct socket *so, struct mbuf *nam, nfs_boot_sndproc_t *sndproc,
    struct mbuf *snd, nfs_boot_rcvproc_t *rcvproc, struct mbuf **replympp,
    struct mbuf **from_p, void *context, struct proc *p);
void nfs_boot_flushrt(struct ifnet *ifp);
int nfs_bootdhcp(struct nfs_diskless_info *nd, struct proc *p);

/* The exchange's context and the reply check and extraction (the fuzz target's entries). */
struct nfs_bootpc_ctx {
	uint32_t	xid;		/* as stored in the packet */
	const uint8_t	*haddr;
	int		halen;
	uint8_t		*replybuf;	/* BOOTP_REPLYMAX bytes */
	int		replylen;
	int		expected_dhcpmsgtype;
	int		dhcp_ok;	/* a DHCP message type was seen */
	struct in_addr	dhcp_serverip;
};
int nfs_bootpc_check(struct mbuf *m, struct mbuf *from, void *context);
void nfs_bootpc_extract(const uint8_t *reply, int len, struct nfs_diskless_info *nd);

/* The root file system named by the record's root-mount part (nfs_mountroot: nfs_var.h). */
int nfs_mountroot_fs(struct nfs_dlmount *ndmntp, const char *mntname,
    struct nfs_diskless_info *nd);

KERNEL_END

#endif
