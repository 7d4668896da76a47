// A SCSI direct-access disk on a ScsiBus, serving a raw image file: LUN 0 only (other
// LUNs answer INQUIRY with "no device" and refuse the rest), a queue of tasks with
// simple, ordered and head-of-queue tags, disconnection before the data phase and after
// every `disconnect_after` data bytes with SAVE DATA POINTER, reselection with IDENTIFY
// and the tag, and synchronous, wide and parallel-protocol negotiation answered within
// the disk's limits. Commands: TEST UNIT READY, REQUEST SENSE, INQUIRY, READ CAPACITY
// (10) and (16), READ and WRITE (6), (10) and (16), MODE SENSE and MODE SELECT (6) and
// (10) with pages 3, 4 and 8, SYNCHRONIZE CACHE, START STOP UNIT and PREVENT ALLOW
// MEDIUM REMOVAL; anything else is CHECK CONDITION, ILLEGAL REQUEST. Sense data is the
// fixed 18-byte form.
//
// Faults a test arms: BUSY or QUEUE FULL for the next n commands, CHECK CONDITION with a
// given sense for the nth command from now, no answer to selection, a target that stops
// asserting REQ in a phase (until a bus reset), and RESTORE POINTERS after a number of
// data bytes (the data since the last saved pointer is sent again).
#ifndef SIM_DEV_SCSI_DISK_H
#define SIM_DEV_SCSI_DISK_H

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "disk_image.h"
#include "scsi_bus.h"

namespace sim {

class ScsiDisk : public ScsiTarget {
public:
	struct Config {
		unsigned block_size = 512;
		uint8_t version = 2;	// INQUIRY's ANSI version
		bool removable = false;
		bool cmdque = true;	// accepts tag messages
		bool sync = true;	// synchronous transfers
		bool wide = false;	// a 16-bit data path
		bool ppr = false;	// answers PPR (else MESSAGE REJECT)
		uint8_t min_period = 12;	// fastest period factor it agrees to
		uint8_t max_offset = 16;
		unsigned queue_depth = 16;
		unsigned heads = 8, sectors = 32;	// the geometry of pages 3 and 4
	};
	struct Sense {
		uint8_t key = 0, asc = 0, ascq = 0;
	};
	// Status bytes.
	static constexpr uint8_t kGood = 0x00, kCheck = 0x02, kBusy = 0x08, kQueueFull = 0x28;

	ScsiDisk(ScsiBus &bus, unsigned id, std::shared_ptr<DiskImage> image);
	ScsiDisk(ScsiBus &bus, unsigned id, std::shared_ptr<DiskImage> image, const Config &cfg);
	~ScsiDisk() override;

	uint64_t blocks() const { return blocks_; }
	const Config &config() const { return cfg_; }

	// Faults. n = 0 disarms the kind.
	void arm_busy(unsigned n) { busy_n_ = n; }
	void arm_queue_full(unsigned n) { qfull_n_ = n; }
	void arm_check(unsigned nth, Sense s) { check_at_ = nth, check_sense_ = s; }
	void set_absent(bool absent) { absent_ = absent; }
	// The nth command from now stops at the first REQ of `phase` (or of STATUS when it
	// never gets there).
	void arm_stuck(unsigned nth, unsigned phase) { stuck_at_ = nth, stuck_phase_ = phase; }
	// The next data phase sends RESTORE POINTERS after `bytes` bytes (0 disarms).
	void arm_restore(uint32_t bytes) { restore_after_ = bytes; }
	// With disconnection allowed by IDENTIFY: disconnect before the data of a READ or
	// WRITE and after every `bytes` data bytes; 0 never disconnects.
	void set_disconnect_after(uint32_t bytes) { disc_after_ = bytes; }
	void disarm() { busy_n_ = qfull_n_ = check_at_ = stuck_at_ = 0, restore_after_ = 0, absent_ = false; }

	// What a test looks at.
	uint64_t commands() const { return commands_; }
	uint64_t disconnects() const { return disconnects_; }
	uint64_t flushes() const { return flushes_; }
	size_t tasks() const { return tasks_.size(); }
	uint8_t period() const { return period_; }
	uint8_t offset() const { return offset_; }
	bool wide_now() const { return wide_; }
	bool dt_now() const { return dt_; }
	bool stopped() const { return stopped_; }
	bool prevented() const { return prevent_; }
	bool write_cache() const { return wce_; }
	const Sense &sense() const { return sense_; }

