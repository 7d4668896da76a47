// Turns the host's memory faults into calls of a test's handler (host headers only: the
// kernel's signal names differ from the host's).
#include <csignal>
#include <cstdlib>

#include "host_fault_hook.h"

namespace {
void (*g_fn)(void *);
struct sigaction g_saved_segv, g_saved_bus;

void
on_fault(int, siginfo_t *si, void *)
{
	if (g_fn == nullptr)
		std::abort();
	g_fn(si->si_addr);
}
} // namespace

namespace hostfault {
void
install(void (*fn)(void *addr))
{
	g_fn = fn;
	struct sigaction sa {};
	sa.sa_sigaction = on_fault;
	sa.sa_flags = SA_SIGINFO | SA_NODEFER;
	sigaction(SIGSEGV, &sa, &g_saved_segv);
	sigaction(SIGBUS, &sa, &g_saved_bus);
}

void
remove()
{
	sigaction(SIGSEGV, &g_saved_segv, nullptr);
	sigaction(SIGBUS, &g_saved_bus, nullptr);
	g_fn = nullptr;
}
} // namespace hostfault
