/*
 * Models a two-channel PCI IDE controller with a bus-master DMA engine. Register cycles reach a
 * channel through its compatibility ports or, in native mode, through its BARs, and both paths
 * meet in reg_read() and reg_write(). For DMA, kick() only sets a due time; when tick() reaches
 * it, transfer() walks the descriptor table and copies between the drive's buffer and memory over
 * bus_. A mode change by configuration write redirects ports and interrupts together.
 */
#include "pciide.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kClassIde = 0x0101;
constexpr uint16_t kCmdBusMaster = 0x4;
constexpr uint8_t kBmStart = 0x01, kBmToMemory = 0x08;
constexpr uint8_t kBmDriveCapable = 0x60;
// Register numbers of the control block next to the command block's 0-7.
constexpr int kControl = 8;
} // namespace

PciIde::PciIde(const Clock &clock, uint16_t vendor, uint16_t device, uint8_t revision, uint8_t interface,
    std::array<Slot, 2> slots, bool multifunction, uint8_t interrupt_pin)
    : PciHeader(vendor, device, kClassIde << 8 | interface, revision, multifunction, interrupt_pin),
      clock_(clock), interface_(interface)
{
	// The mode of a channel whose mode is settable is the one writable bit.
	uint8_t settable = 0;
	if (interface & kIfSettable0)
		settable |= kIfNative0;
	if (interface & kIfSettable1)
		settable |= kIfNative1;
	regs().writable(0x09, 1, settable);
	for (unsigned i = 0; i < 2; i++) {
		SlotState &s = slots_[i];
		s.cfg = slots[i];
		// The engine and line keep pointers into this object, which therefore has to stay at one
		// address.
		s.engine.f = this, s.engine.slot = i;
		s.line.f = this, s.line.slot = i;
		s.channel.set_dma_engine(&s.engine);
		s.channel.set_irq_line(&s.line);
		// Native-mode blocks exist where the channel can be in native mode.
		uint8_t can_native = i ? kIfNative1 | kIfSettable1 : kIfNative0 | kIfSettable0;
		if (s.cfg.present && (interface & can_native)) {
			// Channel 0 uses BARs 0 and 1, channel 1 uses BARs 2 and 3: eight command registers,
			// then a four-byte control block.
			add_io_bar(2 * i, 8);
			add_io_bar(2 * i + 1, 4);
		}
	}
	if (interface & kIfBusMaster)
		add_io_bar(4, 16);
}

void PciIde::config_write(uint8_t reg, uint32_t value, uint8_t byte_enables)
{
	PciHeader::config_write(reg, value, byte_enables);
	// Read back rather than taken from value, because the byte enables and the writable mask
	// decide what changed.
	interface_ = (uint8_t)regs().get(0x09, 1);
	// Interrupts follow the mode the channels are in now; an engine that was started
	// while bus mastering was off runs once it is on.
	for (unsigned i = 0; i < 2; i++) {
		// Passing the unchanged level reroutes the interrupt without a rising edge, so kBmIntr is
		// not set again.
		intrq(i, slots_[i].level);
		kick(i);
	}
}

bool PciIde::decode_ranges(bool io, std::vector<PciRange> &out) const
{
	// These ranges have to cover every port compat_port() accepts, since the bus offers no cycle
	// outside them.
	PciHeader::decode_ranges(io, out);
	if (!io || !io_enabled())
		return true;
	for (unsigned i = 0; i < 2; i++) {
		const SlotState &s = slots_[i];
		if (!s.cfg.present || native(i))
			continue;
		uint32_t cmd = kCompatCmd[s.cfg.compat], ctl = kCompatCtl[s.cfg.compat];
		out.push_back({cmd, (uint64_t)cmd + 8});
		out.push_back({ctl, (uint64_t)ctl + 1});
	}
	return true;
}

