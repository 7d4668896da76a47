/*
 * The pool allocator and pool caches.
 *
 * Interrupt levels: pool_get/pool_put raise nothing; the pool's user calls them at the
 * level of any interrupt handler that uses the pool. The allocator raises to splvm only
 * around the shared lists: an allocator's pool list, its reclaim round and PA_NEEDPAGES,
 * the phpool and pcgpool pools, pool_drain and printing. mono_time is read at splhigh.
 */
#include "kern/pool.h"

#include "kern/errno.h"
#include "kern/param.h"
#include "kern/lock.h"		/* doing_shutdown */
#include "kern/systm.h"
#include "kern/time.h"
#include "machine/intr.h"
#include "uvm/uvm_km.h"

// Hands out fixed-size items cut from pages, with caches of constructed objects layered on top. A
// page's header, kept in the page or in a splay tree, counts the items out and so decides whether
// the page is on the empty, partial or full list; pr_curpage names the page pool_get takes from
// next. With no free item, pool_get adds a page through the pool's allocator, which may reclaim
// from its other pools or leave the caller to sleep. pool_put returns the item; surplus pages are
// detached first and freed once the counts and lists agree. Caches must be destroyed before their
// pool.
KERNEL_BEGIN

namespace {

constexpr unsigned int PH_SIZE = sizeof(pool_page_header);
// pool_prime_page writes a pool_item into the memory of a free item, so the geometry is given this
// as the least item size.
constexpr unsigned int MIN_ITEM = sizeof(pool_item);
constexpr int LOG_ERR_ = 3;	/* log priority of the hard-limit warning */

/* The allocator's own pools: off-page headers and cache groups. */
struct pool phpool[PHPOOL_MAX];
// pool_init keeps the name pointer in pr_wchan and not a copy, so these names need static storage.
char phpool_names[PHPOOL_MAX][14];
struct pool pcgpool;

using PageList = ListHead<pool_page_header>;
constexpr auto PH_LINK = &pool_page_header::ph_pagelist;

// Clears the low address bits, which finds the page only while pages are aligned to their
// power-of-two size: with 4096-byte pages, 0x80123a40 gives 0x80123000.
inline caddr_t
page_of(const struct pool *pp, const void *v)
{
	return reinterpret_cast<caddr_t>(reinterpret_cast<uintptr_t>(v) &
	    pp->pr_alloc->pa_pagemask);
}

/* ---- Splay tree of off-page headers, keyed by page address (unsigned). ---- */

pool_page_header *
ph_splay(pool_page_header *t, caddr_t key)
{
	if (t == nullptr)
		return nullptr;
	// n holds two side trees while the search descends: keys below k hang from n.ph_right and are
	// extended at l, keys above k hang from n.ph_left and are extended at r. Each new link goes on
	// the inner edge of its tree, which keeps both in order.
	pool_page_header n{};
	pool_page_header *l = &n, *r = &n;
	uintptr_t k = reinterpret_cast<uintptr_t>(key);
	for (;;) {
		uintptr_t tk = reinterpret_cast<uintptr_t>(t->ph_page);
		if (k < tk) {
			if (t->ph_left == nullptr)
				break;
			// Two steps in the same direction rotate first, which shortens long chains. With 30,
			// 20, 10 chained to the left and a search for 10, 20 rises above 30 and is linked
			// right, and 10 becomes the root.
			if (k < reinterpret_cast<uintptr_t>(t->ph_left->ph_page)) {
				pool_page_header *y = t->ph_left;	/* rotate right */
				t->ph_left = y->ph_right;
				y->ph_right = t;
				t = y;
				if (t->ph_left == nullptr)
					break;
			}
			r->ph_left = t;		/* link right */
			r = t;
			t = t->ph_left;
		} else if (k > tk) {
			if (t->ph_right == nullptr)
				break;
			if (k > reinterpret_cast<uintptr_t>(t->ph_right->ph_page)) {
				pool_page_header *y = t->ph_right;	/* rotate left */
				t->ph_right = y->ph_left;
				y->ph_left = t;
				t = y;
				if (t->ph_right == nullptr)
					break;
			}
			l->ph_right = t;	/* link left */
			l = t;
			t = t->ph_right;
		} else {
			break;
		}
	}
	// The children of t go to the inner edges of the side trees, which then become its new
	// children. For an absent key, t is just the last node reached, so callers must compare
	// ph_page.
	l->ph_right = t->ph_left;
	r->ph_left = t->ph_right;
	t->ph_left = n.ph_right;
	t->ph_right = n.ph_left;
	return t;
}

// The splay brings a neighbour of the new key to the root. That node becomes one child of ph, and
// its subtree on the far side of the new key becomes the other.
void
phtree_insert(struct pool *pp, pool_page_header *ph)
{
	pool_page_header *t = ph_splay(pp->pr_phtree, ph->ph_page);
	ph->ph_left = ph->ph_right = nullptr;
	if (t == nullptr) {
		pp->pr_phtree = ph;
		return;
	}
	uintptr_t k = reinterpret_cast<uintptr_t>(ph->ph_page);
	uintptr_t tk = reinterpret_cast<uintptr_t>(t->ph_page);
	if (k == tk) {			/* already present: not inserted again */
		pp->pr_phtree = t;
		return;
	}
	if (k < tk) {
		ph->ph_left = t->ph_left;
		ph->ph_right = t;
		t->ph_left = nullptr;
	} else {
		ph->ph_right = t->ph_right;
		ph->ph_left = t;
		t->ph_right = nullptr;
	}
	pp->pr_phtree = ph;
}

// A lookup reshapes the tree and stores a new root even when the page is not found, so it needs
// the same protection from interrupts as a change to the pool.
pool_page_header *
phtree_find(struct pool *pp, caddr_t page)
{
	pp->pr_phtree = ph_splay(pp->pr_phtree, page);
	if (pp->pr_phtree != nullptr && pp->pr_phtree->ph_page == page)
		return pp->pr_phtree;
	return nullptr;
}

void
phtree_remove(struct pool *pp, pool_page_header *ph)
{
	pool_page_header *t = ph_splay(pp->pr_phtree, ph->ph_page);
	// A header that is not in the tree is left alone; only the splayed shape is kept.
	if (t != ph) {
		pp->pr_phtree = t;
		return;
	}
	if (t->ph_left == nullptr) {
		pp->pr_phtree = t->ph_right;
	} else {
		// All keys in the left subtree are smaller, so this splay raises the largest of them,
		// which has no right child and can take over the right subtree of ph.
		pool_page_header *x = ph_splay(t->ph_left, ph->ph_page);
		x->ph_right = t->ph_right;
		pp->pr_phtree = x;
	}
	ph->ph_left = ph->ph_right = nullptr;
}

/* ---- Page lists. ---- */

void
pool_update_curpage(struct pool *pp)
{
	// Partial pages are used up before empty ones are broken into, so empty pages stay whole and
	// can be freed. Null means that no page has a free item, which pool_get relies on.
	pp->pr_curpage = list_first(&pp->pr_partpages);
	if (pp->pr_curpage == nullptr)
		pp->pr_curpage = list_first(&pp->pr_emptypages);
}

/* Detach a page for freeing; it is put on pq and freed by pr_pagelist_free. */
void
pr_rmpage(struct pool *pp, pool_page_header *ph, PageList *pq)
{
	// A page with nothing out is counted in pr_nidle, and its items are all part of pr_nitems, so
	// neither count may be too small here.
	if (ph->ph_nmissing == 0) {
		if (pp->pr_nidle == 0)
			panic("pr_rmpage: nidle inconsistent");
		if (pp->pr_nitems < pp->pr_itemsperpage)
			panic("pr_rmpage: nitems inconsistent");
		pp->pr_nidle--;
	}
	pp->pr_nitems -= pp->pr_itemsperpage;
	// The same link serves the pool's lists and pq, so the page must leave its list before it
	// joins pq.
	list_remove(ph, PH_LINK);
	if ((pp->pr_roflags & PR_HDRINPAGE) == 0)
		phtree_remove(pp, ph);
	list_insert_head(pq, ph, PH_LINK);
	pp->pr_npages--;
	pp->pr_npagefree++;
	pool_update_curpage(pp);
}

// An in-page header is only an address and cannot fail; an off-page one is a pool_get of its own,
// which may sleep or return null as the flags say.
pool_page_header *
pool_alloc_item_header(struct pool *pp, caddr_t storage, int flags)
{
	if (pp->pr_roflags & PR_HDRINPAGE)
		return reinterpret_cast<pool_page_header *>(storage + pp->pr_hdroffset);
	SplGuard s(splvm());
	return static_cast<pool_page_header *>(pool_get(pp->pr_hdrpool, flags));
}

void
pool_free_item_header(struct pool *pp, pool_page_header *ph)
{
	if (pp->pr_roflags & PR_HDRINPAGE)
		return;
	SplGuard s(splvm());
	pool_put(pp->pr_hdrpool, ph);
}

/* Free pages detached by pr_rmpage, after the pool's bookkeeping is done. */
void
pr_pagelist_free(struct pool *pp, PageList *pq)
{
	pool_page_header *ph;
	while ((ph = list_first(pq)) != nullptr) {
		list_remove(ph, PH_LINK);
		// Read before the page is freed, because an in-page header goes with it.
		// pool_free_item_header does not touch such a header and returns only off-page ones.
		caddr_t page = ph->ph_page;
		pool_allocator_free(pp, page);
		pool_free_item_header(pp, ph);
	}
}

/* Add a fresh page and its header to the empty list, its items on the page's free list. */
void
pool_prime_page(struct pool *pp, caddr_t storage, pool_page_header *ph)
{
	unsigned int align = pp->pr_align;
	unsigned int ioff = pp->pr_ioff;

	// page_of relies on this alignment; from an unaligned page, pool_do_put would look for the
	// header in the wrong place.
	if ((reinterpret_cast<uintptr_t>(storage) & (pp->pr_alloc->pa_pagesz - 1)) != 0)
		panic("pool_prime_page: %s: unaligned page", pp->pr_wchan);

	list_insert_head(&pp->pr_emptypages, ph, PH_LINK);
	ph->ph_page = storage;
	ph->ph_nmissing = 0;
	ph->ph_time = read_mono_time();
	if ((pp->pr_roflags & PR_HDRINPAGE) == 0)
		phtree_insert(pp, ph);
	pp->pr_nidle++;

	/* Colouring staggers the first item of consecutive pages by one alignment step. */
	caddr_t cp = storage + pp->pr_colour_next;
	// Aligns the byte at ioff inside the item instead of its start: with align 8 and ioff 4 the
	// first item starts at offset 4, and its byte 4 falls on offset 8.
	if (ioff != 0)
		cp += align - ioff;
	pp->pr_colour_next += align;
	// With align 8 and a maximum of 16, successive pages start at 0, 8, 16 and then 0 again.
	if (pp->pr_colour_next > pp->pr_colour_max)
		pp->pr_colour_next = 0;

	unsigned int n = pp->pr_itemsperpage;
	pp->pr_nitems += n;

	if (pp->pr_roflags & PR_NOTOUCH) {
		// The free list is a chain of indices in the header, so the items' own memory is not
		// written. With four items the array reads 1, 2, 3, PR_INDEX_EOL, and the chain starts at
		// 0.
		uint8_t *idx = pool_ph_index(ph);
		ph->ph_u.phu_notouch.phu_off = (uint16_t)(cp - storage);
		ph->ph_u.phu_notouch.phu_firstfree = 0;
		for (unsigned int i = 0; i < n; i++)
			idx[i] = (uint8_t)(i + 1);
		idx[n - 1] = PR_INDEX_EOL;
	} else {
		tailq_init(&ph->ph_u.phu_itemlist);
		while (n--) {
			pool_item *pi = reinterpret_cast<pool_item *>(cp);
			KASSERT(((reinterpret_cast<uintptr_t>(cp) + ioff) & (align - 1)) == 0);
			pi->pi_magic = PI_MAGIC;
			tailq_insert_tail(&ph->ph_u.phu_itemlist, pi, &pool_item::pi_list);
			cp += pp->pr_size;
		}
	}

	// pool_catchup and pool_prime may add pages while another page still has free items; that one
	// stays current.
	if (pp->pr_curpage == nullptr)
		pp->pr_curpage = ph;
	if (++pp->pr_npages > pp->pr_hiwat)
		pp->pr_hiwat = pp->pr_npages;
}

/* Fill the pool up to its low-water mark without sleeping. */
int
pool_catchup(struct pool *pp)
{
	// Whole pages are added, so the count can pass the mark: from zero, with 8 items per page and
	// a mark of 10, it stops at 16.
	while (pp->pr_nitems < pp->pr_minitems) {
		caddr_t cp = static_cast<caddr_t>(pool_allocator_alloc(pp, PR_NOSLEEP));
		if (cp == nullptr)
			return ENOMEM;
		pool_page_header *ph = pool_alloc_item_header(pp, cp, PR_NOSLEEP);
		if (ph == nullptr) {
			// A page without a header cannot be tracked and goes straight back; pages added in
			// earlier turns stay.
			pool_allocator_free(pp, cp);
			return ENOMEM;
		}
		pool_prime_page(pp, cp, ph);
		pp->pr_npagealloc++;
	}
	return 0;
}

void
pool_sleep(struct pool *pp)
{
	// The mark tells pool_do_put to call wakeup on pp. That rouses all sleepers on the pool, so a
	// caller must start over afterwards: the item may already be taken.
	pp->pr_flags |= PR_SLEEPERS;
	(void)ltsleep(pp, PSWP, pp->pr_wchan, 0, nullptr);
}

/* Give an item back; pages that become free are put on pq for the caller to free. */
void
pool_do_put(struct pool *pp, void *v, PageList *pq)
{
	if (pp->pr_nout == 0) {
		printf("pool %s: putting with none out\n", pp->pr_wchan);
		panic("pool_put");
	}

	caddr_t page = page_of(pp, v);
	pool_page_header *ph;
	if (pp->pr_roflags & PR_HDRINPAGE)
		ph = reinterpret_cast<pool_page_header *>(page + pp->pr_hdroffset);
	else
		ph = phtree_find(pp, page);
	// Reached when v lies on no page in this pool's tree, such as an item of another pool. An
	// in-page header is found by address alone, so this test does not cover it.
	if (ph == nullptr)
		panic("pool_put: %s: page header missing", pp->pr_wchan);

	if (pp->pr_roflags & PR_NOTOUCH) {
		uint8_t *idx = pool_ph_index(ph);
		// Turns the address back into the index pool_get used: with phu_off 16 and items of 32
		// bytes, offset 112 gives (112 - 16) / 32 = 3. The second assertion catches an item that
		// is put twice.
		unsigned int i = (unsigned int)((static_cast<caddr_t>(v) - page -
		    ph->ph_u.phu_notouch.phu_off) / pp->pr_size);
		KASSERT(i < pp->pr_itemsperpage);
		KASSERT(idx[i] == PR_INDEX_USED);
		idx[i] = ph->ph_u.phu_notouch.phu_firstfree;
		ph->ph_u.phu_notouch.phu_firstfree = (uint8_t)i;
	} else {
		/* The most recently freed item is handed out first. */
		pool_item *pi = static_cast<pool_item *>(v);
		pi->pi_magic = PI_MAGIC;
		tailq_insert_head(&ph->ph_u.phu_itemlist, pi, &pool_item::pi_list);
	}

	ph->ph_nmissing--;
	pp->pr_nput++;
	pp->pr_nitems++;
	pp->pr_nout--;
	// No page had a free item until now, so this one becomes the page to take from.
	if (pp->pr_curpage == nullptr)
		pp->pr_curpage = ph;

	/*
	 * The list moves are made even when someone sleeps on the pool: a page that kept
	 * its place on the full list would hide free items from pool_get.
	 */
	if (ph->ph_nmissing == 0) {
		pp->pr_nidle++;
		// An emptied page is given up only above the pr_minpages floor, and then only if the pool
		// exceeds its high-water mark or its allocator is short of pages. Otherwise it stays, and
		// its idle time for pool_reclaim starts now.
		if (pp->pr_npages > pp->pr_minpages &&
		    (pp->pr_npages > pp->pr_maxpages ||
		     (pp->pr_alloc->pa_flags & PA_NEEDPAGES) != 0)) {
			pr_rmpage(pp, ph, pq);
		} else {
			list_remove(ph, PH_LINK);
			list_insert_head(&pp->pr_emptypages, ph, PH_LINK);
			ph->ph_time = read_mono_time();
		}
		pool_update_curpage(pp);
	} else if (ph->ph_nmissing == pp->pr_itemsperpage - 1) {
		// The page was full before this put. Pages that hold a single item do not come here: they
		// go from full to empty in one step, through the branch above.
		list_remove(ph, PH_LINK);
		list_insert_head(&pp->pr_partpages, ph, PH_LINK);
		pp->pr_curpage = ph;
	}

	if (pp->pr_flags & PR_SLEEPERS) {
		pp->pr_flags &= ~PR_SLEEPERS;
		wakeup(pp);
	}
}

/* ---- Cache groups. ---- */

pool_cache_group *
pcg_get(void)
{
	SplGuard s(splvm());
	// Caching is optional, so this does not wait for memory; pool_cache_put_paddr destructs the
	// object when it gets no group.
	return static_cast<pool_cache_group *>(pool_get(&pcgpool, PR_NOSLEEP));
}

void
pcg_put(pool_cache_group *pcg)
{
	SplGuard s(splvm());
	pool_put(&pcgpool, pcg);
}

/* Destruct and return every cached object; with free_groups, return the groups too. */
void
pool_cache_do_invalidate(struct pool_cache *pc, bool free_groups, PageList *pq)
{
	pool_cache_group *pcg, *npcg;
	for (pcg = tailq_first(&pc->pc_grouplist); pcg != nullptr; pcg = npcg) {
		// Fetched first, because pcg_put may release the group's memory below.
		npcg = tailq_next(pcg, &pool_cache_group::pcg_list);
		while (pcg->pcg_avail != 0) {
			int i = --pcg->pcg_avail;
			void *object = pcg->pcg_objects[i].pcgo_va;
			pcg->pcg_objects[i].pcgo_va = nullptr;
			pcg->pcg_objects[i].pcgo_pa = POOL_PADDR_INVALID;
			// pc_allocfrom must not be left on an empty group: pool_cache_get_paddr takes from it
			// without checking pcg_avail.
			if (pcg->pcg_avail == 0 && pc->pc_allocfrom == pcg)
				pc->pc_allocfrom = nullptr;
			pc->pc_nitems--;
			if (pc->pc_dtor != nullptr)
				pc->pc_dtor(pc->pc_arg, object);
			// Pages emptied by this gather on pq, and the caller frees them when the walk is over.
			pool_do_put(pc->pc_pool, object, pq);
		}
		if (free_groups) {
			tailq_remove(&pc->pc_grouplist, pcg, &pool_cache_group::pcg_list);
			pc->pc_ngroups--;
			if (pc->pc_freeto == pcg)
				pc->pc_freeto = nullptr;
			pcg_put(pcg);
		}
	}
}

void
pool_printf(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	vprintf(fmt, ap);
	va_end(ap);
}

void
pool_print_pagelist(struct pool *pp, PageList *pl, void (*pr)(const char *, ...))
{
	for (pool_page_header *ph = list_first(pl); ph != nullptr; ph = list_next(ph, PH_LINK)) {
		(*pr)("\t\tpage %p, nmissing %d, time %lu,%lu\n", ph->ph_page, ph->ph_nmissing,
		    (unsigned long)ph->ph_time.tv_sec, (unsigned long)ph->ph_time.tv_usec);
		// These pages keep index data where the others have phu_itemlist, so there is no list to
		// walk.
		if (pp->pr_roflags & PR_NOTOUCH)
			continue;
		for (pool_item *pi = tailq_first(&ph->ph_u.phu_itemlist); pi != nullptr;
		    pi = tailq_next(pi, &pool_item::pi_list))
			if (pi->pi_magic != PI_MAGIC)
				(*pr)("\t\t\titem %p, magic 0x%x\n", pi, pi->pi_magic);
	}
}

void
pool_print1(struct pool *pp, const char *modif, void (*pr)(const char *, ...))
{
	bool print_log = false, print_pagelist = false, print_cache = false;
	// The letters l, p and c may be combined in any order; other letters are ignored, and a null
	// modif prints only the summary.
	for (char c; modif != nullptr && (c = *modif) != '\0'; modif++) {
		if (c == 'l')
			print_log = true;
		if (c == 'p')
			print_pagelist = true;
		if (c == 'c')
			print_cache = true;
	}

	(*pr)("POOL %s: size %u, align %u, ioff %u, roflags 0x%08x\n", pp->pr_wchan,
	    pp->pr_size, pp->pr_align, pp->pr_ioff, pp->pr_roflags);
	(*pr)("\talloc %p\n", pp->pr_alloc);
	(*pr)("\tminitems %u, minpages %u, maxpages %u, npages %u\n", pp->pr_minitems,
	    pp->pr_minpages, pp->pr_maxpages, pp->pr_npages);
	(*pr)("\titemsperpage %u, nitems %u, nout %u, hardlimit %u\n", pp->pr_itemsperpage,
	    pp->pr_nitems, pp->pr_nout, pp->pr_hardlimit);
	(*pr)("\n\tnget %lu, nfail %lu, nput %lu\n", pp->pr_nget, pp->pr_nfail, pp->pr_nput);
	(*pr)("\tnpagealloc %lu, npagefree %lu, hiwat %u, nidle %lu\n", pp->pr_npagealloc,
	    pp->pr_npagefree, pp->pr_hiwat, pp->pr_nidle);

	if (print_pagelist) {
		if (!list_empty(&pp->pr_emptypages)) {
			(*pr)("\n\tempty page list:\n");
			pool_print_pagelist(pp, &pp->pr_emptypages, pr);
		}
		if (!list_empty(&pp->pr_fullpages)) {
			(*pr)("\n\tfull page list:\n");
			pool_print_pagelist(pp, &pp->pr_fullpages, pr);
		}
		if (!list_empty(&pp->pr_partpages)) {
			(*pr)("\n\tpartial-page list:\n");
			pool_print_pagelist(pp, &pp->pr_partpages, pr);
		}
		if (pp->pr_curpage == nullptr)
			(*pr)("\tno current page\n");
		else
			(*pr)("\tcurpage %p\n", pp->pr_curpage->ph_page);
	}

	if (print_log) {
		(*pr)("\n");
		(*pr)("\tno log\n");
	}

	if (print_cache) {
		for (pool_cache *pc = tailq_first(&pp->pr_cachelist); pc != nullptr;
		    pc = tailq_next(pc, &pool_cache::pc_poollist)) {
			(*pr)("\tcache %p: allocfrom %p freeto %p\n", pc, pc->pc_allocfrom,
			    pc->pc_freeto);
			(*pr)("\t    hits %lu misses %lu ngroups %lu nitems %lu\n", pc->pc_hits,
			    pc->pc_misses, pc->pc_ngroups, pc->pc_nitems);
			for (pool_cache_group *pcg = tailq_first(&pc->pc_grouplist); pcg != nullptr;
			    pcg = tailq_next(pcg, &pool_cache_group::pcg_list)) {
				(*pr)("\t\tgroup %p: avail %d\n", pcg, pcg->pcg_avail);
				// All slots are shown, including those beyond pcg_avail that hold no object.
				for (int i = 0; i < PCG_NOBJECTS; i++) {
					if (pcg->pcg_objects[i].pcgo_pa == POOL_PADDR_INVALID)
						(*pr)("\t\t\t%p\n", pcg->pcg_objects[i].pcgo_va);
					else
						(*pr)("\t\t\t%p, 0x%llx\n", pcg->pcg_objects[i].pcgo_va,
						    (unsigned long long)pcg->pcg_objects[i].pcgo_pa);
				}
			}
		}
	}
}

/* Check one page; 0 when consistent. */
int
pool_chk_page(struct pool *pp, const char *label, pool_page_header *ph)
{
	// Says something only about an in-page header, which must lie in the page it records in
	// ph_page; an off-page header lives in a page of phpool.
	caddr_t page = page_of(pp, ph);
	if ((pp->pr_roflags & PR_NOTOUCH) != 0)
		return 0;
	if ((pp->pr_roflags & PR_HDRINPAGE) != 0 && ph->ph_page != page) {
		if (label != nullptr)
			printf("%s: ", label);
		printf("pool(%p:%s): page inconsistency: page %p; at page head addr %p (p %p)\n",
		    pp, pp->pr_wchan, ph->ph_page, ph, page);
		return 1;
	}
	int n = 0;
	for (pool_item *pi = tailq_first(&ph->ph_u.phu_itemlist); pi != nullptr;
	    pi = tailq_next(pi, &pool_item::pi_list), n++) {
		// A changed magic number means that a free item was written to. The list links beside it
		// may be damaged as well, so the walk does not go on.
		if (pi->pi_magic != PI_MAGIC) {
			if (label != nullptr)
				printf("%s: ", label);
			printf("pool(%s): free list modified: magic=%x; page %p; item ordinal %d; "
			    "addr %p (p %p)\n", pp->pr_wchan, pi->pi_magic, ph->ph_page, n, pi, page);
			panic("pool");
		}
		/* An item must also end inside its page, and before an in-page header. */
		caddr_t start = reinterpret_cast<caddr_t>(pi);
		// With a limit of 4096 and items of 96 bytes, an item at offset 4032 ends at 4128 and is
		// reported.
		uintptr_t end = (uintptr_t)(start - ph->ph_page) + pp->pr_size;
		uintptr_t limit = (pp->pr_roflags & PR_HDRINPAGE) != 0 ? pp->pr_hdroffset :
		    pp->pr_alloc->pa_pagesz;
		page = page_of(pp, pi);
		if (page == ph->ph_page && end <= limit)
			continue;
		// The item starts on the right page but runs past the limit, so the message shows the page
		// of its last byte.
		if (page == ph->ph_page)
			page = page_of(pp, start + pp->pr_size - 1);
		if (label != nullptr)
			printf("%s: ", label);
		printf("pool(%p:%s): page inconsistency: page %p; item ordinal %d; addr %p (p %p)\n",
		    pp, pp->pr_wchan, ph->ph_page, n, pi, page);
		return 1;
	}
	return 0;
}

} // namespace

