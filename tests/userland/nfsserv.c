/*
 * The board as an NFS server, for the board cases (run as the super-user):
 *   nfsserv DIR [root] [anyport]
 * exports the file system holding DIR (mount(2) update of its mount point, the default
 * export), then serves from processes that outlive this one:
 *   - a portmapper, version 2, on UDP and TCP port 111 (NULL, SET, UNSET, GETPORT, DUMP;
 *     SET and UNSET only from 127.0.0.1), knowing MOUNT and NFS below;
 *   - a MOUNT daemon, versions 1 to 3, on UDP and TCP port 635 (NULL, MNT, UMNT, EXPORT):
 *     MNT gives getfh(2)'s handle of DIR or a directory below it, and refuses a path with
 *     a ".." or a symbolic link in it, or outside DIR;
 *   - NFS on port 2049: the UDP socket and every accepted TCP connection handed to the
 *     kernel (nfssvc 0x8), served by four daemons (nfssvc 0x4).
 * The client's super-user becomes user and group 32767 unless "root" keeps its identity;
 * clients must call from a reserved port unless "anyport". With "kerb" the export takes
 * Kerberos calls only, and the four daemons are not started: a daemon handed a ticket
 * must answer it itself, so the daemons are the authenticator's ("kerbauth server" after
 * this program).
 *   nfsserv wait PATH
 * waits until PATH exists (another board writes it over NFS), at most 30 minutes;
 *   nfsserv mark PATH
 * makes PATH, an empty file (the other board's last step).
 */
#include "netlib.h"

#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x0004

int bind(int, const void *, unsigned int);
int listen(int, int);
int accept(int, void *, unsigned int *);
int setsockopt(int, int, int, const void *, unsigned int);
int mount(const char *, const char *, int, void *);
int statvfs1(const char *, void *, int);
int getfh(const char *, void *);
int nfssvc(int, void *);

#define MNT_NOWAIT 2
#define MNT_EXPORTED 0x00000100
#define MNT_UPDATE 0x00010000
#define MNT_DELEXPORT 0x00020000
#define MNT_EXNORESPORT 0x08000000
#define MNT_EXKERB 0x00000800

#define NFSSVC_NFSD 0x004
#define NFSSVC_ADDSOCK 0x008
#define DAEMONS 4

#define PMAP_PROG 100000
#define NFS_PROG 100003
#define MOUNT_PROG 100005
#define PMAP_PORT 111
#define MOUNT_PORT 635
#define NFS_PORT 2049
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17

#define NOBODY 32767
#define MNTPATHLEN 1024
#define FHSIZE 28
#define V2FHSIZE 32
#define MNT3ERR_SERVERFAULT 10006
#define SIOCAIFADDR 0x8040691aUL
#define EEXIST 17

/* The file-system statistics; the mount point and the identifier are what is read. */
struct u_statvfs {
	unsigned int head[4];
	unsigned long long counts[12];
	unsigned int fsidx[2];
	unsigned int fsid, namemax, owner, spare[4];
	char fstypename[32];
	char mntonname[1024];
	char mntfromname[1024];
};
_Static_assert(sizeof(struct u_statvfs) == 2232, "statvfs is 2232 bytes");

/* ffs's mount record: no device (an update), then the export's half. */
struct ufs_args {
	const char *fspec;
	int ex_flags;
	unsigned int ex_root;
	struct {
		unsigned short unused, pad0;
		unsigned int uid, gid;
		short ngroups;
		unsigned short pad1;
		unsigned int groups[16];
	} ex_anon;
	const void *ex_addr;
	int ex_addrlen;
	const void *ex_mask;
	int ex_masklen;
	const char *ex_indexfile;
};
_Static_assert(sizeof(struct ufs_args) == 112, "ufs_args is 112 bytes");

/* nfssvc's records: a socket to take, and a daemon's (only the kernel writes it). */
struct nfsd_args {
	int sock;
	const void *name;
	int namelen;
};
_Static_assert(sizeof(struct nfsd_args) == 12, "nfsd_args is 12 bytes");
struct nfsd_srvargs {
	unsigned char bytes[124];
};

