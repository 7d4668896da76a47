/*
 * Describes each Ethernet card kind as a NetCardSpec row and turns a row into a working card:
 * net_card_cis() writes its CIS, and NetCard puts one chip model behind it. The table is filled
 * once, and net_card_spec() hands out a copy that a caller may alter before building a card. Host
 * I/O passes the configuration check and the port mask, then goes to the card's glue registers or
 * the chip. A reset replaces the chip through build_chip(), while the wire is remembered and
 * handed to the new one.
 */
#include "pccard_net.h"

#include "pccard.h"

namespace sim {

namespace {

using Chip = NetCardSpec::Chip;
using V = Ne2000::Variant;

void
append(std::vector<uint8_t> &to, const std::vector<uint8_t> &t)
{
	to.insert(to.end(), t.begin(), t.end());
}

NetCardSpec
ne(const char *kind, V variant, std::vector<std::string> vers1, int m, int p,
    std::array<uint8_t, 6> mac)
{
	NetCardSpec s;
	s.kind = kind;
	s.chip = Chip::Ne2000;
	s.ne_variant = variant;
	s.vers1 = std::move(vers1);
	s.manufacturer = m;
	s.product = p;
	s.mac = mac;
	s.io16 = variant != V::NE1000;
	return s;
}

std::vector<NetCardSpec>
make_kinds()
{
	std::vector<NetCardSpec> k;
	k.push_back(ne("ne2000", V::NE2000, {"D-Link", "DE-650", "Ver 01.00"}, -1, -1,
	    {0x00, 0x80, 0xc8, 0x11, 0x22, 0x33}));
	k.back().attr_addr = 0x40;
	k.push_back(ne("ne1000", V::NE1000, {"PCMCIA", "8-bit NE1000"}, 0x01bf, 0x2216,
	    {0x00, 0x00, 0xc0, 0x10, 0x20, 0x30}));
	k.push_back(ne("rtl8019", V::RTL8019, {"RealTek", "RTL8019AS"}, 0x0104, 0x0000,
	    {0x00, 0xc0, 0x1b, 0x01, 0x02, 0x03}));
	k.push_back(ne("dl10019", V::DL10019, {"D-Link", "DFE-650"}, 0x0149, 0xc1ab,
	    {0x00, 0x80, 0xc8, 0x41, 0x42, 0x43}));
	k.push_back(ne("dl10022", V::DL10022, {"D-Link", "DFE-650TXD"}, 0x0149, 0xc1ab,
	    {0x00, 0x80, 0xc8, 0x51, 0x52, 0x53}));
	k.push_back(ne("ax88190", V::AX88190, {"ASIX", "AX88190"}, -1, -1,
	    {0x00, 0x04, 0x1c, 0x61, 0x62, 0x63}));
	k.back().ccr_mask = 0x2f;	/* I/O base registers present */

	// One spec is filled, pushed as a copy and then altered for the next kind, so a field left
	// alone carries over: io_len stays 16 for all three, while ascii_vers1 has to be switched off
	// again for smc91c111. The m and e specs below work the same way.
	NetCardSpec s;
	s.chip = Chip::Smc;
	s.io_len = 16;
	s.kind = "smc91c96";
	s.vers1 = {"SMC", "EtherEZ (8020BT)"};
	s.manufacturer = 0x0128;
	s.product = 0x0101;
	s.funce = true;
	s.mac = {0x00, 0x00, 0xc0, 0x71, 0x72, 0x73};
	k.push_back(s);
	s.kind = "smc91c96-ascii";
	s.product = 0x0103;
	s.funce = false;
	s.ascii_vers1 = true;
	s.vers1 = {"Megahertz", "CC10BT/2"};
	s.mac = {0x00, 0x00, 0x86, 0x81, 0x82, 0x83};
	k.push_back(s);
	s.kind = "smc91c111";
	s.manufacturer = 0x016c;
	s.product = 0x0020;
	s.ascii_vers1 = false;
	s.funce = true;
	s.smc_chip = 9;
	s.vers1 = {"Ositech", "Trumpcard 10/100"};
	s.mac = {0x00, 0x20, 0xcf, 0x91, 0x92, 0x93};
	k.push_back(s);

	NetCardSpec m;
	m.chip = Chip::Mbe;
	m.kind = "mbh10302";
	m.vers1 = {"PCMCIA MBH10302", "01"};
	m.manufacturer = 0x0004;
	m.product = 0x0004;
	m.mbh_regs = true;
	/* As the bus's quirk row for this card describes it (its own CIS is wrong). */
	m.ccr_base = 0xfe0;
	m.ccr_mask = 0x0f;
	m.config_index = 0x0c;
	m.io_start = 0x140;
	m.io_lines = 10;
	m.mac = {0x00, 0x00, 0x0e, 0xa1, 0xa2, 0xa3};
	k.push_back(m);
	m.kind = "fmv-j182";
	m.vers1 = {"FUJITSU", "LAN Card(FMV-J182)", "Ver.01"};
	m.product = 0x0a05;
	m.mbh_regs = false;
	m.ccr_base = 0x200;
	m.ccr_mask = 0x03;
	m.config_index = 1;
	m.io_start = -1;
	m.io_lines = 0;
	m.attr_addr = 0xf2c;
	m.mac = {0x00, 0x00, 0x0e, 0xb1, 0xb2, 0xb3};
	k.push_back(m);

	NetCardSpec e;
	e.chip = Chip::Elink3;
	e.io_len = 16;
	e.manufacturer = 0x0101;
	e.kind = "3c589";
	e.vers1 = {"3Com Corporation", "3C589D", "TP/BNC LAN Card Ver. 2a"};
	e.product = 0x0589;
	e.mac = {0x00, 0x60, 0x08, 0xc1, 0xc2, 0xc3};
	k.push_back(e);
	e.kind = "3c562";
	e.vers1 = {"3Com Corporation", "3CXEM556", "LAN + 336 Modem PC Card"};
	e.product = 0x0562;
	e.io_start = 0x2e0;	/* the card decodes 0x300-0x370 whatever this says */
	e.tuple88 = true;
	e.option_bit08 = true;
	e.mac = {0x00, 0x60, 0x08, 0xd1, 0xd2, 0xd3};
	k.push_back(e);
	e.kind = "3c574";
	e.vers1 = {"3Com Corporation", "3C574-TX Fast EtherLink PC Card"};
	e.product = 0x0574;
	e.io_start = -1;
	e.io_len = 32;
	e.ep_family = 3;
	e.option_bit08 = false;
	e.mac = {0x00, 0x60, 0x08, 0xe1, 0xe2, 0xe3};
	k.push_back(e);
	// Runs once the rows have their final addresses. The mac 00 00 86 81 82 83 becomes
	// "000086818283", which lands fourth because the list is first padded to three strings. The
	// text is fixed here, so a caller who changes mac in its copy must replace this string too.
	for (auto &c : k)
		if (c.ascii_vers1) {
			static const char hex[] = "0123456789ABCDEF";
			std::string a;
			for (uint8_t b : c.mac) {
				a += hex[b >> 4];
				a += hex[b & 15];
			}
			while (c.vers1.size() < 3)
				c.vers1.push_back("");
			c.vers1.push_back(a);
		}
	return k;
}

const std::vector<NetCardSpec> &
kinds()
{
	static const std::vector<NetCardSpec> k = make_kinds();
	return k;
}

} // namespace

const std::vector<std::string> &
net_card_kinds()
{
	static const std::vector<std::string> names = card_kind_names(kinds());
	return names;
}

bool
net_card_spec(const std::string &kind, NetCardSpec &spec)
{
	return card_kind_find(kinds(), kind, spec);
}

std::vector<uint8_t>
net_card_cis(const NetCardSpec &s)
{
	std::vector<uint8_t> c;
	if (s.attr_addr >= 0 && s.attr_addr < 0x200) {
		/* A vendor tuple at the start holds the bytes the address's place falls on. */
		unsigned first = (unsigned)s.attr_addr / 2;
		// CIS byte n appears at attribute address 2n, so 0x40 means byte 32. Code and length take
		// bytes 0 and 1, which puts the address at data index 30 of 36. This holds only while the
		// tuple comes first in the CIS and attr_addr is even and at least 4.
		std::vector<uint8_t> d(first - 2 + 6, 0);
		for (unsigned i = 0; i < 6; i++)
			d[first - 2 + i] = s.mac[i];
		append(c, cis_tuple(0x80, d));
	}
	append(c, cis_vers_1(s.vers1));
	if (s.manufacturer >= 0)
		append(c, cis_tuple(0x20, {(uint8_t)s.manufacturer, (uint8_t)(s.manufacturer >> 8),
		    (uint8_t)s.product, (uint8_t)(s.product >> 8)}));
	append(c, cis_tuple(0x21, {0x06, 0x00}));
	if (s.funce) {
		std::vector<uint8_t> d = {0x04, 0x06};
		d.insert(d.end(), s.mac.begin(), s.mac.end());
		append(c, cis_tuple(0x22, d));
	}
	// The swapped pairs form little-endian words equal to those build_chip() puts in the EEPROM:
	// 00 60 08 d1 d2 d3 is stored as 60 00 d1 08 d3 d2 and reads as 0x0060, 0x08d1, 0xd2d3.
	if (s.tuple88)
		append(c, cis_tuple(0x88, {s.mac[1], s.mac[0], s.mac[3], s.mac[2], s.mac[5], s.mac[4]}));
	append(c, cis_tuple(0x1a, {0x01, s.config_index, (uint8_t)s.ccr_base,
	    (uint8_t)(s.ccr_base >> 8), s.ccr_mask}));
	uint8_t lines = (uint8_t)s.io_lines;
	// Finds the smallest line count that covers io_len: 16 ports give 4, 32 give 5. A preset count
	// is kept if it is large enough, as the 10 of mbh10302 is.
	while (lines == 0 || (1u << lines) < s.io_len)
		lines++;
	std::vector<uint8_t> e = {(uint8_t)(0xc0 | s.config_index), 0x41, 0x18,
	    (uint8_t)((s.io_start >= 0 ? 0x80 : 0) | (s.io16 ? 0x60 : 0x20) | lines)};
	// The length byte holds the port count less one: start 0x140 with 32 ports gives 60 40 01 1f.
	if (s.io_start >= 0) {
		e.push_back(0x60);	/* one range: 2-byte start, 1-byte length */
		e.push_back((uint8_t)s.io_start);
		e.push_back((uint8_t)(s.io_start >> 8));
		e.push_back((uint8_t)(s.io_len - 1));
	}
	e.insert(e.end(), {0x30, 0xb8, 0xde});	/* level interrupt, IRQ mask 0xdeb8 */
	append(c, cis_tuple(0x1b, e));
	append(c, cis_tuple(0x14, {}));
	c.push_back(0xff);
	return c;
}

NetCard::NetCard(const Clock &clock, const NetCardSpec &spec)
    : clock_(clock), spec_(spec), line_([this](bool) { irq_changed(); })
{
	set_cis(net_card_cis(spec_));
	set_ccr_base(spec_.ccr_base);
	build_chip();
}

void
NetCard::build_chip()
{
	// The line outlives the chip, so a level raised by the old chip is dropped before the new one
	// takes over.
	line_.set(false);
	uint8_t mac[6];
	for (unsigned i = 0; i < 6; i++)
		mac[i] = spec_.mac[i];
	// Just one of these is set again below, and a stale one would point into a destroyed chip.
	// receive() relies on this: with the other three null it uses ep_ untested.
	ne_ = nullptr;
	smc_ = nullptr;
	mbe_ = nullptr;
	ep_ = nullptr;
	switch (spec_.chip) {
	case Chip::Ne2000: {
		auto c = std::make_unique<Ne2000>(clock_, &line_, spec_.ne_variant, mac);
		ne_ = c.get();
		ne_->set_wire(wire_);
		chip_ = std::move(c);
		break;
	}
	case Chip::Smc: {
		auto c = std::make_unique<Smc91cxx>(clock_, &line_, spec_.smc_chip, 4, mac);
		smc_ = c.get();
		smc_->set_wire(wire_);
		chip_ = std::move(c);
		break;
	}
	case Chip::Mbe: {
		auto c = std::make_unique<Mb86960>(clock_, &line_, true);
		mbe_ = c.get();
		mbe_->set_wire(wire_);
		chip_ = std::move(c);
		break;
	}
	case Chip::Elink3: {
		Elink3::Config cfg;
		cfg.family = spec_.ep_family;
		for (unsigned i = 0; i < 3; i++)
			cfg.eeprom[i] = (uint16_t)(mac[2 * i] << 8 | mac[2 * i + 1]);
		auto c = std::make_unique<Elink3>(clock_, &line_, cfg);
		ep_ = c.get();
		ep_->set_wire(wire_);
		ep_->set_linkbeat(true);
		chip_ = std::move(c);
		break;
	}
	}
	mbh_reg16_ = 0;
}

void
NetCard::reset()
{
	PcCard::reset();
	option_writes_ = 0;
	build_chip();
}

void
NetCard::set_wire(EtherWire *wire)
{
	wire_ = wire;
	if (ne_)
		ne_->set_wire(wire);
	if (smc_)
		smc_->set_wire(wire);
	if (mbe_)
		mbe_->set_wire(wire);
	if (ep_)
		ep_->set_wire(wire);
}

bool
NetCard::receive(const uint8_t *frame, size_t len)
{
	if (config_index() == 0)
		return false;
	if (ne_)
		return ne_->receive(frame, len);
	if (smc_)
		return smc_->receive(frame, len);
	if (mbe_)
		return mbe_->receive(frame, len);
	return ep_->receive(frame, len);
}

uint8_t
NetCard::attr_read(uint32_t addr)
{
	// The six address bytes sit on even addresses: 0xf2c gives mac[0] and 0xf36 gives mac[5]. An
	// attr_addr below 0x200 is served from the CIS instead.
	if (spec_.attr_addr >= 0x200 && addr >= (uint32_t)spec_.attr_addr &&
	    addr < (uint32_t)spec_.attr_addr + 12)
		return (addr & 1) ? 0xff : spec_.mac[(addr - (uint32_t)spec_.attr_addr) / 2];
	uint8_t v = PcCard::attr_read(addr);
	// The bit shows after exactly one write, whatever its value, and is added to the value read
	// without being stored.
	if (spec_.option_bit08 && addr == spec_.ccr_base && option_writes_ == 1)
		v |= 0x08;
	return v;
}

void
NetCard::attr_write(uint32_t addr, uint8_t v)
{
	if (addr == spec_.ccr_base)
		option_writes_++;
	PcCard::attr_write(addr, v);
}

uint64_t
NetCard::io_read(uint32_t port, unsigned size)
{
	if (config_index() == 0)
		return ~0ull;
	// The mask needs io_len to be a power of two.
	uint32_t off = port & (spec_.io_len - 1);
	if (spec_.mbh_regs && off >= 16) {
		// With 32 ports off ends at 31, so the index stays within mac[0] to mac[5]. Glue accesses
		// return before accesses_ is counted.
		if (off >= 26 && mbh_reg16_ == 0x1d)
			return spec_.mac[off - 26];
		return off == 16 ? mbh_reg16_ : 0;
	}
	uint64_t v = ~0ull;
	accesses_++;
	if (!chip_->read(off, size, v))
		return ~0ull;
	// The chip is read first so that the side effects of the read still happen; the glue then
	// replaces the value, for byte reads only.
	if (ne_ != nullptr && size == 1)
		v = asic_glue(off, (uint8_t)v);
	return v;
}

/*
 * The identification the clone cards' ASICs answer beside what the chip model keeps:
 * the DL10019/DL10022 checksum register (ASIC 0x0b, making 4-0x0b sum to 0xff) and the
 * DL10022's identification 0x91 at ASIC 0x0f (a read there still resets the
 * controller); the AX88190 reads 0 at ASIC 0x05 (an AX88790 would not).
 */
uint8_t
NetCard::asic_glue(uint32_t off, uint8_t v) const
{
	const bool dl = spec_.ne_variant == Ne2000::Variant::DL10019 ||
	    spec_.ne_variant == Ne2000::Variant::DL10022;
	if (dl && off == 0x1a)
		return 0x00;
	if (dl && off == 0x1b) {
		// For 00 80 c8 41 42 43 the sum modulo 256 is 0x0e, so the register gives 0xf1; with the
		// register before it reading 0, all eight bytes add up to 0xff. A nonzero skew breaks that
		// sum.
		uint8_t sum = 0;
		for (uint8_t b : spec_.mac)
			sum = (uint8_t)(sum + b);
		return (uint8_t)(0xff - sum + spec_.dl_checksum_skew);
	}
	if (spec_.ne_variant == Ne2000::Variant::DL10022 && off == 0x1f)
		return 0x91;
	if (spec_.ne_variant == Ne2000::Variant::AX88190 && off == 0x15)
		return 0x00;
	return v;
}

void
NetCard::io_write(uint32_t port, unsigned size, uint64_t v)
{
	if (config_index() == 0)
		return;
	uint32_t off = port & (spec_.io_len - 1);
	if (spec_.mbh_regs && off >= 16) {
		if (off == 16)
			mbh_reg16_ = (uint8_t)v;
		return;
	}
	accesses_++;
	chip_->write(off, size, v);
}

} // namespace sim
