// Ready-made commands of the primary and block command sets, the transfer-mode request
// to the adapter with its one-line report, and the synchronous-period conversions.
#include "dev/scsipi/scsipiconf.h"
#include "kern/device.h"
#include "kern/errno.h"
#include "kern/systm.h"
#include "lib/kernel-support/libkern.h"
#include "machine/intr.h"

KERNEL_BEGIN

namespace {

constexpr uint8_t TEST_UNIT_READY = 0x00;
constexpr uint8_t INQUIRY = 0x12;
constexpr uint8_t PREVENT_ALLOW = 0x1e;
constexpr uint8_t START_STOP = 0x1b;
constexpr uint8_t MODE_SENSE = 0x1a;
constexpr uint8_t MODE_SENSE_BIG = 0x5a;
constexpr uint8_t MODE_SELECT = 0x15;
constexpr uint8_t MODE_SELECT_BIG = 0x55;
constexpr uint8_t READ_CAPACITY_10 = 0x25;
constexpr uint8_t SERVICE_ACTION_IN = 0x9e;
constexpr uint8_t SAI_READ_CAPACITY_16 = 0x10;
constexpr uint8_t CHANGE_DEFINITION = 0x40;

constexpr int INQUIRY_SHORT = 36;
constexpr int INQUIRY_LONG = 74;

/* Synchronous period factors and their periods in hundredths of nanoseconds. */
constexpr struct {
	int factor;
	int period;
} sync_period_table[] = {
	{0x08, 625}, {0x09, 1250}, {0x0a, 2500}, {0x0b, 3030}, {0x0c, 5000},
};

int
retries_for(uint32_t flags)
{
	return (flags & XS_CTL_DISCOVERY) ? 0 : 4;
}

void
cmd_put_be16(uint8_t *p, unsigned int v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
}

} // namespace

int
scsipi_test_unit_ready(struct scsipi_periph *periph, uint32_t flags)
{
	if (periph->periph_quirks & PQUIRK_NOTUR)
		return 0;
	uint8_t cmd[6] = {TEST_UNIT_READY};
	return scsipi_command(periph, cmd, sizeof(cmd), nullptr, 0, retries_for(flags), 10000,
	    nullptr, flags);
}

int
scsipi_inquire(struct scsipi_periph *periph, uint8_t *inqbuf, uint32_t flags)
{
	uint8_t cmd[6] = {INQUIRY, 0, 0, 0, INQUIRY_SHORT, 0};
	int error = scsipi_command(periph, cmd, sizeof(cmd), inqbuf, INQUIRY_SHORT,
	    retries_for(flags), 10000, nullptr, flags | XS_CTL_DATA_IN);
	if (error == 0 && inqbuf[4] > INQUIRY_SHORT - 4) {
		cmd[4] = INQUIRY_LONG;
		error = scsipi_command(periph, cmd, sizeof(cmd), inqbuf, INQUIRY_LONG,
		    retries_for(flags), 10000, nullptr, flags | XS_CTL_DATA_IN);
	}
	return error;
}

int
scsipi_prevent(struct scsipi_periph *periph, int type, uint32_t flags)
{
	uint8_t cmd[6] = {PREVENT_ALLOW, 0, 0, 0, (uint8_t)type, 0};
	return scsipi_command(periph, cmd, sizeof(cmd), nullptr, 0, 4, 5000, nullptr, flags);
}

int
scsipi_start(struct scsipi_periph *periph, int type, uint32_t flags)
{
	uint8_t cmd[6] = {START_STOP, 0, 0, 0, (uint8_t)type, 0};
	return scsipi_command(periph, cmd, sizeof(cmd), nullptr, 0, 4,
	    (type & SSS_START) ? 60000 : 10000, nullptr, flags);
}

int
scsipi_ready_at_open(struct scsipi_periph *periph, uint32_t silent)
{
	int error = scsipi_test_unit_ready(periph,
	    XS_CTL_IGNORE_ILLEGAL_REQUEST | XS_CTL_IGNORE_MEDIA_CHANGE | silent);
	if (error == EIO) {
		int e = scsipi_start(periph, SSS_START, silent);
		if (e != EINVAL)
			error = e;
	}
	return error;
}

int
scsipi_mode_sense(struct scsipi_periph *periph, int byte2, int page, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout)
{
	uint8_t cmd[6] = {MODE_SENSE, (uint8_t)byte2, (uint8_t)page, 0, (uint8_t)len, 0};
	return scsipi_command(periph, cmd, sizeof(cmd), data, len, retries, timeout, nullptr,
	    flags | XS_CTL_DATA_IN);
}

int
scsipi_mode_sense_big(struct scsipi_periph *periph, int byte2, int page, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout)
{
	uint8_t cmd[10] = {MODE_SENSE_BIG, (uint8_t)byte2, (uint8_t)page};
	cmd_put_be16(&cmd[7], (unsigned int)len);
	return scsipi_command(periph, cmd, sizeof(cmd), data, len, retries, timeout, nullptr,
	    flags | XS_CTL_DATA_IN);
}

int
scsipi_mode_select(struct scsipi_periph *periph, int byte2, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout)
{
	uint8_t cmd[6] = {MODE_SELECT, (uint8_t)byte2, 0, 0, (uint8_t)len, 0};
	return scsipi_command(periph, cmd, sizeof(cmd), data, len, retries, timeout, nullptr,
	    flags | XS_CTL_DATA_OUT);
}

