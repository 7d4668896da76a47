// Strong fakes of the process, credential and select services (see rnd_dev_fakes.h).
#include <cstdint>

#include "machine/host.h"
#include "rnd_dev_fakes.h"

#include "kern/select.h"
#include "kern/sigio.h"
#include "kern/systm.h"

namespace {
devfake::Services g_services;
}

namespace devfake {
Services &services() { return g_services; }
void services_reset() { g_services = Services(); }
vx::lwp *lwp_of(int pid)
{
	g_services.live.insert(pid);
	return reinterpret_cast<vx::lwp *>(static_cast<intptr_t>(pid));
}
} // namespace devfake

namespace vx {
struct proc *lwp_proc(const struct lwp *l)
{
	return reinterpret_cast<struct proc *>(const_cast<struct lwp *>(l));
}
pid_t proc_pid(const struct proc *p)
{
	return static_cast<pid_t>(reinterpret_cast<intptr_t>(p));
}
int lwp_suser(struct lwp *)
{
	return suser(nullptr, nullptr);
}
void selrecord(struct proc *, struct select_info *sip) { g_services.selrecords.push_back(sip); }
void selwakeup(struct select_info *sip) { g_services.selwakeups.push_back(sip); }
void fownsignal(pid_t pgid, int signo, int, int, void *)
{
	if (g_services.live.count(pgid))
		g_services.delivered.push_back({pgid, signo});
	else
		g_services.undeliverable.push_back({pgid, signo});
}
} // namespace vx