bool PciIde::compat_port(uint32_t addr, unsigned size, unsigned &slot, int &reg) const
{
	for (unsigned i = 0; i < 2; i++) {
		const SlotState &s = slots_[i];
		if (!s.cfg.present || native(i))
			continue;
		uint32_t cmd = kCompatCmd[s.cfg.compat], ctl = kCompatCtl[s.cfg.compat];
		if (addr >= cmd && addr + size <= cmd + 8) {
			slot = i;
			reg = (int)(addr - cmd);
			return true;
		}
		// The control port answers byte accesses only; a wider one starting there is left
		// unclaimed.
		if (addr == ctl && size == 1) {
			slot = i;
			reg = kControl;
			return true;
		}
	}
	return false;
}

uint32_t PciIde::reg_read(unsigned slot, int reg, unsigned size)
{
	IdeChannel &ch = slots_[slot].channel;
	if (reg == kControl)
		return ch.read_alt_status();
	// The data register takes the whole width as one access; splitting it into bytes would spill
	// into the neighbouring registers.
	if (reg == ata::DATA)
		return ch.read_cmd(ata::DATA, size);
	uint32_t v = 0;
	// Other registers are read one by one, lowest first, stopping after register 7: a dword at
	// register 6 reads 6 and 7 and leaves the upper two bytes zero.
	for (unsigned i = 0; i < size && reg + (int)i < 8; i++)
		v |= ch.read_cmd((unsigned)reg + i, 1) << (8 * i);
	return v;
}

void PciIde::reg_write(unsigned slot, int reg, unsigned size, uint32_t v)
{
	IdeChannel &ch = slots_[slot].channel;
	if (reg == kControl) {
		ch.write_control((uint8_t)v);
		return;
	}
	if (reg == ata::DATA) {
		ch.write_cmd(ata::DATA, size, v);
		return;
	}
	for (unsigned i = 0; i < size && reg + (int)i < 8; i++)
		ch.write_cmd((unsigned)reg + i, 1, (v >> (8 * i)) & 0xff);
}

bool PciIde::io_read(uint32_t addr, unsigned size, uint64_t &value)
{
	unsigned slot;
	int reg;
	// Compatibility ports come before the BARs; PciHeader::io_read() returns to this class through
	// bar_read().
	if (io_enabled() && compat_port(addr, size, slot, reg)) {
		value = reg_read(slot, reg, size);
		return true;
	}
	return PciHeader::io_read(addr, size, value);
}

bool PciIde::io_write(uint32_t addr, unsigned size, uint64_t value)
{
	unsigned slot;
	int reg;
	if (io_enabled() && compat_port(addr, size, slot, reg)) {
		reg_write(slot, reg, size, (uint32_t)value);
		return true;
	}
	return PciHeader::io_write(addr, size, value);
}

bool PciIde::bar_read(unsigned bar, uint32_t off, unsigned size, uint64_t &value)
{
	if (bar == 4) {
		value = 0;
		for (unsigned i = 0; i < size; i++)
			value |= (uint64_t)bm_read8(off + i) << (8 * i);
		return true;
	}
	unsigned slot = bar / 2;
	// In compatibility mode the command and control BARs leave the cycle unclaimed, even if the
	// guest programmed them.
	if (!native(slot))
		return false;
	if (bar & 1) {
		// Only a byte at offset 2 reaches the channel. Other reads are still claimed and give
		// 0xff, and other writes are dropped.
		value = off == 2 && size == 1 ? slots_[slot].channel.read_alt_status() : 0xff;
		return true;
	}
	value = reg_read(slot, (int)off, size);
	return true;
}

bool PciIde::bar_write(unsigned bar, uint32_t off, unsigned size, uint64_t value)
{
	if (bar == 4) {
		for (unsigned i = 0; i < size; i++)
			bm_write8(off + i, (uint8_t)(value >> (8 * i)));
		return true;
	}
	unsigned slot = bar / 2;
	if (!native(slot))
		return false;
	if (bar & 1) {
		if (off == 2 && size == 1)
			slots_[slot].channel.write_control((uint8_t)value);
		return true;
	}
	reg_write(slot, (int)off, size, (uint32_t)value);
	return true;
}