static char export_dir[MNTPATHLEN + 1];
static unsigned int export_fsid[2];

/* ---- XDR ---- */

static void
put32(u8 *p, u32 v)
{
	p[0] = (u8)(v >> 24);
	p[1] = (u8)(v >> 16);
	p[2] = (u8)(v >> 8);
	p[3] = (u8)v;
}

static u32
get32(const u8 *p)
{
	return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3];
}

/* A reader over one call: a failed take leaves it bad and yields zeros. */
struct xin {
	const u8 *p;
	int len, at, bad;
};

static u32
take32(struct xin *x)
{
	if (x->bad || x->len - x->at < 4) {
		x->bad = 1;
		return 0;
	}
	u32 v = get32(x->p + x->at);
	x->at += 4;
	return v;
}

/* Skips an opaque of at most max bytes (padded to 4). */
static void
skip_opaque(struct xin *x, u32 max)
{
	u32 n = take32(x);
	if (x->bad || n > max || (u32)(x->len - x->at) < ((n + 3) & ~3u)) {
		x->bad = 1;
		return;
	}
	x->at += (int)((n + 3) & ~3u);
}

/* A string of at most max bytes into buf (NUL-terminated); bad on NUL inside. */
static void
take_string(struct xin *x, char *buf, u32 max)
{
	u32 n = take32(x);
	if (x->bad || n > max || (u32)(x->len - x->at) < ((n + 3) & ~3u)) {
		x->bad = 1;
		return;
	}
	memcpy(buf, x->p + x->at, n);
	buf[n] = 0;
	if (strlen(buf) != n)
		x->bad = 1;
	x->at += (int)((n + 3) & ~3u);
}

struct xout {
	u8 *p;
	int at, cap;
};

static void
emit32(struct xout *o, u32 v)
{
	if (o->cap - o->at >= 4) {
		put32(o->p + o->at, v);
		o->at += 4;
	}
}

static void
emit_opaque(struct xout *o, const void *data, u32 n)
{
	u32 padded = (n + 3) & ~3u;
	if ((u32)(o->cap - o->at) < padded)
		return;
	memcpy(o->p + o->at, data, n);
	memset(o->p + o->at + n, 0, padded - n);
	o->at += (int)padded;
}

static void
emit_string(struct xout *o, const char *s)
{
	u32 n = (u32)strlen(s);
	emit32(o, n);
	emit_opaque(o, s, n);
}

/* ---- The portmapper's table ---- */

struct mapping {
	u32 prog, vers, prot, port;
};
#define MAPPINGS 32
static struct mapping maps[MAPPINGS];
static int nmaps;

static void
map_set(u32 prog, u32 vers, u32 prot, u32 port)
{
	if (nmaps < MAPPINGS)
		maps[nmaps++] = (struct mapping){prog, vers, prot, port};
}

static int
map_find(u32 prog, u32 vers, u32 prot)
{
	for (int i = 0; i < nmaps; i++)
		if (maps[i].prog == prog && maps[i].vers == vers && maps[i].prot == prot)
			return i;
	return -1;
}

static void
map_defaults(void)
{
	for (u32 prot = IPPROTO_TCP; prot <= IPPROTO_UDP; prot += IPPROTO_UDP - IPPROTO_TCP) {
		map_set(PMAP_PROG, 2, prot, PMAP_PORT);
		for (u32 v = 1; v <= 3; v++)
			map_set(MOUNT_PROG, v, prot, MOUNT_PORT);
		map_set(NFS_PROG, 2, prot, NFS_PORT);
		map_set(NFS_PROG, 3, prot, NFS_PORT);
	}
}

/* ---- Calls ---- */

/* The call header's fields a program needs. */
struct call {
	u32 xid, prog, vers, proc;
	int local;		/* from 127.0.0.1 */
};

/* The accepted reply's head: xid, reply, accepted, an empty verifier, the status. */
static void
reply_head(struct xout *o, u32 xid, u32 stat)
{
	emit32(o, xid);
	emit32(o, 1);
	emit32(o, 0);
	emit32(o, 0);
	emit32(o, 0);
	emit32(o, stat);
}

