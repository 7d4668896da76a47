// A board-test control device, present only when the simulator runs with --test-control:
// a test kernel raises or drops any interrupt controller source or ISA line and presses
// the debug switch from inside the run. Production images never touch it.
//   0x0  write: source | level << 8   (a board interrupt controller source, below `sources`)
//   0x4  write: line | level << 8     (an ISA interrupt line, 0-15; a bus error without ISA)
//   0x8  write: any value presses the debug switch
//   0xc  write: cond | after << 8     the printer's condition (bit 0 offline, bit 1 out of
//                                     paper, 0 ready) once it has taken `after` more bytes
//   0x18 write: lines | after << 8    the second UART's far end: its modem lines (0x80 DCD,
//                                     0x40 RI, 0x20 DSR, 0x10 CTS, as in MSR) once the UART
//                                     has sent `after` more characters (0: now)
//   0x1c write: 1 / 2                 the far end's next character has a parity / framing
//                                     error; 3 it ignores RTS and the receiver's room from
//                                     now on (overruns), 4 it obeys RTS again
//   0x20 write: the low word of the sector the next `unc` arming names (0x24: high word)
//   0x28 write: pos | kind << 4 | n << 8  arms fault `kind` on IDE position `pos`
//                                     (channel * 2 + drive): 1 unc (the sector of 0x20),
//                                     2 icrc (the nth DMA command from now), 3 lost irq,
//                                     4 busy, 5 device fault (the nth command from now;
//                                     n = 1 is the next); n = 0 disarms that kind, kind 0
//                                     disarms every fault of the drive
//   0x28 read:  commands the drive at the position last written has taken since power-on
//   0x40 write: drive | kind << 4 | n << 8  arms floppy fault `kind` on drive 0-3: 1 a CRC
//                                     error on the next n reads, 2 a missing sector on the
//                                     next n, 3 no interrupt for the next command, 4 write
//                                     protection (n 0 lifts it); kind 0 disarms the drive
//   0x44 write: socket | op << 4      the PC-Card in socket 0-1: op 1 pulls it, 2 puts the
//                                     card that was configured there back in
//   0x74 write: key | asc << 8 | ascq << 16  the sense of the next CHECK CONDITION arming
//   0x70 write: id | kind << 4 | n << 8 | phase << 24  arms SCSI fault `kind` on the disk
//                                     at SCSI id `id`: 1 BUSY for the next n commands,
//                                     2 QUEUE FULL for the next n, 3 CHECK CONDITION with
//                                     the sense of 0x74 on the nth command from now, 4 no
//                                     answer to selection (n 0 answers again), 5 stuck at
//                                     the first REQ of `phase` in the nth command from
//                                     now, 6 disconnect after every n data bytes (0 never),
//                                     7 RESTORE POINTERS after n data bytes; kind 0
//                                     disarms every fault of the disk (n bits 8-23)
//   0x70 read:  commands the disk at the id last written has taken
//   0x0  read:  0x7e570c71 (the device is there)
//   0xc  read:  the number of bytes the printer has taken
//   0x10 read:  the CPU's instructions retired before this load, low word (0x14: high)
//   0x18 read:  the characters the second UART has sent (low word)
// A board without a printer port answers the printer registers with a bus error, one
// without the counter its registers, and one without IDE (or a position without a drive,
// or an unknown kind) the fault registers.
#ifndef SIM_DEV_TEST_CONTROL_H
#define SIM_DEV_TEST_CONTROL_H

#include <cstdint>
#include <functional>

#include "dev/device.h"

namespace sim {

class TestControl : public Device {
public:
	static constexpr uint32_t BASE = 0x1fe00000, SIZE = 0x78, ID = 0x7e570c71;

	unsigned sources = 40;
	std::function<void(unsigned source, bool level)> set_source;
	std::function<void(unsigned line, bool level)> set_isa_line;
	std::function<void()> press_debug_switch;
	std::function<void(bool offline, bool paper_out, uint32_t after)> set_printer;
	std::function<uint32_t()> printer_taken;
	std::function<uint64_t()> instructions;
	std::function<void(uint8_t lines, uint32_t after)> set_com2_lines;
	std::function<void(unsigned what)> com2_far_end;	// 1..4 as at 0x1c
	std::function<uint64_t()> com2_sent;
	// Arms (or disarms) a fault; false when there is no drive or no such kind.
	std::function<bool(unsigned pos, unsigned kind, uint32_t n, uint64_t lba)> arm_ide_fault;
	std::function<bool(unsigned pos, uint32_t &count)> ide_commands;
	std::function<bool(unsigned drive, unsigned kind, uint32_t n)> arm_floppy_fault;
	std::function<bool(unsigned socket, bool in)> pccard;
	// SCSI disk faults (kinds as at 0x70); false without a disk at that id.
	std::function<bool(unsigned id, unsigned kind, uint32_t n, unsigned phase, uint32_t sense)> arm_scsi_fault;
	std::function<bool(unsigned id, uint32_t &count)> scsi_commands;

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;

private:
	uint64_t unc_lba_ = 0;
	unsigned fault_pos_ = 0;
	unsigned scsi_id_ = 0;
	uint32_t scsi_sense_ = 0;
};

} // namespace sim

#endif