/* ---- Allocators and globals. ---- */

struct pool_allocator pool_allocator_kmem = {
	pool_page_alloc, pool_page_free, 0, 0, { nullptr, nullptr }, 0, 0, 0,
};
// The first pool_init that uses an allocator fills in these zeros; a page size of zero becomes
// 4096.
struct pool_allocator pool_allocator_nointr = {
	pool_page_alloc_nointr, pool_page_free_nointr, 0, 0, { nullptr, nullptr }, 0, 0, 0,
};
// Supplies phpool and pcgpool, which the other pools and the caches draw on.
struct pool_allocator pool_allocator_direct = {
	pool_page_alloc_direct, pool_page_free_direct, 0, 0, { nullptr, nullptr }, 0, 0, 0,
};

// Built statically as an empty queue whose tail refers to its own head, so pool_init can append
// with no set-up call before it.
TailQHead<pool> pool_head = { nullptr, &pool_head.tqh_first };
// The pool that the next pool_drain handles; null means the head of pool_head.
struct pool *pool_drain_next;
// Whole seconds a page must have been empty before pool_reclaim frees it.
int pool_inactive_time = 10;

__link_set_decl(pools, struct link_pool_init);

/* ---- Initialisation. ---- */

void
pool_init(struct pool *pp, size_t size, unsigned int align, unsigned int ioff, int flags,
    const char *wchan, struct pool_allocator *palloc)
{
	if (palloc == nullptr)
		palloc = &pool_allocator_kmem;
	// The first pool on an allocator sets it up. The page size must be a power of two: 4096 gives
	// a mask that clears the low 12 bits, and a shift of 12.
	if ((palloc->pa_flags & PA_INITIALIZED) == 0) {
		if (palloc->pa_pagesz == 0)
			palloc->pa_pagesz = 4096;
		tailq_init(&palloc->pa_list);
		palloc->pa_slock = 0;
		palloc->pa_pagemask = ~(unsigned long)(palloc->pa_pagesz - 1);
		palloc->pa_pageshift = ffs((int)palloc->pa_pagesz) - 1;
		palloc->pa_flags |= PA_INITIALIZED;
	}

	// Tested at the full width of size_t, before the cast below could cut a huge size down to one
	// that passes.
	if (size > palloc->pa_pagesz)
		panic("pool_init: pool item size (%lu) too large", (unsigned long)size);
	pool_geometry g = pool_compute_geometry((unsigned int)size, align, ioff, flags,
	    palloc->pa_pagesz, PH_SIZE, MIN_ITEM);
	if (g.too_large)
		panic("pool_init: pool item size (%lu) too large", (unsigned long)g.size);

	tailq_init(&pp->pr_cachelist);
	list_init(&pp->pr_emptypages);
	list_init(&pp->pr_fullpages);
	list_init(&pp->pr_partpages);
	pp->pr_curpage = nullptr;
	pp->pr_npages = 0;
	pp->pr_minitems = 0;
	pp->pr_minpages = 0;
	pp->pr_maxpages = 0xffffffffu;
	pp->pr_roflags = (unsigned int)flags;
	pp->pr_flags = 0;
	pp->pr_size = g.size;
	pp->pr_align = g.align;
	pp->pr_wchan = wchan;
	pp->pr_alloc = palloc;
	pp->pr_nitems = 0;
	pp->pr_nout = 0;
	pp->pr_hardlimit = 0xffffffffu;
	pp->pr_hardlimit_warning = nullptr;
	pp->pr_hardlimit_ratecap = { 0, 0 };
	pp->pr_hardlimit_warning_last = { 0, 0 };
	pp->pr_drain_hook = nullptr;
	pp->pr_drain_hook_arg = nullptr;
	pp->pr_ioff = g.ioff;
	pp->pr_phtree = nullptr;
	pp->pr_hdroffset = g.hdroffset;
	if (g.hdrinpage)
		pp->pr_roflags |= PR_HDRINPAGE;
	pp->pr_itemsperpage = g.itemsperpage;
	KASSERT(pp->pr_itemsperpage != 0);

	pp->pr_hdrpool = nullptr;
	// A PR_NOTOUCH header needs room for an index per item, so the geometry picks the phpool to
	// use; other off-page headers come from phpool[0].
	if (flags & PR_NOTOUCH) {
		if (g.notouch_too_many)
			panic("%s: too large itemsperpage(%d) for PR_NOTOUCH", wchan,
			    (int)g.itemsperpage);
		pp->pr_hdrpool = &phpool[g.phpool];
	} else if (!g.hdrinpage) {
		pp->pr_hdrpool = &phpool[0];
	}

	pp->pr_colour_max = g.colour_max;
	pp->pr_colour_next = 0;

	pp->pr_nget = 0;
	pp->pr_nfail = 0;
	pp->pr_nput = 0;
	pp->pr_npagealloc = 0;
	pp->pr_npagefree = 0;
	pp->pr_hiwat = 0;
	pp->pr_nidle = 0;

	/* The allocator's own pools stand first on pool_head. */
	if (phpool[0].pr_size == 0) {
		// Runs for the first pool only. These calls nest, but phpool[0] has its pr_size set before
		// its own call reaches the test, so the nested calls skip this block. They finish before
		// the outer pool is queued.
		for (int i = 0; i < PHPOOL_MAX; i++) {
			int n = i == 0 ? 0 : 1 << i;
			snprintf(phpool_names[i], sizeof phpool_names[i], "phpool-%d", n);
			pool_init(&phpool[i], pool_phpool_itemsize(i, PH_SIZE), 0, 0, 0,
			    phpool_names[i], &pool_allocator_direct);
		}
		pool_init(&pcgpool, sizeof(pool_cache_group), 0, 0, 0, "pcgpool",
		    &pool_allocator_direct);
	}

	tailq_insert_tail(&pool_head, pp, &pool::pr_poollist);
	SplGuard s(splvm());
	tailq_insert_tail(&palloc->pa_list, pp, &pool::pr_alloc_list);
}

