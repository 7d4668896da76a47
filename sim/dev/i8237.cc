// The 8237 pair: registers, the byte-pointer flip-flop, masks and modes, and the moves of
// data a card asks for.
#include "i8237.h"

namespace sim {

namespace {
constexpr uint8_t kCmdDisable = 0x04;	// command register: controller disabled
}

// The shift is the register spacing: 0 for adjacent ports, 1 for every second port.
IsaDma::IsaDma() : ctl_{Controller(0), Controller(1)} {}

void IsaDma::attach(IsaBus &isa)
{
	isa.map_ports(kCtrl1Ports, 16, &ctl_[0]);
	isa.map_ports(kCtrl2Ports, 32, &ctl_[1]);
	isa.map_ports(kPagePorts, 16, &pages_);
}

uint8_t IsaDma::Controller::read8(uint32_t offset)
{
	if (offset & ((1u << shift) - 1))
		return 0xff;		// odd ports of controller 2 are not decoded
	// On controller 2, port 0xd0 is offset 0x10, which shifts down to register 8.
	unsigned reg = offset >> shift;
	if (reg < 8) {
		// Registers 0-7 are address and count pairs, so register 5 is the count of channel 2. One
		// flip-flop serves all four channels, and reads toggle it as well as writes; software
		// clears it through register 0xc before a byte pair.
		Channel &c = ch[reg >> 1];
		uint16_t v = (reg & 1) ? c.cur_count : c.cur_addr;
		uint8_t b = flipflop ? (uint8_t)(v >> 8) : (uint8_t)v;
		flipflop = !flipflop;
		return b;
	}
	switch (reg) {
	case 8: {
		// Reading status clears the terminal-count bits.
		uint8_t s = (uint8_t)(status | (request << 4));
		status &= 0xf0;
		return s;
	}
	case 0xd:
		return temp;
	case 0xf:
		return (uint8_t)(0xf0 | mask);
	default:
		return 0xff;
	}
}

void IsaDma::Controller::write8(uint32_t offset, uint8_t v)
{
	if (offset & ((1u << shift) - 1))
		return;
	unsigned reg = offset >> shift;
	if (reg < 8) {
		Channel &c = ch[reg >> 1];
		uint16_t &base = (reg & 1) ? c.base_count : c.base_addr;
		uint16_t &cur = (reg & 1) ? c.cur_count : c.cur_addr;
		if (flipflop)
			base = (uint16_t)((base & 0x00ff) | (v << 8));
		else
			base = (uint16_t)((base & 0xff00) | v);
		// Each half written reloads the whole current value from the base, so programming a
		// channel also rewinds it.
		cur = base;
		flipflop = !flipflop;
		return;
	}
	switch (reg) {
	case 8:
		command = v;
		break;
	case 9:
		if (v & 4)
			request = (uint8_t)(request | (1u << (v & 3)));
		else
			request = (uint8_t)(request & ~(1u << (v & 3)));
		break;
	case 0xa:
		if (v & 4)
			mask = (uint8_t)(mask | (1u << (v & 3)));
		else
			mask = (uint8_t)(mask & ~(1u << (v & 3)));
		break;
	case 0xb:
		ch[v & 3].mode = (uint8_t)(v & 0xfc);
		break;
	case 0xc:
		flipflop = false;
		break;
	// Addresses, counts and modes survive; all four channels end up masked.
	case 0xd:		// master clear
		command = 0;
		status = 0;
		request = 0;
		temp = 0;
		flipflop = false;
		mask = 0x0f;
		break;
	case 0xe:
		mask = 0;
		break;
	case 0xf:
		mask = (uint8_t)(v & 0x0f);
		break;
	}
}

uint32_t IsaDma::address(unsigned chan) const
{
	const Channel &c = channel(chan);
	if (chan < 4)
		return (uint32_t)page(chan) << 16 | c.cur_addr;
	// The word address supplies bus bit 16, so page bit 0 is dropped: page 0x13 with address
	// 0x8000 gives 0x120000 | 0x10000 = 0x130000.
	return (uint32_t)(page(chan) & 0xfe) << 16 | (uint32_t)c.cur_addr << 1;
}

bool IsaDma::ready(unsigned chan, bool to_memory) const
{
	if (chan > 7 || chan == 4)
		return false;
	const Controller &k = ctl_[chan >> 2];
	if ((k.command & kCmdDisable) || (k.mask & (1u << (chan & 3))))
		return false;
	// Controller 1 reaches the bus only through controller 2's cascade channel.
	if (chan < 4) {
		const Controller &k2 = ctl_[1];
		if ((k2.command & kCmdDisable) || (k2.mask & 1) || (k2.ch[0].mode & 0xc0) != kModeCascade)
			return false;
	}
	// A channel in verify mode matches neither direction and is refused.
	uint8_t m = k.ch[chan & 3].mode;
	if ((m & 0xc0) == kModeCascade)
		return false;
	uint8_t type = m & 0x0c;
	return to_memory ? type == kModeWrite : type == kModeRead;
}

unsigned IsaDma::transfer(unsigned chan, uint8_t *data, unsigned len, bool to_memory)
{
	if (!ready(chan, to_memory))
		return 0;
	Controller &k = ctl_[chan >> 2];
	Channel &c = k.ch[chan & 3];
	unsigned unit = chan < 4 ? 1 : 2;
	unsigned moved = 0;
	// A word channel leaves an odd last byte unmoved: 5 bytes offered, 4 moved.
	while (moved + unit <= len) {
		uint32_t a = address(chan);
		if (memory_)
			memory_(a & 0xffffff, data + moved, unit, to_memory);
		moved += unit;
		// The 16-bit address wraps without carrying into the page.
		c.cur_addr = (uint16_t)(c.mode & kModeDecrement ? c.cur_addr - 1 : c.cur_addr + 1);
		// The test precedes the decrement, so a count of N moves N + 1 units: 0x01ff moves 512.
		if (c.cur_count-- == 0) {
			// Terminal count: the count has rolled over from 0 to 0xffff.
			k.status = (uint8_t)(k.status | (1u << (chan & 3)));
			if (c.mode & kModeAutoInit) {
				c.cur_addr = c.base_addr;
				c.cur_count = c.base_count;
			} else
				k.mask = (uint8_t)(k.mask | (1u << (chan & 3)));
			// The call ends here even after a reload, so the caller must offer the remaining bytes
			// again.
			break;
		}
	}
	return moved;
}

} // namespace sim
