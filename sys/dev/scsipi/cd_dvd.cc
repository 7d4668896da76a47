// DVD authentication and structure requests for cd: each record becomes one REPORT KEY,
// SEND KEY or READ DVD STRUCTURE command and its reply is taken apart field by field.
// A reply's lengths are the drive's word and are checked before anything is copied.
#include "dev/scsipi/dvdio.h"
#include "dev/scsipi/scsipiconf.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/systm.h"

KERNEL_BEGIN

namespace {

constexpr uint8_t REPORT_KEY = 0xa4;
constexpr uint8_t SEND_KEY = 0xa3;
constexpr uint8_t READ_DVD_STRUCTURE = 0xad;
constexpr int DVD_RETRIES = 4;
constexpr int DVD_TIMEOUT = 30000;
constexpr int DVD_KEY_BUF = 4 + DVD_STRUCT_VALUE;	/* disc key, manufacturer */

uint32_t
be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* A 12-byte key command: AGID in bits 7-6 of the key-format byte. */
void
key_cmd(uint8_t *c, uint8_t op, int len, uint8_t format, uint8_t agid)
{
	memset(c, 0, 12);
	c[0] = op;
	c[8] = (uint8_t)(len >> 8);
	c[9] = (uint8_t)len;
	c[10] = (uint8_t)((agid & 3) << 6 | format);
}

int
report_key(struct scsipi_periph *periph, uint8_t *c, uint8_t *data, int len)
{
	return scsipi_command(periph, c, 12, data, len, DVD_RETRIES, DVD_TIMEOUT, nullptr,
	    XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK);
}

int
send_key(struct scsipi_periph *periph, uint8_t *c, uint8_t *data, int len)
{
	return scsipi_command(periph, c, 12, data, len, DVD_RETRIES, DVD_TIMEOUT, nullptr,
	    XS_CTL_DATA_OUT | XS_CTL_DATA_ONSTACK);
}

int
read_structure(struct scsipi_periph *periph, uint8_t layer, uint8_t format, uint8_t agid,
    uint8_t *data, int len)
{
	uint8_t c[12] = {READ_DVD_STRUCTURE};
	c[6] = layer;
	c[7] = format;
	c[8] = (uint8_t)(len >> 8);
	c[9] = (uint8_t)len;
	c[10] = (uint8_t)((agid & 3) << 6);
	return scsipi_command(periph, c, sizeof(c), data, len, DVD_RETRIES, DVD_TIMEOUT, nullptr,
	    XS_CTL_DATA_IN | XS_CTL_DATA_ONSTACK);
}

int
read_physical(struct scsipi_periph *periph, struct dvd_struct *s)
{
	uint8_t d[4 + 20 * DVD_LAYERS] = {};
	int error = read_structure(periph, s->layer_num, DVD_STRUCT_PHYSICAL, 0, d, sizeof(d));
	if (error)
		return error;
	for (int i = 0; i < DVD_LAYERS; i++) {
		const uint8_t *b = d + 4 + 20 * i;
		struct dvd_layer *l = &s->u.layer[i];
		memcpy(l->book, b, 4);
		l->book[2] &= 0x7f;
		l->bca = b[16] >> 7;
		l->start_sector = be32(b + 4);
		l->end_sector = be32(b + 8);
		l->end_sector_l0 = be32(b + 12);
	}
	return 0;
}

int
read_copyright(struct scsipi_periph *periph, struct dvd_struct *s)
{
	uint8_t d[8] = {};
	int error = read_structure(periph, s->layer_num, DVD_STRUCT_COPYRIGHT, 0, d, sizeof(d));
	if (error)
		return error;
	s->cpst = d[4];
	s->rmi = d[5];
	return 0;
}

int
read_disckey(struct scsipi_periph *periph, struct dvd_struct *s)
{
	auto *d = static_cast<uint8_t *>(malloc(DVD_KEY_BUF, M_TEMP, M_WAITOK | M_MAYFAIL));
	if (d == nullptr)
		return EIO;
	int error = read_structure(periph, 0, DVD_STRUCT_DISCKEY, s->layer_num, d, DVD_KEY_BUF);
	if (error == 0)
		memcpy(s->u.disckey, d + 4, DVD_STRUCT_VALUE);
	free(d, M_TEMP);
	return error;
}

int
read_bca(struct scsipi_periph *periph, struct dvd_struct *s)
{
	uint8_t d[4 + DVD_BCA_MAX] = {};
	int error = read_structure(periph, 0, DVD_STRUCT_BCA, 0, d, sizeof(d));
	if (error)
		return error;
	int len = d[0] << 8 | d[1];
	if (len < DVD_BCA_MIN || len > DVD_BCA_MAX)
		return EIO;
	s->u.data.len = len;
	memcpy(s->u.data.value, d + 4, (size_t)len);
	return 0;
}

int
read_manufact(struct scsipi_periph *periph, struct dvd_struct *s)
{
	auto *d = static_cast<uint8_t *>(malloc(DVD_KEY_BUF, M_TEMP, M_WAITOK | M_MAYFAIL));
	if (d == nullptr)
		return EIO;
	int error = read_structure(periph, s->layer_num, DVD_STRUCT_MANUFACT, 0, d, DVD_KEY_BUF);
	if (error == 0) {
		int len = d[0] << 8 | d[1];
		if (len > DVD_STRUCT_VALUE) {
			error = EIO;
		} else {
			s->u.data.len = len;
			memcpy(s->u.data.value, d + 4, (size_t)len);
		}
	}
	free(d, M_TEMP);
	return error;
}

} // namespace

