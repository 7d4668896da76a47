/*
 * Turns 32-bit register accesses into calls on callbacks that the board may leave empty; a false
 * return refuses the access. Some writes also latch a drive position, a sector, a SCSI id or a
 * sense value, which later reads and arming writes use. The sector and the sense must therefore be
 * written before the register that arms the fault.
 */
#include "test_control.h"

namespace sim {

bool TestControl::read(uint32_t offset, unsigned size, uint64_t &value)
{
	if (size != 4)
		return false;
	if (offset == 0x0) {
		value = ID;
		return true;
	}
	if (offset == 0xc && printer_taken) {
		value = printer_taken();
		return true;
	}
	if (offset == 0x18 && com2_sent) {
		value = (uint32_t)com2_sent();
		return true;
	}
	// Counts for the position last written to 0x28, or position 0 before that.
	if (offset == 0x28 && ide_commands) {
		uint32_t n = 0;
		if (!ide_commands(fault_pos_, n))
			return false;
		value = n;
		return true;
	}
	if (offset == 0x70 && scsi_commands) {
		uint32_t n = 0;
		if (!scsi_commands(scsi_id_, n))
			return false;
		value = n;
		return true;
	}
	if ((offset == 0x10 || offset == 0x14) && instructions) {
		value = (uint32_t)(instructions() >> (offset == 0x14 ? 32 : 0));
		return true;
	}
	return false;
}

bool TestControl::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (size != 4)
		return false;
	const unsigned which = (unsigned)value & 0xff;
	const bool level = (value >> 8) & 1;
	switch (offset) {
	case 0x0:
		if (which >= sources)
			return false;
		// Without a callback an in-range source is still accepted and has no effect.
		if (set_source)
			set_source(which, level);
		return true;
	case 0x4:
		if (which >= 16 || !set_isa_line)
			return false;
		if (set_isa_line)
			set_isa_line(which, level);
		return true;
	case 0x8:
		if (press_debug_switch)
			press_debug_switch();
		return true;
	case 0xc:
		// Bits 2-7 must be clear: 0x502 means out of paper after 5 more bytes.
		if (!set_printer || (value & 0xfc) != 0)
			return false;
		set_printer((value & 1) != 0, (value & 2) != 0, (uint32_t)(value >> 8));
		return true;
	case 0x18:
		if (!set_com2_lines || (value & 0x0f) != 0)
			return false;
		set_com2_lines((uint8_t)value, (uint32_t)(value >> 8));
		return true;
	case 0x1c:
		if (!com2_far_end || value < 1 || value > 4)
			return false;
		com2_far_end((unsigned)value);
		return true;
	case 0x20:
		// Replaces one half and keeps the other, so the two words may come in either order.
		unc_lba_ = (unc_lba_ & ~0xffffffffull) | (uint32_t)value;
		return (bool)arm_ide_fault;
	case 0x24:
		unc_lba_ = (unc_lba_ & 0xffffffffull) | (uint64_t)(uint32_t)value << 32;
		return (bool)arm_ide_fault;
	case 0x28:
		if (!arm_ide_fault)
			return false;
		// Latched before arming, so a refused fault still selects the drive to read. 0x231 is
		// position 1, kind 3, n 2.
		fault_pos_ = (unsigned)value & 0xf;
		return arm_ide_fault(fault_pos_, ((unsigned)value >> 4) & 0xf, (uint32_t)(value >> 8),
		    unc_lba_);
	case 0x40:
		return arm_floppy_fault && arm_floppy_fault((unsigned)value & 0xf,
		    ((unsigned)value >> 4) & 0xf, (uint32_t)(value >> 8));
	case 0x44: {
		unsigned op = ((unsigned)value >> 4) & 0xf;
		return pccard && (op == 1 || op == 2) && (value & ~0xffu) == 0 &&
		    pccard((unsigned)value & 0xf, op == 2);
	}
	case 0x70:
		scsi_id_ = (unsigned)value & 0xf;
		// 0x02000531 gives id 1, kind 3, n 5, phase 2.
		return arm_scsi_fault && arm_scsi_fault(scsi_id_, ((unsigned)value >> 4) & 0xf,
		    (uint32_t)(value >> 8) & 0xffff, ((unsigned)value >> 24) & 7, scsi_sense_);
	case 0x74:
		scsi_sense_ = (uint32_t)value & 0xffffff;
		return (bool)arm_scsi_fault;
	default:
		return false;
	}
}

} // namespace sim
