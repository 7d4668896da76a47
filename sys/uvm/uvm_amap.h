/* Anonymous maps: the copy-on-write layer of a mapping, one slot per page. */
#ifndef _UVM_UVM_AMAP_H_
#define _UVM_UVM_AMAP_H_

#include <cstdint>

#include "kern/types.h"

KERNEL_BEGIN

struct anon;

struct amap {
	int		lock;		/* no-op on one CPU */
	int32_t		am_ref;
	int32_t		am_mode;
	int32_t		am_maxslot;
	int32_t		am_nvalid;
	int32_t		am_nused;
	int32_t		*am_uselist;
	int32_t		*am_usepos;
	struct anon	**am_anons;
	int32_t		*am_pagerefs;
};

/* The overlay of a map entry: the slot of its first page and the amap. */
struct amapref {
	int32_t		slot_offset;	/* slot of the entry's first page */
	struct amap	*amap;
};

#define AMAP_IS_SHARED		0x1
#define AMAP_REF_ALL		0x2
#define AMAP_EXTEND_FWD		0x1
#define AMAP_EXTEND_NOSLEEP	0x2

/* am_pagerefs when building the per-page counts failed: they are never kept. */
#define PPREF_NONE		((int32_t *)-1)

struct uvm_map_entry;
struct vm_map;
struct pool;

extern struct pool uvm_amap_pool;	/* "amappl" */

struct amap *amap_alloc(vaddr_t sz, vaddr_t padsz, int waitf);
struct amap *amap_create_slots(int slots, int padslots, int waitf);
void amap_free(struct amap *amap);
struct anon *amap_lookup(struct amapref *aref, vaddr_t offset);
void amap_lookups(struct amapref *aref, vaddr_t offset, struct anon **anons, int npages);
void amap_add(struct amapref *aref, vaddr_t offset, struct anon *anon, boolean_t replace);
void amap_unadd(struct amapref *aref, vaddr_t offset);
int amap_extend(struct uvm_map_entry *entry, vsize_t addsize, int flags);
void amap_splitref(struct amapref *origref, struct amapref *splitref, vaddr_t offset);
void amap_ref(struct amap *amap, vaddr_t offset, vsize_t len, int flags);
void amap_unref(struct amap *amap, vaddr_t offset, vsize_t len, int all);
void amap_copy(struct vm_map *map, struct uvm_map_entry *entry, int waitf, boolean_t canchunk,
    vaddr_t startva, vaddr_t endva);
void amap_cow_now(struct vm_map *map, struct uvm_map_entry *entry);
/* For a fork of an unwired entry: private copies of the shared anons whose page is wired. */
void amap_cow_wired(struct vm_map *map, struct uvm_map_entry *entry);
/* Whether an anon of the entry's slots has a wired page (a user buffer wired for I/O). */
bool amap_wired_pages(struct uvm_map_entry *entry);
void amap_share_protect(struct uvm_map_entry *entry, int prot);
void amap_wipeout(struct amap *amap);
void amap_pp_establish(struct amap *amap, vaddr_t offset);
void amap_pp_adjref(struct amap *amap, int curslot, vsize_t slotlen, int adjval);
void amap_wiperange(struct amap *amap, int slotoff, int slots);

static inline int amap_refs(const struct amap *amap) { return amap->am_ref; }

/* Reading one run of the per-page counts at a slot: its count and its length. */
static inline void
amap_pp_getreflen(const int32_t *ppref, int offset, int *refp, int *lenp)
{
	if (ppref[offset] > 0) {
		*refp = ppref[offset] - 1;
		*lenp = 1;
	} else {
		*refp = -ppref[offset] - 1;
		*lenp = ppref[offset + 1];
	}
}

KERNEL_END

#endif
