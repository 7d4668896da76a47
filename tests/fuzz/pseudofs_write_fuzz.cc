// Writes from a user process through the write call into kernfs's "hostname" and into
// "ctl" and "note" of a child in procfs: records of a selector, an offset, a length and
// the payload. Whatever they hold, the child's state (flags, parents, stop status,
// signals) and the host name change only when a write was one the tables name: a ctl
// command or signal name at offset 0 within 8 bytes, a host name at offset 0 within 255.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "vfs_syscalls_world.h"

#include "kern/kernel.h"
#include "kern/signal.h"
#include "kern/sysctl.h"
#include "kern/vfs_syscalls.h"

using namespace vx;
using vfscalls::ustr;

namespace {

int g_signals;		/* signals posted to the child */
struct proc *g_child;

const std::set<std::string> kCtlWords = {"attach", "detach", "step", "run", "wait", "hup",
	"int", "quit", "ill", "trap", "abrt", "iot", "emt", "fpe", "kill", "bus", "segv", "sys",
	"pipe", "alrm", "term", "urg", "stop", "tstp", "cont", "chld", "ttin", "ttou", "io",
	"xcpu", "xfsz", "vtalrm", "prof", "winch", "info", "usr1", "usr2"};

class FuzzWorld : public vfscalls::World {
public:
	void TestBody() override {}
	int pwrite(const std::string &path, const uint8_t *data, uint32_t len, int64_t off)
	{
		int fd = open(path, 1);
		if (fd < 0)
			return -fd;
		auto *b = static_cast<uint8_t *>(vxhost::user_low(len + 1));
		::memcpy(b, data, len);
		struct sys_pread_args a = {fd, vxhost::uaddr(b), len, 0, off};
		int error = call(sys_pwrite, a);
		(void)close(fd);
		return error;
	}
};

void
require(bool ok, const char *what)
{
	if (!ok || ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
		fprintf(stderr, "pseudofs_write_fuzz: %s\n", what);
		abort();
	}
}

struct ChildState {
	int flag;
	struct proc *pptr, *opptr;
	uint16_t xstat;
	int signals;
	bool operator==(const ChildState &) const = default;
};

ChildState
state(struct proc *q)
{
	return {q->p_flag, q->p_pptr, q->p_opptr, q->p_xstat, g_signals};
}

/* The word the control file reads: up to the first NUL, one newline off. */
std::string
ctl_word(const uint8_t *d, uint32_t len)
{
	std::string s(reinterpret_cast<const char *>(d), len);
	s = s.substr(0, s.find('\0'));
	if (!s.empty() && s.back() == '\n')
		s.pop_back();
	return s;
}

} // namespace

namespace vx {
/* What kernfs shows of the image; the texts of this world. */
extern const char copyright[] = "Copyright (c) FUZZ\n";
extern const char version[] = "Vorlix 3.0 (FUZZ)\n";
} // namespace vx

/* Signals to the child are counted, not delivered: the test process runs on. */
void
vx::psignal1(struct proc *p, int, int)
{
	if (p == g_child)
		g_signals++;
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzWorld w;
	w.SetUp();
	struct sys_path_mode_args md = {ustr("/kern"), 0755};
	require(w.call(sys_mkdir, md) == 0, "mkdir /kern");
	md = {ustr("/proc"), 0755};
	require(w.call(sys_mkdir, md) == 0, "mkdir /proc");
	struct sys_mount_args ka = {ustr("kernfs"), ustr("/kern"), 0, 0};
	require(w.call(sys_mount, ka) == 0, "mount kernfs");
	struct sys_mount_args pa = {ustr("procfs"), ustr("/proc"), 0, 0};
	require(w.call(sys_mount, pa) == 0, "mount procfs");
	g_child = w.pw.spawn(w.p);
	g_signals = 0;
	const std::string dir = "/proc/" + std::to_string(g_child->p_pid);
	::memcpy(hostname, "before", 7);
	hostnamelen = 6;

	size_t at = 0;
	for (int n = 0; n < 64 && at + 3 <= size; n++) {
		uint8_t sel = data[at], off = data[at + 1];
		uint32_t len = data[at + 2];
		at += 3;
		if (sel & 0x80)
			len |= 0x100;	/* past the host name's limit too */
		if (len > size - at)
			len = (uint32_t)(size - at);
		const uint8_t *payload = data + at;
		at += len;
		int64_t offset = off & 0x80 ? 0 : off;
		std::string before_name(hostname, (size_t)hostnamelen);
		ChildState before = state(g_child);
		switch (sel % 3) {
		case 0: {
			int error = w.pwrite("/kern/hostname", payload, len, offset);
			std::string now(hostname, (size_t)hostnamelen);
			if (offset != 0 || len > 255) {
				require(error != 0 && now == before_name, "a refused host name changed it");
			} else if (error == 0) {
				require(now.size() <= len &&
				    ::memcmp(now.data(), payload, now.size()) == 0, "a host name not written");
			}
			break;
		}
		case 1: {
			int error = w.pwrite(dir + "/ctl", payload, len, offset);
			bool named = offset == 0 && len <= 8 && kCtlWords.count(ctl_word(payload, len));
			if (!named) {
				require(error != 0, "an unnamed command accepted");
				require(state(g_child) == before, "an unnamed command changed the child");
			}
			break;
		}
		default: {
			int error = w.pwrite(dir + "/note", payload, len, offset);
			require(error != 0, "a note accepted");
			require(state(g_child) == before, "a note changed the child");
			break;
		}
		}
		require(std::string(hostname, (size_t)hostnamelen).size() < MAXHOSTNAMELEN,
		    "a host name past its buffer");
	}
	/* The child back as spawned, so the world's teardown finds it so. */
	if (g_child->p_pptr != w.p)
		(void)proc_reparent(g_child, w.p);
	g_child->p_flag &= ~(P_TRACED | P_FSTRACE | P_WAITED);
	struct sys_unmount_args ua = {ustr("/proc"), 0};
	require(w.call(sys_unmount, ua) == 0, "unmount procfs");
	ua = {ustr("/kern"), 0};
	require(w.call(sys_unmount, ua) == 0, "unmount kernfs");
	w.TearDown();
	g_child = nullptr;
	require(true, "a check of the world failed");
	return 0;
}
