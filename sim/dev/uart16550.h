// A 16550A-class UART: receiver and transmitter holding registers with 16-byte FIFOs,
// the divisor latch, line and modem control and status, the scratch register, receive,
// receive-timeout, transmit and status interrupts (output gated by MCR OUT2), loopback
// and break. Character timing follows the programmed format and divisor on the shared
// simulated clock.
//
// Two ways to use it: as a Device on the simulated bus (offsets 0-7, one byte each), with
// a UartHost carrying the line to the host; or directly from host tests through the
// plain API below (read_reg/write_reg, receive/feed, take_output, inject_break), advancing
// the Clock between accesses to let characters move (the model catches up on every access).
#ifndef SIM_DEV_UART16550_H
#define SIM_DEV_UART16550_H

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "dev/device.h"

namespace sim {

// The far end of the serial line.
class UartHost {
public:
	static constexpr int NONE = -1;		// nothing to send now
	static constexpr int END = -2;		// nothing more, ever
	static constexpr int BREAK = -3;	// the far end sends a break
	virtual ~UartHost() = default;
	virtual void transmit(uint8_t byte) = 0;	// a character left the UART
	virtual int receive() = 0;			// the next character for the UART
};

class Uart16550 : public Device {
public:
	static constexpr uint32_t CLOCK_HZ = 1843200;
	static constexpr uint32_t SIZE = 8;

	// Register offsets.
	enum { RBR = 0, THR = 0, DLL = 0, IER = 1, DLM = 1, IIR = 2, FCR = 2, LCR = 3,
	       MCR = 4, LSR = 5, MSR = 6, SCR = 7 };
	// Bits used by drivers and tests.
	static constexpr uint8_t IER_RDA = 0x1, IER_THRE = 0x2, IER_RLS = 0x4, IER_MS = 0x8;
	static constexpr uint8_t IIR_NOPEND = 0x1, IIR_RLS = 0x6, IIR_RDA = 0x4, IIR_TIMEOUT = 0xc,
				 IIR_THRE = 0x2, IIR_MS = 0x0, IIR_FIFO = 0xc0;
	static constexpr uint8_t FCR_ENABLE = 0x1, FCR_RXRESET = 0x2, FCR_TXRESET = 0x4;
	static constexpr uint8_t LCR_DLAB = 0x80, LCR_BREAK = 0x40;
	static constexpr uint8_t MCR_DTR = 0x1, MCR_RTS = 0x2, MCR_OUT1 = 0x4, MCR_OUT2 = 0x8,
				 MCR_LOOP = 0x10;
	static constexpr uint8_t LSR_DR = 0x1, LSR_OE = 0x2, LSR_PE = 0x4, LSR_FE = 0x8,
				 LSR_BI = 0x10, LSR_THRE = 0x20, LSR_TEMT = 0x40, LSR_FIFOERR = 0x80;
	static constexpr uint8_t MSR_DCTS = 0x1, MSR_DDSR = 0x2, MSR_TERI = 0x4, MSR_DDCD = 0x8,
				 MSR_CTS = 0x10, MSR_DSR = 0x20, MSR_RI = 0x40, MSR_DCD = 0x80;

	explicit Uart16550(Clock &clock, uint32_t xtal_hz = CLOCK_HZ);

	// Device interface: accesses of any size act on the byte register at the offset.
	bool read(uint32_t offset, unsigned size, uint64_t &value) override;
	bool write(uint32_t offset, unsigned size, uint64_t value) override;
	void tick(uint64_t now_cycles) override;
	uint64_t next_event() const override;
	bool events_follow_accesses() const override { return true; }

	// Register access by offset, with the side effects of a bus access.
	uint8_t read_reg(unsigned offset);
	void write_reg(unsigned offset, uint8_t value);

