// The buffer cache: sizing, the data pools, the free queues and the hash, lookup and
// allocation, reads, the write variants, release and completion, trimming and the
// shutdown wait. Drivers complete buffers from interrupt handlers, so the queues, the
// hash, b_flags, bufmem and needbuffer change only at splbio.
#include "kern/systm.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/lwp.h"
#include "kern/malloc.h"
#include "kern/mount.h"
#include "kern/namecache.h"
#include "kern/param.h"
#include "kern/pool.h"
#include "kern/proc.h"
#include "kern/resource.h"
#include "kern/subr.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_page.h"

// Keeps recently used disk blocks in memory, each as a header plus a data area from power-of-two
// pools. getblk claims a block by marking it B_BUSY and taking it off its queue; the holder reads,
// changes or writes it and gives it up through brelse, which biodone calls itself for asynchronous
// I/O. getnewbuf supplies headers, fresh from the pool or reused from the AGE and then the LRU
// queue, and allocbuf fits the data memory to them. bufmem, measured against the two watermarks,
// decides between growing, reusing and trimming. bufinit must run before any buffer is asked for.
KERNEL_BEGIN

int bufpages;			/* pages for the cache; 0: a share of memory */
int bufcache = 15;		/* that share, in percent */
u_long bufmem_valimit;		/* address-space limit of the cache; 0: none */
u_long bufmem_hiwater, bufmem_lowater;
u_long bufmem;			/* data bytes allocated now */
u_int nbuf;
u_long bufhash;
// Set before sleeping for a header or for data memory; the next brelse clears it and wakes all the
// sleepers, who each try again.
int needbuffer;
struct vm_map *buf_map;
struct pool bufpool;
struct bqueue bufqueues[BQUEUES];
/* All null unless the soft-dependency code supplies its own. */
__attribute__((weak)) struct bio_ops bioops;

const char buf_flagbits[] =
    "\20\1AGE\3ASYNC\4BAD\5BUSY\6SCANNED\7CALL\10DELWRI"
    "\11DIRTY\12DONE\13EINTR\14ERROR\15GATHERED\16INVAL\17LOCKED\20NOCACHE"
    "\22CACHE\23PHYS\24RAW\25READ\26TAPE\30WANTED\32XXX\33VFLUSH";

namespace {

ListHead<buf> *bufhashtbl;
ListHead<buf> invalhash;
struct pool buf_mem_pools[NMEMPOOLS];
struct vm_map_kernel buf_map_store;

ListHead<buf> *
bufhash_chain(const struct vnode *vp, daddr_t lblkno)
{
	// The low eight bits of the address are dropped and bufhash masks the sum to a chain. With vp
	// 0xc1234500, block 5 and mask 0x3ff: 0xc12345 + 5 = 0xc1234a, chain 0x34a. Different blocks
	// can share a chain, so incore compares both vnode and block.
	uintptr_t h = ((uintptr_t)vp >> 8) + (uint32_t)lblkno;
	return &bufhashtbl[h & bufhash];
}

/* 64 KB pages of buf_map for the pools above 4 KB. Without PR_MAYSLEEP they neither
 * sleep nor wait for the map's lock. */
void *
bufmempool_page_alloc(struct pool *, int flags)
{
	int kmf = (flags & PR_MAYSLEEP) ? 0 : (UVM_KMF_NOWAIT | UVM_KMF_TRYMAPLOCK);
	return reinterpret_cast<void *>(uvm_km_kmemalloc1(buf_map, uvm.kernel_object,
	    MEMPOOL_MAXSIZE, MEMPOOL_MAXSIZE, UVM_UNKNOWN_OFFSET, kmf));
}

void
bufmempool_page_free(struct pool *, void *v)
{
	uvm_km_free(buf_map, reinterpret_cast<vaddr_t>(v), MEMPOOL_MAXSIZE);
}

struct pool_allocator bufmempool_allocator = {
	bufmempool_page_alloc, bufmempool_page_free, MEMPOOL_MAXSIZE, 0, { nullptr, nullptr },
	0, 0, 0,
};

} // namespace

void
bufmem_set_watermarks(void)
{
	u_long hi = buf_memcalc();
	if (hi < 0x80000)
		hi = 0x80000;
	// At the floor of 524288 bytes the low mark is 65536. Both marks are replaced together, so a
	// value stored in either one earlier is lost.
	bufmem_hiwater = hi;
	bufmem_lowater = hi / 8;
}

