// A scripted host adapter for the SCSI/ATAPI mid layer: adapt_request hands each
// transfer to a small target model that answers with data or sense, or with BUSY,
// QUEUE FULL, CHECK CONDITION, time-outs, resets and resource shortage; a transfer can
// also be held and finished later, as an interrupt would. Beside it: callouts fired by
// hand, recorded delays and thread creations, and a completion thread run pass by pass.
// Include after system and GoogleTest headers.
#ifndef TESTS_HOST_DEV_SCSIPI_SCSIPI_FIXTURE_H
#define TESTS_HOST_DEV_SCSIPI_SCSIPI_FIXTURE_H

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dev/scsipi/scsipiconf.h"
#include "kern/device.h"

namespace vx { struct lwp; }

namespace scsifake {

/* What the target model does with one transfer. */
struct Reply {
	uint32_t error = vx::XS_NOERROR;	/* xs_error */
	uint8_t status = 0;			/* xs_scsi_status */
	std::vector<uint8_t> data;		/* copied into xs_data (data in) */
	int resid = -1;				/* -1: datalen - data moved */
	std::vector<uint8_t> sense;		/* copied into xs_sense (XS_SENSE, XS_SHORTSENSE) */
	bool hold = false;			/* keep it; finish() ends it later */
};

/* A command the adapter saw, as it saw it. */
struct Seen {
	std::vector<uint8_t> cdb;
	uint32_t control;
	int datalen;
	int timeout;
	uint8_t tag_type;
	uint8_t tag_id;
	int target;
	int lun;
	std::vector<uint8_t> out;	/* data out */
};

/* Sense data with key, ASC and ASCQ (fixed format, current error). */
std::vector<uint8_t> sense(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0, uint8_t extra_len = 10);

struct Adapter {
	vx::device dev{};
	vx::scsipi_adapter adapt{};
	vx::scsipi_channel chan{};
	/* Per-opcode answers, each used once in order; the default answers GOOD. */
	std::map<uint8_t, std::deque<Reply>> script;
	/* Answers any opcode without a scripted reply (null: GOOD, no data). */
	std::function<Reply(vx::scsipi_xfer *)> model;
	std::vector<Seen> seen;
	std::vector<vx::scsipi_xfer *> held;
	int grow_requests = 0;
	int grow_by = 0;		/* openings a grow request adds */
	std::vector<vx::scsipi_xfer_mode> mode_requests;

	/* bustype: scsi_bustype or an ATAPI-like table. */
	explicit Adapter(const vx::scsipi_bus_ops *bustype = &vx::scsi_bustype, int ntargets = 8,
	    int nluns = 8);
	~Adapter();
	Adapter(const Adapter &) = delete;
	Adapter &operator=(const Adapter &) = delete;

	/* A peripheral at (target, lun), inserted in the channel. */
	vx::scsipi_periph *add_periph(int target, int lun, const vx::scsipi_periphsw *sw = nullptr);
	void reply(uint8_t opcode, Reply r) { script[opcode].push_back(std::move(r)); }
	/* Ends a held transfer with the reply (as the adapter's interrupt would). */
	void finish(vx::scsipi_xfer *xs, const Reply &r);
	/* The completion thread as if running: chan_thread set and active. */
	void start_thread();
	/* Runs the thread's passes until it has nothing to do; the number served. */
	int run_thread();

	std::vector<vx::scsipi_periph *> periphs;
	static void request(vx::scsipi_channel *, vx::scsipi_adapter_req, void *);
	void apply(vx::scsipi_xfer *xs, const Reply &r);
};

/* Callouts armed and not stopped. */
struct Armed {
	vx::callout *c;
	int ticks;
	void (*fn)(void *);
	void *arg;
};
std::vector<Armed> &armed();
std::vector<Armed> &callout_history();
bool fire(vx::callout *c);
std::vector<unsigned int> &delays();
struct ThreadReq {
	void (*fn)(void *);
	void *arg;
};
std::vector<ThreadReq> &thread_requests();
std::vector<std::string> &thread_names();
extern int kthread_create1_error;
/* config_detach: the devices asked for, the error it answers, what it does. */
extern std::vector<vx::device *> detached;
extern int detach_error;
extern std::function<void(vx::device *)> on_detach;
/* physio: the byte count of each transfer handed to the strategy. */
extern std::vector<long> physio_counts;

/* The current LWP the fakes install (resident). */
vx::lwp *test_lwp();

/* Resets the fakes, the console and the sleep script; leaves cold clear. */
void reset();

/* Everything printed since the last reset or take, and clears it. */
std::string take_console();

} // namespace scsifake

#endif
