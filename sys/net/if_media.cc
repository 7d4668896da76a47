// Media tables: entries added by drivers, matching, the user's get and set requests, and
// the line speed of a media word.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/sysent.h"
#include "net/if.h"
#include "net/if_media.h"

// Keeps the media words a driver offers and the one in use, and answers the user's media requests
// from them. A driver calls ifmedia_init() first, adds its entries, picks a default with
// ifmedia_set() and then passes SIOCSIFMEDIA and SIOCGIFMEDIA to ifmedia_ioctl(), which calls back
// into the driver. Selection goes through ifmedia_match(), which ignores the bits in
// im_dontcare_mask. The list owns its entries until ifmedia_delete_instance() frees them.
KERNEL_BEGIN

MALLOC_DEFINE(M_IFMEDIA, "ifmedia", "interface media entry");

void
ifmedia_init(struct ifmedia *ifm, int dontcare_mask, ifm_change_cb_t *change,
    ifm_stat_cb_t *status)
{
	tailq_init(&ifm->im_entries);
	// Stays null until ifmedia_set() or a successful SIOCSIFMEDIA; a get request reports IFM_NONE
	// meanwhile.
	ifm->im_current = nullptr;
	ifm->im_selected_word = 0;
	ifm->im_dontcare_mask = dontcare_mask;
	ifm->im_change_cb = change;
	ifm->im_status_cb = status;
}

void
ifmedia_add(struct ifmedia *ifm, int word, int data, void *aux)
{
	// The allocation may not sleep, and the function has no way to report failure, so running out
	// of memory is a panic.
	auto *e = static_cast<struct ifmedia_entry *>(malloc(sizeof(struct ifmedia_entry),
	    M_IFMEDIA, M_NOSLEEP | M_MAYFAIL));
	if (e == nullptr)
		panic("ifmedia_add: can't malloc entry");
	e->ime_word = word;
	e->ime_data = data;
	e->ime_aux = aux;
	// Added at the tail: the order of the calls is the order the user sees, and the first entry
	// added wins an ambiguous match.
	tailq_insert_tail(&ifm->im_entries, e, &ifmedia_entry::ime_link);
}

void
ifmedia_list_add(struct ifmedia *ifm, const struct ifmedia_entry *list, int count)
{
	for (int i = 0; i < count; i++)
		ifmedia_add(ifm, list[i].ime_word, list[i].ime_data, list[i].ime_aux);
}

struct ifmedia_entry *
ifmedia_match(struct ifmedia *ifm, int word, int mask)
{
	struct ifmedia_entry *match = nullptr;
	// mask names the bits to ignore. With mask 0xf0000000, the word 0x26 matches an entry
	// 0x10000026, because both leave 0x26.
	const int keep = ~mask;
	for (struct ifmedia_entry *e = tailq_first(&ifm->im_entries); e != nullptr;
	    e = tailq_next(e, &ifmedia_entry::ime_link)) {
		if ((e->ime_word & keep) != (word & keep))
			continue;
		// The search goes on after the first match only to report a second one; the first is
		// returned either way.
		if (match == nullptr) {
			match = e;
			continue;
		}
		printf("ifmedia_match: multiple match for 0x%x/0x%x, selected instance %d\n",
		    word, keep, IFM_INSTANCE(match->ime_word));
		break;
	}
	return match;
}

void
ifmedia_set(struct ifmedia *ifm, int word)
{
	struct ifmedia_entry *match = ifmedia_match(ifm, word, ifm->im_dontcare_mask);
	if (match == nullptr) {
		printf("ifmedia_set: no match for 0x%x/0x%x\n", word, ~ifm->im_dontcare_mask);
		// Falls back to "none" of the same network type and drops all other bits: 0x26 becomes
		// 0x22.
		word = (word & IFM_TYPE_MASK) | IFM_NONE;
		match = ifmedia_match(ifm, word, ifm->im_dontcare_mask);
		// An earlier fallback may have left this entry in the list, so it is added only when
		// absent and repeated failures do not grow the list.
		if (match == nullptr) {
			ifmedia_add(ifm, word, 0, nullptr);
			match = ifmedia_match(ifm, word, ifm->im_dontcare_mask);
			if (match == nullptr)
				panic("ifmedia_set failed");
		}
	}
	// Changes the current entry alone: the driver's callback is not called and im_selected_word
	// stays as it was.
	ifm->im_current = match;
}

