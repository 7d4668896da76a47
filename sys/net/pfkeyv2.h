/*
 * PF_KEY version 2: the messages key-management programs and the kernel exchange over
 * PF_KEY sockets. Every record is a multiple of 8 bytes and its length counts 8-byte
 * units; numbers are in host order except SPIs and ports.
 */
#ifndef _NET_PFKEYV2_H_
#define _NET_PFKEYV2_H_

#include "kern/types.h"

/* Lays out PF_KEY messages as plain structs, so field order and sizes are a binary interface with
   user programs. A message is one sadb_msg followed by extensions, and each extension starts with
   the same two 16-bit fields as sadb_ext, which lets a parser step over it without knowing its
   kind. Some are headers with variable data behind them, such as keys, proposals and algorithm
   lists. The asserts pin the layout, and the PFKEY helpers convert between bytes and 8-byte units. */
KERNEL_BEGIN

#define PF_KEY_V2		2
#define PFKEY_SOCKET_PROTOCOL	2	/* the protocol number of a PF_KEY socket */

/* Message types */
#define SADB_RESERVED		0
#define SADB_GETSPI		1
#define SADB_UPDATE		2
#define SADB_ADD		3
#define SADB_DELETE		4
#define SADB_GET		5
#define SADB_ACQUIRE		6
#define SADB_REGISTER		7
#define SADB_EXPIRE		8
#define SADB_FLUSH		9
#define SADB_DUMP		10
#define SADB_X_PROMISC		11
#define SADB_X_PCHANGE		12
#define SADB_X_SPDUPDATE	13
#define SADB_X_SPDADD		14
#define SADB_X_SPDDELETE	15
#define SADB_X_SPDGET		16
#define SADB_X_SPDACQUIRE	17
#define SADB_X_SPDDUMP		18
#define SADB_X_SPDFLUSH		19
#define SADB_X_SPDSETIDX	20
#define SADB_X_SPDEXPIRE	21
#define SADB_X_SPDDELETE2	22
#define SADB_X_NATT_MAPPING	23
#define SADB_MAX		23	/* the handler table has SADB_MAX + 1 slots */

/* SA types */
#define SADB_SATYPE_UNSPEC	0
#define SADB_SATYPE_AH		2
#define SADB_SATYPE_ESP		3
#define SADB_SATYPE_RSVP	5
#define SADB_SATYPE_OSPFV2	6
#define SADB_SATYPE_RIPV2	7
#define SADB_SATYPE_MIP		8
#define SADB_X_SATYPE_IPCOMP	9
#define SADB_X_SATYPE_TCPSIGNATURE 11
#define SADB_SATYPE_MAX		12

/* Extension types */
#define SADB_EXT_RESERVED		0
#define SADB_EXT_SA			1
#define SADB_EXT_LIFETIME_CURRENT	2
#define SADB_EXT_LIFETIME_HARD		3
#define SADB_EXT_LIFETIME_SOFT		4
#define SADB_EXT_ADDRESS_SRC		5
#define SADB_EXT_ADDRESS_DST		6
#define SADB_EXT_ADDRESS_PROXY		7
#define SADB_EXT_KEY_AUTH		8
#define SADB_EXT_KEY_ENCRYPT		9
#define SADB_EXT_IDENTITY_SRC		10
#define SADB_EXT_IDENTITY_DST		11
#define SADB_EXT_SENSITIVITY		12
#define SADB_EXT_PROPOSAL		13
#define SADB_EXT_SUPPORTED_AUTH		14
#define SADB_EXT_SUPPORTED_ENCRYPT	15
#define SADB_EXT_SPIRANGE		16
#define SADB_X_EXT_KMPRIVATE		17
#define SADB_X_EXT_POLICY		18
#define SADB_X_EXT_SA2			19
#define SADB_X_EXT_NATT_TYPE		20
#define SADB_X_EXT_NATT_SPORT		21
#define SADB_X_EXT_NATT_DPORT		22
#define SADB_X_EXT_NATT_OA		23
#define SADB_X_EXT_NATT_OPT		24
#define SADB_EXT_MAX			24