	// ScsiTarget.
	bool selected(unsigned initiator, bool atn) override;
	bool connected() const override { return conn_; }
	unsigned phase() const override { return phase_; }
	bool req() const override { return conn_ && !stuck_; }
	uint16_t data() const override;
	void ack(uint16_t out, bool atn) override;
	unsigned width() const override { return wide_ ? 2 : 1; }
	uint64_t reselect_due() const override;
	void reselected(unsigned initiator) override;
	void reselect_refused(uint64_t now, uint64_t retry) override;
	void bus_reset() override;

private:
	enum class Stage { Cmd, Data, Status, Done };
	enum class After { Resume, Disconnect, Complete, Free };
	struct Task {
		unsigned lun = 0;
		int tag = -1;	// -1 untagged
		bool disc_ok = false, no_disc = false, disc_before = false;
		uint8_t cdb[16] = {};
		unsigned cdb_len = 0, cdb_need = 0;
		Stage stage = Stage::Cmd;
		uint8_t status = 0;
		bool in = true, media = false;
		uint64_t lba = 0, len = 0, pos = 0, saved = 0;
		std::vector<uint8_t> buf;
		bool iwr = false;	// an odd byte count on a wide data-in: IGNORE WIDE RESIDUE due
		bool stuck_armed = false;
		unsigned opcode = 0;
		uint64_t ready_at = UINT64_MAX;	// disconnected and waiting to reselect
	};

	void go_next();
	void set_phase(unsigned p);
	void msg_in(std::vector<uint8_t> m, After after);
	void do_after(After a);
	void to_msgout();
	void msgout_byte(uint8_t b, bool atn);
	void handle_msg(const std::vector<uint8_t> &m);
	void drop_connection();
	void decode(Task &t);
	void fail(Task &t, uint8_t key, uint8_t asc, uint8_t ascq = 0);
	void reply(Task &t, std::vector<uint8_t> d, uint64_t alloc);
	std::vector<uint8_t> mode_data(uint8_t page, uint8_t pc, bool dbd, bool ten, bool &ok) const;
	void mode_select(Task &t);
	bool load(uint64_t blk) const;
	void flush() const;
	void remove(Task *t);

	ScsiBus &bus_;
	unsigned id_;
	std::shared_ptr<DiskImage> image_;
	Config cfg_;
	uint64_t blocks_ = 0;

	std::list<std::unique_ptr<Task>> tasks_;
	Task *cur_ = nullptr;
	bool conn_ = false, stuck_ = false;
	unsigned phase_ = 0;
	uint64_t conn_bytes_ = 0;	// data bytes since this connection began

	// Selection: what IDENTIFY and a tag message said before the CDB.
	unsigned sel_lun_ = 0;
	bool sel_disc_ = false;
	int sel_tag_ = -1;
	uint8_t sel_tag_type_ = 0;
	bool sel_identified_ = false;

	std::vector<uint8_t> mi_, last_mi_, mo_, reply_;
	size_t mi_pos_ = 0;
	After mi_after_ = After::Resume, pending_after_ = After::Resume;
	bool pending_ = false, rejected_ = false, free_after_mo_ = false;

	// Negotiated with the initiator.
	uint8_t period_ = 0, offset_ = 0;
	bool wide_ = false, dt_ = false;

	Sense sense_;
	bool stopped_ = false, prevent_ = false, wce_ = true;

	unsigned busy_n_ = 0, qfull_n_ = 0, check_at_ = 0, stuck_at_ = 0;
	unsigned stuck_phase_ = 0;
	Sense check_sense_;
	uint32_t restore_after_ = 0;
	bool absent_ = false;
	uint32_t disc_after_ = 0;
	uint64_t commands_ = 0, disconnects_ = 0, flushes_ = 0;

	mutable std::vector<uint8_t> cache_;
	mutable uint64_t cache_blk_ = UINT64_MAX;
	mutable bool cache_dirty_ = false, io_error_ = false;
};

} // namespace sim

#endif