#define SUCCESS 0
#define PROG_UNAVAIL 1
#define PROG_MISMATCH 2
#define PROC_UNAVAIL 3
#define GARBAGE_ARGS 4

/* Is path under the export, with no ".." and no symbolic link on the way? */
static int
mount_path_ok(char *path)
{
	if (path[0] != '/')
		return 0;
	int n = (int)strlen(path);
	while (n > 1 && path[n - 1] == '/')
		path[--n] = 0;
	for (const char *c = path; *c != 0;) {
		while (*c == '/')
			c++;
		const char *e = c;
		while (*e != 0 && *e != '/')
			e++;
		if (e - c == 2 && c[0] == '.' && c[1] == '.')
			return 0;
		c = e;
	}
	int el = (int)strlen(export_dir);
	if (!(strcmp(export_dir, "/") == 0 ||
	    (strncmp(path, export_dir, (size_t)el) == 0 && (path[el] == 0 || path[el] == '/'))))
		return 0;
	/* Every prefix of the path, itself included, must be a real directory. */
	static char prefix[MNTPATHLEN + 1];
	for (int i = 1; i <= n; i++) {
		if (i < n && path[i] != '/')
			continue;
		memcpy(prefix, path, (size_t)i);
		prefix[i] = 0;
		struct stat st;
		if (lstat(prefix, &st) != 0 || !S_ISDIR(st.st_mode))
			return 0;
	}
	return 1;
}

static void
mountd(const struct call *c, struct xin *x, struct xout *o)
{
	static char path[MNTPATHLEN + 1];
	if (c->vers < 1 || c->vers > 3) {
		reply_head(o, c->xid, PROG_MISMATCH);
		emit32(o, 1);
		emit32(o, 3);
		return;
	}
	switch (c->proc) {
	case 0:
		reply_head(o, c->xid, SUCCESS);
		return;
	case 1:		/* MNT */
	case 3: {	/* UMNT */
		take_string(x, path, MNTPATHLEN);
		if (x->bad) {
			reply_head(o, c->xid, GARBAGE_ARGS);
			return;
		}
		reply_head(o, c->xid, SUCCESS);
		if (c->proc == 3)
			return;
		u8 fh[V2FHSIZE];
		memset(fh, 0, sizeof(fh));
		int err = 0;
		static struct u_statvfs sv;
		if (!mount_path_ok(path))
			err = EACCES;
		else if (getfh(path, fh) != 0)
			err = errno;
		else if (statvfs1(path, &sv, MNT_NOWAIT) != 0 || sv.fsidx[0] != export_fsid[0] ||
		    sv.fsidx[1] != export_fsid[1])
			err = EACCES;	/* another file system mounted below the export */
		if (err != 0 && c->vers == 3 && err != ENOENT && err != EACCES && err != ENOTDIR &&
		    err != EINVAL && err != ENAMETOOLONG)
			err = MNT3ERR_SERVERFAULT;
		printf("nfsserv: mount v%u %s: %d\n", c->vers, path, err);
		emit32(o, (u32)err);
		if (err != 0)
			return;
		if (c->vers == 3) {
			emit32(o, FHSIZE);
			emit_opaque(o, fh, FHSIZE);
			emit32(o, 1);	/* the flavours: AUTH_UNIX */
			emit32(o, 1);
		} else {
			emit_opaque(o, fh, V2FHSIZE);
		}
		return;
	}
	case 5:		/* EXPORT: the one directory, to every host */
		reply_head(o, c->xid, SUCCESS);
		emit32(o, 1);
		emit_string(o, export_dir);
		emit32(o, 0);
		emit32(o, 0);
		return;
	default:
		reply_head(o, c->xid, PROC_UNAVAIL);
	}
}

