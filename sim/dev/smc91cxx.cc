/*
 * Emulates the host side of an Ethernet chip: banked registers, a data port into packet memory,
 * and the send and receive paths. Host accesses enter through read and write, which serve the bank
 * select and the data port themselves and pass the rest to reg_read and reg_write. An MMU command
 * allocates a packet, the host fills it through the pointer and data port, and a queue command
 * sends it; receive allocates a packet itself and puts its number in a FIFO for the host. These
 * paths share used_, the two FIFOs and latched_, and update_irq derives the interrupt level from
 * them and the mask.
 */
#include "dev/smc91cxx.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace smc;

namespace {
constexpr uint16_t RCR_SOFTRST = 0x8000, RCR_RXEN = 0x0200, RCR_STRIP = 0x0100,
		   RCR_ALMUL = 0x0004, RCR_PRMS = 0x0002;
constexpr uint16_t TCR_TXENA = 0x0001;
constexpr uint16_t CTRL_AUTO_RELEASE = 0x0800;
constexpr uint16_t PTR_RCV = 0x8000, PTR_AUTOINC = 0x4000;
constexpr size_t kMaxFrame = 1514, kMinFrame = 60;

// Bitwise CRC-32, least significant bit first, seeded with all ones and inverted at the end.
// receive stores the result low byte first.
uint32_t crc32_reflected(const uint8_t *p, size_t n)
{
	uint32_t crc = 0xffffffff;
	for (size_t i = 0; i < n; i++) {
		crc ^= p[i];
		for (int b = 0; b < 8; b++)
			crc = (crc >> 1) ^ (crc & 1 ? 0xedb88320u : 0);
	}
	return ~crc;
}
} // namespace

Smc91cxx::Smc91cxx(const Clock &clock, IrqLine *irq, uint8_t chip, unsigned packets,
    const uint8_t (&mac)[6], bool aui, bool phy_powered)
    : irq_(irq), chip_(chip), mem_(packets, std::vector<uint8_t>(kPacketBytes)),
      used_(packets, false), phy_(clock)
{
	std::memcpy(iar_.data(), mac, 6);
	if (chip >= 7)
		config_ = (uint16_t)((chip == 9 && !phy_powered) ? 0 : 0x8000);
	if (aui)
		config_ |= 0x0100;
	mcr_ = (uint16_t)(chip == 9 ? 0 : 1 << 9);	// multiplier 1
	mdio_.attach(kPhyAddress, &phy_);
}

unsigned Smc91cxx::free_packets() const
{
	return (unsigned)std::count(used_.begin(), used_.end(), false);
}

// The receive and transmit bits are computed from the FIFOs, so acknowledging cannot clear them;
// they drop only when the FIFO empties.
uint8_t Smc91cxx::status() const
{
	uint8_t s = latched_;
	if (!rx_fifo_.empty())
		s |= IM_RCV;
	if (!tx_done_.empty())
		s |= IM_TX;
	return s;
}

void Smc91cxx::raise(uint8_t bits)
{
	latched_ |= bits;
	update_irq();
}

// The level is recomputed rather than tracked, so code that changes latched_, mask_ or a FIFO must
// call this afterwards or the line goes stale.
void Smc91cxx::update_irq()
{
	irq_level_ = (status() & mask_) != 0;
	if (irq_ != nullptr)
		irq_->set(irq_level_);
}

bool Smc91cxx::read(uint32_t offset, unsigned size, uint64_t &value)
{
	value = 0;
	if (offset >= kIoSize)
		return true;
	if (offset >= 0x0e) {
		// The bank select register: the bank in the low byte, 0x33 in the high one.
		const uint16_t bsr = (uint16_t)(0x3300 | bank_);
		value = offset == 0x0e ? (size == 1 ? (bsr & 0xff) : bsr) : 0x33;
		return true;
	}
	// The data port must be caught before the 32-bit split below, because reg_read knows nothing
	// of the pointer or its auto-increment.
	if (offset == 0x08 && bank_ == 2) {
		value = data_read(size);
		return true;
	}
	if (size == 4) {
		value = reg_read(bank_, offset, 2) | (uint64_t)reg_read(bank_, offset + 2, 2) << 16;
		return true;
	}
	value = reg_read(bank_, offset, size);
	return true;
}

