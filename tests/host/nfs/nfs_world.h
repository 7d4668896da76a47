/*
 * The NFS client's host world: the booted VM and VFS layers with a test file system as
 * the root, the socket layer, proc0 and a test process on the real scheduler and clock
 * (LWPs on host stacks; the idle loop drives hardclock, so the transport's timer and
 * every timed sleep run on simulated ticks), and a scripted server on the far end of a
 * local socket bound at /nfsd. The server decodes each call with this file's own XDR
 * (written from the RPC and NFS layouts of RFC 1831, 1094 and 1813), answers from a
 * small export model or the test's own answer, and follows a script per call: drop,
 * delay, answer twice, hold for the next (reorder), another xid, another sender.
 * Include after system and GoogleTest headers.
 */
#ifndef _TESTS_HOST_NFS_NFS_WORLD_H_
#define _TESTS_HOST_NFS_NFS_WORLD_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kern/mount.h"
#include "kern/socket.h"
#include "kern/vnode.h"
#include "nfs/nfs.h"
#include "nfs/nfsmount.h"
#include "nfs/nfsnode.h"

namespace descripworld {
class World;
}

namespace nfsworld {

using Bytes = std::vector<uint8_t>;

/* XDR: big-endian words, opaque data with a length word, padded with zeros to 4. */
struct XdrOut {
	Bytes b;
	XdrOut &u32(uint32_t v);
	XdrOut &u64(uint64_t v);
	XdrOut &opaque(const Bytes &v);		/* length word, bytes, padding */
	XdrOut &fixed(const Bytes &v);		/* bytes and padding only */
	XdrOut &str(const std::string &s);
	XdrOut &raw(const Bytes &v);		/* as they are */
};
struct XdrIn {
	const Bytes &b;
	size_t at = 0;
	bool ok = true;		/* false once a read ran past the end */
	explicit XdrIn(const Bytes &bytes, size_t from = 0) : b(bytes), at(from) {}
	uint32_t u32();
	uint64_t u64();
	Bytes opaque(size_t max = 1 << 20);
	Bytes fixed(size_t n);
	size_t left() const { return at < b.size() ? b.size() - at : 0; }
};

/* A call message (RFC 1831) with its AUTH_UNIX credential taken apart. */
struct Call {
	uint32_t xid = 0, msgtype = 0, rpcvers = 0, prog = 0, vers = 0, proc = 0;
	uint32_t cred_flavor = 0;
	uint32_t stamp = 0, uid = 0, gid = 0;
	std::string machine;
	std::vector<uint32_t> gids;
	uint32_t verf_flavor = 0;
	Bytes args;	/* the procedure's arguments */
	Bytes raw;	/* the whole message, no record mark */
	int tick = 0;	/* hardclock tick at which the server took it */
};
/* false when the bytes are not a whole call of that form. */
bool parse_call(const Bytes &msg, Call *c);

/* Reply messages: accepted with a status and a body, or denied. */
/* A local socket's name for path, in a name mbuf of its own. */
struct vx::mbuf *local_name(const char *path);

Bytes accepted(uint32_t xid, uint32_t accept_stat, const Bytes &body = {});
Bytes mismatch(uint32_t xid, uint32_t low, uint32_t high);
Bytes denied(uint32_t xid, uint32_t reject_stat, const std::vector<uint32_t> &rest);

/* A file's attributes in both wire forms (fattr of RFC 1094, fattr3 of RFC 1813). */
struct Attr {
	uint32_t type = 2, mode = 0755, nlink = 2, uid = 0, gid = 0;
	uint64_t size = 512, used = 1024;
	uint32_t rdev_major = 0, rdev_minor = 0;
	uint64_t fsid = 7, fileid = 2;
	uint32_t blocksize = 4096;	/* version 2 only */
	uint32_t atime = 1600000000, atime_ns = 0, mtime = 1600000000, mtime_ns = 0,
	    ctime = 1600000000, ctime_ns = 0;
};
Bytes fattr2(const Attr &a);
Bytes fattr3(const Attr &a);

/* The export the default answers describe. */
struct Export {
	Bytes rootfh = Bytes(32, 0);	/* set by the world: 32 bytes 0x40 + i */
	Attr root;
	/* FSINFO */
	uint32_t rtmax = 32768, rtpref = 32768, rtmult = 4096, wtmax = 32768, wtpref = 32768,
	    wtmult = 4096, dtpref = 8192;
	uint64_t maxfilesize = 1ull << 40;
	uint32_t properties = 0x1b;
	/* FSSTAT (version 3) */
	uint64_t tbytes = 1000 * 512, fbytes = 600 * 512, abytes = 500 * 512, tfiles = 300,
	    ffiles = 200, afiles = 190;
	uint32_t invarsec = 0;
	/* STATFS (version 2) */
	uint32_t tsize = 8192, bsize = 1024, blocks = 4000, bfree = 3000, bavail = 2500;
	/* PATHCONF */
	uint32_t linkmax = 32767, namemax = 255;
	bool no_trunc = true, chown_restricted = true, case_insensitive = false,
	    case_preserving = true;
	/* ACCESS: the bits granted whatever was asked */
	uint32_t access_granted = 0x3f;
};

/* What the server does with one call. */
enum class Act {
	Reply,		/* answer once */
	Drop,		/* no answer */
	Delay,		/* answer after ticks */
	Twice,		/* answer, then the same again */
	Hold,		/* answer after the next call's answer (reordered) */
	OtherXid,	/* answer with the xid plus 0x1000 */
	OtherSender,	/* datagram: answer from /other instead of /nfsd */
};
struct Step {
	Act act = Act::Reply;
	int ticks = 0;
	uint32_t mark = 0;	/* streams: the record mark of the answer (0: its length) */
	size_t pad = 0;		/* bytes of padding behind the answer */
};

class NfsWorld : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;

public:
	NfsWorld();
	~NfsWorld() override;