static void
portmap(const struct call *c, struct xin *x, struct xout *o)
{
	if (c->vers != 2) {
		reply_head(o, c->xid, PROG_MISMATCH);
		emit32(o, 2);
		emit32(o, 2);
		return;
	}
	if (c->proc == 0) {
		reply_head(o, c->xid, SUCCESS);
		return;
	}
	if (c->proc == 4) {	/* DUMP */
		reply_head(o, c->xid, SUCCESS);
		for (int i = 0; i < nmaps; i++) {
			emit32(o, 1);
			emit32(o, maps[i].prog);
			emit32(o, maps[i].vers);
			emit32(o, maps[i].prot);
			emit32(o, maps[i].port);
		}
		emit32(o, 0);
		return;
	}
	if (c->proc < 1 || c->proc > 3) {
		reply_head(o, c->xid, PROC_UNAVAIL);
		return;
	}
	struct mapping m;
	m.prog = take32(x);
	m.vers = take32(x);
	m.prot = take32(x);
	m.port = take32(x);
	if (x->bad) {
		reply_head(o, c->xid, GARBAGE_ARGS);
		return;
	}
	reply_head(o, c->xid, SUCCESS);
	int at = map_find(m.prog, m.vers, m.prot);
	if (c->proc == 3) {		/* GETPORT */
		emit32(o, at >= 0 ? maps[at].port : 0);
		return;
	}
	/* Only this host's own programs may change the table. */
	int ok = 0;
	if (c->local && c->proc == 1 && at < 0 && m.port <= 65535 && nmaps < MAPPINGS) {
		map_set(m.prog, m.vers, m.prot, m.port);
		ok = 1;
	} else if (c->local && c->proc == 2) {
		/* UNSET drops the version of the program whatever its protocol. */
		for (int i = 0; i < nmaps;) {
			if (maps[i].prog == m.prog && maps[i].vers == m.vers) {
				maps[i] = maps[--nmaps];
				ok = 1;
			} else {
				i++;
			}
		}
	}
	emit32(o, (u32)ok);
}

/*
 * One call of len bytes: the reply's length in out (0: none). A malformed call gets no
 * reply; a call that is not RPC version 2 is denied.
 */
static int
answer(const u8 *in, int len, int local, u8 *out, int cap, int which)
{
	struct xin x = {in, len, 0, 0};
	struct xout o = {out, 0, cap};
	struct call c;
	c.xid = take32(&x);
	u32 type = take32(&x);
	u32 rpcvers = take32(&x);
	c.prog = take32(&x);
	c.vers = take32(&x);
	c.proc = take32(&x);
	c.local = local;
	take32(&x);		/* the credential */
	skip_opaque(&x, 400);
	take32(&x);		/* the verifier */
	skip_opaque(&x, 400);
	if (x.bad || type != 0)
		return 0;
	if (rpcvers != 2) {
		emit32(&o, c.xid);
		emit32(&o, 1);
		emit32(&o, 1);	/* denied */
		emit32(&o, 0);	/* RPC_MISMATCH */
		emit32(&o, 2);
		emit32(&o, 2);
		return o.at;
	}
	if (which == PMAP_PORT && c.prog == PMAP_PROG)
		portmap(&c, &x, &o);
	else if (which == MOUNT_PORT && c.prog == MOUNT_PROG)
		mountd(&c, &x, &o);
	else
		reply_head(&o, c.xid, PROG_UNAVAIL);
	return o.at;
}

/* ---- Sockets ---- */

static struct sockaddr_in4
any_port(int port)
{
	struct sockaddr_in4 sa;
	memset(&sa, 0, sizeof(sa));
	sa.len = sizeof(sa);
	sa.family = AF_INET;
	sa.port = (unsigned short)(((port & 0xff) << 8) | ((port >> 8) & 0xff));
	return sa;
}

static int
bound(int type, int port)
{
	int s = socket(AF_INET, type, 0);
	if (s < 0) {
		printf("nfsserv: socket: errno %d\n", errno);
		return -1;
	}
	const int on = 1;
	(void)setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	struct sockaddr_in4 sa = any_port(port);
	if (bind(s, &sa, sizeof(sa)) != 0 || (type == SOCK_STREAM && listen(s, 8) != 0)) {
		printf("nfsserv: bind of port %d: errno %d\n", port, errno);
		(void)close(s);
		return -1;
	}
	return s;
}