namespace {

struct proc *
current_proc(void)
{
	return curlwp != nullptr ? curlwp->l_proc : nullptr;
}

bool
curproc_is_pagedaemon(void)
{
	struct proc *p = current_proc();
	return p != nullptr && p == uvm.daemon_proc;
}

/* The usage record charged for block I/O: the current process's, else process 0's. */
struct rusage *
io_rusage(void)
{
	struct proc *p = current_proc();
	if (p == nullptr || p->p_stats == nullptr)
		p = &proc0;
	return p->p_stats != nullptr ? &p->p_stats->pst_ru : nullptr;
}

void
count_inblock(void)
{
	if (struct rusage *ru = io_rusage())
		ru->ru_inblock++;
}

void
count_oublock(void)
{
	if (struct rusage *ru = io_rusage())
		ru->ru_oublock++;
}

/* The mount whose counters a vnode's I/O goes to: for a block device, the file system
 * mounted on it. */
struct mount *
io_mount(const struct vnode *vp)
{
	if (vp == nullptr)
		return nullptr;
	if (vp->v_type == VBLK)
		return vp->v_specinfo != nullptr ? vp->v_specmountpoint : nullptr;
	return vp->v_mount;
}

// getnewbuf takes from the head, so this buffer becomes the next of its queue to be reused.
void
binsheadfree(struct buf *bp, int q)
{
	tailq_insert_head(&bufqueues[q].bq_queue, bp, &buf::b_freelist);
	bufqueues[q].bq_bytes += bp->b_bufsize;
	bp->b_freelistindex = q;
}

void
binstailfree(struct buf *bp, int q)
{
	tailq_insert_tail(&bufqueues[q].bq_queue, bp, &buf::b_freelist);
	bufqueues[q].bq_bytes += bp->b_bufsize;
	bp->b_freelistindex = q;
}

// A null le_prev marks a header that is on no chain, as fresh_buf leaves it, so unhashing it twice
// or before its first insertion does nothing.
void
bremhash(struct buf *bp)
{
	if (bp->b_hash.le_prev != nullptr)
		list_remove(bp, &buf::b_hash);
	bp->b_hash.le_prev = nullptr;
	bp->b_hash.le_next = nullptr;
}

// Does not return until it has memory, so it may sleep and its caller needs no null check.
void *
buf_malloc(u_long size)
{
	u_int idx = buf_mempoolidx(size);
	for (;;) {
		void *addr = pool_get(&buf_mem_pools[idx], PR_NOSLEEP);
		if (addr != nullptr)
			return addr;
		/* Trimming may free what is needed; else wait for a release. */
		if (buf_drain(1) > 0)
			continue;
		SplGuard s(splbio());
		needbuffer = 1;
		(void)ltsleep(&needbuffer, (PRIBIO + 1) | PNORELOCK, "buf_malloc", 0, nullptr);
	}
}

// The size picks the pool, so it must be the rounded b_bufsize the memory was obtained with, not
// b_bcount.
void
buf_mrelease(void *addr, u_long size)
{
	pool_put(&buf_mem_pools[buf_mempoolidx(size)], addr);
}

/* Whether to allocate a new header rather than reuse one; called at splbio. */
bool
buf_may_allocate(void)
{
	// Reuse could start a delayed write from inside the snapshot's copy-on-write, so such a thread
	// takes a new header whatever the memory in use.
	if (curlwp != nullptr && (curlwp->l_flag & L_SNAPSHOT_COW))
		return true;
	if (bufmem < bufmem_lowater)
		return true;
	if (bufmem > bufmem_hiwater || !tailq_empty(&bufqueues[BQ_AGE].bq_queue))
		return false;
	// The chance of growing falls in sixteenths from certain at the low mark to none at the high
	// one. With marks of 2 MB and 16 MB a step is 896 KB; at 9 MB the threshold is 8, so half of
	// the 16 random values allow a new header.
	u_long step = (bufmem_hiwater - bufmem_lowater) / 16;
	u_long threshold = step != 0 ? (bufmem - bufmem_lowater) / step : 16;
	u_long try_ = random() & 15;
	return try_ >= threshold;
}

struct buf *
fresh_buf(struct buf *bp)
{
	memset(bp, 0, sizeof(*bp));
	bp->b_prio = BPRIO_DEFAULT;
	// NOLIST tells the vnode-list code that the buffer is on no vnode's list.
	bp->b_vnbufs.le_prev = NOLIST;
	bp->b_flags = B_BUSY;
	bp->b_freelistindex = -1;
	list_init(&bp->b_dep);
	bp->b_dev = NODEV;
	return bp;
}

/* Called at splbio. Null means "retry": a sleep happened, a delayed write was started,
 * or the page daemon found nothing. */
struct buf *
getnewbuf(int slpflag, int slptimeo, int from_bufq)
{
	struct buf *bp;
start:
	/* 1. */
	if (!from_bufq && buf_may_allocate()) {
		bp = static_cast<struct buf *>(pool_get(&bufpool, PR_NOSLEEP));
		if (bp != nullptr)
			return fresh_buf(bp);
	}
	/* 2. */
	if ((bp = tailq_first(&bufqueues[BQ_AGE].bq_queue)) == nullptr &&
	    (bp = tailq_first(&bufqueues[BQ_LRU].bq_queue)) == nullptr) {
		// A sleep here could stall the page daemon, on which the release of memory elsewhere
		// depends, so it gives up instead.
		if (from_bufq && curproc_is_pagedaemon())
			return nullptr;
		needbuffer = 1;
		(void)ltsleep(&needbuffer, slpflag | (PRIBIO + 1), "getnewbuf", slptimeo,
		    nullptr);
		return nullptr;
	}
	/* 3. */
	bremfree(bp);
	// brelse frees a header without memory instead of queueing it, so a queued one must have some.
	if (bp->b_bufsize <= 0)
		panic("buffer %p: on queue but empty", bp);
	/* 4. The writer's release will age it. */
	if (bp->b_flags & B_VFLUSH) {
		// A flush made this buffer busy without taking it off its queue, and bremfree has just
		// done so. With B_VFLUSH cleared, brelse will queue it again; left set, brelse could take
		// it for still queued and it would be on no queue at all.
		bp->b_flags &= ~B_VFLUSH;
		bp->b_flags |= B_AGE;
		goto start;
	}
	/* 5. */
	bp->b_flags |= B_BUSY;
	if (bp->b_flags & B_DELWRI) {
		// Dirty data must be written before the memory is reused. B_AGE asks the release after the
		// write to queue the buffer for early reuse, and the caller tries again.
		bp->b_flags |= B_AGE;
		bawrite(bp);
		return nullptr;
	}
	/* 6. */
	if (bp->b_vp != nullptr)
		brelvp(bp);
	if (!list_empty(&bp->b_dep) && bioops.io_deallocate != nullptr)
		bioops.io_deallocate(bp);
	bremhash(bp);
	// b_data and b_bufsize survive this reset, so allocbuf can keep the memory when the new size
	// rounds to the same pool.
	bp->b_flags = B_BUSY;
	bp->b_dev = NODEV;
	bp->b_blkno = bp->b_lblkno = bp->b_rawblkno = 0;
	bp->b_iodone = nullptr;
	bp->b_error = 0;
	bp->b_resid = 0;
	bp->b_bcount = 0;
	return bp;
}

/* Called at splbio. */
u_long
buf_releasable(void)
{
	if (bufmem < bufmem_lowater)
		return 0;
	if (bufmem > bufmem_hiwater)
		return bufmem - bufmem_hiwater;
	u_long age = (u_long)bufqueues[BQ_AGE].bq_bytes;
	// Between the marks the answer follows the shortage of free pages, up to a sixteenth of the
	// excess over the low mark and at most 131072 bytes. With 8 MB of excess and 20 pages short,
	// want goes from 524288 to 81920. Bytes on BQ_AGE count as releasable in any case, so the
	// larger figure is returned.
	long demand = (long)uvmexp.free_target - (long)uvmexp.free;
	if (demand < 0)
		return age;
	u_long want = (bufmem - bufmem_lowater) / 16;
	u_long bydemand = (u_long)demand * 4096;
	if (bydemand < want)
		want = bydemand;
	if (want > 131072)
		want = 131072;
	return age > want ? age : want;
}

/* Called at splbio: frees one buffer's memory and header; the bytes freed. */
u_long
buf_trim_one(void)
{
	// The arguments rule out a new header and limit a wait on empty queues to one tick. A result
	// of zero does not prove the queues empty: a delayed write may have been started instead.
	struct buf *bp = getnewbuf(PCATCH, 1, 1);
	if (bp == nullptr)
		return 0;
	KASSERT((bp->b_flags & B_WANTED) == 0);
	u_long size = (u_long)bp->b_bufsize;
	bufmem -= size;
	if (size > 0) {
		buf_mrelease(bp->b_data, size);
		bp->b_data = nullptr;
		bp->b_bufsize = bp->b_bcount = 0;
	}
	/* Without memory, the release frees the header. */
	brelse(bp);
	return size;
}

struct buf *
bio_doread(struct vnode *vp, daddr_t blkno, int size, bool async)
{
	struct buf *bp = getblk(vp, blkno, size, 0, 0);
	if (bp == nullptr)
		panic("bio_doread: no such buf");

	// Either flag means that the contents are valid, so the disk is left alone.
	if ((bp->b_flags & (B_DONE | B_DELWRI)) == 0) {
		bp->b_flags |= B_READ | (async ? B_ASYNC : 0);
		bp->b_prio = async ? BPRIO_DEFAULT : BPRIO_TIMECRITICAL;
		VOP_STRATEGY(vp, bp);
		count_inblock();
	} else if (async) {
		// Nobody waits for a read-ahead, so a block already cached is given back at once, and one
		// being read is released by biodone. The pointer returned for an asynchronous call must
		// therefore not be used.
		brelse(bp);
	}

	if (struct mount *mp = io_mount(vp)) {
		if (async)
			mp->mnt_stat.f_asyncreads++;
		else
			mp->mnt_stat.f_syncreads++;
	}
	return bp;
}

} // namespace

