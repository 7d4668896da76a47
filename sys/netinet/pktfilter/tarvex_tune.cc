// Tuneables, timeout queues and the half-second timer that drives every expiry.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/kernel.h"
#include "kern/malloc.h"
#include "machine/intr.h"
#include "netinet/pktfilter/tarvex.h"

// Keeps the filter's clock, its adjustable values and the queues on which entries wait to expire.
// fr_slowtimer advances fr_ticks twice a second, and a queued entry's deadline is fr_ticks plus
// the ttl of its queue. Entries join or renew at the tail, so under one ttl the oldest deadlines
// gather at the head. Queued entries hold a reference on their queue; a user queue that loses its
// last one is marked, and fr_freetimeoutqueue releases it later. Tuneables are reached through
// fr_qzttune, first in the fixed table and then in the added list.
KERNEL_BEGIN

uint32_t fr_ticks;
// Queues made by fr_addtimeoutqueue and not yet freed.
uint32_t fr_userifqs;
struct callout fr_slowtimer_ch;

// Timeouts count half-second ticks: 864000 is five days, 480 four minutes and 24 twelve seconds.
uint32_t fr_tcpidletimeout = 864000, fr_tcpclosewait = 480, fr_tcplastack = 480,
    fr_tcptimeout = 480, fr_tcpclosed = 120, fr_tcphalfclosed = 14400, fr_udptimeout = 240,
    fr_udpacktimeout = 24, fr_icmptimeout = 120, fr_icmpacktimeout = 12, fr_iptimeout = 120,
    fr_statemax = 4013, fr_statesize = 5737, fr_state_maxbucket = 0,
    fr_state_maxbucket_reset = 1, ipstate_logging = 0, qzt_nattable_sz = 2047,
    qzt_nattable_max = 30000, qzt_natrules_sz = 127, qzt_rdrrules_sz = 127,
    qzt_hostmap_sz = 2047, fr_nat_maxbucket = 0, fr_nat_maxbucket_reset = 1, nat_logging = 0,
    fr_defnatage = 1200, fr_defnatipage = 120, fr_defnaticmpage = 6, ipfr_size = 257,
    fr_ipfrttl = 120;

constexpr uint32_t TMAX = 0x7fffffff;
// A row gives address, name, lowest and highest value, size in bytes, flags and link. Its position
// is its cookie less one, so a row put in the middle shifts the cookies after it. With fewer rows
// than QZT_NTUNEABLES, null names would reach strcmp.
struct qzttuneable qzt_tuneables[QZT_NTUNEABLES] = {
	{&fr_flags, "fr_flags", 0, 0xffffffff, 4, 0, nullptr},
	{&fr_active, "fr_active", 0, 0, 4, QZTT_READONLY, nullptr},
	{&fr_control_forwarding, "fr_control_forwarding", 0, 1, 4, 0, nullptr},
	{&fr_update_ipid, "fr_update_ipid", 0, 1, 4, 0, nullptr},
	{&fr_chksrc, "fr_chksrc", 0, 1, 4, 0, nullptr},
	{&fr_pass, "fr_pass", 0, 0xffffffff, 4, 0, nullptr},
	{&fr_tcpidletimeout, "fr_tcpidletimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_tcpclosewait, "fr_tcpclosewait", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_tcplastack, "fr_tcplastack", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_tcptimeout, "fr_tcptimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_tcpclosed, "fr_tcpclosed", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_tcphalfclosed, "fr_tcphalfclosed", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_udptimeout, "fr_udptimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_udpacktimeout, "fr_udpacktimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_icmptimeout, "fr_icmptimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_icmpacktimeout, "fr_icmpacktimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_iptimeout, "fr_iptimeout", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_statemax, "fr_statemax", 1, TMAX, 4, 0, nullptr},
	{&fr_statesize, "fr_statesize", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_state_lock, "fr_state_lock", 0, 1, 4, QZTT_READONLY, nullptr},
	{&fr_state_maxbucket, "fr_state_maxbucket", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_state_maxbucket_reset, "fr_state_maxbucket_reset", 0, 1, 4, QZTT_STOPPED, nullptr},
	{&ipstate_logging, "ipstate_logging", 0, 1, 4, 0, nullptr},
	{&fr_nat_lock, "fr_nat_lock", 0, 1, 4, QZTT_READONLY, nullptr},
	{&qzt_nattable_sz, "qzt_nattable_sz", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&qzt_nattable_max, "qzt_nattable_max", 1, TMAX, 4, 0, nullptr},
	{&qzt_natrules_sz, "qzt_natrules_sz", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&qzt_rdrrules_sz, "qzt_rdrrules_sz", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&qzt_hostmap_sz, "qzt_hostmap_sz", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_nat_maxbucket, "fr_nat_maxbucket", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_nat_maxbucket_reset, "fr_nat_maxbucket_reset", 0, 1, 4, QZTT_STOPPED, nullptr},
	{&nat_logging, "nat_logging", 0, 1, 4, 0, nullptr},
	{&fr_defnatage, "fr_defnatage", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_defnatipage, "fr_defnatipage", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_defnaticmpage, "fr_defnaticmpage", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&ipfr_size, "ipfr_size", 1, TMAX, 4, QZTT_STOPPED, nullptr},
	{&fr_ipfrttl, "fr_ipfrttl", 1, TMAX, 4, QZTT_STOPPED, nullptr},
};
struct qzttuneable *qzt_tuneextra;

