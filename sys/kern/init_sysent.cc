// The native system-call table: 512 rows of {argument count, argument bytes, flags,
// handler}, indexed by system-call number. A row whose subsystem is not in the kernel yet
// keeps its count and size and points at sys_notbuilt.
#include "compat/common/kern_info_43.h"
#include "compat/common/vfs_syscalls_43.h"
#include "compat/sys/mount.h"
#include "compat/sys/ipc.h"
#include "compat/sys/socket.h"
#include "compat/sys/signal.h"
#include "kern/acct.h"
#include "kern/cred.h"
#include "kern/event.h"
#include "kern/exec.h"
#include "kern/fcntl.h"
#include "kern/generic_io.h"
#include "kern/select.h"
#include "kern/fork.h"
#include "kern/ktrace.h"
#include "kern/lwp.h"
#include "kern/msg.h"
#include "kern/pipe.h"
#include "kern/proc.h"
#include "kern/prof.h"
#include "kern/ptrace.h"
#include "kern/reboot.h"
#include "kern/savar.h"
#include "kern/sem.h"
#include "kern/shm.h"
#include "kern/resource.h"
#include "kern/socketcall.h"
#include "kern/sysctl.h"
#include "kern/ras.h"
#include "kern/sysent.h"
#include "nfs/nfsrv.h"
#include "kern/timevar.h"
#include "kern/timex.h"
#include "kern/uuid.h"
#include "kern/vfs_getcwd.h"
#include "kern/vfs_syscalls.h"
#include "kern/wait.h"
#include "machine/sysarch.h"
#include "uvm/uvm_mmap.h"
#include "uvm/uvm_swapctl.h"

KERNEL_BEGIN

void sysent_row_does_not_fit();	/* never defined: calling it is no constant */

namespace {
constexpr struct sysent nosys = { 0, 0, 0, sys_nosys };
/*
 * Every row is made here at compile time: a row whose arguments would not fit the
 * machine's dispatch buffer is not a constant and fails the build.
 */
consteval struct sysent row(int16_t narg, int16_t bytes, sy_call_t *call)
{
	if (bytes < 0 || bytes > SYS_MAXARGBYTES || narg < 0 || 4 * narg > bytes)
		sysent_row_does_not_fit();
	return { narg, bytes, 0, call };
}
} // namespace

