#include "p5064_intc.h"

namespace sim {

namespace {
constexpr uint32_t kErrorOffset = 0x04;
constexpr uint32_t kSteerOffset = 0x10; // five registers, 0x10-0x20
} // namespace

P5064Intc::P5064Intc()
{
	for (auto &l : lines_)
		l = std::make_unique<WiredOr>(&notify_);
}

void P5064Intc::connect_cpu(unsigned n, IrqLine *line)
{
	cpu_.at(n) = line;
	if (line)
		line->set((cpu_level_ >> n) & 1);
}

void P5064Intc::update_outputs()
{
	// Every change of a source line comes here, so the status registers read the kept
	// levels.
	uint64_t levels = 0;
	for (unsigned s = 0; s < kSources; s++)
		if (lines_[s]->level())
			levels |= 1ull << s;
	levels_ = levels;
	uint32_t now = cpu_inputs(), changed = now ^ cpu_level_;
	cpu_level_ = now;
	for (unsigned n = 0; n < 5; n++)
		if (((changed >> n) & 1) && cpu_[n])
			cpu_[n]->set((now >> n) & 1);
}

int P5064Intc::status_index(uint32_t offset)
{
	switch (offset) {
	case 0x00: return 0;
	case 0x08: return 2;
	case 0x0c: return 3;
	case 0x24: return 4;
	default: return -1;
	}
}

// Each steering register serves four sources: the low or high half of a status register.
int P5064Intc::steer_reg(unsigned source)
{
	unsigned reg = source >> 3;
	bool high = source & 4;
	switch (reg) {
	case 0: return high ? 1 : 0;
	case 2: return high ? 2 : 4;
	case 3: return high ? -1 : 3;
	default: return -1;
	}
}

IrqLine *P5064Intc::pin(unsigned source)
{
	return lines_.at(source)->pin();
}

void P5064Intc::force(unsigned source, bool level)
{
	IrqLine *&p = host_.at(source);
	if (!p)
		p = pin(source);
	p->set(level);
}

// Only sources with a steering field are wired to anything.
uint8_t P5064Intc::pending(unsigned reg) const
{
	static const uint64_t wired = [] {
		uint64_t m = 0;
		for (unsigned s = 0; s < kSources; s++)
			if (steer_reg(s) >= 0)
				m |= 1ull << s;
		return m;
	}();
	return reg < 5 ? (uint8_t)((levels_ & wired) >> (8 * reg)) : 0;
}

uint32_t P5064Intc::cpu_inputs() const
{
	uint32_t in = error_ ? 0x10 : 0;
	for (unsigned s = 0; s < kSources; s++) {
		int sr = steer_reg(s);
		if (sr < 0 || !(enable_[s >> 3] & (1u << (s & 7))) || !lines_[s]->level())
			continue;
		in |= 1u << ((steer_[sr] >> steer_shift(s)) & 3);
	}
	return in;
}

bool P5064Intc::read(uint32_t offset, unsigned size, uint64_t &value)
{
	uint32_t reg = offset & ~3u, lane = offset & 3;
	uint32_t v;
	if (int r = status_index(reg); r >= 0)
		v = pending((unsigned)r);
	else if (reg == kErrorOffset)
		v = error_;
	else if (reg >= kSteerOffset && reg <= kSteerOffset + 0x10)
		v = steer_[(reg - kSteerOffset) / 4];
	else
		return false;
	value = (v >> (8 * lane)) & (size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1);
	return true;
}

bool P5064Intc::write(uint32_t offset, unsigned size, uint64_t value)
{
	uint32_t reg = offset & ~3u;
	// The registers are eight bits wide, in byte lane 0: a write that leaves lane 0 out
	// changes nothing.
	bool lane0 = (offset & 3) == 0;
	uint8_t v = (uint8_t)value;
	if (int r = status_index(reg); r >= 0) {
		if (lane0)
			enable_[(unsigned)r] = v;
	} else if (reg == kErrorOffset) {
		if (lane0)
			error_ &= (uint8_t)~v;
	} else if (reg >= kSteerOffset && reg <= kSteerOffset + 0x10) {
		if (lane0)
			steer_[(reg - kSteerOffset) / 4] = v;
	} else {
		return false;
	}
	update_outputs();
	return true;
}

} // namespace sim
