/*
 * Routes host accesses through read and write, which send offsets below 16 to the controller
 * registers and the rest to the ASIC ports. A write to register 0 reaches command, which sets the
 * run state, arms remote DMA and starts transmits; data_read and data_write move bytes through
 * peek and poke. A wire frame enters at receive, which stores it at CURR and records it in ring_
 * until a BNRY write releases it. Results show in ISR, and update_irq derives the line from it and
 * IMR. The ring pages must be set and the chip started before receive stores anything.
 */
#include "dev/ne2000.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace dp8390;

namespace {

constexpr uint32_t kDataPort = 0x10, kAxMii = 0x14, kDlMii = 0x1c, kDlDuplex = 0x1d,
		   kResetPort = 0x1f;

// The Ethernet CRC register as the chip shifts it: data bits least significant first
// into a register taken most significant first, not complemented.
uint32_t crc32_msb_first(const uint8_t *p, size_t n)
{
	uint32_t crc = 0xffffffff;
	for (size_t i = 0; i < n; i++)
		for (int b = 0; b < 8; b++) {
			const uint32_t bit = (p[i] >> b) & 1;
			// Bit 31 must be taken before the shift discards it; the polynomial is folded in when
			// it differs from the data bit.
			const uint32_t msb = crc >> 31;
			crc <<= 1;
			if (msb ^ bit)
				crc ^= 0x04c11db7;
		}
	return crc;
}

} // namespace

unsigned Ne2000::hash_index(const uint8_t *addr)
{
	// The result is 0-63: accept uses the upper three bits as the MAR byte and the lower three as
	// the bit, so 43 selects bit 3 of mar_[5].
	return crc32_msb_first(addr, 6) >> 26;
}

Ne2000::Ne2000(const Clock &clock, IrqLine *irq, Variant variant, const uint8_t (&mac)[6])
    : irq_(irq), variant_(variant), phy_(clock)
{
	size_t size = 16384;
	mem_start_ = 0x4000;
	switch (variant) {
	case Variant::NE1000:
		mem_start_ = 0x2000;
		size = 8192;
		break;
	case Variant::DL10019:
	case Variant::DL10022:
		mem_start_ = 0x6000;
		size = 24576;
		break;
	default:
		break;
	}
	ram_.assign(size, 0);
	std::memcpy(mac_.data(), mac, 6);
	// AX88190-class cards keep the address at NIC 0x400 and have no PROM at 0.
	if (variant != Variant::AX88190) {
		std::memcpy(prom_.data(), mac, 6);
		prom_[14] = prom_[15] = 0x57;
	}
	mdio_.attach(kPhyAddress, &phy_);
	// Auto medium after power-up.
	config2_ = 0;
}

uint8_t Ne2000::peek(uint32_t addr) const
{
	addr &= 0xffff;
	if (in_ram(addr))
		return ram_[addr - mem_start_];
	if (addr < 32) {
		// The PROM sits on the low byte lane; a word-wide card doubles each byte.
		if (variant_ == Variant::NE1000)
			return prom_[addr & 15];
		return prom_[(addr >> 1) & 15];
	}
	if (variant_ == Variant::AX88190 && addr >= 0x400 && addr < 0x406)
		return mac_[addr - 0x400];
	return 0xff;
}

void Ne2000::poke(uint32_t addr, uint8_t v)
{
	addr &= 0xffff;
	if (in_ram(addr))
		ram_[addr - mem_start_] = v;
}

void Ne2000::raise(uint8_t bits)
{
	isr_ |= bits;
	update_irq();
}

void Ne2000::update_irq()
{
	// ISR_RST is masked out, so a stopped chip shows it in ISR without it asserting the line.
	const bool level = (isr_ & imr_ & 0x7f) != 0;
	irq_level_ = level;
	if (irq_ != nullptr)
		irq_->set(level);
}

bool Ne2000::read(uint32_t offset, unsigned size, uint64_t &value)
{
	value = 0;
	if (offset < 16) {
		for (unsigned i = 0; i < size && offset + i < 16; i++)
			value |= (uint64_t)reg_read(offset + i) << (8 * i);
		return true;
	}
	switch (offset) {
	case kDataPort:
		value = data_read(size);
		return true;
	case kAxMii:
		if (variant_ == Variant::AX88190) {
			value = (uint8_t)((mii_latch_ & ~0x04) | (mdio_.mdi() ? 0x04 : 0));
			return true;
		}
		[[fallthrough]];
	case kAxMii + 1:
	case kAxMii + 2:
	case kAxMii + 3:
	case kAxMii + 4:
	case kAxMii + 5:
		// The DL10019/DL10022 ASIC holds the station address in registers 4-9.
		if (variant_ == Variant::DL10019 || variant_ == Variant::DL10022)
			value = mac_[offset - kAxMii];
		return true;
	case kDlMii:
		if (variant_ == Variant::DL10019 || variant_ == Variant::DL10022)
			value = (uint8_t)((mii_latch_ & ~0x10) | (mdio_.mdi() ? 0x10 : 0));
		return true;
	case kDlDuplex:
		if (variant_ == Variant::DL10022)
			value = dl_duplex_;
		return true;
	case kResetPort:
		// Reading the reset port resets the controller, as writing it does.
		cr_ = CR_STP | CR_RD_ABORT;
		// Only the command, status and mask registers reset here; the ring pages, NIC memory and
		// ring_ keep their contents.
		isr_ = ISR_RST;
		imr_ = 0;
		update_irq();
		return true;
	default:
		return true;
	}
}

