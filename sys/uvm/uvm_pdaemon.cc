// The free-memory wait of threads that could not get a page. The page daemon that frees
// memory and wakes the sleepers comes later: until it runs, nothing would end the wait.
#include "kern/systm.h"
#include "kern/kernel.h"
#include "kern/param.h"
#include "kern/proc.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_page.h"

KERNEL_BEGIN

int uvm_extrapages;

void
uvm_wait(const char *wmsg)
{
	if (uvm.daemon_proc == nullptr)
		panic("uvm_wait: no free page and no page daemon (%s)", wmsg);
	int timo = 0;
	int s = uvm_lock_fpageq();
	struct proc *p = curlwp != nullptr ? curlwp->l_proc : nullptr;
	if (p != nullptr && p == uvm.daemon_proc && uvmexp.paging == 0) {
		/* Nothing in flight will free a page for the daemon: poll instead. */
		printf("pagedaemon: deadlock detected!\n");
		timo = hz >> 3;
	}
	wakeup(&uvm.daemon_chan);
	(void)tsleep(&uvmexp.free, PVM, wmsg, timo);
	uvm_unlock_fpageq(s);
}

KERNEL_END
