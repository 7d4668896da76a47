/*
 * Forwards configuration, memory and I/O cycles from a bridge's primary side to the bus behind it.
 * The bus numbers and windows are read back from the header registers on each cycle, so a
 * configuration write takes effect at once with no copy to update. PciBridge keeps the default
 * decode_ranges(), so its primary bus offers it every cycle and the window checks here decide. Bus
 * numbers are resolved by recursion through nested bridges.
 */
#include "pci_bridge.h"

namespace sim {

namespace {
constexpr unsigned kCommand = 0x04, kBusInfo = 0x18, kIoStatus = 0x1c, kMem = 0x20,
		   kPrefMem = 0x24, kIoHigh = 0x30;
constexpr uint32_t kCmdIo = 0x1, kCmdMem = 0x2;
} // namespace

PciType1Header::PciType1Header(uint16_t vendor, uint16_t device, uint8_t revision, bool io32,
    bool pref64)
    : PciHeader(vendor, device, 0x060400, revision)
{
	RegFile<256> &r = regs();
	// Replaces the header type PciHeader set. No BAR is added here, so PciHeader decodes nothing
	// from 0x18 up, where this layout keeps bus numbers and windows.
	r.init(0x0e, 1, 0x01);
	r.writable(kBusInfo, 4, 0xffffffff);
	// The read-only 1 in each low nibble announces 32-bit I/O addressing; in_io_window() tests it
	// before using kIoHigh.
	r.init(kIoStatus, 2, io32 ? 0x0101 : 0x0000);
	r.writable(kIoStatus, 2, 0xf0f0);
	r.w1c(0x1e, 2, 0xf900);
	r.writable(kMem, 4, 0xfff0fff0);
	r.init(kPrefMem, 4, pref64 ? 0x00010001 : 0);
	r.writable(kPrefMem, 4, 0xfff0fff0);
	r.writable(0x28, 4, pref64 ? 0xffffffff : 0);
	r.writable(0x2c, 4, pref64 ? 0xffffffff : 0);
	r.writable(kIoHigh, 4, io32 ? 0xffffffff : 0);
	r.writable(0x3e, 2, 0x0fff);
}

PciFunction *PciBridge::config_target(unsigned bus, unsigned device, unsigned function)
{
	uint32_t bi = header_.config_read(kBusInfo);
	// For 0x00030100 the secondary bus is 1 and the subordinate 3: bus 1 is looked up directly, 2
	// and 3 are searched for further down, and 4 gets null.
	unsigned sec = (bi >> 8) & 0xff, sub = (bi >> 16) & 0xff;
	// A secondary number of 0 is the reset state: the bridge forwards nothing yet.
	if (sec == 0 || bus < sec || bus > sub)
		return nullptr;
	if (bus == sec)
		return secondary_.function(device, function);
	// Empty slots and functions that are not a PciBridge both give null from dynamic_cast and are
	// skipped.
	for (unsigned d = 0; d < PciBus::kDevices; d++)
		for (unsigned f = 0; f < PciBus::kFunctions; f++)
			if (auto *b = dynamic_cast<PciBridge *>(secondary_.function(d, f)))
				if (PciFunction *t = b->config_target(bus, device, function))
					return t;
	return nullptr;
}

bool PciBridge::in_mem_window(uint32_t addr, unsigned size)
{
	if (!(header_.config_read(kCommand) & kCmdMem))
		return false;
	uint64_t end = (uint64_t)addr + size - 1;
	for (unsigned reg : {kMem, kPrefMem}) {
		uint32_t w = header_.config_read((uint8_t)reg);
		// Base is in the low half and limit in the high half, in 1 MB steps: 0xe010e000 opens
		// 0xe0000000 to 0xe01fffff. The limit is inclusive, and a base above it closes the window.
		uint64_t base = (uint64_t)(w & 0xfff0) << 16, limit = (uint64_t)(w & 0xfff00000) | 0xfffff;
		if (base <= limit && addr >= base && end <= limit)
			return true;
	}
	return false;
}

bool PciBridge::in_io_window(uint32_t addr, unsigned size)
{
	if (!(header_.config_read(kCommand) & kCmdIo))
		return false;
	uint32_t w = header_.config_read(kIoStatus);
	uint64_t base = (uint64_t)(w & 0xf0) << 8, limit = (uint64_t)(w & 0xf000) | 0xfff;
	if ((w & 0xf) == 1) {
		uint32_t hi = header_.config_read(kIoHigh);
		// The high register holds the upper 16 bits of the base in its low half and of the limit
		// in its high half. With w = 0x2010 the window is 0x1000 to 0x2fff; hi = 0x00010001 moves
		// it to 0x11000 to 0x12fff.
		base |= (uint64_t)(hi & 0xffff) << 16;
		limit |= (uint64_t)(hi & 0xffff0000);
	}
	uint64_t end = (uint64_t)addr + size - 1;
	return base <= limit && addr >= base && end <= limit;
}

bool PciBridge::mem_read(uint32_t addr, unsigned size, uint64_t &value)
{
	// The null initiator excludes no target on the secondary bus from claiming the cycle.
	return in_mem_window(addr, size) && secondary_.mem_read(addr, size, value, nullptr);
}

bool PciBridge::mem_write(uint32_t addr, unsigned size, uint64_t value)
{
	return in_mem_window(addr, size) && secondary_.mem_write(addr, size, value, nullptr);
}

bool PciBridge::io_read(uint32_t addr, unsigned size, uint64_t &value)
{
	return in_io_window(addr, size) && secondary_.io_read(addr, size, value, nullptr);
}

bool PciBridge::io_write(uint32_t addr, unsigned size, uint64_t value)
{
	return in_io_window(addr, size) && secondary_.io_write(addr, size, value, nullptr);
}

PciFunction *pci_config_target(PciBus &root, unsigned bus, unsigned device, unsigned function)
{
	if (bus == 0)
		return root.function(device, function);
	// Unlike config_target(), no range is checked at this level; each bridge on the root refuses
	// buses outside its own.
	for (unsigned d = 0; d < PciBus::kDevices; d++)
		for (unsigned f = 0; f < PciBus::kFunctions; f++)
			if (auto *b = dynamic_cast<PciBridge *>(root.function(d, f)))
				if (PciFunction *t = b->config_target(bus, device, function))
					return t;
	return nullptr;
}

} // namespace sim
