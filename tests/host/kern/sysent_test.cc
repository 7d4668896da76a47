// The native system-call table against a transcription of its list, the handlers of
// unassigned and not-yet-built rows, the native emulation and the emulation registry.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "proc_world.h"

#include "kern/vfs_getcwd.h"
#include "compat/common/kern_info_43.h"
#include "compat/common/vfs_syscalls_43.h"
#include "compat/sys/mount.h"
#include "compat/sys/ipc.h"
#include "compat/sys/socket.h"
#include "compat/sys/signal.h"
#include "kern/cred.h"
#include "kern/event.h"
#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/select.h"
#include "kern/errno.h"
#include "kern/exec.h"
#include "kern/lock.h"
#include "kern/proc.h"
#include "kern/reboot.h"
#include "kern/resource.h"
#include "kern/signal.h"
#include "kern/sysctl.h"
#include "kern/lwp.h"
#include "kern/msg.h"
#include "kern/pipe.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/fork.h"
#include "kern/ktrace.h"
#include "kern/wait.h"
#include "kern/socketcall.h"
#include "kern/savar.h"
#include "kern/sysent.h"
#include "kern/ras.h"
#include "kern/prof.h"
#include "kern/acct.h"
#include "kern/ptrace.h"
#include "machine/sysarch.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_swapctl.h"
#include "kern/timevar.h"
#include "kern/timex.h"
#include "kern/uuid.h"
#include "kern/vfs_syscalls.h"
#include "nfs/nfsrv.h"

using namespace vx;

// A plain function pointer, so a hook assigned to it must be a function or a lambda without
// captures. The last test uses it to run code at the moment an allocation inside emul_register
// sleeps.
extern void (*vxtest_malloc_sleep)(void);