static int
is_local(const struct sockaddr_in4 *sa)
{
	return sa->family == AF_INET && sa->addr[0] == 127 && sa->addr[1] == 0 &&
	    sa->addr[2] == 0 && sa->addr[3] == 1;
}

/* A stream connection of the portmapper or the MOUNT daemon: one record at a time. */
#define CONNS 8
#define RECORD_MAX 4096
struct conn {
	int fd, which, local;
	int have;		/* bytes of the record so far */
	int need;		/* bytes left of the fragment being read, or -1 before a mark */
	int last;		/* the fragment being read ends the record */
	u8 mark[4];
	int markhave;
	u8 buf[RECORD_MAX];
};
static struct conn conns[CONNS];
static u8 rbuf[RECORD_MAX], wbuf[RECORD_MAX + 4];

static void
conn_close(struct conn *k)
{
	(void)close(k->fd);
	k->fd = -1;
}

static void
conn_accept(int ls, int which)
{
	struct sockaddr_in4 peer;
	unsigned int plen = sizeof(peer);
	int fd = accept(ls, &peer, &plen);
	if (fd < 0)
		return;
	for (int i = 0; i < CONNS; i++) {
		if (conns[i].fd < 0) {
			struct conn *k = &conns[i];
			k->fd = fd;
			k->which = which;
			k->local = is_local(&peer);
			k->have = 0;
			k->need = -1;
			k->markhave = 0;
			return;
		}
	}
	(void)close(fd);	/* all busy: the client tries again */
}

static void
write_all(int fd, const u8 *p, int n)
{
	while (n > 0) {
		int w = (int)write(fd, p, (size_t)n);
		if (w <= 0)
			return;
		p += w;
		n -= w;
	}
}

/* Reads what the connection has; answers each whole record. */
static void
conn_read(struct conn *k)
{
	int n = (int)read(k->fd, rbuf, sizeof(rbuf));
	if (n <= 0) {
		conn_close(k);
		return;
	}
	for (int i = 0; i < n;) {
		if (k->need < 0) {
			k->mark[k->markhave++] = rbuf[i++];
			if (k->markhave < 4)
				continue;
			u32 mark = get32(k->mark);
			k->markhave = 0;
			k->last = (mark & 0x80000000u) != 0;
			k->need = (int)(mark & 0x7fffffffu);
			/* A record above the limit closes the connection. */
			if (k->need > RECORD_MAX - k->have) {
				conn_close(k);
				return;
			}
		}
		int take = n - i < k->need ? n - i : k->need;
		memcpy(k->buf + k->have, rbuf + i, (size_t)take);
		k->have += take;
		k->need -= take;
		i += take;
		if (k->need == 0) {
			k->need = -1;
			if (k->last) {
				int r = answer(k->buf, k->have, k->local, wbuf + 4, RECORD_MAX, k->which);
				k->have = 0;
				if (r > 0) {
					put32(wbuf, 0x80000000u | (u32)r);
					write_all(k->fd, wbuf, r + 4);
				}
			}
		}
	}
}

static void
datagram(int s, int which)
{
	struct sockaddr_in4 from;
	unsigned int flen = sizeof(from);
	int n = (int)recvfrom(s, rbuf, sizeof(rbuf), 0, &from, &flen);
	if (n <= 0)
		return;
	int r = answer(rbuf, n, is_local(&from), wbuf, RECORD_MAX, which);
	if (r > 0)
		(void)sendto(s, wbuf, (size_t)r, 0, &from, flen);
}

/* Hands an accepted NFS connection to the kernel with its peer's address. */
static void
nfs_accept(int ls)
{
	struct sockaddr_in4 peer;
	unsigned int plen = sizeof(peer);
	int fd = accept(ls, &peer, &plen);
	if (fd < 0)
		return;
	struct nfsd_args a = {fd, &peer, (int)plen};
	if (nfssvc(NFSSVC_ADDSOCK, &a) != 0)
		printf("nfsserv: nfssvc add of a connection: errno %d\n", errno);
	(void)close(fd);
}

