/*
 * Fakes shared by the random-device and sequencer tests for the services of the process,
 * credential and select layers: an LWP is named by its process id, select records and
 * SIGIO postings are observed, and a signal reaches only a process that still lives.
 * The definitions are strong, so they take precedence over any weak stand-in.
 */
#ifndef _TESTS_HOST_DEV_RND_DEV_FAKES_H_
#define _TESTS_HOST_DEV_RND_DEV_FAKES_H_

#include <set>
#include <vector>

namespace vx {
struct lwp;
struct select_info;
}

namespace devfake {

struct Signal {
	int pid;
	int signo;
	bool operator==(const Signal &) const = default;
};

struct Services {
	std::vector<const vx::select_info *> selrecords;
	std::vector<const vx::select_info *> selwakeups;
	std::vector<Signal> delivered;		/* reached a living process */
	std::vector<Signal> undeliverable;	/* the pid named no process */
	std::set<int> live;			/* pids of processes that exist */
};
Services &services();
void services_reset();

/* The LWP of process pid (the process is made alive). */
vx::lwp *lwp_of(int pid);

} // namespace devfake

#endif