/* Algorithm numbers the key engine itself looks at */
#define SADB_AALG_NONE		0
#define SADB_X_AALG_NULL	251	/* no authentication */
#define SADB_X_AALG_TCP_MD5	252
#define SADB_EALG_NONE		0
#define SADB_EALG_NULL		11
#define SADB_X_CALG_DEFLATE	2

/* Identity types */
#define SADB_X_IDENTTYPE_ADDR	4

/* SA flag: an IPComp CPI may exceed 16 bits */
#define SADB_X_EXT_RAWCPI	0x0080

/* Prefix length meaning "the whole address" in a built address extension */
#define PFKEY_PREFIX_FULL	255
/* Upper-layer protocol meaning "any" */
#define IPSEC_ULPROTO_ANY	255

struct sadb_msg {
	uint8_t		sadb_msg_version;
	uint8_t		sadb_msg_type;
	uint8_t		sadb_msg_errno;
	uint8_t		sadb_msg_satype;
	/* Covers this header and the extensions after it: a bare 16-byte header has length 2. */
	uint16_t	sadb_msg_len;
	uint16_t	sadb_msg_reserved;
	uint32_t	sadb_msg_seq;
	uint32_t	sadb_msg_pid;
};

/* Generic view of the first four bytes of an extension. A walk advances by sadb_ext_len * 8 bytes,
   so a length of 0 would leave it standing on the same record and has to be refused by the parser. */
struct sadb_ext {
	uint16_t	sadb_ext_len;
	uint16_t	sadb_ext_type;
};

struct sadb_sa {
	uint16_t	sadb_sa_len;
	uint16_t	sadb_sa_exttype;
	uint32_t	sadb_sa_spi;		/* network order */
	uint8_t		sadb_sa_replay;
	uint8_t		sadb_sa_state;
	uint8_t		sadb_sa_auth;
	uint8_t		sadb_sa_encrypt;
	uint32_t	sadb_sa_flags;
};

/* Shared by the current, hard and soft lifetimes; the extension type tells which one it is. The
   32-bit count after the two 16-bit fields puts the first 64-bit field at offset 8. */
struct sadb_lifetime {
	uint16_t	sadb_lifetime_len;
	uint16_t	sadb_lifetime_exttype;
	uint32_t	sadb_lifetime_allocations;
	uint64_t	sadb_lifetime_bytes;
	uint64_t	sadb_lifetime_addtime;
	uint64_t	sadb_lifetime_usetime;
};

/* Header only: the socket address follows, and the length covers both with padding. A 16-byte
   address gives 8 + 16 = 24 bytes, so length 3. */
struct sadb_address {
	uint16_t	sadb_address_len;
	uint16_t	sadb_address_exttype;
	uint8_t		sadb_address_proto;
	uint8_t		sadb_address_prefixlen;
	uint16_t	sadb_address_reserved;
};

/* PF_KEY key extension: an 8-byte header, then the key bytes. */
struct sadb_key {
	uint16_t	sadb_key_len;		/* whole extension, in 8-byte units */
	uint16_t	sadb_key_exttype;
	/* A 160-bit key takes 20 bytes, so the extension is 8 + 20 = 28 bytes, padded to 32:
	   sadb_key_len is 4 while this field stays 160. */
	uint16_t	sadb_key_bits;		/* key length in bits */
	uint16_t	sadb_key_reserved;
};

/* The key bytes of a key extension. */
inline const uint8_t *
sadb_key_bytes(const struct sadb_key *k)
{
	/* Points just past the 8-byte header and checks no length; the caller must have matched
	   sadb_key_bits against sadb_key_len first. */
	return reinterpret_cast<const uint8_t *>(k + 1);
}

struct sadb_ident {
	uint16_t	sadb_ident_len;
	uint16_t	sadb_ident_exttype;
	uint16_t	sadb_ident_type;
	uint16_t	sadb_ident_reserved;
	uint64_t	sadb_ident_id;
};

