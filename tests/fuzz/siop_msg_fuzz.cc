// What a target sends the 53c8xx driver as negotiation and IGNORE WIDE RESIDUE messages,
// in any target state: every answer fits the message-out buffer, an agreement stays
// within the chip's limits and the identity word says what was agreed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kern/systm.h"
#include "dev/ic/siopvar_common.h"
#include "tests/host/dev/ic/siop_fakes.h"

using namespace vx;

namespace {
// A plain byte array plays the chip's registers, reached through the bus-tag functions below. The
// entry function sets up one target in a state taken from the input, puts the remaining bytes in
// the message-in buffer and calls one of four message handlers. It then checks the answer, the
// target and the transfer modes reported in siopfix::modes.
uint8_t regs[256];
uint8_t r1(void *, bus_space_handle_t, bus_size_t o) { return regs[o & 0xff]; }
// Little-endian, wrapping at 256: bytes 78 56 34 12 read as 0x12345678.
uint32_t r4(void *, bus_space_handle_t, bus_size_t o)
{
	uint32_t v = 0;
	for (unsigned i = 0; i < 4; i++)
		v |= (uint32_t)regs[(o + i) & 0xff] << (8 * i);
	return v;
}
uint16_t r2(void *, bus_space_handle_t, bus_size_t o) { return (uint16_t)(regs[o & 0xff] | regs[(o + 1) & 0xff] << 8); }
void w1(void *, bus_space_handle_t, bus_size_t o, uint8_t v) { regs[o & 0xff] = v; }
} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 6)
		return 0;
	static const int clocks[] = {250, 125, 62, 100};
	static bus_space_tag tag;
	tag.bs_r_1 = r1, tag.bs_r_2 = r2, tag.bs_r_4 = r4, tag.bs_w_1 = w1;
	static siop_common_softc sc;
	std::memset((void *)&sc, 0, sizeof sc);
	std::strcpy(sc.sc_dev.dv_xname, "siop0");
	sc.sc_rt = &tag;
	sc.clock_period = clocks[data[0] & 3];
	sc.features = (data[0] & 4) ? SF_CHIP_C10 : 0;
	sc.maxoff = data[1] & 0x3f;
	// Has to follow the clock, feature and offset settings; the period limits checked below are
	// the softc's.
	siop_sync_limits(&sc);
	siop_common_target t{};
	t.status = data[2] % 6;
	t.flags = data[3] & 0x3f;
	// Bits 16 to 23 name target 3, matching its slot in targets; the offset bits start at zero.
	t.id = (uint32_t)data[4] << 24 | 3u << 16;
	sc.targets[3] = &t;
	siop_common_xfer tables;
	std::memset(&tables, 0, sizeof tables);
	std::memcpy(tables.msg_in, data + 6, size - 6 < 16 ? size - 6 : 16);
	siop_common_cmd cmd{};
	cmd.siop_sc = &sc;
	cmd.siop_target = &t;
	cmd.siop_tables = &tables;
	regs[SIOP_SCRATCHA + 1] = data[5] % 18;
	tables.data[(data[5] % 17)].count = data[5];
	siopfix::modes.clear();
	int ret;
	// Bits 4 and 5 of byte 0 choose the handler: 0x20 picks siop_ppr_neg.
	switch ((data[0] >> 4) & 3) {
	case 0: ret = siop_sdtr_neg(&cmd); break;
	case 1: ret = siop_wdtr_neg(&cmd); break;
	case 2: ret = siop_ppr_neg(&cmd); break;
	default: ret = siop_iwr(&cmd); break;
	}
	if (ret != SIOP_NEG_MSGOUT && ret != SIOP_NEG_ACK)
		std::abort();
	if (ret == SIOP_NEG_MSGOUT && (tables.t_msgout.count == 0 || tables.t_msgout.count > 16))
		std::abort();
	if (t.status < 0 || t.status > TARST_OK)
		std::abort();
	// Checked once a period is set and TARF_ISDT is clear. An offset of 15 must then show as 0x0f
	// in bits 8 to 13 of the identity word.
	if (t.period != 0 && !(t.flags & TARF_ISDT)) {
		if (t.period < sc.st_minsync || t.period > sc.st_maxsync || t.offset > 31 || t.offset > sc.maxoff)
			std::abort();
		if (((t.id >> 8) & 0x3f) != (uint32_t)t.offset)
			std::abort();
	}
	// A reported mode has a period exactly when it is synchronous.
	for (auto &m : siopfix::modes)
		if ((m.xm_mode & PERIPH_CAP_SYNC) ? m.xm_period == 0 : m.xm_period != 0)
			std::abort();
	return 0;
}
