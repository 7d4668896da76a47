/*
 * Simulates a SCSI controller that runs a script from memory. Register writes start, stop or
 * signal the processor; tick() then runs exec() for each instruction whose time has come.
 * Instructions move bytes between scsi_ and PCI memory, change registers or jump, and each adds
 * its cost to next_. Trouble and script interrupts go through dma_int() or scsi_int(), which latch
 * the cause, halt the processor and set the interrupt line. state_ tells whether it runs, waits
 * for a target or needs outside help, and next_event() follows from it.
 */
#include "siop53c810.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint32_t kClassScsi = 0x010000;
// Simulated time for one instruction, one asynchronous byte and one clock period.
constexpr uint64_t kInsnNs = 100, kAsyncByteNs = 200, kClockNs = 25;

// Moves the 24-bit sign to the top and shifts it back down: 0xfffff8 becomes -8, a jump one
// instruction back.
int32_t sext24(uint32_t v) { return (int32_t)(v << 8) >> 8; }

} // namespace

Siop53c810::Siop53c810(const Clock &clock, PciBus &pci, ScsiBus &scsi, IrqLine *irq)
    : PciHeader(kVendor, kDevice, kClassScsi, kRevision, false, 1), clock_(clock), pci_(pci),
      scsi_(scsi), irq_(irq)
{
	// Both BARs reach the same registers; bar_read() and bar_write() ignore which one was used.
	add_io_bar(0, kRegSpace);
	add_mem_bar(1, kRegSpace);
	regs().init(0x3e, 1, 0x08);	// minimum grant
	regs().init(0x3f, 1, 0x40);	// maximum latency
	scsi_.attach_initiator(7, this);
	chip_reset();
}

void Siop53c810::chip_reset()
{
	std::fill(std::begin(r_), std::end(r_), 0);
	// The high half holds the revision, and a write to CTEST3 preserves it.
	r_[CTEST3] = (uint8_t)((kRevision & 0x0f) << 4);
	r_[STEST4] = 0x80;	// single-ended bus
	dstat_ = sist0_ = sist1_ = 0;
	carry_ = false;
	ack_held_ = false;
	sel_pending_ = false;
	state_ = State::Halted;
	// Comes after the latches and enables are cleared, so a raised line drops with the reset.
	update_irq();
}

uint32_t Siop53c810::reg32(unsigned off) const
{
	return (uint32_t)r_[off] | (uint32_t)r_[off + 1] << 8 | (uint32_t)r_[off + 2] << 16 |
	    (uint32_t)r_[off + 3] << 24;
}

void Siop53c810::set32(unsigned off, uint32_t v)
{
	for (unsigned i = 0; i < 4; i++)
		r_[off + i] = (uint8_t)(v >> (8 * i));
}

uint64_t Siop53c810::now_cycles() const { return clock_.cycles(); }

void Siop53c810::start(uint64_t delay_ns)
{
	state_ = State::Running;
	next_ = now_cycles() + clock_.cycles_for_ns(delay_ns);
	// next_event() has a new answer from here, and the epoch counter steps with it.
	++device_event_epoch;
}

void Siop53c810::dma_int(uint8_t bits)
{
	// The cause is latched whether or not DIEN enables it; the enable decides only about the line.
	dstat_ |= bits;
	halt();
	update_irq();
}

void Siop53c810::scsi_int(uint8_t s0, uint8_t s1)
{
	sist0_ |= s0;
	sist1_ |= s1;
	halt();
	update_irq();
}

void Siop53c810::update_irq()
{
	// INTF has no enable bit and raises the line by itself. irq_ hears about changes only, not
	// about each call.
	bool level = (dstat_ & r_[DIEN]) || (sist0_ & r_[SIEN0]) || (sist1_ & r_[SIEN1]) ||
	    (r_[ISTAT] & ISTAT_INTF);
	if (level != irq_level_) {
		irq_level_ = level;
		if (irq_)
			irq_->set(level);
	}
}