/* Header of a list of sadb_comb records of 9 units each; with two of them the length is 1 + 2 * 9
   = 19. */
struct sadb_prop {
	uint16_t	sadb_prop_len;
	uint16_t	sadb_prop_exttype;
	uint8_t		sadb_prop_replay;
	uint8_t		sadb_prop_reserved[3];
};

/* One combination of algorithms with its limits. It has no length or type of its own, so records
   are found by position: a proposal of length 19 holds (19 - 1) / 9 = 2. */
struct sadb_comb {
	uint8_t		sadb_comb_auth;
	uint8_t		sadb_comb_encrypt;
	uint16_t	sadb_comb_flags;
	uint16_t	sadb_comb_auth_minbits;
	uint16_t	sadb_comb_auth_maxbits;
	uint16_t	sadb_comb_encrypt_minbits;
	uint16_t	sadb_comb_encrypt_maxbits;
	uint32_t	sadb_comb_reserved;
	uint32_t	sadb_comb_soft_allocations;
	uint32_t	sadb_comb_hard_allocations;
	uint64_t	sadb_comb_soft_bytes;
	uint64_t	sadb_comb_hard_bytes;
	uint64_t	sadb_comb_soft_addtime;
	uint64_t	sadb_comb_hard_addtime;
	uint64_t	sadb_comb_soft_usetime;
	uint64_t	sadb_comb_hard_usetime;
};

/* Followed by sadb_alg records of one unit each: three algorithms give a length of 4. */
struct sadb_supported {
	uint16_t	sadb_supported_len;
	uint16_t	sadb_supported_exttype;
	uint32_t	sadb_supported_reserved;
};

struct sadb_alg {
	uint8_t		sadb_alg_id;
	uint8_t		sadb_alg_ivlen;
	uint16_t	sadb_alg_minbits;
	uint16_t	sadb_alg_maxbits;
	uint16_t	sadb_alg_reserved;
};

struct sadb_spirange {
	uint16_t	sadb_spirange_len;
	uint16_t	sadb_spirange_exttype;
	uint32_t	sadb_spirange_min;
	uint32_t	sadb_spirange_max;
	uint32_t	sadb_spirange_reserved;
};

struct sadb_x_policy {
	uint16_t	sadb_x_policy_len;
	uint16_t	sadb_x_policy_exttype;
	uint16_t	sadb_x_policy_type;
	uint8_t		sadb_x_policy_dir;
	uint8_t		sadb_x_policy_reserved;
	uint32_t	sadb_x_policy_id;
	uint32_t	sadb_x_policy_reserved2;
};

/* One request of an IPsec policy; its length counts bytes, not 8-byte units. */
struct sadb_x_ipsecrequest {
	/* A step to the next request adds this value as it is; passing it through PFKEY_UNUNIT64 would
	   go eight times too far. */
	uint16_t	sadb_x_ipsecrequest_len;
	uint16_t	sadb_x_ipsecrequest_proto;
	uint8_t		sadb_x_ipsecrequest_mode;
	uint8_t		sadb_x_ipsecrequest_level;
	uint16_t	sadb_x_ipsecrequest_reqid;
};

struct sadb_x_sa2 {
	uint16_t	sadb_x_sa2_len;
	uint16_t	sadb_x_sa2_exttype;
	uint8_t		sadb_x_sa2_mode;
	uint8_t		sadb_x_sa2_reserved1;
	uint16_t	sadb_x_sa2_reserved2;
	uint32_t	sadb_x_sa2_sequence;
	uint32_t	sadb_x_sa2_reqid;
};

struct sadb_x_nat_t_type {
	uint16_t	sadb_x_nat_t_type_len;
	uint16_t	sadb_x_nat_t_type_exttype;
	uint8_t		sadb_x_nat_t_type_type;
	uint8_t		sadb_x_nat_t_type_reserved[3];
};