/* ---- Sizing. ---- */

u_long
buf_memcalc(void)
{
	u_long pages;
	if (bufpages != 0) {
		pages = (u_long)bufpages;
	} else {
		if (bufcache < 5) {
			printf("forcing bufcache %d -> 5", bufcache);
			bufcache = 5;
		}
		if (bufcache > 95) {
			printf("forcing bufcache %d -> 95", bufcache);
			bufcache = 95;
		}
		// Dividing first keeps the product small at the cost of up to 99 pages. With 262144 pages
		// and 15 percent: 2621 * 15 = 39315 pages, or 161034240 bytes.
		pages = ((u_long)physmem / 100) * (u_long)bufcache;
	}
	u_long bytes = pages * 4096;
	if (bufmem_valimit != 0 && bytes > bufmem_valimit)
		bytes = bufmem_valimit;
	return bytes;
}

int
buf_setvalimit(u_long limit)
{
	// bufinit sizes the submap from this limit, so it has to be set before bufinit to bound the
	// address space.
	if (limit < 0x70000)
		return EINVAL;
	bufmem_valimit = limit;
	return 0;
}

u_int
buf_mempoolidx(u_long size)
{
	int n = buf_poolindex_raw((uint32_t)size);
	// The size is tested as well as the index because the index is computed from its low 32 bits:
	// where u_long is wider, 0x100000400 would pass for 0x400.
	if (size > (u_long)MEMPOOL_MAXSIZE || n >= NMEMPOOLS)
		panic("buf mem pool index %d", n);
	return (u_int)n;
}

