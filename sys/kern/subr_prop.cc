/*
 * Property databases. Objects are identified by their address only; each object record
 * heads a list of properties, newest first.
 *
 * The object tables change at splvm, so the operations may be called from interrupt
 * handlers at or below that level with a zero wait flag; creating and destroying a
 * database is for process context.
 */
#include "kern/prop.h"

#include "kern/errno.h"
#include "kern/systm.h"
#include "machine/intr.h"

KERNEL_BEGIN

MALLOC_DEFINE(M_PROP, "prop", "Kernel properties structures");

namespace {

ListHead<propdb> propdbs;	/* every database, newest first */

constexpr auto KO_LINK = &kdbobj::ko_link;
constexpr auto KP_LINK = &kdbprop::kp_link;

inline size_t
round8(size_t n)
{
	return (n + 7) & ~(size_t)7;
}

inline uint32_t
obj_hash(const void *obj, size_t size)
{
	return prop_hash((uint32_t)reinterpret_cast<uintptr_t>(obj), size);
}

/* Allocation flags: waiting callers may sleep but still see failures (ENOMEM). */
inline int
mflags(int wait)
{
	return wait ? (M_WAITOK | M_MAYFAIL) : M_NOSLEEP;
}

inline int
nomem(int wait)
{
	return wait ? ENOMEM : EAGAIN;
}

int
longest_chain(const propdb *db)
{
	int longest = 0;
	for (size_t i = 0; i < db->kd_size; i++) {
		int n = 0;
		for (kdbobj *o = list_first(&db->kd_obj[i]); o != nullptr; o = list_next(o, KO_LINK))
			n++;
		if (n > longest)
			longest = n;
	}
	return longest;
}

/* Whether the table four times larger would spread this bucket over several buckets. */
bool
growth_splits(const propdb *db, uint32_t bucket)
{
	kdbobj *o = list_first(&db->kd_obj[bucket]);
	if (o == nullptr)
		return false;
	uint32_t first = obj_hash(o->ko_object, db->kd_size * 4);
	for (; o != nullptr; o = list_next(o, KO_LINK))
		if (obj_hash(o->ko_object, db->kd_size * 4) != first)
			return true;
	return false;
}

/* Multiply the buckets by four; on failure the old table stays. */
void
propdb_grow(propdb *db)
{
	size_t newsize = db->kd_size * 4;
	auto *newobj = static_cast<ListHead<kdbobj> *>(malloc(sizeof(ListHead<kdbobj>) * newsize,
	    M_PROP, M_NOSLEEP));
	if (newobj == nullptr)
		return;
	ListHead<kdbobj> *old = db->kd_obj;
	{
		SplGuard s(splvm());
		for (size_t i = 0; i < newsize; i++)
			list_init(&newobj[i]);
		for (size_t i = 0; i < db->kd_size; i++) {
			kdbobj *o;
			while ((o = list_first(&old[i])) != nullptr) {
				list_remove(o, KO_LINK);
				list_insert_head(&newobj[obj_hash(o->ko_object, newsize)], o, KO_LINK);
			}
		}
		db->kd_obj = newobj;
		db->kd_size = newsize;
	}
	free(old, M_PROP);
}

/* Look the object up in its bucket; h and count give the bucket and its length seen. */
kdbobj *
kdbobj_lookup(propdb *db, const void *object, uint32_t *h, int *count)
{
	*h = obj_hash(object, db->kd_size);
	*count = 0;
	for (kdbobj *o = list_first(&db->kd_obj[*h]); o != nullptr; o = list_next(o, KO_LINK)) {
		(*count)++;
		if (o->ko_object == object)
			return o;
	}
	return nullptr;
}

/*
 * Find an object's record, creating it when asked. The table grows when a creation
 * makes the longest chain reach 7 and a larger table would split that chain; after a
 * growth the longest chain is measured again, so later creations in short chains do not
 * grow the table, and a chain that no table size can split never does.
 */
kdbobj *
kdbobj_find(propdb *db, const void *object, bool create, int wait)
{
	uint32_t h;
	int count;
	kdbobj *found = kdbobj_lookup(db, object, &h, &count);
	if (found != nullptr || !create)
		return found;

	auto *o = static_cast<kdbobj *>(malloc(sizeof(kdbobj), M_PROP, mflags(wait)));
	if (o == nullptr)
		return nullptr;
	if (wait) {
		/* The allocation may have slept: the table may have grown, the object appeared. */
		found = kdbobj_lookup(db, object, &h, &count);
		if (found != nullptr) {
			free(o, M_PROP);
			return found;
		}
	}
	o->ko_object = object;
	list_init(&o->ko_props);

	int chain = count + 1;
	bool grow = false;
	if (chain > db->kd_longest) {
		db->kd_longest = chain;
		grow = chain >= PROPDB_MAXCHAIN;
	}
	list_insert_head(&db->kd_obj[h], o, KO_LINK);
	if (grow && growth_splits(db, h)) {
		propdb_grow(db);
		db->kd_longest = longest_chain(db);
	}
	return o;
}

kdbprop *
kdbprop_find(kdbobj *o, const char *name)
{
	for (kdbprop *p = list_first(&o->ko_props); p != nullptr; p = list_next(p, KP_LINK))
		if (strcmp(p->kp_name, name) == 0)
			return p;
	return nullptr;
}

void
kdbobj_free_if_empty(kdbobj *o)
{
	if (!list_empty(&o->ko_props))
		return;
	list_remove(o, KO_LINK);
	free(o, M_PROP);
}

/* After a failure: an object record that was created for nothing goes again. */
void
kdbobj_drop_if_empty(propdb *db, const void *object)
{
	kdbobj *o = kdbobj_find(db, object, false, 0);
	if (o != nullptr)
		kdbobj_free_if_empty(o);
}

/* A new property record with its name; the value area is filled by the caller. */
kdbprop *
kdbprop_alloc(const char *name, size_t len, bool shared, int wait)
{
	size_t namelen = strlen(name);
	size_t valarea = shared ? 0 : round8(len);
	size_t total = sizeof(kdbprop) + valarea + round8(namelen + 1);
	auto *p = static_cast<kdbprop *>(malloc(total, M_PROP, mflags(wait)));
	if (p == nullptr)
		return nullptr;
	char *area = reinterpret_cast<char *>(p + 1);
	p->kp_val = area;
	char *n = area + valarea;
	memcpy(n, name, namelen + 1);
	p->kp_name = n;
	return p;
}

void
kdbprop_store(kdbprop *p, void *val, size_t len, int type)
{
	if (type & PROP_SHARED_VALUE)
		p->kp_val = val;
	else if (len != 0)
		memcpy(p->kp_val, val, len);
	p->kp_len = (int)len;
	p->kp_type = type;
}

/*
 * Set one property of an object, creating the object's record. A waiting allocation
 * lets other threads run: the object and the old property are looked up again after it,
 * never carried across it. Name and value must not change while this sleeps.
 */
int
kdb_set(propdb *db, const void *object, const char *name, void *val, size_t len, int type,
    int wait)
{
	bool shared = (type & PROP_SHARED_VALUE) != 0;
	kdbprop *fresh = nullptr;
	for (;;) {
		kdbobj *o = kdbobj_find(db, object, true, wait);
		if (o == nullptr) {
			if (fresh != nullptr)
				free(fresh, M_PROP);
			return nomem(wait);
		}
		kdbprop *old = kdbprop_find(o, name);
		bool reuse = old != nullptr && (shared || (round8(len) <
		    round8((size_t)old->kp_len) && (old->kp_type & PROP_SHARED_VALUE) == 0));
		if (reuse) {
			if (fresh != nullptr)
				free(fresh, M_PROP);
			kdbprop_store(old, val, len, type);
			return 0;
		}
		if (fresh == nullptr) {
			fresh = kdbprop_alloc(name, len, shared, wait);
			if (fresh == nullptr) {
				kdbobj_drop_if_empty(db, object);
				return nomem(wait);
			}
			if (wait)
				continue;
		}
		kdbprop_store(fresh, val, len, type);
		list_insert_head(&o->ko_props, fresh, KP_LINK);
		if (old != nullptr) {
			list_remove(old, KP_LINK);
			free(old, M_PROP);
		}
		return 0;
	}
}

} // namespace

