// The MC146818 real-time clock behind an ISA index/data port pair (offset 0: register
// index, offset 1: data). The time registers hold raw bytes counted in binary, 24-hour
// form; the year register holds (year mod 100) + 80, so the chip's own leap-year rule (low
// two bits zero) stays right. Everything runs from the simulator's virtual clock: the
// 32.768 kHz time base is derived from it, the seconds update, UIP, and the periodic,
// alarm and update-ended flags.
#ifndef SIM_DEV_MC146818_H
#define SIM_DEV_MC146818_H

#include <array>
#include <cstdint>

#include "byte_regs.h"
#include "device.h"

namespace sim {

class Mc146818 : public ByteDevice {
public:
	// 2005-06-15 12:00:00 UTC, a Wednesday: the start time of deterministic runs.
	static constexpr int64_t kDeterministicStart = 1118836800;
	static constexpr uint32_t kTimeBaseHz = 32768;

	// Register numbers and bits.
	enum : uint8_t { kSec = 0, kSecAlarm, kMin, kMinAlarm, kHour, kHourAlarm, kDow, kDay, kMonth, kYear, kA, kB, kC, kD };
	static constexpr uint8_t kAUip = 0x80;
	static constexpr uint8_t kBSet = 0x80, kBPie = 0x40, kBAie = 0x20, kBUie = 0x10;
	static constexpr uint8_t kCIrqf = 0x80, kCPf = 0x40, kCAf = 0x20, kCUf = 0x10;

	// start_unix: the time of day the clock shows at virtual time 0 (seconds since
	// 1970-01-01 00:00:00 UTC).
	Mc146818(const Clock &clock, int64_t start_unix, IrqLine *irq = nullptr);
	void connect(IrqLine *irq);

	uint8_t read8(uint32_t offset) override;
	void write8(uint32_t offset, uint8_t value) override;
	uint64_t next_event() const override;
	bool events_follow_accesses() const override { return true; }
	void tick(uint64_t now) override;

	// A register as the chip holds it now, without the side effects of a bus read.
	uint8_t peek(unsigned reg);
	bool irq() const { return irq_level_; }

	// The register bytes for a time (seconds since 1970, UTC).
	static void encode_time(int64_t unix_seconds, uint8_t out[10]);

private:
	uint64_t ticks_at(uint64_t cycles) const;	// time-base ticks since the divider started
	uint64_t cycle_of_tick(uint64_t tick) const;	// first cycle at which ticks_at() >= tick
	bool running() const { return (regs_[kA] & 0x70) == 0x20; }
	uint64_t period_ticks() const;		// 0 when the periodic interrupt is off
	uint64_t next_second_tick(uint64_t after) const;
	void catch_up();
	void update_second();
	void update_irq();

	const Clock &clock_;
	IrqLine *irq_;
	bool irq_level_ = false;
	std::array<uint8_t, 64> regs_{};
	uint8_t index_ = 0;
	uint64_t origin_ = 0;	// cycle at which the divider chain last started
	uint64_t done_ = 0;	// time-base ticks already accounted for
	uint64_t second_phase_ = 0; // tick within each second at which the update ends
};

} // namespace sim

#endif
