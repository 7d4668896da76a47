// An Intel 82365SL revision 1 PC-Card socket controller (identification 0x83) at ISA
// ports 0x3e0 (index) and 0x3e1 (data), one chip with sockets A and B (register blocks at
// indexes 0x00 and 0x40), and the cards it takes.
//
// Per socket: interface status (0x01: card detect 0x0c, ready 0x20, power active 0x40,
// battery good 0x03), power (0x02: Vcc on with 0x10), interrupt and general control (0x03:
// card IRQ in bits 0-3 routed while 0x20 marks an I/O card, reset released by 0x40), the
// status-change register 0x04 (cleared by reading) and its interrupt (0x05: IRQ in bits
// 7-4, 0x08 on card-detect changes, 0x04 on ready changes), window enables (0x06), I/O
// control (0x07), two I/O windows (0x08-0x0f, inclusive start and stop ports), five memory
// windows (0x10 + 8w: start, stop and a 26-bit two's complement card offset in 4 KB pages,
// 0x40 in the offset's high byte selects attribute memory) and the card-detect control
// register 0x16, whose 0x20 raises a software card-detect change. Other registers are
// plain storage. The status-change output holds its ISA line while an enabled change is
// pending; a card's interrupt request reaches the ISA line of register 0x03 while the
// socket is powered, out of reset and of I/O type.
//
// Memory windows decode ISA memory in [0xd0000, 0xe0000); I/O windows decode ports
// 0x100-0x16f (where some cards sit at fixed ports), 0x300-0x3ff and 0x400-0xfff (the
// controller decodes 16 address bits, so the ports 0x400 above its own do not alias
// them) except the ports other boards' chips own.
#ifndef SIM_DEV_I82365_H
#define SIM_DEV_I82365_H

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <vector>

#include "byte_regs.h"
#include "device.h"
#include "isa.h"

namespace sim {

// A card: attribute memory (even bytes carry data), common memory, its I/O space (the
// card decodes the port's low address lines), the interrupt request and ready lines.
class PcCard {
public:
	virtual ~PcCard() = default;
	virtual uint8_t attr_read(uint32_t addr);
	virtual void attr_write(uint32_t addr, uint8_t v);
	virtual uint64_t common_read(uint32_t, unsigned) { return ~0ull; }
	virtual void common_write(uint32_t, unsigned, uint64_t) {}
	virtual uint64_t io_read(uint32_t, unsigned) { return ~0ull; }
	virtual void io_write(uint32_t, unsigned, uint64_t) {}
	virtual bool ireq() const { return false; }
	// Power and reset: the card starts afresh (configuration registers cleared).
	virtual void reset();
	virtual uint64_t next_event() const { return UINT64_MAX; }
	virtual void tick(uint64_t) {}

	// The CIS in attribute memory, one byte per even address.
	void set_cis(std::vector<uint8_t> cis) { cis_ = std::move(cis); }
	void set_ccr_base(uint32_t base) { ccr_base_ = base; }
	uint8_t ccr(unsigned reg) const { return reg < ccr_.size() ? ccr_[reg] : 0; }
	// The configuration index written to the option register (0: not configured).
	unsigned config_index() const { return ccr_[0] & 0x3f; }
	// Every write to a configuration register, as {register, value}.
	const std::vector<std::pair<unsigned, uint8_t>> &ccr_writes() const { return ccr_writes_; }
	// Called by the controller when ireq() may have changed.
	void set_irq_notify(std::function<void()> f) { notify_ = std::move(f); }

protected:
	void irq_changed()
	{
		if (notify_)
			notify_();
	}

private:
	std::vector<uint8_t> cis_;
	uint32_t ccr_base_ = 0x200;
	std::array<uint8_t, 10> ccr_{};
	std::vector<std::pair<unsigned, uint8_t>> ccr_writes_;
	std::function<void()> notify_;
};

class I82365 {
public:
	static constexpr uint16_t kPorts = 0x3e0;
	static constexpr uint32_t kMemBase = 0xd0000, kMemSize = 0x10000;
	static constexpr uint8_t kIdent = 0x83;

	I82365(const Clock &clock, IsaIrqLines &irqs);
	void attach(IsaBus &isa);

	// A card goes in or comes out (null); both are card-detect changes.
	void insert(unsigned socket, std::shared_ptr<PcCard> card);
	void remove(unsigned socket) { insert(socket, nullptr); }
	// Inserts or removes at a simulated time (cycles), in the order given.
	void schedule(uint64_t at, unsigned socket, std::shared_ptr<PcCard> card);
	PcCard *card(unsigned socket) const { return sockets_.at(socket).card.get(); }
	uint8_t reg(unsigned socket, unsigned r) const { return sockets_.at(socket).regs[r & 0x3f]; }
	bool powered(unsigned socket) const;

private:
	struct Socket {
		std::array<uint8_t, 64> regs{};
		uint8_t csc = 0;
		std::shared_ptr<PcCard> card;
		uint64_t ready_at = UINT64_MAX;	// the card answers ready from then on
		bool in_reset = true;
	};
	struct Ports : ByteDevice {
		explicit Ports(I82365 &c) : c(c) {}
		uint8_t read8(uint32_t off) override { return c.port_read(off); }
		void write8(uint32_t off, uint8_t v) override { c.port_write(off, v); }
		uint64_t next_event() const override { return c.next_event(); }
		void tick(uint64_t now) override { c.tick(now); }
		I82365 &c;
	};
	struct Mem : Device {
		explicit Mem(I82365 &c) : c(c) {}
		bool read(uint32_t off, unsigned size, uint64_t &v) override;
		bool write(uint32_t off, unsigned size, uint64_t v) override;
		I82365 &c;
	};
	struct Io : Device {
		Io(I82365 &c, uint32_t base) : c(c), base(base) {}
		bool read(uint32_t off, unsigned size, uint64_t &v) override;
		bool write(uint32_t off, unsigned size, uint64_t v) override;
		I82365 &c;
		uint32_t base;
	};

	uint8_t port_read(uint32_t off);
	void port_write(uint32_t off, uint8_t v);
	uint8_t reg_read(unsigned s, unsigned r);
	void reg_write(unsigned s, unsigned r, uint8_t v);
	uint8_t status(unsigned s) const;
	void change(unsigned s, uint8_t bits);
	void update_irqs();
	// The card and card address an ISA memory address reaches, if any window takes it.
	PcCard *mem_decode(uint32_t isa_addr, uint32_t &card_addr, bool &attr);
	PcCard *io_decode(uint32_t port);
	uint64_t next_event() const;
	void tick(uint64_t now);

	const Clock &clock_;
	std::array<Socket, 2> sockets_;
	uint8_t index_ = 0;
	std::array<IrqLine *, 16> pins_{};
	struct Pending {
		uint64_t at;
		unsigned socket;
		std::shared_ptr<PcCard> card;
	};
	std::vector<Pending> pending_;
	std::unique_ptr<Ports> ports_;
	std::unique_ptr<Mem> mem_;
	std::vector<std::unique_ptr<Io>> io_;
};

} // namespace sim

#endif