namespace {

// Transcribed from the system-call list: number, handler, argument count, argument bytes.
struct Row { int num; const char *name; int narg; int bytes; };
// EveryRowAsListed reads this table. A row names its handler as text, so that it can be listed
// before the handler exists: the name is looked up in kBuilt, and one not found there is expected
// to be sys_notbuilt. Gaps in the numbers (11, 67, 68 and so on) are meaningful, as a number left
// out must be an unassigned slot. The bytes are mostly four per argument, but not where a 64-bit
// value is passed: row 173 has 5 arguments and 24 bytes, not 20.
const Row kImplemented[] = {
	{1, "sys_exit", 1, 4},
	{2, "sys_fork", 0, 0},
	{3, "sys_read", 3, 12},
	{4, "sys_write", 3, 12},
	{5, "sys_open", 3, 12},
	{6, "sys_close", 1, 4},
	{7, "sys_wait4", 4, 16},
	{8, "compat_43_sys_creat", 2, 8},
	{9, "sys_link", 2, 8},
	{10, "sys_unlink", 1, 4},
	{12, "sys_chdir", 1, 4},
	{13, "sys_fchdir", 1, 4},
	{14, "sys_mknod", 3, 12},
	{15, "sys_chmod", 2, 8},
	{16, "sys_chown", 3, 12},
	{17, "sys_obreak", 1, 4},
	{18, "compat_20_sys_getfsstat", 3, 12},
	{19, "compat_43_sys_lseek", 3, 12},
	{20, "sys_getpid_with_ppid", 0, 0},
	{21, "sys_mount", 4, 16},
	{22, "sys_unmount", 2, 8},
	{23, "sys_setuid", 1, 4},
	{24, "sys_getuid_with_euid", 0, 0},
	{25, "sys_geteuid", 0, 0},
	{26, "sys_ptrace", 4, 16},
	{27, "sys_recvmsg", 3, 12},
	{28, "sys_sendmsg", 3, 12},
	{29, "sys_recvfrom", 6, 24},
	{30, "sys_accept", 3, 12},
	{31, "sys_getpeername", 3, 12},
	{32, "sys_getsockname", 3, 12},
	{33, "sys_access", 2, 8},
	{34, "sys_chflags", 2, 8},
	{35, "sys_fchflags", 2, 8},
	{36, "sys_sync", 0, 0},
	{37, "sys_kill", 2, 8},
	{38, "compat_43_sys_stat", 2, 8},
	{39, "sys_getppid", 0, 0},
	{40, "compat_43_sys_lstat", 2, 8},
	{41, "sys_dup", 1, 4},
	{42, "sys_pipe", 0, 0},
	{43, "sys_getegid", 0, 0},
	{44, "sys_profil", 4, 16},
	{45, "sys_ktrace", 4, 16},
	{46, "compat_13_sys_sigaction", 3, 12},
	{47, "sys_getgid_with_egid", 0, 0},
	{48, "compat_13_sys_sigprocmask", 2, 8},
	{49, "sys___getlogin", 2, 8},
	{50, "sys___setlogin", 1, 4},
	{51, "sys_acct", 1, 4},
	{52, "compat_13_sys_sigpending", 0, 0},
	{53, "compat_13_sys_sigaltstack", 2, 8},
	{54, "sys_ioctl", 3, 12},
	{55, "compat_12_sys_reboot", 1, 4},
	{56, "sys_revoke", 1, 4},
	{57, "sys_symlink", 2, 8},
	{58, "sys_readlink", 3, 12},
	{59, "sys_execve", 3, 12},
	{60, "sys_umask", 1, 4},
	{61, "sys_chroot", 1, 4},
	{62, "compat_43_sys_fstat", 2, 8},
	{63, "compat_43_sys_getkerninfo", 4, 16},
	{64, "compat_43_sys_getpagesize", 0, 0},
	{65, "compat_12_sys_msync", 2, 8},
	{66, "sys_vfork", 0, 0},
	{69, "sys_sbrk", 1, 4},
	{70, "sys_sstk", 1, 4},
	{71, "compat_43_sys_mmap", 6, 24},
	{72, "sys_ovadvise", 1, 4},
	{73, "sys_munmap", 2, 8},
	{74, "sys_mprotect", 3, 12},
	{75, "sys_madvise", 3, 12},
	{78, "sys_mincore", 3, 12},
	{79, "sys_getgroups", 2, 8},
	{80, "sys_setgroups", 2, 8},
	{81, "sys_getpgrp", 0, 0},
	{82, "sys_setpgid", 2, 8},
	{83, "sys_setitimer", 3, 12},
	{84, "compat_43_sys_wait", 0, 0},
	{85, "compat_12_sys_swapon", 1, 4},
	{86, "sys_getitimer", 2, 8},
	{87, "compat_43_sys_gethostname", 2, 8},
	{88, "compat_43_sys_sethostname", 2, 8},
	{89, "compat_43_sys_getdtablesize", 0, 0},
	{90, "sys_dup2", 2, 8},
	{92, "sys_fcntl", 3, 12},
	{93, "sys_select", 5, 20},
	{95, "sys_fsync", 1, 4},
	{96, "sys_setpriority", 3, 12},
	{97, "sys_socket", 3, 12},
	{98, "sys_connect", 3, 12},
	{99, "compat_43_sys_accept", 3, 12},
	{100, "sys_getpriority", 2, 8},
	{101, "compat_43_sys_send", 4, 16},
	{102, "compat_43_sys_recv", 4, 16},
	{103, "compat_13_sys_sigreturn", 1, 4},
	{104, "sys_bind", 3, 12},
	{105, "sys_setsockopt", 5, 20},
	{106, "sys_listen", 2, 8},
	{108, "compat_43_sys_sigvec", 3, 12},
	{109, "compat_43_sys_sigblock", 1, 4},
	{110, "compat_43_sys_sigsetmask", 1, 4},
	{111, "compat_13_sys_sigsuspend", 1, 4},
	{112, "compat_43_sys_sigstack", 2, 8},
	{113, "compat_43_sys_recvmsg", 3, 12},
	{114, "compat_43_sys_sendmsg", 3, 12},
	{116, "sys_gettimeofday", 2, 8},
	{117, "sys_getrusage", 2, 8},
	{118, "sys_getsockopt", 5, 20},
	{120, "sys_readv", 3, 12},
	{121, "sys_writev", 3, 12},
	{122, "sys_settimeofday", 2, 8},
	{123, "sys_fchown", 3, 12},
	{124, "sys_fchmod", 2, 8},
	{125, "compat_43_sys_recvfrom", 6, 24},
	{126, "sys_setreuid", 2, 8},
	{127, "sys_setregid", 2, 8},
	{128, "sys_rename", 2, 8},
	{129, "compat_43_sys_truncate", 2, 8},
	{130, "compat_43_sys_ftruncate", 2, 8},
	{131, "sys_flock", 2, 8},
	{132, "sys_mkfifo", 2, 8},
	{133, "sys_sendto", 6, 24},
	{134, "sys_shutdown", 2, 8},
	{135, "sys_socketpair", 4, 16},
	{136, "sys_mkdir", 2, 8},
	{137, "sys_rmdir", 1, 4},
	{138, "sys_utimes", 2, 8},
	{140, "sys_adjtime", 2, 8},
	{141, "compat_43_sys_getpeername", 3, 12},
	{142, "compat_43_sys_gethostid", 0, 0},
	{143, "compat_43_sys_sethostid", 1, 4},
	{144, "compat_43_sys_getrlimit", 2, 8},
	{145, "compat_43_sys_setrlimit", 2, 8},
	{146, "compat_43_sys_killpg", 2, 8},
	{147, "sys_setsid", 0, 0},
	{148, "sys_quotactl", 4, 16},
	{149, "compat_43_sys_quota", 0, 0},
	{150, "compat_43_sys_getsockname", 3, 12},
	{155, "sys_nfssvc", 2, 8},
	{156, "compat_43_sys_getdirentries", 4, 16},
	{157, "compat_20_sys_statfs", 2, 8},
	{158, "compat_20_sys_fstatfs", 2, 8},
	{161, "sys_getfh", 2, 8},
	{165, "sys_sysarch", 2, 8},
	{169, "compat_10_sys_semsys", 5, 20},
	{170, "compat_10_sys_msgsys", 6, 24},
	{171, "compat_10_sys_shmsys", 4, 16},
	{173, "sys_pread", 5, 24},
	{174, "sys_pwrite", 5, 24},
	{175, "sys_ntp_gettime", 1, 4},
	{176, "sys_ntp_adjtime", 1, 4},
	{181, "sys_setgid", 1, 4},
	{182, "sys_setegid", 1, 4},
	{183, "sys_seteuid", 1, 4},
	{188, "compat_12_sys_stat", 2, 8},
	{189, "compat_12_sys_fstat", 2, 8},
	{190, "compat_12_sys_lstat", 2, 8},
	{191, "sys_pathconf", 2, 8},
	{192, "sys_fpathconf", 2, 8},
	{194, "sys_getrlimit", 2, 8},
	{195, "sys_setrlimit", 2, 8},
	{196, "compat_12_sys_getdirentries", 4, 16},
	{197, "sys_mmap", 7, 32},
	{199, "sys_lseek", 4, 24},
	{200, "sys_truncate", 3, 16},
	{201, "sys_ftruncate", 3, 16},
	{202, "sys___sysctl", 6, 24},
	{203, "sys_mlock", 2, 8},
	{204, "sys_munlock", 2, 8},
	{205, "sys_undelete", 1, 4},
	{206, "sys_futimes", 2, 8},
	{207, "sys_getpgid", 1, 4},
	{208, "sys_reboot", 2, 8},
	{209, "sys_poll", 3, 12},
	{210, "sys_lkmnosys", 0, 0},
	{211, "sys_lkmnosys", 0, 0},
	{212, "sys_lkmnosys", 0, 0},
	{213, "sys_lkmnosys", 0, 0},
	{214, "sys_lkmnosys", 0, 0},
	{215, "sys_lkmnosys", 0, 0},
	{216, "sys_lkmnosys", 0, 0},
	{217, "sys_lkmnosys", 0, 0},
	{218, "sys_lkmnosys", 0, 0},
	{219, "sys_lkmnosys", 0, 0},
	{220, "compat_14_sys___semctl", 4, 16},
	{221, "sys_semget", 3, 12},
	{222, "sys_semop", 3, 12},
	{223, "sys_semconfig", 1, 4},
	{224, "compat_14_sys_msgctl", 3, 12},
	{225, "sys_msgget", 2, 8},
	{226, "sys_msgsnd", 4, 16},
	{227, "sys_msgrcv", 5, 20},
	{228, "sys_shmat", 3, 12},
	{229, "compat_14_sys_shmctl", 3, 12},
	{230, "sys_shmdt", 1, 4},
	{231, "sys_shmget", 3, 12},
	{232, "sys_clock_gettime", 2, 8},
	{233, "sys_clock_settime", 2, 8},
	{234, "sys_clock_getres", 2, 8},
	{235, "sys_timer_create", 3, 12},
	{236, "sys_timer_delete", 1, 4},
	{237, "sys_timer_settime", 4, 16},
	{238, "sys_timer_gettime", 2, 8},
	{239, "sys_timer_getoverrun", 1, 4},
	{240, "sys_nanosleep", 2, 8},
	{241, "sys_fdatasync", 1, 4},
	{242, "sys_mlockall", 1, 4},
	{243, "sys_munlockall", 0, 0},
	{244, "sys___sigtimedwait", 3, 12},
	{270, "sys___posix_rename", 2, 8},
	{271, "sys_swapctl", 3, 12},
	{272, "sys_getdents", 3, 12},
	{273, "sys_minherit", 3, 12},
	{274, "sys_lchmod", 2, 8},
	{275, "sys_lchown", 3, 12},
	{276, "sys_lutimes", 2, 8},
	{277, "sys___msync13", 3, 12},
	{278, "sys___stat13", 2, 8},
	{279, "sys___fstat13", 2, 8},
	{280, "sys___lstat13", 2, 8},
	{281, "sys___sigaltstack14", 2, 8},
	{282, "sys___vfork14", 0, 0},
	{283, "sys___posix_chown", 3, 12},
	{284, "sys___posix_fchown", 3, 12},
	{285, "sys___posix_lchown", 3, 12},
	{286, "sys_getsid", 1, 4},
	{287, "sys___clone", 2, 8},
	{288, "sys_fktrace", 4, 16},
	{289, "sys_preadv", 5, 24},
	{290, "sys_pwritev", 5, 24},
	{291, "compat_16_sys___sigaction14", 3, 12},
	{292, "sys___sigpending14", 1, 4},
	{293, "sys___sigprocmask14", 3, 12},
	{294, "sys___sigsuspend14", 1, 4},
	{295, "compat_16_sys___sigreturn14", 1, 4},
	{296, "sys___getcwd", 2, 8},
	{297, "sys_fchroot", 1, 4},
	{298, "sys_fhopen", 2, 8},
	{299, "sys_fhstat", 2, 8},
	{300, "compat_20_sys_fhstatfs", 2, 8},
	{301, "sys_____semctl13", 4, 16},
	{302, "sys___msgctl13", 3, 12},
	{303, "sys___shmctl13", 3, 12},
	{304, "sys_lchflags", 2, 8},
	{305, "sys_issetugid", 0, 0},
	{306, "sys_utrace", 3, 12},
	{307, "sys_getcontext", 1, 4},
	{308, "sys_setcontext", 1, 4},
	{309, "sys__lwp_create", 3, 12},
	{310, "sys__lwp_exit", 0, 0},
	{311, "sys__lwp_self", 0, 0},
	{312, "sys__lwp_wait", 2, 8},
	{313, "sys__lwp_suspend", 1, 4},
	{314, "sys__lwp_continue", 1, 4},
	{315, "sys__lwp_wakeup", 1, 4},
	{316, "sys__lwp_getprivate", 0, 0},
	{317, "sys__lwp_setprivate", 1, 4},
	{330, "sys_sa_register", 4, 16},
	{331, "sys_sa_stacks", 2, 8},
	{332, "sys_sa_enable", 0, 0},
	{333, "sys_sa_setconcurrency", 1, 4},
	{334, "sys_sa_yield", 0, 0},
	{335, "sys_sa_preempt", 1, 4},
	{340, "sys___sigaction_sigtramp", 5, 20},
	{341, "sys_pmc_get_info", 3, 12},
	{342, "sys_pmc_control", 3, 12},
	{343, "sys_rasctl", 3, 12},
	{344, "sys_kqueue", 0, 0},
	{345, "sys_kevent", 6, 24},
	{354, "sys_fsync_range", 4, 24},
	{355, "sys_uuidgen", 2, 8},
	{356, "sys_getvfsstat", 3, 12},
	{357, "sys_statvfs1", 3, 12},
	{358, "sys_fstatvfs1", 3, 12},
	{359, "sys_fhstatvfs1", 3, 12},
	{360, "sys_extattrctl", 5, 20},
	{361, "sys_extattr_set_file", 5, 20},
	{362, "sys_extattr_get_file", 5, 20},
	{363, "sys_extattr_delete_file", 3, 12},
	{364, "sys_extattr_set_fd", 5, 20},
	{365, "sys_extattr_get_fd", 5, 20},
	{366, "sys_extattr_delete_fd", 3, 12},
	{367, "sys_extattr_set_link", 5, 20},
	{368, "sys_extattr_get_link", 5, 20},
	{369, "sys_extattr_delete_link", 3, 12},
	{370, "sys_extattr_list_fd", 4, 16},
	{371, "sys_extattr_list_file", 4, 16},
	{372, "sys_extattr_list_link", 4, 16},
	{373, "sys_pselect", 6, 24},
	{374, "sys_pollts", 4, 16},
};

/* The handlers in this kernel, by name; every other listed row is not built yet. */
const std::map<std::string, sy_call_t *> kBuilt = {
	{ "sys_recvmsg", sys_recvmsg }, { "sys_sendmsg", sys_sendmsg },
	{ "sys_recvfrom", sys_recvfrom }, { "sys_accept", sys_accept },
	{ "sys_getpeername", sys_getpeername }, { "sys_getsockname", sys_getsockname },
	{ "sys_socket", sys_socket }, { "sys_connect", sys_connect }, { "sys_bind", sys_bind },
	{ "sys_setsockopt", sys_setsockopt }, { "sys_listen", sys_listen },
	{ "sys_getsockopt", sys_getsockopt }, { "sys_sendto", sys_sendto },
	{ "sys_shutdown", sys_shutdown }, { "sys_socketpair", sys_socketpair },
	{ "sys__lwp_create", sys__lwp_create }, { "sys__lwp_exit", sys__lwp_exit },
	{ "sys__lwp_self", sys__lwp_self }, { "sys__lwp_wait", sys__lwp_wait },
	{ "sys__lwp_suspend", sys__lwp_suspend }, { "sys__lwp_continue", sys__lwp_continue },
	{ "sys__lwp_wakeup", sys__lwp_wakeup }, { "sys__lwp_getprivate", sys__lwp_getprivate },
	{ "sys__lwp_setprivate", sys__lwp_setprivate },
	{ "sys_getpid_with_ppid", sys_getpid_with_ppid }, { "sys_setuid", sys_setuid },
	{ "sys_getuid_with_euid", sys_getuid_with_euid }, { "sys_geteuid", sys_geteuid },
	{ "sys_getppid", sys_getppid }, { "sys_getegid", sys_getegid },
	{ "sys_getgid_with_egid", sys_getgid_with_egid }, { "sys___getlogin", sys___getlogin },
	{ "sys___setlogin", sys___setlogin }, { "sys_getgroups", sys_getgroups },
	{ "sys_setgroups", sys_setgroups }, { "sys_getpgrp", sys_getpgrp },
	{ "sys_setpgid", sys_setpgid }, { "sys_setpriority", sys_setpriority },
	{ "sys_getpriority", sys_getpriority }, { "sys_getrusage", sys_getrusage },
	{ "sys_setreuid", sys_setreuid }, { "sys_setregid", sys_setregid },
	{ "sys_setsid", sys_setsid }, { "sys_ntp_gettime", sys_ntp_gettime },
	{ "sys_ntp_adjtime", sys_ntp_adjtime }, { "sys_setgid", sys_setgid },
	{ "sys_setegid", sys_setegid }, { "sys_seteuid", sys_seteuid },
	{ "sys_getrlimit", sys_getrlimit }, { "sys_setrlimit", sys_setrlimit },
	{ "sys___sysctl", sys___sysctl }, { "sys_getpgid", sys_getpgid },
	{ "sys_reboot", sys_reboot }, { "sys_lkmnosys", sys_lkmnosys },
	{ "sys_getsid", sys_getsid }, { "sys_issetugid", sys_issetugid },
	{ "sys_uuidgen", sys_uuidgen }, { "sys_fork", sys_fork },
	{ "sys_vfork", sys_vfork }, { "sys___vfork14", sys___vfork14 },
	{ "sys___clone", sys___clone }, { "sys_wait4", sys_wait4 }, { "sys_exit", sys_exit },
	{ "sys_read", sys_read }, { "sys_write", sys_write }, { "sys_close", sys_close },
	{ "sys_dup", sys_dup }, { "sys_ioctl", sys_ioctl }, { "sys_dup2", sys_dup2 },
	{ "sys_fcntl", sys_fcntl }, { "sys_select", sys_select }, { "sys_readv", sys_readv },
	{ "sys_writev", sys_writev }, { "sys_flock", sys_flock },
	{ "sys_fpathconf", sys_fpathconf }, { "sys_poll", sys_poll },
	{ "sys___fstat13", sys___fstat13 }, { "sys_kqueue", sys_kqueue },
	{ "sys_kevent", sys_kevent }, { "sys_pselect", sys_pselect }, { "sys_pollts", sys_pollts },
	{ "sys_pipe", sys_pipe },
	{ "sys_obreak", sys_obreak }, { "sys_sbrk", sys_sbrk }, { "sys_sstk", sys_sstk },
	{ "sys_ovadvise", sys_ovadvise }, { "sys_munmap", sys_munmap },
	{ "sys_mprotect", sys_mprotect }, { "sys_madvise", sys_madvise },
	{ "sys_mincore", sys_mincore }, { "sys_mmap", sys_mmap }, { "sys_mlock", sys_mlock },
	{ "sys_munlock", sys_munlock }, { "sys_mlockall", sys_mlockall },
	{ "sys_munlockall", sys_munlockall }, { "sys_minherit", sys_minherit },
	{ "sys___msync13", sys___msync13 }, { "sys_swapctl", sys_swapctl },
	{ "sys_msgget", sys_msgget }, { "sys_msgsnd", sys_msgsnd }, { "sys_msgrcv", sys_msgrcv },
	{ "sys___msgctl13", sys___msgctl13 },
	{ "sys_semget", sys_semget }, { "sys_semop", sys_semop },
	{ "sys_semconfig", sys_semconfig }, { "sys_____semctl13", sys_____semctl13 },
	{ "sys_shmat", sys_shmat }, { "sys_shmdt", sys_shmdt }, { "sys_shmget", sys_shmget },
	{ "sys___shmctl13", sys___shmctl13 },
	{ "sys_kill", sys_kill }, { "compat_13_sys_sigreturn", compat_13_sys_sigreturn },
	{ "sys___sigtimedwait", sys___sigtimedwait }, { "sys___sigaltstack14", sys___sigaltstack14 },
	{ "compat_16_sys___sigaction14", compat_16_sys___sigaction14 },
	{ "compat_13_sys_sigaction", compat_13_sys_sigaction },
	{ "compat_13_sys_sigprocmask", compat_13_sys_sigprocmask },
	{ "compat_13_sys_sigpending", compat_13_sys_sigpending },
	{ "compat_13_sys_sigaltstack", compat_13_sys_sigaltstack },
	{ "compat_13_sys_sigsuspend", compat_13_sys_sigsuspend },
	{ "compat_43_sys_sigvec", compat_43_sys_sigvec },
	{ "compat_43_sys_sigblock", compat_43_sys_sigblock },
	{ "compat_43_sys_sigsetmask", compat_43_sys_sigsetmask },
	{ "compat_43_sys_sigstack", compat_43_sys_sigstack },
	{ "compat_43_sys_killpg", compat_43_sys_killpg },
	{ "compat_12_sys_reboot", compat_12_sys_reboot },
	{ "compat_43_sys_getkerninfo", compat_43_sys_getkerninfo },
	{ "compat_43_sys_wait", compat_43_sys_wait },
	{ "compat_43_sys_gethostname", compat_43_sys_gethostname },
	{ "compat_43_sys_sethostname", compat_43_sys_sethostname },
	{ "compat_43_sys_getdtablesize", compat_43_sys_getdtablesize },
	{ "compat_43_sys_gethostid", compat_43_sys_gethostid },
	{ "compat_43_sys_sethostid", compat_43_sys_sethostid },
	{ "compat_43_sys_getrlimit", compat_43_sys_getrlimit },
	{ "compat_43_sys_setrlimit", compat_43_sys_setrlimit },
	{ "compat_43_sys_creat", compat_43_sys_creat },
	{ "compat_43_sys_lseek", compat_43_sys_lseek },
	{ "compat_43_sys_stat", compat_43_sys_stat },
	{ "compat_43_sys_lstat", compat_43_sys_lstat },
	{ "compat_43_sys_fstat", compat_43_sys_fstat },
	{ "compat_43_sys_getpagesize", compat_43_sys_getpagesize },
	{ "compat_12_sys_msync", compat_12_sys_msync },
	{ "compat_43_sys_mmap", compat_43_sys_mmap },
	{ "compat_12_sys_swapon", compat_12_sys_swapon },
	{ "compat_43_sys_truncate", compat_43_sys_truncate },
	{ "compat_43_sys_ftruncate", compat_43_sys_ftruncate },
	{ "compat_43_sys_quota", compat_43_sys_quota },
	{ "compat_43_sys_getdirentries", compat_43_sys_getdirentries },
	{ "compat_12_sys_stat", compat_12_sys_stat },
	{ "compat_12_sys_fstat", compat_12_sys_fstat },
	{ "compat_12_sys_lstat", compat_12_sys_lstat },
	{ "compat_12_sys_getdirentries", compat_12_sys_getdirentries },
	{ "compat_20_sys_statfs", compat_20_sys_statfs },
	{ "compat_20_sys_fstatfs", compat_20_sys_fstatfs },
	{ "compat_20_sys_getfsstat", compat_20_sys_getfsstat },
	{ "compat_20_sys_fhstatfs", compat_20_sys_fhstatfs },
	{ "compat_10_sys_semsys", compat_10_sys_semsys },
	{ "compat_10_sys_msgsys", compat_10_sys_msgsys },
	{ "compat_10_sys_shmsys", compat_10_sys_shmsys },
	{ "compat_14_sys___semctl", compat_14_sys___semctl },
	{ "compat_14_sys_msgctl", compat_14_sys_msgctl },
	{ "compat_14_sys_shmctl", compat_14_sys_shmctl },
	{ "compat_43_sys_accept", compat_43_sys_accept },
	{ "compat_43_sys_send", compat_43_sys_send },
	{ "compat_43_sys_recv", compat_43_sys_recv },
	{ "compat_43_sys_recvmsg", compat_43_sys_recvmsg },
	{ "compat_43_sys_sendmsg", compat_43_sys_sendmsg },
	{ "compat_43_sys_recvfrom", compat_43_sys_recvfrom },
	{ "compat_43_sys_getpeername", compat_43_sys_getpeername },
	{ "compat_43_sys_getsockname", compat_43_sys_getsockname },
	{ "sys_nfssvc", sys_nfssvc },
	{ "sys___sigpending14", sys___sigpending14 }, { "sys___sigprocmask14", sys___sigprocmask14 },
	{ "sys___sigsuspend14", sys___sigsuspend14 },
	{ "compat_16_sys___sigreturn14", compat_16_sys___sigreturn14 },
	{ "sys_getcontext", sys_getcontext }, { "sys_setcontext", sys_setcontext },
	{ "sys___sigaction_sigtramp", sys___sigaction_sigtramp },
	{ "sys_setitimer", sys_setitimer }, { "sys_getitimer", sys_getitimer },
	{ "sys_gettimeofday", sys_gettimeofday }, { "sys_settimeofday", sys_settimeofday },
	{ "sys_adjtime", sys_adjtime }, { "sys_clock_gettime", sys_clock_gettime },
	{ "sys_clock_settime", sys_clock_settime }, { "sys_clock_getres", sys_clock_getres },
	{ "sys_timer_create", sys_timer_create }, { "sys_timer_delete", sys_timer_delete },
	{ "sys_timer_settime", sys_timer_settime }, { "sys_timer_gettime", sys_timer_gettime },
	{ "sys_timer_getoverrun", sys_timer_getoverrun }, { "sys_nanosleep", sys_nanosleep },
	{ "sys_rasctl", sys_rasctl },
	{ "sys_sa_register", sys_sa_register }, { "sys_sa_stacks", sys_sa_stacks },
	{ "sys_sa_enable", sys_sa_enable }, { "sys_sa_setconcurrency", sys_sa_setconcurrency },
	{ "sys_sa_yield", sys_sa_yield }, { "sys_sa_preempt", sys_sa_preempt },
	{ "sys_profil", sys_profil }, { "sys_pmc_get_info", sys_pmc_get_info },
	{ "sys_pmc_control", sys_pmc_control }, { "sys_sysarch", sys_sysarch },
	{ "sys_ptrace", sys_ptrace }, { "sys_acct", sys_acct },
	{ "sys_ktrace", sys_ktrace }, { "sys_fktrace", sys_fktrace }, { "sys_utrace", sys_utrace },
	{ "sys_execve", sys_execve },
	{ "sys___getcwd", sys___getcwd },
#define VX_VFS_ROW(n) { "sys_" #n, sys_##n },
	VX_VFS_SYSCALLS(VX_VFS_ROW)
#undef VX_VFS_ROW
};

// Fixture shared by the table, emulation and registry tests. GoogleTest builds a new object for
// each test, so w is fresh each time, but exec_lock, el_head and the host's records are globals
// that outlive it and have to be put back by hand in SetUp.
class SysentTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The host-side state is cleared before boot, so that the world is built on nothing left
		// by the previous test.
		vxhost::reset();
		vxhost::alloc_reset();
		vxhost::proc_reset();
		w.boot();
		// The registry's lock and list are set up anew for each test. Registry leaves "vorlix"
		// registered and the sleeping test leaves "modemul", so without this a later test could
		// get EEXIST from its first registration, and the count of one entry at the end of the
		// sleeping test would depend on the order in which the tests run.
		lockinit(&exec_lock, 32, "execlck", 0, 0);
		list_init(&el_head);
	}
	// curlwp is a global and TearDown runs before w is destroyed, so clearing it here keeps the
	// next test from starting with a current lwp that belonged to this test's world.
	void TearDown() override { vx::curlwp = nullptr; }
	ProcWorld w;
};

