#include "dev/tulip.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace tulip;

namespace {

// Reset values of the registers that hold more than status (reserved bits read as ones).
constexpr uint32_t kCsr0Reset = 0xfe000000, kCsr6Reset = 0x32000040, kCsr13Reset = 0xffff0000,
		   kCsr14Reset = 0xffffffff, kCsr15Reset = 0x8ff00000;
constexpr uint32_t kCsr5Reserved = 0xf0000000;
constexpr uint32_t kStatusBits = 0x1ffff & ~(AIS | NIS);
// The longest chain of descriptors one pass handles before it gives way to time.
constexpr unsigned kDescriptorsPerPass = 1024;
constexpr size_t kMaxFrame = 65536;
constexpr size_t kMinFrame = 60; // without FCS

uint32_t crc32_reflected(const uint8_t *p, size_t n)
{
	uint32_t crc = 0xffffffff;
	for (size_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
	}
	return crc;
}

uint32_t bswap(uint32_t v)
{
	return __builtin_bswap32(v);
}

} // namespace

unsigned Tulip::hash_index(const uint8_t *addr)
{
	return crc32_reflected(addr, 6) & 0x1ff;
}

uint32_t Tulip::fcs(const uint8_t *data, size_t len)
{
	return ~crc32_reflected(data, len);
}

Tulip::Tulip(const Clock &clock, PciBus &bus, IrqLine *irq)
    : PciHeader(kVendor, kProduct, kClassEthernet, kRevision, false, 1), clock_(clock), bus_(bus),
      irq_(irq), phy_(clock)
{
	add_io_bar(0, kCsrSpace);
	add_mem_bar(1, kCsrSpace);
	regs().init(0x3e, 1, 0x14);	// minimum grant
	regs().init(0x3f, 1, 0x28);	// maximum latency
	regs().writable(0x40, 4, 0xc000ff00); // sleep, snooze, driver-specific byte
	mdio_.attach(kPhyAddress, &phy_);
	reset();
}

void Tulip::reset()
{
	csr_.fill(0);
	csr_[0] = kCsr0Reset;
	csr_[6] = kCsr6Reset;
	csr_[13] = kCsr13Reset;
	csr_[14] = kCsr14Reset;
	csr_[15] = kCsr15Reset;
	status_ = 0;
	rx_state_ = RX_STOPPED;
	tx_state_ = TX_STOPPED;
	bus_error_kind_ = 0;
	bus_dead_ = false;
	rx_cur_ = tx_cur_ = 0;
	missed_ = 0;
	tx_frame_.clear();
	tx_in_frame_ = tx_more_ = false;
	rx_fifo_.clear();
	rx_fifo_bytes_ = 0;
	filter_ = Filter::None;
	hash_.reset();
	nway_ = NWAY_DISABLED;
	nway_done_ = UINT64_MAX;
	nway_partner_ = 0;
	write_csr9(0);
	update_irq();
}

uint32_t Tulip::status() const
{
	uint32_t v = kCsr5Reserved | status_;
	if (status_ & kNormal)
		v |= NIS;
	if (status_ & kAbnormal)
		v |= AIS;
	return v | rx_state_ << RS_SHIFT | tx_state_ << TS_SHIFT | bus_error_kind_ << EB_SHIFT;
}

// The line is asserted while an enabled status bit is set and its summary is enabled.
void Tulip::update_irq()
{
	uint32_t en = csr_[7];
	bool level = ((status_ & en & kNormal) && (en & NIS)) || ((status_ & en & kAbnormal) && (en & AIS));
	irq_level_ = level;
	if (irq_)
		irq_->set(level);
}

void Tulip::set_cable(bool connected)
{
	if (connected == cable_)
		return;
	++device_event_epoch;	// host input: the buses' kept next events are stale
	cable_ = connected;
	phy_.set_connected(connected);
	if (nway_ == NWAY_ABILITY || nway_ == NWAY_COMPLETE)
		nway_start();
	if (!connected && (csr_[13] & SIA_SRL)) {
		status_ |= LNF;
		update_irq();
	}
}