void
bufinit(void)
{
	/* 1. */
	bufmem = 0;
	bufmem_set_watermarks();

	/* 2. */
	if (bufmem_valimit != 0) {
		vaddr_t minaddr = 0, maxaddr;
		/* Its pages belong to the kernel object, so it must be pageable: an unmap of
		 * an interrupt-safe map would free them as ownerless pages. */
		buf_map = uvm_km_suballoc(kernel_map, &minaddr, &maxaddr, bufmem_valimit,
		    VM_MAP_PAGEABLE, 0, &buf_map_store);
		if (buf_map == nullptr)
			panic("bufinit: cannot allocate submap");
	} else {
		buf_map = kernel_map;
	}

	/* 3. */
	pool_init(&bufpool, sizeof(struct buf), 0, 0, 0, "bufpl", nullptr);
	// Pool i holds blocks of MEMPOOL_MINSIZE shifted left by i; the index from buf_mempoolidx and
	// the shift in allocbuf must agree with this.
	for (int i = 0; i < NMEMPOOLS; i++) {
		u_int size = MEMPOOL_MINSIZE << i;
		char *name = static_cast<char *>(malloc(8, M_TEMP, M_WAITOK));
		snprintf(name, 8, "buf%dk", (int)(size / 1024));
		struct pool_allocator *pa = size <= 4096 ? &pool_allocator_nointr :
		    &bufmempool_allocator;
		pool_init(&buf_mem_pools[i], size, 0, 0, 0, name, pa);
		pool_setlowat(&buf_mem_pools[i], 1);
		pool_sethiwat(&buf_mem_pools[i], 1);
	}

	/* 4. */
	for (auto &q : bufqueues) {
		tailq_init(&q.bq_queue);
		q.bq_bytes = 0;
	}
	list_init(&invalhash);
	// One chain is planned for every 3072 bytes of the high mark, 170 at the floor of 524288
	// bytes. Here nbuf sizes only the hash; it puts no limit on the number of headers.
	nbuf = (u_int)(bufmem_hiwater / 3072);
	bufhashtbl = static_cast<ListHead<buf> *>(hashinit(nbuf, HASH_LIST, M_CACHE, M_WAITOK,
	    &bufhash));
}

/* ---- Lookup and allocation. ---- */

struct buf *
incore(struct vnode *vp, daddr_t blkno)
{
	// The buffer found may be busy, and it is neither claimed nor taken off its queue, so a caller
	// that goes on to use the pointer must already be at splbio. Buffers marked B_INVAL can still
	// be on a chain and are passed over.
	for (struct buf *bp = list_first(bufhash_chain(vp, blkno)); bp != nullptr;
	    bp = list_next(bp, &buf::b_hash))
		if (bp->b_lblkno == blkno && bp->b_vp == vp && (bp->b_flags & B_INVAL) == 0)
			return bp;
	return nullptr;
}