namespace {

/*
 * A cookie names a position in the walk over the table and then the added list (1 the
 * first row): it is found by walking, never taken as an address.
 */
struct qzttuneable *
fr_tunebycookie(uint32_t cookie, uint32_t *next)
{
	*next = 0;
	if (cookie == 0)
		return nullptr;
	// Cookie 1 is row 0, and QZT_NTUNEABLES + 1 is the head of the added list, reached with no
	// step of the loop.
	uint32_t pos = cookie - 1;
	struct qzttuneable *ta = nullptr;
	if (pos < QZT_NTUNEABLES) {
		ta = &qzt_tuneables[pos];
	} else {
		ta = qzt_tuneextra;
		for (uint32_t i = QZT_NTUNEABLES; ta != nullptr && i < pos; i++)
			ta = ta->qt_next;
	}
	// The last entry also yields a next cookie. The call with that one finds nothing and returns
	// 0, which ends the walk.
	if (ta != nullptr)
		*next = cookie + 1;
	return ta;
}

struct qzttuneable *
fr_tunebyname(const char *name)
{
	for (struct qzttuneable &t : qzt_tuneables)
		if (strcmp(t.qt_name, name) == 0)
			return &t;
	for (struct qzttuneable *t = qzt_tuneextra; t != nullptr; t = t->qt_next)
		if (strcmp(t->qt_name, name) == 0)
			return t;
	return nullptr;
}

uint32_t
tune_get(const struct qzttuneable *ta)
{
	// Sizes other than 1 and 2 are read as four bytes.
	switch (ta->qt_sz) {
	case 1: return *static_cast<const uint8_t *>(ta->qt_addr);
	case 2: return *static_cast<const uint16_t *>(ta->qt_addr);
	default: return *static_cast<const uint32_t *>(ta->qt_addr);
	}
}

void
tune_set(const struct qzttuneable *ta, uint32_t v)
{
	switch (ta->qt_sz) {
	case 1: *static_cast<uint8_t *>(ta->qt_addr) = (uint8_t)v; break;
	case 2: *static_cast<uint16_t *>(ta->qt_addr) = (uint16_t)v; break;
	default: *static_cast<uint32_t *>(ta->qt_addr) = v; break;
	}
}

void
fill(struct qzt_tunerecord *rec, const struct qzttuneable *ta)
{
	rec->tr_value = tune_get(ta);
	rec->tr_min = ta->qt_min;
	rec->tr_max = ta->qt_max;
	rec->tr_size = ta->qt_sz;
	rec->tr_flags = ta->qt_flags;
}

void
unlink_entry(struct fr_tqentry *tqe)
{
	// A null tqe_pnext means the entry is on no queue, so a second call does nothing. Reference
	// counts are left to the callers.
	if (tqe->tqe_pnext == nullptr)
		return;
	// Needed when the last entry leaves, because the queue's tail must then point at the link
	// before it; tqe_ifq has to be still the old queue at this point.
	struct fr_timeoutqueue *ifq = tqe->tqe_ifq;
	*tqe->tqe_pnext = tqe->tqe_next;
	if (tqe->tqe_next != nullptr)
		tqe->tqe_next->tqe_pnext = tqe->tqe_pnext;
	else
		ifq->ifq_tail = tqe->tqe_pnext;
	tqe->tqe_next = nullptr;
	tqe->tqe_pnext = nullptr;
}

void
link_tail(struct fr_tqentry *tqe, struct fr_timeoutqueue *ifq)
{
	tqe->tqe_next = nullptr;
	// ifq_tail is the address of the last tqe_next, or of ifq_head in an empty queue, so the empty
	// case needs no branch.
	tqe->tqe_pnext = ifq->ifq_tail;
	*ifq->ifq_tail = tqe;
	ifq->ifq_tail = &tqe->tqe_next;
}

} // namespace

