/*
 * Signals: a handler returning through sigreturn to where the program was, unoptimised
 * handlers storing their arguments below the frame (old and siginfo forms), a blocked
 * signal delivered when unblocked, SIGCHLD at a child's exit, a null dereference ending
 * the process with SIGSEGV (and its core, where one can be written: header, notes and
 * the child's data read back), SIGKILL of a sleeping child.
 */
#include "u.h"

static volatile int got_usr1, got_usr2, got_chld, usr1_sig;

static void on_usr1(int sig) { got_usr1++; usr1_sig = sig; }
static void on_usr2(int sig) { (void)sig; got_usr2++; }
static void on_chld(int sig) { (void)sig; got_chld++; }

static void
handle(int sig, void (*fn)(int))
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	sa.sa_handler = fn;
	sigemptyset(&sa.sa_mask);
	CHECK_EQ(u_need(sigaction(sig, &sa, NULL), "sigaction"), 0);
}

static void
handler_returns(void)
{
	handle(SIGUSR1, on_usr1);
	volatile int before = 0x5a5a1234;
	CHECK_EQ(kill(getpid(), SIGUSR1), 0);
	CHECK_EQ(got_usr1, 1);
	CHECK_EQ(usr1_sig, SIGUSR1);
	CHECK_EQ(before, 0x5a5a1234);		/* the frame came back intact */
	struct sigaction old;
	CHECK_EQ(sigaction(SIGUSR1, NULL, &old), 0);
	CHECK(old.sa_handler == on_usr1);
}

/*
 * Handlers built without optimisation store a0-a3 in the 16 bytes above their sp, the
 * home area an o32 caller provides: the kernel must leave it below the frame, or those
 * stores overwrite the saved context (the magic, the pc) or the signal information.
 */
#define UNOPTIMISED __attribute__((optimize("O0"), noinline))

static volatile int o0_calls;

UNOPTIMISED static void
o0_one(int sig)
{
	o0_calls += sig == SIGUSR1;
}

UNOPTIMISED static void
o0_three(int sig, int code, void *scp)
{
	(void)code;
	o0_calls += sig == SIGUSR1 && scp != 0;
}

UNOPTIMISED static void
o0_four(int sig, int code, void *scp, void *handler)
{
	(void)code;
	o0_calls += sig == SIGUSR1 && scp != 0 && handler == (void *)o0_four;
}

/* The siginfo form: si_code (word 1) and the sender's pid (word 3), judged at once. */
UNOPTIMISED static void
o0_info(int sig, void *si, void *uc)
{
	o0_calls += sig == SIGUSR1 && uc != 0;
	if (((volatile int *)si)[1] != 0)
		_exit(14);
	if (((volatile int *)si)[3] != getpid())
		_exit(15);
}

/* The siginfo form's return: the user context 128 bytes into the frame, 16 above sp. */
void o0_tramp(void);
__asm__(".text\n.set push\n.set noreorder\n.globl o0_tramp\n.ent o0_tramp\no0_tramp:\n"
    "	addiu $4, $29, 16 + 128\n li $2, 308\n syscall\n break\n"
    ".end o0_tramp\n.set pop\n");
int __sigaction_sigtramp(int, const struct sigaction *, struct sigaction *, const void *, int);
#define SA_SIGINFO 0x0040

/* In a child: the handler installed (version 0 or 2), SIGUSR1 to itself, exit 0 if it ran. */
static void
o0_case(const char *what, void (*fn)(void), int siginfo_form)
{
	pid_t pid = fork();
	if (pid == 0) {
		struct sigaction sa;
		memset(&sa, 0, sizeof(sa));
		sa.sa_handler = (void (*)(int))fn;
		if (siginfo_form)
			sa.sa_flags = SA_SIGINFO;	/* the sender's information is kept */
		int r = siginfo_form ?
		    __sigaction_sigtramp(SIGUSR1, &sa, NULL, (const void *)o0_tramp, 2) :
		    sigaction(SIGUSR1, &sa, NULL);
		if (r != 0)
			_exit(10);
		volatile int kept = 0x600df00d;
		if (kill(getpid(), SIGUSR1) != 0)
			_exit(11);
		if (o0_calls != 1)
			_exit(12);
		if (kept != 0x600df00d)
			_exit(13);
		_exit(0);
	}
	int status = -1;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	if (status != 0)
		dprintf(1, "  unoptimised handler: %s\n", what);
	CHECK_EQ(status, 0);
}

static void
unoptimised_handlers(void)
{
	o0_case("one argument", (void (*)(void))o0_one, 0);
	o0_case("three arguments", (void (*)(void))o0_three, 0);
	o0_case("four arguments", (void (*)(void))o0_four, 0);
	o0_case("siginfo form", (void (*)(void))o0_info, 1);
}