	/* The server: answers by this, or the default when it gives nothing. The bytes
	 * are the procedure's results (behind an accepted SUCCESS). */
	std::function<std::optional<Bytes>(const Call &)> answer;
	/* Whole reply messages by this instead, when set (the test writes the RPC header). */
	std::function<std::optional<Bytes>(const Call &)> answer_raw;
	/* Steps for the calls to come, one per call, then Reply. */
	std::deque<Step> script;
	/* Every call the server took, in order. */
	std::vector<Call> calls;
	Export exp;

	/* The default results for the export (status 0 unless the procedure is unknown). */
	Bytes default_results(const Call &c);
	/* The results of an NFS error status with the attributes version 3 gives. */
	Bytes error_results(const Call &c, uint32_t status);

	/* Starts the server on a local socket of type sotype at /nfsd (and /other). */
	void serve(int sotype);
	/* A mount as the system call makes it; the address, handle and host name are
	 * this world's unless the arguments name their own (non-zero). */
	int mount(struct vx::nfs_args args, struct vx::mount **mpp, int mnt_flags = 0);
	/* Arguments for a mount of this world's export over sotype. */
	struct vx::nfs_args args(int sotype, int flags = 0) const;
	/* An update or get-arguments request on a mount. */
	int mount_update(struct vx::mount *mp, int mnt_flags, struct vx::nfs_args *a,
	    struct vx::proc *p = nullptr);
	/* The test process (the LWPs of run belong to it). */
	struct vx::proc *testproc();
	int unmount(struct vx::mount *mp, int flags = 0);
	struct vx::mount *mp() { return mp_; }
	struct vx::nfsmount *nmp() { return static_cast<struct vx::nfsmount *>(mp_->mnt_data); }
	struct vx::vnode *rootvp() { return nmp()->nm_vnode; }

	/* Bytes given to the client's socket as if a datagram arrived (from /other when
	 * other is set). */
	void deliver(const Bytes &msg, bool other = false);
	/* A stream record sent to the client over the current connection (with its mark,
	 * which mark overrides when non-zero). */
	void send_record(const Bytes &msg, uint32_t mark = 0);

	/* LWPs of the test process; settle runs them until none is runnable. */
	struct vx::lwp *run(std::function<void()> body);
	/* A new process (a child of proc0) and an LWP of body in it. */
	struct vx::proc *spawn();
	struct vx::lwp *run_in(struct vx::proc *q, std::function<void()> body);
	void settle();
	/* Lets the clock run n ticks. */
	void ticks(int n);
	int now_ticks() const;
	/* The kernel's message buffer since the test began (what log and printf wrote). */
	std::string logged() const;
	struct vx::proc *proc();
	struct vx::ucred *cred();
	/*
	 * Signals are recorded, not posted, in this world: ends the interruptible sleeps of
	 * every process sent SIGKILL since the last call, as a caught signal would, and
	 * settles. The processes, in the order of the signals.
	 */
	std::vector<struct vx::proc *> deliver_kills();

	/* The server's socket and, for streams, the connection it serves. */
	struct vx::socket *srv_ = nullptr, *conn_ = nullptr, *other_ = nullptr;
	int sotype_ = 0;

private:
	void serve_loop();
	void handle(const Bytes &msg);
	void send(const Bytes &reply, bool other);
	struct vx::socket *make_local(int type, const char *path);

	std::unique_ptr<descripworld::World> w_;
	struct vx::mount *tfs_ = nullptr;
	struct vx::vnode *tfs_root_ = nullptr;
	struct vx::mount *mp_ = nullptr;
	std::vector<Bytes> held_;
	bool stopping_ = false;
	int served_ = 0;
	size_t kills_seen_ = 0;
	struct vx::lwp *server_lwp_ = nullptr;
};

/*
 * Kernel threads: kthread_create1 and kthread_exit are wrapped in every test of this
 * world. Without a hook a creation fails with EAGAIN (no nfsio thread starts); with one,
 * the hook starts the thread, and kthread_exit parks the calling LWP.
 */
extern std::function<int(void (*)(void *), void *, struct vx::proc **)> kthread_hook;
/* The name of the last thread asked for, hook or not. */
extern std::string kthread_name;

/* A word of a message at byte offset at, host order. */
uint32_t word(const Bytes &b, size_t at);

} // namespace nfsworld

#endif