// Sets up the pools declared statically through the pools link set, in whatever order the linker
// gathered them.
void
link_pool_init(void)
{
	struct link_pool_init *const *pi;
	__link_set_foreach(pi, pools)
		pool_init((*pi)->pp, (*pi)->size, (*pi)->align, (*pi)->align_offset,
		    (*pi)->flags, (*pi)->wchan, (*pi)->palloc);
}

// The caches must be gone and all items back. With nothing out, pages can only be on the empty
// list, which the assertions on the other two lists confirm.
void
pool_destroy(struct pool *pp)
{
	KASSERT(tailq_empty(&pp->pr_cachelist));
	if (pp->pr_nout != 0)
		panic("pool_destroy: pool busy: still out: %u", pp->pr_nout);

	// pool_drain would otherwise start from a destroyed pool; null sends it back to the head of
	// the list.
	if (pp == pool_drain_next)
		pool_drain_next = nullptr;
	tailq_remove(&pool_head, pp, &pool::pr_poollist);
	{
		SplGuard s(splvm());
		tailq_remove(&pp->pr_alloc->pa_list, pp, &pool::pr_alloc_list);
	}

	PageList pq;
	list_init(&pq);
	pool_page_header *ph;
	while ((ph = list_first(&pp->pr_emptypages)) != nullptr)
		pr_rmpage(pp, ph, &pq);
	KASSERT(list_empty(&pp->pr_partpages));
	KASSERT(list_empty(&pp->pr_fullpages));
	pr_pagelist_free(pp, &pq);
}