propdb_t
propdb_create(const char *name)
{
	auto *db = static_cast<propdb *>(malloc(sizeof(propdb), M_PROP, M_WAITOK));
	strncpy(db->kd_name, name, PROPDB_NAMELEN);
	db->kd_size = PROPDB_INITSIZE;
	db->kd_longest = 0;
	db->kd_obj = static_cast<ListHead<kdbobj> *>(malloc(sizeof(ListHead<kdbobj>) *
	    PROPDB_INITSIZE, M_PROP, M_WAITOK));
	for (size_t i = 0; i < PROPDB_INITSIZE; i++)
		list_init(&db->kd_obj[i]);
	list_insert_head(&propdbs, db, &propdb::kd_link);
	return db;
}

void
propdb_destroy(propdb_t db)
{
	propdb *d;
	for (d = list_first(&propdbs); d != nullptr; d = list_next(d, &propdb::kd_link))
		if (d == db)
			break;
	if (d == nullptr)
		panic("propdb_destroy: invalid database");
	list_remove(db, &propdb::kd_link);

	for (size_t i = 0; i < db->kd_size; i++) {
		kdbobj *o;
		while ((o = list_first(&db->kd_obj[i])) != nullptr) {
			kdbprop *p;
			while ((p = list_first(&o->ko_props)) != nullptr) {
				list_remove(p, KP_LINK);
				free(p, M_PROP);
			}
			list_remove(o, KO_LINK);
			free(o, M_PROP);
		}
	}
	free(db->kd_obj, M_PROP);
	free(db, M_PROP);
}