uint8_t PciIde::bm_read8(unsigned off)
{
	// Each channel has eight bytes: offset 0x0a is register 2, the status, of channel 1.
	SlotState &s = slots_[off / 8 & 1];
	if (!s.cfg.present)
		return 0;
	switch (off & 7) {
	case 0: return s.bm_cmd;
	case 2: return s.bm_status;
	// Gives the table address as programmed; the engine advances next_prd instead.
	case 4: case 5: case 6: case 7: return (uint8_t)(s.bm_prd >> (8 * (off & 3)));
	}
	return 0;
}

void PciIde::bm_write8(unsigned off, uint8_t v)
{
	unsigned slot = off / 8 & 1;
	SlotState &s = slots_[slot];
	if (!s.cfg.present)
		return;
	switch (off & 7) {
	case 0: {
		// Only a change of the start bit acts, so rewriting the command with it still set does not
		// restart the table.
		bool was = s.bm_cmd & kBmStart, now = v & kBmStart;
		s.bm_cmd = v & (kBmStart | kBmToMemory);
		if (now && !was) {
			s.bm_status |= kBmActive;
			s.next_prd = s.bm_prd;
			// With nothing left and last clear, transfer() loads the first descriptor before
			// moving data.
			s.seg_left = 0;
			s.last = false;
			kick(slot);
		} else if (!now && was) {
			// Stopping the engine abandons the transfer where it is.
			s.bm_status &= (uint8_t)~kBmActive;
			s.due = UINT64_MAX;
		}
		return;
	}
	case 2:
		s.bm_status = (uint8_t)((s.bm_status & ~kBmDriveCapable) | (v & kBmDriveCapable));
		// The error and interrupt bits clear where a one is written, while the drive-capable bits
		// above simply take the value. kBmActive cannot be changed from here.
		s.bm_status &= (uint8_t)~(v & (kBmError | kBmIntr));
		return;
	case 4: case 5: case 6: case 7: {
		unsigned sh = 8 * (off & 3);
		s.bm_prd = (s.bm_prd & ~(0xffu << sh)) | (uint32_t)v << sh;
		// The table address stays dword aligned: writing 0x77 to the low byte stores 0x74.
		s.bm_prd &= ~3u;
		return;
	}
	}
}

void PciIde::intrq(unsigned slot, bool level)
{
	SlotState &s = slots_[slot];
	// Latched on the rising edge only. A falling line leaves the bit set until the guest clears
	// it.
	if (level && !s.level)
		s.bm_status |= kBmIntr;
	s.level = level;
	if (s.cfg.present) {
		if (IrqLine *l = compat_irq_[s.cfg.compat])
			l->set(level && !native(slot));
	}
	bool nat = false;
	// Both native channels share one line, so it drops only when neither holds it up.
	for (unsigned i = 0; i < 2; i++)
		nat |= slots_[i].cfg.present && native(i) && slots_[i].level;
	if (nat != native_level_ && native_irq_)
		native_irq_->set(nat);
	native_level_ = nat;
}

// The drive asks for DMA or the engine was started: the transfer runs for the time the
// drive's bytes take.
void PciIde::kick(unsigned slot)
{
	SlotState &s = slots_[slot];
	IdeDrive *d = s.channel.selected();
	// A due time already set means a transfer is pending, and a second request must not postpone
	// it.
	if (!(s.bm_status & kBmActive) || !d || !d->dmarq() || s.due != UINT64_MAX)
		return;
	// The engine stays active without a due time here; config_write() tries again once bus
	// mastering may be on.
	if (!(command() & kCmdBusMaster) || d->dma_to_host() != bool(s.bm_cmd & kBmToMemory))
		return;
	s.due = clock_.cycles() + clock_.cycles_for_ns(d->dma_remaining() * IdeDrive::kDmaNsPerByte);
}