// side_effects is false when the script stores registers to memory, so that copying a status
// register does not clear it.
uint8_t Siop53c810::reg_read(unsigned off, bool side_effects)
{
	if (off >= sizeof r_)
		return 0;
	switch (off) {
	case SBCL: {
		if (!scsi_.connected())
			return 0;
		uint8_t v = 0x20 | (uint8_t)scsi_.phase();	// BSY
		// While ACK is held the target's next REQ is not shown, as the handshake is unfinished.
		if (scsi_.req() && !ack_held_)
			v |= 0x80;
		if (ack_held_)
			v |= 0x40;
		if (scsi_.atn())
			v |= 0x08;
		return v;
	}
	case DSTAT: {
		uint8_t v = dstat_ | DSTAT_DFE;
		// Reading takes the causes, and the line drops if no other enabled cause is left.
		if (side_effects) {
			dstat_ = 0;
			update_irq();
		}
		return v;
	}
	case SSTAT1:
		return scsi_.connected() ? (uint8_t)scsi_.phase() : 0;
	case SSTAT0:
	case SSTAT2:
		return 0;
	case ISTAT: {
		// Only shows that causes are waiting; they are cleared by reading DSTAT, SIST0 and SIST1.
		uint8_t v = r_[ISTAT] & (ISTAT_ABRT | ISTAT_SRST | ISTAT_SIGP | ISTAT_SEM | ISTAT_INTF);
		if (dstat_)
			v |= ISTAT_DIP;
		if (sist0_ | sist1_)
			v |= ISTAT_SIP;
		if (scsi_.connected())
			v |= ISTAT_CON;
		return v;
	}
	case CTEST2: {
		// A copy of SIGP; reading it here takes the signal.
		uint8_t v = r_[ISTAT] & ISTAT_SIGP ? 0x40 : 0;
		if (side_effects)
			r_[ISTAT] &= (uint8_t)~ISTAT_SIGP;
		return v;
	}
	case DFIFO:
		// Nothing ever waits in the FIFO: its count follows the byte counter.
		return r_[DBC] & 0x7f;
	case SIST0:
	case SIST1: {
		uint8_t &s = off == SIST0 ? sist0_ : sist1_;
		uint8_t v = s;
		if (side_effects) {
			s = 0;
			update_irq();
		}
		return v;
	}
	default:
		return r_[off];
	}
}

void Siop53c810::reg_write(unsigned off, uint8_t v)
{
	if (off >= sizeof r_)
		return;
	switch (off) {
	case SCNTL1: {
		bool was = r_[SCNTL1] & 0x08;
		r_[SCNTL1] = v;
		// Only the change from 0 to 1 resets the bus, so rewriting the register with the bit set
		// does nothing more.
		if ((v & 0x08) && !was)
			scsi_.reset();
		return;
	}
	case ISTAT: {
		if (v & ISTAT_SRST) {
			chip_reset();
			// chip_reset() zeroed this register; the bit then reads as set until the next write to
			// it.
			r_[ISTAT] = ISTAT_SRST;
			return;
		}
		bool abort = (v & ISTAT_ABRT) && !(r_[ISTAT] & ISTAT_ABRT);
		// INTF is cleared by writing a 1 and survives a write of 0, so setting SIGP does not lose
		// a pending interrupt.
		uint8_t keep = r_[ISTAT] & ISTAT_INTF;
		if (v & ISTAT_INTF)
			keep = 0;
		r_[ISTAT] = (uint8_t)((v & (ISTAT_ABRT | ISTAT_SIGP | ISTAT_SEM)) | keep);
		if (abort)
			dma_int(DSTAT_ABRT);
		else if ((v & ISTAT_SIGP) && state_ == State::ReselectWait) {
			// A signal during WAIT RESELECT sends the script to its alternate address. At other
			// times the bit stays set for the next WAIT RESELECT to find.
			set32(DSP, resel_alt_);
			start(kInsnNs);
		}
		update_irq();
		return;
	}
	case CTEST3:
		// Clearing or flushing the FIFO is done at once.
		r_[CTEST3] = (uint8_t)((r_[CTEST3] & 0xf0) | (v & 0x03));
		return;
	case DSTAT: case SSTAT0: case SSTAT1: case SSTAT2: case SIST0: case SIST1:
	case DFIFO: case SBCL: case STEST4:
		return;	// read-only
	// The top byte of DSP starts the script, so the lower three must be written first, as
	// bar_write() does for a 32-bit write. In manual mode the start bit in DCNTL does it instead.
	case DSP + 3:
		r_[off] = v;
		if (!(r_[DMODE] & 0x01))
			start(kInsnNs);
		return;
	case DCNTL:
		r_[DCNTL] = v & (uint8_t)~0x04;
		if ((v & 0x04) && state_ == State::Halted)
			start(kInsnNs);
		return;
	case SCID:
		r_[SCID] = v;
		scsi_.attach_initiator(v & 0x0f, this);
		return;
	case DIEN: case SIEN0: case SIEN1:
		r_[off] = v;
		update_irq();
		return;
	default:
		r_[off] = v;
		return;
	}
}