// The hook runs at the hard limit, at the start of pool_reclaim, and when a page allocation that
// may not sleep fails. It must therefore respect the flags it is given, and a pool can have only
// one.
void
pool_set_drain_hook(struct pool *pp, void (*fn)(void *, int), void *arg)
{
	if (pp->pr_drain_hook != nullptr)
		panic("pool_set_drain_hook(%s): already set", pp->pr_wchan);
	pp->pr_drain_hook = fn;
	pp->pr_drain_hook_arg = arg;
}

/* ---- Get and put. ---- */

void *
pool_get(struct pool *pp, int flags)
{
	if (__predict_false(pp->pr_itemsperpage == 0))
		panic("pool_get: pool %p: pr_itemsperpage is zero, pool not initialized?", pp);
	// Without a current lwp there is nothing to put to sleep, so outside shutdown the caller must
	// not ask for it.
	if ((flags & PR_MAYSLEEP) != 0 && curlwp == nullptr && !doing_shutdown)
		panic("pool_get: %s: must have NOWAIT", pp->pr_wchan);

	// Paths that sleep, run the hook or add a page come back to the top, because the limit, the
	// counts and the current page may all have changed meanwhile.
	for (;;) {
		/* Hard limit. */
		if (__predict_false(pp->pr_nout > pp->pr_hardlimit))
			panic("pool_get: %s: crossed hard limit", pp->pr_wchan);
		if (__predict_false(pp->pr_nout == pp->pr_hardlimit)) {
			if (pp->pr_drain_hook != nullptr) {
				(*pp->pr_drain_hook)(pp->pr_drain_hook_arg, flags);
				// The hook may have put items back; if it did not, the request goes on to sleep or
				// fail.
				if (pp->pr_nout < pp->pr_hardlimit)
					continue;
			}
			// PR_FAILATLIMIT turns a request that could sleep into one that fails here, while it
			// may still sleep for memory.
			if ((flags & (PR_MAYSLEEP | PR_FAILATLIMIT)) == PR_MAYSLEEP) {
				pool_sleep(pp);
				continue;
			}
			if (pp->pr_hardlimit_warning != nullptr &&
			    ratecheck(&pp->pr_hardlimit_warning_last, &pp->pr_hardlimit_ratecap))
				log(LOG_ERR_, "%s\n", pp->pr_hardlimit_warning);
			pp->pr_nfail++;
			return nullptr;
		}

		/* No page with a free item: get one. */
		pool_page_header *ph = pp->pr_curpage;
		if (ph == nullptr) {
			// A null pr_curpage promises that no page has a free item, so any other count means
			// damaged bookkeeping.
			if (pp->pr_nitems != 0) {
				printf("pool_get: %s: curpage NULL, nitems %u\n", pp->pr_wchan,
				    pp->pr_nitems);
				panic("pool_get: nitems inconsistent");
			}
			caddr_t v = static_cast<caddr_t>(pool_allocator_alloc(pp, flags));
			if (v != nullptr)
				ph = pool_alloc_item_header(pp, v, flags);
			if (v != nullptr && ph != nullptr) {
				// The item is taken on the next turn and not here: the allocation may have slept,
				// and the hard limit may have been reached since.
				pool_prime_page(pp, v, ph);
				pp->pr_npagealloc++;
				continue;
			}
			if (v != nullptr)
				pool_allocator_free(pp, v);
			// Another caller may have put an item or added a page in the meantime, in which case
			// the failure no longer matters.
			if (pp->pr_curpage != nullptr)
				continue;
			if ((flags & PR_MAYSLEEP) == 0) {
				pp->pr_nfail++;
				return nullptr;
			}
			if (v == nullptr) {
				/*
				 * The allocator marked the pool slept on; a page freed since, at
				 * interrupt level, cleared the mark and woke nobody. Test it and
				 * sleep at the level of those frees, so none comes in between.
				 */
				int s = splvm();
				if (pp->pr_flags & PR_SLEEPERS)
					(void)ltsleep(pp, PSWP, pp->pr_wchan, 0, nullptr);
				splx(s);
				continue;
			}
			pool_sleep(pp);
			continue;
		}

		/* Take an item from the current page. */
		void *v;
		if (pp->pr_roflags & PR_NOTOUCH) {
			if (ph->ph_nmissing == pp->pr_itemsperpage)
				panic("pool_get: %s: page empty", pp->pr_wchan);
			uint8_t *idx = pool_ph_index(ph);
			unsigned int i = ph->ph_u.phu_notouch.phu_firstfree;
			KASSERT(idx[i] != PR_INDEX_USED);
			// Takes the head off the index chain: with 1, 2, 3, PR_INDEX_EOL and head 0, item 0
			// goes out and the head becomes 1.
			ph->ph_u.phu_notouch.phu_firstfree = idx[i];
			idx[i] = PR_INDEX_USED;
			v = ph->ph_page + ph->ph_u.phu_notouch.phu_off + i * pp->pr_size;
		} else {
			pool_item *pi = tailq_first(&ph->ph_u.phu_itemlist);
			if (__predict_false(pi == nullptr))
				panic("pool_get: %s: page empty", pp->pr_wchan);
			if (__predict_false(pp->pr_nitems == 0)) {
				printf("pool_get: %s: items on itemlist, nitems %u\n", pp->pr_wchan,
				    pp->pr_nitems);
				panic("pool_get: nitems inconsistent");
			}
			if (__predict_false(pi->pi_magic != PI_MAGIC))
				panic("pool_get(%s): free list modified: magic=%x; page %p; "
				    "item addr %p\n", pp->pr_wchan, pi->pi_magic, ph->ph_page, pi);
			tailq_remove(&ph->ph_u.phu_itemlist, pi, &pool_item::pi_list);
			v = pi;
		}

		pp->pr_nitems--;
		pp->pr_nout++;
		// The first item taken moves the page from the empty to the partial list; a page of one
		// item moves on to the full list below.
		if (ph->ph_nmissing == 0) {
			if (__predict_false(pp->pr_nidle == 0))
				panic("pool_get: nidle inconsistent");
			pp->pr_nidle--;
			list_remove(ph, PH_LINK);
			list_insert_head(&pp->pr_partpages, ph, PH_LINK);
		}
		ph->ph_nmissing++;
		if (ph->ph_nmissing == pp->pr_itemsperpage) {
			if ((pp->pr_roflags & PR_NOTOUCH) == 0 &&
			    __predict_false(!tailq_empty(&ph->ph_u.phu_itemlist)))
				panic("pool_get: %s: nmissing inconsistent", pp->pr_wchan);
			list_remove(ph, PH_LINK);
			list_insert_head(&pp->pr_fullpages, ph, PH_LINK);
			// Another page is chosen only when this one is full; until then pr_curpage stays where
			// it is.
			pool_update_curpage(pp);
		}

		pp->pr_nget++;
		// A failed refill is ignored, since the caller already has its item; the next pool_get
		// below the mark tries again.
		if (pp->pr_nitems < pp->pr_minitems)
			(void)pool_catchup(pp);
		return v;
	}
}

