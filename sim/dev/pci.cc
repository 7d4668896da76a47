/*
 * Models a PCI configuration header whose BARs claim cycles, and a bus that finds who claims an
 * address. A cycle entering PciBus is looked up in a per-space table of segments, offered to the
 * functions listed there, then to the host and subtractive targets. PciHeader turns the address
 * into a BAR index and offset for bar_read() or bar_write(). Configuration writes and attach()
 * make the table stale through the epoch counters, and the next lookup rebuilds it.
 */
#include "pci.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {
constexpr unsigned kCommand = 0x04, kStatus = 0x06, kBar0 = 0x10;
constexpr uint16_t kCmdIo = 0x0001, kCmdMem = 0x0002;
} // namespace

PciHeader::PciHeader(uint16_t vendor, uint16_t device, uint32_t class_code, uint8_t revision,
    bool multifunction, uint8_t interrupt_pin)
{
	regs_.init(0x00, 2, vendor);
	regs_.init(0x02, 2, device);
	// The 24-bit class code sits above the revision byte: class 0x060400 with revision 2 gives
	// 0x06040002.
	regs_.init(0x08, 4, class_code << 8 | revision);
	regs_.init(0x0e, 1, multifunction ? 0x80 : 0x00);
	regs_.init(0x3d, 1, interrupt_pin);
	// I/O, memory, bus master, parity and SERR enables, interrupt disable.
	regs_.writable(kCommand, 2, 0x0547);
	// Parity error, SERR, master abort, target abort received and signalled, data parity.
	regs_.w1c(kStatus, 2, 0xf900);
	regs_.writable(0x0c, 2, 0xffff); // cache line size, latency timer
	regs_.writable(0x3c, 1, 0xff);   // interrupt line
}

void PciHeader::add_io_bar(unsigned index, uint32_t size)
{
	// A power of two shares no bit with itself minus one. Zero would pass that test too, but size
	// < 4 has already refused it.
	if (size < 4 || (size & (size - 1)))
		throw std::logic_error("PCI I/O BAR size");
	// The nonzero size marks the BAR as implemented. at() throws for an index past 5 before any
	// register changes.
	bars_.at(index) = {size, true};
	regs_.init(kBar0 + 4 * index, 4, 0x1);
	// The size bits and the two flag bits stay read-only. For size 16 the mask is 0xfffffff0, so
	// writing all ones reads back 0xfffffff1.
	regs_.writable(kBar0 + 4 * index, 4, ~(size - 1) & ~3u);
}

void PciHeader::add_mem_bar(unsigned index, uint32_t size, bool prefetchable)
{
	if (size < 16 || (size & (size - 1)))
		throw std::logic_error("PCI memory BAR size");
	bars_.at(index) = {size, false};
	regs_.init(kBar0 + 4 * index, 4, prefetchable ? 0x8 : 0x0);
	// A prefetchable BAR of 4096 bytes gets the mask 0xfffff000 and reads back 0xfffff008 after a
	// write of all ones.
	regs_.writable(kBar0 + 4 * index, 4, ~(size - 1) & ~15u);
}

uint32_t PciHeader::config_read(uint8_t reg)
{
	return regs_.get(reg & 0xfc, 4);
}

void PciHeader::config_write(uint8_t reg, uint32_t value, uint8_t byte_enables)
{
	// Bytes keep their lanes within the dword: reg 0x04 with byte_enables 0x2 and value 0xab00
	// writes 0xab to register 0x05 alone.
	reg &= 0xfc;
	for (unsigned i = 0; i < 4; i++)
		if (byte_enables & (1u << i))
			regs_.put8(reg + i, (uint8_t)(value >> (8 * i)));
	// The command register, a BAR or the programming interface may have moved; a
	// configuration cycle may move the function's next event too.
	++pci_decode_epoch;
	++device_event_epoch;
	++device_route_epoch;
}

// The range BAR i decodes now in the space, if it does.
bool PciHeader::bar_range(unsigned i, bool io, PciRange &r) const
{
	const Bar &b = bars_[i];
	if (!b.size || b.io != io || !(command() & (io ? kCmdIo : kCmdMem)))
		return false;
	r.base = regs_.get(kBar0 + 4 * i, 4) & (io ? ~3u : ~15u);
	// The end is 64-bit because a BAR may reach the top of the space: 0xfffff000 plus 0x1000 is
	// 0x100000000, which would wrap to 0 in 32 bits.
	r.end = (uint64_t)r.base + b.size;
	return true;
}