bool Ne2000::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (offset < 16) {
		// Bytes go to consecutive registers, lowest first, and a write to register 0 switches the
		// page for the bytes after it in the same access.
		for (unsigned i = 0; i < size && offset + i < 16; i++)
			reg_write(offset + i, (uint8_t)(value >> (8 * i)));
		return true;
	}
	switch (offset) {
	case kDataPort:
		data_write(size, (uint16_t)value);
		return true;
	case kAxMii:
		if (variant_ == Variant::AX88190) {
			mii_latch_ = (uint8_t)value;
			mdio_.drive(value & 0x01, value & 0x08, (value & 0x02) == 0);
		}
		return true;
	case kDlMii:
		if (variant_ == Variant::DL10019 || variant_ == Variant::DL10022) {
			const uint8_t dir = variant_ == Variant::DL10022 ? 0x20 : 0x10;
			mii_latch_ = (uint8_t)(value & 0xf0);
			mdio_.drive(value & 0x80, value & 0x40, (value & dir) != 0);
		}
		return true;
	case kDlDuplex:
		if (variant_ == Variant::DL10022)
			dl_duplex_ = (uint8_t)value;
		return true;
	case kResetPort:
		cr_ = CR_STP | CR_RD_ABORT;
		isr_ = ISR_RST;
		imr_ = 0;
		update_irq();
		return true;
	default:
		return true;
	}
}

uint8_t Ne2000::reg_read(unsigned reg)
{
	const unsigned page = cr_ >> 6;
	if (reg == 0)
		return cr_;
	if (page == 0) {
		switch (reg) {
		case 3: return bnry_;
		case 4: return tsr_;
		case 5: return ncr_;
		case 7: return isr_;
		case 8: return (uint8_t)crda_;
		case 9: return (uint8_t)(crda_ >> 8);
		case 10: return variant_ == Variant::RTL8019 ? 0x50 : 0;
		case 11: return variant_ == Variant::RTL8019 ? 0x70 : 0;
		case 13:
		case 14:
		case 15: {
			// Tally counters clear when read.
			const uint8_t v = cntr_[reg - 13];
			cntr_[reg - 13] = 0;
			return v;
		}
		default: return 0;
		}
	}
	if (page == 1) {
		if (reg <= 6)
			return par_[reg - 1];
		if (reg == 7)
			return curr_;
		return mar_[reg - 8];
	}
	if (page == 2) {
		switch (reg) {
		case 1: return pstart_;
		case 2: return pstop_;
		case 4: return tpsr_;
		case 12: return rcr_;
		case 13: return tcr_;
		case 14: return dcr_;
		case 15: return imr_;
		default: return 0;
		}
	}
	if (variant_ != Variant::RTL8019)
		return 0;
	switch (reg) {
	case 1: return cr9346_;
	case 3: return (config2_ >> 6) >= 2 ? 0x04 : 0;	// BNC in use
	case 5: return config2_;
	case 6: return config3_;
	default: return 0;
	}
}

