/*
 * The NFS RPC wire numbers shared by client and server: programs, versions, the internal
 * procedure numbering (version 3's, extended by the lease protocol), the NFS status words
 * and the bounds that keep a reply's claims inside what was asked for.
 */
#ifndef _NFS_NFSPROTO_H_
#define _NFS_NFSPROTO_H_

#include "kern/types.h"

KERNEL_BEGIN

#define NFS_PROG		100003
#define NQNFS_PROG		300105
#define NFS_VER2		2
#define NFS_VER3		3
#define NQNFS_VER3		3

#define RPC_CALL		0
#define RPC_REPLY		1
#define RPC_VER2		2
#define RPC_MSGACCEPTED		0
#define RPC_MSGDENIED		1
#define RPC_MISMATCH		0
#define RPC_AUTHERR		1
#define RPCAUTH_UNIX		1
/* Kinds of a Kerberos credential. */
#define RPCAKN_FULLNAME		0
#define RPCAKN_NICKNAME		1
#define RPCAUTH_KERB4		4
#define RPCAUTH_NULL		0

/* Procedures as the system numbers them. */
#define NFSPROC_NULL		0
#define NFSPROC_GETATTR		1
#define NFSPROC_SETATTR		2
#define NFSPROC_LOOKUP		3
#define NFSPROC_ACCESS		4
#define NFSPROC_READLINK	5
#define NFSPROC_READ		6
#define NFSPROC_WRITE		7
#define NFSPROC_CREATE		8
#define NFSPROC_MKDIR		9
#define NFSPROC_SYMLINK		10
#define NFSPROC_MKNOD		11
#define NFSPROC_REMOVE		12
#define NFSPROC_RMDIR		13
#define NFSPROC_RENAME		14
#define NFSPROC_LINK		15
#define NFSPROC_READDIR		16
#define NFSPROC_READDIRPLUS	17
#define NFSPROC_FSSTAT		18
#define NFSPROC_FSINFO		19
#define NFSPROC_PATHCONF	20
#define NFSPROC_COMMIT		21
#define NQNFSPROC_GETLEASE	22
#define NQNFSPROC_VACATED	23
#define NQNFSPROC_EVICTED	24
#define NFSPROC_NOOP		25
#define NFS_NPROCS		26

/* Version 2's obsolete root procedure carries what version 2 lacks. */
#define NFSV2PROC_ROOT		3
#define NFSV2PROC_WRITECACHE	7
#define NFSV2_NPROCS		18

/* Status words the client maps specially. */
#define NFSERR_STALE		70
#define NFSERR_BADCOOKIE	10003
#define NFSERR_NOTSUPP		10004
#define NFSERR_TRYLATER		10008
#define NFSERR_STALEWRITEVERF	30001	/* internal: the server's write verifier changed */

/* How stably a version 3 WRITE puts the data (RFC 1813 stable_how). */
#define NFSV3WRITE_UNSTABLE	0
#define NFSV3WRITE_DATASYNC	1
#define NFSV3WRITE_FILESYNC	2

/* Lease types a call may ask for in passing. */
#define ND_READ			1
#define ND_WRITE		2

#define NFSX_UNSIGNED		4
#define NFSX_V2FH		32
#define NFSX_V3FHMAX		64
#define NFSX_V2FATTR		68
#define NFSX_V3FATTR		84
#define NFSX_V3COOKIEVERF	8
#define NFSX_V3WRITEVERF	8
#define NFS_MAXNAMLEN		255
#define NFS_MAXGRPS		16
#define NFS_MAXPACKET		65940	/* the largest stream record a reply may claim */
#define NFS_MAXDGRAMDATA	32768
#define NFS_MAXDATA		65536
#define NFS_V2MAXDATA		8192
#define RPC_MAXDATA		400	/* credential or verifier bodies */

/* Bytes of a call header in front of the credential body, and the verifier words. */
#define NFSX_RPCHEAD_FIXED	32
#define NFSX_RPCHEAD_TAIL	8

/* File types on the wire (RFC 1813 ftype3; version 2 numbers the first six the same). */
#define NFNON	0
#define NFREG	1
#define NFDIR	2
#define NFBLK	3
#define NFCHR	4
#define NFLNK	5
#define NFSOCK	6
#define NFFIFO	7

/* How a version 3 SETATTR sets a time (RFC 1813 time_how). */
#define NFSV3SATTRTIME_DONTCHANGE	0
#define NFSV3SATTRTIME_TOSERVER		1
#define NFSV3SATTRTIME_TOCLIENT		2

KERNEL_END

#endif