// Checks the table in two passes. The first compares the listed rows and collects their numbers;
// the second walks the whole table and requires the remaining slots to be unassigned. Together
// they cover all slots, so a row added to the kernel but not to the list fails in the second pass,
// and a row listed but not in the kernel fails in the first.
TEST_F(SysentTest, EveryRowAsListed)
{
	// Filled by the first pass and used by the second to tell which slots to skip, so the order of
	// the two loops matters.
	std::set<int> listed;
	for (const Row &r : kImplemented) {
		// The checks below do not say which row they are about, so the trace adds the number and
		// name to a failure, for example "173 sys_pread".
		SCOPED_TRACE(std::to_string(r.num) + " " + r.name);
		listed.insert(r.num);
		// The number is used as an index with no range check, so a row in the list must stay below
		// SYS_NSYSENT.
		const struct sysent &e = sysent[r.num];
		EXPECT_EQ(e.sy_narg, r.narg);
		EXPECT_EQ(e.sy_argsize, r.bytes);
		EXPECT_EQ(e.sy_flags, 0u);
		auto it = kBuilt.find(r.name);
		// A handler found in kBuilt must be the very function in the row; a name not found must
		// lead to sys_notbuilt. When a handler is written and put in the table, it therefore has
		// to be added to kBuilt too, or this line fails. The reverse is not checked: a name in
		// kBuilt that matches no row goes unnoticed here.
		EXPECT_EQ(e.sy_call, it != kBuilt.end() ? it->second : sys_notbuilt);
	}
	// The set holds distinct numbers, so a row whose number was mistyped as that of another row
	// makes the size fall short of 291, even if the list has the right length. Adding a system
	// call means raising this number and lowering the count of unassigned slots below by the same
	// amount.
	EXPECT_EQ(listed.size(), 291u);
	int unassigned = 0;
	// Starts at 0, which is not in the list. Slot 0 must thus be sys_nosys, which the native
	// emulation depends on, since its e_nosys is 0.
	for (int n = 0; n < SYS_NSYSENT; n++) {
		if (listed.count(n))
			continue;
		SCOPED_TRACE(n);
		unassigned++;
		// An unassigned slot holds sys_nosys, not the sys_notbuilt of a listed row whose handler
		// is missing. The module slots 210 to 219 are listed with sys_lkmnosys, so they are
		// skipped here.
		EXPECT_EQ(sysent[n].sy_call, sys_nosys);
		EXPECT_EQ(sysent[n].sy_narg, 0);
		EXPECT_EQ(sysent[n].sy_argsize, 0);
		EXPECT_EQ(sysent[n].sy_flags, 0u);
	}
	// The two counts add up to the whole table: 291 listed and 221 unassigned make 512, the
	// e_nsysent that NativeEmulation expects.
	EXPECT_EQ(unassigned, 221);
	// These rows carry 64-bit arguments, so their size must exceed four bytes per argument: 197
	// has 7 arguments and 32 bytes against 28, and 354 has 4 arguments and 24 bytes against 16.
	// The first pass compares with the transcribed figures; this one also catches a row where both
	// the table and the transcription were filled in as four times the count.
	for (int n : { 173, 174, 197, 199, 200, 201, 289, 290, 354 })
		EXPECT_GT(sysent[n].sy_argsize, 4 * sysent[n].sy_narg) << n;
}

