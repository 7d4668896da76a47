// Version-1 UUIDs: 60-bit time stamps in 100 ns units since 1582-10-15, a 14-bit clock
// sequence and the node of the first Ethernet interface (or a random multicast node).
#include "kern/errno.h"
#include "kern/sysent.h"
#include "kern/systm.h"
#include "kern/time.h"
#include "kern/uuid.h"
#include "lib/kernel-support/byteorder.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

constexpr uint64_t TIME_MASK = (1ull << 60) - 1;
constexpr uint64_t GREGORIAN_TO_UNIX = 0x01B21DD213814000ull;	/* 100 ns units */
constexpr uint16_t CLOCK_SEQ_MASK = 0x3fff;
constexpr uint16_t VARIANT_DCE = 0x8000;
constexpr uint16_t VERSION_TIME = 0x1000;

/* The last UUID handed out; read and updated in one stretch that does not sleep. */
struct uuid_private {
	uint64_t	time;		/* low 60 bits */
	uint16_t	seq;		/* 14 bits */
	uint8_t		node[UUID_NODE_LEN];
};
uuid_private uuid_last;

void
uuid_node(uint8_t node[UUID_NODE_LEN])
{
	{
		SplGuard s(splnet());
		if (if_first_ether_address(node))
			return;
	}
	/* No card can own a multicast address. */
	for (size_t i = 0; i < UUID_NODE_LEN; i += 2) {
		uint16_t r = (uint16_t)arc4random();
		node[i] = (uint8_t)r;
		node[i + 1] = (uint8_t)(r >> 8);
	}
	node[0] |= 0x01;
}

uint64_t
uuid_time(void)
{
	struct timeval tv;
	microtime(&tv);
	uint64_t t = (uint64_t)(uint32_t)tv.tv_sec * 10000000ull + (uint64_t)tv.tv_usec * 10;
	return (t + GREGORIAN_TO_UNIX) & TIME_MASK;
}

/* Reserves n consecutive time stamps; returns the first and the clock sequence. */
uint64_t
uuid_generate(uint16_t *seq, uint8_t node[UUID_NODE_LEN], int n)
{
	uuid_node(node);
	uint64_t t = uuid_time();

	if (uuid_last.time == 0 || memcmp(node, uuid_last.node, UUID_NODE_LEN) != 0)
		*seq = (uint16_t)(arc4random() & CLOCK_SEQ_MASK);
	else if (uuid_last.time < t)
		*seq = uuid_last.seq;
	else
		*seq = (uint16_t)((uuid_last.seq + 1) & CLOCK_SEQ_MASK);

	memcpy(uuid_last.node, node, UUID_NODE_LEN);
	uuid_last.seq = *seq;
	uuid_last.time = (t + (uint64_t)n - 1) & TIME_MASK;
	return t;
}


void
enc_tail(uint8_t *p, const struct uuid *uuid)
{
	p[8] = uuid->clock_seq_hi_and_reserved;
	p[9] = uuid->clock_seq_low;
	memcpy(p + 10, uuid->node, UUID_NODE_LEN);
}

void
dec_tail(const uint8_t *p, struct uuid *uuid)
{
	uuid->clock_seq_hi_and_reserved = p[8];
	uuid->clock_seq_low = p[9];
	memcpy(uuid->node, p + 10, UUID_NODE_LEN);
}

} // namespace

int
sys_uuidgen(struct lwp *, const void *v, register_t *)
{
	const struct sys_uuidgen_args *uap = static_cast<const struct sys_uuidgen_args *>(v);
	int count = uap->count;

	if (count < 1 || count > UUIDGEN_MAX)
		return EINVAL;

	uint16_t seq;
	struct uuid uuid;
	uint64_t t = uuid_generate(&seq, uuid.node, count);
	uint16_t variant = seq | VARIANT_DCE;
	uuid.clock_seq_hi_and_reserved = (uint8_t)(variant >> 8);
	uuid.clock_seq_low = (uint8_t)variant;

	uint8_t *store = static_cast<uint8_t *>(uaddr_ptr(uap->store));
	for (int i = 0; i < count; i++, store += sizeof(uuid), t = (t + 1) & TIME_MASK) {
		uuid.time_low = (uint32_t)t;
		uuid.time_mid = (uint16_t)(t >> 32);
		uuid.time_hi_and_version = (uint16_t)(((t >> 48) & 0xfff) | VERSION_TIME);
		int error = copyout(&uuid, store, sizeof(uuid));
		if (error)
			return error;
	}
	return 0;
}

int
uuid_snprintf(char *buf, size_t sz, const struct uuid *uuid)
{
	const uint8_t *n = uuid->node;
	return snprintf(buf, sz, "%08x-%04x-%04x-%04x-%04x%04x%04x",
	    (unsigned)uuid->time_low, (unsigned)uuid->time_mid,
	    (unsigned)uuid->time_hi_and_version,
	    (unsigned)(uuid->clock_seq_hi_and_reserved << 8 | uuid->clock_seq_low),
	    (unsigned)(n[0] << 8 | n[1]), (unsigned)(n[2] << 8 | n[3]),
	    (unsigned)(n[4] << 8 | n[5]));
}

int
uuid_printf(const struct uuid *uuid)
{
	char bf[UUID_STR_LEN];
	uuid_snprintf(bf, sizeof(bf), uuid);
	printf("%s", bf);
	return 0;
}

void
uuid_enc_le(void *buf, const struct uuid *uuid)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	store_le32(p, uuid->time_low);
	store_le16(p + 4, uuid->time_mid);
	store_le16(p + 6, uuid->time_hi_and_version);
	enc_tail(p, uuid);
}

void
uuid_dec_le(const void *buf, struct uuid *uuid)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	uuid->time_low = load_le32(p);
	uuid->time_mid = load_le16(p + 4);
	uuid->time_hi_and_version = load_le16(p + 6);
	dec_tail(p, uuid);
}

void
uuid_enc_be(void *buf, const struct uuid *uuid)
{
	uint8_t *p = static_cast<uint8_t *>(buf);
	store_be32(p, uuid->time_low);
	store_be16(p + 4, uuid->time_mid);
	store_be16(p + 6, uuid->time_hi_and_version);
	enc_tail(p, uuid);
}

void
uuid_dec_be(const void *buf, struct uuid *uuid)
{
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	uuid->time_low = load_be32(p);
	uuid->time_mid = load_be16(p + 4);
	uuid->time_hi_and_version = load_be16(p + 6);
	dec_tail(p, uuid);
}

KERNEL_END
