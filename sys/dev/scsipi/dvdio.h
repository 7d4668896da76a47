// The DVD authentication and structure records of cd's DVD_AUTH and DVD_READ_STRUCT,
// laid out byte for byte so that both builds agree; integers in host order.
#ifndef SYS_DEV_SCSIPI_DVDIO_H
#define SYS_DEV_SCSIPI_DVDIO_H

#include <cstdint>

#include "kern/cdefs.h"

KERNEL_BEGIN

struct scsipi_periph;

/* Authentication request types (byte 0 of the record). */
constexpr uint8_t DVD_LU_SEND_AGID = 0;
constexpr uint8_t DVD_HOST_SEND_CHALLENGE = 1;
constexpr uint8_t DVD_LU_SEND_KEY1 = 2;
constexpr uint8_t DVD_LU_SEND_CHALLENGE = 3;
constexpr uint8_t DVD_HOST_SEND_KEY2 = 4;
constexpr uint8_t DVD_AUTH_ESTABLISHED = 5;
constexpr uint8_t DVD_AUTH_FAILURE = 6;
constexpr uint8_t DVD_LU_SEND_TITLE_KEY = 7;
constexpr uint8_t DVD_LU_SEND_ASF = 8;
constexpr uint8_t DVD_INVALIDATE_AGID = 9;
constexpr uint8_t DVD_LU_SEND_RPC_STATE = 10;
constexpr uint8_t DVD_HOST_SEND_RPC_STATE = 11;

/*
 * Byte 0 the request type, byte 1 the AGID (bits 1-0; bit 2 the authentication
 * success flag of type 8), bytes 2-11 a challenge or bytes 2-6 a key, bytes 8-11 the
 * title key's block address, byte 12 its copy-management bits. The drive's region
 * state (type 10) comes back over bytes 0-2.
 */
struct dvd_authinfo {
	uint8_t		type;
	uint8_t		agid;
	uint8_t		key[6];		/* challenge bytes 0-5, or key bytes 0-4 */
	uint32_t	lba;		/* challenge bytes 6-9, or the title key's block */
	uint8_t		cpm;		/* title key: bit 0 CPM, bit 1 CP_SEC, bits 3-2 CGMS */
	uint8_t		pad[3];
};
static_assert(sizeof(dvd_authinfo) == 16);
static_assert(__builtin_offsetof(dvd_authinfo, lba) == 8);
static_assert(__builtin_offsetof(dvd_authinfo, cpm) == 12);

/* Structure types (byte 0 of the record). */
constexpr uint8_t DVD_STRUCT_PHYSICAL = 0;
constexpr uint8_t DVD_STRUCT_COPYRIGHT = 1;
constexpr uint8_t DVD_STRUCT_DISCKEY = 2;
constexpr uint8_t DVD_STRUCT_BCA = 3;
constexpr uint8_t DVD_STRUCT_MANUFACT = 4;

/* One layer of the physical format: its first four bytes as the disc has them. */
struct dvd_layer {
	uint8_t		book[4];	/* byte 2 bit 7 cleared */
	uint32_t	bca;		/* burst cutting area present: 0 or 1 */
	uint32_t	start_sector;
	uint32_t	end_sector;
	uint32_t	end_sector_l0;
};
static_assert(sizeof(dvd_layer) == 20);

constexpr int DVD_LAYERS = 4;
constexpr int DVD_BCA_MIN = 12;
constexpr int DVD_BCA_MAX = 188;
constexpr int DVD_STRUCT_VALUE = 2048;

/*
 * Byte 0 the structure type, byte 1 the layer asked (the AGID for the disc key); the
 * physical layers from byte 4, the copyright bytes at 2-3, the disc key from byte 4,
 * the burst cutting area's and the manufacturer's length at 4 and their bytes from 8.
 */
struct dvd_struct {
	uint8_t		type;
	uint8_t		layer_num;	/* AGID in bits 1-0 for the disc key */
	uint8_t		cpst;		/* copyright: protection system type */
	uint8_t		rmi;		/* copyright: region management */
	union {
		struct dvd_layer	layer[DVD_LAYERS];
		uint8_t			disckey[DVD_STRUCT_VALUE];
		struct {
			int32_t		len;
			uint8_t		value[DVD_STRUCT_VALUE];
		} data;			/* burst cutting area, manufacturer */
	} u;
};
static_assert(sizeof(dvd_struct) == 2056);
static_assert(__builtin_offsetof(dvd_struct, u) == 4);
static_assert(__builtin_offsetof(dvd_struct, u.data.value) == 8);

/* The two requests; command errors as the mid layer reports them. */
int dvd_auth(struct scsipi_periph *periph, struct dvd_authinfo *a);
int dvd_read_struct(struct scsipi_periph *periph, struct dvd_struct *s);

KERNEL_END

#endif