bool Smc91cxx::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (offset >= kIoSize)
		return true;
	if (offset == 0x0e) {
		bank_ = (unsigned)(value & 3);
		return true;
	}
	if (offset == 0x0f)
		return true;
	if (offset == 0x08 && bank_ == 2) {
		data_write(size, (uint32_t)value);
		return true;
	}
	if (size == 4) {
		// The low half goes first: a 32-bit write at offset 0 of bank 2 runs the MMU command with
		// the old packet number, then stores the new one.
		reg_write(bank_, offset, 2, (uint16_t)value);
		reg_write(bank_, offset + 2, 2, (uint16_t)(value >> 16));
		return true;
	}
	reg_write(bank_, offset, size, (uint16_t)value);
	return true;
}

uint16_t Smc91cxx::reg_read(unsigned bank, uint32_t off, unsigned size)
{
	// 16-bit registers at even offsets; a byte read takes its half.
	uint16_t w = 0;
	const uint32_t even = off & ~1u;
	switch (bank) {
	case 0:
		switch (even) {
		case 0x00: w = tcr_; break;
		case 0x04: w = rcr_; break;
		case 0x06: w = ecr_; break;
		case 0x08:
			// Total in the low byte, free count in the high byte. With 4 packets and 3 free, chip
			// 9 reads 0x0304; other chips count in 256-byte units, 8 to a packet, and read 0x1820.
			w = (uint16_t)((chip_ == 9 ? mem_.size() : mem_.size() * 8) |
			    (chip_ == 9 ? free_packets() : free_packets() * 8) << 8);
			break;
		case 0x0a: w = chip_ == 9 ? rpcr_ : mcr_; break;
		default: break;
		}
		break;
	case 1:
		switch (even) {
		case 0x00: w = config_; break;
		case 0x04:
		case 0x06:
		case 0x08: w = (uint16_t)(iar_[even - 4] | iar_[even - 3] << 8); break;
		case 0x0c: w = ctrl_; break;
		default: break;
		}
		break;
	case 2:
		switch (even) {
		case 0x00: w = mmu_stuck_ ? 0x0001 : 0; break;
		case 0x02: w = (uint16_t)(pnr_ | alloc_result_ << 8); break;
		case 0x04:
			// 0x80 in either half means that FIFO is empty; otherwise the half holds the packet
			// number at its head, which reading does not remove.
			w = (uint16_t)((tx_done_.empty() ? 0x80 : tx_done_.front()) |
			    (rx_fifo_.empty() ? 0x80 : rx_fifo_.front()) << 8);
			break;
		case 0x06: w = ptr_; break;
		case 0x0c: w = (uint16_t)(status() | mask_ << 8); break;
		default: break;
		}
		break;
	default:
		switch (even) {
		case 0x08: w = (uint16_t)(0x3330 | (mgmt_ & 0x0d) | (mdio_.mdi() ? 0x02 : 0)); break;
		case 0x0a: w = (uint16_t)(0x3300 | chip_ << 4 | 1); break;
		default: break;
		}
		break;
	}
	if (size == 1)
		return (off & 1) ? (uint16_t)(w >> 8) : (uint16_t)(w & 0xff);
	return w;
}

void Smc91cxx::reg_write(unsigned bank, uint32_t off, unsigned size, uint16_t v)
{
	if (size == 1 && (off & 1)) {
		// Byte writes to the odd half: only the mask and the allocation result matter.
		if (bank == 2 && off == 0x0d) {
			// The mask is the high half of the register at 0x0c, so a byte write here changes it
			// without acknowledging any latched bit.
			mask_ = (uint8_t)v;
			update_irq();
		}
		return;
	}
	switch (bank) {
	case 0:
		switch (off) {
		case 0x00: tcr_ = v; break;
		case 0x04:
			// The written value is not stored, so the reset bit never reads back. Packet
			// allocations and both FIFOs survive; only MMU command 0x40 clears those.
			if (v & RCR_SOFTRST) {
				rcr_ = tcr_ = 0;
				mask_ = 0;
				latched_ = 0;
				update_irq();
			} else
				rcr_ = v;
			break;
		case 0x0a:
			if (chip_ == 9)
				rpcr_ = v;
			else
				mcr_ = v;
			break;
		default: break;
		}
		break;
	case 1:
		switch (off) {
		case 0x00: config_ = v; break;
		case 0x04:
		case 0x06:
		case 0x08:
			iar_[off - 4] = (uint8_t)v;
			if (size >= 2)
				iar_[off - 3] = (uint8_t)(v >> 8);
			break;
		case 0x0c: ctrl_ = v; break;
		default: break;
		}
		break;
	case 2:
		switch (off) {
		case 0x00: mmu(v); break;
		case 0x02: pnr_ = (uint8_t)v; break;
		case 0x06: ptr_ = v; break;
		case 0x0c:
			// Acknowledge the latched bits; the FIFO bits follow the FIFOs.
			latched_ &= (uint8_t)~(v & (IM_TX_EMPTY | IM_RX_OVRN | IM_MD | IM_ALLOC));
			if (size >= 2)
				mask_ = (uint8_t)(v >> 8);
			update_irq();
			break;
		default: break;
		}
		break;
	default:
		if (off == 0x08) {
			mgmt_ = (uint8_t)v;
			mdio_.drive(v & 0x04, v & 0x01, (v & 0x08) != 0);
		}
		break;
	}
}

