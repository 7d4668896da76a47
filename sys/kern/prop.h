/*
 * Property databases: named values attached to objects identified only by their address
 * (the objects are never dereferenced).
 */
#ifndef _KERN_PROP_H_
#define _KERN_PROP_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"

KERNEL_BEGIN

MALLOC_DECLARE(M_PROP);		/* "prop" */

#define PROP_SHARED_VALUE	0x80000000	/* value held by reference, not copied */
#define PROPDB_NAMELEN		32
#define PROPDB_INITSIZE		32		/* initial buckets */
#define PROPDB_MAXCHAIN		7		/* a chain this long grows the table */

struct kdbprop {
	ListEntry<kdbprop>	kp_link;
	const char		*kp_name;	/* inside the record */
	void			*kp_val;	/* inside the record, or the caller's */
	int			kp_len;
	int			kp_type;
};

struct kdbobj {
	ListEntry<kdbobj>	ko_link;	/* on its bucket */
	const void		*ko_object;
	ListHead<kdbprop>	ko_props;
};

struct propdb {
	ListEntry<propdb>	kd_link;	/* on the list of databases, newest first */
	char			kd_name[PROPDB_NAMELEN];	/* not always NUL-terminated */
	size_t			kd_size;	/* buckets: a power of two */
	ListHead<kdbobj>	*kd_obj;
	int			kd_longest;	/* longest chain recorded */
};
typedef struct propdb *propdb_t;

#ifndef VORLIX_HOST
static_assert(sizeof(struct kdbobj) == 16, "object record is 16 bytes on the board");
static_assert(sizeof(struct kdbprop) == 24, "property record head is 24 bytes");
#endif

/* The object-address hash: signed 32-bit, arithmetic shifts. */
constexpr uint32_t
prop_hash(uint32_t addr, size_t size)
{
	int32_t v = (int32_t)addr;
	return (uint32_t)((v >> 16) ^ (v >> 8)) & (uint32_t)(size - 1);
}

propdb_t propdb_create(const char *name);
void propdb_destroy(propdb_t db);
int prop_set(propdb_t db, const void *obj, const char *name, void *val, size_t len,
    int type, int wait);
int prop_get(propdb_t db, const void *obj, const char *name, void *val, size_t len,
    int *type);
int prop_delete(propdb_t db, const void *obj, const char *name);
int prop_copy(propdb_t db, const void *source, const void *dest, int wait);
size_t prop_objs(propdb_t db, const void **objs, size_t len);
size_t prop_list(propdb_t db, const void *obj, char *names, size_t len);

KERNEL_END

#endif
