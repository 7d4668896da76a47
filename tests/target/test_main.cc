// The test image's main: in place of the machine-independent start-up, run the target
// cases on the board just brought up by mach_init and report "N passed, N failed".
#include "ktest.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "machine/cpu.h"
#include "machine/intr.h"
#include "uvm/uvm_extern.h"
#include "uvm/uvm_vmspace.h"
#include "machine/vmparam.h"
#include "vorir/machdep.h"

// The cases are defined in their own source files and declared here by hand. A declaration alone
// runs nothing: a case also needs a row in one of the three tables below. Parameter types are part
// of a C++ function's linked name, so a definition whose parameters differ from its declaration
// here fails at link time.
void quad_tables(int *);
// Needs the running scheduler: it creates kernel threads and sleeps on lbolt until the page daemon
// has announced itself in uvm.daemon_proc. It holds free memory down to 120 pages above the
// daemon's target, which makes its region 120 * 5 / 2 = 300 pages, under its own limit of 512.
// Cases that use much memory of their own beside it would upset these numbers.
void swap_board_pressure(int *);
void quad_digest(int *);
void quad_named(int *);
void freestanding_headers(int *);
void string_memory(int *);
void string_text(int *);
void machine_tests(int *);
void pool_invariants(int *);
void crypto_ciphers(int *);
void crypto_digests(int *);
void ipsec_ah_rows(int *);
void ipsec_esp_rows(int *);
void ipsec_packet_path(int *);
void malloc_board_layout(int *);
void board_startup_tables(int *);
void board_tlb(int *);
void board_context(int *);
void board_delay(int *);
void board_pci_config(int *);
void board_ethaddr(int *);
void board_secondary_cache(int *);
void exception_vectors(int *);
void exception_kernel_tlb(int *);
void exception_user_access(int *);
void exception_badaddr(int *);
void exception_debugger(int *);
void exception_interrupts(int *);
void exception_board_interrupts(int *);
// This function and its _vm partner take no failure counter: main calls them directly, as steps of
// the run, and they have no row in a table.
void exception_run_ending(void);
void exception_run_ending_vm(void);
// Depends on process 1: it returns early with a failed check when initproc is null, and it
// collects its finished child through that process. Its row therefore has to stay after
// fork_process1.
void exception_copyout_grows_stack(int *);
void proc_copy_other_space(int *);
void profil_spinning_program(int *);
void board_steal_memory(int *);
void pci_enumeration(int *);
void uvm_findspace_wrap(int *);
void uvm_fault_wire_last_page(int *);
void uvm_fault_wire_kernel_range(int *);
void uvm_amap_counts_walk(int *);
void uvm_fault_oracle_short(int *);
void mem_device(int *);
void uvm_space_io(int *);
void uvm_space_oracle(int *);
void board_rtc_time(int *);
// This case and the next two empty the run queues with rqinit and act as lwp0, so a thread queued
// by anything else would be lost. That is why they belong to the table that runs before
// sched_startup. They also expect sched_whichqs to be 0 at the end.
void switch_kernel_threads(int *);
// Relies on nothing else being runnable, since it checks that curlwp was null while the CPU idled.
// Only its own callout, two clock ticks on, puts lwp0 back on a queue; without clock interrupts
// the switch would not come back.
void switch_idle_wakeup(int *);
void switch_to_named(int *);
void user_syscalls(int *);
void user_syscall_restart(int *);
void user_syscall_temps(int *);
void user_faults(int *);
void user_ast_from_interrupt(int *);
void user_preempted(int *);
void user_null_syscall_cost(int *);
void user_single_step(int *);
void user_copyout_cow(int *);
// Takes no failure counter because it is part of the shutdown rather than a case. It replaces the
// clock functions and the dump device and does not put the old ones back, so no case may follow
// it.
void shutdown_prepare(void);
void proc_export_layout(int *);
void proc_export_records(int *);
void pmap_random_sequence(int *);
void pmap_asid_wrap(int *);
void pmap_kernel_modify_trap(int *);
void dma_isa_memory(int *);
void uvm_page_state(int *);
void uvm_kernel_map_walk(int *);
void uvm_kernel_map_chunks(int *);
void uvm_sysctl_nodes(int *);
void ubc_board_windows(int *);
void pci_configure_board_bus(int *);
void vm_startup(void);
void net_interfaces(int *);
void revarp_board(int *);
void proc0_setup(void);
void sched_startup(void);
void proc_pid_table_walk(int *);
void sched_ping_pong(int *);
void sched_timeouts(int *);
void sched_wakeup_one(int *);
void sched_lock_contention(int *);
void sched_clock_preemption(int *);
void proc_export_sysctl(int *);
void proc_export_golden(int *);
void fork_process1(int *);
void fork_exit_reap(int *);
void proc_export_init_threads(int *);
void proc_args_own_space(int *);
void user_descriptors(int *);
void tty_board(int *);
void pty_board(int *);
void user_fork_exit_wait(int *);
void vfs_record_layout(int *);
void vfs_board_vnode_target(int *);
void vfs_kern_vnode_board(int *);
void vfs_root_mount_steps(int *);
void vfs_cache_tables_board(int *);
void vfs_namei_getcwd_board(int *);
void vfs_stat_record_board(int *);
void ffs_board_read_images(int *);
void mfs_board_miniroot(int *);
void user_local_sockets(int *);
void user_getcwd(int *);
void user_local_socket_paths(int *);
void user_socket_waits(int *);
void user_socket_fork(int *);
void mbuf_startup(void);
void mbuf_physaddr(int *);
void mbuf_dma_loads(int *);
void mbuf_cksum_table(int *);
void mbuf_cluster_limit(int *);
void mbuf_sysctl_nodes(int *);
void mbuf_oracle_short(int *);
void mbuf_protocol_timers(int *);
void net_routes(int *);
void bpf_board(int *);
// Sleeps by the board's clock for about 1.1 + 0.5 + 0.6 = 2.2 seconds in all, so it needs working
// timeouts and a scheduler to sleep under. It shortens two global filter timeouts for its entries
// and restores them before it stops the filter.
void tarvex_board(int *);
void in6_board(int *);
void ip6_board(int *);
void user_sigcode_words(int *);
void user_signals(int *);
void user_tty_job_control(int *);
void bio_ramdisk_cache(int *);
void user_pipe_loan(int *);
void user_msg_ping_pong(int *);
void user_sem_undo(int *);
void user_shm_fork(int *);
void bio_ioflush(int *);
void bio_physio_user(int *);
void bio_disk_root(int *);
void fifo_board(int *);
void layer_sysctl_node(int *);
void user_timer_real(int *);
void user_timer_virtual(int *);
void user_ras_restart(int *);
void user_exec(int *);
void vfs_user_calls(int *);
void user_suite(int *);
void ffs_board_user_tree(int *);
void udv_board_user(int *);
void user_fpu(int *);
void user_fpu_pair(int *);
void user_fpu_table(int *);
void user_fpu_fork(int *);

