/*
 * Turns CPU-side accesses into PCI cycles, and bus-master accesses into reads and writes of RAM.
 * Each CPU-side face is a Window that forwards to reg_read(), reg_write() or outbound();
 * outbound() takes the address and cycle type from a map register and passes the cycle to the bus
 * or to config_cycle(). regs_ is shared by both directions and consulted on every access, so a
 * register write takes effect with the next cycle. In the other direction, mem_read() and
 * mem_write() rely on inbound() to find the RAM address.
 */
#include "v962.h"

#include "pci_bridge.h"

#include <cstring>

namespace sim {

namespace {
constexpr unsigned kPciCommand = 0x04, kPciStatus = 0x06, kPciBase0 = 0x14, kPciBase1 = 0x18;
constexpr unsigned kLbMap0 = 0x5e, kLbMap1 = 0x62, kLbBase2 = 0x64, kLbMap2 = 0x66, kPostedStatus = 0x74;
// Both must be powers of two, since size - 1 serves as an address mask.
constexpr uint32_t kBase0Size = 0x800000, kBase1Size = 0x10000000;
constexpr uint16_t kPostedBusy = 0x3000;
// Cycle types in LB_MAP bits 3-1.
constexpr unsigned kTypeIo = 1, kTypeMem = 3, kTypeConfig = 5, kTypeMemMultiple = 6, kTypeMemLine = 7;

// Eight bytes are handled apart because shifting a 64-bit value by 64 is undefined. Size 2 gives
// 0xffff.
uint64_t all_ones(unsigned size) { return size >= 8 ? ~0ull : (1ull << (8 * size)) - 1; }
} // namespace

// The values the firmware leaves: memory and bus-master enabled, the inbound windows at
// 0x800000 and 0x80000000, the memory window onto PCI address 0, the I/O window enabled
// onto PCI I/O address 0.
V962::V962(const Clock &clock, PciBus &bus, uint8_t *ram, uint32_t ram_size)
    : clock_(clock), bus_(bus), ram_(ram), ram_size_(ram_size)
{
	// Everything starts out writable and the calls below narrow it, so this loop has to come
	// first.
	for (unsigned off = 0; off < kRegsSize; off++)
		regs_.writable(off, 1, 0xff);
	regs_.init(0x00, 2, 0x11b0);
	regs_.init(0x02, 2, 0x0002);
	regs_.writable(0x00, 4, 0);
	regs_.init(0x08, 4, 0x06000000 | kRevision); // host bridge
	regs_.writable(0x08, 4, 0);
	regs_.init(kPciCommand, 2, 0x0006);
	regs_.init(kPciStatus, 2, 0x0000);
	regs_.writable(kPciStatus, 2, 0);
	regs_.w1c(kPciStatus, 2, 0xf900);
	regs_.init(kPciBase0, 4, 0x00800000);
	// The mask is 0xff800000: the base moves only in steps of the 8 MB window.
	regs_.writable(kPciBase0, 4, ~(kBase0Size - 1));
	regs_.init(kPciBase1, 4, 0x80000008);
	regs_.writable(kPciBase1, 4, ~(kBase1Size - 1));
	// The value is 0x000a: address bits zero, cycle type 5, and bit 0 clear for type 0.
	regs_.init(kLbMap0, 2, 0x0000 | kTypeConfig << 1);
	regs_.init(kLbMap1, 2, 0x0000 | kTypeMem << 1);
	regs_.init(kLbBase2, 2, 0x1d01);
	regs_.init(kLbMap2, 2, 0x0000 | kTypeIo << 1);
	regs_.writable(kPostedStatus, 2, (uint16_t)~kPostedBusy);
	bus_.set_host(this);
}

bool V962::Window::read(uint32_t offset, unsigned size, uint64_t &value)
{
	switch (face) {
	case Face::Regs: return bridge->reg_read(offset, size, value);
	case Face::Config: return bridge->outbound(kLbMap0, offset, size, &value, false);
	case Face::Mem: return bridge->outbound(kLbMap1, offset, size, &value, false);
	case Face::Io: return bridge->outbound(kLbMap2, offset, size, &value, false);
	}
	return false;
}

bool V962::Window::route(uint32_t offset, DeviceRoute &r)
{
	// Only I/O cycles, as outbound() makes them.
	if (face != Face::Io || !(bridge->regs_.get(kLbBase2, 2) & 1))
		return false;
	// Must translate just as outbound() does, or a routed access would reach a different port from
	// a forwarded one.
	uint16_t map = (uint16_t)bridge->regs_.get(kLbMap2, 2);
	if (((map >> 1) & 7) != kTypeIo)
		return false;
	return bridge->bus_.io_route(((uint32_t)(map & 0xfff0) << 16) + offset, bridge, r);
}

bool V962::Window::write(uint32_t offset, unsigned size, uint64_t value)
{
	switch (face) {
	case Face::Regs: return bridge->reg_write(offset, size, value);
	case Face::Config: return bridge->outbound(kLbMap0, offset, size, &value, true);
	case Face::Mem: return bridge->outbound(kLbMap1, offset, size, &value, true);
	case Face::Io: return bridge->outbound(kLbMap2, offset, size, &value, true);
	}
	return false;
}

bool V962::reg_read(uint32_t off, unsigned size, uint64_t &value)
{
	if (off + size > kRegsSize)
		return false;
	bool busy = clock_.cycles() < posted_until_;
	value = 0;
	for (unsigned i = 0; i < size; i++) {
		uint8_t b = regs_.get8(off + i);
		// The busy bits are not stored but added on reading, until posted_until_ passes. They lie
		// in the upper byte, so 0x30 is merged at offset 0x75.
		if (busy && off + i == kPostedStatus + 1)
			b |= kPostedBusy >> 8;
		value |= (uint64_t)b << (8 * i);
	}
	return true;
}

bool V962::reg_write(uint32_t off, unsigned size, uint64_t value)
{
	if (off + size > kRegsSize)
		return false;
	for (unsigned i = 0; i < size; i++)
		regs_.put8(off + i, (uint8_t)(value >> (8 * i)));
	++device_route_epoch;	// a window may have moved
	return true;
}

bool V962::outbound(unsigned map_reg, uint32_t off, unsigned size, uint64_t *value, bool write)
{
	if (map_reg == kLbMap2 && !(regs_.get(kLbBase2, 2) & 1))
		return false; // the I/O window is not decoded
	uint16_t map = (uint16_t)regs_.get(map_reg, 2);
	// A map of 0x1236 gives base 0x12300000 and type 3, memory. The offset is added, not ORed,
	// because a window larger than 1 MB reaches into the mapped bits: offset 0x200000 yields
	// 0x12500000.
	uint32_t ad = ((uint32_t)(map & 0xfff0) << 16) + off;
	bool ok;
	switch ((map >> 1) & 7) {
	case kTypeConfig:
		// Returns directly because config_cycle() does its own abort handling.
		return config_cycle(ad, map & 1, size, value, write);
	case kTypeIo:
		ok = write ? bus_.io_write(ad, size, *value, this) : bus_.io_read(ad, size, *value, this);
		break;
	case kTypeMem:
	case kTypeMemMultiple:
	case kTypeMemLine:
		ok = write ? bus_.mem_write(ad, size, *value, this) : bus_.mem_read(ad, size, *value, this);
		break;
	default:
		ok = false; // interrupt acknowledge, special cycles: nobody answers here
		break;
	}
	if (!ok) {
		master_abort();
		if (!write)
			*value = all_ones(size);
	}
	return true;
}

bool V962::config_cycle(uint32_t ad, bool type1, unsigned size, uint64_t *value, bool write)
{
	PciFunction *f = nullptr;
	if (!type1) {
		// Exactly one IDSEL line must be driven; none or several selects nobody.
		uint32_t idsel = ad >> idsel_shift_;
		// With the shift at 24, ad 0x04000000 leaves idsel 4, a single bit, so device 2 is
		// selected. Bits 10-8 give the function.
		if (idsel && !(idsel & (idsel - 1)))
			f = bus_.function((unsigned)__builtin_ctz(idsel), (ad >> 8) & 7);
	} else if (unsigned busno = (ad >> 16) & 0xff; busno != 0) {
		// A bus behind a PCI-PCI bridge, reached through the bridges' bus numbers.
		f = pci_config_target(bus_, busno, (ad >> 11) & 0x1f, (ad >> 8) & 7);
	}
	unsigned lane = ad & 3;
	uint8_t reg = (uint8_t)(ad & 0xfc);
	// The time and the posted-write busy period are charged before the target is checked, so an
	// unanswered cycle costs them too.
	device_cycle_ns += kPciConfigCycleNs;
	if (write) {
		posted_until_ = clock_.cycles() + kPostedWriteCycles;
		++device_route_epoch;
	}
	// An access may not cross a 32-bit boundary: lane 2 with size 4 aborts even when the function
	// exists.
	if (!f || lane + size > 4) {
		master_abort();
		if (!write)
			*value = all_ones(size);
		return true;
	}
	if (write) {
		// Size 2 at lane 1 gives byte enables 0110, with the data shifted up by 8 bits to match.
		uint8_t be = (uint8_t)(((1u << size) - 1) << lane);
		f->config_write(reg, (uint32_t)(*value << (8 * lane)), be);
	} else {
		*value = (f->config_read(reg) >> (8 * lane)) & all_ones(size);
	}
	return true;
}

uint8_t *V962::inbound(uint32_t addr, unsigned size)
{
	// With the memory-enable bit of the command register clear, bus masters reach nothing.
	if (!(regs_.get(kPciCommand, 2) & 0x2))
		return nullptr;
	const struct {
		unsigned reg;
		uint32_t size;
	} windows[] = {{kPciBase0, kBase0Size}, {kPciBase1, kBase1Size}};
	for (const auto &w : windows) {
		// Masking strips the low flag bits: 0x80000008 becomes 0x80000000, so address 0x80001000
		// maps to RAM offset 0x1000.
		uint32_t base = regs_.get(w.reg, 4) & ~(w.size - 1);
		// The sums are 64-bit because a window at the top of the address space ends at
		// 0x100000000, which would wrap to 0 in 32 bits.
		if (addr >= base && (uint64_t)addr + size <= (uint64_t)base + w.size) {
			uint32_t p = addr - base;
			// The first window that holds the address decides; an offset beyond RAM fails without
			// trying the other.
			if ((uint64_t)p + size > ram_size_)
				return nullptr;
			return ram_ + p;
		}
	}
	return nullptr;
}

bool V962::mem_read(uint32_t addr, unsigned size, uint64_t &value)
{
	uint8_t *p = inbound(addr, size);
	if (!p)
		return false;
	// The copy fills only `size` bytes, so the rest must be zeroed first. On failure value is left
	// untouched.
	value = 0;
	std::memcpy(&value, p, size);
	return true;
}

bool V962::mem_write(uint32_t addr, unsigned size, uint64_t value)
{
	uint8_t *p = inbound(addr, size);
	if (!p)
		return false;
	std::memcpy(p, &value, size);
	// Counted only once the bytes are in RAM; a refused write leaves the counter alone.
	++device_ram_writes;
	return true;
}

} // namespace sim