	// A character arrives on the line now (an overrun when the receiver has no room).
	void receive(uint8_t byte);
	// Characters queued at the far end: they arrive one per character time while the
	// receiver has room and RTS is asserted (a sender using hardware flow control, so
	// it never overruns the UART and waits until the driver has set the line up).
	void feed(std::string_view bytes);
	// A break condition arrives on the line now (a zero character with BI and FE).
	void inject_break();
	// The far end's modem lines (MSR_DCD, MSR_RI, MSR_DSR, MSR_CTS), now or once `after`
	// more characters have left the transmitter (a pending change replaces an earlier
	// pending one). A terminal is connected at first: DCD, DSR and CTS.
	void set_far_lines(uint8_t lines, uint64_t after = 0);
	uint8_t far_lines() const { return far_lines_; }
	// The next character from the far end arrives with a parity (LSR_PE) or framing
	// (LSR_FE) error.
	void error_next(uint8_t errors) { error_next_ = errors & (LSR_PE | LSR_FE); }
	// A far end that ignores RTS and the receiver's room sends one character per
	// character time whatever the UART can take (overruns follow).
	void set_ignore_rts(bool on)
	{
		ignore_rts_ = on;
		++device_event_epoch;
	}
	// Characters that have left the transmitter since the UART was made.
	uint64_t sent() const { return sent_; }
	// Characters transmitted so far (while no host is attached); clears them.
	std::string take_output();
	// Sends what is still in the transmitter at once (the run is ending: the real UART
	// would go on shifting it out while the monitor restarts).
	void drain();

	bool irq() const { return irq_level_; }	// the interrupt output pin
	void set_irq_line(IrqLine *line);
	// A far end attached now waits until the program sets the line up (writes MCR with
	// RTS on), whatever RTS the monitor left asserted: what is typed is for the program.
	void set_host(UartHost *host)
	{
		host_ = host;
		line_up_ = false;
		++device_event_epoch;
	}
	// Simulated cycles one character takes with the current format and divisor.
	uint64_t char_cycles() const;

private:
	struct RxChar {
		uint8_t byte;
		uint8_t errors;	// LSR_PE / LSR_FE / LSR_BI, cleared once reported
	};
	void sync();
	void sync_to(uint64_t now);
	void update_irq();
	void retime();
	uint8_t iir() const;
	size_t fifo_cap() const { return fcr_enabled_ ? 16 : 1; }
	void rx_push(uint8_t byte, uint8_t errors);
	void start_tx(uint64_t at);
	void line_out(uint8_t byte);
	uint8_t modem_lines() const;
	void set_modem_lines(uint8_t lines);

	Clock &clock_;
	uint32_t xtal_;
	UartHost *host_ = nullptr;
	bool line_up_ = true;		// RTS written since the far end was attached
	bool far_end_sends() const { return ignore_rts_ || ((mcr_ & MCR_RTS) && line_up_); }
	// Whether the next far-end character may arrive now: room, or a sender that ignores it.
	bool far_end_room() const { return ignore_rts_ || rx_.size() < fifo_cap(); }
	uint8_t far_lines_ = MSR_CTS | MSR_DSR | MSR_DCD;
	bool lines_pending_ = false;
	uint8_t pending_lines_ = 0;
	uint64_t pending_after_ = 0;
	uint8_t error_next_ = 0;
	bool ignore_rts_ = false;
	uint64_t sent_ = 0;
	void apply_far_lines(uint8_t lines);
	bool host_end_ = false;
	IrqLine *line_ = nullptr;
	bool irq_level_ = false;

	uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, scr_ = 0, dll_ = 0, dlm_ = 0;
	bool fcr_enabled_ = false;
	unsigned rx_trigger_ = 1;
	uint8_t lsr_sticky_ = 0;	// OE until LSR is read
	uint8_t msr_delta_ = 0, lines_ = 0;
	uint8_t last_rbr_ = 0;

	std::deque<RxChar> rx_;
	std::deque<uint8_t> tx_;
	bool tsr_busy_ = false;
	uint8_t tsr_ = 0;
	uint64_t tsr_done_ = 0;
	bool thre_ip_ = false;
	bool timeout_ip_ = false;
	uint64_t rx_activity_ = 0;

	std::deque<int> line_in_;	// characters (or UartHost::BREAK) from the far end
	uint64_t line_next_ = 0;	// earliest arrival of the next one
	uint64_t host_poll_ = 0;	// next time to ask the host for input
	std::string output_;
};

// The test-control device's far-end commands (1 parity error next, 2 framing error next,
// 3 ignore RTS, 4 obey RTS).
inline void com2_far_end(Uart16550 &u, unsigned what)
{
	switch (what) {
	case 1: u.error_next(Uart16550::LSR_PE); break;
	case 2: u.error_next(Uart16550::LSR_FE); break;
	case 3: u.set_ignore_rts(true); break;
	case 4: u.set_ignore_rts(false); break;
	}
}

} // namespace sim

#endif