int
scsipi_mode_select_big(struct scsipi_periph *periph, int byte2, uint8_t *data, int len,
    uint32_t flags, int retries, int timeout)
{
	uint8_t cmd[10] = {MODE_SELECT_BIG, (uint8_t)byte2};
	cmd_put_be16(&cmd[7], (unsigned int)len);
	return scsipi_command(periph, cmd, sizeof(cmd), data, len, retries, timeout, nullptr,
	    flags | XS_CTL_DATA_OUT);
}

uint64_t
scsipi_size(struct scsipi_periph *periph, uint32_t flags)
{
	flags |= XS_CTL_DATA_IN | XS_CTL_SILENT | XS_CTL_DATA_ONSTACK;
	uint8_t cmd10[10] = {READ_CAPACITY_10};
	uint8_t data10[8] = {};
	if (scsipi_command(periph, cmd10, sizeof(cmd10), data10, sizeof(data10), 4, 20000, nullptr,
	    flags) != 0)
		return 0;
	uint32_t last = (uint32_t)data10[0] << 24 | (uint32_t)data10[1] << 16 |
	    (uint32_t)data10[2] << 8 | data10[3];
	if (last != 0xffffffffu)
		return (uint64_t)last + 1;

	uint8_t cmd16[16] = {SERVICE_ACTION_IN, SAI_READ_CAPACITY_16};
	cmd16[13] = 32;
	uint8_t data16[32] = {};
	if (scsipi_command(periph, cmd16, sizeof(cmd16), data16, sizeof(data16), 4, 20000, nullptr,
	    flags) != 0)
		return 0;
	uint64_t last64 = 0;
	for (int i = 0; i < 8; i++)
		last64 = last64 << 8 | data16[i];
	return last64 + 1;
}

int
scsi_change_def(struct scsipi_periph *periph, uint32_t flags)
{
	uint8_t cmd[10] = {CHANGE_DEFINITION, 0, 0, 3};
	return scsipi_command(periph, cmd, sizeof(cmd), nullptr, 0, 4, 100000, nullptr, flags);
}

/* ---- transfer modes ---- */

void
scsipi_set_xfer_mode(struct scsipi_channel *chan, int target, int immed)
{
	struct scsipi_periph *periph = nullptr;
	for (int lun = 0; lun < chan->chan_nluns && periph == nullptr; lun++)
		periph = scsipi_lookup_periph(chan, target, lun);
	if (periph == nullptr)
		return;

	struct scsipi_xfer_mode xm = {target, (int32_t)periph->periph_cap, 0, 0};
	{
		SplGuard s(splbio());
		(*chan->chan_adapter->adapt_request)(chan, ADAPTER_REQ_SET_XFER_MODE, &xm);
	}
	if (immed)
		(void)scsipi_test_unit_ready(periph, XS_CTL_DISCOVERY | XS_CTL_IGNORE_ILLEGAL_REQUEST |
		    XS_CTL_IGNORE_NOT_READY | XS_CTL_IGNORE_MEDIA_CHANGE);
}

void
scsipi_print_xfer_mode(struct scsipi_periph *periph)
{
	if ((periph->periph_flags & PERIPH_MODE_VALID) == 0)
		return;
	uint32_t mode = periph->periph_mode;
	const char *name = periph->periph_dev != nullptr ? periph->periph_dev->dv_xname : "probe";

	aprint_normal("%s: ", name);
	bool sync = (mode & (PERIPH_CAP_SYNC | PERIPH_CAP_DT)) != 0;
	int period = 0;
	if (sync) {
		period = scsipi_sync_factor_to_period(periph->periph_period);
		aprint_normal("sync (%d.%02dns offset %d)", period / 100, period % 100,
		    periph->periph_offset);
	} else {
		aprint_normal("async");
	}
	int width = 1;
	if (mode & PERIPH_CAP_WIDE32) {
		aprint_normal(", 32-bit");
		width = 4;
	} else if (mode & (PERIPH_CAP_WIDE16 | PERIPH_CAP_DT)) {
		aprint_normal(", 16-bit");
		width = 2;
	} else {
		aprint_normal(", 8-bit");
	}
	if (sync) {
		int rate = scsipi_sync_factor_to_freq(periph->periph_period) * width;
		if (rate / 1000 > 0)
			aprint_normal(" (%d.%03dMB/s)", rate / 1000, rate % 1000);
		else
			aprint_normal(" (%dKB/s)", rate % 1000);
	}
	aprint_normal(" transfers");
	if (mode & PERIPH_CAP_TQING)
		aprint_normal(", tagged queueing");
	aprint_normal("\n");
}

int
scsipi_sync_period_to_factor(int period)
{
	for (const auto &row : sync_period_table) {
		if (period <= row.period)
			return row.factor;
	}
	return period / 400;
}

int
scsipi_sync_factor_to_period(int factor)
{
	for (const auto &row : sync_period_table) {
		if (factor == row.factor)
			return row.period;
	}
	return factor * 400;
}

int
scsipi_sync_factor_to_freq(int factor)
{
	for (const auto &row : sync_period_table) {
		if (factor == row.factor)
			return 100000000 / row.period;
	}
	/* Factor 0 has no period: no rate rather than a division by zero. */
	if (factor == 0)
		return 0;
	return 10000000 / (factor * 40);
}

KERNEL_END