void
pool_put(struct pool *pp, void *v)
{
	PageList pq;
	list_init(&pq);
	pool_do_put(pp, v, &pq);
	pr_pagelist_free(pp, &pq);
}

/* ---- Marks and limits. ---- */

int
pool_prime(struct pool *pp, int n)
{
	// Rounds up to whole pages, whatever the pool already holds: n of 10 with 8 items per page
	// asks for 2 more.
	int newpages = (int)howmany((unsigned int)n, pp->pr_itemsperpage);
	while (newpages-- > 0) {
		caddr_t cp = static_cast<caddr_t>(pool_allocator_alloc(pp, PR_NOSLEEP));
		pool_page_header *ph = nullptr;
		if (cp != nullptr)
			ph = pool_alloc_item_header(pp, cp, PR_NOSLEEP);
		if (ph == nullptr) {
			if (cp != nullptr)
				pool_allocator_free(pp, cp);
			break;
		}
		pool_prime_page(pp, cp, ph);
		pp->pr_npagealloc++;
		// The floor rises with each page, so that pool_do_put and pool_reclaim keep the primed
		// pages. A failed allocation ends the loop early, and the result is still 0.
		pp->pr_minpages++;
	}
	if (pp->pr_minpages >= pp->pr_maxpages)
		pp->pr_maxpages = pp->pr_minpages + 1;
	return 0;
}