static void
blocked_then_delivered(void)
{
	handle(SIGUSR2, on_usr2);
	sigset_t set, old;
	sigemptyset(&set);
	sigaddset(&set, SIGUSR2);
	CHECK_EQ(u_need(sigprocmask(SIG_BLOCK, &set, &old), "sigprocmask"), 0);
	CHECK_EQ(kill(getpid(), SIGUSR2), 0);
	CHECK_EQ(got_usr2, 0);
	CHECK_EQ(sigprocmask(SIG_SETMASK, &old, NULL), 0);
	CHECK_EQ(got_usr2, 1);
	CHECK_EQ(sigprocmask(SIG_SETMASK, NULL, &set), 0);
	CHECK(!sigismember(&set, SIGUSR2));
}

static void
child_signals(void)
{
	handle(SIGCHLD, on_chld);
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	int status;
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
		;
	CHECK_EQ(got_chld, 1);
	handle(SIGCHLD, SIG_DFL);
}

/* The child's own memory, recognisable in its core: filled after the fork. */
#define CORE_WORDS 1024
static u32 core_pattern[CORE_WORDS];
static u32 pattern_word(int i) { return 0xc0de0000u ^ ((u32)i * 0x9e3779b1u); }
/* Where the child faults: below the text, never mapped. */
#define FAULT_ADDR 0x2468u

/* ELF records of a 32-bit little-endian core, as the file lays them out. */
struct ehdr {
	u8 ident[16];
	unsigned short type, machine;
	u32 version, entry, phoff, shoff, flags;
	unsigned short ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};
struct phdr { u32 type, offset, vaddr, paddr, filesz, memsz, flags, align; };
struct nhdr { u32 namesz, descsz, type; };
#define PT_LOAD 1
#define PT_NOTE 4
#define PF_X 1

static int
read_at(int fd, u32 off, void *buf, u32 len)
{
	if (lseek(fd, (off_t)off, SEEK_SET) != (off_t)off)
		return -1;
	return read(fd, buf, len) == (ssize_t)len ? 0 : -1;
}

/* A note at *off: its header, its name (NUL-terminated) and descriptor in buf; moves on. */
static int
read_note(int fd, u32 *off, struct nhdr *nh, char *name, u32 namemax, u32 *desc, u32 descmax)
{
	if (read_at(fd, *off, nh, sizeof *nh) != 0 || nh->namesz > namemax ||
	    nh->descsz > descmax)
		return -1;
	u32 namelen = (nh->namesz + 3) & ~3u;
	if (read_at(fd, *off + sizeof *nh, name, nh->namesz) != 0 ||
	    read_at(fd, *off + sizeof *nh + namelen, desc, nh->descsz) != 0)
		return -1;
	*off += sizeof *nh + namelen + nh->descsz;
	return 0;
}

/*
 * The core of the child pid that faulted storing at FAULT_ADDR: the ELF header, the
 * process note, the register notes of its one LWP, and the pattern in its data.
 */