bool PciIde::load_prd(SlotState &s)
{
	uint64_t base, count;
	if (!bus_ || !bus_->mem_read(s.next_prd, 4, base, this) || !bus_->mem_read(s.next_prd + 4, 4, count, this))
		return false;
	s.next_prd += 8;
	s.seg_addr = (uint32_t)base & ~1u;
	// A descriptor is an address, then a count whose bit 31 marks the last entry: 0x80000200 is
	// 512 bytes and ends the table. A count of 0 stands for 64 KB.
	s.seg_left = (uint32_t)count & 0xffff;
	if (!s.seg_left)
		s.seg_left = 0x10000;
	s.last = count & 0x80000000u;
	return true;
}

bool PciIde::move(uint32_t addr, uint8_t *p, unsigned n, bool to_memory)
{
	for (unsigned i = 0; i < n;) {
		// Aligned dwords where possible, single bytes at the edges: 7 bytes at 0x1002 go as two
		// bytes, a dword at 0x1004 and one byte at 0x1008.
		unsigned w = (addr + i) % 4 == 0 && n - i >= 4 ? 4 : 1;
		uint64_t v = 0;
		if (to_memory) {
			for (unsigned k = 0; k < w; k++)
				v |= (uint64_t)p[i + k] << (8 * k);
			if (!bus_->mem_write(addr + i, w, v, this))
				return false;
		} else {
			if (!bus_->mem_read(addr + i, w, v, this))
				return false;
			for (unsigned k = 0; k < w; k++)
				p[i + k] = (uint8_t)(v >> (8 * k));
		}
		i += w;
	}
	return true;
}

void PciIde::transfer(unsigned slot)
{
	SlotState &s = slots_[slot];
	IdeDrive *d = s.channel.selected();
	bool to_memory = s.bm_cmd & kBmToMemory;
	// The segment state outlives the call, so a drive that pauses and asks again resumes in
	// mid-descriptor.
	while ((s.bm_status & kBmActive) && d && d->dmarq() && bus_) {
		if (!s.seg_left) {
			// The table ended while the drive still has data: the engine stops without an error.
			if (s.last) {
				s.bm_status &= (uint8_t)~kBmActive;
				break;
			}
			if (!load_prd(s)) {
				s.bm_status = (uint8_t)((s.bm_status & ~kBmActive) | kBmError);
				regs().set_bits(0x06, 2, kStatusMasterAbort);
				return;
			}
		}
		// The address counter's low 16 bits count; the page bits stay.
		uint32_t page_left = 0x10000 - (s.seg_addr & 0xffff);
		// From 0x1fff0 with 0x40 bytes left, the first piece is 0x10 bytes; the address then wraps
		// to 0x10000 for the other 0x30.
		unsigned n = (unsigned)std::min<uint64_t>({s.seg_left, d->dma_remaining(), page_left});
		if (!move(s.seg_addr, d->dma_data(), n, to_memory)) {
			s.bm_status = (uint8_t)((s.bm_status & ~kBmActive) | kBmError);
			regs().set_bits(0x06, 2, kStatusMasterAbort);
			return;
		}
		s.seg_addr = (s.seg_addr & 0xffff0000u) | ((s.seg_addr + n) & 0xffff);
		s.seg_left -= n;
		d->dma_advance(n);
	}
	// The table ran out together with the drive's data.
	if (!s.seg_left && s.last)
		s.bm_status &= (uint8_t)~kBmActive;
}

uint64_t PciIde::next_event() const
{
	uint64_t t = UINT64_MAX;
	for (const SlotState &s : slots_)
		t = std::min({t, s.due, s.channel.next_event()});
	return t;
}

void PciIde::tick(uint64_t now)
{
	for (unsigned i = 0; i < 2; i++) {
		SlotState &s = slots_[i];
		if (s.due <= now) {
			// Cleared before the transfer because kick() ignores a slot with a due time, and a
			// request raised meanwhile needs a new one.
			s.due = UINT64_MAX;
			transfer(i);
		}
		// Checked after the transfer, so a channel event it made due runs in this same tick.
		if (s.channel.next_event() <= now)
			s.channel.tick(now);
	}
}

} // namespace sim
