// The server's duplicate-request cache: recent datagram requests by xid, procedure and
// sender, so that a retransmission of a request still being served is dropped and one of
// a finished non-idempotent request is answered with what its first reply said.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/mbuf.h"
#include "kern/pool.h"
#include "kern/socket.h"
#include "kern/subr.h"
#include "lib/kernel-support/libkern.h"
#include "netinet/in.h"
#include "nfs/nfs.h"
#include "nfs/nfsrv.h"

// A daemon asks nfsrv_getcache before serving a datagram request and is told to serve it, to drop
// it, or to send the reply just built from the cache; once the request is served,
// nfsrv_updatecache records the outcome. A cached entry sits on two lists at once, a hash chain
// for lookup and an LRU queue whose head is reused first. RC_LOCKED and RC_WANTED form a sleeping
// lock on each entry, with the entry's address as the wait channel. Requests without nd_nam2
// bypass all of this. nfsrv_initcache must run before the first lookup.
KERNEL_BEGIN

int desirednfsrvcache = NFSRVCACHESIZ;
int numnfsrvcache;
TailQHead<nfsrvcache> nfsrvlruhead;

namespace {

ListHead<nfsrvcache> *nfsrvhashtbl;
u_long nfsrvhash;
struct pool nfs_reqcache_pool;

// Folds the top byte into the low bits, so xids that differ only there still spread. With a mask
// of 63, xid 0x01000005 becomes 0x01000006 and lands on chain 6, while 0x02000005 lands on chain
// 7.
ListHead<nfsrvcache> *
chain_of(uint32_t xid)
{
	return &nfsrvhashtbl[(xid + (xid >> 24)) & nfsrvhash];
}

/* The entry of the request, locked; null when there is none. */
struct nfsrvcache *
nfsrv_lookupcache(struct nfsrv_descript *nd)
{
again:
	for (struct nfsrvcache *rp = list_first(chain_of(nd->nd_retxid)); rp != nullptr;
	    rp = list_next(rp, &nfsrvcache::rc_hash)) {
		if (nd->nd_retxid != rp->rc_xid || nd->nd_procnum != rp->rc_proc)
			continue;
		// The flag tells how the sender was stored: a bare IPv4 address or a copied name mbuf.
		bool same = (rp->rc_flag & RC_INETADDR) ?
		    netaddr_match(AF_INET, &rp->rc_inetaddr, nd->nd_nam) :
		    netaddr_match(AF_INET6, rp->rc_nam, nd->nd_nam);
		if (!same)
			continue;
		if (rp->rc_flag & RC_LOCKED) {
			rp->rc_flag |= RC_WANTED;
			(void)tsleep(rp, PZERO - 1, "nfsrc", 0);
			// During the sleep the entry may have been freed or reused for another request, so rp
			// is stale and the search starts again from the chain's head.
			goto again;
		}
		rp->rc_flag |= RC_LOCKED;
		return rp;
	}
	return nullptr;
}

void
nfsrv_unlockcache(struct nfsrvcache *rp)
{
	rp->rc_flag &= ~RC_LOCKED;
	if (rp->rc_flag & RC_WANTED) {
		rp->rc_flag &= ~RC_WANTED;
		wakeup(rp);
	}
}

/* Step 1 of a found entry: the verdict, the entry unlocked. */
int
found(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct nfsrvcache *rp,
    struct mbuf **repp)
{
	int ret;
	// A hit makes the entry the youngest, so eviction reaches it last.
	tailq_remove(&nfsrvlruhead, rp, &nfsrvcache::rc_lru);
	tailq_insert_tail(&nfsrvlruhead, rp, &nfsrvcache::rc_lru);
	if (rp->rc_state == RC_INPROG) {
		nfsstats.srvcache_inproghits++;
		ret = RC_DROPIT;
	} else if (rp->rc_flag & RC_REPSTATUS) {
		nfsstats.srvcache_nonidemdonehits++;
		struct mbuf *mb;
		caddr_t bpos;
		nfs_rephead(0, nd, slp, rp->rc_status, 0, nullptr, repp, &mb, &bpos);
		ret = RC_REPLY;
	} else if (rp->rc_flag & RC_REPMBUF) {
		nfsstats.srvcache_nonidemdonehits++;
		*repp = m_copym(rp->rc_reply, 0, M_COPYALL, M_WAIT);
		ret = RC_REPLY;
	} else if (rp->rc_state == RC_DONE) {
		nfsstats.srvcache_idemdonehits++;
		// No reply was kept, so the request is run again. Marking it in progress makes further
		// copies drop until nfsrv_updatecache is called.
		rp->rc_state = RC_INPROG;
		ret = RC_DOIT;
	} else {
		panic("nfsrv cache");
	}
	nfsrv_unlockcache(rp);
	return ret;
}

} // namespace

// Indexed by version 3 procedure number, which version 2 requests also carry after parsing. Slots
// 2 and 7 to 15 are set: running one of these twice may give another result, as a second remove
// would find no file.
const int nonidempotent[NFS_NPROCS] = {
	0, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

// Indexed by version 2 number. A 1 marks a reply with nothing after its status, so rc_status is
// enough to rebuild it and no mbufs are held.
const int nfsv2_statusreply[NFSV2_NPROCS] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0,
};

void
nfsrv_initcache(void)
{
	nfsrvhashtbl = static_cast<ListHead<nfsrvcache> *>(
	    hashinit((u_int)desirednfsrvcache, HASH_LIST, M_NFSD, M_WAITOK, &nfsrvhash));
	tailq_init(&nfsrvlruhead);
	pool_init(&nfs_reqcache_pool, sizeof(struct nfsrvcache), 0, 0, 0, "nfsreqcachepl",
	    nullptr);
}