int
ifmedia_ioctl(struct ifnet *ifp, void *req, struct ifmedia *ifm, u_long cmd)
{
	if (ifp == nullptr || req == nullptr || ifm == nullptr)
		return EINVAL;
	switch (cmd) {
	case SIOCSIFMEDIA: {
		auto *ifr = static_cast<struct if_request *>(req);
		const int newword = ifr->ifr_u.ifru_value;
		struct ifmedia_entry *match = ifmedia_match(ifm, newword, ifm->im_dontcare_mask);
		if (match == nullptr)
			return EINVAL;
		// Repeating the present choice does nothing, except for autoselect, where asking again
		// calls the driver again.
		if ((newword & IFM_SUBTYPE_MASK) != IFM_AUTO && newword == ifm->im_selected_word &&
		    match == ifm->im_current)
			return 0;
		// The new choice must be in place before the callback, which is given only the interface.
		// The old pair is kept to be restored if the driver refuses.
		struct ifmedia_entry *oldentry = ifm->im_current;
		const int oldword = ifm->im_selected_word;
		ifm->im_current = match;
		ifm->im_selected_word = newword;
		const int error = (*ifm->im_change_cb)(ifp);
		if (error != 0) {
			ifm->im_current = oldentry;
			ifm->im_selected_word = oldword;
		}
		return error;
	}
	case SIOCGIFMEDIA: {
		auto *imr = static_cast<struct if_media_request *>(req);
		if (imr->imr_count < 0)
			return EINVAL;
		// Defaults for the driver's status callback, which runs after them and may overwrite them.
		imr->imr_current = imr->imr_active =
		    ifm->im_current != nullptr ? ifm->im_current->ime_word : IFM_NONE;
		imr->imr_mask = ifm->im_dontcare_mask;
		imr->imr_status = 0;
		(*ifm->im_status_cb)(ifp, imr);

		// Counts the whole list, since the caller is told the full number even when its array is
		// shorter. An imr_count of 0 asks for that number alone.
		int count = 0;
		for (struct ifmedia_entry *e = tailq_first(&ifm->im_entries); e != nullptr;
		    e = tailq_next(e, &ifmedia_entry::ime_link))
			count++;
		int error = 0;
		if (imr->imr_count != 0 && count != 0) {
			// Bounded by the list's own length, so a huge count from the user does not size the
			// allocation.
			const int n = imr->imr_count < count ? imr->imr_count : count;
			auto *words = static_cast<int *>(malloc((size_t)n * sizeof(int), M_TEMP,
			    M_WAITOK));
			int i = 0;
			for (struct ifmedia_entry *e = tailq_first(&ifm->im_entries);
			    e != nullptr && i < n; e = tailq_next(e, &ifmedia_entry::ime_link))
				words[i++] = e->ime_word;
			error = copyout(words, uaddr_ptr(imr->imr_list), (size_t)n * sizeof(int));
			// The first n words have been delivered; E2BIG says there are more, and imr_count
			// below says how many in all.
			if (error == 0 && n < count)
				error = E2BIG;
			free(words, M_TEMP);
		}
		// Written last, because until here the field holds the caller's capacity.
		imr->imr_count = count;
		return error;
	}
	}
	return EINVAL;
}

void
ifmedia_delete_instance(struct ifmedia *ifm, int inst)
{
	for (struct ifmedia_entry *e = tailq_first(&ifm->im_entries), *next; e != nullptr;
	    e = next) {
		// Fetched before e may be freed.
		next = tailq_next(e, &ifmedia_entry::ime_link);
		// IFM_INSTANCE() yields 0 to 15, so IFM_INST_ANY (-1) cannot be mistaken for a real
		// instance.
		if (inst == IFM_INST_ANY || IFM_INSTANCE(e->ime_word) == inst) {
			tailq_remove(&ifm->im_entries, e, &ifmedia_entry::ime_link);
			free(e, M_IFMEDIA);
		}
	}
}

namespace {
// Bits per second for one type and subtype. A key of 0 ends the table, which works because real
// keys carry a nonzero network type.
struct baudrate_row {
	int	key;	/* network type | subtype */
	uint64_t speed;
};
constexpr baudrate_row ifmedia_baudrate_table[] = {
	{IFM_ETHER | 3, 10000000ull}, {IFM_ETHER | 4, 10000000ull},
	{IFM_ETHER | 5, 10000000ull}, {IFM_ETHER | 6, 100000000ull},
	{IFM_ETHER | 7, 100000000ull}, {IFM_ETHER | 8, 100000000ull},
	{IFM_ETHER | 9, 100000000ull}, {IFM_ETHER | 10, 100000000ull},
	{IFM_ETHER | 11, 1000000000ull}, {IFM_ETHER | 12, 10000000ull},
	{IFM_ETHER | 13, 10000000ull}, {IFM_ETHER | 14, 1000000000ull},
	{IFM_ETHER | 15, 1000000000ull}, {IFM_ETHER | 16, 1000000000ull},
	{IFM_ETHER | 17, 1000000ull}, {IFM_ETHER | 18, 10000000000ull},
	{IFM_TOKEN | 3, 4000000ull}, {IFM_TOKEN | 4, 16000000ull},
	{IFM_TOKEN | 5, 4000000ull}, {IFM_TOKEN | 6, 16000000ull},
	{IFM_FDDI | 3, 100000000ull}, {IFM_FDDI | 4, 100000000ull},
	{IFM_FDDI | 5, 100000000ull},
	{IFM_IEEE80211 | 3, 1000000ull}, {IFM_IEEE80211 | 4, 2000000ull},
	{IFM_IEEE80211 | 5, 2000000ull}, {IFM_IEEE80211 | 6, 5500000ull},
	{IFM_IEEE80211 | 7, 11000000ull}, {IFM_IEEE80211 | 8, 1000000ull},
	{IFM_IEEE80211 | 9, 22000000ull}, {IFM_IEEE80211 | 10, 6000000ull},
	{IFM_IEEE80211 | 11, 9000000ull}, {IFM_IEEE80211 | 12, 12000000ull},
	{IFM_IEEE80211 | 13, 18000000ull}, {IFM_IEEE80211 | 14, 24000000ull},
	{IFM_IEEE80211 | 15, 36000000ull}, {IFM_IEEE80211 | 16, 48000000ull},
	{IFM_IEEE80211 | 17, 54000000ull}, {IFM_IEEE80211 | 18, 72000000ull},
	{0, 0},
};
}

uint64_t
ifmedia_baudrate(int word)
{
	// Options and instance are masked off: 0x100026, full-duplex IFM_100_TX, gives the key 0x26
	// and 100000000.
	const int key = word & (IFM_TYPE_MASK | IFM_SUBTYPE_MASK);
	for (const baudrate_row *r = ifmedia_baudrate_table; r->key != 0; r++)
		if (r->key == key)
			return r->speed;
	// Autoselect, manual, none and unlisted subtypes have no row and give 0.
	return 0;
}

KERNEL_END
