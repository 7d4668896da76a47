/*
 * Models the UART as byte queues plus deadlines in clock cycles, and moves characters only when it
 * is asked to catch up. A register access first calls sync(), which replays what has fallen due,
 * then acts, then ends in update_irq(), which derives the interrupt pin from iir(). Outgoing bytes
 * pass from tx_ through tsr_ to line_out(); incoming ones wait in line_in_ until line_next_ and
 * enter rx_ through rx_push(). next_event() reports the earliest open deadline, so its conditions
 * have to match those in sync_to().
 */
#include "dev/uart16550.h"

namespace sim {

Uart16550::Uart16550(Clock &clock, uint32_t xtal_hz) : clock_(clock), xtal_(xtal_hz)
{
	// Set directly, not through set_modem_lines(), so the levels present at the start do not count
	// as changes in msr_delta_.
	lines_ = modem_lines();
	thre_ip_ = false;
}

uint64_t Uart16550::char_cycles() const
{
	// Start bit, 5 to 8 data bits, optional parity, then one or two stop bits. 8N1 (lcr_ 3) gives
	// 1 + 8 + 0 + 1 = 10 bits; at divisor 1 that is 160 crystal periods.
	unsigned bits = 1 + 5 + (lcr_ & 3) + ((lcr_ & 0x8) ? 1 : 0) + ((lcr_ & 0x4) ? 2 : 1);
	unsigned div = ((unsigned)dlm_ << 8) | dll_;
	if (div == 0)
		div = 0x10000;
	unsigned __int128 c = (unsigned __int128)bits * 16 * div * clock_.hz() / xtal_;
	// Never zero: line_next_ and host_poll_ advance by this amount, and a zero step would leave
	// them standing still.
	return c ? (uint64_t)c : 1;
}

void Uart16550::set_irq_line(IrqLine *line)
{
	line_ = line;
	// update_irq() only reports changes, so a newly attached line has to be told the present level
	// here.
	if (line_)
		line_->set(irq_level_);
}

uint8_t Uart16550::modem_lines() const
{
	if (mcr_ & MCR_LOOP) {
		uint8_t m = 0;
		if (mcr_ & MCR_RTS) m |= MSR_CTS;
		if (mcr_ & MCR_DTR) m |= MSR_DSR;
		if (mcr_ & MCR_OUT1) m |= MSR_RI;
		if (mcr_ & MCR_OUT2) m |= MSR_DCD;
		return m;
	}
	return far_lines_;
}

void Uart16550::apply_far_lines(uint8_t lines)
{
	// Under loopback the new levels are only stored; modem_lines() shows them once MCR_LOOP is
	// cleared.
	far_lines_ = lines & (MSR_CTS | MSR_DSR | MSR_RI | MSR_DCD);
	set_modem_lines(modem_lines());
}

void Uart16550::set_far_lines(uint8_t lines, uint64_t after)
{
	++device_event_epoch;	// the far end acts outside an access
	// Characters already due must leave first, or they would be counted against `after`.
	sync();
	if (after == 0) {
		lines_pending_ = false;
		apply_far_lines(lines);
	} else {
		lines_pending_ = true;
		pending_lines_ = lines;
		pending_after_ = after;
	}
	update_irq();
}

void Uart16550::set_modem_lines(uint8_t m)
{
	uint8_t ch = m ^ lines_;
	if (ch & MSR_CTS) msr_delta_ |= MSR_DCTS;
	if (ch & MSR_DSR) msr_delta_ |= MSR_DDSR;
	// Ring indicator is the exception: only its falling edge sets a delta bit, while the other
	// lines report both edges.
	if ((ch & MSR_RI) && !(m & MSR_RI)) msr_delta_ |= MSR_TERI;
	if (ch & MSR_DCD) msr_delta_ |= MSR_DDCD;
	lines_ = m;
}

void Uart16550::rx_push(uint8_t byte, uint8_t errors)
{
	uint64_t now = clock_.cycles();
	// On overrun the FIFO keeps its contents and drops the new character. The capacity is at least
	// 1, so back() exists here.
	if (rx_.size() >= fifo_cap()) {
		lsr_sticky_ |= LSR_OE;
		if (!fcr_enabled_)	// the holding register is overwritten
			rx_.back() = RxChar{byte, errors};
	} else {
		rx_.push_back(RxChar{byte, errors});
	}
	rx_activity_ = now;
	timeout_ip_ = false;
}

void Uart16550::receive(uint8_t byte)
{
	++device_event_epoch;	// the far end acts outside an access
	sync();
	rx_push(byte, error_next_);
	error_next_ = 0;
	update_irq();
}

void Uart16550::inject_break()
{
	++device_event_epoch;	// the far end acts outside an access
	sync();
	rx_push(0, LSR_BI | LSR_FE);
	update_irq();
}

void Uart16550::feed(std::string_view bytes)
{
	++device_event_epoch;	// the far end acts outside an access
	sync();
	// On an idle line the first character needs a full character time to arrive. If characters are
	// already queued, their schedule stands.
	if (line_in_.empty() && line_next_ < clock_.cycles() + char_cycles())
		line_next_ = clock_.cycles() + char_cycles();
	for (char c : bytes)
		line_in_.push_back((uint8_t)c);
	update_irq();
}

std::string Uart16550::take_output()
{
	sync();
	std::string s;
	s.swap(output_);
	return s;
}

void Uart16550::drain()
{
	++device_event_epoch;	// the far end acts outside an access
	sync();
	// The shift register holds the oldest byte, so it goes out before the FIFO to keep the order.
	if (tsr_busy_) {
		line_out(tsr_);
		tsr_busy_ = false;
	}
	while (!tx_.empty()) {
		line_out(tx_.front());
		tx_.pop_front();
	}
	thre_ip_ = true;
	update_irq();
}

void Uart16550::line_out(uint8_t byte)
{
	++sent_;
	// The line change is applied before the byte is delivered. With `after` = 2 it happens during
	// the second call from then on.
	if (lines_pending_ && --pending_after_ == 0) {
		lines_pending_ = false;
		apply_far_lines(pending_lines_);
	}
	if (mcr_ & MCR_LOOP)
		rx_push(byte, 0);
	else if (host_)
		host_->transmit(byte);
	else
		output_.push_back((char)byte);
}

void Uart16550::start_tx(uint64_t at)
{
	// Requires a non-empty tx_ and a free shift register. The THRE interrupt is raised as soon as
	// the last queued byte moves into tsr_, one character time before the transmitter is fully
	// empty.
	tsr_ = tx_.front();
	tx_.pop_front();
	tsr_busy_ = true;
	tsr_done_ = at + char_cycles();
	if (tx_.empty())
		thre_ip_ = true;
}

void Uart16550::sync()
{
	sync_to(clock_.cycles());
}

void Uart16550::sync_to(uint64_t now)
{
	// Transmitter: characters leave one per character time.
	while (tsr_busy_ && tsr_done_ <= now) {
		line_out(tsr_);
		tsr_busy_ = false;
		// The next character starts when the last one ended, not at `now`, so a late call loses no
		// time. With 100 cycles per character, tsr_done_ 1000 and now 1250, bytes leave at 1000,
		// 1100 and 1200, and the next is due at 1300.
		if (!tx_.empty())
			start_tx(tsr_done_);
	}
	// The far end: ask the host for more when the line is idle.
	if (host_ && !host_end_ && line_in_.empty() && now >= host_poll_) {
		int c = host_->receive();
		if (c == UartHost::END) {
			host_end_ = true;
		} else if (c != UartHost::NONE) {
			line_in_.push_back(c);
			// Time spent idle earns no backlog: the character is due now at the earliest, and the
			// loop below may take it in this same call.
			if (line_next_ < now)
				line_next_ = now;
		}
		host_poll_ = now + char_cycles();
	}
	// Receiver: the next character arrives when its time has come, there is room and
	// RTS lets the far end send.
	while (!line_in_.empty() && line_next_ <= now && far_end_room() && far_end_sends()) {
		int c = line_in_.front();
		line_in_.pop_front();
		if (c == UartHost::BREAK) {
			rx_push(0, LSR_BI | LSR_FE);
		} else {
			rx_push((uint8_t)c, error_next_);
			error_next_ = 0;
		}
		// rx_push() stamped the current clock; the scheduled arrival replaces it so that the
		// timeout counts from when the character really came.
		rx_activity_ = line_next_;
		line_next_ += char_cycles();
		// Refilled inside the loop so that one late call can take several host characters back to
		// back.
		if (host_ && !host_end_ && line_in_.empty()) {
			c = host_->receive();
			if (c == UartHost::END)
				host_end_ = true;
			else if (c != UartHost::NONE)
				line_in_.push_back(c);
			host_poll_ = now + char_cycles();
		}
	}
	// Receive timeout: data waiting, no arrivals and no reads for four character times.
	if (fcr_enabled_ && !rx_.empty() && !timeout_ip_ && now >= rx_activity_ + 4 * char_cycles())
		timeout_ip_ = true;
}

uint64_t Uart16550::next_event() const
{
	uint64_t t = UINT64_MAX;
	if (tsr_busy_)
		t = tsr_done_;
	// A sender held back by a full receiver or by RTS sets no deadline, since time alone cannot
	// release it.
	if (!line_in_.empty() && far_end_room() && far_end_sends() && line_next_ < t)
		t = line_next_;
	if (host_ && !host_end_ && line_in_.empty() && host_poll_ < t)
		t = host_poll_;
	if (fcr_enabled_ && !rx_.empty() && !timeout_ip_) {
		uint64_t to = rx_activity_ + 4 * char_cycles();
		if (to < t)
			t = to;
	}
	return t;
}

void Uart16550::tick(uint64_t now)
{
	sync_to(now);
	update_irq();
}

uint8_t Uart16550::iir() const
{
	uint8_t fifo = fcr_enabled_ ? IIR_FIFO : 0;
	// Only the character at the head of the FIFO raises a line-status interrupt; errors further
	// back wait their turn.
	bool line_err = (lsr_sticky_ & LSR_OE) || (!rx_.empty() && rx_.front().errors);
	if ((ier_ & IER_RLS) && line_err)
		return fifo | IIR_RLS;
	if ((ier_ & IER_RDA) && !rx_.empty() && rx_.size() >= (fcr_enabled_ ? rx_trigger_ : 1))
		return fifo | IIR_RDA;
	if ((ier_ & IER_RDA) && timeout_ip_ && !rx_.empty())
		return fifo | IIR_TIMEOUT;
	if ((ier_ & IER_THRE) && thre_ip_)
		return fifo | IIR_THRE;
	if ((ier_ & IER_MS) && msr_delta_)
		return fifo | IIR_MS;
	return fifo | IIR_NOPEND;
}

void Uart16550::update_irq()
{
	// OUT2 gates only the pin; iir() still reports the cause to a polling driver.
	bool level = !(iir() & IIR_NOPEND) && (mcr_ & MCR_OUT2);
	if (level != irq_level_) {
		irq_level_ = level;
		if (line_)
			line_->set(level);
	}
}

void Uart16550::retime()
{
	// Arrivals scheduled at the old rate come at the new one.
	uint64_t next = clock_.cycles() + char_cycles();
	// Deadlines are only pulled in, never pushed out. tsr_done_ is left alone, so a character
	// being shifted out keeps its old end time.
	if (line_next_ > next)
		line_next_ = next;
	if (host_poll_ > next)
		host_poll_ = next;
}

uint8_t Uart16550::read_reg(unsigned off)
{
	sync();
	uint8_t v = 0;
	switch (off & 7) {
	case RBR:
		if (lcr_ & LCR_DLAB) {
			v = dll_;
			break;
		}
		if (!rx_.empty()) {
			last_rbr_ = rx_.front().byte;
			rx_.pop_front();
			// True only when this read took the receiver from full to one free place (16 to 15
			// with the FIFO on).
			if (rx_.size() + 1 == fifo_cap() && !line_in_.empty() &&
			    line_next_ < clock_.cycles() + char_cycles())
				line_next_ = clock_.cycles() + char_cycles();	// the sender resumes
		}
		v = last_rbr_;
		timeout_ip_ = false;
		rx_activity_ = clock_.cycles();
		break;
	case IER:
		v = (lcr_ & LCR_DLAB) ? dlm_ : ier_;
		break;
	case IIR:
		v = iir();
		// Reading IIR clears the transmit interrupt only when it is the cause reported; behind a
		// higher-priority cause it stays pending.
		if ((v & 0xf) == IIR_THRE)
			thre_ip_ = false;
		break;
	case LCR: v = lcr_; break;
	case MCR: v = mcr_; break;
	case LSR: {
		if (!rx_.empty())
			v |= LSR_DR | rx_.front().errors;
		v |= lsr_sticky_;
		if (tx_.empty())
			v |= LSR_THRE;
		if (tx_.empty() && !tsr_busy_)
			v |= LSR_TEMT;
		if (fcr_enabled_)
			for (const RxChar &c : rx_)
				if (c.errors)
					v |= LSR_FIFOERR;
		// Reading clears the overrun flag and the head character's errors, after FIFOERR has been
		// worked out from the whole FIFO.
		lsr_sticky_ = 0;
		if (!rx_.empty())
			rx_.front().errors = 0;
		break;
	}
	case MSR:
		set_modem_lines(modem_lines());
		v = lines_ | msr_delta_;
		msr_delta_ = 0;
		break;
	case SCR: v = scr_; break;
	}
	update_irq();
	return v;
}

void Uart16550::write_reg(unsigned off, uint8_t v)
{
	sync();
	switch (off & 7) {
	case THR:
		if (lcr_ & LCR_DLAB) {
			dll_ = v;
			retime();
			break;
		}
		if (tx_.size() < fifo_cap())
			tx_.push_back(v);
		// Must precede start_tx(): a byte written to an idle transmitter moves straight to tsr_,
		// which empties tx_ and raises the interrupt again.
		thre_ip_ = false;
		if (!tsr_busy_)
			start_tx(clock_.cycles());
		break;
	case IER:
		if (lcr_ & LCR_DLAB) {
			dlm_ = v;
			retime();
			break;
		}
		if ((v & IER_THRE) && !(ier_ & IER_THRE) && tx_.empty())
			thre_ip_ = true;	// enabling it with the register empty interrupts
		ier_ = v & 0xf;
		break;
	case FCR: {
		bool en = v & FCR_ENABLE;
		// Switching the FIFOs on or off empties both queues. The reset and trigger bits count only
		// while the enable bit is set.
		if (en != fcr_enabled_) {
			rx_.clear();
			tx_.clear();
			fcr_enabled_ = en;
		}
		if (en) {
			if (v & FCR_RXRESET) {
				rx_.clear();
				timeout_ip_ = false;
			}
			if (v & FCR_TXRESET) {
				tx_.clear();
				thre_ip_ = true;
			}
			static const unsigned trig[4] = {1, 4, 8, 14};
			// The top two bits pick the level: 0x81 >> 6 is 2, giving 8 characters.
			rx_trigger_ = trig[v >> 6];
		}
		break;
	}
	case LCR: lcr_ = v; retime(); break;
	case MCR: {
		// Has to be sampled before mcr_ and line_up_ change, as far_end_sends() reads both.
		bool rts_rises = (v & MCR_RTS) && !far_end_sends();
		mcr_ = v & 0x1f;
		if (v & MCR_RTS)
			line_up_ = true;
		// Entering or leaving loopback swaps the source of the modem lines, so this write alone
		// can set delta bits.
		set_modem_lines(modem_lines());
		if (rts_rises && line_next_ < clock_.cycles() + char_cycles())
			line_next_ = clock_.cycles() + char_cycles();
		break;
	}
	case LSR: break;	// factory test only
	case MSR: break;
	case SCR: scr_ = v; break;
	}
	update_irq();
}

bool Uart16550::read(uint32_t offset, unsigned size, uint64_t &value)
{
	if (offset >= SIZE)
		return false;
	value = read_reg(offset);
	return true;
}

bool Uart16550::write(uint32_t offset, unsigned size, uint64_t value)
{
	if (offset >= SIZE)
		return false;
	write_reg(offset, (uint8_t)value);
	return true;
}

} // namespace sim