// Returns the block's buffer marked B_BUSY, and the caller must end with brelse or a write. Null
// comes back only when the page daemon meets a busy buffer or the sleep on one fails. The contents
// are valid only if B_DONE or B_DELWRI is set.
struct buf *
getblk(struct vnode *vp, daddr_t blkno, int size, int slpflag, int slptimeo)
{
	struct buf *bp;
	int preserve;
	int s = splbio();
start:
	/* 1. */
	bp = incore(vp, blkno);
	if (bp != nullptr) {
		/* 2. */
		if (bp->b_flags & B_BUSY) {
			if (curproc_is_pagedaemon()) {
				splx(s);
				return nullptr;
			}
			bp->b_flags |= B_WANTED;
			int err = ltsleep(bp, slpflag | (PRIBIO + 1) | PNORELOCK, "getblk", slptimeo,
			    nullptr);
			if (err) {
				splx(s);
				return nullptr;
			}
			// During the sleep the header may have been given to another block, so the lookup
			// starts afresh.
			goto start;
		}
		/* 3. */
		if ((bp->b_flags & (B_DONE | B_DELWRI)) && bp->b_bcount < size &&
		    vp->v_type != VBLK)
			panic("getblk: block size invariant failed");
		bp->b_flags |= B_BUSY;
		bremfree(bp);
		preserve = 1;
	} else {
		/* 4. */
		if ((bp = getnewbuf(slpflag, slptimeo, 0)) == nullptr)
			goto start;
		// getnewbuf returns null after a sleep, when another process may have entered this block,
		// and the lookup is then repeated. Inserting without that could leave two buffers for one
		// block.
		list_insert_head(bufhash_chain(vp, blkno), bp, &buf::b_hash);
		bp->b_blkno = bp->b_lblkno = bp->b_rawblkno = blkno;
		bgetvp(vp, bp);
		preserve = 0;
	}
	splx(s);
	/* 5. A locked buffer already holds at least the size. */
	if ((bp->b_flags & B_LOCKED) == 0)
		allocbuf(bp, size, preserve);
	bp->b_prio = BPRIO_DEFAULT;
	return bp;
}

struct buf *
geteblk(int size)
{
	struct buf *bp;
	int s = splbio();
	while ((bp = getnewbuf(0, 0, 0)) == nullptr)
		continue;
	// B_INVAL and the separate list keep this nameless buffer out of incore's sight, and brelse
	// will put it at the head of BQ_AGE.
	bp->b_flags |= B_INVAL;
	list_insert_head(&invalhash, bp, &buf::b_hash);
	splx(s);
	bp->b_prio = BPRIO_DEFAULT;
	allocbuf(bp, size, 0);
	return bp;
}

void
allocbuf(struct buf *bp, int size, int preserve)
{
	/* 1. */
	u_long desired = 1ul << (buf_mempoolidx((u_long)size) + 10);
	// Index 3, for example, gives 1 << 13 = 8192 bytes. b_bcount keeps the size asked for and
	// b_bufsize the rounded one; if the latter is unchanged, memory and contents stay whatever
	// preserve says.
	u_long oldsize = (u_long)bp->b_bufsize;
	bp->b_bcount = size;
	if (oldsize == desired)
		return;

	/* 2. */
	void *addr = buf_malloc(desired);

	/* 3. */
	if (preserve && bp->b_data != nullptr)
		memcpy(addr, bp->b_data, oldsize < desired ? oldsize : desired);
	if (bp->b_data != nullptr && oldsize != 0)
		buf_mrelease(bp->b_data, oldsize);
	bp->b_data = static_cast<caddr_t>(addr);
	bp->b_bufsize = (long)desired;

	/* 4. */
	SplGuard s(splbio());
	// The difference is unsigned, so shrinking from 8192 to 2048 adds a wrapped -6144 and still
	// gives the right total.
	bufmem += desired - oldsize;
	// The high mark starts the trimming but does not end it: the loop goes on below it while
	// buf_releasable reports aged bytes or page demand. The caller's own buffer is off the queues
	// and cannot be picked.
	if (bufmem > bufmem_hiwater)
		while (buf_releasable() > 0 && buf_trim_one() > 0)
			continue;
}

u_long
buf_drain(u_long n)
{
	SplGuard s(splbio());
	u_long freed = 0;
	// Whole buffers go, so more than n bytes may be freed. The loop ends early at the low mark or
	// at the first trim that yields nothing.
	while (freed < n && bufmem > bufmem_lowater) {
		u_long got = buf_trim_one();
		if (got == 0)
			break;
		freed += got;
	}
	return freed;
}

