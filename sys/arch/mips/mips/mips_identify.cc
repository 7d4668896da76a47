// The start-up report of the processor, its FPU and caches, and the machdep sysctl nodes.
#include "kern/systm.h"
#include "kern/device.h"
#include "kern/sysctl.h"
#include "machine/cache.h"
#include "machine/cpu.h"
#include "machine/cpu_table.h"
#include "machine/locore.h"
#include "vorir/mainbusvar.h"

// Prints the boot-time description of the processor and publishes a few facts about it under
// machdep in sysctl. When a device named cpu attaches, cpu_attach continues the line already begun
// and calls cpu_identify, which turns cpu_id and fpu_id into names and revisions and then lists
// the cache geometry. It reads cpu_arch, the TLB size and the cache variables, so mips_vector_init
// must have run first. The sysctl nodes are created separately, by machdep_sysctl_setup.
KERNEL_BEGIN

namespace {

const char CPUNAME[] = "cpu0";

/* Revision as one number when a company is named in the PRId, else major.minor. */
void
print_rev(uint32_t id)
{
	// The test looks at cpu_id even when id is the FPU's, so both revisions print in the same
	// form. With company 0 a low byte of 0x30 prints as 3.0; with another company it prints as 48.
	if (((cpu_id >> 16) & 0xff) != 0)
		printf(" Rev. %d", (int)(id & 0xff));
	else
		printf(" Rev. %d.%d", (int)((id >> 4) & 0xf), (int)(id & 0xf));
}

} // namespace

void
cpu_identify(void)
{
	const struct pridtab *cpu = mips_cpu_lookup(cpu_id);
	// A table entry can name a company where the PRId byte is 0; an unlisted processor falls back
	// to that byte.
	int cpu_cid = cpu != nullptr ? cpu->cpu_cid : (int)((cpu_id >> 16) & 0xff);
	int cpu_pid = (int)((cpu_id >> 8) & 0xff);
	int fpu_cid = (int)((fpu_id >> 16) & 0xff), fpu_pid = (int)((fpu_id >> 8) & 0xff);

	const char *fpuname = nullptr;
	// The table ends at an entry with a null name.
	for (const struct pridtab *f = fputab; f->cpu_name != nullptr; f++)
		if (f->cpu_cid == fpu_cid && f->cpu_pid == fpu_pid) {
			fpuname = f->cpu_name;
			break;
		}
	if (fpuname == nullptr && fpu_pid == cpu_pid)
		fpuname = "built-in FPU";
	// These two processor numbers override whatever the search found, whereas the test above only
	// fills in a missing name.
	if (cpu_pid == 0x21 || cpu_pid == 0x30)
		fpuname = "built-in FPU";

	if (cpu_cid != 0) {
		if (cpu_cid < ncidnames)
			printf("%s ", cidnames[cpu_cid]);
		else {
			printf("Unknown Company ID - 0x%x", cpu_cid);
			printf("%s: ", CPUNAME);
		}
	}
	if (cpu != nullptr)
		printf("%s (0x%x)", cpu->cpu_name, cpu_id);
	else
		printf("unknown CPU type (0x%x)", cpu_id);
	print_rev(cpu_id);

	if (fpuname != nullptr)
		printf(" with %s", fpuname);
	else
		printf(" with unknown FPC type (0x%x)", fpu_id);
	if (fpu_id != 0)
		print_rev(fpu_id);
	printf("\n");

	if (((cpu_id >> 16) & 0xff) == 0 && ((cpu_id >> 24) & 0xff) != 0) {
		printf("%s: NOTE: top 8 bits of prehistoric PRID not 0!\n", CPUNAME);
		printf("%s: Please report the %s lines of this start-up to the maintainers "
		    "of this system.\n", CPUNAME, CPUNAME);
	}

	// The way counts index wayname below, so each must lie inside that table.
	KASSERT(mips_picache_ways < nwaynames);
	KASSERT(mips_pdcache_ways < nwaynames);
	KASSERT(mips_sicache_ways < nwaynames);
	KASSERT(mips_sdcache_ways < nwaynames);

	switch (cpu_arch) {
	case CPU_ARCH_MIPS3:
	case CPU_ARCH_MIPS4:
	case 32:
	case 64:
		break;
	default:
		panic("cpu_identify: impossible");
	}

	// A line size of 0 means there is no such cache to report; the TLB count is printed either
	// way.
	if (mips_picache_line_size != 0)
		printf("%s: %dKB/%dB %s L1 Instruction cache, %d TLB entries\n", CPUNAME,
		    (int)(mips_picache_size / 1024), (int)mips_picache_line_size,
		    wayname[mips_picache_ways], mips_num_tlb_entries);
	else
		printf("%s: %d TLB entries\n", CPUNAME, mips_num_tlb_entries);
	/* The primary data caches of these processors always write back. */
	if (mips_pdcache_line_size != 0)
		printf("%s: %dKB/%dB %s %s L1 Data cache\n", CPUNAME,
		    (int)(mips_pdcache_size / 1024), (int)mips_pdcache_line_size,
		    wayname[mips_pdcache_ways], wtnames[0]);
	if (mips_sdcache_line_size != 0)
		printf("%s: %dKB/%dB %s %s L2 %s cache\n", CPUNAME,
		    (int)(mips_sdcache_size / 1024), (int)mips_sdcache_line_size,
		    wayname[mips_sdcache_ways], wtnames[mips_sdcache_write_through ? 1 : 0],
		    mips_scache_unified ? "Unified" : "Data");
}

namespace {

int
cpu_match(struct device *, struct cfdata *, void *aux)
{
	auto *ma = static_cast<struct mainbus_attach_args *>(aux);
	return strcmp(ma->ma_name, "cpu") == 0;
}

void
cpu_attach(struct device *, struct device *, void *)
{
	printf(": ");
	cpu_identify();
}

} // namespace

struct cfattach cpu_ca = {
	"cpu", { nullptr, nullptr }, sizeof(struct device), cpu_match, cpu_attach,
	nullptr, nullptr, nullptr, nullptr,
};

SYSCTL_SETUP(machdep_sysctl_setup, "machdep subtree")
{
	// The parent has to exist before the three nodes whose paths start with CTL_MACHDEP.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_NODE,
	    "machdep", nullptr, nullptr, 0, nullptr, 0, CTL_MACHDEP, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRUCT,
	    "console_device", nullptr, sysctl_consdev, 0, nullptr, sizeof(dev_t),
	    CTL_MACHDEP, CPU_CONSDEV, CTL_EOL);
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT, CTLTYPE_STRING,
	    "root_device", nullptr, sysctl_root_device, 0, nullptr, 0,
	    CTL_MACHDEP, CPU_ROOT_DEVICE, CTL_EOL);
	// An immediate node holds the number itself, so it shows mips_has_llsc as it stood when this
	// ran.
	sysctl_createv(clog, 0, nullptr, nullptr, CTLFLAG_PERMANENT | CTLFLAG_IMMEDIATE,
	    CTLTYPE_INT, "llsc", nullptr, nullptr, (u_quad_t)mips_has_llsc, nullptr, 0,
	    CTL_MACHDEP, CPU_LLSC, CTL_EOL);
}

KERNEL_END