bool PciHeader::decode_ranges(bool io, std::vector<PciRange> &out) const
{
	PciRange r;
	for (unsigned i = 0; i < bars_.size(); i++)
		if (bar_range(i, io, r))
			out.push_back(r);
	// True says the list is complete, even when nothing was appended; false would have the bus
	// offer this function every cycle.
	return true;
}

bool PciHeader::hit(uint32_t addr, unsigned size, bool io, unsigned &bar, uint32_t &off) const
{
	PciRange r;
	// The whole access has to fit in one BAR, so a dword starting two bytes before the end is not
	// claimed. Where BARs overlap, the lowest index wins.
	for (unsigned i = 0; i < bars_.size(); i++)
		if (bar_range(i, io, r) && addr >= r.base && (uint64_t)addr + size <= r.end) {
			bar = i;
			off = addr - r.base;
			return true;
		}
	return false;
}

bool PciHeader::mem_read(uint32_t addr, unsigned size, uint64_t &value)
{
	unsigned bar;
	uint32_t off;
	// bar and off are set only when hit() succeeds, so the order of the two operands matters.
	return hit(addr, size, false, bar, off) && bar_read(bar, off, size, value);
}

bool PciHeader::mem_write(uint32_t addr, unsigned size, uint64_t value)
{
	unsigned bar;
	uint32_t off;
	return hit(addr, size, false, bar, off) && bar_write(bar, off, size, value);
}

bool PciHeader::io_read(uint32_t addr, unsigned size, uint64_t &value)
{
	unsigned bar;
	uint32_t off;
	return hit(addr, size, true, bar, off) && bar_read(bar, off, size, value);
}

bool PciHeader::io_write(uint32_t addr, unsigned size, uint64_t value)
{
	unsigned bar;
	uint32_t off;
	return hit(addr, size, true, bar, off) && bar_write(bar, off, size, value);
}

void PciBus::attach(unsigned device, unsigned function, PciFunction *f)
{
	if (slots_.at(device).at(function))
		throw std::logic_error("PCI slot taken");
	slots_[device][function] = f;
	// Attach order is also claim order: in a segment with several claimants, the earliest attached
	// is asked first.
	functions_.push_back(f);
	events_.add(f);
	// pci_decode_epoch starts at 1 and counts up, so 0 forces a rebuild at the next lookup.
	decode_epoch_ = 0;
	++device_route_epoch;
}

PciFunction *PciBus::function(unsigned device, unsigned function) const
{
	if (device >= kDevices || function >= kFunctions)
		return nullptr;
	return slots_[device][function];
}

// Cuts each space at every edge of a range some function decodes; a function that cannot
// say what it decodes is a claimant everywhere.
void PciBus::rebuild_decode()
{
	for (unsigned io = 0; io < 2; io++) {
		std::vector<std::vector<PciRange>> ranges(functions_.size());
		std::vector<bool> known(functions_.size());
		std::vector<uint64_t> edges{0};
		for (size_t i = 0; i < functions_.size(); i++) {
			known[i] = functions_[i]->decode_ranges(io, ranges[i]);
			for (const PciRange &r : ranges[i])
				if (r.base < r.end) {
					edges.push_back(r.base);
					// A range ending at 2^32 has no address after it and adds no edge, which keeps
					// each edge within the 32-bit Segment base.
					if (r.end <= UINT32_MAX)
						edges.push_back(r.end);
				}
		}
		std::sort(edges.begin(), edges.end());
		edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
		std::vector<Segment> &segs = decode_[io];
		segs.clear();
		for (uint64_t e : edges) {
			Segment s{(uint32_t)e, {}};
			for (size_t i = 0; i < functions_.size(); i++) {
				bool in = !known[i];
				// No range starts or ends inside a segment, so testing its first address settles
				// the whole of it. One range [0x1000, 0x1010) gives segments at 0, 0x1000 and
				// 0x1010, with the claimant in the middle one.
				for (const PciRange &r : ranges[i])
					in |= e >= r.base && e < r.end;
				if (in)
					s.claimants.push_back(functions_[i]);
			}
			segs.push_back(std::move(s));
		}
		// The old index may lie past the end of the new table; 0 is valid because the edge at 0 is
		// always there.
		last_[io] = 0;
	}
	decode_epoch_ = pci_decode_epoch;
}