// Takes the lowest free packet and returns its number, or -1 when all are in use.
int Smc91cxx::alloc()
{
	for (size_t i = 0; i < used_.size(); i++)
		if (!used_[i]) {
			used_[i] = true;
			return (int)i;
		}
	return -1;
}

void Smc91cxx::release(unsigned n)
{
	if (n >= used_.size())
		return;
	used_[n] = false;
	// Must precede the allocation below, which may hand out this same packet again while its old
	// completion is still queued.
	tx_done_.erase(std::remove(tx_done_.begin(), tx_done_.end(), (uint8_t)n), tx_done_.end());
	// A waiting allocation is completed here. If packet 2 is freed while the others are in use,
	// the result becomes 2 and the allocation bit latches.
	if (pending_alloc_ >= 0) {
		const int p = alloc();
		if (p >= 0) {
			alloc_result_ = (uint8_t)p;
			pending_alloc_ = -1;
			raise(IM_ALLOC);
		}
	}
	update_irq();
}

void Smc91cxx::mmu(uint16_t cmd)
{
	switch (cmd & 0xe0) {
	case 0x20: {
		latched_ &= (uint8_t)~IM_ALLOC;	// a new allocation starts
		const int p = alloc();
		if (p >= 0) {
			alloc_result_ = (uint8_t)p;
			raise(IM_ALLOC);
		} else {
			alloc_result_ = 0x80;
			// Only the sign of pending_alloc_ is tested, so any value from 0 to 7 marks a waiting
			// request.
			pending_alloc_ = cmd & 7;
		}
		break;
	}
	case 0x40:
		// Both FIFOs are emptied along with the allocation map, or they would name packets that
		// are free.
		std::fill(used_.begin(), used_.end(), false);
		rx_fifo_.clear();
		tx_done_.clear();
		pending_alloc_ = -1;
		alloc_result_ = 0x80;
		break;
	case 0x80:
		if (!rx_fifo_.empty()) {
			const unsigned n = rx_fifo_.front();
			rx_fifo_.pop_front();
			released_rx_++;
			release(n);
		}
		break;
	case 0xa0:
		release(pnr_);
		break;
	case 0xc0:
		if (pnr_ < used_.size() && used_[pnr_])
			transmit(pnr_);
		break;
	default:
		break;
	}
	update_irq();
}

void Smc91cxx::transmit(unsigned n)
{
	const std::vector<uint8_t> &p = mem_[n];
	// The count covers 4 header bytes, the data and 2 control bytes. A 61-byte frame has count 66:
	// len starts at 60, the control word sits at bytes 64 and 65, and its odd bit makes len 61,
	// taking in byte 64. The largest count, 0x7ff, still keeps the control word inside the packet.
	const unsigned count = (unsigned)(p[2] | p[3] << 8) & 0x7ff;
	if (count < 6)
		return;
	size_t len = count - 6;
	const uint16_t control = (uint16_t)(p[4 + len] | p[5 + len] << 8);
	if (control & 0x2000)
		len++;
	// A failure stops the transmitter, so the host must set the enable bit again. The packet stays
	// allocated even with automatic release, and an injected status is used once.
	if (!(tcr_ & TCR_TXENA) || tx_fail_ != 0) {
		const uint16_t st = tx_fail_ != 0 ? tx_fail_ : 0;
		mem_[n][0] = (uint8_t)st;
		mem_[n][1] = (uint8_t)(st >> 8);
		tx_fail_ = 0;
		tcr_ &= (uint16_t)~TCR_TXENA;
		tx_done_.push_back((uint8_t)n);
		update_irq();
		return;
	}
	if (wire_ != nullptr)
		wire_->transmit(p.data() + 4, len);
	// Status is written before the release, which may give the packet to a waiting allocation.
	mem_[n][0] = (uint8_t)TXS_SUCCESS;
	mem_[n][1] = 0;
	if (ctrl_ & CTRL_AUTO_RELEASE)
		release(n);
	else
		tx_done_.push_back((uint8_t)n);
	raise(IM_TX_EMPTY);
}

