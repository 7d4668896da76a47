/*
 * Intrusive lists and queues. A record embeds one entry per list it can be on; the
 * operations take the entry's member pointer, so a head can be declared while its record
 * type is still incomplete (a record that heads lists of its own kind).
 *
 *   struct buf { TailQEntry<buf> b_actq; ... };
 *   TailQHead<buf> q;            tailq_init(&q);
 *   tailq_insert_tail(&q, bp, &buf::b_actq);
 *   for (buf *p = tailq_first(&q); p; p = tailq_next(p, &buf::b_actq)) ...
 *
 * Layouts match the classic head/entry pairs (first pointer; last-next-pointer), so
 * records holding them keep their specified sizes.
 */
#ifndef _KERN_QUEUE_H_
#define _KERN_QUEUE_H_

#include "kern/cdefs.h"

KERNEL_BEGIN

/* Doubly linked list: O(1) removal without the head. */
template <class T> struct ListEntry { T *le_next; T **le_prev; };
template <class T> struct ListHead { T *lh_first; };

template <class T> inline void list_init(ListHead<T> *h) { h->lh_first = nullptr; }
template <class T> inline bool list_empty(const ListHead<T> *h) { return h->lh_first == nullptr; }
template <class T> inline T *list_first(const ListHead<T> *h) { return h->lh_first; }
template <class T> inline T *list_next(const T *e, ListEntry<T> T::*f) { return (e->*f).le_next; }

template <class T>
inline void list_insert_head(ListHead<T> *h, T *e, ListEntry<T> T::*f)
{
	if (((e->*f).le_next = h->lh_first) != nullptr)
		(h->lh_first->*f).le_prev = &(e->*f).le_next;
	h->lh_first = e;
	(e->*f).le_prev = &h->lh_first;
}

template <class T>
inline void list_insert_after(T *after, T *e, ListEntry<T> T::*f)
{
	if (((e->*f).le_next = (after->*f).le_next) != nullptr)
		((after->*f).le_next->*f).le_prev = &(e->*f).le_next;
	(after->*f).le_next = e;
	(e->*f).le_prev = &(after->*f).le_next;
}

template <class T>
inline void list_insert_before(T *before, T *e, ListEntry<T> T::*f)
{
	(e->*f).le_prev = (before->*f).le_prev;
	(e->*f).le_next = before;
	*(before->*f).le_prev = e;
	(before->*f).le_prev = &(e->*f).le_next;
}

template <class T>
inline void list_remove(T *e, ListEntry<T> T::*f)
{
	if ((e->*f).le_next != nullptr)
		((e->*f).le_next->*f).le_prev = (e->*f).le_prev;
	*(e->*f).le_prev = (e->*f).le_next;
	(e->*f).le_next = nullptr;
	(e->*f).le_prev = nullptr;
}

/* Tail queue: doubly linked with a pointer to the last record's next link. */
template <class T> struct TailQEntry { T *tqe_next; T **tqe_prev; };
template <class T> struct TailQHead { T *tqh_first; T **tqh_last; };

template <class T> inline void tailq_init(TailQHead<T> *h) { h->tqh_first = nullptr; h->tqh_last = &h->tqh_first; }
template <class T> inline bool tailq_empty(const TailQHead<T> *h) { return h->tqh_first == nullptr; }
template <class T> inline T *tailq_first(const TailQHead<T> *h) { return h->tqh_first; }
template <class T> inline T *tailq_next(const T *e, TailQEntry<T> T::*f) { return (e->*f).tqe_next; }

/* The record owning a next link: the link is the first word of the record's entry. */
template <class T>
inline T *tailq_owner_(T **next_link, const T *any, TailQEntry<T> T::*f)
{
	const char *base = reinterpret_cast<const char *>(any);
	const char *ent = reinterpret_cast<const char *>(&(any->*f));
	return reinterpret_cast<T *>(reinterpret_cast<char *>(next_link) - (ent - base));
}

template <class T>
inline T *tailq_last(const TailQHead<T> *h, TailQEntry<T> T::*f)
{
	if (h->tqh_first == nullptr)
		return nullptr;
	return tailq_owner_(h->tqh_last, h->tqh_first, f);
}

template <class T>
inline T *tailq_prev(const TailQHead<T> *h, const T *e, TailQEntry<T> T::*f)
{
	if ((e->*f).tqe_prev == &h->tqh_first)
		return nullptr;
	return tailq_owner_((e->*f).tqe_prev, e, f);
}

template <class T>
inline void tailq_insert_head(TailQHead<T> *h, T *e, TailQEntry<T> T::*f)
{
	if (((e->*f).tqe_next = h->tqh_first) != nullptr)
		(h->tqh_first->*f).tqe_prev = &(e->*f).tqe_next;
	else
		h->tqh_last = &(e->*f).tqe_next;
	h->tqh_first = e;
	(e->*f).tqe_prev = &h->tqh_first;
}

