/*
 * Models a SCSI host adapter chip behind a 32-byte register window. Each register access starts
 * with sync(), which brings the bus state, latches and selection timer up to the current cycle;
 * the register then takes effect, pump() moves what FIFO bytes it can, and update_irq() sets the
 * line from the result. tick() does the same without a register. Selection and reselection results
 * land in sstat0_, bus events in sstat1_latch_, and was_connected_ is the memory that turns a lost
 * connection into BUSFREE. AicScsiPort joins the chip to the simulator's bus and holds an offered
 * reselection until the chip collects it.
 */
#include "aic6360.h"

namespace sim {

namespace {
// Register offsets and bits the model decodes.
enum : unsigned {
	R_SCSISEQ = 0x00, R_SXFRCTL0 = 0x01, R_SXFRCTL1 = 0x02, R_SCSISIG = 0x03,
	R_SCSIRATE = 0x04, R_SCSIID = 0x05, R_SCSIDAT = 0x06, R_SCSIBUS = 0x07,
	R_SSTAT0 = 0x0b, R_SSTAT1 = 0x0c, R_SSTAT2 = 0x0d, R_SSTAT3 = 0x0e, R_SSTAT4 = 0x0f,
	R_SIMODE0 = 0x10, R_SIMODE1 = 0x11, R_DMACNTRL0 = 0x12, R_DMACNTRL1 = 0x13,
	R_DMASTAT = 0x14, R_FIFOSTAT = 0x15, R_DMADATA = 0x16, R_DMADATA_HI = 0x17,
	R_BRSTCNTRL = 0x18, R_REV = 0x1c, R_STACK = 0x1d, R_TEST = 0x1e, R_ID = 0x1f,
};
constexpr uint8_t ENSELO = 0x40, ENRESELI = 0x10, ENAUTOATNO = 0x08, SCSIRSTO = 0x01;
constexpr uint8_t SCSIEN = 0x80, DMAEN = 0x40, SPIOEN = 0x08, CLRCH = 0x02;
constexpr uint8_t BITBUCKET = 0x80, ENSTIMER = 0x04;
constexpr uint8_t ATNO = 0x10;
constexpr uint8_t SELDO = 0x40, SELDI = 0x20;
constexpr uint8_t SELTO = 0x80, CLRATNO = 0x40, SCSIRSTI = 0x20, BUSFREE = 0x08,
		  SCSIPERR = 0x04, PHASECHG = 0x02, REQINIT = 0x01;
// The SSTAT1 conditions that stay set until the driver writes a one to them. REQINIT and PHASECHG
// are left out because sstat1() derives them from the bus on each call.
constexpr uint8_t LATCHED1 = SELTO | SCSIRSTI | BUSFREE | SCSIPERR;
constexpr uint8_t ENDMA = 0x80, DMA_WRITE = 0x08, INTEN = 0x04, RSTFIFO = 0x02;
constexpr uint8_t INTSTAT = 0x20, DFIFOFULL = 0x10, DFIFOEMP = 0x08;
constexpr uint8_t SEMPTY = 0x10;
// Set in DATA IN (0x40), STATUS (0xc0) and MESSAGE IN (0xe0), clear in the three out-phases.
constexpr uint8_t PH_IO = 0x40;

bool
out_phase(uint8_t ph)
{
	return (ph & PH_IO) == 0;
}
} // namespace

Aic6360::Aic6360(Clock &clock, AicBus *bus, uint8_t revision)
    : clock_(clock), bus_(bus), rev_(revision)
{
	reset();
}

void
Aic6360::reset()
{
	scsiseq_ = sxfrctl0_ = sxfrctl1_ = expect_ = scsirate_ = 0;
	scsiid_ = selid_ = sstat0_ = sstat1_latch_ = 0;
	sstat3_ = sstat4_ = simode0_ = simode1_ = 0;
	dmacntrl0_ = dmacntrl1_ = brst_ = test_ = last_data_ = 0;
	sp_ = id_index_ = 0;
	atn_ = selecting_ = false;
	// Taken from the bus, so that a connection that outlives the chip's reset still gives BUSFREE
	// when it ends.
	was_connected_ = bus_ != nullptr && bus_->connected();
	sel_deadline_ = UINT64_MAX;
	dfifo_.clear();
	sfifo_.clear();
	update_irq();
}

uint8_t
Aic6360::sstat1() const
{
	uint8_t v = sstat1_latch_;
	if (bus_ != nullptr && bus_->connected() && bus_->req()) {
		v |= REQINIT;
		// With DATA IN (0x40) expected, a target that requests in STATUS (0xc0) shows PHASECHG
		// until SCSISIG is written with the new phase.
		if (bus_->phase() != (expect_ & 0xe0))
			v |= PHASECHG;
	}
	return v;
}

// Ignores INTEN, unlike irq(): DMASTAT reports a pending condition even while the interrupt line
// is disabled, so a driver can poll for it.
bool
Aic6360::pending() const
{
	return (sstat0_ & simode0_ & 0xe0) != 0 || (sstat1() & simode1_) != 0;
}

bool
Aic6360::irq() const
{
	return (dmacntrl0_ & INTEN) && pending();
}

void
Aic6360::update_irq()
{
	if (irq_ != nullptr)
		irq_->set(irq());
}

// Cancels only a selection still waiting for an answer. The bus and was_connected_ are left alone,
// so sync() can still notice a real disconnect and latch BUSFREE.
void
Aic6360::drop_connection()
{
	selecting_ = false;
	sel_deadline_ = UINT64_MAX;
}

void
Aic6360::start_selection()
{
	if (bus_ == nullptr)
		return;
	/* A target waiting to reselect wins the arbitration. */
	if ((scsiseq_ & ENRESELI) && !bus_->connected()) {
		int t = bus_->reselect(own_id());
		if (t >= 0) {
			// Both parties' ID bits are set, as on the SCSI data bus: target 3 reselecting
			// initiator 7 gives 0x88.
			selid_ = (uint8_t)((1u << t) | (1u << own_id()));
			sstat0_ |= SELDI;
			was_connected_ = true;
			return;
		}
	}
	// SCSIID holds the target in bits 0-2 and our own ID in bits 4-6, so 0x73 is initiator 7
	// selecting target 3.
	int target = scsiid_ & 7;
	bool atn = (scsiseq_ & ENAUTOATNO) != 0;
	if (!bus_->connected() && bus_->select(own_id(), target, atn)) {
		atn_ = atn;
		sstat0_ |= SELDO;
		was_connected_ = true;
		return;
	}
	/* Arbitration may have gone to a target that reselects us instead. */
	if ((scsiseq_ & ENRESELI) && !bus_->connected()) {
		int t = bus_->reselect(own_id());
		if (t >= 0) {
			selid_ = (uint8_t)((1u << t) | (1u << own_id()));
			sstat0_ |= SELDI;
			was_connected_ = true;
			return;
		}
	}
	// Nobody answered. The selection is not retried; it waits until sync() sees the deadline pass
	// and latches SELTO, a target reselects us, or the driver clears ENSELO. With the timer off
	// the deadline is never reached.
	selecting_ = true;
	sel_deadline_ = (sxfrctl1_ & ENSTIMER)
	    ? clock_.cycles() + clock_.cycles_for_ns(kSelectionTimeoutNs) : UINT64_MAX;
}

/* A byte in with bad parity latches SCSIPERR once, when its REQ is first seen. */
void
Aic6360::check_parity()
{
	// perr_seen_ marks the byte now on the bus as already reported. Without it, a driver that
	// clears SCSIPERR before taking the byte would see it latched again on its next access;
	// handshake() rearms the check for the next byte.
	if (!perr_seen_ && bus_->connected() && bus_->req() && !out_phase(bus_->phase()) &&
	    bus_->parity_error()) {
		sstat1_latch_ |= SCSIPERR;
		perr_seen_ = true;
	}
}

void
Aic6360::handshake(uint8_t out)
{
	bus_->ack(out);
	perr_seen_ = false;
}

// AicScsiPort asks this before accepting a target's offer. A SELDI or SELDO the driver has not
// cleared yet blocks a new reselection, so selid_ is not overwritten under it.
bool
Aic6360::reselection_enabled() const
{
	return (scsiseq_ & ENRESELI) && !(sstat0_ & (SELDI | SELDO)) && !(scsiseq_ & SCSIRSTO);
}

void
Aic6360::sync()
{
	if (bus_ == nullptr)
		return;
	// The bus must catch up first, as all the checks below judge its state at the current cycle.
	bus_->poll(clock_.cycles());
	if (bus_->reset_seen) {
		bus_->reset_seen = false;
		sstat1_latch_ |= SCSIRSTI;
		drop_connection();
	}
	bool conn = bus_->connected();
	// BUSFREE marks the change from connected to free, so an idle bus does not latch it again
	// after the driver clears it.
	if (was_connected_ && !conn) {
		sstat1_latch_ |= BUSFREE;
		atn_ = false;
	}
	was_connected_ = conn;
	if (selecting_ && clock_.cycles() >= sel_deadline_) {
		selecting_ = false;
		sel_deadline_ = UINT64_MAX;
		sstat1_latch_ |= SELTO;
	}
	/* Reselection enabled: a target that reselects now (it also ends our selection). */
	if ((scsiseq_ & ENRESELI) && !(sstat0_ & (SELDI | SELDO))) {
		int t = bus_->reselect(own_id());
		if (t >= 0) {
			selid_ = (uint8_t)((1u << t) | (1u << own_id()));
			sstat0_ |= SELDI;
			selecting_ = false;
			sel_deadline_ = UINT64_MAX;
			was_connected_ = true;
		}
	}
	// Also covers bytes that pump() will not take, such as those the driver reads by hand through
	// SCSIDAT.
	check_parity();
	pump();
}

void
Aic6360::pump()
{
	for (unsigned n = 0; n < kHandshakesPerAccess; n++) {
		bool conn = bus_->connected();
		if (!conn)
			break;
		/* The data FIFO feeds the SCSI FIFO whenever output is set up. */
		bool fifo_mode = (sxfrctl0_ & SCSIEN) && (sxfrctl0_ & DMAEN) && (dmacntrl0_ & ENDMA);
		bool writing = (dmacntrl0_ & DMA_WRITE) != 0;
		// Done before REQ is looked at, so up to 8 output bytes are staged even while the target
		// is not asking yet.
		if (fifo_mode && writing)
			while (!dfifo_.empty() && sfifo_.size() < kScsiFifo) {
				sfifo_.push_back(dfifo_.front());
				dfifo_.pop_front();
			}
		if (!bus_->req())
			break;
		uint8_t ph = bus_->phase();
		// In an unexpected phase the byte stays unacknowledged and the target waits, until the
		// driver sees PHASECHG and writes the new phase to SCSISIG.
		if (ph != (expect_ & 0xe0))
			break;
		// The bit bucket drops incoming bytes and sends zeros in out-phases, with no FIFO
		// involved.
		if (sxfrctl1_ & BITBUCKET) {
			check_parity();
			handshake(0);
			continue;
		}
		if (!fifo_mode)
			break;
		if (out_phase(ph) && writing) {
			if (sfifo_.empty())
				break;
			uint8_t b = sfifo_.front();
			sfifo_.pop_front();
			handshake(b);
		} else if (!out_phase(ph) && !writing) {
			// A full FIFO leaves the byte with the target instead of losing it. Input goes
			// straight to the data FIFO, so the SCSI FIFO count does not rise during reads.
			if (dfifo_.size() >= kDataFifo)
				break;
			check_parity();
			dfifo_.push_back(bus_->data());
			handshake(0);
		} else {
			break;
		}
	}
	// The last handshake may have ended the connection. Latching BUSFREE here lets the
	// update_irq() that follows see it, rather than the one after the next sync().
	if (bus_->connected() != was_connected_) {
		if (was_connected_) {
			sstat1_latch_ |= BUSFREE;
			atn_ = false;
		}
		was_connected_ = bus_->connected();
	}
}

uint8_t
Aic6360::reg_read(unsigned reg)
{
	sync();
	uint8_t v = 0;
	switch (reg) {
	case R_SCSISEQ: v = scsiseq_; break;
	case R_SXFRCTL0: v = sxfrctl0_; break;
	case R_SXFRCTL1: v = sxfrctl1_; break;
	case R_SCSISIG:
		if (bus_ != nullptr && bus_->connected()) {
			// DATA IN with REQ raised reads as 0x46.
			v = (uint8_t)(bus_->phase() & 0xe0) | 0x04;	/* BSY */
			if (bus_->req())
				v |= 0x02;
		}
		if (atn_)
			v |= ATNO;
		break;
	case R_SCSIRATE: v = scsirate_; break;
	// Reads give the IDs of the last reselection; the value written goes to scsiid_ and is not
	// read back here.
	case R_SCSIID: v = selid_; break;
	case R_SCSIDAT:
		// With SPIOEN set, the read also acknowledges the byte, so the target moves on; without it
		// the same byte can be read again.
		if (bus_ != nullptr && bus_->connected() && bus_->req() &&
		    !out_phase(bus_->phase())) {
			v = last_data_ = bus_->data();
			if (sxfrctl0_ & SPIOEN)
				handshake(0);
		} else {
			v = last_data_;
		}
		break;
	case R_SCSIBUS: v = bus_ != nullptr ? bus_->data() : 0; break;
	case R_SSTAT0: v = sstat0_; break;
	case R_SSTAT1: v = sstat1(); break;
	case R_SSTAT2:
		// An empty FIFO reads 0x10 and a full one 0x08.
		v = (uint8_t)(sfifo_.size() & 0x0f);
		if (sfifo_.empty())
			v |= SEMPTY;
		break;
	case R_SSTAT3: v = sstat3_; break;
	case R_SSTAT4: v = sstat4_; break;
	case R_SIMODE0: v = simode0_; break;
	case R_SIMODE1: v = simode1_; break;
	case R_DMACNTRL0: v = dmacntrl0_; break;
	case R_DMACNTRL1: v = dmacntrl1_; break;
	case R_DMASTAT:
		if (pending())
			v |= INTSTAT;
		if (dfifo_.size() >= kDataFifo)
			v |= DFIFOFULL;
		if (dfifo_.empty())
			v |= DFIFOEMP;
		break;
	case R_FIFOSTAT: v = (uint8_t)dfifo_.size(); break;
	case R_DMADATA:
	case R_DMADATA_HI:
		if (!dfifo_.empty()) {
			v = dfifo_.front();
			dfifo_.pop_front();
		}
		break;
	case R_BRSTCNTRL: v = brst_; break;
	case R_REV: v = rev_; break;
	case R_STACK:
		// Reads and writes share one pointer that wraps after 16 bytes; writing DMACNTRL1 rewinds
		// it.
		v = stack_[sp_ & 15];
		if (stack_broken_)
			v ^= 0x5a;
		sp_++;
		break;
	case R_TEST: v = test_; break;
	case R_ID:
		v = (uint8_t)kIdString[id_index_ % 32];
		id_index_++;
		break;
	default: v = 0; break;
	}
	// Taking a data byte makes room, so the bus is polled again and a waiting target can refill
	// the FIFO.
	if (reg != R_DMADATA && reg != R_DMADATA_HI)
		pump();
	else
		sync();
	update_irq();
	return v;
}

void
Aic6360::reg_write(unsigned reg, uint8_t v)
{
	sync();
	wrote_[reg & 31] = v;
	switch (reg) {
	case R_SCSISEQ: {
		uint8_t old = scsiseq_;
		scsiseq_ = v;
		if (v & SCSIRSTO) {
			// The bus is reset when the bit goes from 0 to 1, not again while it stays set.
			// reset_seen is dropped because SCSIRSTI is latched directly below; left set, it would
			// latch the bit a second time after the driver cleared it.
			if (!(old & SCSIRSTO) && bus_ != nullptr) {
				bus_->reset();
				bus_->reset_seen = false;
			}
			sstat1_latch_ |= SCSIRSTI;
			drop_connection();
			dfifo_.clear();
			sfifo_.clear();
			atn_ = false;
			// Forgetting the connection here keeps its loss from being latched as BUSFREE on top
			// of the reset.
			was_connected_ = false;
			break;
		}
		// A selection starts when ENSELO goes from 0 to 1; rewriting the register with the bit
		// still set does not start another.
		if (!(v & ENSELO))
			drop_connection();
		else if (!(old & ENSELO) && !selecting_)
			start_selection();
		break;
	}
	case R_SXFRCTL0:
		// CLRCH is a strobe: it empties the SCSI FIFO and is not kept.
		sxfrctl0_ = v & ~CLRCH & ~0x10;
		if (v & CLRCH)
			sfifo_.clear();
		break;
	case R_SXFRCTL1:
		sxfrctl1_ = v;
		if (selecting_ && !(v & ENSTIMER))
			sel_deadline_ = UINT64_MAX;
		break;
	case R_SCSISIG:
		expect_ = v & 0xe0;
		// Writing ATNO as zero does not lower ATN. That takes CLRATNO in SSTAT1, a bus reset or
		// the end of the connection.
		if ((v & ATNO) && !atn_) {
			atn_ = true;
			if (bus_ != nullptr)
				bus_->set_atn(true);
		}
		break;
	case R_SCSIRATE: scsirate_ = v; break;
	case R_SCSIID: scsiid_ = v; break;
	case R_SCSIDAT:
		last_data_ = v;
		if ((sxfrctl0_ & SPIOEN) && bus_ != nullptr && bus_->connected() && bus_->req() &&
		    out_phase(bus_->phase()))
			handshake(v);
		break;
	// Ones clear bits. Clearing SELDI and SELDO is also what allows the next reselection.
	case R_SSTAT0: sstat0_ &= (uint8_t)~(v & 0xe0); break;
	case R_SSTAT1:
		sstat1_latch_ &= (uint8_t)~(v & LATCHED1);
		if ((v & CLRATNO) && atn_) {
			atn_ = false;
			if (bus_ != nullptr)
				bus_->set_atn(false);
		}
		break;
	case R_SSTAT3: sstat3_ = v; break;
	case R_SSTAT4: sstat4_ = 0; break;
	case R_SIMODE0: simode0_ = v; break;
	case R_SIMODE1: simode1_ = v; break;
	case R_DMACNTRL0:
		dmacntrl0_ = v & ~RSTFIFO;
		if (v & RSTFIFO)
			dfifo_.clear();
		break;
	case R_DMACNTRL1:
		dmacntrl1_ = v;
		sp_ = 0;
		break;
	case R_DMADATA:
	case R_DMADATA_HI:
		// Bytes written while the direction is input, or beyond 128 queued, are dropped.
		if ((dmacntrl0_ & DMA_WRITE) && dfifo_.size() < kDataFifo)
			dfifo_.push_back(v);
		break;
	case R_BRSTCNTRL: brst_ = v; break;
	case R_STACK:
		stack_[sp_ & 15] = v;
		sp_++;
		break;
	case R_TEST: test_ = v; break;
	default: break;
	}
	// New settings act at once: a write that enables the transfer or adds data can move bytes
	// within the same access.
	pump();
	update_irq();
}

bool
Aic6360::read(uint32_t offset, unsigned size, uint64_t &value)
{
	unsigned reg = offset & (kWindow - 1);
	// A 16-bit access here takes two bytes from the one FIFO port, low byte first: 0x11 then 0x22
	// reads as 0x2211. Other multi-byte accesses step through successive registers and wrap at the
	// end of the window.
	if (size == 2 && reg == R_DMADATA) {
		uint8_t lo = reg_read(R_DMADATA);
		uint8_t hi = reg_read(R_DMADATA);
		value = lo | (uint64_t)hi << 8;
		return true;
	}
	value = 0;
	for (unsigned i = 0; i < size; i++)
		value |= (uint64_t)reg_read((reg + i) & (kWindow - 1)) << (8 * i);
	return true;
}

bool
Aic6360::write(uint32_t offset, unsigned size, uint64_t value)
{
	unsigned reg = offset & (kWindow - 1);
	if (size == 2 && reg == R_DMADATA) {
		reg_write(R_DMADATA, (uint8_t)value);
		reg_write(R_DMADATA, (uint8_t)(value >> 8));
		return true;
	}
	for (unsigned i = 0; i < size; i++)
		reg_write((reg + i) & (kWindow - 1), (uint8_t)(value >> (8 * i)));
	return true;
}

void
Aic6360::tick(uint64_t)
{
	sync();
	update_irq();
}

uint64_t
Aic6360::next_event() const
{
	// A selection waiting with its timer off has a deadline of UINT64_MAX and so asks for no
	// event.
	uint64_t bus = bus_ != nullptr ? bus_->next_event() : UINT64_MAX;
	uint64_t sel = selecting_ ? sel_deadline_ : UINT64_MAX;
	return bus < sel ? bus : sel;
}

AicScsiPort::AicScsiPort(ScsiBus &bus, unsigned initiator_id) : bus_(bus)
{
	bus_.attach_initiator(initiator_id, this);
}

bool
AicScsiPort::select(int, int target, bool atn)
{
	// Arbitration can be lost to a target that reselects; start_selection() then looks for its
	// offer.
	if (!bus_.arbitrate())
		return false;
	return bus_.select((unsigned)target, atn);
}

int
AicScsiPort::reselect(int)
{
	// An offer is handed over once; clearing it lets scsi_reselect() accept another.
	int t = pending_;
	pending_ = -1;
	return t;
}

uint8_t
AicScsiPort::phase() const
{
	// Moves C/D from bit 1 to 0x80, I/O from bit 0 to 0x40 and MSG from bit 2 to 0x20, so STATUS,
	// 3 on the bus, becomes 0xc0.
	unsigned p = bus_.phase();
	return (uint8_t)(((p & 2) ? 0x80 : 0) | ((p & 1) ? 0x40 : 0) | ((p & 4) ? 0x20 : 0));
}

void
AicScsiPort::poll(uint64_t now_cycles)
{
	// Several polls can fall in the same cycle, and the bus is ticked only when time has moved on.
	if (now_cycles > bus_.now())
		bus_.tick(now_cycles);
}

bool
AicScsiPort::scsi_reselect(unsigned target)
{
	// One offer is held at a time. A refused target gets false and is not remembered here.
	if (pending_ >= 0 || chip_ == nullptr || !chip_->reselection_enabled() || target > 7)
		return false;
	pending_ = (int)target;
	return true;
}

} // namespace sim