/* ---- Reads. ---- */

int
bread(struct vnode *vp, daddr_t blkno, int size, struct ucred *, struct buf **bpp)
{
	// The buffer is passed back even when the read fails, and the caller must release it in either
	// case.
	struct buf *bp = bio_doread(vp, blkno, size, false);
	*bpp = bp;
	return biowait(bp);
}

int
breadn(struct vnode *vp, daddr_t blkno, int size, daddr_t *rablks, int *rasizes,
    int nrablks, struct ucred *, struct buf **bpp)
{
	struct buf *bp = bio_doread(vp, blkno, size, false);
	*bpp = bp;
	// The wanted block is started first and waited for last, so the read-aheads overlap with it.
	for (int i = 0; i < nrablks; i++) {
		if (incore(vp, rablks[i]) != nullptr)
			continue;
		(void)bio_doread(vp, rablks[i], rasizes[i], true);
	}
	return biowait(bp);
}

int
breada(struct vnode *vp, daddr_t blkno, int size, daddr_t rablkno, int rabsize,
    struct ucred *cred, struct buf **bpp)
{
	return breadn(vp, blkno, size, &rablkno, &rabsize, 1, cred, bpp);
}

/* ---- Writes. ---- */

int
bwrite(struct buf *bp)
{
	KASSERT(bp->b_flags & B_BUSY);
	struct vnode *vp = bp->b_vp;
	struct mount *mp = io_mount(vp);
	// Kept in a local because biodone may release an asynchronous buffer before VOP_STRATEGY
	// returns; bp is not touched after that call unless the write is synchronous.
	bool sync = (bp->b_flags & B_ASYNC) == 0;

	/* Synchronous writes to an asynchronous mount wait for the syncer. */
	if (sync && mp != nullptr && (mp->mnt_flag & MNT_ASYNC)) {
		bdwrite(bp);
		return 0;
	}
	if (mp != nullptr) {
		if (sync)
			mp->mnt_stat.f_syncwrites++;
		else
			mp->mnt_stat.f_asyncwrites++;
	}

	{
		SplGuard s(splbio());
		int wasdelayed = bp->b_flags & B_DELWRI;
		// biodone panics if B_DONE is still set, and biowait would return at once. B_DELWRI must
		// be clear before reassignbuf, which chooses the clean or dirty list by it.
		bp->b_flags &= ~(B_READ | B_DONE | B_ERROR | B_DELWRI);
		/* A delayed write was charged when it became dirty. */
		if (wasdelayed)
			reassignbuf(bp, vp);
		else
			count_oublock();
		// Counted before the I/O starts, because vwakeup takes it back on completion and panics if
		// the count falls below zero.
		if (vp != nullptr)
			vp->v_numoutput++;
	}
	bp->b_prio = sync ? BPRIO_TIMECRITICAL : BPRIO_DEFAULT;
	VOP_STRATEGY(vp, bp);

	if (!sync)
		return 0;
	int error = biowait(bp);
	brelse(bp);
	return error;
}

int
vn_bwrite(void *v)
{
	struct vop_bwrite_args *ap = static_cast<struct vop_bwrite_args *>(v);
	return bwrite(ap->a_bp);
}

void
bdwrite(struct buf *bp)
{
	struct vnode *vp = bp->b_vp;
	if (vp != nullptr && vp->v_type == VBLK) {
		// Delayed writes go out in whatever order buffers are reused or flushed, which does not
		// suit a tape, so its blocks are written at once.
		const struct bdevsw *bdev = bdevsw_lookup(bp->b_dev);
		if (bdev != nullptr && bdev->d_type == D_TAPE) {
			bawrite(bp);
			return;
		}
	}
	SplGuard s(splbio());
	KASSERT(bp->b_flags & B_BUSY);
	if ((bp->b_flags & B_DELWRI) == 0) {
		bp->b_flags |= B_DELWRI;
		count_oublock();
		reassignbuf(bp, vp);
	}
	// B_DELWRI alone now says that the contents are valid; bio_doread and biowait accept either
	// flag.
	bp->b_flags &= ~B_DONE;
	brelse(bp);
}

void
bawrite(struct buf *bp)
{
	// With this flag biodone releases the buffer, so the caller gives up its claim here.
	bp->b_flags |= B_ASYNC;
	(void)VOP_BWRITE(bp);
}

// Unlike bdwrite, this leaves the buffer busy and with the caller, who still has to release it.
void
bdirty(struct buf *bp)
{
	SplGuard s(splbio());
	KASSERT(bp->b_flags & B_BUSY);
	bp->b_flags &= ~B_AGE;
	if ((bp->b_flags & B_DELWRI) == 0) {
		bp->b_flags |= B_DELWRI;
		count_oublock();
		reassignbuf(bp, bp->b_vp);
	}
}