int
fr_qzttune(u_long cmd, caddr_t data)
{
	struct qzt_tunerecord rec;
	int error = fr_inobj(data, &rec, QZTOBJ_TUNE);
	if (error != 0)
		return error;
	rec.tr_name[sizeof(rec.tr_name) - 1] = '\0';
	struct qzttuneable *ta;
	uint32_t next;
	if (cmd == QZTIOC_TUNEGETNEXT) {
		if (rec.tr_cookie == 0) {
			ta = &qzt_tuneables[0];
			// Row 0 is answered here, and its own cookie is 1, so the walk goes on with 2.
			next = 2;
		} else {
			ta = fr_tunebycookie(rec.tr_cookie, &next);
		}
		rec.tr_cookie = next;
		// At the end of the walk the record goes back with cookie 0 and its other fields as they
		// came.
		if (ta != nullptr) {
			if (ta->qt_sz > 4)
				return EINVAL;
			rec.tr_value = 0;
			fill(&rec, ta);
			strlcpy(rec.tr_name, ta->qt_name, sizeof(rec.tr_name));
		}
		return fr_outobj(data, &rec, QZTOBJ_TUNE);
	}
	if (cmd != QZTIOC_TUNEGET && cmd != QZTIOC_TUNESET)
		return EINVAL;
	// A cookie takes precedence over a name.
	if (rec.tr_cookie != 0) {
		ta = fr_tunebycookie(rec.tr_cookie, &next);
	} else {
		if (rec.tr_name[0] == '\0')
			return ESRCH;
		ta = fr_tunebyname(rec.tr_name);
	}
	if (ta == nullptr)
		return ESRCH;
	if (cmd == QZTIOC_TUNEGET) {
		fill(&rec, ta);
	} else {
		/* A read-only knob stays put: fr_active 0 would swap sets without the cache. */
		if ((ta->qt_flags & QZTT_READONLY) != 0)
			return EPERM;
		// Such values may be changed only while the filter is not running.
		if ((ta->qt_flags & QZTT_STOPPED) != 0 && fr_running > 0)
			return EBUSY;
		if (rec.tr_value < ta->qt_min || rec.tr_value > ta->qt_max)
			return EINVAL;
		const uint32_t old = tune_get(ta);
		tune_set(ta, rec.tr_value);
		// The caller gets the previous value back and can restore it later. The change is already
		// made if the copy-out then fails.
		rec.tr_value = old;
	}
	return fr_outobj(data, &rec, QZTOBJ_TUNE);
}

int
fr_addqzttune(struct qzttuneable *t)
{
	// Names must be unique, as a search by name stops at the first match.
	if (fr_tunebyname(t->qt_name) != nullptr)
		return EEXIST;
	// Appending leaves the cookies of earlier entries as they were. The caller's record itself is
	// linked, not a copy, so it has to live until fr_delqzttune.
	struct qzttuneable **tap = &qzt_tuneextra;
	while (*tap != nullptr)
		tap = &(*tap)->qt_next;
	t->qt_next = nullptr;
	*tap = t;
	return 0;
}

int
fr_delqzttune(struct qzttuneable *t)
{
	// Finds the record by address, not by name; the cookies of the entries behind it drop by one.
	for (struct qzttuneable **tap = &qzt_tuneextra; *tap != nullptr; tap = &(*tap)->qt_next) {
		if (*tap == t) {
			*tap = t->qt_next;
			t->qt_next = nullptr;
			return 0;
		}
	}
	return ESRCH;
}

struct fr_timeoutqueue *
fr_addtimeoutqueue(struct fr_timeoutqueue **parent, uint32_t seconds)
{
	// Seconds become ticks: 30 gives a ttl of 60.
	const uint32_t period = seconds * 2;
	for (struct fr_timeoutqueue *ifq = *parent; ifq != nullptr; ifq = ifq->ifq_next) {
		if (ifq->ifq_ttl == period) {
			// A queue marked for deletion but not yet freed is taken back into use.
			ifq->ifq_flags &= ~QZTQ_DELETE;
			ifq->ifq_ref++;
			return ifq;
		}
	}
	auto *ifq = static_cast<struct fr_timeoutqueue *>(
	    malloc(sizeof(struct fr_timeoutqueue), M_TEMP, M_NOSLEEP | M_ZEROED));
	if (ifq == nullptr)
		return nullptr;
	ifq->ifq_ttl = period;
	ifq->ifq_head = nullptr;
	// An empty queue's tail points at its own head, as link_tail expects.
	ifq->ifq_tail = &ifq->ifq_head;
	ifq->ifq_next = *parent;
	if (ifq->ifq_next != nullptr)
		ifq->ifq_next->ifq_pnext = &ifq->ifq_next;
	ifq->ifq_pnext = parent;
	*parent = ifq;
	// This reference belongs to the caller, who gives it up with fr_deletetimeoutqueue.
	ifq->ifq_ref = 1;
	ifq->ifq_flags = QZTQ_USER;
	fr_userifqs++;
	return ifq;
}