void Ne2000::reg_write(unsigned reg, uint8_t v)
{
	const unsigned page = cr_ >> 6;
	if (reg == 0) {
		command(v);
		return;
	}
	if (page == 0) {
		switch (reg) {
		case 1:
			pstart_ = v;
			// The recorded frames were laid out for the old bounds, so they cannot be matched to
			// the new ones.
			flush_ring();
			break;
		case 2:
			pstop_ = v;
			flush_ring();
			break;
		// While the chip runs, a BNRY write is the host giving pages back; while it is stopped, it
		// is ring setup, so the records are dropped.
		case 3: {
			const uint8_t old = bnry_;
			bnry_ = v;
			if (running())
				bnry_moved(old);
			else
				flush_ring();
			break;
		}
		case 4: tpsr_ = v; break;
		case 5: tbcr_ = (uint16_t)((tbcr_ & 0xff00) | v); break;
		case 6: tbcr_ = (uint16_t)((tbcr_ & 0x00ff) | (v << 8)); break;
		case 7:
			// Write one to clear; the reset bit follows the stop state instead.
			isr_ &= (uint8_t)~(v & 0x7f);
			update_irq();
			break;
		case 8: rsar_ = (uint16_t)((rsar_ & 0xff00) | v); break;
		case 9: rsar_ = (uint16_t)((rsar_ & 0x00ff) | (v << 8)); break;
		case 10: rbcr_ = (uint16_t)((rbcr_ & 0xff00) | v); break;
		case 11: rbcr_ = (uint16_t)((rbcr_ & 0x00ff) | (v << 8)); break;
		case 12: rcr_ = v; break;
		case 13: tcr_ = v; break;
		case 14: dcr_ = v; break;
		case 15:
			imr_ = v & 0x7f;
			update_irq();
			break;
		default: break;
		}
		return;
	}
	if (page == 1) {
		if (reg <= 6)
			par_[reg - 1] = v;
		else if (reg == 7) {
			curr_ = v;
			flush_ring();
		} else
			mar_[reg - 8] = v;
		return;
	}
	if (page == 3 && variant_ == Variant::RTL8019) {
		// CONFIG2 and CONFIG3 take writes only while 9346CR enables configuration writes.
		const bool unlocked = (cr9346_ & 0xc0) == 0xc0;
		switch (reg) {
		case 1: cr9346_ = v; break;
		case 5:
			if (unlocked)
				config2_ = v;
			break;
		case 6:
			if (unlocked)
				config3_ = v;
			break;
		default: break;
		}
	}
}

void Ne2000::command(uint8_t v)
{
	// With neither bit in v the old run state stays, so writing 0x40 to a running chip selects
	// page 1 and leaves it running. With both bits set, stop wins.
	uint8_t run = cr_ & (CR_STP | CR_STA);
	if (v & CR_STP)
		run = CR_STP;
	else if (v & CR_STA)
		run = CR_STA;
	// TXP is not kept, since the transmit finishes within this write. cr_ must be set before the
	// running() test below, so that 0x26 both starts the chip and sends.
	cr_ = (uint8_t)((v & (CR_PS_MASK | 0x38)) | run);
	if (run & CR_STP)
		isr_ |= ISR_RST;
	else
		isr_ &= (uint8_t)~ISR_RST;
	const uint8_t rd = v & 0x38;
	if (rd == CR_RD_READ || rd == CR_RD_WRITE) {
		// Each remote read or write command restarts at RSAR, but RBCR itself counts down and is
		// not reloaded, so the host must write it again before the next transfer.
		crda_ = rsar_;
		if (rbcr_ == 0)
			raise(ISR_RDC);
	}
	if ((v & CR_TXP) && running())
		transmit();
	update_irq();
}

uint16_t Ne2000::data_read(unsigned size)
{
	if ((cr_ & 0x38) != CR_RD_READ || rbcr_ == 0)
		return 0xffff;
	const bool word = size >= 2 && (dcr_ & DCR_WTS);
	uint16_t v = peek(crda_);
	crda_++;
	rbcr_--;
	// An odd count ends in a half word: with RBCR at 3, the first word read takes two bytes and
	// the second takes one, with the high byte zero.
	if (word && rbcr_ > 0) {
		v |= (uint16_t)(peek(crda_) << 8);
		crda_++;
		rbcr_--;
	}
	if (rbcr_ == 0)
		raise(ISR_RDC);
	return v;
}

void Ne2000::data_write(unsigned size, uint16_t v)
{
	if ((cr_ & 0x38) != CR_RD_WRITE || rbcr_ == 0)
		return;
	const bool word = size >= 2 && (dcr_ & DCR_WTS);
	poke(crda_, (uint8_t)v);
	crda_++;
	rbcr_--;
	if (word && rbcr_ > 0) {
		poke(crda_, (uint8_t)(v >> 8));
		crda_++;
		rbcr_--;
	}
	if (rbcr_ == 0)
		raise(ISR_RDC);
}

void Ne2000::transmit()
{
	std::vector<uint8_t> frame(tbcr_);
	const uint32_t base = (uint32_t)tpsr_ << 8;
	for (size_t i = 0; i < frame.size(); i++)
		frame[i] = peek(base + (uint32_t)i);
	ncr_ = tx_collisions_ & 0x0f;
	if (tx_abort_) {
		tsr_ = TSR_ABT;
		raise(ISR_TXE);
	} else {
		tsr_ = (uint8_t)(TSR_PTX | (tx_collisions_ ? TSR_COL : 0));
		// In the loopback modes the frame stays off the wire but still completes with PTX.
		if ((tcr_ & TCR_LB_MASK) == 0 && wire_ != nullptr)
			wire_->transmit(frame.data(), frame.size());
		raise(ISR_PTX);
	}
	tx_collisions_ = 0;
	tx_abort_ = false;
}