/* An unassigned number, and the module slots, post SIGSYS and fail with ENOSYS. */
TEST_F(SysentTest, UnassignedNumbersPostSigsys)
{
	struct proc *p = w.spawn(&proc0);
	// Picked at the edges: 11 is a gap among the listed rows, 210 and 219 are the first and last
	// module slots, 375 is the first number after the last listed row (374), and 511 is the last
	// slot of the table.
	for (int n : { 11, 210, 219, 375, 511 }) {
		SCOPED_TRACE(n);
		// Drops the signal recorded for the previous number. Without it the count would grow by
		// one each time round, and the check for exactly one signal would fail from the second
		// number on.
		vxhost::proc_reset();
		// Null arguments will do, since the rows tried here declare none. 78 is ENOSYS, written as
		// a number so that the value seen by user programs is checked and not just the kernel's
		// own constant.
		EXPECT_EQ(w.call(p, sysent[n].sy_call, nullptr), 78);
		// An ASSERT, because the next lines read element 0 and must not run when the list is
		// empty.
		ASSERT_EQ(vxhost::posted_signals().size(), 1u);
		EXPECT_EQ(vxhost::posted_signals()[0].target, p);
		// 12 is SIGSYS, again checked by value.
		EXPECT_EQ(vxhost::posted_signals()[0].signo, 12);
	}
	/* A listed call whose subsystem is missing fails quietly. */
	vxhost::proc_reset();
	EXPECT_EQ(w.call(p, sysent[5].sy_call, nullptr), ENOSYS);
	// The errno is the same as for an unassigned number, so the absence of a signal is what tells
	// the two cases apart.
	EXPECT_TRUE(vxhost::posted_signals().empty());
	/* Numbers past the table use the emulation's slot 0. */
	EXPECT_EQ(sysent[emul_vorlix.e_nosys].sy_call, sys_nosys);
}