static void
check_core(const char *path, pid_t pid)
{
	int fd = open(path, O_RDONLY);
	CHECK(fd >= 0);
	if (fd < 0)
		return;
	struct ehdr eh;
	CHECK_EQ(read_at(fd, 0, &eh, sizeof eh), 0);
	CHECK(eh.ident[0] == 0x7f && eh.ident[1] == 'E' && eh.ident[2] == 'L' &&
	    eh.ident[3] == 'F');
	CHECK_EQ(eh.ident[4], 1);		/* 32-bit */
	CHECK_EQ(eh.ident[5], 1);		/* little-endian */
	CHECK_EQ(eh.type, 4);			/* a core file */
	CHECK_EQ(eh.machine, 8);		/* MIPS */
	CHECK_EQ(eh.phoff, sizeof eh);
	CHECK_EQ(eh.phentsize, sizeof(struct phdr));
	CHECK(eh.phnum >= 3 && eh.phnum <= 32);
	if (eh.phnum < 3 || eh.phnum > 32) {
		close(fd);
		return;
	}

	static struct phdr ph[32];
	CHECK_EQ(read_at(fd, eh.phoff, ph, eh.phnum * sizeof ph[0]), 0);
	int note = -1, data = -1;
	u32 text_lo = 0, text_hi = 0;
	u32 pat_va = (u32)(unsigned long)core_pattern;
	for (int i = 0; i < eh.phnum; i++) {
		if (ph[i].type == PT_NOTE)
			note = i;
		if (ph[i].type != PT_LOAD)
			continue;
		if (pat_va >= ph[i].vaddr && pat_va + sizeof core_pattern <= ph[i].vaddr + ph[i].memsz)
			data = i;
		if ((ph[i].flags & PF_X) && ph[i].vaddr <= 0x400000u &&
		    0x400000u < ph[i].vaddr + ph[i].memsz) {
			text_lo = ph[i].vaddr;
			text_hi = ph[i].vaddr + ph[i].memsz;
		}
	}
	CHECK_EQ(note, eh.phnum - 1);		/* after the ranges */
	if (note >= 0)
		CHECK_EQ(ph[note].offset, sizeof eh + eh.phnum * sizeof ph[0]);
	CHECK(text_hi > text_lo);

	/* The process note first, then the dumping LWP's registers and FP registers. */
	if (note >= 0) {
		u32 off = ph[note].offset, end = off + ph[note].filesz;
		static u32 desc[64];
		char name[32];
		struct nhdr nh;
		CHECK_EQ(read_note(fd, &off, &nh, name, sizeof name, desc, sizeof desc), 0);
		CHECK_EQ(nh.type, 1);
		CHECK_EQ(nh.namesz, 12);
		CHECK(strcmp(name, "Vorlix-CORE") == 0);
		CHECK_EQ(nh.descsz, 160);
		CHECK_EQ(desc[0], 1);			/* version */
		CHECK_EQ(desc[1], 160);			/* its own size */
		CHECK_EQ(desc[2], SIGSEGV);
		CHECK_EQ((pid_t)desc[20], pid);
		CHECK_EQ((pid_t)desc[21], getpid());
		CHECK_EQ(desc[30], 1);			/* LWPs */
		CHECK(strcmp((const char *)&desc[31], "signals") == 0);

		CHECK_EQ(read_note(fd, &off, &nh, name, sizeof name, desc, sizeof desc), 0);
		CHECK_EQ(nh.type, 33);
		CHECK(strcmp(name, "Vorlix-CORE@1") == 0);
		CHECK_EQ(nh.descsz, 152);
		CHECK_EQ(desc[35], FAULT_ADDR);		/* badvaddr */
		CHECK_EQ((desc[36] >> 2) & 0x1f, 3);	/* cause: a TLB miss on a store */
		CHECK(desc[37] >= text_lo && desc[37] < text_hi);	/* pc in the text */

		CHECK_EQ(read_note(fd, &off, &nh, name, sizeof name, desc, sizeof desc), 0);
		CHECK_EQ(nh.type, 35);
		CHECK(strcmp(name, "Vorlix-CORE@1") == 0);
		CHECK_EQ(nh.descsz, 132);
		CHECK_EQ(off, end);			/* one LWP: nothing more */
	}

	/* The child's words where its data range holds them; this process never wrote them. */
	CHECK(data >= 0);
	if (data >= 0) {
		CHECK_EQ(ph[data].filesz, ph[data].memsz);
		CHECK_EQ(ph[data].offset % 4096, 0);
		static u32 got[CORE_WORDS];
		CHECK_EQ(read_at(fd, ph[data].offset + (pat_va - ph[data].vaddr), got, sizeof got), 0);
		int bad = 0;
		for (int i = 0; i < CORE_WORDS; i++)
			bad += got[i] != pattern_word(i);
		CHECK_EQ(bad, 0);
		CHECK_EQ(core_pattern[0], 0);
	}
	close(fd);
}

static void
segfault(int need_core)
{
	pid_t pid = fork();
	if (pid == 0) {
		for (int i = 0; i < CORE_WORDS; i++)
			core_pattern[i] = pattern_word(i);
		*(volatile int *)FAULT_ADDR = 1;
		_exit(0);
	}
	int status = 0;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFSIGNALED(status));
	CHECK_EQ(WTERMSIG(status), SIGSEGV);
	/*
	 * Where the child's directory takes files, the status says a core was written: it
	 * must then be there, private, and hold the child's state. It is removed so that
	 * the disk the suite leaves behind stays the same from run to run.
	 */
	if (need_core)
		CHECK(status & 0x80);
	if (status & 0x80) {
		struct stat st;
		CHECK_EQ(stat("signals.core", &st), 0);
		CHECK(S_ISREG(st.st_mode));
		CHECK_EQ(st.st_mode & 0777, 0600);
		CHECK(st.st_size >= 8192);
		check_core("signals.core", pid);
		CHECK_EQ(unlink("signals.core"), 0);
	}
}

static void
kill_sleeper(void)
{
	pid_t pid = fork();
	if (pid == 0) {
		struct timespec ts = { 1000, 0 };
		(void)nanosleep(&ts, NULL);
		_exit(0);
	}
	struct timespec ts = { 0, 20 * 1000 * 1000 };
	(void)nanosleep(&ts, NULL);
	CHECK_EQ(kill(pid, SIGKILL), 0);
	int status = 0;
	CHECK_EQ(waitpid(pid, &status, 0), pid);
	CHECK(WIFSIGNALED(status));
	CHECK_EQ(WTERMSIG(status), SIGKILL);
}

/* With the argument "core", the directory is known to take files: a core is due. */
int
main(int argc, char **argv)
{
	handler_returns();
	unoptimised_handlers();
	blocked_then_delivered();
	child_signals();
	segfault(argc > 1 && strcmp(argv[1], "core") == 0);
	kill_sleeper();
	u_done();
}
