#include "mc146818.h"

namespace sim {

namespace {

// UIP rises 244 us before the update cycle, which lasts 1984 us with a 32.768 kHz time
// base; the registers change when the cycle ends. 2228 us is 73 time-base ticks.
constexpr uint64_t kUipTicks = 73;

bool is_leap(uint8_t year_reg) { return (year_reg & 3) == 0; }

unsigned days_in_month(uint8_t month, uint8_t year_reg)
{
	static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	if (month < 1 || month > 12)
		return 31;
	return month == 2 && is_leap(year_reg) ? 29 : days[month - 1];
}

bool alarm_matches(uint8_t alarm, uint8_t now) { return alarm >= 0xc0 || alarm == now; }

} // namespace

Mc146818::Mc146818(const Clock &clock, int64_t start_unix, IrqLine *irq) : clock_(clock), irq_(irq)
{
	encode_time(start_unix, regs_.data());
	regs_[kA] = 0x26; // 32.768 kHz time base, 1024 Hz periodic rate
	regs_[kB] = 0x06; // binary, 24-hour
	regs_[kD] = 0x80; // valid RAM and time
	origin_ = clock_.cycles();
}

void Mc146818::encode_time(int64_t t, uint8_t out[10])
{
	int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
	int64_t secs = t - days * 86400;
	// Civil date from days since 1970-01-01 (proleptic Gregorian).
	int64_t z = days + 719468;
	int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	int64_t doe = z - era * 146097;
	int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	int64_t mp = (5 * doy + 2) / 153;
	int64_t day = doy - (153 * mp + 2) / 5 + 1;
	int64_t month = mp < 10 ? mp + 3 : mp - 9;
	int64_t year = yoe + era * 400 + (month <= 2);
	int64_t dow = ((days % 7) + 7 + 4) % 7; // 1970-01-01 was a Thursday; 0 = Sunday
	out[kSec] = (uint8_t)(secs % 60);
	out[kMin] = (uint8_t)(secs / 60 % 60);
	out[kHour] = (uint8_t)(secs / 3600);
	out[kDow] = (uint8_t)(dow + 1);
	out[kDay] = (uint8_t)day;
	out[kMonth] = (uint8_t)month;
	out[kYear] = (uint8_t)(((year % 100) + 100) % 100 + 80);
}

void Mc146818::connect(IrqLine *irq)
{
	irq_ = irq;
	if (irq_)
		irq_->set(irq_level_);
}

uint64_t Mc146818::ticks_at(uint64_t cycles) const
{
	if (cycles < origin_)
		return 0;
	return (uint64_t)((unsigned __int128)(cycles - origin_) * kTimeBaseHz / clock_.hz());
}

uint64_t Mc146818::cycle_of_tick(uint64_t tick) const
{
	unsigned __int128 num = (unsigned __int128)tick * clock_.hz();
	return origin_ + (uint64_t)((num + kTimeBaseHz - 1) / kTimeBaseHz);
}

// The periodic flag comes from a tap of the divider chain: rate selects 1 and 2 give the
// same taps as 8 and 9 with this time base.
uint64_t Mc146818::period_ticks() const
{
	unsigned rs = regs_[kA] & 0x0f;
	if (rs == 0)
		return 0;
	if (rs < 3)
		rs += 7;
	return (uint64_t)1 << (rs - 1);
}

uint64_t Mc146818::next_second_tick(uint64_t after) const
{
	if (after < second_phase_)
		return second_phase_;
	return second_phase_ + ((after - second_phase_) / kTimeBaseHz + 1) * kTimeBaseHz;
}

// Brings flags and time up to the present, one time-base event at a time in order.
void Mc146818::catch_up()
{
	uint64_t now = ticks_at(clock_.cycles());
	if (now <= done_ || !running()) {
		if (now > done_)
			done_ = now;
		return;
	}
	if (uint64_t p = period_ticks(); p && now / p > done_ / p)
		regs_[kC] |= kCPf;
	for (uint64_t s = next_second_tick(done_); s <= now; s += kTimeBaseHz)
		if (!(regs_[kB] & kBSet))
			update_second();
	done_ = now;
	update_irq();
}

void Mc146818::update_second()
{
	uint8_t *r = regs_.data();
	if (++r[kSec] >= 60) {
		r[kSec] = 0;
		if (++r[kMin] >= 60) {
			r[kMin] = 0;
			if (++r[kHour] >= 24) {
				r[kHour] = 0;
				r[kDow] = r[kDow] >= 7 ? 1 : r[kDow] + 1;
				if (++r[kDay] > days_in_month(r[kMonth], r[kYear])) {
					r[kDay] = 1;
					if (++r[kMonth] > 12) {
						r[kMonth] = 1;
						r[kYear]++;
					}
				}
			}
		}
	}
	r[kC] |= kCUf;
	if (alarm_matches(r[kSecAlarm], r[kSec]) && alarm_matches(r[kMinAlarm], r[kMin]) &&
	    alarm_matches(r[kHourAlarm], r[kHour]))
		r[kC] |= kCAf;
}

// IRQF, and with it the line, follows each flag only while its enable bit is set.
void Mc146818::update_irq()
{
	uint8_t b = regs_[kB], c = regs_[kC];
	bool on = ((c & kCPf) && (b & kBPie)) || ((c & kCAf) && (b & kBAie)) || ((c & kCUf) && (b & kBUie));
	if (on)
		regs_[kC] |= kCIrqf;
	else
		regs_[kC] &= (uint8_t)~kCIrqf;
	if (on != irq_level_) {
		irq_level_ = on;
		if (irq_)
			irq_->set(on);
	}
}

uint8_t Mc146818::peek(unsigned reg)
{
	catch_up();
	reg &= 0x3f;
	if (reg != kA)
		return regs_[reg];
	uint8_t a = regs_[kA] & 0x7f;
	if (running() && !(regs_[kB] & kBSet)) {
		uint64_t now = ticks_at(clock_.cycles());
		if (next_second_tick(now) - now <= kUipTicks)
			a |= kAUip;
	}
	return a;
}

uint8_t Mc146818::read8(uint32_t offset)
{
	if (!(offset & 1))
		return 0xff; // the index port cannot be read back
	uint8_t v = peek(index_);
	if (index_ == kC) {
		regs_[kC] = 0;
		update_irq();
	}
	return v;
}

void Mc146818::write8(uint32_t offset, uint8_t v)
{
	if (!(offset & 1)) {
		index_ = v & 0x3f;
		return;
	}
	catch_up();
	switch (index_) {
	case kA: {
		bool was = running();
		regs_[kA] = v & 0x7f;
		if (running() && !was) {
			// The first update comes half a second after the divider chain is released.
			origin_ = clock_.cycles();
			done_ = 0;
			second_phase_ = kTimeBaseHz / 2;
		}
		break;
	}
	case kB:
		if (v & kBSet)
			v &= (uint8_t)~kBUie;
		regs_[kB] = v;
		break;
	case kC:
	case kD:
		break; // read-only
	default:
		regs_[index_] = v;
		break;
	}
	update_irq();
}

uint64_t Mc146818::next_event() const
{
	if (irq_level_ || !running())
		return UINT64_MAX;
	uint8_t b = regs_[kB];
	uint64_t t = UINT64_MAX;
	if ((b & kBPie) && period_ticks()) {
		uint64_t p = period_ticks();
		t = (done_ / p + 1) * p;
	}
	if ((b & (kBAie | kBUie)) && !(b & kBSet)) {
		uint64_t s = next_second_tick(done_);
		if (s < t)
			t = s;
	}
	return t == UINT64_MAX ? t : cycle_of_tick(t);
}

void Mc146818::tick(uint64_t)
{
	catch_up();
}

} // namespace sim