// Pins the fields of the native emulation one by one. Fields expected to be null are checked as
// well, so that a hook added to the native emulation has to be acknowledged here.
TEST_F(SysentTest, NativeEmulation)
{
	const struct emul &e = emul_vorlix;
	EXPECT_STREQ(e.e_name, "vorlix");
	EXPECT_EQ(e.e_path, nullptr);
	EXPECT_EQ(e.e_flags, 1);
	EXPECT_EQ(e.e_errno, nullptr);
	EXPECT_EQ(e.e_nosys, 0);
	// Must agree with the number of slots in the table that EveryRowAsListed walks.
	EXPECT_EQ(e.e_nsysent, 512);
	// Compares addresses, so the table checked row by row in the tests above is the same one that
	// native processes are given.
	EXPECT_EQ(e.e_sysent, sysent);
	EXPECT_EQ(e.e_syscallnames, nullptr);
	EXPECT_EQ(e.e_sendsig, sendsig);
	EXPECT_EQ(e.e_trapsignal, trapsignal);
	EXPECT_EQ(e.e_tracesig, nullptr);
	EXPECT_EQ(e.e_sigcode, sigcode);
	EXPECT_EQ(e.e_esigcode, esigcode);
	// Compares the address of the variable, not what it holds, so the result does not depend on
	// whether the signal-code object has been created yet.
	EXPECT_EQ(e.e_sigobject, &emul_vorlix_object);
	EXPECT_EQ(e.e_setregs, setregs);
	EXPECT_EQ(e.e_proc_exec, nullptr);
	EXPECT_EQ(e.e_proc_fork, nullptr);
	EXPECT_EQ(e.e_proc_exit, nullptr);
	EXPECT_EQ(e.e_lwp_fork, nullptr);
	EXPECT_EQ(e.e_lwp_exit, nullptr);
	EXPECT_EQ(e.e_syscall_intern, syscall_intern);
	EXPECT_EQ(e.e_sysctlovly, nullptr);
	EXPECT_EQ(e.e_fault, nullptr);
	EXPECT_EQ(e.e_vm_default_addr, uvm_default_mapaddr);
}