int
fr_deletetimeoutqueue(struct fr_timeoutqueue *ifq)
{
	ifq->ifq_ref--;
	// The queue is marked here and its memory stays, so a caller may still read it after the last
	// reference has gone.
	if (ifq->ifq_ref == 0 && (ifq->ifq_flags & QZTQ_USER) != 0)
		ifq->ifq_flags |= QZTQ_DELETE;
	return ifq->ifq_ref;
}

void
fr_freetimeoutqueue(struct fr_timeoutqueue *ifq)
{
	// A queue that is not a marked user queue with no references is reported and left alone.
	if ((ifq->ifq_flags & (QZTQ_USER | QZTQ_DELETE)) != (QZTQ_USER | QZTQ_DELETE) ||
	    ifq->ifq_ref != 0) {
		printf("fr_freetimeoutqueue(%lx) flags 0x%x ttl %d ref %d\n",
		    (unsigned long)(uintptr_t)ifq, ifq->ifq_flags, (int)ifq->ifq_ttl, ifq->ifq_ref);
		return;
	}
	*ifq->ifq_pnext = ifq->ifq_next;
	if (ifq->ifq_next != nullptr)
		ifq->ifq_next->ifq_pnext = ifq->ifq_pnext;
	free(ifq, M_TEMP);
	fr_userifqs--;
}

void
fr_queueappend(struct fr_tqentry *tqe, struct fr_timeoutqueue *ifq, void *parent)
{
	link_tail(tqe, ifq);
	// At tick 1000 a ttl of 240 gives the deadline 1240.
	tqe->tqe_die = fr_ticks + ifq->ifq_ttl;
	tqe->tqe_parent = parent;
	tqe->tqe_ifq = ifq;
	ifq->ifq_ref++;
}

void
fr_deletequeueentry(struct fr_tqentry *tqe)
{
	struct fr_timeoutqueue *ifq = tqe->tqe_ifq;
	if (ifq == nullptr)
		return;
	// Unlinking reads tqe_ifq for the tail, so the field is cleared afterwards.
	unlink_entry(tqe);
	tqe->tqe_ifq = nullptr;
	(void)fr_deletetimeoutqueue(ifq);
}

void
fr_queuefront(struct fr_tqentry *tqe)
{
	struct fr_timeoutqueue *ifq = tqe->tqe_ifq;
	if (ifq == nullptr || ifq->ifq_head == tqe)
		return;
	unlink_entry(tqe);
	// The entry was not the head, so the head is not null here. The deadline is left unchanged.
	tqe->tqe_next = ifq->ifq_head;
	ifq->ifq_head->tqe_pnext = &tqe->tqe_next;
	ifq->ifq_head = tqe;
	tqe->tqe_pnext = &ifq->ifq_head;
}

void
fr_queueback(struct fr_tqentry *tqe)
{
	struct fr_timeoutqueue *ifq = tqe->tqe_ifq;
	if (ifq == nullptr)
		return;
	// Renewed even if the entry is already last, in which case the links can stay.
	tqe->tqe_die = fr_ticks + ifq->ifq_ttl;
	if (tqe->tqe_next == nullptr)
		return;
	unlink_entry(tqe);
	link_tail(tqe, ifq);
}

void
fr_movequeue(struct fr_tqentry *tqe, struct fr_timeoutqueue *oifq, struct fr_timeoutqueue *nifq)
{
	// Must come before tqe_ifq changes, or the tail of the wrong queue would be corrected.
	unlink_entry(tqe);
	// Within one queue the reference is kept; dropping it could mark the queue for deletion.
	if (oifq != nifq) {
		(void)fr_deletetimeoutqueue(oifq);
		nifq->ifq_ref++;
		tqe->tqe_ifq = nifq;
	}
	link_tail(tqe, nifq);
	tqe->tqe_die = fr_ticks + nifq->ifq_ttl;
}

void
fr_slowtimer(void *)
{
	// The expiry passes run before the tick advances, so all four see the same fr_ticks.
	fr_fragexpire();
	fr_timeoutstate();
	fr_natexpire();
	fr_authexpire();
	fr_ticks++;
	// Once fr_running is no longer positive the timer is not set again, and ticks and expiry stop.
	if (fr_running > 0)
		callout_reset(&fr_slowtimer_ch, hz / 2, fr_slowtimer, nullptr);
}

KERNEL_END