bool Siop53c810::bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value)
{
	value = 0;
	// Bytes are read in rising order with side effects, so a wide read covering both SIST
	// registers clears both.
	for (unsigned i = 0; i < size; i++)
		value |= (uint64_t)reg_read(off + i, true) << (8 * i);
	return true;
}

bool Siop53c810::bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value)
{
	for (unsigned i = 0; i < size; i++)
		reg_write(off + i, (uint8_t)(value >> (8 * i)));
	return true;
}

uint64_t Siop53c810::next_event() const
{
	// Targets waiting to reselect are let in at WAIT RESELECT (and win a SELECT's
	// arbitration); otherwise they keep waiting for the bus.
	if (state_ == State::ReselectWait)
		return scsi_.next_event();
	if (state_ == State::Running || state_ == State::SelectWait)
		return next_;
	return UINT64_MAX;
}

void Siop53c810::tick(uint64_t now)
{
	scsi_.set_now(now);
	if (state_ == State::ReselectWait)
		scsi_.tick(now);
	if (state_ == State::SelectWait && now >= next_) {
		sel_pending_ = false;
		scsi_int(0, SIST1_STO);
	}
	// Runs everything due by now, each instruction at its own time. The cap lets tick() return
	// even when a script loops without waiting.
	for (unsigned n = 0; state_ == State::Running && next_ <= now && n < 4096; n++) {
		scsi_.set_now(next_);
		exec();
		insns_++;
		next_ += clock_.cycles_for_ns(cost_ns_);
	}
}

bool Siop53c810::scsi_reselect(unsigned target)
{
	// The chip answers at WAIT RESELECT, and while arbitrating for a SELECT.
	if (!(r_[SCID] & 0x40) || (state_ != State::ReselectWait && !selecting_))
		return false;
	// The top bit marks the ID as valid. During a SELECT the processor is already running, so only
	// a waiting one is started.
	r_[SSID] = (uint8_t)(0x80 | target);
	if (state_ == State::ReselectWait)
		start(kInsnNs);
	return true;
}

void Siop53c810::scsi_reset()
{
	ack_held_ = false;
	sel_pending_ = false;
	scsi_int(SIST0_RST, 0);
}

uint64_t Siop53c810::byte_ns() const
{
	if (!(r_[SXFER] & 0x0f))
		return kAsyncByteNs;
	static const uint64_t div2[8] = {6, 2, 3, 4, 6, 8, 6, 6};	// SCF divisor * 2
	uint64_t tp = (r_[SXFER] >> 5) + 4;
	// The divisors are stored doubled so that 1.5 stays an integer. With 0 in the top bits of
	// SXFER and code 1, 4 * 25 * 2 / 2 gives 100 ns a byte; code 2 gives 150.
	return tp * kClockNs * div2[(r_[SCNTL3] >> 4) & 7] / 2;
}

bool Siop53c810::fetch(uint32_t addr, uint32_t &v)
{
	uint64_t x;
	// Without the bus master bit in the PCI command register, memory access fails and the caller
	// reports a bus fault.
	if (!(command() & 0x4) || !pci_.mem_read(addr, 4, x, this))
		return false;
	v = (uint32_t)x;
	return true;
}

bool Siop53c810::mem_get(uint32_t addr, uint8_t &b)
{
	uint64_t x;
	if (!(command() & 0x4) || !pci_.mem_read(addr, 1, x, this))
		return false;
	b = (uint8_t)x;
	return true;
}

bool Siop53c810::mem_put(uint32_t addr, uint8_t b)
{
	return (command() & 0x4) && pci_.mem_write(addr, 1, b, this);
}

// Finishes the handshake of the last message-in byte that block_move() left open. Does nothing
// when no ACK is held, so callers need not check.
void Siop53c810::release_ack()
{
	if (ack_held_) {
		ack_held_ = false;
		scsi_.ack();
	}
}

// Tells which instructions must wait while a selection is still unanswered; the others run on
// meanwhile.
bool Siop53c810::needs_bus(uint32_t w0)
{
	switch (w0 >> 30) {
	case 0:
		return true;	// block moves
	case 1:
		return ((w0 >> 27) & 7) <= 4;	// SELECT, WAIT, SET, CLEAR; not register moves
	case 2:
		return w0 & (1u << 17);	// a phase compare
	default:
		return false;	// memory moves, load and store
	}
}

