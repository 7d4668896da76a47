// The bench image's main: the kernel's hot paths measured in simulated instructions
// through the test-control device's instruction counter, one "bench: NAME COUNT" line
// each, then a halt. The run is deterministic, so every figure is exact; each is the
// least of several rounds (the first ones warm the TLB, and a clock tick may land in
// any one), less the same rounds without the operation. tools/kernel-bench.sh prints
// them beside the floors of docs/kernel-bench.md.
#include "bench_counter.h"
#include "ktest.h"
#include "lwp_world.h"
#include "user_space.h"
#include "kern/callout.h"
#include "kern/errno.h"
#include "kern/fork.h"
#include "kern/lwp.h"
#include "kern/mbuf.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/sysent.h"
#include "kern/mbuf.h"
#include "net/if.h"
#include "net/if_ether.h"
#include "net/if_loop.h"
#include "machine/cache.h"
#include "machine/cpu.h"
#include "machine/frame.h"
#include "machine/pcb.h"
#include "machine/locore.h"
#include "machine/pmap.h"
#include "machine/vmparam.h"
#include "net/bpf.h"
#include "net/if.h"
#include "dev/md.h"
#include "kern/buf.h"
#include "kern/conf.h"
#include "kern/device.h"
#include "kern/disklabel.h"
#include "kern/file.h"
#include "kern/filedesc.h"
#include "kern/filio.h"
#include "kern/mount.h"
#include "kern/rootconf.h"
#include "kern/vnode.h"
#include "kern/vnode_if.h"
#include "ufs/ffs/ffs_extern.h"
#include "uvm/uvm_bio.h"
#include "uvm/uvm_km.h"
#include "uvm/uvm_pager.h"
#include "ffs_board_images.h"
#include "net/if.h"
#include "net/radix.h"
#include "net/route.h"
#include "netinet/if_inarp.h"
#include "netinet/in.h"
#include "netinet/in_var.h"
#include "netinet/ip.h"
#include "netinet/pktfilter/tarvex_nat.h"
#include "vorir/pmon.h"

void vm_startup(void);
void proc0_setup(void);
void sched_startup(void);

// The bench process's routine. s0: its record (the iteration count, the first page of an
// anonymous region never touched, a page for reads, then the path of the file to read);
// every timed operation lies between two marks (call 511 with the phase in a0), and phase
// 0 times the marks alone. Call 510 (a0: drop the file's pages, a1: the descriptor)
// rewinds the file before each read, outside the marks.
asm(".text\n.set push\n.set noreorder\n.set noat\n.set mips3\n"
    ".globl bench_prog\n.globl bench_prog_end\n"
    "bench_prog:\n"
    "	move $16, $29\n lw $17, 0($16)\n lw $18, 4($16)\n"
    "	li $19, 0\n"
    "1:	li $4, 0\n li $2, 511\n syscall\n"
    "	li $4, 0\n li $2, 511\n syscall\n"
    "	addiu $19, $19, 1\n bne $19, $17, 1b\n nop\n"
    "	li $19, 0\n"
    "2:	li $4, 1\n li $2, 511\n syscall\n"
    "	li $2, 20\n syscall\n"			// getpid
    "	li $4, 1\n li $2, 511\n syscall\n"
    "	addiu $19, $19, 1\n bne $19, $17, 2b\n nop\n"
    "	li $19, 0\n"
    "3:	li $4, 3\n li $2, 511\n syscall\n"
    "	li $2, 2\n syscall\n"			// fork
    "	bnez $3, 5f\n nop\n"
    "	li $4, -1\n li $5, 0\n li $6, 0\n li $7, 0\n li $2, 7\n syscall\n"	// wait4
    "	li $4, 3\n li $2, 511\n syscall\n"
    "	addiu $19, $19, 1\n bne $19, $17, 3b\n nop\n"
    "	li $19, 0\n"
    "4:	li $4, 2\n li $2, 511\n syscall\n"
    "	sw $0, 0($18)\n"			// the page's first touch
    "	li $4, 2\n li $2, 511\n syscall\n"
    "	addiu $18, $18, 4096\n"
    "	addiu $19, $19, 1\n bne $19, $17, 4b\n nop\n"
    "	addiu $4, $16, 12\n li $5, 0\n li $2, 5\n syscall\n"	// open(path, O_RDONLY)
    "	bnez $7, 9f\n nop\n"
    "	move $20, $2\n lw $21, 8($16)\n"
    "	li $19, 0\n"
    "6:	li $4, 0\n move $5, $20\n li $2, 510\n syscall\n"	// rewind, pages kept
    "	li $4, 4\n li $2, 511\n syscall\n"
    "	move $4, $20\n move $5, $21\n li $6, 4096\n li $2, 3\n syscall\n"	// read
    "	move $22, $2\n"
    "	li $4, 4\n li $2, 511\n syscall\n"
    "	li $8, 4096\n bne $22, $8, 9f\n nop\n"
    "	addiu $19, $19, 1\n bne $19, $17, 6b\n nop\n"
    "	li $19, 0\n"
    "7:	li $4, 1\n move $5, $20\n li $2, 510\n syscall\n"	// rewind, pages dropped
    "	li $4, 5\n li $2, 511\n syscall\n"
    "	move $4, $20\n move $5, $21\n li $6, 4096\n li $2, 3\n syscall\n"	// read
    "	move $22, $2\n"
    "	li $4, 5\n li $2, 511\n syscall\n"
    "	li $8, 4096\n bne $22, $8, 9f\n nop\n"
    "	addiu $19, $19, 1\n bne $19, $17, 7b\n nop\n"
    "	li $4, 0\n li $2, 1\n syscall\n"	// exit(0)
    "	break\n"
    "9:	li $4, 1\n li $2, 1\n syscall\n"	// a failed open or read: exit(1)
    "	break\n"
    "5:	li $4, 0\n li $2, 1\n syscall\n"	// the child: exit(0)
    "	break\n"
    "bench_prog_end:\n"
    ".set pop\n");