/* The portmapper, the MOUNT daemon and the NFS listener: never returns. */
static void __attribute__((noreturn))
serve(int *fds)
{
	for (int i = 0; i < CONNS; i++)
		conns[i].fd = -1;
	static const int which[5] = {PMAP_PORT, PMAP_PORT, MOUNT_PORT, MOUNT_PORT, NFS_PORT};
	for (;;) {
		struct pollfd p[5 + CONNS];
		int np = 0;
		for (int i = 0; i < 5; i++)
			p[np++] = (struct pollfd){fds[i], POLLIN, 0};
		int at[CONNS];
		for (int i = 0; i < CONNS; i++) {
			if (conns[i].fd >= 0) {
				at[i] = np;
				p[np++] = (struct pollfd){conns[i].fd, POLLIN, 0};
			} else {
				at[i] = -1;
			}
		}
		if (poll(p, (unsigned int)np, -1) <= 0)
			continue;
		for (int i = 0; i < 5; i++) {
			if ((p[i].revents & POLLIN) == 0)
				continue;
			if (i == 4)
				nfs_accept(fds[i]);
			else if (i % 2 == 0)
				datagram(fds[i], which[i]);
			else
				conn_accept(fds[i], which[i]);
		}
		for (int i = 0; i < CONNS; i++)
			if (at[i] >= 0 && conns[i].fd >= 0 && p[at[i]].revents != 0)
				conn_read(&conns[i]);
	}
}

/* ---- Start-up ---- */

static int
export(int keep_root, int anyport, int kerb)
{
	static struct u_statvfs sv;
	if (statvfs1(export_dir, &sv, MNT_NOWAIT) != 0) {
		printf("nfsserv: statvfs of %s: errno %d\n", export_dir, errno);
		return -1;
	}
	export_fsid[0] = sv.fsidx[0];
	export_fsid[1] = sv.fsidx[1];
	struct ufs_args a;
	memset(&a, 0, sizeof(a));
	/* A second run replaces the export rather than failing on it. */
	a.ex_flags = MNT_DELEXPORT | MNT_EXPORTED | (anyport ? MNT_EXNORESPORT : 0) |
	    (kerb ? MNT_EXKERB : 0);
	a.ex_anon.uid = keep_root ? 0 : NOBODY;
	a.ex_anon.gid = keep_root ? 0 : NOBODY;
	a.ex_anon.ngroups = 1;
	a.ex_anon.groups[0] = a.ex_anon.gid;
	a.ex_root = a.ex_anon.uid;
	if (mount(sv.fstypename, sv.mntonname, MNT_UPDATE, &a) != 0) {
		printf("nfsserv: export of %s: errno %d\n", sv.mntonname, errno);
		return -1;
	}
	printf("nfsserv: exported %s (%s on %s)\n", export_dir, sv.fstypename, sv.mntonname);
	return 0;
}

/*
 * lo0 with 127.0.0.1/8 (already there is as good): a socket binds no port while the host
 * has no IPv4 address, and SET and UNSET come from there.
 */
static void
loopback_up(void)
{
	int s = socket(AF_INET, 3, 253);
	CHECK(s >= 0);
	if (s < 0)
		return;
	u8 r[64];
	memset(r, 0, sizeof(r));
	memcpy(r, "lo0", 3);
	r[16] = 16, r[17] = AF_INET, r[20] = 127, r[23] = 1;
	r[48] = 16, r[49] = AF_INET, r[52] = 255;
	if (ioctl(s, SIOCAIFADDR, r) != 0)
		CHECK_EQ(errno, EEXIST);
	(void)close(s);
}

/* Detaches a server process from the runner's pipe. */
static void
detach(void)
{
	(void)close(U_SKIP_FD);
}