/* One layout for both ports; the extension type tells the source port from the destination port. */
struct sadb_x_nat_t_port {
	uint16_t	sadb_x_nat_t_port_len;
	uint16_t	sadb_x_nat_t_port_exttype;
	uint16_t	sadb_x_nat_t_port_port;	/* network order */
	uint16_t	sadb_x_nat_t_port_reserved;
};

struct sadb_x_nat_t_frag {
	uint16_t	sadb_x_nat_t_frag_len;
	uint16_t	sadb_x_nat_t_frag_exttype;
	uint16_t	sadb_x_nat_t_frag_fraglen;
	uint16_t	sadb_x_nat_t_frag_reserved;
};

/* These stop the build when padding or an edited field changes the layout, which separately built
   programs would otherwise read wrongly. */
static_assert(sizeof(struct sadb_msg) == 16, "sadb_msg is 16 bytes");
static_assert(sizeof(struct sadb_ext) == 4, "sadb_ext is 4 bytes");
static_assert(sizeof(struct sadb_sa) == 16, "sadb_sa is 16 bytes");
static_assert(sizeof(struct sadb_lifetime) == 32, "sadb_lifetime is 32 bytes");
/* The offset is checked besides the size because uint64_t may need only 4-byte alignment on a
   32-bit target, so the compiler would not insert padding to reach a multiple of 8. */
static_assert(__builtin_offsetof(struct sadb_lifetime, sadb_lifetime_bytes) == 8,
    "64-bit fields at 8");
static_assert(sizeof(struct sadb_address) == 8, "sadb_address is 8 bytes");
static_assert(sizeof(struct sadb_key) == 8, "the key bytes follow an 8-byte header");
static_assert(sizeof(struct sadb_ident) == 16, "sadb_ident is 16 bytes");
static_assert(sizeof(struct sadb_prop) == 8, "sadb_prop is 8 bytes");
static_assert(sizeof(struct sadb_comb) == 72, "sadb_comb is 72 bytes");
static_assert(__builtin_offsetof(struct sadb_comb, sadb_comb_soft_bytes) == 24,
    "64-bit fields at 24");
static_assert(sizeof(struct sadb_supported) == 8, "sadb_supported is 8 bytes");
static_assert(sizeof(struct sadb_alg) == 8, "sadb_alg is 8 bytes");
static_assert(sizeof(struct sadb_spirange) == 16, "sadb_spirange is 16 bytes");
static_assert(sizeof(struct sadb_x_policy) == 16, "sadb_x_policy is 16 bytes");
static_assert(sizeof(struct sadb_x_ipsecrequest) == 8, "sadb_x_ipsecrequest is 8 bytes");
static_assert(sizeof(struct sadb_x_sa2) == 16, "sadb_x_sa2 is 16 bytes");
static_assert(sizeof(struct sadb_x_nat_t_type) == 8, "NAT-traversal type is 8 bytes");
static_assert(sizeof(struct sadb_x_nat_t_port) == 8, "NAT-traversal port is 8 bytes");
static_assert(sizeof(struct sadb_x_nat_t_frag) == 8, "NAT-traversal option is 8 bytes");

/* 8-byte units and bytes */
constexpr unsigned
PFKEY_ALIGN8(unsigned n)
{
	/* Adds 7 and clears the low three bits: 13 becomes 20, then 16, while 16 stays 16. Values
	   above 0xfffffff8 wrap to 0. */
	return (n + 7) & ~7u;
}
constexpr unsigned
PFKEY_UNIT64(unsigned bytes)
{
	/* Drops a remainder: 20 bytes give 2 units, so an unpadded size goes through PFKEY_ALIGN8
	   first, which gives 24 bytes and 3 units. */
	return bytes >> 3;
}
constexpr unsigned
PFKEY_UNUNIT64(unsigned units)
{
	/* A 16-bit length field cannot overflow this: 65535 units are 524280 bytes. */
	return units << 3;
}

KERNEL_END

#endif