int
nfsrv_getcache(struct nfsrv_descript *nd, struct nfssvc_sock *slp, struct mbuf **repp)
{
	if (nd->nd_nam2 == nullptr)
		return RC_DOIT;
	struct nfsrvcache *rp = nfsrv_lookupcache(nd);
	if (rp != nullptr)
		return found(nd, slp, rp, repp);

	nfsstats.srvcache_misses++;
	struct nfsrvcache *newrp;
	if (numnfsrvcache < desirednfsrvcache) {
		newrp = static_cast<struct nfsrvcache *>(pool_get(&nfs_reqcache_pool, PR_MAYSLEEP));
		memset(newrp, 0, sizeof(*newrp));
		numnfsrvcache++;
	} else {
		for (;;) {
			newrp = tailq_first(&nfsrvlruhead);
			if ((newrp->rc_flag & RC_LOCKED) == 0)
				break;
			// The head is read anew after each sleep, since another entry may be the oldest by
			// then.
			newrp->rc_flag |= RC_WANTED;
			(void)tsleep(newrp, PZERO - 1, "nfsrc", 0);
		}
		newrp->rc_flag |= RC_LOCKED;
		list_remove(newrp, &nfsrvcache::rc_hash);
		tailq_remove(&nfsrvlruhead, newrp, &nfsrvcache::rc_lru);
		if (newrp->rc_flag & RC_REPMBUF)
			m_freem(newrp->rc_reply);
		if (newrp->rc_flag & RC_NAM)
			m_freem(newrp->rc_nam);
		// RC_WANTED must survive the reuse: daemons asleep on the old entry still need the wakeup.
		newrp->rc_flag &= (RC_LOCKED | RC_WANTED);
		newrp->rc_reply = nullptr;
	}
	newrp->rc_state = RC_INPROG;
	newrp->rc_xid = nd->nd_retxid;
	newrp->rc_proc = nd->nd_procnum;
	newrp->rc_flag |= RC_LOCKED;
	auto *sa = reinterpret_cast<const struct sockaddr *>(nd->nd_nam->m_data);
	if (sa->sa_family == AF_INET && nd->nd_nam->m_len >= (int)sizeof(struct sockaddr_in)) {
		newrp->rc_flag |= RC_INETADDR;
		newrp->rc_inetaddr =
		    reinterpret_cast<const struct sockaddr_in *>(sa)->sin_addr.s_addr;
	} else {
		newrp->rc_flag |= RC_NAM;
		newrp->rc_nam = m_copym(nd->nd_nam, 0, M_COPYALL, M_WAIT);
	}

	/* Another daemon may have entered the request while this one slept. */
	newrp->rc_flag &= ~RC_LOCKED;
	rp = nfsrv_lookupcache(nd);
	if (rp != nullptr) {
		// The other daemon's entry wins. newrp is on neither list here, so it can go back to the
		// pool once its name copy is freed and its sleepers are sent to search again.
		if (newrp->rc_flag & RC_NAM)
			m_freem(newrp->rc_nam);
		if (newrp->rc_flag & RC_WANTED)
			wakeup(newrp);
		pool_put(&nfs_reqcache_pool, newrp);
		numnfsrvcache--;
		return found(nd, slp, rp, repp);
	}
	tailq_insert_tail(&nfsrvlruhead, newrp, &nfsrvcache::rc_lru);
	list_insert_head(chain_of(nd->nd_retxid), newrp, &nfsrvcache::rc_hash);
	nfsrv_unlockcache(newrp);
	return RC_DOIT;
}

void
nfsrv_updatecache(struct nfsrv_descript *nd, int repvalid, struct mbuf *repmbuf)
{
	if (nd->nd_nam2 == nullptr)
		return;
	struct nfsrvcache *rp = nfsrv_lookupcache(nd);
	if (rp == nullptr)
		return;
	// Done with no reply kept, as for an idempotent procedure or a repvalid of 0, makes a repeat
	// run again.
	rp->rc_state = RC_DONE;
	if (repvalid && nonidempotent[nd->nd_procnum]) {
		if ((nd->nd_flag & ND_NFSV3) == 0 &&
		    nfsv2_statusreply[nfsv2_procid[nd->nd_procnum]]) {
			rp->rc_status = nd->nd_repstat;
			rp->rc_flag |= RC_REPSTATUS;
		} else {
			// The copy may sleep; the lock taken by the lookup keeps the entry from being evicted
			// meanwhile.
			rp->rc_reply = m_copym(repmbuf, 0, M_COPYALL, M_WAIT);
			rp->rc_flag |= RC_REPMBUF;
		}
	}
	nfsrv_unlockcache(rp);
}

void
nfsrv_cleancache(void)
{
	struct nfsrvcache *rp;
	// RC_LOCKED is not consulted, so no daemon may still hold or await an entry when this runs.
	while ((rp = tailq_first(&nfsrvlruhead)) != nullptr) {
		list_remove(rp, &nfsrvcache::rc_hash);
		tailq_remove(&nfsrvlruhead, rp, &nfsrvcache::rc_lru);
		if (rp->rc_flag & RC_REPMBUF)
			m_freem(rp->rc_reply);
		if (rp->rc_flag & RC_NAM)
			m_freem(rp->rc_nam);
		pool_put(&nfs_reqcache_pool, rp);
	}
	numnfsrvcache = 0;
}

KERNEL_END