bool Tulip::link_up() const
{
	return cable_ && (phy_.link_up() || nway_ == NWAY_COMPLETE ||
			  ((csr_[13] & SIA_SRL) && !(csr_[14] & SIA_ANE)));
}

uint32_t Tulip::csr_read(unsigned n)
{
	switch (n) {
	case 1:
	case 2:
		return 0xffffffff;
	case 3:
	case 4:
	case 0:
	case 6:
	case 7:
	case 10:
	case 11:
	case 13:
	case 14:
	case 15:
		return csr_[n];
	case 5:
		return status();
	case 8: {
		uint32_t v = missed_ > 0xffff ? 0x1ffff : missed_;
		missed_ = 0;
		return v;
	}
	case 9: {
		uint32_t v = csr_[9] & ~(SROM_DO | MII_MDI);
		if ((v & SROM_SEL) && (v & SROM_RD) && srom_.data_out())
			v |= SROM_DO;
		if (mdio_.mdi())
			v |= MII_MDI;
		return v;
	}
	case 12:
		return read_csr12();
	default:
		return 0;
	}
}

void Tulip::csr_write(unsigned n, uint32_t v)
{
	switch (n) {
	case 0:
		if (v & BM_SWR) {
			// The reset completes at once and leaves the configuration space alone.
			reset();
			return;
		}
		csr_[0] = kCsr0Reset | (v & 0x01fffffe);
		return;
	case 1:
		if (tx_state_ != TX_STOPPED)
			run_tx();
		return;
	case 2:
		if (rx_state_ != RX_STOPPED) {
			rx_check_descriptor();
			run_rx();
		}
		return;
	case 3:
		csr_[3] = v & ~3u;
		rx_cur_ = csr_[3];
		return;
	case 4:
		csr_[4] = v & ~3u;
		tx_cur_ = csr_[4];
		return;
	case 5:
		status_ &= ~(v & kStatusBits);
		update_irq();
		return;
	case 6: {
		uint32_t old = csr_[6];
		csr_[6] = v;
		start_stop(old, v);
		return;
	}
	case 7:
		csr_[7] = v & 0x1ffff;
		update_irq();
		return;
	case 9:
		write_csr9(v);
		return;
	case 12:
		write_csr12(v);
		return;
	case 13:
		csr_[13] = v;
		if (!(v & SIA_SRL)) {
			nway_ = NWAY_DISABLED;
			nway_done_ = UINT64_MAX;
		}
		return;
	case 10:
	case 11:
	case 14:
	case 15:
		csr_[n] = v;
		return;
	default:
		return;
	}
}

void Tulip::start_stop(uint32_t old, uint32_t mode)
{
	if ((old & OM_ST) && !(mode & OM_ST)) {
		tx_state_ = TX_STOPPED;
		tx_more_ = false;
		status_ |= TPS;
	}
	if ((old & OM_SR) && !(mode & OM_SR)) {
		rx_state_ = RX_STOPPED;
		status_ |= RPS;
	}
	if (!(old & OM_SR) && (mode & OM_SR) && !bus_dead_) {
		rx_state_ = RX_FETCH;
		rx_check_descriptor();
		run_rx();
	}
	if (!(old & OM_ST) && (mode & OM_ST) && !bus_dead_) {
		tx_state_ = TX_FETCH;
		run_tx();
	}
	update_irq();
}

bool Tulip::bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value)
{
	uint32_t v = off & 4 ? 0 : csr_read(off >> 3);
	unsigned shift = 8 * (off & 3);
	value = size >= 4 ? v : (v >> shift) & ((1u << (8 * size)) - 1);
	return true;
}

// Only whole-register writes act; narrower ones are taken and ignored.
bool Tulip::bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value)
{
	if (size >= 4 && !(off & 7))
		csr_write(off >> 3, (uint32_t)value);
	return true;
}

// --- bus master --------------------------------------------------------------