const PciBus::Segment &PciBus::segment(bool io, uint32_t addr)
{
	if (decode_epoch_ != pci_decode_epoch)
		rebuild_decode();
	const std::vector<Segment> &segs = decode_[io];
	size_t i = last_[io];
	if (addr >= segs[i].base && (i + 1 == segs.size() || addr < segs[i + 1].base))
		return segs[i];
	// Finds the first segment starting above addr; the one before it holds addr. With bases 0,
	// 0x1000 and 0x1010, address 0x1008 finds index 2 and yields 1. The first base is 0, so the
	// subtraction cannot underflow.
	auto it = std::upper_bound(segs.begin(), segs.end(), addr,
	    [](uint32_t a, const Segment &s) { return a < s.base; });
	i = (size_t)(it - segs.begin()) - 1;
	last_[io] = i;
	return segs[i];
}

// Positive decode by the functions and the host bridge first; the subtractive bridge
// takes what is left.
template <typename F> bool PciBus::route(bool io, uint32_t addr, const PciTarget *initiator, F &&claim)
{
	const Segment &seg = segment(io, addr);
	if (io && seg.claimants.empty() && (!host_ || host_ == initiator) && subtractive_ &&
	    subtractive_ != initiator) {
		// Only the subtractive bridge can take a cycle here: remember the stretch.
		size_t i = last_[1];
		const std::vector<Segment> &segs = decode_[1];
		to_subtractive_.epoch = pci_decode_epoch;
		to_subtractive_.base = seg.base;
		// The last segment runs to 2^32, and a lone segment is 2^32 bytes long, hence the 64-bit
		// size.
		to_subtractive_.size = (i + 1 < segs.size() ? (uint64_t)segs[i + 1].base : 1ull << 32) - seg.base;
		to_subtractive_.initiator = initiator;
	}
	for (PciFunction *f : seg.claimants)
		if (f != initiator && claim(f)) {
			uint64_t next;
			events_.accessed(f, next);
			return true;
		}
	PciTarget *t = nullptr;
	if (host_ && host_ != initiator && claim(host_))
		t = host_;
	else if (subtractive_ && subtractive_ != initiator && claim(subtractive_))
		t = subtractive_;
	else
		return false;
	if (!t->reports_accesses())
		device_access_report.unknown = true;
	return true;
}

bool PciBus::io_route(uint32_t addr, const PciTarget *initiator, DeviceRoute &r)
{
	// As route() decides; the table holds while pci_decode_epoch does, and whatever moves
	// that moves device_route_epoch too.
	const Segment &seg = segment(true, addr);
	// A segment listing only the initiator also answers false here, although route() would pass
	// over it.
	if (!seg.claimants.empty() || (host_ && host_ != initiator) || !subtractive_ ||
	    subtractive_ == initiator || !subtractive_->reports_accesses())
		return false;
	return subtractive_->io_route(addr, r);
}

bool PciBus::mem_read(uint32_t addr, unsigned size, uint64_t &value, const PciTarget *initiator)
{
	return route(false, addr, initiator, [&](PciTarget *t) { return t->mem_read(addr, size, value); });
}

bool PciBus::mem_write(uint32_t addr, unsigned size, uint64_t value, const PciTarget *initiator)
{
	return route(false, addr, initiator, [&](PciTarget *t) { return t->mem_write(addr, size, value); });
}

// An I/O cycle in the stretch only the subtractive bridge can take goes to it at once,
// as route() would send it.
template <typename F> bool PciBus::subtractive_io(uint32_t addr, const PciTarget *initiator, F &&claim)
{
	// The unsigned subtraction checks both ends at once: an address below base wraps to a value no
	// smaller than size and takes the full route.
	if (to_subtractive_.epoch != pci_decode_epoch || decode_epoch_ != pci_decode_epoch ||
	    initiator != to_subtractive_.initiator || addr - to_subtractive_.base >= to_subtractive_.size)
		return route(true, addr, initiator, claim);
	// A refusal is final, since the stretch is remembered only when no function or host could
	// claim the cycle.
	if (!claim(subtractive_))
		return false;
	if (!subtractive_->reports_accesses())
		device_access_report.unknown = true;
	return true;
}

bool PciBus::io_read(uint32_t addr, unsigned size, uint64_t &value, const PciTarget *initiator)
{
	return subtractive_io(addr, initiator, [&](PciTarget *t) { return t->io_read(addr, size, value); });
}

bool PciBus::io_write(uint32_t addr, unsigned size, uint64_t value, const PciTarget *initiator)
{
	return subtractive_io(addr, initiator, [&](PciTarget *t) { return t->io_write(addr, size, value); });
}

uint64_t PciBus::next_event() const
{
	return events_.next_event();
}

void PciBus::tick(uint64_t now)
{
	for (PciFunction *f : functions_)
		if (f->next_event() <= now)
			f->tick(now);
	// Runs after the loop because the ticks may have moved the functions' next events.
	events_.refresh();
}

} // namespace sim
