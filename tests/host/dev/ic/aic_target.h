// SCSI disk targets behind the AIC-6360 model in the host tests: the target side of the
// phases as the chip's AicBus sees them (selection, IDENTIFY and the other messages out,
// the command, data, status and messages in, DISCONNECT and a later reselection), with
// per-target behaviours a case arms: disconnects every N data bytes, more data than the
// command has in either direction, a DATA OUT cut short, BUSY or CHECK CONDITION with a
// sense, a long message before the status, a parity error on a message byte, a rejected
// INITIATOR DETECTED ERROR, a target that holds the bus and never asks for anything.
#ifndef TESTS_HOST_DEV_IC_AIC_TARGET_H
#define TESTS_HOST_DEV_IC_AIC_TARGET_H

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/dev/aic6360.h"
#include "sim/dev/device.h"

namespace aictest {

struct Disk {
	bool present = false;
	std::vector<uint8_t> image;	/* 512-byte blocks */

	/* Behaviours (the *_next ones are used once). */
	int disconnect_every = -1;	/* data bytes between disconnects; 0 once before the data */
	uint64_t reselect_delay_ns = 0;
	int extra_in = 0;
	int extra_out = 0;
	int short_out = -1;
	bool busy_next = false;
	bool check_next = false;
	uint8_t sense_key = 0, sense_asc = 0, sense_ascq = 0;
	std::vector<uint8_t> msgin_next;	/* sent before the status of the next command */
	int parity_msgin_at = -1;	/* byte of msgin_next sent with bad parity */
	int parity_data_at = -1;	/* DATA IN byte of the next read sent with bad parity */
	bool reject_ide = false;
	bool stuck_next = false;	/* holds the bus after the selection, never a REQ */
	int stall_after = -1;		/* stops asking after this many data bytes */

	/* What it saw. */
	std::vector<uint8_t> msgout;
	std::vector<std::vector<uint8_t>> cdbs;
	int aborts = 0, device_resets = 0, disconnects = 0, reselections = 0;
	long bucket_in = 0, bucket_out = 0;	/* bytes sent or taken beyond the command */
};

class Targets : public sim::AicBus {
public:
	explicit Targets(sim::Clock &clock) : clock_(clock) {}
	Disk disk[8];
	/* A disk of n blocks at id t, filled with a pattern of the id and block. */
	Disk &add(int t, int blocks);
	int bus_resets = 0;
	/* Something else resets the bus. */
	void external_reset();
	int connected_id() const { return cur_; }

	bool select(int initiator, int target, bool atn) override;
	int reselect(int initiator) override;
	bool connected() const override { return cur_ >= 0; }
	bool req() const override;
	uint8_t phase() const override;
	uint8_t data() const override;
	bool parity_error() const override;
	void ack(uint8_t out) override;
	void set_atn(bool on) override { atn_ = on; }
	void reset() override;

private:
	enum class St { Free, MsgOut, Cmd, DataIn, DataOut, Status, MsgIn, Stuck };
	enum class After { Resume, Free, Disconnect };
	struct Nexus {
		bool active = false;
		int lun = 0;
		bool discpriv = false;
		std::vector<uint8_t> cdb;
		bool have_cmd = false;
		St data_st = St::Status;	/* the phase to go on with */
		std::vector<uint8_t> buf;	/* data in to send, or data out received */
		size_t pos = 0, want = 0, keep = 0;	/* keep: bytes of buf the command owns */
		long since_disc = 0;
		bool disc_before_done = false;
		uint8_t status = 0;
		uint64_t write_lba = 0;
		bool is_write = false;
		bool reselect_pending = false;
		uint64_t reselect_at = 0;
		int parity_left = -1;
		long parity_data = -1;
	};
	void execute(int t);
	void enter(St s);
	void queue_msgin(std::vector<uint8_t> bytes, After after);
	void continue_after_msgout();
	void data_step();
	void finish_data();
	void go_free();
	void to_status(int t);
	void do_after(After a);

	sim::Clock &clock_;
	Nexus nx_[8];
	int cur_ = -1;
	St st_ = St::Free;
	St resume_ = St::Cmd;
	bool atn_ = false;
	std::deque<uint8_t> msgin_;
	After msgin_after_ = After::Resume;
	std::vector<uint8_t> last_msg_;
	After last_after_ = After::Resume;
	bool has_pending_after_ = false;
	After pending_after_ = After::Resume;
	uint8_t last_data_ = 0;
	std::vector<uint8_t> sense_[8];
};

} // namespace aictest

#endif
