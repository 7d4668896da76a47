/*
 * Merges twelve wired-or source lines into five CPU interrupt inputs. A line change reaches
 * update_outputs through notify_, while register writes and raised errors call it directly; it
 * recomputes the inputs with cpu_inputs and drives only the lines that changed.
 */
#include "p4032_intc.h"

namespace sim {

P4032Intc::P4032Intc()
{
	for (auto &l : lines_)
		l = std::make_unique<WiredOr>(&notify_);
}

IrqLine *P4032Intc::pin(unsigned source) { return lines_.at(source)->pin(); }

void P4032Intc::force(unsigned source, bool level)
{
	IrqLine *&p = host_.at(source);
	// One pin per source is taken on first use, so repeated calls move the same driver instead of
	// adding more.
	if (!p)
		p = pin(source);
	p->set(level);
}

void P4032Intc::connect_cpu(unsigned n, IrqLine *line)
{
	cpu_.at(n) = line;
	// update_outputs reports changes only, so a line attached late is given the current level
	// here.
	if (line)
		line->set((cpu_level_ >> n) & 1);
}

uint8_t P4032Intc::pending(unsigned reg) const
{
	uint8_t v = 0;
	for (unsigned s = 0; s < kSources; s++)
		if (reg_of(s) == reg && lines_[s]->level())
			v |= bit_of(s);
	return v;
}

// Sources 0-3 use steering register 2, 4-7 register 0, 8-11 register 1; four 2-bit
// fields each, in source order.
unsigned P4032Intc::line_of(unsigned source) const
{
	unsigned reg = source < 4 ? 2 : source < 8 ? 0 : 1;
	// Source 6, for example, uses bits 4-5 of steer_[0].
	return (steer_[reg] >> (2 * (source & 3))) & 3;
}

uint32_t P4032Intc::cpu_inputs() const
{
	uint32_t in = error_ ? 1u << 4 : 0;
	for (unsigned s = 0; s < kSources; s++)
		if (lines_[s]->level() && (enable_[reg_of(s)] & bit_of(s)))
			in |= 1u << line_of(s);
	return in;
}

void P4032Intc::update_outputs()
{
	uint32_t now = cpu_inputs(), changed = now ^ cpu_level_;
	// Stored before the lines are driven, so a nested update compares against the new levels.
	cpu_level_ = now;
	for (unsigned n = 0; n < 5; n++)
		if (((changed >> n) & 1) && cpu_[n])
			cpu_[n]->set((now >> n) & 1);
}

bool P4032Intc::read(uint32_t offset, unsigned size, uint64_t &value)
{
	if (size != 4 || (offset & 3))
		return false;
	switch (offset) {
	case 0x00: value = pending(0); break;
	case 0x04: value = error_; break;
	case 0x08: value = pending(2); break;
	case 0x0c: value = steer_[0]; break;
	case 0x10: value = steer_[1]; break;
	case 0x14: value = steer_[2]; break;
	default: return false;
	}
	return true;
}

bool P4032Intc::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (size != 4 || (offset & 3))
		return false;
	uint8_t v = (uint8_t)value;
	switch (offset) {
	case 0x00: enable_[0] = v; break;
	case 0x04: error_ &= ~(uint32_t)value; break;	// write-one-to-clear
	// The low four bits of this register have no source.
	case 0x08: enable_[2] = v & 0xf0; break;
	case 0x0c: steer_[0] = v; break;
	case 0x10: steer_[1] = v; break;
	case 0x14: steer_[2] = v; break;
	default: return false;
	}
	update_outputs();
	return true;
}

} // namespace sim
