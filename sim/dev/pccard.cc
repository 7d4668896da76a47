/*
 * Builds the CIS of three simulated PC-Cards (ATA disk, serial port, SCSI adapter) and routes host
 * accesses to the chip model behind each. The host takes an entry from the CIS and configures the
 * card with its index; config_index() then decides in the access methods whether the chip is
 * reached, and a refused read gives all ones. Addresses are masked down to an offset in the card's
 * window. Interrupts run the other way: the chip drives line_, whose callback only announces a
 * change, and ireq() works out the level afresh.
 */
#include "pccard.h"

namespace sim {

std::vector<uint8_t>
cis_tuple(uint8_t code, const std::vector<uint8_t> &data)
{
	// The length field is one byte, so data must stay within 255 bytes for a reader to find the
	// next tuple.
	std::vector<uint8_t> t = {code, (uint8_t)data.size()};
	t.insert(t.end(), data.begin(), data.end());
	return t;
}

std::vector<uint8_t>
cis_vers_1(const std::vector<std::string> &strings)
{
	std::vector<uint8_t> d = {4, 1};
	for (auto &s : strings) {
		d.insert(d.end(), s.begin(), s.end());
		// The zero ends each string, so an empty one still takes a place and later strings keep
		// their position. The list {"AB"} gives 15 06 04 01 41 42 00 ff.
		d.push_back(0);
	}
	d.push_back(0xff);
	return cis_tuple(0x15, d);
}

namespace {
void
append(std::vector<uint8_t> &to, const std::vector<uint8_t> &t)
{
	to.insert(to.end(), t.begin(), t.end());
}
} // namespace

std::vector<uint8_t>
AtaCard::cis(bool memory_mapped)
{
	std::vector<uint8_t> c;
	append(c, cis_vers_1({"VORLIX", "PC-Card ATA disk", "1.0"}));
	append(c, cis_tuple(0x20, {kManufacturer & 0xff, kManufacturer >> 8, kProduct & 0xff,
	    kProduct >> 8}));
	append(c, cis_tuple(0x21, {0x04, 0x01}));
	append(c, cis_tuple(0x22, {0x01, 0x01}));
	/* Register base 0x200, registers 0-3 present. */
	append(c, cis_tuple(0x1a, {0x01, (uint8_t)(memory_mapped ? 0 : 1), 0x00, 0x02, 0x0f}));
	// The low six bits of an entry's first byte are its index (0xc0 gives 0, 0xc1 gives 1).
	// io_read() and common_read() test for these same values, so they must change together.
	if (memory_mapped) {
		/* Index 0, memory card, one 2 KB memory space. */
		append(c, cis_tuple(0x1b, {0xc0, 0x40, 0x20, 0x08, 0x00}));
	} else {
		/* Index 1, I/O card, 16 ports anywhere (8- and 16-bit), IRQ mask 0xdeb8. */
		append(c, cis_tuple(0x1b, {0xc1, 0x41, 0x18, 0x64, 0x30, 0xb8, 0xde}));
	}
	append(c, cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

AtaCard::AtaCard(Clock &clock, std::shared_ptr<DiskImage> image, bool memory_mapped)
    : disk_(clock, std::move(image), "PCCARD0001"), line_([this](bool) { irq_changed(); })
{
	set_cis(cis(memory_mapped));
	chan_.attach(0, &disk_);
	chan_.set_irq_line(&line_);
}

void
AtaCard::reset()
{
	PcCard::reset();
	chan_.write_control(ata::CTL_SRST);
	// Soft reset is a pulse: this write clears the reset bit, which would otherwise hold the drive
	// in reset.
	chan_.write_control(0x08);
}

uint64_t
AtaCard::reg_read(unsigned reg, unsigned size)
{
	switch (reg) {
	case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
		return chan_.read_cmd(reg, reg == 0 ? size : 1);
	case 8: case 9:
		return chan_.read_cmd(0, size);
	case 0xd:
		return chan_.read_cmd(1, 1);
	case 0xe:
		return chan_.read_alt_status();
	default:
		return 0xff;
	}
}

void
AtaCard::reg_write(unsigned reg, unsigned size, uint64_t v)
{
	switch (reg) {
	case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
		chan_.write_cmd(reg, reg == 0 ? size : 1, (uint32_t)v);
		break;
	case 8: case 9:
		chan_.write_cmd(0, size, (uint32_t)v);
		break;
	case 0xd:
		chan_.write_cmd(1, 1, (uint32_t)v);
		break;
	case 0xe:
		chan_.write_control((uint8_t)v);
		break;
	default:
		break;
	}
}

/* Data accesses of 4 bytes are two words on the card's 16-bit bus. */
uint64_t
AtaCard::io_read(uint32_t port, unsigned size)
{
	if (config_index() != 1)
		return ~0ull;
	return reg_read(port & 0xf, size);
}

void
AtaCard::io_write(uint32_t port, unsigned size, uint64_t v)
{
	if (config_index() == 1)
		reg_write(port & 0xf, size, v);
}

uint64_t
AtaCard::common_read(uint32_t addr, unsigned size)
{
	// Index 0 is the memory-mapped mode. ireq() stays false at that index, so the host has to poll
	// the status.
	if (config_index() != 0)
		return ~0ull;
	// The 2 KB window repeats: 0xc0e becomes 0x40e and reaches the data register, while 0x80e
	// becomes 0x00e and reads alternate status.
	addr &= 0x7ff;
	return addr >= 0x400 ? chan_.read_cmd(0, size) : reg_read(addr & 0xf, size);
}

void
AtaCard::common_write(uint32_t addr, unsigned size, uint64_t v)
{
	if (config_index() != 0)
		return;
	addr &= 0x7ff;
	if (addr >= 0x400)
		chan_.write_cmd(0, size, (uint32_t)v);
	else
		reg_write(addr & 0xf, size, v);
}

std::vector<uint8_t>
SerialCard::cis()
{
	std::vector<uint8_t> c;
	append(c, cis_vers_1({"VORLIX", "PC-Card serial port", "1.0"}));
	append(c, cis_tuple(0x20, {kManufacturer & 0xff, kManufacturer >> 8, kProduct & 0xff,
	    kProduct >> 8}));
	append(c, cis_tuple(0x21, {0x02, 0x00}));
	append(c, cis_tuple(0x1a, {0x01, 0x21, 0x00, 0x02, 0x03}));
	/* Index 0x21, I/O card, 8 ports anywhere (8-bit), IRQ mask 0xdeb8. */
	append(c, cis_tuple(0x1b, {0xe1, 0x41, 0x18, 0x23, 0x30, 0xb8, 0xde}));
	append(c, cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

SerialCard::SerialCard(Clock &clock) : uart_(clock), line_([this](bool) { irq_changed(); })
{
	set_cis(cis());
	uart_.set_irq_line(&line_);
}

void
SerialCard::reset()
{
	PcCard::reset();
}

uint64_t
SerialCard::io_read(uint32_t port, unsigned)
{
	if (config_index() == 0)
		return ~0ull;
	return uart_.read_reg(port & 7);
}

void
SerialCard::io_write(uint32_t port, unsigned, uint64_t v)
{
	if (config_index() != 0)
		uart_.write_reg(port & 7, (uint8_t)v);
}

std::vector<uint8_t>
ScsiCard::cis()
{
	std::vector<uint8_t> c;
	append(c, cis_vers_1({"VORLIX", "PC-Card SCSI adapter", "1.0"}));
	append(c, cis_tuple(0x20, {kManufacturer & 0xff, kManufacturer >> 8, kProduct & 0xff,
	    kProduct >> 8}));
	append(c, cis_tuple(0x21, {0x08, 0x00}));
	append(c, cis_tuple(0x1a, {0x01, 0x01, 0x00, 0x02, 0x03}));
	/* Index 1, I/O card, 32 ports anywhere (8- and 16-bit), IRQ mask 0xdeb8. */
	append(c, cis_tuple(0x1b, {0xc1, 0x41, 0x18, 0x65, 0x30, 0xb8, 0xde}));
	append(c, cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

ScsiCard::ScsiCard(Clock &clock)
    : port_(bus_), chip_(clock, &port_), line_([this](bool) { irq_changed(); })
{
	// chip_ takes port_ at construction, so port_ can be told of chip_ only here. The member order
	// bus_, port_, chip_ builds each one before the next needs it.
	port_.set_chip(&chip_);
	chip_.set_irq_line(&line_);
	set_cis(cis());
}

ScsiDisk &
ScsiCard::attach_disk(unsigned id, std::shared_ptr<DiskImage> image)
{
	// Disks are held by pointer, so the returned reference stays good when the vector grows.
	// Declared last, disks_ is destroyed before the bus.
	disks_.push_back(std::make_unique<ScsiDisk>(bus_, id, std::move(image)));
	return *disks_.back();
}

void
ScsiCard::reset()
{
	PcCard::reset();
	chip_.reset();
}

void
ScsiCard::tick(uint64_t now)
{
	chip_.tick(now);
}

uint64_t
ScsiCard::io_read(uint32_t port, unsigned size)
{
	if (config_index() != 1)
		return ~0ull;
	// This 0 is the result wherever the chip stores nothing in v.
	uint64_t v = 0;
	chip_.read(port & (Aic6360::kWindow - 1), size, v);
	return v;
}

void
ScsiCard::io_write(uint32_t port, unsigned size, uint64_t v)
{
	if (config_index() == 1)
		chip_.write(port & (Aic6360::kWindow - 1), size, v);
}

} // namespace sim
