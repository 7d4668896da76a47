// Crash dumps: a header block describing the memory map, then every memory cluster,
// written at the end of the dump device.
#include "kern/systm.h"
#include "kern/conf.h"
#include "kern/errno.h"
#include "kern/param.h"
#include "kern/rootconf.h"
#include "lib/kernel-support/libkern.h"
#include "machine/cpu.h"
#include "machine/param.h"
#include "machine/pcb.h"
#include "machine/pmap.h"
#include "vorir/machdep.h"

KERNEL_BEGIN

long dumplo;
int dumpsize;
struct pcb dumppcb;

namespace {

constexpr uint32_t CORE_CPU = 0x1;
constexpr uint32_t MID_VORIR = 0x8b;
constexpr uint32_t KCORE_MAGIC = 0x8fca;
constexpr uint32_t DUMP_ARCH_LEVEL = 3;
constexpr uint32_t DUMP_PG_SHIFT = 6;
constexpr uint32_t DUMP_PG_FRAME = 0x3fffffc0;
constexpr uint32_t DUMP_PG_V = 0x2;
constexpr size_t BYTES_PER_DUMP = PAGE_SIZE;	/* the largest chunk handed to the driver */
constexpr int BLKS_PER_PAGE = PAGE_SIZE / DEV_BSIZE;

struct kcore_seg {
	uint32_t	c_midmag;	/* network order */
	uint32_t	c_size;		/* bytes after this header */
};

struct phys_ram_seg {
	uint64_t	start;
	uint64_t	size;
};

struct cpu_kcore_hdr {
	uint32_t	sysmappa;
	uint32_t	sysmapsize;
	uint32_t	archlevel;
	uint32_t	pg_shift;
	uint32_t	pg_frame;
	uint32_t	pg_v;
	uint32_t	nmemsegs;
	uint32_t	pad;
	struct phys_ram_seg memsegs[];
};
static_assert(sizeof(struct kcore_seg) == 8);
static_assert(sizeof(struct cpu_kcore_hdr) == 32);

union dump_header {
	char block[DEV_BSIZE];
	struct {
		struct kcore_seg seg;
		struct cpu_kcore_hdr cpu;
	} h;
};
union dump_header dump_header;

} // namespace

int
cpu_dumpsize(void)
{
	size_t size = sizeof(struct kcore_seg) + sizeof(struct cpu_kcore_hdr) +
	    (size_t)mem_cluster_cnt * sizeof(struct phys_ram_seg);
	if ((size + DEV_BSIZE - 1) / DEV_BSIZE > 1)
		return -1;
	return 1;
}

u_long
cpu_dump_mempagecnt(void)
{
	u_long n = 0;
	for (int i = 0; i < mem_cluster_cnt; i++)
		n += (u_long)(mem_clusters[i].size / PAGE_SIZE);
	return n;
}

int
cpu_dump(void)
{
	const struct bdevsw *bdev = bdevsw_lookup(dumpdev);
	if (bdev == nullptr)
		return ENXIO;

	memset(&dump_header, 0, sizeof dump_header);
	struct kcore_seg *seg = &dump_header.h.seg;
	seg->c_midmag = htonl((CORE_CPU << 26) | (MID_VORIR << 16) | KCORE_MAGIC);
	seg->c_size = DEV_BSIZE - sizeof(struct kcore_seg);

	struct cpu_kcore_hdr *cpu = &dump_header.h.cpu;
	cpu->sysmappa = (uint32_t)((uintptr_t)Sysmap & MIPS_PHYS_MASK);
	cpu->sysmapsize = Sysmapsize;
	cpu->archlevel = DUMP_ARCH_LEVEL;
	cpu->pg_shift = DUMP_PG_SHIFT;
	cpu->pg_frame = DUMP_PG_FRAME;
	cpu->pg_v = DUMP_PG_V;
	cpu->nmemsegs = (uint32_t)mem_cluster_cnt;
	for (int i = 0; i < mem_cluster_cnt; i++) {
		cpu->memsegs[i].start = mem_clusters[i].start;
		cpu->memsegs[i].size = mem_clusters[i].size;
	}

	return (*bdev->d_dump)(dumpdev, dumplo, dump_header.block, DEV_BSIZE);
}

/*
 * Places the dump at the end of dumpdev, never in its first page. Without room dumpsize
 * and dumplo are both 0, so no dump goes to an offset computed for another device.
 */
void
cpu_dumpconf(void)
{
	dumpsize = 0;
	if (dumpdev == NODEV) {
		dumplo = 0;
		return;
	}
	const struct bdevsw *bdev = bdevsw_lookup(dumpdev);
	if (bdev == nullptr)
		panic("dumpconf: bad dumpdev=0x%x", dumpdev);
	if (bdev->d_psize == nullptr) {
		dumplo = 0;
		return;
	}
	long nblks = (*bdev->d_psize)(dumpdev);
	long dumpblks = cpu_dumpsize();
	if (nblks <= BLKS_PER_PAGE || dumpblks < 0) {
		dumplo = 0;
		return;
	}
	dumpblks += BLKS_PER_PAGE * (long)cpu_dump_mempagecnt();
	if (dumpblks > nblks - BLKS_PER_PAGE) {
		dumplo = 0;
		return;
	}
	dumplo = nblks - dumpblks;
	dumpsize = (int)cpu_dump_mempagecnt();
}

void
dumpsys(void)
{
	savectx(&dumppcb);
	if (dumpdev == NODEV)
		return;
	const struct bdevsw *bdev = bdevsw_lookup(dumpdev);
	if (bdev == nullptr || bdev->d_psize == nullptr)
		return;

	if (dumpsize == 0)
		cpu_dumpconf();
	if (dumplo <= 0) {
		printf("\ndump to dev %u,%u not possible\n", major(dumpdev), minor(dumpdev));
		return;
	}
	printf("\ndumping to dev %u,%u offset %ld\n", major(dumpdev), minor(dumpdev), dumplo);

	int psize = (*bdev->d_psize)(dumpdev);
	printf("dump ");
	if (psize == -1) {
		printf("area unavailable\n");
		return;
	}

	int error = cpu_dump();
	if (error == 0) {
		daddr_t blkno = dumplo + cpu_dumpsize();
		uint64_t left = (uint64_t)cpu_dump_mempagecnt() * PAGE_SIZE;
		for (int c = 0; c < mem_cluster_cnt && error == 0; c++) {
			uint64_t maddr = mem_clusters[c].start;
			uint64_t bytes = mem_clusters[c].size;
			for (uint64_t i = 0; i < bytes; i += BYTES_PER_DUMP) {
				size_t n = bytes - i > BYTES_PER_DUMP ? BYTES_PER_DUMP : (size_t)(bytes - i);
				if (left % (1024 * 1024) == 0)
					printf("%ld ", (long)(left / (1024 * 1024)));
				error = (*bdev->d_dump)(dumpdev, blkno,
				    (caddr_t)MIPS_PHYS_TO_KSEG0(maddr), n);
				if (error != 0)
					break;
				maddr += n;
				blkno += (daddr_t)(n / DEV_BSIZE);
				left -= n;
			}
		}
	}

	switch (error) {
	case 0:
		printf("succeeded\n");
		break;
	case ENXIO:
		printf("device bad\n");
		break;
	case EFAULT:
		printf("device not ready\n");
		break;
	case EINVAL:
		printf("area improper\n");
		break;
	case EIO:
		printf("i/o error\n");
		break;
	case EINTR:
		printf("aborted from console\n");
		break;
	default:
		printf("error %d\n", error);
		break;
	}
	printf("\n\n");
	delay(5000000);
}

KERNEL_END
