/*
 * Tracks one connection between the initiator and a target, and decides who gets the bus when it
 * is free. arbitrate() and tick() both pick the highest-priority target whose reselection is due
 * and pass it to reselect_by(). The connection ends when the target itself reports it is no longer
 * connected, or on reset().
 */
#include "scsi_bus.h"

namespace sim {

void ScsiBus::attach_target(unsigned id, ScsiTarget *t)
{
	if (id < kIds)
		targets_[id] = t;
}

void ScsiBus::attach_initiator(unsigned id, ScsiInitiator *i)
{
	// Ids wrap at 16, so the slot scans can compare against init_id_ directly.
	init_id_ = id & (kIds - 1);
	init_ = i;
}

bool ScsiBus::arbitrate()
{
	if (!free())
		return false;
	// The highest-priority target that is due arbitrates at the same moment.
	int best = -1;
	for (unsigned id = 0; id < kIds; id++) {
		ScsiTarget *t = targets_[id];
		if (!t || id == init_id_ || t->reselect_due() > now_)
			continue;
		if (best < 0 || priority(id) > priority((unsigned)best))
			best = (int)id;
	}
	// Id 7 ranks 15, id 0 ranks 8 and id 15 ranks 7. The initiator loses this round even if it
	// then refuses the reselection.
	if (best >= 0 && priority((unsigned)best) > priority(init_id_)) {
		reselect_by((unsigned)best);
		return false;
	}
	return true;
}

bool ScsiBus::select(unsigned id, bool atn)
{
	atn_ = atn;
	if (!free() || id >= kIds || id == init_id_ || !targets_[id])
		return false;
	if (!targets_[id]->selected(init_id_, atn))
		return false;
	conn_ = targets_[id];
	conn_id_ = id;
	reselected_ = false;
	return true;
}

bool ScsiBus::ack(uint16_t out)
{
	if (!req())
		return false;
	conn_->ack(out, atn_);
	return true;
}

void ScsiBus::reset()
{
	resets_++;
	atn_ = false;
	conn_ = nullptr;
	reselected_ = false;
	for (ScsiTarget *t : targets_)
		if (t)
			t->bus_reset();
	if (init_)
		init_->scsi_reset();
}

void ScsiBus::reselect_by(unsigned id)
{
	ScsiTarget *t = targets_[id];
	if (init_ && init_->scsi_reselect(id)) {
		atn_ = false;
		conn_ = t;
		conn_id_ = id;
		reselected_ = true;
		t->reselected(init_id_);
	} else {
		t->reselect_refused(now_, reselect_delay);
	}
}

uint64_t ScsiBus::next_event() const
{
	// A busy bus holds reselections back; whoever frees it ticks again.
	if (!free())
		return UINT64_MAX;
	uint64_t e = UINT64_MAX;
	for (unsigned id = 0; id < kIds; id++)
		if (targets_[id] && id != init_id_) {
			uint64_t d = targets_[id]->reselect_due();
			if (d < e)
				e = d;
		}
	// An overdue reselection is reported as due now, never in the past.
	if (e != UINT64_MAX && e < now_)
		e = now_;
	return e;
}

void ScsiBus::tick(uint64_t now)
{
	if (now > now_)
		now_ = now;
	// Ends once a target connects or none is due. A refused target must move its due time past
	// now_, or this would spin.
	while (free()) {
		int best = -1;
		for (unsigned id = 0; id < kIds; id++) {
			ScsiTarget *t = targets_[id];
			if (!t || id == init_id_ || t->reselect_due() > now_)
				continue;
			if (best < 0 || priority(id) > priority((unsigned)best))
				best = (int)id;
		}
		if (best < 0)
			return;
		reselect_by((unsigned)best);
	}
}

} // namespace sim