// The probe reports through its return value instead of a failure counter; zlib_roundtrip below
// adapts it to the form the tables need, and a result other than 0 becomes a failed check.
KERNEL_BEGIN
KERNEL_ASMLINKAGE int zlib_probe_roundtrip(void);
KERNEL_END

static void zlib_roundtrip(int *failures) { KT_CHECK_EQ(zlib_probe_roundtrip(), 0); }

namespace {

/* Cases of the boot-time memory state, which the VM start-up then takes over. */
const ktest::Case boot_cases[] = {
	{ "board_steal_memory", board_steal_memory },
};

// These rows run with memory, mbufs and process 0 set up but before sched_startup. A case that
// sleeps until another thread wakes it, or that forks a process, belongs in sched_cases instead.
const ktest::Case cases[] = {
	{ "quad_tables", quad_tables },
	{ "quad_digest", quad_digest },
	{ "quad_named", quad_named },
	{ "freestanding_headers", freestanding_headers },
	{ "string_memory", string_memory },
	{ "string_text", string_text },
	{ "machine", machine_tests },
	{ "board_startup_tables", board_startup_tables },
	{ "board_tlb", board_tlb },
	{ "board_context", board_context },
	{ "board_delay", board_delay },
	{ "board_pci_config", board_pci_config },
	{ "board_ethaddr", board_ethaddr },
	{ "board_secondary_cache", board_secondary_cache },
	{ "exception_vectors", exception_vectors },
	{ "exception_kernel_tlb", exception_kernel_tlb },
	{ "exception_user_access", exception_user_access },
	{ "exception_badaddr", exception_badaddr },
	{ "exception_debugger", exception_debugger },
	{ "exception_interrupts", exception_interrupts },
	{ "exception_board_interrupts", exception_board_interrupts },
	{ "mem_device", mem_device },
	{ "board_rtc_time", board_rtc_time },
	{ "pool_invariants", pool_invariants },
	{ "malloc_board_layout", malloc_board_layout },
	{ "uvm_findspace_wrap", uvm_findspace_wrap },
	{ "switch_kernel_threads", switch_kernel_threads },
	{ "switch_idle_wakeup", switch_idle_wakeup },
	{ "switch_to_named", switch_to_named },
	{ "user_syscalls", user_syscalls },
	{ "user_syscall_restart", user_syscall_restart },
	{ "user_syscall_temps", user_syscall_temps },
	{ "user_faults", user_faults },
	{ "user_ast_from_interrupt", user_ast_from_interrupt },
	{ "user_preempted", user_preempted },
	{ "user_null_syscall_cost", user_null_syscall_cost },
	{ "user_single_step", user_single_step },
	{ "user_copyout_cow", user_copyout_cow },
	{ "uvm_fault_wire_last_page", uvm_fault_wire_last_page },
	{ "zlib_roundtrip", zlib_roundtrip },
	{ "crypto_ciphers", crypto_ciphers },
	{ "crypto_digests", crypto_digests },
	{ "ipsec_ah_rows", ipsec_ah_rows },
	{ "ipsec_esp_rows", ipsec_esp_rows },
	{ "pci_enumeration", pci_enumeration },
	{ "proc_export_layout", proc_export_layout },
	{ "proc_export_records", proc_export_records },
	{ "pmap_kernel_modify_trap", pmap_kernel_modify_trap },
	{ "pmap_asid_wrap", pmap_asid_wrap },
	{ "pmap_random_sequence", pmap_random_sequence },
	{ "dma_isa_memory", dma_isa_memory },
	{ "uvm_page_state", uvm_page_state },
	{ "uvm_kernel_map_walk", uvm_kernel_map_walk },
	{ "uvm_kernel_map_chunks", uvm_kernel_map_chunks },
	{ "uvm_sysctl_nodes", uvm_sysctl_nodes },
	{ "uvm_fault_wire_kernel_range", uvm_fault_wire_kernel_range },
	{ "uvm_amap_counts_walk", uvm_amap_counts_walk },
	{ "uvm_fault_oracle_short", uvm_fault_oracle_short },
	{ "uvm_space_io", uvm_space_io },
	{ "uvm_space_oracle", uvm_space_oracle },
	{ "pci_configure_board_bus", pci_configure_board_bus },
	{ "vfs_record_layout", vfs_record_layout },
	{ "vfs_board_vnode_target", vfs_board_vnode_target },
	{ "vfs_kern_vnode_board", vfs_kern_vnode_board },
	{ "vfs_root_mount_steps", vfs_root_mount_steps },
	{ "vfs_cache_tables_board", vfs_cache_tables_board },
	{ "vfs_namei_getcwd_board", vfs_namei_getcwd_board },
	{ "vfs_stat_record_board", vfs_stat_record_board },
	{ "ffs_board_read_images", ffs_board_read_images },
	{ "mfs_board_miniroot", mfs_board_miniroot },
	{ "mbuf_physaddr", mbuf_physaddr },
	{ "mbuf_dma_loads", mbuf_dma_loads },
	{ "mbuf_cksum_table", mbuf_cksum_table },
	{ "mbuf_sysctl_nodes", mbuf_sysctl_nodes },
	{ "mbuf_oracle_short", mbuf_oracle_short },
	{ "ubc_board_windows", ubc_board_windows },
};

/* On the running scheduler, after every case that relies on a cold system. */
const ktest::Case sched_cases[] = {
	{ "proc_pid_table_walk", proc_pid_table_walk },
	{ "sched_ping_pong", sched_ping_pong },
	{ "sched_timeouts", sched_timeouts },
	{ "sched_wakeup_one", sched_wakeup_one },
	{ "sched_lock_contention", sched_lock_contention },
	{ "sched_clock_preemption", sched_clock_preemption },
	{ "proc_export_golden", proc_export_golden },
	{ "proc_export_sysctl", proc_export_sysctl },
	/* Process 1 stays from here on: the cases above count the processes. */
	{ "fork_process1", fork_process1 },
	{ "fork_exit_reap", fork_exit_reap },
	{ "proc_export_init_threads", proc_export_init_threads },
	{ "proc_args_own_space", proc_args_own_space },
	{ "user_descriptors", user_descriptors },
	{ "tty_board", tty_board },
	{ "pty_board", pty_board },
	{ "user_fork_exit_wait", user_fork_exit_wait },
	{ "user_exec", user_exec },
	{ "vfs_user_calls", vfs_user_calls },
	{ "user_suite", user_suite },
	{ "ffs_board_user_tree", ffs_board_user_tree },
	{ "udv_board_user", udv_board_user },
	{ "exception_copyout_grows_stack", exception_copyout_grows_stack },
	{ "proc_copy_other_space", proc_copy_other_space },
	{ "profil_spinning_program", profil_spinning_program },
	{ "mbuf_cluster_limit", mbuf_cluster_limit },
	{ "mbuf_protocol_timers", mbuf_protocol_timers },
	{ "net_interfaces", net_interfaces },
	{ "net_routes", net_routes },
	{ "revarp_board", revarp_board },
	{ "bpf_board", bpf_board },
	{ "tarvex_board", tarvex_board },
	{ "in6_board", in6_board },
	{ "ip6_board", ip6_board },
	{ "ipsec_packet_path", ipsec_packet_path },
	/* After the families are attached (the case above runs domaininit). */
	{ "user_local_sockets", user_local_sockets },
	{ "user_getcwd", user_getcwd },
	{ "user_local_socket_paths", user_local_socket_paths },
	{ "user_socket_waits", user_socket_waits },
	{ "user_socket_fork", user_socket_fork },
	{ "user_sigcode_words", user_sigcode_words },
	{ "user_signals", user_signals },
	{ "user_tty_job_control", user_tty_job_control },
	{ "user_timer_real", user_timer_real },
	{ "user_timer_virtual", user_timer_virtual },
	{ "user_ras_restart", user_ras_restart },
	{ "user_fpu", user_fpu },
	{ "user_fpu_pair", user_fpu_pair },
	{ "user_fpu_table", user_fpu_table },
	{ "user_fpu_fork", user_fpu_fork },
	{ "user_pipe_loan", user_pipe_loan },
	{ "user_msg_ping_pong", user_msg_ping_pong },
	{ "user_sem_undo", user_sem_undo },
	{ "user_shm_fork", user_shm_fork },
	{ "bio_ramdisk_cache", bio_ramdisk_cache },
	{ "bio_ioflush", bio_ioflush },
	{ "bio_physio_user", bio_physio_user },
	{ "bio_disk_root", bio_disk_root },
	{ "fifo_board", fifo_board },
	{ "layer_sysctl_node", layer_sysctl_node },
	/* Last: the page daemon it starts stays. */
	{ "swap_board_pressure", swap_board_pressure },
};

} // namespace