int
dvd_auth(struct scsipi_periph *periph, struct dvd_authinfo *a)
{
	uint8_t *r = reinterpret_cast<uint8_t *>(a);	/* the record by byte offset */
	uint8_t agid = r[1] & 3;
	uint8_t c[12];
	uint8_t d[16] = {};
	int error;

	switch (r[0]) {
	case DVD_LU_SEND_AGID:
		key_cmd(c, REPORT_KEY, 8, 0, agid);
		error = report_key(periph, c, d, 8);
		if (error == 0)
			r[1] = (uint8_t)((r[1] & ~3) | (d[7] >> 6));
		return error;
	case DVD_HOST_SEND_CHALLENGE:
		key_cmd(c, SEND_KEY, 16, 1, agid);
		d[1] = 14;
		memcpy(d + 4, r + 2, 10);
		error = send_key(periph, c, d, 16);
		if (error == 0)
			r[0] = DVD_LU_SEND_KEY1;
		return error;
	case DVD_LU_SEND_KEY1:
		key_cmd(c, REPORT_KEY, 12, 2, agid);
		error = report_key(periph, c, d, 12);
		if (error == 0)
			memcpy(r + 2, d + 4, 5);
		return error;
	case DVD_LU_SEND_CHALLENGE:
		key_cmd(c, REPORT_KEY, 16, 1, agid);
		error = report_key(periph, c, d, 16);
		if (error == 0)
			memcpy(r + 2, d + 4, 10);
		return error;
	case DVD_HOST_SEND_KEY2:
		key_cmd(c, SEND_KEY, 12, 3, agid);
		d[1] = 10;
		memcpy(d + 4, r + 2, 5);
		error = send_key(periph, c, d, 12);
		r[0] = error == 0 ? DVD_AUTH_ESTABLISHED : DVD_AUTH_FAILURE;
		return error;
	case DVD_LU_SEND_TITLE_KEY: {
		key_cmd(c, REPORT_KEY, 12, 4, agid);
		uint32_t lba = a->lba;
		c[2] = (uint8_t)(lba >> 24);
		c[3] = (uint8_t)(lba >> 16);
		c[4] = (uint8_t)(lba >> 8);
		c[5] = (uint8_t)lba;
		error = report_key(periph, c, d, 12);
		if (error == 0) {
			memcpy(r + 2, d + 5, 5);
			r[12] = (uint8_t)((d[4] >> 7 & 1) | (d[4] >> 6 & 1) << 1 | (d[4] >> 4 & 3) << 2);
		}
		return error;
	}
	case DVD_LU_SEND_ASF:
		key_cmd(c, REPORT_KEY, 8, 5, agid);
		error = report_key(periph, c, d, 8);
		if (error == 0)
			r[1] = (uint8_t)((r[1] & ~0x04) | (d[7] & 1) << 2);
		return error;
	case DVD_INVALIDATE_AGID:
		key_cmd(c, REPORT_KEY, 0, 0x3f, agid);
		return report_key(periph, c, nullptr, 0);
	case DVD_LU_SEND_RPC_STATE:
		key_cmd(c, REPORT_KEY, 8, 8, agid);
		error = report_key(periph, c, d, 8);
		if (error == 0) {
			r[0] = (uint8_t)((d[4] >> 6 & 3) | (d[4] >> 3 & 7) << 2 | (d[4] & 7) << 5);
			r[1] = d[5];
			r[2] = d[6];
		}
		return error;
	case DVD_HOST_SEND_RPC_STATE:
		key_cmd(c, SEND_KEY, 8, 6, agid);
		d[1] = 6;
		d[4] = r[1];
		return send_key(periph, c, d, 8);
	default:
		return ENOTTY;
	}
}

int
dvd_read_struct(struct scsipi_periph *periph, struct dvd_struct *s)
{
	switch (s->type) {
	case DVD_STRUCT_PHYSICAL:
		return read_physical(periph, s);
	case DVD_STRUCT_COPYRIGHT:
		return read_copyright(periph, s);
	case DVD_STRUCT_DISCKEY:
		return read_disckey(periph, s);
	case DVD_STRUCT_BCA:
		return read_bca(periph, s);
	case DVD_STRUCT_MANUFACT:
		return read_manufact(periph, s);
	default:
		return EINVAL;
	}
}

KERNEL_END
