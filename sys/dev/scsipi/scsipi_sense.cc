// What the bus type of a channel decides: command adjustment, the address prefix, and
// turning sense data (fixed-format SCSI sense, or the ATAPI error byte) into an error
// number; and the routines that print a command block and sense data as text.
#include "dev/scsipi/scsipiconf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"

// Answers a failed command with an error number and words it for the console.
// scsipi_interpret_sense and atapi_interpret_sense let the peripheral driver's hook decide first,
// then read fixed-format sense, or for ATAPI the plain error byte. Besides the answer they change
// state: they may mark removable media as not loaded, use up a retry of the transfer or clear its
// residual. ERESTART stands for a command to be run again. The decoding routines share one static
// buffer, so a text must be used before the next is asked for.
KERNEL_BEGIN

const char *const scsipi_sense_key_names[16] = {
	"No Additional Sense",
	"Recovered Error",
	"Not Ready",
	"Media Error",
	"Hardware Error",
	"Illegal Request",
	"Unit Attention",
	"Write Protected",
	"Blank Check",
	"Vendor Unique",
	"Copy Aborted",
	"Aborted Command",
	"Equal Error",
	"Volume Overflow",
	"Miscompare Error",
	"Reserved",
};

namespace {

// Holds the longest pair of texts: a key name of 19 characters, a comma and blank, and 63 of ASC
// text make 84, plus the NUL.
constexpr size_t DECODE_BUFSIZE = 132;
constexpr int ASC_TEXT_LIMIT = 63;

/* One buffer for every decoding: callers use the text before decoding again. */
char decode_buf[DECODE_BUFSIZE];

// Most significant byte first. The bytes are widened before the shift, since 0x80 shifted by 24
// would not fit a signed int.
uint32_t
sense_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

unsigned int
sense_be16(const uint8_t *p)
{
	return (unsigned int)p[0] << 8 | p[1];
}

const char *
periph_name(const struct scsipi_periph *periph)
{
	return periph->periph_dev != nullptr ? periph->periph_dev->dv_xname : "probe";
}

// Fixed media keep their loaded mark whatever the sense says.
void
unload_removable(struct scsipi_periph *periph)
{
	if (periph->periph_flags & PERIPH_REMOVABLE)
		periph->periph_flags &= ~PERIPH_MEDIA_LOADED;
}

/* The ASC/ASCQ text into buf (size n). */
void
asc_text(char *buf, size_t n, uint8_t asc, uint8_t ascq)
{
	// The table ends at the row whose text is null.
	for (const struct scsipi_asc_text *row = scsipi_asc_table; row->text != nullptr; row++) {
		if (row->asc == asc && row->ascq == ascq) {
			strlcpy(buf, row->text, n);
			return;
		}
	}
	// For this code the qualifier is a component number, not a further reason: 0x80 gives
	// "Diagnostic Failure on Component 0x80".
	if (asc == 0x40 && ascq != 0)
		snprintf(buf, n, "Diagnostic Failure on Component 0x%02x", ascq);
	else
		snprintf(buf, n, "ASC 0x%02x ASCQ 0x%02x", asc, ascq);
}

/* Generic interpretation after the driver's own hook declined. */
int
interpret_fixed_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	const struct scsi_sense_data *sense = &xs->xs_sense.scsi_sense;
	uint32_t ctl = xs->xs_control;
	uint8_t key = SSD_SENSE_KEY(sense->flags);
	int error;

	// The response code comes first: only deferred and current sense have their key looked at
	// below, the other codes are answered here.
	switch (SSD_RCODE(sense->response_code)) {
	case 0x00:
		return 0;
	case 0x04:
		unload_removable(periph);
		return (ctl & XS_CTL_IGNORE_NOT_READY) ? 0 : EIO;
	case 0x20:
		return (ctl & XS_CTL_IGNORE_ILLEGAL_REQUEST) ? 0 : EINVAL;
	case 0x25:
		return EACCES;
	case SSD_RCODE_DEFERRED:
		// Reported even with XS_CTL_SILENT set; the key is then judged as if it were current.
		scsipi_printaddr(periph);
		printf(" DEFERRED ERROR, key = 0x%x\n", key);
		[[fallthrough]];
	case SSD_RCODE_CURRENT:
		break;
	default:
		scsipi_printaddr(periph);
		printf("Sense Error Code 0x%x", SSD_RCODE(sense->response_code));
		if (sense->response_code & SSD_RCODE_VALID) {
			const uint8_t *b = &sense->segment;
			printf(" at block no. %d (decimal)", (int)((uint32_t)b[0] << 16 | b[1] << 8 | b[2]));
		}
		printf("\n");
		return EIO;
	}