void Tulip::bus_error()
{
	bus_dead_ = true;
	bus_error_kind_ = EB_MASTER_ABORT;
	status_ |= FBE;
	rx_state_ = RX_STOPPED;
	tx_state_ = TX_STOPPED;
	tx_more_ = false;
	regs().set_bits(0x06, 2, 0x2000); // received master abort
	update_irq();
}

bool Tulip::dma_word(uint32_t addr, uint32_t &value)
{
	uint64_t v;
	if (!bus_.mem_read(addr, 4, v, this)) {
		bus_error();
		return false;
	}
	value = csr_[0] & BM_DBO ? bswap((uint32_t)v) : (uint32_t)v;
	return true;
}

bool Tulip::dma_put_word(uint32_t addr, uint32_t value)
{
	if (csr_[0] & BM_DBO)
		value = bswap(value);
	if (!bus_.mem_write(addr, 4, value, this)) {
		bus_error();
		return false;
	}
	return true;
}

// Buffers in big-endian mode hold each longword's bytes in the other order.
bool Tulip::dma_read(uint32_t addr, uint8_t *buf, size_t len)
{
	bool swap = csr_[0] & BM_BLE;
	size_t i = 0;
	while (i < len) {
		uint32_t a = addr + (uint32_t)i;
		uint64_t v;
		if (!swap && !(a & 7) && len - i >= 8) {
			if (!bus_.mem_read(a, 8, v, this))
				break;
			std::memcpy(buf + i, &v, 8);
			i += 8;
			continue;
		}
		if (!bus_.mem_read(swap ? a ^ 3 : a, 1, v, this))
			break;
		buf[i++] = (uint8_t)v;
	}
	if (i < len) {
		bus_error();
		return false;
	}
	return true;
}

bool Tulip::dma_write(uint32_t addr, const uint8_t *buf, size_t len)
{
	bool swap = csr_[0] & BM_BLE;
	size_t i = 0;
	while (i < len) {
		uint32_t a = addr + (uint32_t)i;
		if (!swap && !(a & 7) && len - i >= 8) {
			uint64_t v;
			std::memcpy(&v, buf + i, 8);
			if (!bus_.mem_write(a, 8, v, this))
				break;
			i += 8;
			continue;
		}
		if (!bus_.mem_write(swap ? a ^ 3 : a, 1, buf[i], this))
			break;
		i++;
	}
	if (i < len) {
		bus_error();
		return false;
	}
	return true;
}

// Ring mode: the next descriptor follows after the skip length (CSR0 bits 2-6, in
// longwords), or the list starts over at the end of the ring. Chained: word 3.
uint32_t Tulip::next_descriptor(uint32_t cur, uint32_t base, uint32_t control, uint32_t des3,
    uint32_t ter, uint32_t tch) const
{
	if (control & ter)
		return base;
	if (control & tch)
		return des3 & ~3u;
	return cur + 16 + 4 * ((csr_[0] >> 2) & 0x1f);
}

// --- transmit ----------------------------------------------------------------