void
pool_setlowat(struct pool *pp, int n)
{
	pp->pr_minitems = (unsigned int)n;
	// This replaces the floor, including what pool_prime had added to it.
	pp->pr_minpages = n == 0 ? 0 : howmany((unsigned int)n, pp->pr_itemsperpage);
	(void)pool_catchup(pp);
}

void
pool_sethiwat(struct pool *pp, int n)
{
	// With n of 0, a page that empties is freed at once unless pr_minpages holds it.
	pp->pr_maxpages = n == 0 ? 0 : howmany((unsigned int)n, pp->pr_itemsperpage);
}

void
pool_sethardlimit(struct pool *pp, int n, const char *warnmess, int ratecap)
{
	// Must not be lower than the number of items now out, or the next pool_get panics.
	pp->pr_hardlimit = (unsigned int)n;
	pp->pr_hardlimit_warning = warnmess;
	pp->pr_hardlimit_ratecap.tv_sec = ratecap;
	pp->pr_hardlimit_ratecap.tv_usec = 0;
	// A zero time lets the next warning through ratecheck, whatever interval was set.
	pp->pr_hardlimit_warning_last.tv_sec = 0;
	pp->pr_hardlimit_warning_last.tv_usec = 0;
	pp->pr_maxpages = n == 0 ? 0 : howmany((unsigned int)n, pp->pr_itemsperpage);
}