	switch (key) {
	case SKEY_NO_SENSE:
	case SKEY_RECOVERED_ERROR:
		// A command that succeeded with the residual still at the full length is taken to have
		// moved everything: 512 of 512 left becomes 0, while a partial residual of 100 is kept.
		if (xs->xs_resid == xs->xs_datalen && xs->xs_datalen != 0)
			xs->xs_resid = 0;
		error = 0;
		break;
	case SKEY_BLANK_CHECK:
	case SKEY_EQUAL:
		error = 0;
		break;
	case SKEY_NOT_READY:
		// Done before the flags are looked at, so the media is marked unloaded even when the
		// caller ignores the condition.
		unload_removable(periph);
		if (ctl & XS_CTL_IGNORE_NOT_READY)
			return 0;
		if (sense->asc == 0x3a) {
			error = ENODEV;
			if (ctl & XS_CTL_SILENT_NODEV)
				return error;
		} else {
			error = EIO;
		}
		if (ctl & XS_CTL_SILENT)
			return error;
		break;
	case SKEY_ILLEGAL_REQUEST:
		if (ctl & XS_CTL_IGNORE_ILLEGAL_REQUEST)
			return 0;
		// A quiet EINVAL during discovery, tested before XS_CTL_SILENT, which would turn it into
		// EIO.
		if ((ctl & XS_CTL_DISCOVERY) && sense->asc == 0x25 && sense->ascq == 0x00)
			return EINVAL;
		if (ctl & XS_CTL_SILENT)
			return EIO;
		error = EINVAL;
		break;
	case SKEY_UNIT_ATTENTION:
		// Leaves the loaded mark alone, unlike the other unit attentions.
		if (sense->asc == 0x29 && sense->ascq == 0x00)
			return ERESTART;
		unload_removable(periph);
		// Fixed media, or a caller expecting a change, just run the command again; otherwise the
		// error tells the user of the media that it may have changed.
		if ((ctl & XS_CTL_IGNORE_MEDIA_CHANGE) || (periph->periph_flags & PERIPH_REMOVABLE) == 0)
			return ERESTART;
		if (ctl & XS_CTL_SILENT)
			return EIO;
		error = EIO;
		break;
	case SKEY_DATA_PROTECT:
		error = EROFS;
		break;
	case SKEY_ABORTED_COMMAND:
		// With xs_retries at 2, two aborts answer ERESTART and the third EIO.
		if (xs->xs_retries > 0) {
			xs->xs_retries--;
			error = ERESTART;
		} else {
			error = EIO;
		}
		break;
	case SKEY_VOLUME_OVERFLOW:
		error = ENOSPC;
		break;
	default:
		error = EIO;
		break;
	}
	if (key != 0 && (ctl & XS_CTL_SILENT) == 0)
		scsipi_print_sense(xs, 0);
	return error;
}

/* The driver's psw_error first: anything but EJUSTRETURN is its answer. */
bool
driver_decides(struct scsipi_xfer *xs, int *error)
{
	const struct scsipi_periphsw *psw = xs->xs_periph->periph_switch;
	// A peripheral may have no driver yet, or a driver without a hook; *error is then left unset.
	if (psw == nullptr || psw->psw_error == nullptr)
		return false;
	*error = (*psw->psw_error)(xs);
	return *error != EJUSTRETURN;
}

} // namespace

/* ---- bus operations ---- */

void
scsi_scsipi_cmd(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	// Devices below version 3 take the unit number in the top three bits of the second byte: unit
	// 2 sets 0x40.
	if (periph->periph_version < 3 && xs->xs_cmdlen > 1)
		xs->xs_cmd[1] |= (uint8_t)(periph->periph_lun << 5);
}

void
atapi_scsipi_cmd(struct scsipi_xfer *xs)
{
	// Packets have a fixed size here, so a 6-byte command goes out as 12 or 16 and the bytes
	// behind it in xs_cmd are sent too.
	xs->xs_cmdlen = (xs->xs_periph->periph_cap & PERIPH_CAP_CMD16) ? 16 : 12;
}

void
scsi_print_addr(struct scsipi_periph *periph)
{
	struct scsipi_channel *chan = periph->periph_channel;
	printf("%s(%s:%d:%d:%d): ", periph_name(periph), chan->chan_adapter->adapt_dev->dv_xname,
	    chan->chan_channel, periph->periph_target, periph->periph_lun);
}

void
atapi_print_addr(struct scsipi_periph *periph)
{
	struct scsipi_channel *chan = periph->periph_channel;
	printf("%s(%s:%d:%d): ", periph_name(periph), chan->chan_adapter->adapt_dev->dv_xname,
	    chan->chan_channel, periph->periph_target);
}