static void
wait_for(const char *path)
{
	/* 30 minutes of simulated time in 1-s steps. */
	for (int i = 0; i < 1800; i++) {
		struct stat st;
		if (stat(path, &st) == 0) {
			printf("nfsserv: %s is there\n", path);
			u_done();
		}
		struct timespec ts = {1, 0};
		(void)nanosleep(&ts, NULL);
	}
	CHECK(!"the file came");
	printf("nfsserv: no %s after 30 minutes\n", path);
	u_done();
}

int
main(int argc, char **argv)
{
	if (argc == 3 && strcmp(argv[1], "wait") == 0)
		wait_for(argv[2]);
	if (argc == 3 && strcmp(argv[1], "mark") == 0) {
		int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
		CHECK(fd >= 0);
		CHECK_EQ(fsync(fd), 0);
		CHECK_EQ(close(fd), 0);
		u_done();
	}
	int keep_root = 0, anyport = 0, kerb = 0;
	for (int i = 2; i < argc; i++) {
		keep_root |= strcmp(argv[i], "root") == 0;
		anyport |= strcmp(argv[i], "anyport") == 0;
		kerb |= strcmp(argv[i], "kerb") == 0;
	}
	if (argc < 2 || argv[1][0] != '/' || strlen(argv[1]) > MNTPATHLEN) {
		printf("nfsserv: usage: nfsserv /DIR [root] [anyport] [kerb] | nfsserv wait|mark PATH\n");
		CHECK(!"usage");
		u_done();
	}
	if (getuid() != 0) {
		printf("nfsserv: needs the super-user\n");
		CHECK(!"super-user");
		u_done();
	}
	strcpy(export_dir, argv[1]);
	if (!mount_path_ok(export_dir)) {
		printf("nfsserv: %s is not a plain directory path\n", export_dir);
		CHECK(!"export path");
		u_done();
	}
	if (export(keep_root, anyport, kerb) != 0) {
		CHECK(!"export");
		u_done();
	}
	loopback_up();
	int fds[5];
	fds[0] = bound(SOCK_DGRAM, PMAP_PORT);
	fds[1] = bound(SOCK_STREAM, PMAP_PORT);
	fds[2] = bound(SOCK_DGRAM, MOUNT_PORT);
	fds[3] = bound(SOCK_STREAM, MOUNT_PORT);
	fds[4] = bound(SOCK_STREAM, NFS_PORT);
	int udp = bound(SOCK_DGRAM, NFS_PORT);
	for (int i = 0; i < 5; i++)
		CHECK(fds[i] >= 0);
	CHECK(udp >= 0);
	if (udp < 0 || fds[0] < 0 || fds[1] < 0 || fds[2] < 0 || fds[3] < 0 || fds[4] < 0)
		u_done();
	struct nfsd_args a = {udp, NULL, 0};
	int r = (int)u_need(nfssvc(NFSSVC_ADDSOCK, &a), "nfssvc");
	CHECK_EQ(r, 0);
	if (r != 0) {
		printf("nfsserv: nfssvc add: errno %d\n", errno);
		u_done();
	}
	(void)close(udp);
	int daemons = kerb ? 0 : DAEMONS;
	for (int i = 0; i < daemons; i++) {
		pid_t pid = fork();
		CHECK(pid >= 0);
		if (pid == 0) {
			detach();
			for (int k = 0; k < 5; k++)
				(void)close(fds[k]);
			static struct nfsd_srvargs sa;
			/* Returns (0) only when a signal ends the daemon. */
			while (nfssvc(NFSSVC_NFSD, &sa) != 0)
				printf("nfsserv: nfsd: errno %d\n", errno);
			_exit(0);
		}
	}
	map_defaults();
	pid_t pid = fork();
	CHECK(pid >= 0);
	if (pid == 0) {
		detach();
		serve(fds);
	}
	for (int i = 0; i < 5; i++)
		(void)close(fds[i]);
	printf("nfsserv: serving %s: portmap %d mount %d nfs %d (udp tcp), %d daemons%s\n",
	    export_dir, PMAP_PORT, MOUNT_PORT, NFS_PORT, daemons,
	    kerb ? " (the authenticator's serve)" : "");
	u_done();
}