extern "C" char bench_prog[], bench_prog_end[];

namespace {

uint32_t idle_count;
void (*board_idle)(void);	/* the start-up's choice for this CPU, while wrapped */

// Entered from cpu_switch, back when a run queue fills.
void
counted_idle(void)
{
	const uint32_t t0 = insns();
	(*board_idle)();
	idle_count += insns() - t0;
}

} // namespace

void
bench_count_idle(bool on)
{
	if (on && board_idle == nullptr) {
		board_idle = mips_locoresw.lsw_cpu_idle;
		mips_locoresw.lsw_cpu_idle = counted_idle;
	} else if (!on && board_idle != nullptr) {
		mips_locoresw.lsw_cpu_idle = board_idle;
		board_idle = nullptr;
	}
}

uint32_t
bench_idle_insns()
{
	return idle_count;
}

namespace {

constexpr int ROUNDS = 16;
constexpr uint32_t UCODE = 0x00400000;
constexpr uint32_t UREGION = 0x10000000;
constexpr uint32_t USTACK = USRSTACK - PAGE_SIZE;
constexpr uint32_t UBUF = USTACK - PAGE_SIZE;
constexpr uint32_t URECORD = USTACK + PAGE_SIZE - 512;
constexpr int MARK_CALL = 511;
constexpr int REWIND_CALL = 510;
constexpr int NPHASES = 6;
enum { PH_MARKS, PH_GETPID, PH_ZERO_FILL, PH_FORK, PH_READ_CACHE, PH_READ_DISK };
// The file the reads take their first 4 KB from: whole blocks of 4 KB on the test disk.
char READ_PATH[] = "/d/blocks";

// A phase's open mark and the least time between a mark and the next.
struct Phase {
	bool open;
	uint32_t at;
	uint32_t least;
	int rounds;
} phases[NPHASES];

int
bench_mark(struct lwp *, const void *v, register_t *)
{
	const uint32_t now = insns();
	const uint32_t ph = (uint32_t)static_cast<const register_t *>(v)[0];
	if (ph >= NPHASES)
		return EINVAL;
	Phase &p = phases[ph];
	if (!p.open) {
		p.open = true;
		p.at = now;
		return 0;
	}
	p.open = false;
	const uint32_t d = now - p.at;
	if (p.rounds++ == 0 || d < p.least)
		p.least = d;
	return 0;
}

// Before each read: the file's offset back to 0 and, for a read from the disk, every page
// of the file freed (clean: nothing is written), so that the read must fetch its block.
int
bench_rewind(struct lwp *l, const void *v, register_t *)
{
	const register_t *a = static_cast<const register_t *>(v);
	struct file *fp = fd_getfile(l->l_proc->p_fd, (int)a[1]);
	if (fp == nullptr || fp->f_type != FT_VNODE)
		return EBADF;
	fp->f_offset = 0;
	if (a[0] != 0)
		return VOP_PUTPAGES(static_cast<struct vnode *>(fp->f_data), 0, 0,
		    PGO_FREE | PGO_SYNCIO);
	return 0;
}

struct sysent bench_sysent[SYS_NSYSENT];
struct emul bench_emul;
int setup_error;

// The bench process's first steps in the kernel: its emulation, text, stack, record and
// the untouched region, and a frame that enters the routine.
void
bench_start(void *)
{
	struct lwp *l = curlwp;
	struct proc *p = l->l_proc;
	p->p_emul = &bench_emul;
	(*bench_emul.e_syscall_intern)(p);
	struct vmspace *vm = p->p_vmspace;
	vm->vm_stack_limit_addr = USRSTACK - MAXSSIZ;
	vm->vm_stack_top_addr = USRSTACK;
	vaddr_t region = UREGION;
	uint32_t rec[3] = { ROUNDS, UREGION, UBUF };
	const size_t len = (size_t)(bench_prog_end - bench_prog);
	if (len > PAGE_SIZE ||
	    userspace::map_page(vm, UCODE, VM_PROT_READ | VM_PROT_EXECUTE) != 0 ||
	    userspace::map_page(vm, USTACK, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    userspace::map_page(vm, UBUF, VM_PROT_READ | VM_PROT_WRITE) != 0 ||
	    uvm_map(vmspace_map(vm), &region, ROUNDS * PAGE_SIZE, nullptr, UVM_UNKNOWN_OFFSET, 0,
		UVM_MAPFLAG(VM_PROT_READ | VM_PROT_WRITE, VM_PROT_ALL, INH_COPY, UVM_ADV_NORMAL,
		    UVM_FLAG_FIXED | UVM_FLAG_COW)) != 0 ||
	    userspace::space_io(vm, UCODE, bench_prog, len, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD, rec, sizeof rec, UIO_WRITE) != 0 ||
	    userspace::space_io(vm, URECORD + sizeof rec, READ_PATH, sizeof READ_PATH,
		UIO_WRITE) != 0) {
		setup_error = 1;
		exit1(l, 0);
	}
	userspace::enter_user(l, URECORD, UCODE);
}

void
report(const char *name, uint32_t insns)
{
	printf("bench: %s %u\n", name, (unsigned)insns);
}

// The user-mode operations, from one process of the bench emulation.
void
bench_user(void)
{
	for (int i = 0; i < SYS_NSYSENT; i++)
		bench_sysent[i] = sysent[i];
	const int calls[] = { MARK_CALL, REWIND_CALL };
	for (int call : calls)
		if (sysent[call].sy_call != sys_nosys)
			panic("bench: call %d is taken", call);
	bench_sysent[MARK_CALL] = { 1, 4, 0, bench_mark };
	bench_sysent[REWIND_CALL] = { 2, 8, 0, bench_rewind };
	bench_emul = emul_vorlix;
	bench_emul.e_name = "bench";
	bench_emul.e_sysent = bench_sysent;

	struct proc *m = nullptr;
	if (fork1(&lwp0, 0, SIGCHLD, nullptr, 0, bench_start, nullptr, nullptr, &m) != 0 ||
	    m == nullptr)
		panic("bench: cannot fork the bench process");
	for (int t = 0; t < 2000 && m->p_stat != SZOMB; t++)
		lwpworld::settle();
	if (m->p_stat != SZOMB || setup_error || m->p_xstat != 0)
		panic("bench: the bench process did not finish (status %#x)", m->p_xstat);
	for (const Phase &p : phases)
		if (p.rounds != ROUNDS)
			panic("bench: a phase ran %d rounds", p.rounds);
	const uint32_t marks = phases[PH_MARKS].least;
	report("null_syscall", phases[PH_GETPID].least - marks);
	report("zero_fill_fault", phases[PH_ZERO_FILL].least - marks);
	report("fork_exit_wait", phases[PH_FORK].least - marks);
	report("read4k_cache", phases[PH_READ_CACHE].least - marks);
	report("read4k_disk", phases[PH_READ_DISK].least - marks);
}

// The root the reads go to: the builder's small UFS2 image on the memory disk md0,
// mounted by main's own root steps as the fast file system.
void
bench_root(void)
{
	const struct ffs_board_image &im = ffs_board_images[1];
	if (strcmp(im.name, "ufs2") != 0)
		panic("bench: no UFS2 image");
	vfs_size_vnodes((uint32_t)physmem);
	vfsinit();
	ubc_init();
	mdattach(1);
	struct md_config cfg = { 0, im.size, MD_KMEM_ALLOCATED };
	if ((*md_cdevsw.d_ioctl)(makedev(MD_CMAJOR, RAW_PART), MD_SET_CONFIG,
	    reinterpret_cast<caddr_t>(&cfg), FREAD | FWRITE, &lwp0) != 0)
		panic("bench: cannot configure md0");
	auto *disk = reinterpret_cast<uint8_t *>(md_units.mu_unit[0]->sc_addr);
	for (uint32_t r = 0; r < im.nruns; r++)
		memcpy(disk + (size_t)im.runs[r].sector * 512, im.data + im.runs[r].offset,
		    (size_t)im.runs[r].count * 512);
	static struct device md0;
	strlcpy(md0.dv_xname, "md0", sizeof md0.dv_xname);
	md0.dv_class = DV_DISK;
	root_device = &md0;
	rootdev = makedev(MD_BMAJOR, 0);
	mountroot = ffs_mountroot;
	if (vfs_mountroot() != 0)
		panic("bench: cannot mount the test disk");
	start_rootvnode();
	/* No current directory for process 0, so none in the bench process: the paths are
	 * absolute, and a fork there costs what it did before this root. */
	VOP_UNLOCK(rootvnode, 0);
}

// A load from a user page whose TLB entry is gone, against the same load with it there.
alignas(4096) uint8_t refill_page[4096];
alignas(4096) pt_entry_t refill_ptp[NPTEPG];
struct pmap_segtab refill_segtab;

void
bench_tlb_refill(void)
{
	struct pmap_segtab *const saved = segbase;
	const uint32_t pa = (uint32_t)(uintptr_t)refill_page & 0x1fffffff;
	refill_segtab.seg_tab[pmap_segtab_index(UCODE)] = refill_ptp;
	refill_ptp[0].pt_entry = ((pa >> 12) << 6) | mips3_pg_cached | MIPS3_PG_D | MIPS3_PG_V;
	const int s = splhigh();
	segbase = &refill_segtab;
	volatile const uint32_t *const u = reinterpret_cast<volatile const uint32_t *>(UCODE);
	uint32_t miss = 0, hit = 0;
	for (int r = 0; r < ROUNDS; r++) {
		mips3_TBIAP(mips_num_tlb_entries);
		uint32_t t0 = insns();
		(void)*u;
		uint32_t d = insns() - t0;
		if (r == 0 || d < miss)
			miss = d;
		t0 = insns();
		(void)*u;
		d = insns() - t0;
		if (r == 0 || d < hit)
			hit = d;
	}
	segbase = saved;
	mips3_TBIAP(mips_num_tlb_entries);
	splx(s);
	report("tlb_refill", miss - hit);
}

// Two kernel threads handing the processor to each other through sleep and wakeup.
volatile int turn;
int threads_done;
uint32_t round_least;

void
ping(void *)
{
	for (int r = 0; r < ROUNDS; r++) {
		const uint32_t t0 = insns();
		turn = 1;
		wakeup(&turn);
		while (turn != 0)
			(void)tsleep(&turn, lwpworld::kPri, "bping", 0);
		const uint32_t d = insns() - t0;
		if (r == 0 || d < round_least)
			round_least = d;
	}
	threads_done++;
	wakeup(&threads_done);
	lwpworld::park();
}

void
pong(void *)
{
	for (int r = 0; r < ROUNDS; r++) {
		while (turn != 1)
			(void)tsleep(&turn, lwpworld::kPri, "bpong", 0);
		turn = 0;
		wakeup(&turn);
	}
	threads_done++;
	wakeup(&threads_done);
	lwpworld::park();
}

void
bench_switch_round(void)
{
	lwpworld::World w;
	w.start(0, pong, nullptr);
	w.start(0, ping, nullptr);
	lwpworld::wait_for(&threads_done, 2);
	report("switch_round", round_least);
}


// The capture filter on a matching 1514-byte frame, flat and as two buffers (the headers
// in the first), and one listener storing 96 bytes of it through bpf_mtap.
const struct capture_insn ip_tcp_80[] = {
	{0x28, 0, 0, 0xc}, {0x15, 0, 10, 0x800}, {0x30, 0, 0, 0x17}, {0x15, 0, 8, 0x6},
	{0x28, 0, 0, 0x14}, {0x45, 6, 0, 0x1fff}, {0xb1, 0, 0, 0xe}, {0x48, 0, 0, 0xe},
	{0x15, 2, 0, 0x50}, {0x48, 0, 0, 0x10}, {0x15, 0, 1, 0x50}, {0x06, 0, 0, 0x60},
	{0x06, 0, 0, 0x0},
};
uint8_t frame[1514];
struct mbuf cap_m1, cap_m2;
char cap_store[32768], cap_free[32768];
struct bpf_if cap_bp;
struct bpf_descriptor cap_d;
void *cap_ptr;
struct ifnet cap_if;

void
bench_capture(void)
{
	frame[12] = 0x08;			// IPv4
	frame[14] = 0x45;
	frame[23] = 6;				// TCP
	frame[36] = 0;
	frame[37] = 80;				// destination port 80
	cap_m2.m_data = reinterpret_cast<caddr_t>(frame + 54);
	cap_m2.m_len = 1514 - 54;
	cap_m1.m_data = reinterpret_cast<caddr_t>(frame);
	cap_m1.m_len = 54;
	cap_m1.m_next = &cap_m2;
	uint32_t least[3] = {};
	const int s = splnet();
	for (int r = 0; r < ROUNDS; r++) {
		uint32_t t0 = insns();
		uint32_t base = insns() - t0;
		t0 = insns();
		u_int v = bpf_filter(ip_tcp_80, frame, 1514, 1514);
		uint32_t d = insns() - t0 - base;
		if (v != 96)
			panic("bench: the filter answered %u", v);
		if (r == 0 || d < least[0])
			least[0] = d;
		t0 = insns();
		v = bpf_filter(ip_tcp_80, reinterpret_cast<const u_char *>(&cap_m1), 1514, 0);
		d = insns() - t0 - base;
		if (v != 96)
			panic("bench: the filter answered %u on the chain", v);
		if (r == 0 || d < least[1])
			least[1] = d;
	}
	// One bound listener with the program, its buffers emptied before every round.
	cap_bp.bpi_descriptors = &cap_d;
	cap_bp.bpi_driver_ptr = &cap_ptr;
	cap_bp.bpi_link_type = DLT_EN10MB;
	cap_bp.bpi_header_len = 18;
	cap_bp.bpi_ifp = &cap_if;
	cap_d.bpd_attach = &cap_bp;
	cap_d.bpd_bufsize = sizeof(cap_store);
	cap_d.bpd_program = const_cast<struct capture_insn *>(ip_tcp_80);
	cap_d.bpd_see_sent = 1;
	static char pkt_mbuf[sizeof(struct mbuf)] __attribute__((aligned(8)));
	struct mbuf *m = reinterpret_cast<struct mbuf *>(pkt_mbuf);
	m->m_next = &cap_m2;
	m->m_data = reinterpret_cast<caddr_t>(frame);
	m->m_len = 54;
	m->m_flags = M_PKTHDR;
	m->m_pkthdr.len = 1514;
	m->m_pkthdr.rcvif = &cap_if;
	for (int r = 0; r < ROUNDS; r++) {
		cap_d.bpd_store = cap_store;
		cap_d.bpd_free = cap_free;
		cap_d.bpd_hold = nullptr;
		cap_d.bpd_store_len = 0;
		uint32_t t0 = insns();
		uint32_t base = insns() - t0;
		t0 = insns();
		bpf_mtap(&cap_bp, m);
		const uint32_t d = insns() - t0 - base;
		if (cap_d.bpd_store_len != 18 + 96)
			panic("bench: the listener stored %d bytes", cap_d.bpd_store_len);
		if (r == 0 || d < least[2])
			least[2] = d;
	}
	splx(s);
	report("bpf_filter_flat", least[0]);
	report("bpf_filter_chain", least[1]);
	report("bpf_mtap_store96", least[2]);
}

// A frame from the wire into its protocol queue, and a packet through the loopback.
struct ether_common bench_ec;
const uint8_t bench_mac[6] = {0x00, 0xa0, 0xc9, 0x01, 0x02, 0x03};

struct mbuf *
bench_packet(int len, const uint8_t *head, int headlen)
{
	struct mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		panic("bench: no mbuf");
	m_clget(m, M_DONTWAIT);
	if ((m->m_flags & MB_EXTERNAL) == 0)
		panic("bench: no cluster");
	m->m_data += 16;	/* as a driver aligns the payload */
	m->m_len = m->m_pkthdr.len = len;
	for (int i = 0; i < len; i++)
		m->m_data[i] = (char)(i < headlen ? head[i] : i);
	return m;
}

// ARP on be0 as 192.168.7.1/24: a resolved entry's look-up, and a request for us from a
// known neighbour, from its frame's arrival to the reply on the send queue.
struct in_ifaddr bench_ia;
ListHead<in_ifaddr> bench_ia_hash[IN_HASHSIZE];

void
bench_arp(struct ifnet *ifp)
{
	struct in_ifaddr *ia = &bench_ia;
	const uint8_t us[4] = {192, 168, 7, 1}, peer_ip[4] = {192, 168, 7, 9};
	const uint8_t peer[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
	ia->ia_addr.sin_len = sizeof(ia->ia_addr);
	ia->ia_addr.sin_family = AF_INET;
	memcpy(&ia->ia_addr.sin_addr, us, 4);
	ia->ia_maskaddr = ia->ia_addr;
	ia->ia_maskaddr.sin_len = 8;
	ia->ia_maskaddr.sin_addr.s_addr = htonl(0xffffff00u);
	ia->ia_ifa.ifa_addr = reinterpret_cast<struct sockaddr *>(&ia->ia_addr);
	ia->ia_ifa.ifa_mask = reinterpret_cast<struct sockaddr *>(&ia->ia_maskaddr);
	ia->ia_ifa.ifa_ifp = ifp;
	ia->ia_ifa.ifa_refcnt = 1;	/* static: never freed */
	tailq_insert_tail(&ifp->if_addr_list, &ia->ia_ifa, &ifaddr::ifa_list_link);
	if (in_ifaddrhashtbl == nullptr) {
		in_ifaddrhashtbl = bench_ia_hash;
		in_ifaddrhash = IN_HASHSIZE - 1;
	}
	tailq_insert_tail(&in_ifaddrhead, ia, &in_ifaddr::ia_link);
	list_insert_head(&in_ifaddrhashtbl[in_ifaddr_hashidx(ia->ia_addr.sin_addr.s_addr)], ia,
	    &in_ifaddr::ia_hash);
	/* Frames stay on the send queue: the figure ends when the reply is queued. */
	ifp->if_status_flags |= IFFL_OUTPUT_BUSY;
	int s = splsoftnet();
	arp_ifinit(ifp, &ia->ia_ifa);
	if (rtinit(&ia->ia_ifa, RTM_REQ_ADD, ROUTE_UP) != 0)
		panic("bench: no prefix route for ARP");
	splx(s);

	uint8_t frame[60];
	memset(frame, 0, sizeof(frame));
	memset(frame, 0xff, 6);
	memcpy(frame + 6, peer, 6);
	frame[12] = 0x08;
	frame[13] = 0x06;
	const uint8_t hdr[8] = {0, 1, 8, 0, 6, 4, 0, 1};
	memcpy(frame + 14, hdr, 8);
	memcpy(frame + 22, peer, 6);
	memcpy(frame + 28, peer_ip, 4);
	memcpy(frame + 38, us, 4);
	uint32_t reply = 0, resolve = 0;
	for (int r = 0; r < ROUNDS; r++) {
		/* The first round makes the neighbour's entry; the others find it. */
		struct mbuf *m = bench_packet(60, frame, 60);
		m->m_pkthdr.rcvif = ifp;
		s = splnet();
		uint32_t t0 = insns();
		ether_receive(ifp, m);
		arpintr();
		uint32_t d = insns() - t0;
		splx(s);
		if (ifp->if_sendq.ifq_count == 0)
			panic("bench: no ARP reply");
		for (struct mbuf *q; (q = ifq_dequeue(&ifp->if_sendq)) != nullptr;)
			m_freem(q);
		if (r == 0 || d < reply)
			reply = d;
	}
	struct sockaddr_in dst{};
	dst.sin_len = sizeof(dst);
	dst.sin_family = AF_INET;
	memcpy(&dst.sin_addr, peer_ip, 4);
	struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(&dst), 0);
	if (rt == nullptr || rt->rt_llinfo == nullptr)
		panic("bench: no ARP entry");
	rt->rt_refcnt--;
	struct mbuf *m = bench_packet(1500, nullptr, 0);
	uint8_t desten[6];
	for (int r = 0; r < ROUNDS; r++) {
		s = splsoftnet();
		uint32_t t0 = insns();
		const int ok = arpresolve(ifp, rt, m, reinterpret_cast<struct sockaddr *>(&dst), desten);
		uint32_t d = insns() - t0;
		splx(s);
		if (ok != 1 || memcmp(desten, peer, 6) != 0)
			panic("bench: entry not resolved");
		if (r == 0 || d < resolve)
			resolve = d;
	}
	m_freem(m);
	ifp->if_status_flags &= ~IFFL_OUTPUT_BUSY;
	report("arpresolve_resolved", resolve);
	report("arp_request_reply", reply);
}

void
bench_net(void)
{
	mbinit();
	if (softnet_intrhand == nullptr)
		softintr_init();
	loopattach(1);
	struct ifnet *ifp = &bench_ec.ec_if;
	strlcpy(ifp->if_fullname, "be0", sizeof(ifp->if_fullname));
	if_attach(ifp);
	ether_ifattach(ifp, bench_mac);
	ifp->if_status_flags |= IFFL_UP | IFFL_RUNNING;

	uint8_t eh[14];
	memcpy(eh, bench_mac, 6);
	memcpy(eh + 6, bench_mac, 6);
	eh[6] = 0x02;
	eh[12] = 0x08;
	eh[13] = 0x00;
	struct sockaddr in{};
	in.sa_len = 16;
	in.sa_family = AF_INET;
	uint32_t rx = 0, lo = 0;
	for (int r = 0; r < ROUNDS; r++) {
		struct mbuf *m = bench_packet(1514, eh, 14);
		int s = splnet();
		uint32_t t0 = insns();
		ether_receive(ifp, m);
		uint32_t d = insns() - t0;
		m_freem(ifq_dequeue(&ipintrq));
		splx(s);
		if (r == 0 || d < rx)
			rx = d;
		m = bench_packet(1500, nullptr, 0);
		s = splnet();
		t0 = insns();
		(void)looutput(lo0ifp, m, &in, nullptr);
		d = insns() - t0;
		m_freem(ifq_dequeue(&ipintrq));
		splx(s);
		if (r == 0 || d < lo)
			lo = d;
	}
	report("ether_receive_1514", rx);
	report("looutput_1500", lo);
	bench_arp(ifp);
	bench_gif(ifp);
}

// Route look-ups: a /24 among 1000 prefixes of one family-2 tree, and a cached host route.
constexpr int kPrefixes = 1000;
struct rtentry bench_routes[kPrefixes + 1];
uint8_t bench_keys[kPrefixes + 1][16];
uint8_t bench_mask24[8] = {8, 0, 0, 0, 255, 255, 255, 0};
struct ifnet bench_ifnet;

void
bench_route_key(uint8_t *k, uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	memset(k, 0, 16);
	k[0] = 16;
	k[1] = 2;
	k[4] = a;
	k[5] = b;
	k[6] = c;
	k[7] = d;
}

void
bench_rtalloc(void)
{
	rn_init();
	if (rn_inithead(reinterpret_cast<void **>(&rt_tables[2]), 32) == 0)
		panic("bench: no route table");
	struct radix_node_head *rnh = rt_tables[2];
	for (int i = 0; i <= kPrefixes; i++) {
		struct rtentry *rt = &bench_routes[i];
		uint8_t *k = bench_keys[i];
		if (i < kPrefixes)
			bench_route_key(k, 10, (uint8_t)(i >> 8), (uint8_t)i, 0);
		else
			bench_route_key(k, 192, 168, 1, 7);
		rt->rt_flags = ROUTE_UP | (i < kPrefixes ? 0 : ROUTE_HOST);
		rt->rt_ifp = &bench_ifnet;
		if (rnh->rnh_addaddr(k, i < kPrefixes ? bench_mask24 : nullptr, rnh,
			rt->rt_nodes) == nullptr)
			panic("bench: route %d not added", i);
	}
	uint8_t dst[16];
	bench_route_key(dst, 10, 2, 99, 77);
	struct route_cache ro;
	memset(&ro, 0, sizeof(ro));
	ro.rc_rt = &bench_routes[kPrefixes];
	uint32_t base = 0, lookup = 0, cached = 0;
	for (int r = 0; r < ROUNDS; r++) {
		uint32_t t0 = insns();
		uint32_t d = insns() - t0;
		if (r == 0 || d < base)
			base = d;
		t0 = insns();
		struct rtentry *rt = rtalloc1(reinterpret_cast<struct sockaddr *>(dst), 0);
		d = insns() - t0;
		if (rt != &bench_routes[2 * 256 + 99])
			panic("bench: wrong route");
		rt->rt_refcnt--;
		if (r == 0 || d < lookup)
			lookup = d;
		t0 = insns();
		rtalloc(&ro);
		d = insns() - t0;
		if (r == 0 || d < cached)
			cached = d;
	}
	report("rtalloc1_24", lookup - base);
	report("rtalloc_cached", cached - base);
}

// The packet filter's decision on an inbound 60-byte UDP packet on be0, through
// fr_check: no rules; 100 rules that miss (each a /24 of 10.0.0.0/16), then one that
// matches, with the decision cache cleared before each round; the same list with the
// cache holding the packet's decision. The rules are linked in place, as a load would.
constexpr int kFilterRules = 101;
struct fr_rule bench_rules[kFilterRules];
struct fr_ipdata bench_ruledata[kFilterRules];

uint32_t
bench_filter_round(struct mbuf *m, bool clear)
{
	if (clear)
		fr_clearcache();
	int s = splsoftnet();
	const uint32_t t0 = insns();
	const int error = fr_check(reinterpret_cast<struct ip *>(m->m_data), 20, &bench_ec.ec_if, 0, &m);
	const uint32_t d = insns() - t0;
	splx(s);
	if (error != 0 || m == nullptr)
		panic("bench: the filter refused the packet (%d)", error);
	return d;
}

void
bench_filter(void)
{
	uint8_t head[28] = {0x45, 0, 0, 60, 0, 1, 0, 0, 64, 17, 0, 0, 192, 0, 2, 1, 192, 0, 2, 7,
	    0x30, 0x39, 0x00, 0x35, 0, 40, 0, 0};
	struct mbuf *m = bench_packet(60, head, sizeof(head));
	struct ip *ip = reinterpret_cast<struct ip *>(m->m_data);
	ip->ip_len = 60;	/* host order, as the hook hands it over */
	ip->ip_off = 0;
	for (int i = 0; i < kFilterRules; i++) {
		struct fr_rule *fr = &bench_rules[i];
		struct fr_ipdata *id = &bench_ruledata[i];
		memset(fr, 0, sizeof(*fr));
		memset(id, 0, sizeof(*id));
		if (i < kFilterRules - 1) {
			id->id_val.im_dst[0] = htonl(0x0a000000u | (uint32_t)i << 8);
			id->id_mask.im_dst[0] = htonl(0xffffff00u);
		}
		fr->rl_type = FR_TYPE_IP;
		fr->rl_flags = FR_PASS | FR_INQUE | FR_COPIED;
		fr->rl_version = 4;
		fr->rl_data = id;
		fr->rl_dsize = sizeof(*id);
		fr->rl_refcnt = 1;
		fr->rl_next = i + 1 < kFilterRules ? &bench_rules[i + 1] : nullptr;
	}
	const int was_running = fr_running;
	fr_running = 1;
	const uint32_t hits0 = frstats[0].fs[FRS_CACHEHIT];
	uint32_t base = 0, none = 0, scan = 0, hit = 0;
	for (int r = 0; r < ROUNDS; r++) {
		uint32_t t0 = insns();
		uint32_t d = insns() - t0;
		if (r == 0 || d < base)
			base = d;
		tarvex[0][fr_active] = nullptr;
		d = bench_filter_round(m, true);
		if (r == 0 || d < none)
			none = d;
		tarvex[0][fr_active] = &bench_rules[0];
		d = bench_filter_round(m, true);
		if (r == 0 || d < scan)
			scan = d;
		d = bench_filter_round(m, false);
		if (r == 0 || d < hit)
			hit = d;
	}
	/* The last rule decided every scan and every hit; the hits came from the cache. */
	if (bench_rules[kFilterRules - 1].rl_hits != 2 * (uint64_t)ROUNDS ||
	    bench_rules[kFilterRules - 2].rl_hits != 0 ||
	    frstats[0].fs[FRS_CACHEHIT] - hits0 != (uint32_t)ROUNDS)
		panic("bench: the filter's decisions were not the ones timed");
	tarvex[0][fr_active] = nullptr;
	fr_clearcache();
	fr_running = was_running;
	m_freem(m);
	report("filter_pass_norules", none - base);
	report("filter_rules_100", scan - base);
	report("filter_cache_hit", hit - base);
}

/* An established TCP segment found through the state table, no rule scanned. */
void
bench_filter_state(void)
{
	if (fr_stateinit() != 0)
		panic("bench: no state table");
	struct fr_rule *fr = &bench_rules[0];
	struct fr_ipdata *id = &bench_ruledata[0];
	memset(fr, 0, sizeof(*fr));
	memset(id, 0, sizeof(*id));
	id->id_val.im_proto = 6;
	id->id_mask.im_proto = 0xff;
	fr->rl_type = FR_TYPE_IP;
	fr->rl_flags = FR_PASS | FR_INQUE | FR_KEEPSTATE | FR_COPIED;
	fr->rl_version = 4;
	fr->rl_data = id;
	fr->rl_dsize = sizeof(*id);
	fr->rl_refcnt = 1;
	uint8_t head[40] = {0x45, 0, 0, 40, 0, 1, 0, 0, 64, 6, 0, 0, 192, 0, 2, 1, 192, 0, 2, 7,
	    0x30, 0x39, 0x00, 0x50, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x50, 0x02, 0x20, 0, 0, 0, 0, 0};
	const int was_running = fr_running;
	fr_running = 1;
	tarvex[0][fr_active] = fr;
	struct mbuf *syn = bench_packet(40, head, sizeof(head));
	reinterpret_cast<struct ip *>(syn->m_data)->ip_len = 40;
	(void)bench_filter_round(syn, true);
	m_freem(syn);
	head[33] = 0x10;	/* ACK: the side moves to established, then stays there */
	struct mbuf *m = bench_packet(40, head, sizeof(head));
	reinterpret_cast<struct ip *>(m->m_data)->ip_len = 40;
	const uint32_t hits0 = ips_stats.iss_hits;
	uint32_t base = 0, hit = 0;
	for (int r = 0; r < ROUNDS; r++) {
		uint32_t t0 = insns();
		uint32_t d = insns() - t0;
		if (r == 0 || d < base)
			base = d;
		d = bench_filter_round(m, true);
		if (r == 0 || d < hit)
			hit = d;
	}
	if (ips_count != 1 || ips_stats.iss_hits - hits0 != (uint32_t)ROUNDS || fr->rl_hits != 1 ||
	    ips_list->is_state[0] != 5)
		panic("bench: the segments were not the table's");
	m_freem(m);
	fr_stateunload();
	tarvex[0][fr_active] = nullptr;
	fr_clearcache();
	fr_running = was_running;
	report("filter_state_hit", hit - base);
}

/*
 * An established TCP segment translated on its way out: a map rule from 10.0.0.0/8 to
 * 198.51.100.1 with ports 40000-40999, the session made by the first segment; the timed
 * ones are found in table 0, get the outside address and port, the TCP sum adjusted by
 * the session's delta and the session aged. The segment is put back before each round.
 */
void
bench_filter_nat_out(void)
{
	if (fr_natinit() != 0)
		panic("bench: no NAT tables");
	struct nat_rule req;
	memset(&req, 0, sizeof(req));
	req.in_redir = NAT_MAP;
	req.in_v = 4;
	req.in_flags = IPN_TCPUDP;
	req.in_in[0] = htonl(0x0a000000u);
	req.in_inmsk[0] = htonl(0xff000000u);
	req.in_out[0] = htonl(0xc6336401u);
	req.in_outmsk[0] = 0xffffffffu;
	req.in_pmin = htons(40000);
	req.in_pmax = htons(40999);
	if (nat_ruleadd(&req) != 0)
		panic("bench: the NAT rule was refused");
	uint8_t head[40] = {0x45, 0, 0, 40, 0, 1, 0, 0, 64, 6, 0, 0, 10, 0, 0, 5, 192, 0, 2, 7,
	    0x30, 0x39, 0x00, 0x50, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x50, 0x02, 0x20, 0, 0x4e, 0xba, 0, 0};
	const int was_running = fr_running;
	fr_running = 1;
	struct mbuf *m = bench_packet(40, head, sizeof(head));
	uint32_t base = 0, out = 0;
	for (int r = -1; r < ROUNDS; r++) {
		memcpy(m->m_data, head, sizeof(head));
		reinterpret_cast<struct ip *>(m->m_data)->ip_len = 40;
		if (r == 0)
			m->m_data[33] = head[33] = 0x10;	/* ACK: the session stands */
		uint32_t t0 = insns();
		uint32_t d = insns() - t0;
		if (r <= 0 || d < base)
			base = d;
		int s = splsoftnet();
		t0 = insns();
		const int error = fr_check(reinterpret_cast<struct ip *>(m->m_data), 20, &bench_ec.ec_if,
		    1, &m);
		d = insns() - t0;
		splx(s);
		if (error != 0 || m == nullptr)
			panic("bench: the filter refused the segment (%d)", error);
		if (r >= 0 && (r == 0 || d < out))
			out = d;
	}
	const uint8_t *ip = reinterpret_cast<const uint8_t *>(m->m_data);
	if (nat_stats.ns_inuse != 1 || nat_stats.ns_mapped[1] != (uint32_t)ROUNDS + 1 ||
	    ip[12] != 198 || ip[15] != 1 || ip[20] != 0x9c || ip[21] != 0x40)
		panic("bench: the segments were not translated by the session");
	m_freem(m);
	fr_natunload();
	fr_clearcache();
	fr_running = was_running;
	report("filter_nat_out", out - base);
}

} // namespace

KERNEL_ASMLINKAGE void main(void);

void
main(void)
{
	printf("kernel bench\n");
	if (badaddr(reinterpret_cast<void *>(MIPS_PHYS_TO_KSEG1(0x1fe00010)), 4) != 0)
		panic("bench: no instruction counter (run with --test-control)");
	/* With a peer on the cable, the network bench instead (tools/net-bench.sh). */
	if (const char *peer = pmon_getenv("netpeer"))
		net_bench(peer);
	/* With a disk at SCSI id 0, the SCSI read instead (run_bench.py's second boot). */
	if (pmon_getenv("scsibench") != nullptr)
		scsi_bench();
	vm_startup();
	proc0_setup();
	bench_tlb_refill();
	bench_rtalloc();
	// The clock from here on: sleeps with time-outs, and the scheduler's tick.
	callout_startup();
	mips3_cp0_compare_write(mips3_cp0_count_read() + cycles_per_hz);
	sched_startup();
	fork_init();
	bufinit();
	bench_root();
	bench_switch_round();
	bench_capture();
	bench_user();
	bench_net();
	bench_filter();
	bench_ipsec();
	bench_filter_state();
	bench_filter_nat_out();
	bench_nfs();
	bench_ipsec_policy();
	bench_ip6();
	bench_wlan();
	bench_serial();
	printf("bench: done\n");
	cpu_reboot(RB_HALT, nullptr);
}
