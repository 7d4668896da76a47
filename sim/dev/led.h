// The board's four-character LED display: one byte-wide character register per position,
// 0xc (physical 0x1ff2001c) the leftmost down to 0x0 (0x1ff20010) the rightmost. The start-up
// code shows progress codes on it; the model keeps the trace of complete codes.
#ifndef SIM_DEV_LED_H
#define SIM_DEV_LED_H

#include <functional>
#include <string>
#include <vector>

#include "dev/device.h"

namespace sim {

class Led : public Device {
public:
	static constexpr uint32_t SIZE = 0x10;

	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	bool events_follow_accesses() const override { return true; }

	// What the display shows now, leftmost first.
	std::string shown() const { return std::string(chars_, 4); }
	// Every code shown so far, in order: a code is complete once all four positions have
	// been written since the previous one.
	const std::vector<std::string> &codes() const { return codes_; }
	// Called with each complete code.
	std::function<void(const std::string &)> on_code;

private:
	char chars_[4] = {' ', ' ', ' ', ' '};
	unsigned written_ = 0;
	std::vector<std::string> codes_;
};

} // namespace sim

#endif