// Constant-initialised but writable: modules install calls in it at run time.
constinit struct sysent sysent[SYS_NSYSENT] = {
	nosys,			/* 0 */
	row(1, 4, sys_exit),	/* 1 */
	row(0, 0, sys_fork),	/* 2 */
	row(3, 12, sys_read), /* 3 */
	row(3, 12, sys_write), /* 4 */
	row(3, 12, sys_open),	/* 5 */
	row(1, 4, sys_close), /* 6 */
	row(4, 16, sys_wait4),	/* 7 */
	row(2, 8, compat_43_sys_creat), /* 8 */
	row(2, 8, sys_link),	/* 9 */
	row(1, 4, sys_unlink),	/* 10 */
	nosys,			/* 11 */
	row(1, 4, sys_chdir),	/* 12 */
	row(1, 4, sys_fchdir),	/* 13 */
	row(3, 12, sys_mknod),	/* 14 */
	row(2, 8, sys_chmod),	/* 15 */
	row(3, 12, sys_chown),	/* 16 */
	row(1, 4, sys_obreak),	/* 17 */
	row(3, 12, compat_20_sys_getfsstat), /* 18 */
	row(3, 12, compat_43_sys_lseek), /* 19 */
	row(0, 0, sys_getpid_with_ppid),	/* 20 */
	row(4, 16, sys_mount),	/* 21 */
	row(2, 8, sys_unmount),	/* 22 */
	row(1, 4, sys_setuid),	/* 23 */
	row(0, 0, sys_getuid_with_euid),	/* 24 */
	row(0, 0, sys_geteuid),	/* 25 */
	row(4, 16, sys_ptrace),	/* 26 */
	row(3, 12, sys_recvmsg), /* 27 */
	row(3, 12, sys_sendmsg), /* 28 */
	row(6, 24, sys_recvfrom), /* 29 */
	row(3, 12, sys_accept), /* 30 */
	row(3, 12, sys_getpeername), /* 31 */
	row(3, 12, sys_getsockname), /* 32 */
	row(2, 8, sys_access),	/* 33 */
	row(2, 8, sys_chflags),	/* 34 */
	row(2, 8, sys_fchflags),	/* 35 */
	row(0, 0, sys_sync),	/* 36 */
	row(2, 8, sys_kill), /* 37 sys_kill */
	row(2, 8, compat_43_sys_stat), /* 38 */
	row(0, 0, sys_getppid),	/* 39 */
	row(2, 8, compat_43_sys_lstat), /* 40 */
	row(1, 4, sys_dup), /* 41 */
	row(0, 0, sys_pipe), /* 42 sys_pipe */
	row(0, 0, sys_getegid),	/* 43 */
	row(4, 16, sys_profil),	/* 44 */
	row(4, 16, sys_ktrace),	/* 45 */
	row(3, 12, compat_13_sys_sigaction), /* 46 */
	row(0, 0, sys_getgid_with_egid),	/* 47 */
	row(2, 8, compat_13_sys_sigprocmask), /* 48 */
	row(2, 8, sys___getlogin),	/* 49 */
	row(1, 4, sys___setlogin),	/* 50 */
	row(1, 4, sys_acct),	/* 51 */
	row(0, 0, compat_13_sys_sigpending), /* 52 */
	row(2, 8, compat_13_sys_sigaltstack), /* 53 */
	row(3, 12, sys_ioctl), /* 54 */
	row(1, 4, compat_12_sys_reboot), /* 55 */
	row(1, 4, sys_revoke),	/* 56 */
	row(2, 8, sys_symlink),	/* 57 */
	row(3, 12, sys_readlink),	/* 58 */
	row(3, 12, sys_execve),	/* 59 */
	row(1, 4, sys_umask),	/* 60 */
	row(1, 4, sys_chroot),	/* 61 */
	row(2, 8, compat_43_sys_fstat), /* 62 */
	row(4, 16, compat_43_sys_getkerninfo), /* 63 */
	row(0, 0, compat_43_sys_getpagesize), /* 64 */
	row(2, 8, compat_12_sys_msync), /* 65 */
	row(0, 0, sys_vfork),	/* 66 */
	nosys,			/* 67 */
	nosys,			/* 68 */
	row(1, 4, sys_sbrk),	/* 69 */
	row(1, 4, sys_sstk),	/* 70 */
	row(6, 24, compat_43_sys_mmap), /* 71 */
	row(1, 4, sys_ovadvise),	/* 72 */
	row(2, 8, sys_munmap),	/* 73 */
	row(3, 12, sys_mprotect),	/* 74 */
	row(3, 12, sys_madvise),	/* 75 */
	nosys,			/* 76 */
	nosys,			/* 77 */
	row(3, 12, sys_mincore),	/* 78 */
	row(2, 8, sys_getgroups),	/* 79 */
	row(2, 8, sys_setgroups),	/* 80 */
	row(0, 0, sys_getpgrp),	/* 81 */
	row(2, 8, sys_setpgid),	/* 82 */
	row(3, 12, sys_setitimer),	/* 83 */
	row(0, 0, compat_43_sys_wait), /* 84 */
	row(1, 4, compat_12_sys_swapon), /* 85 */
	row(2, 8, sys_getitimer),	/* 86 */
	row(2, 8, compat_43_sys_gethostname), /* 87 */
	row(2, 8, compat_43_sys_sethostname), /* 88 */
	row(0, 0, compat_43_sys_getdtablesize), /* 89 */
	row(2, 8, sys_dup2), /* 90 */
	nosys,			/* 91 */
	row(3, 12, sys_fcntl), /* 92 */
	row(5, 20, sys_select), /* 93 */
	nosys,			/* 94 */
	row(1, 4, sys_fsync),	/* 95 */
	row(3, 12, sys_setpriority),	/* 96 */
	row(3, 12, sys_socket), /* 97 */
	row(3, 12, sys_connect), /* 98 */
	row(3, 12, compat_43_sys_accept), /* 99 */
	row(2, 8, sys_getpriority),	/* 100 */
	row(4, 16, compat_43_sys_send), /* 101 */
	row(4, 16, compat_43_sys_recv), /* 102 */
	row(1, 4, compat_13_sys_sigreturn), /* 103 compat_13_sys_sigreturn */
	row(3, 12, sys_bind), /* 104 */
	row(5, 20, sys_setsockopt), /* 105 */
	row(2, 8, sys_listen), /* 106 */
	nosys,			/* 107 */
	row(3, 12, compat_43_sys_sigvec), /* 108 */
	row(1, 4, compat_43_sys_sigblock), /* 109 */
	row(1, 4, compat_43_sys_sigsetmask), /* 110 */
	row(1, 4, compat_13_sys_sigsuspend), /* 111 */
	row(2, 8, compat_43_sys_sigstack), /* 112 */
	row(3, 12, compat_43_sys_recvmsg), /* 113 */
	row(3, 12, compat_43_sys_sendmsg), /* 114 */
	nosys,			/* 115 */
	row(2, 8, sys_gettimeofday),	/* 116 */
	row(2, 8, sys_getrusage),	/* 117 */
	row(5, 20, sys_getsockopt), /* 118 */
	nosys,			/* 119 */
	row(3, 12, sys_readv), /* 120 */
	row(3, 12, sys_writev), /* 121 */
	row(2, 8, sys_settimeofday),	/* 122 */
	row(3, 12, sys_fchown),	/* 123 */
	row(2, 8, sys_fchmod),	/* 124 */
	row(6, 24, compat_43_sys_recvfrom), /* 125 */
	row(2, 8, sys_setreuid),	/* 126 */
	row(2, 8, sys_setregid),	/* 127 */
	row(2, 8, sys_rename),	/* 128 */
	row(2, 8, compat_43_sys_truncate), /* 129 */
	row(2, 8, compat_43_sys_ftruncate), /* 130 */
	row(2, 8, sys_flock), /* 131 */
	row(2, 8, sys_mkfifo),	/* 132 */
	row(6, 24, sys_sendto), /* 133 */
	row(2, 8, sys_shutdown), /* 134 */
	row(4, 16, sys_socketpair), /* 135 */
	row(2, 8, sys_mkdir),	/* 136 */
	row(1, 4, sys_rmdir),	/* 137 */
	row(2, 8, sys_utimes),	/* 138 */
	nosys,			/* 139 */
	row(2, 8, sys_adjtime),	/* 140 */
	row(3, 12, compat_43_sys_getpeername), /* 141 */
	row(0, 0, compat_43_sys_gethostid), /* 142 */
	row(1, 4, compat_43_sys_sethostid), /* 143 */
	row(2, 8, compat_43_sys_getrlimit), /* 144 */
	row(2, 8, compat_43_sys_setrlimit), /* 145 */
	row(2, 8, compat_43_sys_killpg), /* 146 */
	row(0, 0, sys_setsid),	/* 147 */
	row(4, 16, sys_quotactl),	/* 148 */
	row(0, 0, compat_43_sys_quota), /* 149 */
	row(3, 12, compat_43_sys_getsockname), /* 150 */
	nosys,			/* 151 */
	nosys,			/* 152 */
	nosys,			/* 153 */
	nosys,			/* 154 */
	row(2, 8, sys_nfssvc),	/* 155 */
	row(4, 16, compat_43_sys_getdirentries), /* 156 */
	row(2, 8, compat_20_sys_statfs), /* 157 */
	row(2, 8, compat_20_sys_fstatfs), /* 158 */
	nosys,			/* 159 */
	nosys,			/* 160 */
	row(2, 8, sys_getfh),	/* 161 */
	nosys,			/* 162 */
	nosys,			/* 163 */
	nosys,			/* 164 */
	row(2, 8, sys_sysarch),	/* 165 */
	nosys,			/* 166 */
	nosys,			/* 167 */
	nosys,			/* 168 */
	row(5, 20, compat_10_sys_semsys), /* 169 */
	row(6, 24, compat_10_sys_msgsys), /* 170 */
	row(4, 16, compat_10_sys_shmsys), /* 171 */
	nosys,			/* 172 */
	row(5, 24, sys_pread),	/* 173 */
	row(5, 24, sys_pwrite),	/* 174 */
	row(1, 4, sys_ntp_gettime),	/* 175 */
	row(1, 4, sys_ntp_adjtime),	/* 176 */
	nosys,			/* 177 */
	nosys,			/* 178 */
	nosys,			/* 179 */
	nosys,			/* 180 */
	row(1, 4, sys_setgid),	/* 181 */
	row(1, 4, sys_setegid),	/* 182 */
	row(1, 4, sys_seteuid),	/* 183 */
	nosys,			/* 184 */
	nosys,			/* 185 */
	nosys,			/* 186 */
	nosys,			/* 187 */
	row(2, 8, compat_12_sys_stat), /* 188 */
	row(2, 8, compat_12_sys_fstat), /* 189 */
	row(2, 8, compat_12_sys_lstat), /* 190 */
	row(2, 8, sys_pathconf),	/* 191 */
	row(2, 8, sys_fpathconf), /* 192 */
	nosys,			/* 193 */
	row(2, 8, sys_getrlimit),	/* 194 */
	row(2, 8, sys_setrlimit),	/* 195 */
	row(4, 16, compat_12_sys_getdirentries), /* 196 */
	row(7, 32, sys_mmap),	/* 197 */
	nosys,			/* 198 */
	row(4, 24, sys_lseek),	/* 199 */
	row(3, 16, sys_truncate),	/* 200 */
	row(3, 16, sys_ftruncate),	/* 201 */
	row(6, 24, sys___sysctl),	/* 202 */
	row(2, 8, sys_mlock),	/* 203 */
	row(2, 8, sys_munlock),	/* 204 */
	row(1, 4, sys_undelete),	/* 205 */
	row(2, 8, sys_futimes),	/* 206 */
	row(1, 4, sys_getpgid),	/* 207 */
	row(2, 8, sys_reboot),	/* 208 */
	row(3, 12, sys_poll), /* 209 */
	row(0, 0, sys_lkmnosys),	/* 210 */
	row(0, 0, sys_lkmnosys),	/* 211 */
	row(0, 0, sys_lkmnosys),	/* 212 */
	row(0, 0, sys_lkmnosys),	/* 213 */
	row(0, 0, sys_lkmnosys),	/* 214 */
	row(0, 0, sys_lkmnosys),	/* 215 */
	row(0, 0, sys_lkmnosys),	/* 216 */
	row(0, 0, sys_lkmnosys),	/* 217 */
	row(0, 0, sys_lkmnosys),	/* 218 */
	row(0, 0, sys_lkmnosys),	/* 219 */
	row(4, 16, compat_14_sys___semctl), /* 220 */
	row(3, 12, sys_semget), /* 221 sys_semget */
	row(3, 12, sys_semop), /* 222 sys_semop */
	row(1, 4, sys_semconfig), /* 223 sys_semconfig */
	row(3, 12, compat_14_sys_msgctl), /* 224 */
	row(2, 8, sys_msgget), /* 225 sys_msgget */
	row(4, 16, sys_msgsnd), /* 226 sys_msgsnd */
	row(5, 20, sys_msgrcv), /* 227 sys_msgrcv */
	row(3, 12, sys_shmat), /* 228 sys_shmat */
	row(3, 12, compat_14_sys_shmctl), /* 229 */
	row(1, 4, sys_shmdt), /* 230 sys_shmdt */
	row(3, 12, sys_shmget), /* 231 sys_shmget */
	row(2, 8, sys_clock_gettime),	/* 232 */
	row(2, 8, sys_clock_settime),	/* 233 */
	row(2, 8, sys_clock_getres),	/* 234 */
	row(3, 12, sys_timer_create),	/* 235 */
	row(1, 4, sys_timer_delete),	/* 236 */
	row(4, 16, sys_timer_settime),	/* 237 */
	row(2, 8, sys_timer_gettime),	/* 238 */
	row(1, 4, sys_timer_getoverrun),	/* 239 */
	row(2, 8, sys_nanosleep),	/* 240 */
	row(1, 4, sys_fdatasync),	/* 241 */
	row(1, 4, sys_mlockall),	/* 242 */
	row(0, 0, sys_munlockall),	/* 243 */
	row(3, 12, sys___sigtimedwait), /* 244 sys___sigtimedwait */
	nosys,			/* 245 */
	nosys,			/* 246 */
	nosys,			/* 247 */
	nosys,			/* 248 */
	nosys,			/* 249 */
	nosys,			/* 250 */
	nosys,			/* 251 */
	nosys,			/* 252 */
	nosys,			/* 253 */
	nosys,			/* 254 */
	nosys,			/* 255 */
	nosys,			/* 256 */
	nosys,			/* 257 */
	nosys,			/* 258 */
	nosys,			/* 259 */
	nosys,			/* 260 */
	nosys,			/* 261 */
	nosys,			/* 262 */
	nosys,			/* 263 */
	nosys,			/* 264 */
	nosys,			/* 265 */
	nosys,			/* 266 */
	nosys,			/* 267 */
	nosys,			/* 268 */
	nosys,			/* 269 */
	row(2, 8, sys___posix_rename),	/* 270 */
	row(3, 12, sys_swapctl),	/* 271 */
	row(3, 12, sys_getdents),	/* 272 */
	row(3, 12, sys_minherit),	/* 273 */
	row(2, 8, sys_lchmod),	/* 274 */
	row(3, 12, sys_lchown),	/* 275 */
	row(2, 8, sys_lutimes),	/* 276 */
	row(3, 12, sys___msync13),	/* 277 */
	row(2, 8, sys___stat13),	/* 278 */
	row(2, 8, sys___fstat13), /* 279 */
	row(2, 8, sys___lstat13),	/* 280 */
	row(2, 8, sys___sigaltstack14), /* 281 sys___sigaltstack14 */
	row(0, 0, sys___vfork14),	/* 282 */
	row(3, 12, sys___posix_chown),	/* 283 */
	row(3, 12, sys___posix_fchown),	/* 284 */
	row(3, 12, sys___posix_lchown),	/* 285 */
	row(1, 4, sys_getsid),	/* 286 */
	row(2, 8, sys___clone),	/* 287 */
	row(4, 16, sys_fktrace),	/* 288 */
	row(5, 24, sys_preadv),	/* 289 */
	row(5, 24, sys_pwritev),	/* 290 */
	row(3, 12, compat_16_sys___sigaction14), /* 291 compat_16_sys___sigaction14 */
	row(1, 4, sys___sigpending14), /* 292 sys___sigpending14 */
	row(3, 12, sys___sigprocmask14), /* 293 sys___sigprocmask14 */
	row(1, 4, sys___sigsuspend14), /* 294 sys___sigsuspend14 */
	row(1, 4, compat_16_sys___sigreturn14), /* 295 compat_16_sys___sigreturn14 */
	row(2, 8, sys___getcwd), /* 296 sys___getcwd */
	row(1, 4, sys_fchroot),	/* 297 */
	row(2, 8, sys_fhopen),	/* 298 */
	row(2, 8, sys_fhstat),	/* 299 */
	row(2, 8, compat_20_sys_fhstatfs), /* 300 */
	row(4, 16, sys_____semctl13), /* 301 sys_____semctl13 */
	row(3, 12, sys___msgctl13), /* 302 sys___msgctl13 */
	row(3, 12, sys___shmctl13), /* 303 sys___shmctl13 */
	row(2, 8, sys_lchflags),	/* 304 */
	row(0, 0, sys_issetugid),	/* 305 */
	row(3, 12, sys_utrace),	/* 306 */
	row(1, 4, sys_getcontext), /* 307 sys_getcontext */
	row(1, 4, sys_setcontext), /* 308 sys_setcontext */
	row(3, 12, sys__lwp_create),	/* 309 */
	row(0, 0, sys__lwp_exit),	/* 310 */
	row(0, 0, sys__lwp_self),	/* 311 */
	row(2, 8, sys__lwp_wait),	/* 312 */
	row(1, 4, sys__lwp_suspend),	/* 313 */
	row(1, 4, sys__lwp_continue),	/* 314 */
	row(1, 4, sys__lwp_wakeup),	/* 315 */
	row(0, 0, sys__lwp_getprivate),	/* 316 */
	row(1, 4, sys__lwp_setprivate),	/* 317 */
	nosys,			/* 318 */
	nosys,			/* 319 */
	nosys,			/* 320 */
	nosys,			/* 321 */
	nosys,			/* 322 */
	nosys,			/* 323 */
	nosys,			/* 324 */
	nosys,			/* 325 */
	nosys,			/* 326 */
	nosys,			/* 327 */
	nosys,			/* 328 */
	nosys,			/* 329 */
	row(4, 16, sys_sa_register), /* 330 sys_sa_register */
	row(2, 8, sys_sa_stacks), /* 331 sys_sa_stacks */
	row(0, 0, sys_sa_enable), /* 332 sys_sa_enable */
	row(1, 4, sys_sa_setconcurrency), /* 333 sys_sa_setconcurrency */
	row(0, 0, sys_sa_yield), /* 334 sys_sa_yield */
	row(1, 4, sys_sa_preempt), /* 335 sys_sa_preempt */
	nosys,			/* 336 */
	nosys,			/* 337 */
	nosys,			/* 338 */
	nosys,			/* 339 */
	row(5, 20, sys___sigaction_sigtramp), /* 340 sys___sigaction_sigtramp */
	row(3, 12, sys_pmc_get_info),	/* 341 */
	row(3, 12, sys_pmc_control),	/* 342 */
	row(3, 12, sys_rasctl),	/* 343 */
	row(0, 0, sys_kqueue), /* 344 */
	row(6, 24, sys_kevent), /* 345 */
	nosys,			/* 346 */
	nosys,			/* 347 */
	nosys,			/* 348 */
	nosys,			/* 349 */
	nosys,			/* 350 */
	nosys,			/* 351 */
	nosys,			/* 352 */
	nosys,			/* 353 */
	row(4, 24, sys_fsync_range),	/* 354 */
	row(2, 8, sys_uuidgen),	/* 355 */
	row(3, 12, sys_getvfsstat),	/* 356 */
	row(3, 12, sys_statvfs1),	/* 357 */
	row(3, 12, sys_fstatvfs1),	/* 358 */
	row(3, 12, sys_fhstatvfs1),	/* 359 */
	row(5, 20, sys_extattrctl),	/* 360 */
	row(5, 20, sys_extattr_set_file),	/* 361 */
	row(5, 20, sys_extattr_get_file),	/* 362 */
	row(3, 12, sys_extattr_delete_file),	/* 363 */
	row(5, 20, sys_extattr_set_fd),	/* 364 */
	row(5, 20, sys_extattr_get_fd),	/* 365 */
	row(3, 12, sys_extattr_delete_fd),	/* 366 */
	row(5, 20, sys_extattr_set_link),	/* 367 */
	row(5, 20, sys_extattr_get_link),	/* 368 */
	row(3, 12, sys_extattr_delete_link),	/* 369 */
	row(4, 16, sys_extattr_list_fd),	/* 370 */
	row(4, 16, sys_extattr_list_file),	/* 371 */
	row(4, 16, sys_extattr_list_link),	/* 372 */
	row(6, 24, sys_pselect), /* 373 */
	row(4, 16, sys_pollts), /* 374 */
	nosys,			/* 375 */
	nosys,			/* 376 */
	nosys,			/* 377 */
	nosys,			/* 378 */
	nosys,			/* 379 */
	nosys,			/* 380 */
	nosys,			/* 381 */
	nosys,			/* 382 */
	nosys,			/* 383 */
	nosys,			/* 384 */
	nosys,			/* 385 */
	nosys,			/* 386 */
	nosys,			/* 387 */
	nosys,			/* 388 */
	nosys,			/* 389 */
	nosys,			/* 390 */
	nosys,			/* 391 */
	nosys,			/* 392 */
	nosys,			/* 393 */
	nosys,			/* 394 */
	nosys,			/* 395 */
	nosys,			/* 396 */
	nosys,			/* 397 */
	nosys,			/* 398 */
	nosys,			/* 399 */
	nosys,			/* 400 */
	nosys,			/* 401 */
	nosys,			/* 402 */
	nosys,			/* 403 */
	nosys,			/* 404 */
	nosys,			/* 405 */
	nosys,			/* 406 */
	nosys,			/* 407 */
	nosys,			/* 408 */
	nosys,			/* 409 */
	nosys,			/* 410 */
	nosys,			/* 411 */
	nosys,			/* 412 */
	nosys,			/* 413 */
	nosys,			/* 414 */
	nosys,			/* 415 */
	nosys,			/* 416 */
	nosys,			/* 417 */
	nosys,			/* 418 */
	nosys,			/* 419 */
	nosys,			/* 420 */
	nosys,			/* 421 */
	nosys,			/* 422 */
	nosys,			/* 423 */
	nosys,			/* 424 */
	nosys,			/* 425 */
	nosys,			/* 426 */
	nosys,			/* 427 */
	nosys,			/* 428 */
	nosys,			/* 429 */
	nosys,			/* 430 */
	nosys,			/* 431 */
	nosys,			/* 432 */
	nosys,			/* 433 */
	nosys,			/* 434 */
	nosys,			/* 435 */
	nosys,			/* 436 */
	nosys,			/* 437 */
	nosys,			/* 438 */
	nosys,			/* 439 */
	nosys,			/* 440 */
	nosys,			/* 441 */
	nosys,			/* 442 */
	nosys,			/* 443 */
	nosys,			/* 444 */
	nosys,			/* 445 */
	nosys,			/* 446 */
	nosys,			/* 447 */
	nosys,			/* 448 */
	nosys,			/* 449 */
	nosys,			/* 450 */
	nosys,			/* 451 */
	nosys,			/* 452 */
	nosys,			/* 453 */
	nosys,			/* 454 */
	nosys,			/* 455 */
	nosys,			/* 456 */
	nosys,			/* 457 */
	nosys,			/* 458 */
	nosys,			/* 459 */
	nosys,			/* 460 */
	nosys,			/* 461 */
	nosys,			/* 462 */
	nosys,			/* 463 */
	nosys,			/* 464 */
	nosys,			/* 465 */
	nosys,			/* 466 */
	nosys,			/* 467 */
	nosys,			/* 468 */
	nosys,			/* 469 */
	nosys,			/* 470 */
	nosys,			/* 471 */
	nosys,			/* 472 */
	nosys,			/* 473 */
	nosys,			/* 474 */
	nosys,			/* 475 */
	nosys,			/* 476 */
	nosys,			/* 477 */
	nosys,			/* 478 */
	nosys,			/* 479 */
	nosys,			/* 480 */
	nosys,			/* 481 */
	nosys,			/* 482 */
	nosys,			/* 483 */
	nosys,			/* 484 */
	nosys,			/* 485 */
	nosys,			/* 486 */
	nosys,			/* 487 */
	nosys,			/* 488 */
	nosys,			/* 489 */
	nosys,			/* 490 */
	nosys,			/* 491 */
	nosys,			/* 492 */
	nosys,			/* 493 */
	nosys,			/* 494 */
	nosys,			/* 495 */
	nosys,			/* 496 */
	nosys,			/* 497 */
	nosys,			/* 498 */
	nosys,			/* 499 */
	nosys,			/* 500 */
	nosys,			/* 501 */
	nosys,			/* 502 */
	nosys,			/* 503 */
	nosys,			/* 504 */
	nosys,			/* 505 */
	nosys,			/* 506 */
	nosys,			/* 507 */
	nosys,			/* 508 */
	nosys,			/* 509 */
	nosys,			/* 510 */
	nosys,			/* 511 */
};

KERNEL_END