void Tulip::run_tx()
{
	tx_more_ = false;
	for (unsigned n = 0; n < kDescriptorsPerPass; n++) {
		if (!(csr_[6] & OM_ST) || bus_dead_)
			return;
		if (!bus_master()) {
			tx_state_ = TX_FETCH; // waits for the bus
			return;
		}
		tx_state_ = TX_FETCH;
		uint32_t d = tx_cur_, des0, des1, des2, des3;
		if (!dma_word(d, des0))
			return;
		if (!(des0 & DES0_OWN)) {
			tx_state_ = TX_SUSPENDED;
			status_ |= TU;
			update_irq();
			return;
		}
		if (!dma_word(d + 4, des1) || !dma_word(d + 8, des2) || !dma_word(d + 12, des3))
			return;
		uint32_t size1 = des1 & 0x7ff, size2 = (des1 >> 11) & 0x7ff;
		bool chained = des1 & TDES1_TCH;
		uint32_t next = next_descriptor(d, csr_[4], des1, des3, TDES1_TER, TDES1_TCH);
		uint32_t done = 0; // status written back with OWN clear

		if (des1 & TDES1_SET) {
			// A setup frame loads the filter; one of another length is ignored.
			if (size1 == kSetupFrameSize) {
				uint8_t setup[kSetupFrameSize];
				if (!dma_read(des2, setup, sizeof setup))
					return;
				load_setup_frame(setup, des1);
			}
		} else {
			if (des1 & TDES1_FS) {
				tx_frame_.clear();
				tx_in_frame_ = true;
			}
			if (tx_in_frame_) {
				auto take = [&](uint32_t addr, uint32_t size) {
					size_t at = tx_frame_.size();
					size = (uint32_t)std::min<size_t>(size, kMaxFrame - at);
					tx_frame_.resize(at + size);
					return dma_read(addr, tx_frame_.data() + at, size);
				};
				if (!take(des2, size1) || (!chained && !take(des3, size2)))
					return;
				if (des1 & TDES1_LS) {
					send_frame(des1 & TDES1_AC, des1 & TDES1_DPD, done);
					tx_in_frame_ = false;
				}
			}
			// A descriptor outside a frame (no first segment seen) is handed back as is.
		}
		if (!dma_put_word(d, done))
			return;
		tx_cur_ = next;
		// Only the descriptor that ends a frame (or a setup frame) reports completion.
		if ((des1 & TDES1_IC) && (des1 & (TDES1_LS | TDES1_SET))) {
			status_ |= TI;
			update_irq();
		}
	}
	tx_more_ = true;
}

void Tulip::send_frame(bool add_crc_disabled, bool no_pad, uint32_t &status)
{
	std::vector<uint8_t> &f = tx_frame_;
	// With CRC generation disabled the buffer ends with the driver's own FCS.
	if (add_crc_disabled)
		f.resize(f.size() >= 4 ? f.size() - 4 : 0);
	else if (!no_pad && f.size() < kMinFrame)
		f.resize(kMinFrame, 0);
	if (!link_up() || !wire_) {
		status = TDES0_ES | TDES0_LO | TDES0_NC;
		return;
	}
	wire_->transmit(f.data(), f.size());
	status = 0;
}

void Tulip::load_setup_frame(const uint8_t *s, uint32_t control)
{
	// The address bytes are the low halves of the frame's longwords.
	auto half = [&](unsigned word, unsigned byte) { return s[4 * word + byte]; };
	auto entry = [&](unsigned first_word, std::array<uint8_t, 6> &a) {
		for (unsigned i = 0; i < 3; i++) {
			a[2 * i] = half(first_word + i, 0);
			a[2 * i + 1] = half(first_word + i, 1);
		}
	};
	bool ft1 = control & TDES1_FT1, ft0 = control & TDES1_FT0;
	if (ft0) {
		hash_.reset();
		for (unsigned bit = 0; bit < 512; bit++)
			if (half(bit / 16, (bit % 16) / 8) >> (bit % 8) & 1)
				hash_.set(bit);
		if (ft1) {
			filter_ = Filter::HashOnly;
		} else {
			filter_ = Filter::Hash;
			entry(39, perfect_[0]);
		}
	} else {
		for (unsigned i = 0; i < 16; i++)
			entry(3 * i, perfect_[i]);
		filter_ = ft1 ? Filter::Inverse : Filter::Perfect;
	}
}

// --- receive -----------------------------------------------------------------

bool Tulip::accept(const uint8_t *f, size_t len) const
{
	if (len < 6)
		return false;
	bool group = f[0] & 1;
	if ((csr_[6] & OM_PR) || (group && (csr_[6] & OM_PM)))
		return true;
	auto perfect_hit = [&](unsigned entries) {
		for (unsigned i = 0; i < entries; i++)
			if (std::memcmp(perfect_[i].data(), f, 6) == 0)
				return true;
		return false;
	};
	switch (filter_) {
	case Filter::None: return false;
	case Filter::Perfect: return perfect_hit(16);
	case Filter::Inverse: return !perfect_hit(16);
	case Filter::Hash: return group ? hash_.test(hash_index(f)) : perfect_hit(1);
	case Filter::HashOnly: return hash_.test(hash_index(f));
	}
	return false;
}