void Siop53c810::exec()
{
	uint32_t dsp = reg32(DSP);
	cost_ns_ = kInsnNs;
	uint32_t w0, w1;
	if (dsp & 3) {
		dma_int(DSTAT_IID);
		return;
	}
	if (!fetch(dsp, w0) || !fetch(dsp + 4, w1)) {
		dma_int(DSTAT_BF);
		return;
	}
	if (sel_pending_ && needs_bus(w0)) {
		// Waits at this instruction for the target that does not answer.
		state_ = State::SelectWait;
		next_ = sel_deadline_;
		++device_event_epoch;
		return;
	}
	set32(DBC, w0);	// DBC and DCMD
	set32(DSPS, w1);
	// Advanced before execution, so relative jumps and CALL count from the following instruction.
	set32(DSP, dsp + 8);
	switch (w0 >> 30) {
	case 0:
		block_move(w0, w1);
		break;
	case 1:
		io_insn(w0, w1);
		break;
	case 2:
		transfer_control(w0, w1);
		break;
	default:
		if (w0 & (1u << 29)) {
			load_store(w0, w1);
		} else {
			uint32_t w2;
			if (!fetch(dsp + 8, w2)) {
				dma_int(DSTAT_BF);
				return;
			}
			set32(DSP, dsp + 12);
			memory_move(w0, w1, w2);
		}
		break;
	}
}

void Siop53c810::block_move(uint32_t w0, uint32_t w1)
{
	unsigned phase = (w0 >> 24) & 7;
	uint32_t count = w0 & 0xffffff, addr = w1;
	if (w0 & (1u << 28)) {	// table indirect: {count, address} at DSA + offset
		uint32_t t = reg32(DSA) + (uint32_t)sext24(w1);
		if (!fetch(t, count) || !fetch(t + 4, addr)) {
			dma_int(DSTAT_BF);
			return;
		}
		count &= 0xffffff;
	} else if (w0 & (1u << 29)) {	// indirect: the address is in memory
		if (!fetch(w1, addr)) {
			dma_int(DSTAT_BF);
			return;
		}
	}
	// A zero count or target mode is treated as an illegal instruction.
	if (count == 0 || (r_[SCNTL0] & 0x01)) {
		dma_int(DSTAT_IID);
		return;
	}
	bool first = true;
	uint64_t bytes = 0;
	// Stores what is left, for the interrupt handler to work out how far the move got: if 512
	// bytes stop after 300, DBC holds 212 and DNAD the start plus 300.
	auto leave = [&]() {
		r_[DBC] = (uint8_t)count, r_[DBC + 1] = (uint8_t)(count >> 8), r_[DBC + 2] = (uint8_t)(count >> 16);
		set32(DNAD, addr);
		cost_ns_ += bytes * byte_ns();
	};
	while (count) {
		// A byte still held from an earlier message must be acknowledged before the target can
		// show its next phase.
		release_ack();
		if (!scsi_.connected()) {
			leave();
			scsi_int(SIST0_UDC, 0);
			return;
		}
		if (!scsi_.req()) {
			leave();
			state_ = State::Stuck;	// only a bus reset gets it going again
			return;
		}
		if (scsi_.phase() != phase) {
			leave();
			scsi_int(SIST0_MA, 0);
			return;
		}
		uint8_t b;
		if (scsi_phase_in(phase)) {
			b = (uint8_t)scsi_.data();
			if (first)
				r_[SFBR] = b;
			// A byte that cannot be stored is not acknowledged and stays in the remaining count.
			if (!mem_put(addr, b)) {
				leave();
				dma_int(DSTAT_BF);
				return;
			}
			// The last message byte stays unacknowledged, so the script can inspect it and raise
			// ATN before the target moves on.
			if (phase == kScsiMsgIn && count == 1)
				ack_held_ = true;
			else
				scsi_.ack();
		} else {
			if (!mem_get(addr, b)) {
				leave();
				dma_int(DSTAT_BF);
				return;
			}
			// The chip drops ATN itself before the last byte of a message.
			if (phase == kScsiMsgOut && count == 1) {
				scsi_.set_atn(false);
				r_[SOCL] &= (uint8_t)~0x08;
			}
			scsi_.ack(b);
		}
		first = false;
		addr++, count--, bytes++;
	}
	leave();
}