/* ---- Release. ---- */

void
bremfree(struct buf *bp)
{
	int q = bp->b_freelistindex;
	KASSERT(q != -1);
	tailq_remove(&bufqueues[q].bq_queue, bp, &buf::b_freelist);
	// The current b_bufsize is subtracted, so it must not change while the buffer is queued.
	bufqueues[q].bq_bytes -= bp->b_bufsize;
	bp->b_freelistindex = -1;
}

void
brelse(struct buf *bp)
{
	KASSERT(bp->b_flags & B_BUSY);
	KASSERT((bp->b_flags & B_CALL) == 0);
	SplGuard s(splbio());

	/* 1. */
	if (needbuffer) {
		needbuffer = 0;
		wakeup(&needbuffer);
	}
	if (bp->b_flags & B_WANTED) {
		bp->b_flags &= ~(B_WANTED | B_AGE);
		wakeup(bp);
	}

	/* 2. A failed write with dependencies stays a delayed write for the syncer to
	 * retry: invalidating it would lose the data its dependencies wait for. */
	if ((bp->b_flags & (B_LOCKED | B_ERROR)) == (B_LOCKED | B_ERROR))
		bp->b_flags &= ~B_ERROR;
	bool dep_write_failed = (bp->b_flags & (B_ERROR | B_READ)) == B_ERROR &&
	    !list_empty(&bp->b_dep);
	if (dep_write_failed) {
		bp->b_flags &= ~B_ERROR;
		if ((bp->b_flags & B_DELWRI) == 0) {
			bp->b_flags |= B_DELWRI;
			reassignbuf(bp, bp->b_vp);
		}
	} else if (bp->b_flags & (B_NOCACHE | B_ERROR)) {
		bp->b_flags |= B_INVAL;
	}

	/* 3. */
	bool requeue = true;
	// B_VFLUSH means that the buffer was made busy while still on its queue, as vinvalbuf and
	// vflushbuf do. It keeps its place there unless one of these flags calls for another; then it
	// is taken off and queued again below.
	if (bp->b_flags & B_VFLUSH) {
		bp->b_flags &= ~B_VFLUSH;
		if (bp->b_flags & (B_LOCKED | B_INVAL | B_ERROR | B_AGE))
			bremfree(bp);
		else
			requeue = false;
	}

	if (requeue) {
		if (bp->b_bufsize <= 0 || (bp->b_flags & B_INVAL)) {
			/* 4. */
			if (!list_empty(&bp->b_dep) && bioops.io_deallocate != nullptr)
				bioops.io_deallocate(bp);
			// With B_DELWRI clear, reassignbuf moves the buffer to the clean list and can take the
			// vnode off the syncer's list before brelvp cuts the tie.
			bp->b_flags &= ~(B_DONE | B_DELWRI);
			if (bp->b_vp != nullptr) {
				reassignbuf(bp, bp->b_vp);
				brelvp(bp);
			}
			if (bp->b_bufsize > 0)
				binsheadfree(bp, BQ_AGE);
		} else {
			/* 5. */
			if (bp->b_flags & B_LOCKED) {
				binstailfree(bp, BQ_LOCKED);
			} else if ((bp->b_flags & B_AGE) == 0) {
				binstailfree(bp, BQ_LRU);
			} else {
				// An aged buffer that still has dependencies goes to the LRU queue, which
				// getnewbuf reaches only after BQ_AGE is empty.
				bool deps = !list_empty(&bp->b_dep) && bioops.io_countdeps != nullptr &&
				    bioops.io_countdeps(bp, 0) != 0;
				binstailfree(bp, deps ? BQ_LRU : BQ_AGE);
			}
		}
	}

	/* 6. */
	bp->b_flags &= ~(B_AGE | B_ASYNC | B_BUSY | B_NOCACHE);
	bp->b_flags |= B_CACHE;
	if (bp->b_bufsize <= 0) {
		bremhash(bp);
		pool_put(&bufpool, bp);
	}
}

/* ---- Completion. ---- */

int
biowait(struct buf *bp)
{
	SplGuard s(splbio());
	while ((bp->b_flags & (B_DONE | B_DELWRI)) == 0)
		(void)ltsleep(bp, PRIBIO + 1, "biowait", 0, nullptr);
	// An interruption is reported once and ahead of any error; an error without a code becomes
	// EIO.
	if (bp->b_flags & B_EINTR) {
		bp->b_flags &= ~B_EINTR;
		return EINTR;
	}
	if (bp->b_flags & B_ERROR)
		return bp->b_error != 0 ? bp->b_error : EIO;
	return 0;
}

