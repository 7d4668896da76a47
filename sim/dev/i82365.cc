/*
 * Guest accesses arrive through three bus adapters: the index and data ports reach the socket
 * registers, while memory and I/O accesses are decoded against the windows those registers hold
 * and handed to the card behind the first match. Socket state, meaning the registers, pending
 * change bits, reset flag and ready time, is shared by all these paths. Whatever alters it ends in
 * update_irqs, which recomputes the interrupt lines. A card becomes usable only in order: Vcc on,
 * then a write to register 0x03 that releases reset, then the ready delay.
 */
#include "i82365.h"

namespace sim {

namespace {
constexpr uint8_t ST_CD = 0x0c, ST_READY = 0x20, ST_POWER = 0x40, ST_BVD = 0x03;
constexpr uint8_t PWR_VCC = 0x10;
constexpr uint8_t INT_IO = 0x20, INT_RESET_OFF = 0x40;
constexpr uint8_t CSC_READY = 0x04, CSC_CD = 0x08;
constexpr uint8_t WIN_IO0 = 0x40, WIN_IO1 = 0x80;
constexpr uint64_t kReadyNs = 1000000;	// a card is ready 1 ms after its reset ends
// Ports the other chips of the board own inside the card I/O range.
constexpr uint32_t kElcr = 0x4d0;
} // namespace

// Configuration registers sit on even addresses and take precedence over the CIS where the two
// overlap. With the default base 0x200, address 0x202 gives register (0x202 - 0x200) / 2 = 1. Odd
// addresses and those past the CIS read 0xff.
uint8_t
PcCard::attr_read(uint32_t addr)
{
	if (addr >= ccr_base_ && addr < ccr_base_ + 2 * ccr_.size())
		return (addr & 1) ? 0xff : ccr_[(addr - ccr_base_) / 2];
	if ((addr & 1) || addr / 2 >= cis_.size())
		return 0xff;
	return cis_[addr / 2];
}

void
PcCard::attr_write(uint32_t addr, uint8_t v)
{
	if (addr >= ccr_base_ && addr < ccr_base_ + 2 * ccr_.size() && !(addr & 1)) {
		ccr_[(addr - ccr_base_) / 2] = v;
		ccr_writes_.push_back({(addr - ccr_base_) / 2, v});
	}
}

// Only the registers are cleared; the log in ccr_writes_ survives a reset.
void
PcCard::reset()
{
	ccr_.fill(0);
}

I82365::I82365(const Clock &clock, IsaIrqLines &irqs) : clock_(clock)
{
	// IRQ 0 and 2 get no pin, so a socket routed to either drives nothing.
	for (unsigned i = 0; i < 16; i++)
		pins_[i] = (i == 0 || i == 2) ? nullptr : irqs.pin(i);
	for (auto &s : sockets_)
		s.regs[0] = kIdent;
}

// The bus receives raw pointers to adapters this object owns, so it must outlive the bus's use of
// them. Time reaches the cards through the Ports adapter alone.
void
I82365::attach(IsaBus &isa)
{
	ports_ = std::make_unique<Ports>(*this);
	mem_ = std::make_unique<Mem>(*this);
	isa.map_ports(kPorts, 2, ports_.get());
	isa.map_memory(kMemBase, kMemSize, mem_.get());
	const std::pair<uint32_t, uint32_t> ranges[] = {
	    {0x100, 0x70}, {0x300, 0x3e0 - 0x300}, {0x400, kElcr - 0x400},
	    {kElcr + 2, 0x1000 - kElcr - 2}};
	for (auto [base, n] : ranges) {
		io_.push_back(std::make_unique<Io>(*this, base));
		isa.map_ports((uint16_t)base, n, io_.back().get());
	}
}

bool
I82365::powered(unsigned s) const
{
	return sockets_.at(s).card && (sockets_[s].regs[2] & PWR_VCC);
}

// An inserted card starts in reset even if register 0x03 already has its release bit set; the host
// must write that register again with Vcc on.
void
I82365::insert(unsigned s, std::shared_ptr<PcCard> card)
{
	Socket &sk = sockets_.at(s);
	// The old card may live on through another shared_ptr, so its callback into this controller is
	// cut first.
	if (sk.card)
		sk.card->set_irq_notify(nullptr);
	bool was = sk.card != nullptr;
	sk.card = std::move(card);
	sk.in_reset = true;
	sk.ready_at = UINT64_MAX;
	if (sk.card) {
		sk.card->reset();
		sk.card->set_irq_notify([this] { update_irqs(); });
	}
	// Removing from an empty socket changes nothing and raises no event.
	if (was || sk.card)
		change(s, CSC_CD);
	update_irqs();
}

void
I82365::schedule(uint64_t at, unsigned socket, std::shared_ptr<PcCard> card)
{
	pending_.push_back({at, socket, std::move(card)});
}

uint8_t
I82365::status(unsigned s) const
{
	const Socket &sk = sockets_[s];
	if (!sk.card)
		return 0;
	uint8_t st = ST_CD | ST_BVD;
	if (sk.regs[2] & PWR_VCC) {
		st |= ST_POWER;
		// While ready_at is UINT64_MAX the card is not ready; releasing reset replaces it with a
		// real time.
		if (!sk.in_reset && clock_.ns() >= sk.ready_at)
			st |= ST_READY;
	}
	return st;
}

void
I82365::change(unsigned s, uint8_t bits)
{
	sockets_[s].csc |= bits;
	update_irqs();
}

// Levels are rebuilt from zero on each call, so a line shared by both sockets, or by a card and a
// status change, drops only when its last source has gone. IRQ number 0 in either register means
// not routed.
void
I82365::update_irqs()
{
	std::array<bool, 16> level{};
	for (auto &sk : sockets_) {
		uint8_t cfg = sk.regs[5];
		uint8_t enabled = cfg & (CSC_CD | CSC_READY);
		if ((sk.csc & enabled) && (cfg >> 4))
			level[cfg >> 4] = true;
		uint8_t intr = sk.regs[3];
		if (sk.card && (sk.regs[2] & PWR_VCC) && !sk.in_reset && (intr & INT_IO) &&
		    (intr & 0x0f) && sk.card->ireq())
			level[intr & 0x0f] = true;
	}
	for (unsigned i = 0; i < 16; i++)
		if (pins_[i])
			pins_[i]->set(level[i]);
}

uint8_t
I82365::port_read(uint32_t off)
{
	if (off == 0)
		return index_;
	if (index_ >= 0x80)
		return 0xff;	// no second chip
	// Bit 6 of the index picks the socket: index 0x43 is register 3 of socket 1.
	return reg_read(index_ >> 6, index_ & 0x3f);
}

void
I82365::port_write(uint32_t off, uint8_t v)
{
	if (off == 0) {
		index_ = v;
		return;
	}
	if (index_ < 0x80)
		reg_write(index_ >> 6, index_ & 0x3f, v);
}

uint8_t
I82365::reg_read(unsigned s, unsigned r)
{
	Socket &sk = sockets_[s];
	switch (r) {
	case 0x00:
		return kIdent;
	case 0x01:
		return status(s);
	case 0x04: {
		uint8_t v = sk.csc;
		// Collecting the changes also releases the status-change line, hence the update that
		// follows.
		sk.csc = 0;
		update_irqs();
		return v;
	}
	case 0x16:
		return sk.regs[r] & ~0x20;
	default:
		return sk.regs[r];
	}
}

void
I82365::reg_write(unsigned s, unsigned r, uint8_t v)
{
	Socket &sk = sockets_[s];
	switch (r) {
	case 0x00:
	case 0x01:
	case 0x04:
		return;
	case 0x02: {
		bool was = sk.regs[2] & PWR_VCC;
		sk.regs[2] = v;
		// Losing Vcc puts the card back in reset, and restoring it does not end that; only a later
		// write to register 0x03 does.
		if (was && !(v & PWR_VCC)) {
			sk.in_reset = true;
			sk.ready_at = UINT64_MAX;
			if (sk.card)
				sk.card->reset();
		}
		break;
	}
	case 0x03: {
		bool released = v & INT_RESET_OFF;
		sk.regs[3] = v;
		// The ready delay starts only on leaving reset with power on, so rewriting the register to
		// change the IRQ does not restart it.
		if (sk.in_reset && released && (sk.regs[2] & PWR_VCC)) {
			sk.in_reset = false;
			sk.ready_at = clock_.ns() + kReadyNs;
		} else if (!released && !sk.in_reset) {
			sk.in_reset = true;
			sk.ready_at = UINT64_MAX;
			if (sk.card)
				sk.card->reset();
		}
		break;
	}
	case 0x16:
		// Bit 0x20 is a trigger and is not stored.
		sk.regs[r] = v & ~0x20;
		if (v & 0x20)
			sk.csc |= CSC_CD;
		break;
	default:
		sk.regs[r] = v;
		break;
	}
	update_irqs();
}

// Socket 0 and the lowest enabled window win an overlap. Reset does not block memory windows,
// unlike I/O windows.
PcCard *
I82365::mem_decode(uint32_t a, uint32_t &card_addr, bool &attr)
{
	for (unsigned s = 0; s < 2; s++) {
		Socket &sk = sockets_[s];
		if (!sk.card || !(sk.regs[2] & PWR_VCC))
			continue;
		for (unsigned w = 0; w < 5; w++) {
			if (!(sk.regs[6] & (1u << w)))
				continue;
			const uint8_t *r = &sk.regs[0x10 + 8 * w];
			uint32_t start = (uint32_t)(r[1] & 0x0f) << 20 | (uint32_t)r[0] << 12;
			uint32_t stop = ((uint32_t)(r[3] & 0x0f) << 20 | (uint32_t)r[2] << 12) | 0xfff;
			if (a < start || a > stop)
				continue;
			uint32_t off = (uint32_t)(r[5] & 0x3f) << 20 | (uint32_t)r[4] << 12;
			// The sum wraps at 26 bits, which makes negative offsets work. A window at 0xd0000
			// with offset 0x3f30000 (bytes 0x30, 0x3f) gives 0x4000000, masked to card address 0.
			card_addr = (a + off) & 0x3ffffff;
			attr = r[5] & 0x40;
			return sk.card.get();
		}
	}
	return nullptr;
}

bool
I82365::Mem::read(uint32_t off, unsigned size, uint64_t &v)
{
	v = 0;
	for (unsigned i = 0; i < size; i++) {
		uint32_t ca;
		bool attr;
		PcCard *card = c.mem_decode(kMemBase + off + i, ca, attr);
		uint64_t b = 0xff;
		if (card && attr) {
			b = card->attr_read(ca);
		} else if (card) {
			/* Common memory takes the access whole where it starts. */
			if (i == 0) {
				v = card->common_read(ca, size);
				return true;
			}
		}
		v |= (b & 0xff) << (8 * i);
	}
	return true;
}

bool
I82365::Mem::write(uint32_t off, unsigned size, uint64_t v)
{
	uint32_t ca;
	bool attr;
	PcCard *card = c.mem_decode(kMemBase + off, ca, attr);
	// The first byte decides: common memory gets the access whole, otherwise each byte is decoded
	// alone and those outside an attribute window are dropped.
	if (card && !attr) {
		card->common_write(ca, size, v);
		return true;
	}
	for (unsigned i = 0; i < size; i++) {
		card = c.mem_decode(kMemBase + off + i, ca, attr);
		if (card && attr)
			card->attr_write(ca, (uint8_t)(v >> (8 * i)));
	}
	return true;
}

PcCard *
I82365::io_decode(uint32_t port)
{
	for (auto &sk : sockets_) {
		if (!sk.card || !(sk.regs[2] & PWR_VCC) || sk.in_reset)
			continue;
		for (unsigned w = 0; w < 2; w++) {
			if (!(sk.regs[6] & (w ? WIN_IO1 : WIN_IO0)))
				continue;
			const uint8_t *r = &sk.regs[0x08 + 4 * w];
			uint32_t start = r[0] | (uint32_t)r[1] << 8, stop = r[2] | (uint32_t)r[3] << 8;
			if (port >= start && port <= stop)
				return sk.card.get();
		}
	}
	return nullptr;
}

bool
I82365::Io::read(uint32_t off, unsigned size, uint64_t &v)
{
	PcCard *card = c.io_decode(base + off);
	v = card ? card->io_read(base + off, size) : ~0ull;
	// An 8-byte access skips the mask because shifting by 64 is undefined.
	if (size < 8)
		v &= (1ull << (8 * size)) - 1;
	return true;
}

bool
I82365::Io::write(uint32_t off, unsigned size, uint64_t v)
{
	if (PcCard *card = c.io_decode(base + off))
		card->io_write(base + off, size, v);
	return true;
}

// The earliest of the scheduled insertions and the cards' own events; UINT64_MAX when there are
// none.
uint64_t
I82365::next_event() const
{
	uint64_t e = UINT64_MAX;
	for (auto &p : pending_)
		e = std::min(e, p.at);
	for (auto &sk : sockets_)
		if (sk.card)
			e = std::min(e, sk.card->next_event());
	return e;
}

void
I82365::tick(uint64_t now)
{
	for (size_t i = 0; i < pending_.size();) {
		if (pending_[i].at <= now) {
			// Copied out first, since erasing destroys the entry. The index then stays put because
			// the next entry has moved into this slot. Due entries run in list order, not by time.
			Pending p = pending_[i];
			pending_.erase(pending_.begin() + (long)i);
			insert(p.socket, p.card);
		} else {
			i++;
		}
	}
	for (auto &sk : sockets_)
		if (sk.card)
			sk.card->tick(now);
	update_irqs();
}

} // namespace sim