void Siop53c810::io_insn(uint32_t w0, uint32_t w1)
{
	unsigned op = (w0 >> 27) & 7;
	bool rel = w0 & (1u << 26);
	uint32_t alt = rel ? reg32(DSP) + (uint32_t)sext24(w1) : w1;
	switch (op) {
	case 0: {	// SELECT
		bool atn = w0 & (1u << 24);
		unsigned id = (w0 >> 16) & 0x0f;
		if (w0 & (1u << 25)) {	// table indirect: {SCNTL3, id, SXFER, -} at DSA + offset
			uint32_t v;
			if (!fetch(reg32(DSA) + (uint32_t)sext24(w0 & 0xffffff), v)) {
				dma_int(DSTAT_BF);
				return;
			}
			// The table overrides the transfer settings, so each target can have its own timing.
			r_[SCNTL3] = (uint8_t)(v >> 24);
			id = (v >> 16) & 0x0f;
			r_[SXFER] = (uint8_t)(v >> 8);
		}
		r_[SDID] = (uint8_t)id;
		// Already reselected, or a target wins the arbitration and reselects: the
		// script goes to the alternate address, connected to that target.
		selecting_ = true;
		bool lost = scsi_.connected() || !scsi_.arbitrate();
		selecting_ = false;
		if (lost) {
			if (!scsi_.reselected()) {
				dma_int(DSTAT_IID);
				return;
			}
			set32(DSP, alt);
			return;
		}
		if (scsi_.select(id, atn)) {
			r_[SSID] = (uint8_t)(0x80 | id);
			return;
		}
		unsigned sel = r_[STIME0] & 0x0f;
		// A timeout code of 0 means no limit, so an absent target holds the script.
		if (sel == 0) {
			state_ = State::Stuck;
			return;
		}
		// The selection goes on by itself: the processor runs on until it needs the bus.
		sel_pending_ = true;
		// The time doubles with each code: 12 gives 100 us << 11, or 204.8 ms.
		sel_deadline_ = now_cycles() + clock_.cycles_for_ns(100000ull << (sel - 1));
		return;
	}
	case 1:	// WAIT DISCONNECT
		// The target cannot leave the bus until its last message byte is acknowledged.
		release_ack();
		if (scsi_.connected())
			state_ = State::Stuck;
		scsi_.set_atn(false);
		return;
	case 2:	// WAIT RESELECT
		if (scsi_.connected()) {
			// Reselected while the script was busy elsewhere: done at once.
			if (!scsi_.reselected())
				dma_int(DSTAT_IID);
			return;
		}
		// Checked after the connection, so a reselection that has already happened is not skipped
		// for a signal.
		if (r_[ISTAT] & ISTAT_SIGP) {
			set32(DSP, alt);
			return;
		}
		resel_alt_ = alt;
		// Must be set before the bus is ticked, as scsi_reselect() turns targets away in other
		// states.
		state_ = State::ReselectWait;
		scsi_.tick(now_cycles());	// a target already waiting comes in now
		return;
	case 3:	// SET
	case 4:	// CLEAR
		if (w0 & 0x08) {
			scsi_.set_atn(op == 3);
			r_[SOCL] = (uint8_t)(op == 3 ? r_[SOCL] | 0x08 : r_[SOCL] & ~0x08);
		}
		if ((w0 & 0x40) && op == 4)
			release_ack();
		if (w0 & 0x200)
			r_[SCNTL0] = (uint8_t)(op == 3 ? r_[SCNTL0] | 0x01 : r_[SCNTL0] & ~0x01);
		if (w0 & 0x400)
			carry_ = op == 3;
		return;
	default: {	// register moves
		unsigned reg = (w0 >> 16) & 0x7f, aop = (w0 >> 24) & 7;
		uint8_t data = (uint8_t)(w0 >> 8);
		if (op == 5) {	// SFBR op data -> register
			// Goes through reg_write(), so a script's register move has the same effects as a
			// write by the driver.
			reg_write(reg, aop == 0 ? data : alu(aop, r_[SFBR], data));
		} else if (op == 6) {	// register op data -> SFBR
			uint8_t v = reg_read(reg, true);
			r_[SFBR] = aop == 0 ? data : alu(aop, v, data);
		} else {	// register op data -> register
			uint8_t v = reg_read(reg, true);
			reg_write(reg, aop == 0 ? data : alu(aop, v, data));
		}
		return;
	}
	}
}

