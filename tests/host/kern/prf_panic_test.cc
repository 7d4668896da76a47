// panic: its text, the flags it reboots with, the debugger or the traceback, nesting,
// and the assertion text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/host.h"
#include "machine/standin_print.h"

#include "kern/msgbuf.h"
#include "kern/prf_services.h"
#include "kern/reboot.h"
#include "kern/systm.h"

using namespace vx;

namespace {

// Runs panic on the host, where the reboot it ends in comes back as a thrown vxhost::Panic, so a
// test can catch it and then read the recorded console text, debugger entries and reboot flags.
// SetUp puts the panic globals in a known state and attaches a message buffer, and TearDown
// detaches it before the vector behind it goes away. Reboot records pile up until print_reset, so
// a test that panics twice finds both in order.
class Panic : public ::testing::Test {
protected:
	std::vector<char> area = std::vector<char>(256 + MSGBUF_HDRSIZE);

	void SetUp() override
	{
		vxhost::reset();
		vxhost::print_reset();
		panicstr = nullptr;
		doing_shutdown = 0;
		dumponpanic = 1;
		db_onpanic = 1;
		initmsgbuf(area.data(), area.size());
	}
	void TearDown() override
	{
		panicstr = nullptr;
		doing_shutdown = 0;
		db_onpanic = 1;
		msgbufp = nullptr;
		msgbufenabled = 0;
	}
};

TEST_F(Panic, PrintsEntersTheDebuggerAndRebootsWithADump)
{
	const char *fmt = "pool_get: %s: crossed hard limit";
	try {
		panic(fmt, "vnodepl");
		FAIL() << "panic returned";
	} catch (const vxhost::Panic &e) {
		EXPECT_STREQ("pool_get: vnodepl: crossed hard limit", e.what());
	}
	EXPECT_EQ("panic: pool_get: vnodepl: crossed hard limit\n", vxhost::console());
	// Compares addresses, not text: panicstr keeps the format pointer itself, with %s unexpanded.
	EXPECT_EQ(fmt, panicstr);
	EXPECT_EQ(1, doing_shutdown);
	EXPECT_EQ(1, vxhost::debugger_entries);
	EXPECT_EQ(0, vxhost::trace_calls);
	ASSERT_EQ(1u, vxhost::reboots().size());
	EXPECT_EQ(RB_DUMP, vxhost::reboots()[0].howto);
	EXPECT_FALSE(vxhost::reboots()[0].has_bootstr);
	/* The message's place in the log. */
	EXPECT_EQ(0, panicstart);
	// panicend is one past the last character: 44 characters and the newline give 45.
	EXPECT_EQ((int)std::string("panic: pool_get: vnodepl: crossed hard limit\n").size(), panicend);
}

TEST_F(Panic, RebootFlagsFollowDumpAndShutdownState)
{
	struct { int dump; int shutting_down; int howto; } rows[] = {
		{1, 0, RB_DUMP}, {0, 0, 0}, {1, 1, RB_DUMP | RB_NOSYNC}, {0, 1, RB_NOSYNC},
	};
	for (auto &r : rows) {
		vxhost::print_reset();
		// Each row must look like a first panic, and panic itself leaves panicstr and
		// doing_shutdown set, so both are set again here.
		panicstr = nullptr;
		dumponpanic = r.dump;
		doing_shutdown = r.shutting_down;
		EXPECT_THROW(panic("x"), vxhost::Panic);
		ASSERT_EQ(1u, vxhost::reboots().size());
		EXPECT_EQ(r.howto, vxhost::reboots()[0].howto);
	}
}

TEST_F(Panic, ASecondPanicKeepsTheFirstMessageAndSkipsTheSync)
{
	const char *first = "first";
	EXPECT_THROW(panic(first), vxhost::Panic);
	EXPECT_THROW(panic("second %d", 2), vxhost::Panic);
	EXPECT_EQ(first, panicstr);
	EXPECT_EQ("panic: first\npanic: second 2\n", vxhost::console());
	ASSERT_EQ(2u, vxhost::reboots().size());
	// The first panic left doing_shutdown at 1, which is what adds RB_NOSYNC to the second.
	EXPECT_EQ(RB_DUMP | RB_NOSYNC, vxhost::reboots()[1].howto);
}

TEST_F(Panic, WithoutTheDebuggerATracebackIsPrinted)
{
	db_onpanic = 0;
	EXPECT_THROW(panic("oops"), vxhost::Panic);
	EXPECT_EQ("panic: oops\nBegin traceback...\n(trace of 65535 frames)\nEnd traceback...\n",
	    vxhost::console());
	EXPECT_EQ(0, vxhost::debugger_entries);
}

TEST_F(Panic, APanicDuringTheTracebackAbortsIt)
{
	db_onpanic = 0;
	bool nested = false;
	// The guard lets the hook panic once only; without it the nested panic could recurse through
	// the hook.
	vxhost::set_trace_hook([&] {
		if (!nested) {
			nested = true;
			panic("in trace");
		}
	});
	EXPECT_THROW(panic("outer"), vxhost::Panic);
	EXPECT_EQ("panic: outer\nBegin traceback...\npanic: in trace\n"
	    "Faulted in mid-traceback; aborting...", vxhost::console());
	// The single record is the nested panic's: its exception unwinds through the outer one, which
	// never gets to its own reboot.
	ASSERT_EQ(1u, vxhost::reboots().size());
	EXPECT_EQ(RB_DUMP | RB_NOSYNC, vxhost::reboots()[0].howto);

	/* The traceback flag does not outlive the traceback. */
	vxhost::console_clear();
	EXPECT_THROW(panic("later"), vxhost::Panic);
	EXPECT_NE(std::string::npos, vxhost::console().find("End traceback...\n"));
}

TEST_F(Panic, AssertionText)
{
	// The KASSERT must stay on the very next source line, or the line number expected below is
	// wrong.
	int line = __LINE__ + 1;
	EXPECT_THROW(KASSERT(1 + 1 == 3), vxhost::Panic);
	EXPECT_EQ(std::string("panic: kernel diagnostic assertion \"1 + 1 == 3\" failed: file \"") +
	    __FILE__ + "\", line " + std::to_string(line) + "\n", vxhost::console());
	vxhost::console_clear();
	// The first argument is spliced in directly before "assertion", so it brings its own trailing
	// space.
	EXPECT_THROW(__assert("debugging ", "f.cc", 12, "x"), vxhost::Panic);
	EXPECT_EQ("panic: kernel debugging assertion \"x\" failed: file \"f.cc\", line 12\n",
	    vxhost::console());
	KASSERT(1 + 1 == 2);
}

TEST_F(Panic, PanicWithoutAMessageBufferStillReachesTheConsole)
{
	msgbufp = nullptr;
	msgbufenabled = 0;
	// -7 is no valid log position, so any store by panic would show.
	panicstart = panicend = -7;
	EXPECT_THROW(panic("early"), vxhost::Panic);
	EXPECT_EQ("panic: early\n", vxhost::console());
	EXPECT_EQ(-7, panicstart);
	EXPECT_EQ(-7, panicend);
}

} // namespace
