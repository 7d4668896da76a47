#include "i8259.h"

namespace sim {

void I8259::connect(IrqLine *intr)
{
	intr_ = intr;
	if (intr_)
		intr_->set(intr_level_);
}

void I8259::set_input(unsigned n, bool level)
{
	uint8_t bit = (uint8_t)(1u << n);
	bool was = level_in_ & bit;
	if (level && !was)
		edge_ |= bit;
	if (level) {
		level_in_ |= bit;
	} else {
		level_in_ &= (uint8_t)~bit;
		edge_ &= (uint8_t)~bit;
	}
	update();
}

void I8259::set_level_mask(uint8_t mask)
{
	elcr_ = mask;
	update();
}

// A request is a rising edge whose input is still high, or a high input in level mode. An
// edge request that goes away before it is acknowledged is lost.
uint8_t I8259::irr() const
{
	uint8_t lv = ltim_ ? 0xff : elcr_;
	return (uint8_t)((edge_ | lv) & level_in_);
}

int I8259::highest_in_service() const
{
	for (int p = 0; p < 8; p++) {
		unsigned n = (lowest_ + 1 + p) & 7;
		if (isr_ & (1u << n))
			return (int)n;
	}
	return -1;
}

// The priority resolver: the highest-priority unmasked request, unless an input of equal
// or higher priority is in service. In special mask mode only the in-service input itself
// is inhibited; in special fully nested mode the master lets a cascade input that is in
// service interrupt again.
int I8259::highest_request() const
{
	uint8_t req = (uint8_t)(irr() & ~imr_);
	if (smm_)
		req &= (uint8_t)~isr_;
	if (!req)
		return -1;
	int limit = 8;
	if (!smm_) {
		for (int p = 0; p < 8; p++) {
			unsigned n = (lowest_ + 1 + p) & 7;
			if (!(isr_ & (1u << n)))
				continue;
			bool nested_cascade = sfnm_ && is_master_ && !single_ && (icw3_ & (1u << n));
			limit = nested_cascade ? p + 1 : p;
			break;
		}
	}
	for (int p = 0; p < limit; p++) {
		unsigned n = (lowest_ + 1 + p) & 7;
		if (req & (1u << n))
			return (int)n;
	}
	return -1;
}

void I8259::update()
{
	bool level = highest_request() >= 0;
	if (level != intr_level_) {
		intr_level_ = level;
		if (intr_)
			intr_->set(level);
	}
}

// Poll: the read is the acknowledge. Bit 7 says whether an interrupt was pending, bits
// 0-2 give its input; the input goes in service as on an acknowledge cycle. INT drops for
// the acknowledge and rises again if another request is waiting, so a cascade master sees
// a fresh edge.
uint8_t I8259::poll()
{
	int n = highest_request();
	if (n < 0)
		return 0;
	uint8_t bit = (uint8_t)(1u << n);
	edge_ &= (uint8_t)~bit;
	if (aeoi_) {
		if (rotate_aeoi_)
			lowest_ = (unsigned)n;
	} else {
		isr_ |= bit;
	}
	if (intr_level_) {
		intr_level_ = false;
		if (intr_)
			intr_->set(false);
	}
	update();
	return (uint8_t)(0x80 | n);
}

uint8_t I8259::read8(uint32_t offset)
{
	if (offset & 1)
		return imr_;
	if (poll_) {
		poll_ = false;
		return poll();
	}
	return read_isr_ ? isr_ : irr();
}

void I8259::write8(uint32_t offset, uint8_t v)
{
	if (offset & 1)
		write_data(v);
	else
		write_command(v);
	update();
}

void I8259::write_command(uint8_t v)
{
	if (v & 0x10) {
		// ICW1 starts initialisation: edge latches, masks, in-service bits, priority,
		// special mask mode and the status selection are reset.
		ltim_ = v & 0x08;
		single_ = v & 0x02;
		need_icw4_ = v & 0x01;
		edge_ = 0;
		imr_ = 0;
		isr_ = 0;
		lowest_ = 7;
		smm_ = false;
		read_isr_ = false;
		poll_ = false;
		if (!need_icw4_)
			aeoi_ = sfnm_ = false;
		init_ = Init::Icw2;
		return;
	}
	if (v & 0x08) {
		// OCW3.
		if (v & 0x40)
			smm_ = v & 0x20;
		if (v & 0x02)
			read_isr_ = v & 0x01;
		poll_ = v & 0x04;
		return;
	}
	ocw2(v);
}

void I8259::ocw2(uint8_t v)
{
	unsigned l = v & 7;
	switch (v >> 5) {
	case 0: // rotate in automatic EOI mode: clear
		rotate_aeoi_ = false;
		break;
	case 4: // rotate in automatic EOI mode: set
		rotate_aeoi_ = true;
		break;
	case 1: // non-specific EOI
	case 5: { // rotate on non-specific EOI
		int n = highest_in_service();
		if (n >= 0) {
			isr_ &= (uint8_t)~(1u << n);
			if (v >> 5 == 5)
				lowest_ = (unsigned)n;
		}
		break;
	}
	case 3: // specific EOI
		isr_ &= (uint8_t)~(1u << l);
		break;
	case 7: // rotate on specific EOI
		isr_ &= (uint8_t)~(1u << l);
		lowest_ = l;
		break;
	case 6: // set priority
		lowest_ = l;
		break;
	default: // no operation
		break;
	}
}

void I8259::write_data(uint8_t v)
{
	switch (init_) {
	case Init::Icw2:
		vector_ = v & 0xf8;
		init_ = !single_ ? Init::Icw3 : need_icw4_ ? Init::Icw4 : Init::None;
		return;
	case Init::Icw3:
		icw3_ = v;
		init_ = need_icw4_ ? Init::Icw4 : Init::None;
		return;
	case Init::Icw4:
		aeoi_ = v & 0x02;
		sfnm_ = v & 0x10;
		init_ = Init::None;
		return;
	case Init::None:
		imr_ = v; // OCW1
		return;
	}
}

I8259Pair::I8259Pair(IrqLine *intr)
    : master_(intr), cascade_([this](bool l) { master_.set_input(2, l); })
{
	for (unsigned i = 0; i < 8; i++) {
		master_.inputs_[i].pic = &master_;
		master_.inputs_[i].n = i;
		slave_.inputs_[i].pic = &slave_;
		slave_.inputs_[i].n = i;
	}
	master_.is_master_ = true;
	slave_.connect(&cascade_);
	elcr_.pair = this;
}

IrqLine *I8259Pair::line(unsigned n)
{
	if (n == 2 || n > 15)
		return nullptr;
	return n < 8 ? master_.input(n) : slave_.input(n - 8);
}

void I8259Pair::Elcr::write8(uint32_t offset, uint8_t v)
{
	if (offset & 1)
		value = (uint16_t)((value & 0x00ff) | v << 8);
	else
		value = (uint16_t)((value & 0xff00) | v);
	pair->master_.set_level_mask((uint8_t)value);
	pair->slave_.set_level_mask((uint8_t)(value >> 8));
}

} // namespace sim
