// Sense data as a device may return it, fixed-format or as an ATAPI error word, with any
// control flags: interpretation and the texts must keep to their buffers and give one of
// the error numbers the rules know.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dev/scsipi/scsipiconf.h"
#include "kern/errno.h"

using namespace vx;

namespace {

// Builds a transfer by hand from the first 8 input bytes, with the next 32 as its sense data, and
// sends it through the interpreter of the SCSI or ATAPI bus. Bus type and sense form are picked
// independently, so either interpreter can meet either form. The same sense bytes then go to the
// decoding and printing routines.
const scsipi_bus_ops atapi_ops = {SCSIPI_BUSTYPE_ATAPI, atapi_scsipi_cmd, atapi_interpret_sense,
    atapi_print_addr, scsi_kill_pending};

bool
known(int e)
{
	switch (e) {
	case 0: case EIO: case EINVAL: case EACCES: case ENODEV: case EROFS: case ENOSPC:
	case ERESTART:
		return true;
	default:
		return false;
	}
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 8 + 32)
		return 0;
	static device adev, pdev;
	static scsipi_adapter adapt;
	static scsipi_channel chan;
	static scsipi_periph periph;
	std::strcpy(adev.dv_xname, "fuzz0");
	std::strcpy(pdev.dv_xname, "cd0");
	adapt.adapt_dev = &adev;
	chan.chan_adapter = &adapt;
	chan.chan_bustype = (data[0] & 1) ? &atapi_ops : &scsi_bustype;
	std::memset(&periph, 0, sizeof(periph));
	periph.periph_channel = &chan;
	periph.periph_dev = (data[0] & 2) ? &pdev : nullptr;
	periph.periph_flags = (data[0] & 4) ? PERIPH_REMOVABLE | PERIPH_MEDIA_LOADED : 0;

	scsipi_xfer xs{};
	uint8_t cdb[16];
	std::memset(cdb, data[1], sizeof(cdb));
	xs.xs_periph = &periph;
	xs.xs_cmd = cdb;
	xs.xs_cmdlen = 12;
	// Byte 2 fills bits 4 to 11 and byte 3 bits 12 and 13, so 0xff and 3 give 0x3ff0.
	xs.xs_control = (uint32_t)data[2] << 4 | (uint32_t)(data[3] & 0x3) << 12;
	xs.xs_retries = data[4] & 3;
	xs.xs_datalen = data[5] * 16;
	// The residual is capped at the length: 80 left of 32 becomes 32.
	xs.xs_resid = data[6] * 16 <= xs.xs_datalen ? data[6] * 16 : xs.xs_datalen;
	xs.xs_error = (data[7] & 1) ? XS_SENSE : XS_SHORTSENSE;
	std::memcpy(&xs.xs_sense, data + 8, 32);

	int resid_before = xs.xs_resid;
	int error = (*chan.chan_bustype->bustype_interpret_sense)(&xs);
	// Interpretation may lower the residual but not raise it, and must not take the retry count
	// below zero.
	if (!known(error) || xs.xs_resid > resid_before || xs.xs_retries < 0)
		std::abort();

	for (int kind = 0; kind < 4; kind++) {
		const char *t = scsipi_decode_sense(&xs.xs_sense, kind);
		if (t != nullptr && std::strlen(t) > 131)
			std::abort();
	}
	scsipi_print_sense_data(&xs.xs_sense.scsi_sense, data[7] >> 7);
	scsipi_print_cdb(cdb);
	return 0;
}
