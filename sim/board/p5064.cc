#include "board/p5064.h"

namespace sim {

Board::Board(Clock &clock, uint32_t ram_bytes) : clock_(clock), ram_storage_(ram_bytes)
{
	ram = ram_storage_.data();
	ram_size = ram_bytes;
	for (unsigned i = 0; i < 5; i++)
		cpu_irq_[i] = std::make_unique<CpuIrqInput>(irq_bits_, i);
}

Board::~Board() = default;

void Board::map(uint32_t base, uint32_t size, Device *dev, std::string name)
{
	map_.push_back(Mapping{base, size, dev, std::move(name)});
	bool known = false;
	for (Device *d : devices_)
		known |= d == dev;
	if (!known)
		devices_.push_back(dev);
}

const Board::Mapping *Board::find(uint32_t pa) const
{
	for (const Mapping &m : map_)
		if (pa - m.base < m.size)
			return &m;
	return nullptr;
}

bool Board::read(uint32_t pa, unsigned size, uint64_t &value)
{
	const Mapping *m = find(pa);
	if (!m || pa - m->base + size > m->size)
		return false;
	return m->dev->read(pa - m->base, size, value);
}

bool Board::write(uint32_t pa, unsigned size, uint64_t value)
{
	const Mapping *m = find(pa);
	if (!m || pa - m->base + size > m->size)
		return false;
	return m->dev->write(pa - m->base, size, value);
}

uint64_t Board::next_event() const
{
	uint64_t t = UINT64_MAX;
	for (const Device *d : devices_) {
		uint64_t e = d->next_event();
		if (e < t)
			t = e;
	}
	return t;
}

void Board::tick(uint64_t now)
{
	for (Device *d : devices_)
		if (d->next_event() <= now)
			d->tick(now);
}

// What is wired where. Device models of the board join here.
P5064::P5064(Clock &clock, uint32_t ram_bytes) : Board(clock, ram_bytes)
{
	led_ = &own(std::make_unique<Led>());
	map(LED_BASE, Led::SIZE, led_, "led");

	// ISA devices answer in the PCI I/O window at their port numbers.
	console_ = &own(std::make_unique<Uart16550>(clock, Uart16550::CLOCK_HZ));
	map(PCI_IO_BASE + COM1_PORT, Uart16550::SIZE, console_, "com0");
	console_->set_irq_line(&console_irq_);
}

} // namespace sim