// Reads the first 6 bytes, so the caller must check the length first.
bool Smc91cxx::accept(const uint8_t *f) const
{
	if (rcr_ & RCR_PRMS)
		return true;
	if (f[0] & 1) {
		static const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
		return std::memcmp(f, bcast, 6) == 0 || (rcr_ & RCR_ALMUL);
	}
	return std::memcmp(f, iar_.data(), 6) == 0;
}

bool Smc91cxx::receive(const uint8_t *frame, size_t len)
{
	if (!(rcr_ & RCR_RXEN) || len < 14 || len > kMaxFrame)
		return false;
	if (!accept(frame))
		return false;
	const int n = alloc();
	if (n < 0) {
		missed_++;
		raise(IM_RX_OVRN);
		return false;
	}
	std::vector<uint8_t> f(frame, frame + len);
	if (f.size() < kMinFrame)
		f.resize(kMinFrame, 0);
	// The FCS covers the padding too, so it is computed after the frame is extended to 60 bytes.
	if (!(rcr_ & RCR_STRIP)) {
		const uint32_t fcs = crc32_reflected(f.data(), f.size());
		for (int i = 0; i < 4; i++)
			f.push_back((uint8_t)(fcs >> (8 * i)));
	}
	const bool odd = f.size() & 1;
	// Frames of 60 and 61 stored bytes both give count 66; the odd flags tell them apart. For 61,
	// the copy below puts the last byte at 64, the control word's low half, and 0x20 goes to byte
	// 65.
	const unsigned count = (unsigned)((f.size() & ~size_t(1)) + 6);
	std::vector<uint8_t> &p = mem_[(unsigned)n];
	std::fill(p.begin(), p.end(), 0);
	const uint16_t st = odd ? RXS_ODDFRM : 0;
	p[0] = (uint8_t)st;
	p[1] = (uint8_t)(st >> 8);
	p[2] = (uint8_t)count;
	p[3] = (uint8_t)(count >> 8);
	std::memcpy(p.data() + 4, f.data(), f.size());
	// The control word: an odd frame's last byte in its low half, and the odd bit.
	p[count - 1] = odd ? 0x20 : 0x00;
	rx_fifo_.push_back((uint8_t)n);
	update_irq();
	return true;
}

// With the receive flag set and no frame waiting, returns a number beyond any packet, so data
// reads give 0 and writes are dropped.
unsigned Smc91cxx::ptr_packet() const
{
	if (ptr_ & PTR_RCV)
		return rx_fifo_.empty() ? ~0u : rx_fifo_.front();
	return pnr_;
}

uint32_t Smc91cxx::data_read(unsigned size)
{
	const unsigned n = ptr_packet();
	uint32_t v = 0;
	unsigned off = ptr_ & 0x7ff;
	for (unsigned i = 0; i < size; i++, off++)
		if (n < mem_.size() && off < kPacketBytes)
			v |= (uint32_t)mem_[n][off] << (8 * i);
	// The offset wraps within 11 bits and the flag bits are kept. A 4-byte read at 0x7fe returns
	// two stored bytes and two zeros, and leaves the offset at 2.
	if (ptr_ & PTR_AUTOINC)
		ptr_ = (uint16_t)((ptr_ & ~0x7ffu) | (off & 0x7ff));
	return v;
}

void Smc91cxx::data_write(unsigned size, uint32_t v)
{
	const unsigned n = ptr_packet();
	unsigned off = ptr_ & 0x7ff;
	for (unsigned i = 0; i < size; i++, off++)
		if (n < mem_.size() && off < kPacketBytes)
			mem_[n][off] = (uint8_t)(v >> (8 * i));
	if (ptr_ & PTR_AUTOINC)
		ptr_ = (uint16_t)((ptr_ & ~0x7ffu) | (off & 0x7ff));
}

} // namespace sim
