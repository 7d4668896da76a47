// The vm sysctl subtree: the statistics records, the load averages and the page-queue
// balance percentages.
#include "kern/systm.h"
#include "kern/errno.h"
#include "kern/malloc.h"
#include "kern/param.h"
#include "kern/sysctl.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_meter.h"
#include "uvm/uvm_page.h"

// Read handlers copy the registered node, point the copy at a record on their own stack or trim
// its size, and let sysctl_lookup do the transfer, so the shared node stays unchanged. The
// percentage handler lets the lookup store into a local first and touches uvmexp after its checks
// pass. The setup function binds names and numbers to these handlers, or straight to a variable
// where no extra work is needed.
KERNEL_BEGIN

namespace {

constexpr int RO = CTLFLAG_PERMANENT;
constexpr int RW = CTLFLAG_PERMANENT | CTLFLAG_READWRITE;

/* vm.vmmeter: the totals as of this read. */
int
sysctl_vm_meter(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	struct vm_totals t;

	uvm_vmtotal(&t);
	node.sysctl_data = &t;
	node.sysctl_size = sizeof(t);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

/* vm.uvmexp: the raw record, cut to the caller's buffer. */
int
sysctl_vm_uvmexp(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;

	// A null oldp is a size query, so it keeps the full record size.
	if (oldp != nullptr && oldlenp != nullptr && *oldlenp < sizeof(uvmexp))
		node.sysctl_size = *oldlenp;
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

/* vm.uvmexp2: every counter widened to 64 bits. */
int
sysctl_vm_uvmexp2(SYSCTLFN_ARGS)
{
	struct sysctlnode node = *rnode;
	struct uvmexp_export ue;

	uvmexp_fill_export(&ue);
	node.sysctl_data = &ue;
	node.sysctl_size = sizeof(ue);
	return sysctl_lookup(SYSCTLFN_CALL(&node));
}

} // namespace

/*
 * The balance percentages: 0..100 each, the three minima together below 96; each also
 * sets its fraction of 256 that the page daemon uses.
 */
int
uvm_sysctl_pct(SYSCTLFN_ARGS)
{
	// The lookup reads and writes t, seeded with the current percentage, so a refused value never
	// reaches uvmexp.
	struct sysctlnode node = *rnode;
	int t = *static_cast<int *>(rnode->sysctl_data);
	int *pct, *frac;

	node.sysctl_data = &t;
	int error = sysctl_lookup(SYSCTLFN_CALL(&node));
	if (error || newp == nullptr)
		return error;
	// The cast makes a negative value huge, so -1 fails here just as 101 does.
	if ((u_int)t > 100)
		return EINVAL;

	switch (rnode->sysctl_num) {
	case VM_ANONMIN:
		// The new value is summed with the other two minima, not with its own old one: with exec 5
		// and file 10, 80 makes 95 and passes, 81 makes 96 and is refused.
		if (t + uvmexp.exec_min_pct + uvmexp.file_min_pct >= 96)
			return EINVAL;
		pct = &uvmexp.anon_min_pct, frac = &uvmexp.anon_min;
		break;
	case VM_EXECMIN:
		if (t + uvmexp.anon_min_pct + uvmexp.file_min_pct >= 96)
			return EINVAL;
		pct = &uvmexp.exec_min_pct, frac = &uvmexp.exec_min;
		break;
	case VM_FILEMIN:
		if (t + uvmexp.anon_min_pct + uvmexp.exec_min_pct >= 96)
			return EINVAL;
		pct = &uvmexp.file_min_pct, frac = &uvmexp.file_min;
		break;
	// A maximum does not enter the sum. The scaling after the switch truncates: 10 becomes 2560 /
	// 100 = 25, and 100 becomes 256.
	case VM_ANONMAX:
		pct = &uvmexp.anon_max_pct, frac = &uvmexp.anon_max;
		break;
	case VM_EXECMAX:
		pct = &uvmexp.exec_max_pct, frac = &uvmexp.exec_max;
		break;
	case VM_FILEMAX:
		pct = &uvmexp.file_max_pct, frac = &uvmexp.file_max;
		break;
	default:
		return EINVAL;
	}
	*pct = t;
	*frac = t * 256 / 100;
	return 0;
}

SYSCTL_SETUP(uvm_sysctl_setup, "sysctl vm subtree setup")
{
	auto node = [](int flags, int type, const char *name, sysctlfn fn, u_quad_t qv,
	    void *data, size_t size, int num) {
		(void)sysctl_createv(nullptr, 0, nullptr, nullptr, flags, type, name, nullptr,
		    fn, qv, data, size, CTL_VM, num, CTL_EOL);
	};
	(void)sysctl_createv(nullptr, 0, nullptr, nullptr, RO, CTLTYPE_NODE, "vm", nullptr,
	    nullptr, 0, nullptr, 0, CTL_VM, CTL_EOL);
	// The vm node has to exist before its children, which name it through CTL_VM. The data pointer
	// is null because the handler supplies the record.
	node(RO, CTLTYPE_STRUCT, "vmmeter", sysctl_vm_meter, 0, nullptr,
	    sizeof(struct vm_totals), VM_METER);
	node(RO, CTLTYPE_STRUCT, "loadavg", nullptr, 0, &averunnable, sizeof(averunnable),
	    VM_LOADAVG);
	node(RO, CTLTYPE_STRUCT, "uvmexp", sysctl_vm_uvmexp, 0, &uvmexp, sizeof(uvmexp),
	    VM_UVMEXP);
	node(RO, CTLTYPE_INT, "nkmempages", nullptr, 0, &nkmempages, 0, VM_NKMEMPAGES);
	node(RO, CTLTYPE_STRUCT, "uvmexp2", sysctl_vm_uvmexp2, 0, nullptr,
	    sizeof(struct uvmexp_export), VM_UVMEXP2);
	// The number selects the case in uvm_sysctl_pct, and the data pointer gives it the current
	// value, so both must name the same percentage.
	node(RW, CTLTYPE_INT, "anonmin", uvm_sysctl_pct, 0, &uvmexp.anon_min_pct, 0, VM_ANONMIN);
	node(RW, CTLTYPE_INT, "execmin", uvm_sysctl_pct, 0, &uvmexp.exec_min_pct, 0, VM_EXECMIN);
	node(RW, CTLTYPE_INT, "filemin", uvm_sysctl_pct, 0, &uvmexp.file_min_pct, 0, VM_FILEMIN);
	node(RO, CTLTYPE_INT, "maxslp", nullptr, 0, &maxslp, 0, VM_MAXSLP);
	// An immediate node carries its value in the qv argument and needs no data pointer.
	node(RO | CTLFLAG_IMMEDIATE, CTLTYPE_INT, "uspace", nullptr, USPACE, nullptr, 0,
	    VM_USPACE);
	node(RW, CTLTYPE_INT, "anonmax", uvm_sysctl_pct, 0, &uvmexp.anon_max_pct, 0, VM_ANONMAX);
	node(RW, CTLTYPE_INT, "execmax", uvm_sysctl_pct, 0, &uvmexp.exec_max_pct, 0, VM_EXECMAX);
	node(RW, CTLTYPE_INT, "filemax", uvm_sysctl_pct, 0, &uvmexp.file_max_pct, 0, VM_FILEMAX);
	node(RW, CTLTYPE_INT, "idlezero", nullptr, 0, &vm_page_zero_enable, 0, CTL_CREATE);
}

KERNEL_END