uint8_t Siop53c810::alu(unsigned op, uint8_t a, uint8_t b)
{
	unsigned r;
	switch (op) {
	// carry_ links operations on multi-byte values: shifting 0x81 left with carry clear gives 0x02
	// and sets it. The logical operations leave it alone.
	case 1:	// shift left through carry
		r = (unsigned)a << 1 | (carry_ ? 1 : 0);
		carry_ = a & 0x80;
		return (uint8_t)r;
	case 2:
		return a | b;
	case 3:
		return a ^ b;
	case 4:
		return a & b;
	case 5:	// shift right through carry
		r = (unsigned)a >> 1 | (carry_ ? 0x80 : 0);
		carry_ = a & 1;
		return (uint8_t)r;
	case 6:
		r = (unsigned)a + b;
		// 0xf0 + 0x20 is 0x110: the result is 0x10 and the carry is set.
		carry_ = r > 0xff;
		return (uint8_t)r;
	case 7:
		r = (unsigned)a + b + (carry_ ? 1 : 0);
		carry_ = r > 0xff;
		return (uint8_t)r;
	default:
		return b;
	}
}

void Siop53c810::transfer_control(uint32_t w0, uint32_t w1)
{
	unsigned op = (w0 >> 27) & 7, phase = (w0 >> 24) & 7;
	uint8_t mask = (uint8_t)(w0 >> 8), data = (uint8_t)w0;
	bool cond = true;
	if (w0 & (1u << 17)) {	// compare phase
		if (w0 & (1u << 16)) {	// when: wait for REQ
			release_ack();
			if (!scsi_.connected()) {
				scsi_int(SIST0_UDC, 0);
				return;
			}
			if (!scsi_.req()) {
				state_ = State::Stuck;
				return;
			}
		}
		// Without the wait bit the phase is sampled as it is, and no connection simply counts as
		// false.
		cond = scsi_.connected() && scsi_.req() && scsi_.phase() == phase;
	}
	// With mask 0x0f and data 0x80, an SFBR of 0x85 matches.
	if (w0 & (1u << 18))	// compare SFBR with data, bits set in the mask ignored
		cond = cond && ((r_[SFBR] & ~mask) & 0xff) == ((data & ~mask) & 0xff);
	if (w0 & (1u << 21))
		cond = cond && carry_;
	// The chosen tests are joined by AND and compared with the wanted result. With no test chosen,
	// cond is true: bit 19 set always acts and clear never does.
	bool take = cond == (bool)(w0 & (1u << 19));
	if (!take)
		return;
	uint32_t addr = w0 & (1u << 23) ? reg32(DSP) + (uint32_t)sext24(w1) : w1;
	switch (op) {
	case 0:
		set32(DSP, addr);
		return;
	case 1:
		// TEMP holds one return address, so a nested CALL overwrites the outer one.
		set32(TEMP, reg32(DSP));
		set32(DSP, addr);
		return;
	case 2:
		set32(DSP, reg32(TEMP));
		return;
	case 3:
		// The processor halts here, and DSPS already holds the second word for the handler to
		// read.
		dma_int(DSTAT_SIR);
		return;
	case 4:
		// Raises the interrupt without halting; the script goes on with the next instruction.
		r_[ISTAT] |= ISTAT_INTF;
		update_irq();
		return;
	default:
		dma_int(DSTAT_IID);
		return;
	}
}

void Siop53c810::memory_move(uint32_t w0, uint32_t src, uint32_t dst)
{
	uint32_t n = w0 & 0xffffff;
	for (uint32_t i = 0; i < n; i++) {
		uint8_t b;
		// Bytes copied before a fault stay written.
		if (!mem_get(src + i, b) || !mem_put(dst + i, b)) {
			dma_int(DSTAT_BF);
			return;
		}
	}
	cost_ns_ += n * 10;
}

void Siop53c810::load_store(uint32_t w0, uint32_t w1)
{
	unsigned reg = (w0 >> 16) & 0x7f, n = w0 & 7;
	// One to four bytes, ending inside the register file; anything else is illegal.
	if (n == 0 || n > 4 || reg + n > sizeof r_) {
		dma_int(DSTAT_IID);
		return;
	}
	uint32_t addr = w0 & (1u << 28) ? reg32(DSA) + (uint32_t)sext24(w1) : w1;
	for (unsigned i = 0; i < n; i++) {
		uint8_t b;
		if (w0 & (1u << 24)) {	// load
			if (!mem_get(addr + i, b)) {
				dma_int(DSTAT_BF);
				return;
			}
			// Loading has the effects of a register write, so the order of the bytes matters as it
			// does for the driver.
			reg_write(reg + i, b);
		} else {
			if (!mem_put(addr + i, reg_read(reg + i, false))) {
				dma_int(DSTAT_BF);
				return;
			}
		}
	}
}

} // namespace sim