// The definition below has no linkage specifier of its own and takes the one given here, so this
// declaration has to come first.
KERNEL_ASMLINKAGE void main(void);

// The run moves through one-way stages: each start-up call changes the state that the cases before
// it were written for, and nothing is undone between tables. Moving a row to another table
// therefore changes what the case can rely on, even if its code stays the same.
void
main(void)
{
	// Both totals are handed by address to all three run_cases calls, so the closing line covers
	// the whole run and not just the last table.
	int passed = 0, failed = 0;

	exception_run_ending();
	printf("target tests\n");
	// Has to precede vm_startup, which takes over the boot-time memory that this table looks at.
	ktest::run_cases(boot_cases, &passed, &failed);
	vm_startup();
	exception_run_ending_vm();
	// The mbuf rows start in the cold table, so this set-up cannot wait for the scheduler stage.
	mbuf_startup();
	proc0_setup();
	ktest::run_cases(cases, &passed, &failed);
	// From here on cases can sleep, fork and be preempted. The context switch cases must be
	// finished by now, as they reset the run queues.
	sched_startup();
	ktest::run_cases(sched_cases, &passed, &failed);
	// Printed before the reboot because control does not come back from it. The shutdown steps are
	// thus not part of these totals; they are judged by the lines they print.
	printf("%d passed, %d failed\n", passed, failed);

	/* A warm halt with a dump: the runner checks the steps cpu_reboot took. */
	cold = 0;
	// Must come before cpu_reboot, whose steps call the hooks installed here. Saving the time
	// records 'r', then the dump's size query records 'd' and prints "shutdown steps: rd". If the
	// dump came first, the line would show only "d".
	shutdown_prepare();
	(void)splhigh();
	// RB_DUMP is what leads to the size query and so to the line with the steps; with RB_HALT
	// alone that line would be missing. The dump device reports a size of only 8, so no dump is
	// written.
	cpu_reboot(RB_HALT | RB_DUMP, nullptr);
}