// Nothing to do, but the entry in the table below can be called like the others.
void
scsi_kill_pending(struct scsipi_periph *)
{
}

const struct scsipi_bus_ops scsi_bustype = {
	SCSIPI_BUSTYPE_SCSI,
	scsi_scsipi_cmd,
	scsipi_interpret_sense,
	scsi_print_addr,
	scsi_kill_pending,
};

/* ---- sense interpretation ---- */

int
scsipi_interpret_sense(struct scsipi_xfer *xs)
{
	int error;
	if (driver_decides(xs, &error))
		return error;
	return interpret_fixed_sense(xs);
}

int
atapi_interpret_sense(struct scsipi_xfer *xs)
{
	struct scsipi_periph *periph = xs->xs_periph;
	uint32_t ctl = xs->xs_control;
	const char *msg = nullptr;
	int error;

	if (driver_decides(xs, &error))
		return error;
	// Full sense data was fetched, so it is read like SCSI sense; otherwise only the error byte
	// below is at hand.
	if (xs->xs_error == XS_SENSE)
		return interpret_fixed_sense(xs);

	uint8_t e = (uint8_t)(xs->xs_sense.atapi_sense & 0xff);
	if (e > 0xbf)
		return EIO;
	uint8_t key = ATAPI_SENSE_KEY(e);
	switch (key) {
	case SKEY_NO_SENSE:
	case SKEY_RECOVERED_ERROR:
		if (xs->xs_resid == xs->xs_datalen)
			xs->xs_resid = 0;
		error = 0;
		if (key == SKEY_RECOVERED_ERROR)
			msg = "soft error (corrected)";
		break;
	case SKEY_NOT_READY:
		unload_removable(periph);
		if (ctl & XS_CTL_IGNORE_NOT_READY)
			return 0;
		if (ctl & XS_CTL_SILENT)
			return EIO;
		error = EIO;
		msg = "not ready";
		break;
	case SKEY_MEDIUM_ERROR:
		error = EIO;
		msg = "medium error";
		break;
	case SKEY_HARDWARE_ERROR:
		error = EIO;
		msg = "non-media hardware failure";
		break;
	case SKEY_ILLEGAL_REQUEST:
		if (ctl & XS_CTL_IGNORE_ILLEGAL_REQUEST)
			return 0;
		if (ctl & XS_CTL_SILENT)
			return EIO;
		error = EINVAL;
		msg = "illegal request";
		break;
	case SKEY_UNIT_ATTENTION:
		unload_removable(periph);
		if ((ctl & XS_CTL_IGNORE_MEDIA_CHANGE) || (periph->periph_flags & PERIPH_REMOVABLE) == 0)
			return ERESTART;
		if (ctl & XS_CTL_SILENT)
			return EIO;
		error = EIO;
		msg = "unit attention";
		break;
	case SKEY_DATA_PROTECT:
		error = EROFS;
		msg = "readonly device";
		break;
	case SKEY_ABORTED_COMMAND:
		if (xs->xs_retries > 0) {
			xs->xs_retries--;
			error = ERESTART;
		} else {
			error = EIO;
		}
		msg = "command aborted";
		break;
	default:
		error = EIO;
		break;
	}

	// With no key the flag bits decide, in this order: an abort outranks end of medium, which
	// outranks a wrong length. They replace the 0 set above; with none set the command counts as
	// good.
	if (key == SKEY_NO_SENSE) {
		if (e & ATAPI_ABRT) {
			if (xs->xs_retries > 0) {
				xs->xs_retries--;
				error = ERESTART;
			} else {
				error = EIO;
			}
			msg = "ATA command aborted";
		} else if (e & ATAPI_EOM) {
			error = ENOSPC;
			msg = "ATA volume overflow";
		} else if (e & ATAPI_ILI) {
			error = EIO;
			msg = "ATA illegal length indication";
		}
	}

	if (msg != nullptr) {
		scsipi_printaddr(periph);
		printf("%s\n", msg);
	} else if (error != 0) {
		scsipi_printaddr(periph);
		printf("unknown error code %d\n", (int)xs->xs_sense.atapi_sense);
	}
	return error;
}

/* ---- text ---- */