bool Ne2000::accept(const uint8_t *f) const
{
	if (rcr_ & RCR_PRO)
		return true;
	if (f[0] & 1) {
		static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		// Broadcast is decided by AB alone; AM and the hash table are not consulted.
		if (std::memcmp(f, bcast, 6) == 0)
			return (rcr_ & RCR_AB) != 0;
		if ((rcr_ & RCR_AM) == 0)
			return false;
		const unsigned n = hash_index(f);
		return (mar_[n >> 3] >> (n & 7)) & 1;
	}
	// Compares with PAR as the host loaded it, not with the card's own mac_.
	return std::memcmp(f, par_.data(), 6) == 0;
}

bool Ne2000::receive(const uint8_t *frame, size_t len)
{
	// The 14-byte minimum guarantees that accept can read a whole address. Refusals here touch no
	// counter.
	if (!running() || (rcr_ & RCR_MON) || len < 14 || len > kMaxFrame)
		return false;
	if (!accept(frame)) {
		filtered_++;
		return false;
	}
	const size_t stored = std::max(len, kMinFrame);
	const unsigned n = ring_pages();
	// These bounds keep the page arithmetic below valid: n is nonzero for the modulo, and CURR and
	// BNRY lie inside the ring.
	if (n == 0 || curr_ < pstart_ || curr_ >= pstop_ || bnry_ < pstart_ || bnry_ >= pstop_)
		return false;
	// The chip moves past the header before it counts pages, so a frame holds room for
	// its count plus four bytes: a count whose low byte is 253 or more (or 0) takes one
	// page more than the count alone would.
	const unsigned pages = (unsigned)((stored + 4 + 4 + 255) / 256);
	// The chip never writes into the page BNRY names: free pages run from CURR up to it.
	const unsigned free_pages = (unsigned)((bnry_ - curr_ + (int)n) % (int)n);
	// With PSTART 0x46, PSTOP 0x60, CURR 0x5e and BNRY 0x50, (-14 + 26) % 26 leaves 12 free pages;
	// a 1514-byte frame needs 6. CURR equal to BNRY counts as full.
	if (pages > free_pages) {
		missed_++;
		if (cntr_[2] < 0xff)
			cntr_[2]++;
		if ((isr_ & ISR_OVW) == 0)
			overwrites_++;
		raise(ISR_OVW);
		return false;
	}
	const uint8_t first = curr_;
	// In a ring from 0x46 to 0x60, two pages from 0x5f give (25 + 2) % 26 = 1, so next is 0x47.
	const uint8_t next = (uint8_t)(pstart_ + (first - pstart_ + pages) % n);
	const uint16_t count = (uint16_t)(stored + 4);
	const bool group = frame[0] & 1;
	const uint8_t hdr[4] = {(uint8_t)(RSR_PRX | (group ? RSR_PHY : 0)), next, (uint8_t)count,
	    (uint8_t)(count >> 8)};
	const uint32_t ring_lo = (uint32_t)pstart_ << 8, ring_hi = (uint32_t)pstop_ << 8;
	uint32_t a = (uint32_t)first << 8;
	auto put = [&](uint8_t b) {
		poke(a, b);
		if (++a >= ring_hi)
			a = ring_lo;
	};
	for (uint8_t b : hdr)
		put(b);
	for (size_t i = 0; i < stored; i++)
		put(i < len ? frame[i] : 0);
	// The record and CURR are settled before raise, because the interrupt line may change inside
	// that call.
	ring_.push_back({first, pages});
	curr_ = next;
	raise(ISR_PRX);
	return true;
}

void Ne2000::bnry_moved(uint8_t)
{
	const unsigned n = ring_pages();
	if (n == 0 || bnry_ < pstart_ || bnry_ >= pstop_) {
		flush_ring();
		return;
	}
	// Pages still unread: from BNRY + 1 up to CURR. Frames the host gave back are released.
	const unsigned unread = (unsigned)((curr_ - bnry_ - 1 + 2 * (int)n) % (int)n);
	unsigned held = 0;
	for (const RingFrame &f : ring_)
		held += f.pages;
	// Frames leave oldest first until the rest fit in the unread span. With one-page frames at
	// 0x46 and 0x47 and CURR at 0x48, moving BNRY to 0x46 leaves one unread page, so only the
	// first is released.
	while (!ring_.empty() && held > unread) {
		held -= ring_.front().pages;
		ring_.pop_front();
		released_++;
	}
}

void Ne2000::flush_ring()
{
	// Counted apart from released_; the frame bytes stay in NIC memory.
	flushed_ += ring_.size();
	ring_.clear();
}

} // namespace sim