int
prop_set(propdb_t db, const void *object, const char *name, void *val, size_t len,
    int type, int wait)
{
	SplGuard s(splvm());
	return kdb_set(db, object, name, val, len, type, wait);
}

int
prop_get(propdb_t db, const void *object, const char *name, void *val, size_t len,
    int *type)
{
	KASSERT(name != nullptr);
	SplGuard s(splvm());
	kdbobj *o = kdbobj_find(db, object, false, 0);
	if (o == nullptr)
		return -1;
	kdbprop *p = kdbprop_find(o, name);
	if (p == nullptr)
		return -1;
	size_t n = len < (size_t)p->kp_len ? len : (size_t)p->kp_len;
	if (val != nullptr && n != 0)
		memcpy(val, p->kp_val, n);
	if (type != nullptr)
		*type = p->kp_type;
	return p->kp_len;
}

int
prop_delete(propdb_t db, const void *object, const char *name)
{
	SplGuard s(splvm());
	kdbobj *o = kdbobj_find(db, object, false, 0);
	if (o == nullptr)
		return 0;
	int count = 0;
	if (name != nullptr) {
		kdbprop *p = kdbprop_find(o, name);
		if (p != nullptr) {
			list_remove(p, KP_LINK);
			free(p, M_PROP);
			count = 1;
		}
	} else {
		kdbprop *p;
		while ((p = list_first(&o->ko_props)) != nullptr) {
			list_remove(p, KP_LINK);
			free(p, M_PROP);
			count++;
		}
	}
	kdbobj_free_if_empty(o);
	return count;
}

/*
 * A waiting copy may sleep in every allocation, and the source may change meanwhile:
 * the next property is found again after the one copied last, by its name (a place in
 * the list moves when one ahead of it is deleted), and copied from a private snapshot of
 * its name and value. When the one copied last is gone, the copy starts again at the
 * first property; what it copies again gets the source's value again.
 */