template <class T>
inline void tailq_insert_tail(TailQHead<T> *h, T *e, TailQEntry<T> T::*f)
{
	(e->*f).tqe_next = nullptr;
	(e->*f).tqe_prev = h->tqh_last;
	*h->tqh_last = e;
	h->tqh_last = &(e->*f).tqe_next;
}

template <class T>
inline void tailq_insert_after(TailQHead<T> *h, T *after, T *e, TailQEntry<T> T::*f)
{
	if (((e->*f).tqe_next = (after->*f).tqe_next) != nullptr)
		((e->*f).tqe_next->*f).tqe_prev = &(e->*f).tqe_next;
	else
		h->tqh_last = &(e->*f).tqe_next;
	(after->*f).tqe_next = e;
	(e->*f).tqe_prev = &(after->*f).tqe_next;
}

template <class T>
inline void tailq_insert_before(T *before, T *e, TailQEntry<T> T::*f)
{
	(e->*f).tqe_prev = (before->*f).tqe_prev;
	(e->*f).tqe_next = before;
	*(before->*f).tqe_prev = e;
	(before->*f).tqe_prev = &(e->*f).tqe_next;
}

template <class T>
inline void tailq_remove(TailQHead<T> *h, T *e, TailQEntry<T> T::*f)
{
	if ((e->*f).tqe_next != nullptr)
		((e->*f).tqe_next->*f).tqe_prev = (e->*f).tqe_prev;
	else
		h->tqh_last = (e->*f).tqe_prev;
	*(e->*f).tqe_prev = (e->*f).tqe_next;
	(e->*f).tqe_next = nullptr;
	(e->*f).tqe_prev = nullptr;
}

/* Singly linked tail queue (first pointer; pointer to the last record's next link). */
template <class T> struct SimpleQEntry { T *sqe_next; };
template <class T> struct SimpleQHead { T *sqh_first; T **sqh_last; };

template <class T> inline void simpleq_init(SimpleQHead<T> *h) { h->sqh_first = nullptr; h->sqh_last = &h->sqh_first; }
template <class T> inline bool simpleq_empty(const SimpleQHead<T> *h) { return h->sqh_first == nullptr; }
template <class T> inline T *simpleq_first(const SimpleQHead<T> *h) { return h->sqh_first; }
template <class T> inline T *simpleq_next(const T *e, SimpleQEntry<T> T::*f) { return (e->*f).sqe_next; }

template <class T>
inline void simpleq_insert_head(SimpleQHead<T> *h, T *e, SimpleQEntry<T> T::*f)
{
	if (((e->*f).sqe_next = h->sqh_first) == nullptr)
		h->sqh_last = &(e->*f).sqe_next;
	h->sqh_first = e;
}

template <class T>
inline void simpleq_insert_tail(SimpleQHead<T> *h, T *e, SimpleQEntry<T> T::*f)
{
	(e->*f).sqe_next = nullptr;
	*h->sqh_last = e;
	h->sqh_last = &(e->*f).sqe_next;
}

template <class T>
inline void simpleq_remove_head(SimpleQHead<T> *h, SimpleQEntry<T> T::*f)
{
	if ((h->sqh_first = (h->sqh_first->*f).sqe_next) == nullptr)
		h->sqh_last = &h->sqh_first;
}

/* Singly linked list. */
template <class T> struct SListEntry { T *sle_next; };
template <class T> struct SListHead { T *slh_first; };

template <class T> inline void slist_init(SListHead<T> *h) { h->slh_first = nullptr; }
template <class T> inline T *slist_first(const SListHead<T> *h) { return h->slh_first; }
template <class T> inline T *slist_next(const T *e, SListEntry<T> T::*f) { return (e->*f).sle_next; }

template <class T>
inline void slist_insert_head(SListHead<T> *h, T *e, SListEntry<T> T::*f)
{
	(e->*f).sle_next = h->slh_first;
	h->slh_first = e;
}

template <class T>
inline void slist_remove_head(SListHead<T> *h, SListEntry<T> T::*f)
{
	h->slh_first = (h->slh_first->*f).sle_next;
}

template <class T>
inline void slist_remove(SListHead<T> *h, T *e, SListEntry<T> T::*f)
{
	if (h->slh_first == e) {
		slist_remove_head(h, f);
		return;
	}
	T *p = h->slh_first;
	while ((p->*f).sle_next != e)
		p = (p->*f).sle_next;
	(p->*f).sle_next = (e->*f).sle_next;
}

KERNEL_END

#endif