/* ---- Reclaiming. ---- */

int
pool_reclaim(struct pool *pp)
{
	if (pp->pr_drain_hook != nullptr)
		(*pp->pr_drain_hook)(pp->pr_drain_hook_arg, PR_NOSLEEP);

	PageList pq;
	list_init(&pq);
	// Cached objects count as out, so the caches are emptied before idle pages are sought. A page
	// that empties through this gets a fresh ph_time and normally waits for a later round.
	for (pool_cache *pc = tailq_first(&pp->pr_cachelist); pc != nullptr;
	    pc = tailq_next(pc, &pool_cache::pc_poollist))
		pool_cache_do_invalidate(pc, true, &pq);

	struct timeval now;
	now = read_mono_time();

	pool_page_header *ph, *phnext;
	for (ph = list_first(&pp->pr_emptypages); ph != nullptr; ph = phnext) {
		phnext = list_next(ph, PH_LINK);
		if (pp->pr_npages <= pp->pr_minpages)
			break;
		time_t idle = now.tv_sec - ph->ph_time.tv_sec;
		// Counts only full seconds: from 10.9 to 20.1 the difference of 10 becomes 9, which is
		// short of the default limit.
		if (now.tv_usec < ph->ph_time.tv_usec)
			idle--;
		if (idle < pool_inactive_time)
			continue;
		/* Keep the low-water mark of free items. */
		if (pp->pr_nitems - pp->pr_itemsperpage < pp->pr_minitems)
			break;
		// The subtraction above cannot wrap, since the items of an empty page are all counted in
		// pr_nitems.
		pr_rmpage(pp, ph, &pq);
	}

	if (list_empty(&pq))
		return 0;
	pr_pagelist_free(pp, &pq);
	// Tells pool_allocator_alloc that pages went back and that another attempt is worthwhile.
	return 1;
}

void
pool_drain(void *)
{
	SplGuard s(splvm());
	struct pool *pp = pool_drain_next;
	if (pp == nullptr)
		pp = tailq_first(&pool_head);
	if (pp == nullptr)
		return;
	// One pool is handled per call. The position moves on before the reclaim, and after the last
	// pool it becomes null, which starts the round again.
	pool_drain_next = tailq_next(pp, &pool::pr_poollist);
	pool_reclaim(pp);
}

/* ---- Printing and checking. ---- */

void
pool_print(struct pool *pp, const char *modif)
{
	SplGuard s(splvm());
	pool_print1(pp, modif, pool_printf);
}

// Unlike pool_print, this leaves the interrupt level as it is and prints through the caller's
// routine.
void
pool_printit(struct pool *pp, const char *modif, void (*pr)(const char *, ...))
{
	if (pp == nullptr) {
		(*pr)("Must specify a pool to print.\n");
		return;
	}
	pool_print1(pp, modif, pr);
}

// Stops at the first inconsistent page; a damaged magic number panics in pool_chk_page instead of
// being returned.
int
pool_chk(struct pool *pp, const char *label)
{
	PageList *lists[] = { &pp->pr_emptypages, &pp->pr_fullpages, &pp->pr_partpages };
	for (PageList *pl : lists)
		for (pool_page_header *ph = list_first(pl); ph != nullptr;
		    ph = list_next(ph, PH_LINK))
			if (pool_chk_page(pp, label, ph) != 0)
				return 1;
	return 0;
}

/* ---- Pool caches. ---- */

void
pool_cache_init(struct pool_cache *pc, struct pool *pp, int (*ctor)(void *, void *, int),
    void (*dtor)(void *, void *), void *arg)
{
	tailq_init(&pc->pc_grouplist);
	pc->pc_allocfrom = nullptr;
	pc->pc_freeto = nullptr;
	pc->pc_pool = pp;
	pc->pc_slock = 0;
	pc->pc_ctor = ctor;
	pc->pc_dtor = dtor;
	pc->pc_arg = arg;
	pc->pc_hits = 0;
	pc->pc_misses = 0;
	pc->pc_ngroups = 0;
	pc->pc_nitems = 0;
	// From here on pool_reclaim can find the cache and empty it, so the fields are set before
	// this.
	tailq_insert_tail(&pp->pr_cachelist, pc, &pool_cache::pc_poollist);
}

void
pool_cache_destroy(struct pool_cache *pc)
{
	/* The groups go back to pcgpool as well; a destroyed cache keeps nothing. */
	PageList pq;
	list_init(&pq);
	pool_cache_do_invalidate(pc, true, &pq);
	pr_pagelist_free(pc->pc_pool, &pq);
	tailq_remove(&pc->pc_pool->pr_cachelist, pc, &pool_cache::pc_poollist);
}

void *
pool_cache_get_paddr(struct pool_cache *pc, int flags, paddr_t *pap)
{
	pool_cache_group *pcg = pc->pc_allocfrom;
	if (pcg == nullptr) {
		// pc_allocfrom only saves this search. A null does not mean that the cache is empty, since
		// another group may still hold objects.
		for (pcg = tailq_first(&pc->pc_grouplist); pcg != nullptr;
		    pcg = tailq_next(pcg, &pool_cache_group::pcg_list))
			if (pcg->pcg_avail != 0)
				break;
		pc->pc_allocfrom = pcg;
	}

	if (pcg == nullptr) {
		pc->pc_misses++;
		void *object = pool_get(pc->pc_pool, flags);
		if (object != nullptr && pc->pc_ctor != nullptr &&
		    (*pc->pc_ctor)(pc->pc_arg, object, flags) != 0) {
			// The object was not constructed, so it goes back without a destructor call.
			pool_put(pc->pc_pool, object);
			return nullptr;
		}
		// On a miss the address is computed, which requires the object to lie in KSEG0; on a hit
		// it is the one stored by pool_cache_put_paddr.
		if (object != nullptr && pap != nullptr)
			*pap = (paddr_t)MIPS_KSEG0_TO_PHYS(object);
		return object;
	}

	pc->pc_hits++;
	pc->pc_nitems--;
	int i = --pcg->pcg_avail;
	void *object = pcg->pcg_objects[i].pcgo_va;
	if (pap != nullptr)
		*pap = pcg->pcg_objects[i].pcgo_pa;
	pcg->pcg_objects[i].pcgo_va = nullptr;
	pcg->pcg_objects[i].pcgo_pa = POOL_PADDR_INVALID;
	if (pcg->pcg_avail == 0)
		pc->pc_allocfrom = nullptr;
	return object;
}