void
biodone(struct buf *bp)
{
	SplGuard s(splbio());
	if (bp->b_flags & B_DONE)
		panic("biodone already");
	bp->b_flags |= B_DONE;
	bp->b_prio = BPRIO_DEFAULT;
	if (!list_empty(&bp->b_dep) && bioops.io_complete != nullptr)
		bioops.io_complete(bp);
	// vwakeup needs b_vp, which a release may clear, so the write is counted off before the buffer
	// is let go.
	if ((bp->b_flags & B_READ) == 0)
		vwakeup(bp);
	if (bp->b_flags & B_CALL) {
		// Cleared before the call because the handler may release the buffer, and brelse asserts
		// that B_CALL is off. The handler takes precedence over B_ASYNC, so the release is then
		// left to it.
		bp->b_flags &= ~B_CALL;
		(*bp->b_iodone)(bp);
	} else if (bp->b_flags & B_ASYNC) {
		brelse(bp);
	} else {
		// This also wakes processes waiting in getblk; if they find the buffer still busy they set
		// B_WANTED again.
		bp->b_flags &= ~B_WANTED;
		wakeup(bp);
	}
}

/* ---- Counting, shutdown and the debugger. ---- */

int
count_lock_queue(void)
{
	SplGuard s(splbio());
	int n = 0;
	for (struct buf *bp = tailq_first(&bufqueues[BQ_LOCKED].bq_queue); bp != nullptr;
	    bp = tailq_next(bp, &buf::b_freelist))
		n++;
	return n;
}

int
buf_syncwait(void)
{
	// A system halted before the cache was set up has no buffer to wait for.
	if (bufhashtbl == nullptr)
		return 0;
	int iter = 0, nbusy_prev = 0, nbusy = 0, dcount = 0;
	while (iter < 20) {
		/* 1. */
		nbusy = 0;
		{
			SplGuard s(splbio());
			for (u_long ihash = 0; ihash <= bufhash; ihash++) {
				struct buf *nbp;
				for (struct buf *bp = list_first(&bufhashtbl[ihash]); bp != nullptr;
				    bp = nbp) {
					nbp = list_next(bp, &buf::b_hash);
					// Reads and invalid buffers hold no data that a shutdown could lose, so they
					// are not waited for.
					if ((bp->b_flags & (B_BUSY | B_INVAL | B_READ)) == B_BUSY)
						nbusy++;
					if ((bp->b_flags & (B_DELWRI | B_BUSY)) == B_DELWRI &&
					    bp->b_vp != nullptr && bp->b_vp->v_mount != nullptr &&
					    (bp->b_vp->v_mount->mnt_flag & MNT_SOFTDEP)) {
						// The write started here counts as busy, which forces another round to
						// look for buffers its completion made dirty again. The limit of 10000
						// such writes keeps that from going on for ever.
						nbusy++;
						bremfree(bp);
						bp->b_flags |= B_BUSY;
						bawrite(bp);
						if (++dcount >= 10000) {
							printf("softdep ");
							return nbusy;
						}
					}
				}
			}
		}
		/* 2. */
		if (nbusy == 0)
			break;
		/* 3. */
		if (nbusy_prev == 0)
			nbusy_prev = nbusy;
		// The sleep grows with the rounds that brought no progress: one tick at first, then iter *
		// (hz / 25), which is 20 ticks for iter 5 at hz 100. A falling count leaves iter alone, so
		// a slow but steady drain is not cut off.
		printf("%d ", nbusy);
		(void)tsleep(&nbusy, PRIBIO, "bflush", iter == 0 ? 1 : iter * (hz / 25));
		/* 4. */
		if (nbusy >= nbusy_prev)
			iter++;
		else
			nbusy_prev = nbusy;
	}
	return nbusy;
}

void
vfs_buf_print(struct buf *bp, int full, void (*pr)(const char *, ...))
{
	char bits[256];
	(*pr)("  vp %p lblkno 0x%llx blkno 0x%llx dev 0x%x\n", bp->b_vp,
	    (unsigned long long)bp->b_lblkno, (unsigned long long)bp->b_blkno, bp->b_dev);
	// Going through uint32_t keeps a set top flag from being sign-extended into the upper half of
	// the quad.
	bitmask_snprintf((u_quad_t)(uint32_t)bp->b_flags, buf_flagbits, bits, sizeof(bits));
	(*pr)("  error %d flags 0x%s\n", bp->b_error, bits);
	(*pr)("  bufsize 0x%lx bcount 0x%lx resid 0x%lx\n", bp->b_bufsize, bp->b_bcount,
	    bp->b_resid);
	(*pr)("  data %p saveaddr %p dep %p\n", bp->b_data, bp->b_saveaddr,
	    list_first(&bp->b_dep));
	(*pr)("  iodone %p\n", bp->b_iodone);
}

KERNEL_END