// An emulation with a name and nothing else, enough for the registry tests, which run no system
// call under it. The initializers are positional, so a field inserted in struct emul shifts the
// ones after it and this list has to follow.
const struct emul kModule = { "modemul", nullptr, 0, nullptr, 0, 0, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
	nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };

// Takes an emulation through registration, lookup and removal, then sets up one reason for
// refusing removal at a time. The steps build on each other: "modemul" stays registered through
// the refused attempts and goes away at the marker step.
TEST_F(SysentTest, Registry)
{
	// The second argument marks the entry as built in, which is why removing "vorlix" fails with
	// EBUSY though no other reason has been set up yet. "modemul" is registered with 0 and so can
	// be removed later.
	ASSERT_EQ(emul_register(&emul_vorlix, 1), 0);
	EXPECT_EQ(emul_register(&emul_vorlix, 1), EEXIST);
	EXPECT_EQ(emul_unregister("vorlix"), EBUSY);		/* built in */
	EXPECT_EQ(emul_unregister("nothing"), ENOENT);

	ASSERT_EQ(emul_register(&kModule, 0), 0);
	(void)lockmgr(&exec_lock, LK_REQ_SHARED, nullptr);
	// The searches run with exec_lock held shared, which keeps the registry still while it is
	// read. The registrations above are made without the lock, because emul_register takes it
	// exclusively itself. The result is compared by address: the registry hands back the very
	// structure that was registered.
	EXPECT_EQ(emul_search("modemul"), &kModule);
	EXPECT_EQ(emul_search("vorlix"), &emul_vorlix);
	// A leading part of a registered name must not match, so the whole name has to be compared.
	EXPECT_EQ(emul_search("modemu"), nullptr);
	(void)lockmgr(&exec_lock, LK_REQ_RELEASE, nullptr);

	/* In use by a process, or by an executable format: busy. */
	struct proc *p = w.spawn(&proc0);
	// Makes the process look as if it ran under the module's emulation. The pointer is put back
	// afterwards, so that the next EBUSY can come from the executable format alone.
	p->p_emul = &kModule;
	EXPECT_EQ(emul_unregister("modemul"), EBUSY);
	p->p_emul = &emul_vorlix;
	// Stands for an executable format that refers to the emulation; it is a host global, so it is
	// cleared again before the removal that should succeed.
	vxhost::format_uses_emul = true;
	EXPECT_EQ(emul_unregister("modemul"), EBUSY);
	vxhost::format_uses_emul = false;
	/* A list marker on the process list is not a process. */
	struct proc marker;
	std::memset(&marker, 0, sizeof(marker));
	marker.p_flag = (int)P_MARKER;
	// The marker points at the module's emulation on purpose: a scan of allproc that took it for a
	// process would find the emulation in use and return EBUSY instead of 0.
	marker.p_emul = &kModule;
	list_insert_head(&allproc, &marker, &proc::p_list);
	// An EXPECT, not an ASSERT, so that a failure here does not return from the test before the
	// marker is unlinked.
	EXPECT_EQ(emul_unregister("modemul"), 0);
	// The marker lives on this function's stack, so it has to leave the global list before the
	// test returns.
	list_remove(&marker, &proc::p_list);
	// No holder is left, so the calls above, the refused ones included, have released the lock on
	// their way out.
	EXPECT_EQ(lockstatus(&exec_lock), 0);
}

