// Interrupt wiring between models: a line that calls back on every level change, and a
// wired-OR of several drivers (shared ISA/PCI lines, a host-side control on any line).
#ifndef SIM_DEV_IRQ_H
#define SIM_DEV_IRQ_H

#include <functional>
#include <memory>
#include <vector>

#include "device.h"

namespace sim {

// Delivers level changes (not repeats) to a callback.
class FnIrqLine : public IrqLine {
public:
	explicit FnIrqLine(std::function<void(bool)> f) : f_(std::move(f)) {}
	void set(bool level) override
	{
		if (level == level_)
			return;
		level_ = level;
		f_(level);
	}
	bool level() const { return level_; }

private:
	std::function<void(bool)> f_;
	bool level_ = false;
};

// Several drivers on one line: the line is asserted while any driver asserts it.
class WiredOr {
public:
	explicit WiredOr(IrqLine *out = nullptr) : out_(out) {}
	void connect(IrqLine *out)
	{
		out_ = out;
		if (out_)
			out_->set(level());
	}
	// A new driver of this line, owned by the WiredOr.
	IrqLine *pin()
	{
		pins_.push_back(std::make_unique<Pin>(this));
		return pins_.back().get();
	}
	bool level() const { return asserted_ > 0; }

private:
	class Pin : public IrqLine {
	public:
		explicit Pin(WiredOr *w) : w_(w) {}
		void set(bool level) override
		{
			if (level == level_)
				return;
			level_ = level;
			w_->asserted_ += level ? 1 : -1;
			if (w_->out_)
				w_->out_->set(w_->level());
		}

	private:
		WiredOr *w_;
		bool level_ = false;
	};
	IrqLine *out_;
	int asserted_ = 0;
	std::vector<std::unique_ptr<Pin>> pins_;
};

} // namespace sim

#endif