const char *
scsipi_decode_sense(const void *sensep, int kind)
{
	// Kind 0 gives the key's name, 1 the ASC text, 2 both, 3 the key-specific field. Other kinds,
	// and a field that is absent or has no meaning for the key, give null.
	const auto *sense = static_cast<const struct scsi_sense_data *>(sensep);
	uint8_t key = SSD_SENSE_KEY(sense->flags);

	switch (kind) {
	case 0:
		strlcpy(decode_buf, scsipi_sense_key_names[key], sizeof(decode_buf));
		return decode_buf;
	case 1:
		asc_text(decode_buf, sizeof(decode_buf), sense->asc, sense->ascq);
		return decode_buf;
	case 2: {
		// A separate buffer, because formatting decode_buf into itself would overlap.
		char text[ASC_TEXT_LIMIT + 1];
		asc_text(text, sizeof(text), sense->asc, sense->ascq);
		snprintf(decode_buf, sizeof(decode_buf), "%s, %s", scsipi_sense_key_names[key], text);
		return decode_buf;
	}
	case 3: {
		if (sense->extra_len < 9 || (sense->sks[0] & SSD_SKSV) == 0)
			return nullptr;
		// What the number means depends on the key. For an illegal request, bytes 0xcb 0x00 0x04
		// read "Error in CDB, Offset 4, bit 3".
		unsigned int value = sense_be16(&sense->sks[1]);
		switch (key) {
		case SKEY_NOT_READY:
			snprintf(decode_buf, sizeof(decode_buf), "Progress Indicator: %d", value);
			return decode_buf;
		case SKEY_ILLEGAL_REQUEST: {
			const char *where = (sense->sks[0] & 0x40) ? "CDB" : "Parameters";
			if (sense->sks[0] & 0x08)
				snprintf(decode_buf, sizeof(decode_buf), "Error in %s, Offset %d, bit %d",
				    where, value, sense->sks[0] & 0x7);
			else
				snprintf(decode_buf, sizeof(decode_buf), "Error in %s, Offset %d", where, value);
			return decode_buf;
		}
		case SKEY_RECOVERED_ERROR:
		case SKEY_MEDIUM_ERROR:
		case SKEY_HARDWARE_ERROR:
			snprintf(decode_buf, sizeof(decode_buf), "Actual Retry Count: %d", value);
			return decode_buf;
		default:
			return nullptr;
		}
	}
	default:
		return nullptr;
	}
}

void
scsipi_print_sense_data(const struct scsi_sense_data *sense, int verbosity)
{
	uint8_t key = SSD_SENSE_KEY(sense->flags);

	printf("    SENSE KEY:  %s", scsipi_sense_key_names[key]);
	if (sense->flags & (SSD_FILEMARK | SSD_EOM | SSD_ILI)) {
		char sep = ' ';
		printf("\n              ");
		if (sense->flags & SSD_FILEMARK) {
			printf("%c Filemark Detected", sep);
			sep = ',';
		}
		if (sense->flags & SSD_EOM) {
			printf("%c EOM Detected", sep);
			sep = ',';
		}
		if (sense->flags & SSD_ILI)
			printf("%c Incorrect Length Indicator Set", sep);
	}
	uint32_t info = sense_be32(sense->info);
	if (info != 0)
		printf("\n   INFO FIELD:  %d", (int)info);
	// Sense this short ends before the fields printed below.
	if (sense->extra_len < 4) {
		printf("\n");
		return;
	}
	uint32_t csi = sense_be32(sense->csi);
	if (csi != 0)
		printf("\n COMMAND INFO:  %d (0x%x)", (int)csi, csi);
	printf("\n     ASC/ASCQ:  %s", scsipi_decode_sense(sense, 1));
	if (sense->fru != 0)
		printf("\n     FRU CODE:  0x%x", sense->fru);
	// Asked for only after the ASC text is printed, since it overwrites the same buffer.
	const char *sks = scsipi_decode_sense(sense, 3);
	if (sks != nullptr)
		printf("\n         SKSV:  %s", sks);
	printf("\n");
	if (verbosity == 0)
		printf("\n");
}

void
scsipi_print_sense(struct scsipi_xfer *xs, int verbosity)
{
	scsipi_printaddr(xs->xs_periph);
	printf(" Check Condition on CDB: ");
	scsipi_print_cdb(xs->xs_cmd);
	printf("\n");
	scsipi_print_sense_data(&xs->xs_sense.scsi_sense, verbosity);
}

void
scsipi_print_cdb(const uint8_t *cmd)
{
	// The top three bits of the opcode select the length: 0x28 is in group 1 and prints 10 bytes,
	// 0x88 in group 4 prints 16. The caller's buffer must hold that many, as no length is passed.
	static constexpr int group_len[8] = {6, 10, 10, 15, 16, 12, 15, 15};
	int len = group_len[cmd[0] >> 5];
	printf("0x%02x", cmd[0]);
	for (int i = 1; i < len; i++)
		printf(" %02x", cmd[i]);
}

KERNEL_END
