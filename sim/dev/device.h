// The simulator's device interface: how the CPU reaches physical addresses outside RAM,
// how devices raise interrupt lines, and the one deterministic virtual clock they share.
// Device models implement it; host unit tests drive them through it directly.
#ifndef SIM_DEV_DEVICE_H
#define SIM_DEV_DEVICE_H

#include <cstdint>

namespace sim {

// Simulated time in CPU pipeline cycles since reset. Count runs at half this rate.
// Everything time-dependent (Count, the RTC's periodic flag and its seconds, UART
// character timing) is derived from it, so a run is the same every time.
class Clock {
public:
	explicit Clock(uint64_t pipeline_hz = 100000000) : hz_(pipeline_hz) {}
	uint64_t hz() const { return hz_; }
	uint64_t cycles() const { return cycles_; }
	void advance(uint64_t n) { cycles_ += n; }
	void set(uint64_t c) { cycles_ = c; }
	// Nanoseconds of simulated time (exact for rates dividing 1e9; otherwise floor).
	uint64_t ns() const { return (uint64_t)((unsigned __int128)cycles_ * 1000000000u / hz_); }
	uint64_t cycles_for_ns(uint64_t ns) const { return (uint64_t)((unsigned __int128)ns * hz_ / 1000000000u); }

private:
	uint64_t hz_;
	uint64_t cycles_ = 0;
};

class AddressMap;
class Device;

// The way a byte access through a chain of bridges takes to the device that answers it,
// when every bridge on the way only passes it on: the leaf and its offset, the map that
// keeps the leaf's next event, and the waits of the buses crossed. The leaf is one whose
// events follow its accesses and that passes nothing on; the bridges' own next events do
// not move with a routed access, and the buses crossed report the leaf's. A byte the
// leaf refuses reads all ones and is taken, as on the ISA bus, the only bus that makes
// routes. A route holds while device_route_epoch is unchanged: whatever can change a
// bridge's decode (a window register, a configuration write, a mapping) bumps it.
struct DeviceRoute {
	Device *leaf = nullptr;
	uint32_t offset = 0;
	AddressMap *map = nullptr;
	uint64_t cycle_ns = 0;
};
inline uint64_t device_route_epoch = 1;

// A memory-mapped (or port-mapped, through a bridge window) device region. Offsets are
// relative to the base it is mapped at. Sizes are 1, 2, 4 or 8 bytes, little-endian.
// Returning false signals a bus error to the requester.
class Device {
public:
	virtual ~Device() = default;
	virtual bool read(uint32_t offset, unsigned size, uint64_t &value) = 0;
	virtual bool write(uint32_t offset, unsigned size, uint64_t value) = 0;
	// Called when simulated time reaches the cycle the device asked for with
	// next_event(); UINT64_MAX means no event pending.
	virtual void tick(uint64_t now_cycles) {}
	virtual uint64_t next_event() const { return UINT64_MAX; }
	// True when next_event() changes only in this device's own read(), write() and
	// tick(), and an access to it changes no other device's next event unless it
	// passes_accesses_on(), so whoever passes those calls on may keep the value between
	// them. Code that changes it otherwise (host input, a test) then bumps
	// device_event_epoch (the CPU's bus_changed() does). The default has next_event()
	// asked every time.
	virtual bool events_follow_accesses() const { return false; }
	// True for a bridge or window that passes accesses on to other devices: even when
	// its own events follow its accesses, an access to it may move theirs. One whose
	// events follow its accesses reaches them only through buses that report in
	// device_access_report (or bumps device_event_epoch).
	virtual bool passes_accesses_on() const { return false; }
	// For a bridge or window: where a byte access at `offset` ends up (see DeviceRoute).
	// False when the way is not that simple, or not known; the default.
	virtual bool route(uint32_t offset, DeviceRoute &r) { return false; }
};

// Kept next events are taken again whenever this changes.
inline uint64_t device_event_epoch = 1;

// What the device accesses since the requester last cleared it did to next events, as the
// buses in between report it: the earliest new next event of a kept device they reached,
// and whether one reached a device whose next event is asked every time, so that its
// move is not known.
struct DeviceAccessReport {
	uint64_t lowest = UINT64_MAX;
	bool unknown = false;
};
inline DeviceAccessReport device_access_report;

// The time the bus cycles of the device accesses since the requester last cleared it
// took beyond the CPU's own, in nanoseconds: the buses that are slower than the CPU's add
// theirs, and the CPU waits that long for an uncached access, as it does on the board.
inline uint64_t device_cycle_ns = 0;
constexpr uint64_t kIsaCycleNs = 1000;		// one ISA bus cycle
constexpr uint64_t kPciConfigCycleNs = 300;	// one PCI configuration cycle

// Bumped by every write into RAM the CPU does not make itself: a device's (DMA through
// a bridge's inbound window), and, at the start of each run, the host's since the last.
// The CPU's pre-decoded code looks at its words again when it moved.
inline uint64_t device_ram_writes = 0;

// An interrupt request line driven by a device (level-sensitive: the device holds it).
class IrqLine {
public:
	virtual ~IrqLine() = default;
	virtual void set(bool level) = 0;
};

// The physical bus the CPU sees: RAM as a fast path, everything else through devices.
class Bus {
public:
	virtual ~Bus() = default;
	uint8_t *ram = nullptr;		// physical [0, ram_size)
	uint32_t ram_size = 0;
	// Accesses outside RAM. false = nothing answered (bus error).
	virtual bool read(uint32_t paddr, unsigned size, uint64_t &value) = 0;
	virtual bool write(uint32_t paddr, unsigned size, uint64_t value) = 0;
	// The CPU's hardware interrupt inputs 0-4 (Cause IP2-IP6) as bits 0-4.
	virtual uint32_t irq_inputs() const = 0;
	// The earliest cycle at which any device wants tick(); the CPU calls tick() when
	// its clock reaches it.
	virtual uint64_t next_event() const { return UINT64_MAX; }
	virtual void tick(uint64_t now_cycles) {}
	// A jump to the reset entry (return to the monitor) or a fatal stop ends the run.
	bool halted = false;
	int exit_status = 0;
};

} // namespace sim

#endif