void
pool_cache_put_paddr(struct pool_cache *pc, void *object, paddr_t pa)
{
	pool_cache_group *pcg = pc->pc_freeto;
	if (pcg == nullptr) {
		for (pcg = tailq_first(&pc->pc_grouplist); pcg != nullptr;
		    pcg = tailq_next(pcg, &pool_cache_group::pcg_list))
			if (pcg->pcg_avail != PCG_NOBJECTS)
				break;
		pc->pc_freeto = pcg;
	}
	if (pcg == nullptr) {
		pcg = pcg_get();
		if (pcg == nullptr) {
			// Without a group the object cannot be cached, so it is destructed and returned to the
			// pool; the caller is not told.
			pool_cache_destruct_object(pc, object);
			return;
		}
		// pcgpool's free items hold list data in their own memory, so pcg_avail has to be cleared
		// before the group is used.
		memset(pcg, 0, sizeof *pcg);
		tailq_insert_tail(&pc->pc_grouplist, pcg, &pool_cache_group::pcg_list);
		pc->pc_ngroups++;
		pc->pc_freeto = pcg;
	}

	/* Objects stay constructed while cached. */
	pc->pc_nitems++;
	pcg->pcg_objects[pcg->pcg_avail].pcgo_va = object;
	pcg->pcg_objects[pcg->pcg_avail].pcgo_pa = pa;
	// pc_freeto must always have room, because the store above does not check for it.
	if (++pcg->pcg_avail == PCG_NOBJECTS)
		pc->pc_freeto = nullptr;
}

void
pool_cache_destruct_object(struct pool_cache *pc, void *object)
{
	if (pc->pc_dtor != nullptr)
		(*pc->pc_dtor)(pc->pc_arg, object);
	pool_put(pc->pc_pool, object);
}

void
pool_cache_invalidate(struct pool_cache *pc)
{
	PageList pq;
	list_init(&pq);
	// The emptied groups stay with the cache for later puts, unlike in pool_reclaim and
	// pool_cache_destroy.
	pool_cache_do_invalidate(pc, false, &pq);
	pr_pagelist_free(pc->pc_pool, &pq);
}

/* ---- Page allocation. ---- */

void *
pool_allocator_alloc(struct pool *org, int flags)
{
	struct pool_allocator *pa = org->pr_alloc;
	for (;;) {
		void *res = (*pa->pa_alloc)(org, flags);
		if (res != nullptr)
			return res;

		// Without leave to sleep, other pools are not reclaimed: the pool's own hook gets one
		// chance to free something, and the second attempt is final.
		if ((flags & PR_MAYSLEEP) == 0) {
			if (org->pr_drain_hook == nullptr)
				return nullptr;
			(*org->pr_drain_hook)(org->pr_drain_hook_arg, flags);
			return (*pa->pa_alloc)(org, flags);
		}

		/* Reclaim from the allocator's other pools, round robin. */
		int s = splvm();
		bool freed = false;
		struct pool *start = tailq_first(&pa->pa_list);
		struct pool *pp = start;
		// A visited pool moves to the tail, so the next shortage begins with the pool after the
		// last one tried. The round ends when start is first again; org is passed over.
		do {
			tailq_remove(&pa->pa_list, pp, &pool::pr_alloc_list);
			tailq_insert_tail(&pa->pa_list, pp, &pool::pr_alloc_list);
			if (pp != org && pool_reclaim(pp)) {
				freed = true;
				break;
			}
			pp = tailq_first(&pa->pa_list);
		} while (pp != start);
		if (!freed) {
			/*
			 * The caller sleeps on its pool next: mark it in this raised section,
			 * so that a page freed before the sleep begins still wakes it.
			 */
			pa->pa_flags |= PA_NEEDPAGES;
			org->pr_flags |= PR_SLEEPERS;
			splx(s);
			return nullptr;
		}
		// Another caller may take the freed page first, so the loop allocates again and reclaims
		// further if it must.
		splx(s);
	}
}

void
pool_allocator_free(struct pool *pp, void *v)
{
	struct pool_allocator *pa = pp->pr_alloc;
	(*pa->pa_free)(pp, v);

	SplGuard s(splvm());
	// One freed page wakes all the marked pools. A caller that gets no page goes through
	// pool_allocator_alloc again, which sets both marks anew.
	if (pa->pa_flags & PA_NEEDPAGES) {
		for (struct pool *p = tailq_first(&pa->pa_list); p != nullptr;
		    p = tailq_next(p, &pool::pr_alloc_list)) {
			if (p->pr_flags & PR_SLEEPERS) {
				p->pr_flags &= ~PR_SLEEPERS;
				wakeup(p);
			}
		}
		pa->pa_flags &= ~PA_NEEDPAGES;
	}
}

void *
pool_page_alloc(struct pool *pp, int flags)
{
	boolean_t waitok = (flags & PR_MAYSLEEP) != 0;
	return reinterpret_cast<void *>(uvm_km_alloc_poolpage_cache(kmem_map, waitok));
}

void
pool_page_free(struct pool *pp, void *v)
{
	uvm_km_free_poolpage_cache(kmem_map, reinterpret_cast<vaddr_t>(v));
}

// Differs from pool_page_alloc only in taking its pages from kernel_map.
void *
pool_page_alloc_nointr(struct pool *pp, int flags)
{
	boolean_t waitok = (flags & PR_MAYSLEEP) != 0;
	return reinterpret_cast<void *>(uvm_km_alloc_poolpage_cache(kernel_map, waitok));
}

void
pool_page_free_nointr(struct pool *pp, void *v)
{
	uvm_km_free_poolpage_cache(kernel_map, reinterpret_cast<vaddr_t>(v));
}

void *
pool_page_alloc_direct(struct pool *pp, int flags)
{
	boolean_t waitok = (flags & PR_MAYSLEEP) != 0;
	return reinterpret_cast<void *>(uvm_km_alloc_poolpage1(kmem_map, nullptr, waitok));
}

// Pages must go back through the routine that matches their allocation, so pa_alloc and pa_free
// have to be changed as a pair.
void
pool_page_free_direct(struct pool *pp, void *v)
{
	uvm_km_free_poolpage1(kmem_map, reinterpret_cast<vaddr_t>(v));
}

KERNEL_END