/*
 * A registration sleeps for its entry. While it sleeps, the registry is held exclusively,
 * so a second registration of the name (or an exec) cannot get in between the name check
 * and the insertion; it runs afterwards and finds the name taken.
 */
TEST_F(SysentTest, ARegistrationThatSleepsHoldsTheRegistry)
{
	// Static because the hook is a plain function pointer: its lambda can capture nothing, but it
	// can use variables with static storage.
	static ProcWorld *world;
	static struct proc *other;
	static int busy_during;
	world = &w;
	other = w.spawn(&proc0);
	// Set on each run, as a static keeps its old value. -1 is not a result the lock call is
	// expected to give, so it shows up below if the hook did not run at all.
	busy_during = -1;
	vxtest_malloc_sleep = [] {
		// The hook disarms itself first, so that an allocation made while the other process runs
		// does not enter it again.
		vxtest_malloc_sleep = nullptr;
		/* Another process runs meanwhile: neither an exec nor a registration gets in. */
		busy_during = world->as(other, [](struct lwp *) {
			// Asks for the lock shared, as an exec would, but without waiting. A waiting request
			// could not be granted here, since the holder is the registration that is suspended
			// underneath this very call.
			return lockmgr(&exec_lock, LK_REQ_SHARED | LK_OPT_NOWAIT, nullptr);
		});
	};
	EXPECT_EQ(emul_register(&kModule, 0), 0);
	// EBUSY shows that the sleeping registration held the lock exclusively; a shared hold would
	// have let this shared request through.
	EXPECT_EQ(busy_during, EBUSY);
	// The same registration from the other process, made once the first has finished and released
	// the lock, gets as far as the name check and is refused there.
	int second = w.as(other, [](struct lwp *) { return emul_register(&kModule, 0); });
	EXPECT_EQ(second, EEXIST);
	int entries = 0;
	// Walks the list itself, because a search by name would find the first match and hide a
	// duplicate entry.
	for (struct emul_entry *e = list_first(&el_head); e != nullptr;
	    e = list_next(e, &emul_entry::el_list))
		entries++;
	EXPECT_EQ(entries, 1);
}

} // namespace
