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

struct uvm_map_entry;

struct amap *amap_alloc(vaddr_t sz, vaddr_t padsz, int waitf);
int amap_extend(struct uvm_map_entry *entry, vsize_t addsize, int flags);
void amap_splitref(struct amapref *origref, struct amapref *splitref, vaddr_t offset);
void amap_ref(struct amap *amap, vaddr_t offset, vsize_t len, int flags);
void amap_unref(struct amap *amap, vaddr_t offset, vsize_t len, int all);

static inline int amap_refs(const struct amap *amap) { return amap->am_ref; }

KERNEL_END

#endif
