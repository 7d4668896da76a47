/*
 * Turns a function description into 64 configuration words, each with a mask of the bits a write
 * may change, and plugs such functions into simulated buses. An access from the code under test
 * enters through the chipset record, whose callbacks recover the Host from their cookie, log the
 * access, check the register and route the tag from the root bus to the function that answers at
 * that moment. A bus handle is an index in creation order, not the bus number a tag carries, so a
 * bridge has to be created before anything is added behind it.
 */
#include "pci_fixture.h"

#include <stdexcept>

#include "machine/host.h"

namespace pcifix {

namespace {

// The writable address bits of a BAR: size 0x40 with low bits 3 gives 0xffffffc0, so writing all
// ones reads back the size. The subtraction needs a power of two, and a size of 4 GB or more
// truncates to 0.
uint32_t
bar_mask(uint64_t size, uint32_t low_bits)
{
	return size ? (uint32_t)(~(size - 1)) & ~low_bits : 0;
}

} // namespace

Function::Function(const FnDesc &d) : desc(d)
{
	value_[0] = d.vendor | (uint32_t)d.device << 16;
	// Capabilities switch on the capability-list bit by themselves, so a described status of
	// 0x0280 reads as 0x0290.
	uint16_t status = d.status | (d.caps.empty() ? 0 : 0x0010);
	value_[1] = d.command | (uint32_t)status << 16;
	wmask_[1] = 0x000007ff;
	value_[2] = d.class_reg;
	value_[3] = d.cacheline | d.lattimer << 8 | (uint32_t)(d.header | (d.multifn ? 0x80 : 0)) << 16 |
	    (uint32_t)d.bist << 24;
	wmask_[3] = 0x0000ffff;
	value_[0x3c / 4] = d.line | d.pin << 8 | (uint32_t)d.min_gnt << 16 | (uint32_t)d.max_lat << 24;
	wmask_[0x3c / 4] = 0x000000ff;

	if (d.header == 1) {
		wmask_[0x18 / 4] = 0xffffffff;
		value_[0x1c / 4] = d.io32 ? 0x0101 : 0;
		wmask_[0x1c / 4] = 0x0000f0f0;
		wmask_[0x20 / 4] = 0xfff0fff0;
		value_[0x24 / 4] = d.pref64 ? 0x00010001 : 0;
		wmask_[0x24 / 4] = 0xfff0fff0;
		wmask_[0x28 / 4] = wmask_[0x2c / 4] = d.pref64 ? 0xffffffff : 0;
		wmask_[0x30 / 4] = d.io32 ? 0xffffffff : 0;
		// The interrupt pin byte stays read-only, while the line byte and the bridge control half
		// take writes.
		wmask_[0x3c / 4] = 0xffff00ff;
	} else if (d.header == 2) {
		wmask_[0x18 / 4] = 0xffffffff;
	}

	for (const BarDesc &b : d.bars) {
		unsigned i = b.reg / 4;
		switch (b.kind) {
		case BarKind::Io:
			value_[i] = (uint32_t)b.base | 1;
			wmask_[i] = bar_mask(b.size, 3);
			break;
		case BarKind::Io16:
			value_[i] = (uint32_t)b.base | 1;
			wmask_[i] = bar_mask(b.size, 3) & 0xffff;
			break;
		case BarKind::Mem32:
		case BarKind::MemPref:
		case BarKind::Mem1M:
			value_[i] = (uint32_t)b.base | (b.kind == BarKind::MemPref ? 8 : 0) |
			    (b.kind == BarKind::Mem1M ? 2 : 0);
			wmask_[i] = bar_mask(b.size, 15);
			// Keeps the address under 1 MB: size 0x100 leaves 0x000fff00 writable.
			if (b.kind == BarKind::Mem1M)
				wmask_[i] &= 0x000ffff0;
			break;
		case BarKind::Mem64:
		case BarKind::Mem64Pref:
			value_[i] = (uint32_t)b.base | 4 | (b.kind == BarKind::Mem64Pref ? 8 : 0);
			// From 4 GB up the low word has no writable address bits and the size shows in the
			// high word alone; 8 GB gives a high mask of 0xfffffffe.
			wmask_[i] = b.size && b.size < (1ull << 32) ? bar_mask(b.size, 15) : 0;
			if (i + 1 < 64) {
				value_[i + 1] = (uint32_t)(b.base >> 32);
				wmask_[i + 1] = b.size ? (uint32_t)~((b.size - 1) >> 32) : 0;
			}
			break;
		}
		// Drops the type bits too, since an absent I/O BAR would otherwise still read 1.
		if (b.size == 0)
			value_[i] = 0, wmask_[i] = 0;
	}

	if (!d.caps.empty()) {
		int ptrreg = d.header == 2 ? 0x14 : 0x34;
		int first = d.cap_ptr >= 0 ? d.cap_ptr : d.caps[0].offset;
		value_[ptrreg / 4] = (value_[ptrreg / 4] & ~0xffu) | (uint32_t)first;
		for (size_t k = 0; k < d.caps.size(); k++) {
			const CapDesc &c = d.caps[k];
			// An explicit next pointer may be a bad one, which is how tests build broken chains.
			// By default entries at 0x40 and 0x48 link up, and the last one ends with 0.
			int next = c.next >= 0 ? c.next : (k + 1 < d.caps.size() ? d.caps[k + 1].offset : 0);
			value_[c.offset / 4] = c.id | (uint32_t)next << 8 | c.upper << 16;
			for (size_t j = 0; j < c.more.size(); j++) {
				value_[c.offset / 4 + 1 + j] = c.more[j];
				wmask_[c.offset / 4 + 1 + j] = 0xffffffff;
			}
		}
	}
	// Raw words and masks come last so that they override whatever was derived above.
	for (auto &[reg, v] : d.words)
		value_[reg / 4] = v;
	for (auto &[reg, m] : d.writable)
		wmask_[reg / 4] = m;
}

uint32_t
Function::config_read(uint8_t reg)
{
	// Runs first, so a hook that calls set_word changes the value this same read returns.
	if (on_read)
		on_read(*this, reg & 0xfc);
	return value_[reg / 4];
}

void
Function::config_write(uint8_t reg, uint32_t value, uint8_t byte_enables)
{
	reg &= 0xfc;
	uint32_t be = 0;
	for (unsigned i = 0; i < 4; i++)
		if (byte_enables & (1u << i))
			be |= 0xffu << (8 * i);
	// A bit changes only if its byte is enabled and its mask allows it; the log below keeps the
	// value as sent, before masking.
	uint32_t m = wmask_[reg / 4] & be;
	value_[reg / 4] = (value_[reg / 4] & ~m) | (value & m);
	writes.emplace_back(reg, value);
	if (on_write)
		on_write(*this, reg, value);
}

bool
Function::written(uint8_t reg) const
{
	// The log holds dword-aligned offsets, so an unaligned reg finds nothing.
	for (auto &w : writes)
		if (w.first == reg)
			return true;
	return false;
}

namespace {

void attach_hook(vx::device *, vx::device *, void *) {}

int bus_maxdevs(void *v, int) { return static_cast<Host *>(v)->maxdevs; }

uint32_t make_tag(void *, int bus, int dev, int fn)
{
	return (uint32_t)bus << 16 | (uint32_t)dev << 11 | (uint32_t)fn << 8;
}

void decompose_tag(void *, uint32_t tag, int *bp, int *dp, int *fp)
{
	if (bp)
		*bp = (tag >> 16) & 0xff;
	if (dp)
		*dp = (tag >> 11) & 0x1f;
	if (fp)
		*fp = (tag >> 8) & 0x7;
}

uint32_t conf_read(void *v, uint32_t tag, int reg)
{
	Host *h = static_cast<Host *>(v);
	// Logged before the register check, so a refused access shows up in the log as well.
	h->accesses.push_back({'r', tag, reg});
	if (reg < 0 || reg > 0xfc || (reg & 3))
		throw std::logic_error("conf_read: register " + std::to_string(reg));
	sim::PciFunction *f = h->route(tag);
	return f ? f->config_read((uint8_t)reg) : 0xffffffff;
}

void conf_write(void *v, uint32_t tag, int reg, uint32_t val)
{
	Host *h = static_cast<Host *>(v);
	h->accesses.push_back({'w', tag, reg});
	if (reg < 0 || reg > 0xfc || (reg & 3))
		throw std::logic_error("conf_write: register " + std::to_string(reg));
	if (sim::PciFunction *f = h->route(tag))
		f->config_write((uint8_t)reg, val, 0xf);
}

void conf_interrupt(void *v, int bus, int dev, int pin, int swiz, int *line)
{
	Host *h = static_cast<Host *>(v);
	h->intr_calls.push_back({bus, dev, pin, swiz});
	*line = h->intr_line;
}

} // namespace

Host::Host()
{
	buses_.push_back(std::make_unique<Bus>());
	pc_.pc_conf_v = this;
	pc_.pc_attach_hook = attach_hook;
	pc_.pc_bus_maxdevs = bus_maxdevs;
	pc_.pc_make_tag = make_tag;
	pc_.pc_decompose_tag = decompose_tag;
	pc_.pc_conf_read = conf_read;
	pc_.pc_conf_write = conf_write;
	pc_.pc_intr_v = this;
	pc_.pc_conf_interrupt = conf_interrupt;
}

Host::~Host() = default;

Function &
Host::add(int bus, int dev, int fn, const FnDesc &d)
{
	Bus &b = *buses_.at(bus);
	functions_.push_back(std::make_unique<Function>(d));
	Function *f = functions_.back().get();
	b.fns[dev][fn] = f;
	b.bus->attach(dev, fn, f);
	return *f;
}

int
Host::bridge(int bus, int dev, int fn, FnDesc d)
{
	// A description that is not type 1, the default argument included, is replaced as a whole and
	// its other fields are lost.
	if (d.header != 1)
		d = bridge_desc();
	Bus &parent = *buses_.at(bus);
	functions_.push_back(std::make_unique<Function>(d));
	Function *header = functions_.back().get();
	bridges_.push_back(std::make_unique<sim::PciBridge>(*header));
	sim::PciBridge *br = bridges_.back().get();
	// The table keeps the header so that at() can return it, while the bus gets the bridge model
	// that wraps it.
	parent.fns[dev][fn] = header;
	parent.bus->attach(dev, fn, br);
	buses_.push_back(std::make_unique<Bus>());
	buses_.back()->bus = &br->secondary();
	return (int)buses_.size() - 1;
}

Function *
Host::at(int handle, int dev, int fn)
{
	return buses_.at(handle)->fns[dev][fn];
}

sim::PciFunction *
Host::route(uint32_t tag)
{
	return sim::pci_config_target(*buses_[0]->bus, (tag >> 16) & 0xff, (tag >> 11) & 0x1f,
	    (tag >> 8) & 7);
}

FnDesc
bridge_desc()
{
	FnDesc d;
	d.vendor = 0x1011;
	d.device = 0x0001;
	d.class_reg = 0x06040000;
	d.header = 1;
	return d;
}

std::string
take_console()
{
	std::string s = vxhost::console();
	vxhost::console_clear();
	return s;
}

} // namespace pcifix
