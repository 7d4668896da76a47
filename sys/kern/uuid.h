/*
 * Time-based (version 1) UUIDs: the uuidgen system call, text form and the 16-byte wire
 * forms in either byte order.
 */
#ifndef _KERN_UUID_H_
#define _KERN_UUID_H_

#include "kern/types.h"

KERNEL_BEGIN

struct lwp;

constexpr size_t UUID_NODE_LEN = 6;
constexpr size_t UUID_STR_LEN = 38;	/* text (36) and terminator, with room to spare */
constexpr int UUIDGEN_MAX = 2048;	/* UUIDs per call */

/*
 * The record uuidgen copies out: the three time fields in the machine's byte order, the
 * clock-sequence bytes high byte first.
 */
struct uuid {
	uint32_t	time_low;
	uint16_t	time_mid;
	uint16_t	time_hi_and_version;
	uint8_t		clock_seq_hi_and_reserved;
	uint8_t		clock_seq_low;
	uint8_t		node[UUID_NODE_LEN];
};
static_assert(sizeof(struct uuid) == 16, "UUID record");

int uuid_snprintf(char *buf, size_t sz, const struct uuid *uuid);
int uuid_printf(const struct uuid *uuid);
void uuid_enc_le(void *buf, const struct uuid *uuid);
void uuid_dec_le(const void *buf, struct uuid *uuid);
void uuid_enc_be(void *buf, const struct uuid *uuid);
void uuid_dec_be(const void *buf, struct uuid *uuid);

struct sys_uuidgen_args {
	uint32_t	store;		/* user address of count records */
	int32_t		count;
};
int sys_uuidgen(struct lwp *l, const void *v, register_t *retval);

/*
 * What the generator needs of the interface list, provided by the network layer: the
 * link-level address (family 18) of the first Ethernet interface (type 6) into node;
 * false when there is none. Called at ipl_net.
 */
bool if_first_ether_address(uint8_t node[UUID_NODE_LEN]);

KERNEL_END

#endif
