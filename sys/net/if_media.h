/*
 * Media selection: the table of media words a driver offers, the user's choice among
 * them and the line speed a word stands for.
 */
#ifndef _NET_IF_MEDIA_H_
#define _NET_IF_MEDIA_H_

#include "kern/types.h"
#include "kern/queue.h"
#include "kern/malloc.h"
#include "net/if.h"

/* Defines the media word and the structures built on it. A word holds the subtype in its low five
   bits, the network type in the next three, option bits such as IFM_FDX above them and the
   instance in the top four. A driver keeps an ifmedia, fills it through the functions below and
   supplies two callbacks, one to apply a choice and one to report status. */
KERNEL_BEGIN

/* Media word fields */
#define IFM_SUBTYPE_MASK	0x1f
#define IFM_AUTO		0
#define IFM_MANUAL		1
#define IFM_NONE		2
#define IFM_TYPE_MASK		0xe0
#define IFM_ETHER		0x20
#define IFM_TOKEN		0x40
#define IFM_FDDI		0x60
#define IFM_IEEE80211		0x80
#define IFM_FDX			0x100000
#define IFM_INSTANCE_MASK	0xf0000000
#define IFM_INSTANCE_SHIFT	28
#define IFM_INSTANCE(w)		((int)(((uint32_t)(w) & IFM_INSTANCE_MASK) >> IFM_INSTANCE_SHIFT))
#define IFM_INST_ANY		(-1)

/* Ethernet subtypes the PHY layer names */
#define IFM_10_T		3
#define IFM_10_2		4
#define IFM_10_5		5
#define IFM_100_TX		6
#define IFM_100_FX		7
#define IFM_100_T4		8
#define IFM_1000_SX		11
#define IFM_1000_T		16
#define IFM_HPNA_1		17

struct if_media_request {
	char		imr_name[IFNAMSIZ];
	int32_t		imr_current;
	int32_t		imr_mask;
	int32_t		imr_status;
	int32_t		imr_active;
	/* On input the capacity of the caller's array, on return the number of entries in the driver's
	   list. */
	int32_t		imr_count;
	uint32_t	imr_list;	/* user address of an int array */
};
/* 16 bytes of name and six 32-bit fields. User programs share this layout, so its size must not
   change. */
static_assert(sizeof(struct if_media_request) == 40, "if_media_request is 40 bytes");

struct ifmedia_entry {
	TailQEntry<ifmedia_entry> ime_link;
	int		ime_word;
	/* This field and ime_aux are carried for the driver; matching looks at ime_word alone. */
	int		ime_data;
	void		*ime_aux;
};

/* Returns 0 or an error number; on an error ifmedia_ioctl() puts the previous choice back. */
typedef int ifm_change_cb_t(struct ifnet *ifp);
typedef void ifm_stat_cb_t(struct ifnet *ifp, struct if_media_request *req);

struct ifmedia {
	/* Bits that selection ignores when it compares a word with the entries. */
	int		im_dontcare_mask;
	/* The user's word exactly as given; it can differ from the matched entry's word in the ignored
	   bits. */
	int		im_selected_word;
	/* Points into im_entries and owns nothing. */
	struct ifmedia_entry *im_current;
	TailQHead<ifmedia_entry> im_entries;
	ifm_change_cb_t	*im_change_cb;
	ifm_stat_cb_t	*im_status_cb;
};

MALLOC_DECLARE(M_IFMEDIA);	/* "ifmedia" */

void ifmedia_init(struct ifmedia *ifm, int dontcare_mask, ifm_change_cb_t *change,
    ifm_stat_cb_t *status);
void ifmedia_add(struct ifmedia *ifm, int word, int data, void *aux);
void ifmedia_list_add(struct ifmedia *ifm, const struct ifmedia_entry *list, int count);
void ifmedia_set(struct ifmedia *ifm, int word);
struct ifmedia_entry *ifmedia_match(struct ifmedia *ifm, int word, int mask);
int ifmedia_ioctl(struct ifnet *ifp, void *req, struct ifmedia *ifm, u_long cmd);
void ifmedia_delete_instance(struct ifmedia *ifm, int inst);
uint64_t ifmedia_baudrate(int word);

KERNEL_END

#endif
