// A parallel SCSI bus as an initiator chip model drives it: arbitration, selection with
// and without ATN, the information phases with one REQ/ACK handshake per transfer (one
// byte, or two on a connection that negotiated a 16-bit data path), ATN, bus reset, and
// reselection by a target that disconnected. The bus carries up to 16 targets and one
// initiator; any chip model (53c810a, AIC-6360) plays the initiator through this class
// alone, and learns of what happens on the bus's own initiative (a reselection, a reset)
// through ScsiInitiator.
//
// Time: the bus keeps the simulated cycle it was last ticked at. A target that
// disconnects asks to reselect `reselect_delay` cycles later; the bus does it in tick()
// once the bus is free, or at once in arbitrate() when that target wins over the
// initiator's id. The owner folds next_event() into its own and calls tick().
#ifndef SIM_DEV_SCSI_BUS_H
#define SIM_DEV_SCSI_BUS_H

#include <cstdint>

namespace sim {

// The information phases, as the MSG, C/D and I/O lines encode them (bit 2, 1, 0).
enum ScsiPhase : uint8_t {
	kScsiDataOut = 0,
	kScsiDataIn = 1,
	kScsiCommand = 2,
	kScsiStatus = 3,
	kScsiMsgOut = 6,
	kScsiMsgIn = 7,
};
inline bool scsi_phase_in(unsigned phase) { return phase & 1; }

class ScsiBus;

// One device on the bus in the target role. The bus calls these; a target model (the
// disk of scsi_disk.h, or a test's own) implements them.
class ScsiTarget {
public:
	virtual ~ScsiTarget() = default;
	// The initiator selects this id; false when nothing answers (selection times out).
	virtual bool selected(unsigned initiator, bool atn) = 0;
	// While connected: the phase the target drives, whether it asserts REQ, and in an
	// in-phase the byte (or little-endian pair) it puts on the data lines.
	virtual bool connected() const = 0;
	virtual unsigned phase() const = 0;
	virtual bool req() const = 0;
	virtual uint16_t data() const = 0;
	// The initiator's ACK for the pending REQ, with its data in an out-phase and the
	// state of ATN at that moment. The target may change phase or disconnect.
	virtual void ack(uint16_t out, bool atn) = 0;
	// The width of data-phase transfers on this connection: 1 or 2 bytes.
	virtual unsigned width() const = 0;
	// The cycle at which the target wants to reselect, UINT64_MAX when it does not.
	virtual uint64_t reselect_due() const = 0;
	// The target won arbitration and the initiator answered its reselection.
	virtual void reselected(unsigned initiator) = 0;
	// The initiator did not answer: try again `retry` cycles from now.
	virtual void reselect_refused(uint64_t now, uint64_t retry) = 0;
	// RST: drop the connection and every task.
	virtual void bus_reset() = 0;
};

// What the bus tells its initiator on its own initiative.
class ScsiInitiator {
public:
	virtual ~ScsiInitiator() = default;
	// A target reselects the initiator: true answers it (the bus is then connected to
	// that target, normally in MESSAGE IN with IDENTIFY), false leaves it unanswered.
	virtual bool scsi_reselect(unsigned target) = 0;
	// RST was asserted on the bus (by anyone, the initiator included).
	virtual void scsi_reset() {}
};

class ScsiBus {
public:
	static constexpr unsigned kIds = 16;

	// Cycles between a disconnect and the target's reselection, and between a refused
	// reselection and the next try.
	uint64_t reselect_delay = 2000;

	void attach_target(unsigned id, ScsiTarget *t);
	ScsiTarget *target(unsigned id) const { return id < kIds ? targets_[id] : nullptr; }
	void attach_initiator(unsigned id, ScsiInitiator *i);
	unsigned initiator_id() const { return init_id_; }

	// BSY is off and no target is connected.
	bool free() const { return conn_ == nullptr || !conn_->connected(); }
	// Arbitration for the initiator's id: true when it wins. A target waiting to
	// reselect with a higher-priority id wins instead and reselects at once.
	bool arbitrate();
	// Selection after winning arbitration, ATN raised first when asked; false when no
	// target answers (the chip times the selection out itself).
	bool select(unsigned id, bool atn);

	// The connection. Without one, phase() is 0 and req() false.
	bool connected() const { return !free(); }
	unsigned connected_id() const { return conn_id_; }
	bool reselected() const { return reselected_; }
	unsigned phase() const { return connected() ? conn_->phase() : 0; }
	bool req() const { return connected() && conn_->req(); }
	uint16_t data() const { return connected() ? conn_->data() : 0xffff; }
	unsigned width() const { return connected() ? conn_->width() : 1; }
	// One handshake: completes the pending REQ with `out` on the data lines. Without a
	// REQ it does nothing and returns false.
	bool ack(uint16_t out = 0);
	void set_atn(bool on) { atn_ = on; }
	bool atn() const { return atn_; }

	// RST: every target drops its connection and tasks; the initiator is told.
	void reset();
	uint64_t resets() const { return resets_; }

	uint64_t now() const { return now_; }
	// Moves the bus's time on without letting a waiting target in (an initiator that is
	// busy elsewhere keeps the time its targets disconnect at right).
	void set_now(uint64_t now)
	{
		if (now > now_)
			now_ = now;
	}
	uint64_t next_event() const;
	void tick(uint64_t now);

private:
	void reselect_by(unsigned id);
	// Priority order of SCSI ids: 7 highest down to 0, then 15 down to 8.
	static unsigned priority(unsigned id) { return id < 8 ? id + 8 : id - 8; }

	ScsiTarget *targets_[kIds] = {};
	ScsiInitiator *init_ = nullptr;
	unsigned init_id_ = 7;
	ScsiTarget *conn_ = nullptr;
	unsigned conn_id_ = 0;
	bool reselected_ = false;
	bool atn_ = false;
	uint64_t now_ = 0;
	uint64_t resets_ = 0;
};

} // namespace sim

#endif