int
prop_copy(propdb_t db, const void *source, const void *dest, int wait)
{
	SplGuard s(splvm());
	kdbobj *src = kdbobj_find(db, source, false, 0);
	if (src == nullptr || list_empty(&src->ko_props))
		return EINVAL;
	if (source == dest)
		return 0;	/* every property is there already */
	if (kdbobj_find(db, dest, true, wait) == nullptr)
		return nomem(wait);

	char *snap = nullptr;		/* the property being copied: name, then value */
	size_t snapsize = 0;
	char *last = nullptr;		/* waiting: the name of the one copied last */
	size_t lastsize = 0;
	const char *lastname = nullptr;
	int error = 0;
	for (;;) {
		src = kdbobj_find(db, source, false, 0);
		kdbprop *p = nullptr;
		if (src != nullptr) {
			kdbprop *at = lastname != nullptr ? kdbprop_find(src, lastname) : nullptr;
			p = at != nullptr ? list_next(at, KP_LINK) : list_first(&src->ko_props);
		}
		if (p == nullptr) {
			if (lastname == nullptr)
				error = EINVAL;	/* emptied before anything was copied */
			break;
		}
		const char *name = p->kp_name;
		void *val = p->kp_val;
		size_t len = (size_t)p->kp_len;
		int type = p->kp_type;
		if (wait) {
			size_t namelen = strlen(name) + 1;
			size_t need = namelen + ((type & PROP_SHARED_VALUE) ? 0 : len);
			if (need > snapsize) {
				if (snap != nullptr)
					free(snap, M_PROP);
				snapsize = 0;
				snap = static_cast<char *>(malloc(need, M_PROP, mflags(wait)));
				if (snap == nullptr) {
					error = nomem(wait);
					break;
				}
				snapsize = need;
				continue;	/* slept, perhaps: find the property again */
			}
			memcpy(snap, name, namelen);
			name = snap;
			if ((type & PROP_SHARED_VALUE) == 0) {
				if (len != 0)
					memcpy(snap + namelen, val, len);
				val = snap + namelen;
			}
		}
		error = kdb_set(db, dest, name, val, len, type, wait);
		if (error != 0)
			break;
		if (wait) {
			/* The snapshot's name marks the place; the old mark's buffer is reused. */
			char *t = last;
			last = snap;
			snap = t;
			size_t ts = lastsize;
			lastsize = snapsize;
			snapsize = ts;
			lastname = last;
		} else {
			lastname = p->kp_name;	/* nothing sleeps: the record stays */
		}
	}
	if (snap != nullptr)
		free(snap, M_PROP);
	if (last != nullptr)
		free(last, M_PROP);
	if (error != 0)
		kdbobj_drop_if_empty(db, dest);
	return error;
}

size_t
prop_objs(propdb_t db, const void **objs, size_t len)
{
	SplGuard s(splvm());
	size_t needed = 0, i = 0;
	for (size_t b = 0; b < db->kd_size; b++) {
		for (kdbobj *o = list_first(&db->kd_obj[b]); o != nullptr; o = list_next(o, KO_LINK)) {
			if (objs != nullptr && needed + sizeof(void *) <= len)
				objs[i++] = o->ko_object;
			needed += sizeof(void *);
		}
	}
	return needed;
}

size_t
prop_list(propdb_t db, const void *object, char *names, size_t len)
{
	SplGuard s(splvm());
	kdbobj *o = kdbobj_find(db, object, false, 0);
	if (o == nullptr)
		return 0;
	size_t pos = 0, stored = 0;
	for (kdbprop *p = list_first(&o->ko_props); p != nullptr; p = list_next(p, KP_LINK)) {
		size_t n = strlen(p->kp_name);
		/* A name, its NUL and the list's closing NUL must fit. */
		if (len - pos <= n + 2)
			continue;
		memcpy(names + pos, p->kp_name, n + 1);
		pos += n + 1;
		names[pos] = '\0';
		stored += n + 1;
	}
	return stored;
}

KERNEL_END
