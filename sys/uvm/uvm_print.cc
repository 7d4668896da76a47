// The debugger's printers of maps, objects and pages.
#include "kern/systm.h"
#include "machine/pmap.h"
#include "uvm/uvm_anon.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_map.h"
#include "uvm/uvm_object.h"
#include "uvm/uvm_page.h"

// Dumps kernel state as text through the pr callback and changes nothing it looks at. Each printer
// writes a fixed summary first and returns there unless full is set; the full form walks the
// linked lists behind the structure. No lock is taken here, so the lists are read as they stand.
// For a page the full form also checks that its owner and its queue really hold it.
KERNEL_BEGIN

namespace {
// Format for bitmask_snprintf: the first byte is the number base, 16, and each name follows its
// bit number, counted from 1 and written in octal. The numbers have to follow the PG_ flag values,
// or the wrong names are printed.
const char page_flagbits[] = "\20\1BUSY\2WANTED\3TABLED\4CLEAN\5PAGEOUT\6RELEASED\7FAKE"
    "\10RDONLY\11ZERO\15PAGER1";
const char page_pqflagbits[] = "\20\1FREE\2INACTIVE\3ACTIVE\5ANON\6AOBJ";

char tf(bool b) { return b ? 'T' : 'F'; }
} // namespace

void
uvm_map_printit(struct vm_map *map, boolean_t full, void (*pr)(const char *, ...))
{
	(*pr)("MAP %p: [0x%lx->0x%lx]\n", map, (u_long)vm_map_min(map), (u_long)vm_map_max(map));
	(*pr)("\t#ent=%d, sz=%d, ref=%d, version=%d, flags=0x%x\n", map->nentries,
	    (int)map->size, map->refs, (int)map->version, map->flags);
	(*pr)("\tpmap=%p(resident=%ld, wired=%ld)\n", map->pmap,
	    map->pmap->pm_stats.resident_count, map->pmap->pm_stats.wired_count);
	if (!full)
		return;
	// The entry list is circular with the header as its end mark, so an empty map prints no
	// entries.
	for (struct uvm_map_entry *e = map->header.next; e != &map->header; e = e->next) {
		(*pr)(" - %p: 0x%lx->0x%lx: obj=%p/0x%llx, amap=%p/%d\n", e, (u_long)e->start,
		    (u_long)e->end, e->object.uvm_obj, (long long)e->offset, e->overlay.amap,
		    e->overlay.slot_offset);
		(*pr)("\tsubmap=%c, cow=%c, nc=%c, prot(max)=%d/%d, inh=%d, wc=%d, adv=%d\n",
		    tf(UVM_ET_ISSUBMAP(e)), tf(UVM_ET_ISCOPYONWRITE(e)), tf(UVM_ET_ISNEEDSCOPY(e)),
		    e->prot, e->max_prot, e->inherit, e->wirings, e->advice);
	}
}

void
uvm_object_printit(struct uvm_object *uobj, boolean_t full, void (*pr)(const char *, ...))
{
	(*pr)("OBJECT %p: locked=%d, pgops=%p, npages=%d, ", uobj, uobj->objlock, uobj->pgops,
	    uobj->uo_npages);
	if (UVM_OBJ_IS_KERN_OBJECT(uobj))
		(*pr)("refs=<SYSTEM>\n");
	else
		(*pr)("refs=%d\n", uobj->uo_refcnt);
	if (!full)
		return;
	(*pr)("  PAGES <pg,offset>:\n  ");
	int cnt = 0;
	for (struct vm_page *pg = tailq_first(&uobj->memq); pg != nullptr;
	    pg = tailq_next(pg, &vm_page::listq)) {
		cnt++;
		(*pr)("<%p,0x%llx> ", pg, (long long)pg->offset);
		if ((cnt % 3) == 0)
			(*pr)("\n  ");
	}
	// Ends a partly filled row: after 7 pages the loop has closed two rows and one page is left
	// over, while after 6 the last row is closed already.
	if ((cnt % 3) != 0)
		(*pr)("\n");
}

void
uvm_page_printit(struct vm_page *pg, boolean_t full, void (*pr)(const char *, ...))
{
	char pgbuf[128], pqbuf[128];
	(*pr)("PAGE %p:\n", pg);
	bitmask_snprintf(pg->flags, page_flagbits, pgbuf, sizeof(pgbuf));
	bitmask_snprintf(pg->pqflags, page_pqflagbits, pqbuf, sizeof(pqbuf));
	(*pr)("  flags=%s, pqflags=%s, wire_count=%d, pa=0x%lx\n", pgbuf, pqbuf,
	    pg->wire_count, (u_long)pg->pa);
	(*pr)("  uobject=%p, uanon=%p, offset=0x%llx loan_count=%d\n", pg->uobject, pg->uanon,
	    (long long)pg->offset, pg->loan_count);
	(*pr)("  [page ownership tracking disabled]\n");
	if (!full)
		return;

	// A free page has no owner to check, so only its queue is examined, further down.
	if ((pg->pqflags & PQ_FREE) == 0) {
		if (pg->pqflags & PQ_ANON) {
			if (pg->uanon == nullptr || pg->uanon->an_page != pg)
				(*pr)("  >>> ANON DOES NOT POINT HERE <<< (%p)\n",
				    pg->uanon != nullptr ? (void *)pg->uanon->an_page : nullptr);
			else
				(*pr)("  anon backpointer is OK\n");
		} else if (pg->uobject != nullptr) {
			(*pr)("  checking object list\n");
			struct vm_page *tpg;
			for (tpg = tailq_first(&pg->uobject->memq); tpg != nullptr;
			    tpg = tailq_next(tpg, &vm_page::listq))
				if (tpg == pg)
					break;
			if (tpg != nullptr)
				(*pr)("  page found on object list\n");
			else
				(*pr)("  >>> PAGE NOT FOUND ON OBJECT LIST! <<<\n");
		}
	}

	pglist *pgl;
	// The choice has to match uvm_pglist_take: freelist, color and PG_ZERO pick one queue. A page
	// with none of the three queue flags returns before the search, since no queue should hold it.
	if (pg->pqflags & PQ_FREE) {
		int fl = uvm_page_lookup_freelist(pg);
		int color = (int)((pg->pa >> PAGE_SHIFT) & (uint32_t)uvmexp.color_mask);
		pgl = &uvm.free_lists[fl][color].pgfl_queues[(pg->flags & PG_ZERO) ? PGFL_ZEROS :
		    PGFL_UNKNOWN];
	} else if (pg->pqflags & PQ_INACTIVE)
		pgl = &uvm.inactive_queue;
	else if (pg->pqflags & PQ_ACTIVE)
		pgl = &uvm.active_queue;
	else
		return;
	(*pr)("  checking pageq list\n");
	struct vm_page *tpg;
	for (tpg = tailq_first(pgl); tpg != nullptr; tpg = tailq_next(tpg, &vm_page::pageq))
		if (tpg == pg)
			break;
	if (tpg != nullptr)
		(*pr)("  page found on pageq list\n");
	else
		(*pr)("  >>> PAGE NOT FOUND ON PAGEQ LIST! <<<\n");
}

KERNEL_END