void Tulip::receive(const uint8_t *frame, size_t len)
{
	++device_event_epoch;	// host input: the buses' kept next events are stale
	if (!link_up() || !(csr_[6] & OM_SR) || rx_state_ == RX_STOPPED)
		return;
	if (!accept(frame, len)) {
		filtered_++;
		return;
	}
	// What the chip takes from the wire: the frame, padded as the sender would, and
	// its FCS.
	std::vector<uint8_t> f(frame, frame + len);
	if (f.size() < kMinFrame)
		f.resize(kMinFrame, 0);
	uint32_t crc = fcs(f.data(), f.size());
	for (int i = 0; i < 4; i++)
		f.push_back((uint8_t)(crc >> (8 * i)));
	if (rx_fifo_bytes_ + f.size() > kRxFifoBytes) {
		missed_++;
		return;
	}
	rx_fifo_bytes_ += f.size();
	rx_fifo_.push_back(std::move(f));
	if (rx_state_ == RX_SUSPENDED)
		rx_check_descriptor();
	run_rx();
}

// A (re)started or polled receiver looks at its current descriptor: one it does not own
// suspends it with receive-buffer-unavailable.
void Tulip::rx_check_descriptor()
{
	if (bus_dead_ || !bus_master() || rx_state_ == RX_STOPPED)
		return;
	uint32_t des0;
	if (!dma_word(rx_cur_, des0))
		return;
	if (des0 & DES0_OWN) {
		rx_state_ = RX_WAIT;
	} else {
		rx_state_ = RX_SUSPENDED;
		status_ |= RU;
		update_irq();
	}
}

void Tulip::run_rx()
{
	while (!rx_fifo_.empty() && rx_state_ == RX_WAIT && !bus_dead_ && bus_master()) {
		const std::vector<uint8_t> &f = rx_fifo_.front();
		size_t done = 0;
		uint32_t prev = 0, prev_status = 0;
		bool have_prev = false, complete = false, truncated = false;
		uint32_t d = rx_cur_;
		for (unsigned n = 0; n < kDescriptorsPerPass; n++) {
			uint32_t des0, des1, des2, des3;
			if (!dma_word(d, des0))
				return;
			if (!(des0 & DES0_OWN)) {
				truncated = true;
				break;
			}
			if (!dma_word(d + 4, des1) || !dma_word(d + 8, des2) || !dma_word(d + 12, des3))
				return;
			// The descriptor before this one is closed now that the frame goes on.
			if (have_prev && !dma_put_word(prev, prev_status))
				return;
			bool chained = des1 & RDES1_TCH;
			uint32_t size1 = des1 & 0x7fc, size2 = chained ? 0 : (des1 >> 11) & 0x7fc;
			uint32_t n1 = (uint32_t)std::min<size_t>(size1, f.size() - done);
			if (!dma_write(des2, f.data() + done, n1))
				return;
			done += n1;
			uint32_t n2 = (uint32_t)std::min<size_t>(size2, f.size() - done);
			if (!dma_write(des3, f.data() + done, n2))
				return;
			done += n2;
			prev = d;
			prev_status = have_prev ? 0 : RDES0_FS;
			have_prev = true;
			d = next_descriptor(d, csr_[3], des1, des3, RDES1_TER, RDES1_TCH);
			if (done == f.size()) {
				complete = true;
				break;
			}
		}
		if (!have_prev) {
			// Nothing owned at all: the frame waits in the FIFO.
			rx_state_ = RX_SUSPENDED;
			status_ |= RU;
			update_irq();
			return;
		}
		uint32_t last = prev_status | RDES0_LS | (uint32_t)done << RDES0_FL_SHIFT;
		if (f[0] & 1)
			last |= RDES0_MF;
		if (f.size() >= 14 && (f[12] << 8 | f[13]) >= 0x600)
			last |= RDES0_FT;
		if (f.size() > 1518)
			last |= RDES0_TL;
		if (!complete)
			last |= RDES0_DE | RDES0_ES;
		if (!dma_put_word(prev, last))
			return;
		rx_cur_ = d;
		rx_fifo_bytes_ -= f.size();
		rx_fifo_.pop_front();
		status_ |= RI;
		if (truncated) {
			rx_state_ = RX_SUSPENDED;
			status_ |= RU;
		}
		update_irq();
	}
}

// --- serial ROM, MII, SIA ----------------------------------------------------

void Tulip::write_csr9(uint32_t v)
{
	csr_[9] = v & ~(SROM_DO | MII_MDI);
	bool sel = v & SROM_SEL;
	srom_.drive(sel && (v & SROM_CS), sel && (v & SROM_SK), sel && (v & SROM_DI));
	mdio_.drive(v & MII_MDC, v & MII_MDO, !(v & MII_READ));
}

uint32_t Tulip::read_csr12() const
{
	uint32_t v = SIA_LS100 | SIA_LS10;
	bool running = csr_[13] & SIA_SRL;
	if (running && cable_) {
		if (!(csr_[14] & SIA_ANE)) {
			v = 0;
		} else if (nway_ == NWAY_COMPLETE) {
			// The partner's code word, and link on the speed the two resolve to.
			uint16_t mine = 0;
			if (csr_[14] & SIA_10HD)
				mine |= mii::ANAR_10;
			if (csr_[6] & OM_FD)
				mine |= mii::ANAR_10_FD;
			if (csr_[14] & SIA_100TX)
				mine |= mii::ANAR_TX;
			if (csr_[14] & SIA_100TXFD)
				mine |= mii::ANAR_TX_FD;
			uint16_t common = mine & nway_partner_;
			if (common & (mii::ANAR_TX | mii::ANAR_TX_FD))
				v &= ~SIA_LS100;
			else if (common & (mii::ANAR_10 | mii::ANAR_10_FD))
				v &= ~SIA_LS10;
		}
	}
	// The 100 Mb/s symbol port (port select with the PCS) has a link of its own, SIA
	// held in reset or not.
	if (cable_ && (csr_[6] & OM_PS) && (csr_[6] & OM_PCS))
		v &= ~SIA_LS100;
	v |= nway_ << SIA_ANS_SHIFT;
	if (nway_ == NWAY_COMPLETE && nway_partner_) {
		v |= SIA_LPN;
		v |= (uint32_t)(nway_partner_ | mii::ANLPAR_ACK) << 16;
	}
	return v;
}

// Writing the arbitration state 1 (transmit disable) restarts the negotiation; other
// values put the state machine in that state.
void Tulip::write_csr12(uint32_t v)
{
	unsigned ans = (v >> SIA_ANS_SHIFT) & 7;
	if (ans == NWAY_TX_DISABLE && (csr_[13] & SIA_SRL) && (csr_[14] & SIA_ANE)) {
		nway_start();
		return;
	}
	nway_ = ans;
	nway_done_ = UINT64_MAX;
}

void Tulip::nway_start()
{
	nway_ = NWAY_ABILITY;
	nway_partner_ = 0;
	nway_done_ = cable_ ? clock_.cycles() + clock_.cycles_for_ns(phy_.autoneg_delay_ns()) : UINT64_MAX;
}

void Tulip::nway_finish()
{
	nway_done_ = UINT64_MAX;
	nway_ = NWAY_COMPLETE;
	nway_partner_ = phy_.partner();
	status_ |= ANC;
	update_irq();
}

uint64_t Tulip::next_event() const
{
	uint64_t t = nway_done_;
	if (tx_more_)
		t = std::min<uint64_t>(t, clock_.cycles() + 1);
	return t;
}

void Tulip::tick(uint64_t now)
{
	if (now >= nway_done_)
		nway_finish();
	if (tx_more_)
		run_tx();
	if (rx_state_ == RX_WAIT && !rx_fifo_.empty())
		run_rx();
}

} // namespace sim
